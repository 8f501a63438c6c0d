// OrviMusic: the loader, the slot table and each piece's performance.
#include "orvi/core/music.h"

#include <cstring>

#include "orvi/core/app.h"
#include "orvi/core/file_system.h"
#include "orvi/core/lock.h"
#include "orvi/core/log.h"
#include "orvi/core/memory.h"
#include "orvi/core/sound.h"
#include "platform/cp932.h"
#include "platform/win32.h"

namespace {

// The one shared music state; slots stays null until Initialize.
MusicState g_music = {};
// Taken while a slot is claimed and built, and by Release; FreeSlot itself takes no lock.
CLock g_musicLock;

void LogRed(const char* text) {
  OrviLog::PrintRed("%s", text);
  OrviLog::PrintLineBreak();
}

// Null for an out-of-range handle, for no table, or for an unused slot, so a released handle is
// ignored.
MusicSlot* SlotOf(int handle) {
  if (!g_music.slots || handle < 0 || handle >= OrviMusic::kSlotCount) return nullptr;
  MusicSlot* slot = &g_music.slots[handle];
  return slot->used ? slot : nullptr;
}

void LogRelease(int handle) {
  OrviLog::PrintRed("OrviMusic::Release");
  OrviLog::Print(" : [ No.%u ]", static_cast<unsigned>(handle));
  OrviLog::PrintLineBreak();
}

}  // namespace

MusicState& OrviMusic::State() { return g_music; }

bool OrviMusic::Initialize() {
  MusicState& m = g_music;
  // The block is zero-filled, so every slot starts unused.
  m.slots = static_cast<MusicSlot*>(OrviMemory::Alloc(sizeof(MusicSlot) * kSlotCount));
  if (!m.slots) {
    LogRed(SJIS("　　　ミュージック用メモリの確保に失敗"));
    return false;
  }
  void* object = nullptr;
  if (FAILED(CoCreateInstance(CLSID_DirectMusicLoader, nullptr, CLSCTX_ALL, IID_IDirectMusicLoader8, &object)) ||
      !object) {
    LogRed(SJIS("　エラー : DirectMusicLoaderの生成に失敗"));
    // The table allocated above stays in place; Finalize frees it.
    return false;
  }
  m.loader = static_cast<IDirectMusicLoader8*>(object);
  IDirectSound8* sound8 = nullptr;
  // The IDirectSound interface queried from OrviSound's object becomes the shared sound, and the
  // IDirectSound8 reference is released. Without sound, m.sound stays null and the first InitAudio
  // fills it.
  OrviSound::GetDirectSound(&sound8);
  if (sound8) {
    object = nullptr;
    if (SUCCEEDED(sound8->QueryInterface(IID_IDirectSound, &object))) m.sound = static_cast<IDirectSound*>(object);
    sound8->Release();
  }
  return true;
}

void OrviMusic::Finalize() {
  MusicState& m = g_music;
  if (m.slots) {
    for (int i = 0; i < kSlotCount; ++i) {
      if (!m.slots[i].used) continue;
      // Forcing the count to one makes FreeSlot release the slot however many references remain.
      m.slots[i].refCount = 1;
      FreeSlot(i);
      OrviLog::Print("Music Destroy [ No.%u ]", static_cast<unsigned>(i));
      OrviLog::PrintLineBreak();
    }
    OrviMemory::Free(m.slots);
    m.slots = nullptr;
  }
  if (m.sound) {
    m.sound->Release();
    OrviLog::Print("DirectSound Release");
    OrviLog::PrintLineBreak();
  }
  if (m.music) {
    m.music->Release();
    OrviLog::Print("DirectMusic Release");
    OrviLog::PrintLineBreak();
  }
  if (m.loader) {
    m.loader->Release();
    OrviLog::Print("DirectMusicLoader Release");
    OrviLog::PrintLineBreak();
  }
  // Every pointer is cleared so Initialize can start again.
  m = {};
}

