// The media slot table, its graph events and its end steps.
#include "orvi/core/media.h"

#include "orvi/core/log.h"
#include "orvi/core/memory.h"
#include "orvi/core/pending_services.h"
#include "platform/cp932.h"
#include "platform/win32.h"

namespace {

// The slot table from OrviMemory, zero-filled so each slot starts unused; null before Initialize
// and after Finalize, and the loops below then see a count of 0.
MediaSlot* g_slots = nullptr;
int g_count = 0;

// Drops one COM reference and nulls the field, so releasing the same field again does nothing.
template <class T>
void ReleaseInterface(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Stopped and back at the start; the stop position stays.
void Rewind(MediaSlot& s) {
  if (s.control) s.control->Stop();
  LONGLONG start = 0;
  if (s.seeking) s.seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  s.playing = false;
  s.loop = false;
}

}  // namespace

bool OrviMedia::Initialize() {
  if (!orvi::pending::Step("OrviMedia::Initialize")) return false;
  // A repeated Initialize keeps the existing table and whatever its slots hold.
  if (g_slots) return true;
  g_slots = static_cast<MediaSlot*>(OrviMemory::Alloc(sizeof(MediaSlot) * kDefaultSlots));
  if (!g_slots) {
    OrviLog::PrintRed("%s", SJIS("　　　メディア用メモリの確保に失敗"));
    OrviLog::PrintLineBreak();
    return false;
  }
  g_count = kDefaultSlots;
  return true;
}

void OrviMedia::Finalize() {
  orvi::pending::Step("OrviMedia::Finalize");
  if (!g_slots) return;
  for (int i = 0; i < g_count; ++i) {
    if (!g_slots[i].used) continue;
    // Forcing the count to one makes FreeSlot release the graph however many references were still
    // held.
    g_slots[i].references = 1;
    FreeSlot(i);
  }
  OrviMemory::Free(g_slots);
  g_slots = nullptr;
  g_count = 0;
}

MediaSlot* OrviMedia::GetSlot(int handle) {
  if (!g_slots || handle < 0 || handle >= g_count) return nullptr;
  return &g_slots[handle];
}

bool OrviMedia::FreeSlot(int handle) {
  MediaSlot* s = GetSlot(handle);
  if (!s || !s->used) return false;
  // Other holders remain: only the count drops, and true still reports success.
  if (--s->references > 0) return true;
  ReleaseInterface(s->renderer);
  ReleaseInterface(s->audio);
  ReleaseInterface(s->events);
  ReleaseInterface(s->seeking);
  ReleaseInterface(s->control);
  ReleaseInterface(s->graph);
  // The temporary file is deleted only after every interface on the graph that read it has been
  // released.
  if (s->temporaryFile) DeleteFileA(s->fileName);
  *s = MediaSlot{};
  return true;
}

void OrviMedia::OnGraphEvent() {
  orvi::pending::Step("OrviMedia::OnGraphEvent");
  for (int i = 0; i < g_count; ++i) {
    MediaSlot& s = g_slots[i];
    // Slots without an event interface are skipped. GetEvent with a timeout of 0 fails as soon as
    // the queue is empty, which ends the inner loop.
    if (!s.used || !s.events) continue;
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // Bounded, so a graph that completes again as soon as it runs cannot
    // keep the window procedure here.
    for (int n = 0; n < 1024 && SUCCEEDED(s.events->GetEvent(&code, &p1, &p2, 0)); ++n) {
      // Only completion is acted on, but every event read has its parameters freed.
      if (code == EC_COMPLETE) {
        if (s.loop) {
          Rewind(s);
          Rewind(s);
          if (s.control) s.control->Run();
          s.playing = true;
          // Rewind clears the loop flag, so it is set again to repeat at the next completion.
          s.loop = true;
        } else {
          Rewind(s);
        }
      }
      s.events->FreeEventParams(code, p1, p2);
    }
  }
}