int OrviMusic::CreateFromMidi(const char* path, int audioPathType) {
  // A null path is passed on as an empty one.
  if (!path) path = "";
  OrviLog::PrintBlue("OrviMusic::CreateFromMidi");
  OrviLog::Print(" : %s : ", path);
  void* bytes = nullptr;
  unsigned size = 0;
  if (!OrviFileSystem::LoadFile(path, &bytes, &size) || !bytes) {
    LogRed(SJIS("ファイルの読み込みに失敗しました"));
    return -1;
  }
  // On success the slot owns the file bytes, which FreeSlot frees; on failure they are freed here.
  int handle = CreateFromMidiMemory(bytes, size, audioPathType);
  if (handle < 0) {
    OrviMemory::Free(bytes);
    return -1;
  }
  MusicSlot& slot = g_music.slots[handle];
  slot.midiBytes = bytes;
  // The name is cut to 259 characters and always terminated.
  std::strncpy(slot.name, path, sizeof slot.name - 1);
  slot.name[sizeof slot.name - 1] = 0;
  OrviLog::PrintGreen("Success!");
  OrviLog::PrintLineBreak();
  return handle;
}

int OrviMusic::CreateFromMidiMemory(const void* bytes, std::uint32_t size, int audioPathType) {
  CLockScope lock(g_musicLock);
  MusicState& m = g_music;
  int handle = -1;
  // The lowest unused slot is taken; without a table the handle stays -1.
  for (int i = 0; m.slots && i < kSlotCount && handle < 0; ++i)
    if (!m.slots[i].used) handle = i;
  if (handle < 0) {
    LogRed(SJIS("空きミュージックが見つかりませんでした"));
    return -1;
  }
  MusicSlot& slot = m.slots[handle];
  // The slot is claimed before any object is made, so each failure below is undone by FreeSlot,
  // which acts only on used slots.
  slot.used = true;
  slot.refCount = 1;
  OrviLog::Print("[ No.%u ] : ", static_cast<unsigned>(handle));

  const char* failure = nullptr;
  DMUS_OBJECTDESC desc{};
  desc.dwSize = DMUS_OBJECTDESC_SIZE32;
  desc.dwValidData = DMUS_OBJ_CLASS | DMUS_OBJ_MEMORY;
  desc.guidClass = CLSID_DirectMusicSegment;
  // The loader reads the caller's memory in place, which is why the bytes must outlive the music.
  desc.pbMemData = static_cast<LPBYTE>(const_cast<void*>(bytes));
  desc.llMemLength = size;
  void* object = nullptr;
  if (!m.loader || !bytes || FAILED(m.loader->GetObject(&desc, IID_IDirectMusicSegment8, &object)) || !object) {
    failure = SJIS("MIDIファイルの読み込みに失敗");
  } else {
    slot.segment = static_cast<IDirectMusicSegment8*>(object);
    object = nullptr;
    if (FAILED(CoCreateInstance(CLSID_DirectMusicPerformance, nullptr, CLSCTX_ALL, IID_IDirectMusicPerformance8,
                                &object)) ||
        !object) {
      failure = SJIS("エラー : パフォーマンスオブジェクトの生成に失敗");
    } else {
      slot.performance = static_cast<IDirectMusicPerformance8*>(object);
      // The first performance fills the shared objects; later ones are
      // handed them, and the reference each hands back is not kept twice.
      IDirectMusic* music = m.music;
      IDirectSound* sound = m.sound;
      // Each performance gets 64 channels and the application window; music and sound hold the
      // shared objects, or null on the first call.
      if (FAILED(slot.performance->InitAudio(&music, &sound, OrviApp::GetWindow(), static_cast<DWORD>(audioPathType),
                                             64, DMUS_AUDIOF_ALL, nullptr))) {
        failure = SJIS("エラー : パフォーマンスオブジェクトの初期化に失敗");
      } else {
        // The first performance's objects become the shared ones, which Finalize releases.
        if (!m.music) m.music = music;
        else if (music) music->Release();
        if (!m.sound) m.sound = sound;
        else if (sound) sound->Release();
      }
    }
  }
  if (failure) {
    LogRed(failure);
    // With the count at 1, FreeSlot releases whatever was made so far and clears the slot.
    if (FreeSlot(handle)) LogRelease(handle);
    return -1;
  }
  // The segment's instruments are loaded into this performance so that it can play.
  slot.segment->Download(slot.performance);
  return handle;
}

bool OrviMusic::FreeSlot(int handle) {
  MusicState& m = g_music;
  MusicSlot* slot = SlotOf(handle);
  if (!slot) return false;
  // Other references remain: true, and nothing is released.
  if (--slot->refCount > 0) return true;
  // A playing segment is stopped before its objects are released.
  if (slot->playing && slot->performance && slot->segment) slot->performance->Stop(slot->segment, slot->segmentState, 0, 0);
  // The segment is dropped from the loader's cache before the slot's own reference is released.
  if (slot->segment && m.loader) m.loader->ReleaseObjectByUnknown(slot->segment);
  if (slot->segmentState) slot->segmentState->Release();
  if (slot->segment) slot->segment->Release();
  // For music made from memory midiBytes is null, which Free accepts.
  OrviMemory::Free(slot->midiBytes);
  if (slot->performance) {
    // The performance is closed down before its reference is released.
    slot->performance->CloseDown();
    slot->performance->Release();
  }
  // Zeroing the record also clears used, which frees the slot.
  std::memset(slot, 0, sizeof *slot);
  return true;
}

void OrviMusic::Release(int handle) {
  CLockScope lock(g_musicLock);
  if (FreeSlot(handle)) LogRelease(handle);
}

void OrviMusic::Play(int handle, int repeats) {
  MusicSlot* slot = SlotOf(handle);
  if (!slot || !slot->performance || !slot->segment) return;
  // The previous play's state is released before PlaySegmentEx stores a new one.
  if (slot->segmentState) {
    slot->segmentState->Release();
    slot->segmentState = nullptr;
  }
  // Each play starts from the segment's beginning.
  slot->segment->SetStartPoint(0);
  slot->segment->SetRepeats(static_cast<DWORD>(repeats));
  slot->performance->PlaySegmentEx(slot->segment, nullptr, nullptr, 0, 0, &slot->segmentState, nullptr, nullptr);
  slot->playing = true;
}

void OrviMusic::Stop(int handle) {
  MusicSlot* slot = SlotOf(handle);
  if (!slot || !slot->playing) return;
  slot->performance->Stop(slot->segment, slot->segmentState, 0, 0);
  if (slot->segmentState) {
    slot->segmentState->Release();
    slot->segmentState = nullptr;
  }
  slot->playing = false;
}

void OrviMusic::SetVolume(int handle, float volume) {
  MusicSlot* slot = SlotOf(handle);
  if (!slot || !slot->performance) return;
  IDirectMusicAudioPath* path = nullptr;
  if (FAILED(slot->performance->GetDefaultAudioPath(&path)) || !path) return;
  LONG attenuation = OrviSound::VolumeToAttenuation(volume);
  // Walks the default audio path's buffers by index until the lookup fails, giving each the same
  // attenuation.
  for (DWORD i = 0;; ++i) {
    void* object = nullptr;
    if (FAILED(path->GetObjectInPath(DMUS_PCHANNEL_ALL, DMUS_PATH_BUFFER, i, GUID_All_Objects, 0,
                                     IID_IDirectSoundBuffer, &object)) ||
        !object)
      break;
    auto* buffer = static_cast<IDirectSoundBuffer*>(object);
    buffer->SetVolume(attenuation);
    buffer->Release();
  }
  // The path reference from GetDefaultAudioPath is released after the walk.
  path->Release();
}
