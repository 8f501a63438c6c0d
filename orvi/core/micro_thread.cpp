// The micro-thread ring: slots, baton passing, the end of a worker, and the
// fiber table.
#include "orvi/core/micro_thread.h"

#include "orvi/core/app.h"
#include "orvi/core/log.h"
#include "orvi/core/memory.h"
#include "orvi/core/pending_services.h"
#include "platform/cp932.h"
#include "platform/win32.h"

namespace {

// kSlots records, with index 32 as the main slot. The block is zero-filled, so a slot with no
// thread handle is free.
MicroThreadSlot* g_slots = nullptr;
void* g_fiberTable = nullptr;

// A slot is in the ring exactly while it holds a thread handle; EndWorker and StartWorker's
// failure path clear the handle by resetting the whole slot.
bool Live(const MicroThreadSlot& s) { return s.thread != nullptr; }

// Ticks of the last turn divided by ticks per second, times frames per second. Example: 5000 ticks
// at 1000000 per second and 60 fps gives 0.005 s, or 0.3 frames. A frequency of 0 or less gives 0.
float LoadOf(const MicroThreadSlot& s) {
  const std::int64_t frequency = OrviApp::GetCounterFrequency();
  if (frequency <= 0) return 0.0f;
  return static_cast<float>(s.currentCounter - s.startCounter) / static_cast<float>(frequency) *
         static_cast<float>(OrviApp::GetFramesPerSecond());
}

// Ends the calling worker: its slot leaves the ring and the baton goes to
// the slot that was its next. Everything is done and logged before the baton
// is passed on: from then on the next holder owns the table.
[[noreturn]] void EndWorker(int index) {
  MicroThreadSlot& s = g_slots[index];
  OrviLog::PrintBlue("OrviMicroThread::Terminate");
  OrviLog::Print(" : [%02d] : {", index);
  OrviLog::PrintLineBreak();
  if (s.endCallback) s.endCallback(0);
  // Read before the reset below, which zeroes the link.
  const int next = s.next;
  CloseHandle(s.semaphore);
  CloseHandle(s.thread);
  // With its thread handle zeroed the slot leaves the ring, and UpdateList links its neighbours to
  // each other.
  s = MicroThreadSlot{};
  OrviMicroThread::UpdateList();
  OrviLog::Print("} : ");
  OrviLog::PrintGreen("Success!");
  OrviLog::PrintLineBreak();
  // A worker whose next was itself was alone in the ring and wakes nobody.
  if (next != index) ReleaseSemaphore(g_slots[next].semaphore, 1, nullptr);
  _endthreadex(0);
}

// Heap record carrying the slot, body and argument to the new thread; WorkerEntry copies it and
// deletes it.
struct WorkerStart {
  int slot;
  OrviMicroThread::Body body;
  void* argument;
};

DWORD WINAPI WorkerEntry(LPVOID parameter) {
  const WorkerStart start = *static_cast<WorkerStart*>(parameter);
  delete static_cast<WorkerStart*>(parameter);
  MicroThreadSlot& s = g_slots[start.slot];
  // The new thread blocks here until some yield passes it the baton, while StartWorker's caller
  // keeps running.
  WaitForSingleObject(s.semaphore, INFINITE);
  // A worker told to end before its first turn ends without running its body.
  if (!s.alive) EndWorker(start.slot);
  s.startCounter = OrviApp::GetCounter();
  start.body(start.slot, start.argument);
  // A body that returns ends at its next turn.
  s.alive = false;
  // This hands the baton on. When it comes back, alive is false, so YieldToNext ends the thread
  // through EndWorker.
  OrviMicroThread::YieldToNext(start.slot);
  return 0;
}

// Clears each worker's alive flag and passes the baton on from the main slot
// until that worker has left the ring.
void EndWorkers() {
  MicroThreadSlot& main = g_slots[OrviMicroThread::kMainSlot];
  // Only worker slots 0 to 31 are walked; the caller handles the main slot's semaphore.
  for (int i = 0; i < OrviMicroThread::kWorkers; ++i) {
    MicroThreadSlot& s = g_slots[i];
    if (!Live(s)) continue;
    OrviLog::PrintBlue("OrviMicroThread::Exit");
    OrviLog::Print(" : [%02d] : ", i);
    // The worker ends at its next yield. Yielding from the main slot below gives it that turn,
    // until its slot is cleared or its thread has exited.
    s.alive = false;
    OrviLog::PrintGreen("Success!");
    OrviLog::PrintLineBreak();
    // The worker clears its slot as it ends; a ring without the main slot
    // has nobody to pass the baton back, so there is nothing to wait for.
    while (Live(s) && Live(main) && WaitForSingleObject(s.thread, 0) == WAIT_TIMEOUT)
      OrviMicroThread::YieldToNext(-1);
  }
}

}  // namespace

bool OrviMicroThread::Initialize() {
  if (!orvi::pending::Step("OrviMicroThread::Initialize")) return false;
  // A repeated Initialize keeps the existing table.
  if (g_slots) return true;
  g_slots = static_cast<MicroThreadSlot*>(OrviMemory::Alloc(sizeof(MicroThreadSlot) * kSlots));
  return g_slots != nullptr;
}

void OrviMicroThread::Finalize() {
  orvi::pending::Step("OrviMicroThread::Finalize");
  if (!g_slots) return;
  // Workers are ended first, because yielding from the main slot waits on the main semaphore
  // closed below.
  EndWorkers();
  MicroThreadSlot& main = g_slots[kMainSlot];
  if (main.semaphore) CloseHandle(main.semaphore);
  OrviMemory::Free(g_slots);
  g_slots = nullptr;
}

MicroThreadSlot* OrviMicroThread::GetSlot(int slot) {
  // -1 names the main slot, as in YieldToNext.
  if (slot == -1) slot = kMainSlot;
  if (!g_slots || slot < 0 || slot >= kSlots) return nullptr;
  return &g_slots[slot];
}

void OrviMicroThread::StartMain() {
  if (!orvi::pending::Step("OrviMicroThread::StartMain") || !g_slots) return;
  OrviLog::PrintGreen("%s", SJIS("OrviMicroThread::メインマイクロスレッドの起動"));
  OrviLog::PrintLineBreak();
  MicroThreadSlot& main = g_slots[kMainSlot];
  // A restart closes the previous semaphore before the slot is reset.
  if (main.semaphore) CloseHandle(main.semaphore);
  main = MicroThreadSlot{};
  // The pseudo handle of the current thread only marks the main slot as live.
  main.thread = GetCurrentThread();
  main.threadId = GetCurrentThreadId();
  main.alive = true;
  // Count 0, maximum 1: the main thread's next wait blocks until a worker passes the baton back.
  main.semaphore = CreateSemaphoreA(nullptr, 0, 1, nullptr);
  UpdateList();
}

void OrviMicroThread::UpdateList() {
  if (!g_slots) return;
  OrviLog::PrintBlue("OrviMicroThread::UpdateList");
  OrviLog::PrintLineBreak();
  // The first live slot gets the main slot as previous, and each later one gets the live slot
  // before it. Example: with 3, 7 and 32 live, the links are 3 to 7, 7 to 32 and 32 to 3, and the
  // previous slots are 32, 3 and 7.
  int previous = kMainSlot;
  for (int i = 0; i < kSlots; ++i) {
    if (!Live(g_slots[i])) continue;
    // The search wraps modulo kSlots and stops at i itself at worst, because i is live, so a lone
    // slot links to itself.
    int next = (i + 1) % kSlots;
    while (!Live(g_slots[next])) next = (next + 1) % kSlots;
    g_slots[i].next = next;
    g_slots[i].previous = previous;
    previous = i;
    OrviLog::Print(SJIS("　[%02d] -> [%02d]"), i, next);
    OrviLog::PrintLineBreak();
  }
}

void OrviMicroThread::YieldToNext(int slot) {
  if (slot == -1) slot = kMainSlot;
  // Out-of-range and free slots return at once without yielding.
  if (!g_slots || slot < 0 || slot >= kSlots || !Live(g_slots[slot])) return;
  MicroThreadSlot& s = g_slots[slot];
  // Marks the end of this turn, which LoadOf reads after the baton comes back.
  s.currentCounter = OrviApp::GetCounter();
  // A slot that is its own next is alone in the ring and keeps running without waiting.
  if (s.next != slot) {
    ReleaseSemaphore(g_slots[s.next].semaphore, 1, nullptr);
    WaitForSingleObject(s.semaphore, INFINITE);
    // After waking, the rest of the time slice is given up.
    Sleep(0);
  }
  s.load = LoadOf(s);
  // The main slot resumes even with alive cleared; only workers end here.
  if (s.alive || slot == kMainSlot) {
    s.startCounter = OrviApp::GetCounter();
    return;
  }
  EndWorker(slot);
}

void OrviMicroThread::Exit() {
  orvi::pending::Step("OrviMicroThread::Exit");
  if (!g_slots) return;
  EndWorkers();
  MicroThreadSlot& main = g_slots[kMainSlot];
  // With the semaphore closed and nulled, StartWorker refuses new workers until StartMain creates
  // another.
  if (main.semaphore) {
    CloseHandle(main.semaphore);
    main.semaphore = nullptr;
  }
  OrviLog::PrintGreen("%s", SJIS("OrviMicroThread::全マイクロスレッドの終了"));
  OrviLog::PrintLineBreak();
}

int OrviMicroThread::StartWorker(Body body, void* argument, void (*endCallback)(int)) {
  // Needs the table, a body, and a main slot that is started and still has its semaphore.
  if (!g_slots || !body || !Live(g_slots[kMainSlot]) || !g_slots[kMainSlot].semaphore) return -1;
  int index = 0;
  while (index < kWorkers && Live(g_slots[index])) ++index;
  if (index == kWorkers) return -1;
  MicroThreadSlot& s = g_slots[index];
  s = MicroThreadSlot{};
  // The semaphore exists before the thread does, so WorkerEntry can wait on it at once.
  s.semaphore = CreateSemaphoreA(nullptr, 0, 1, nullptr);
  if (!s.semaphore) return -1;
  s.endCallback = endCallback;
  s.alive = true;
  auto* start = new WorkerStart{index, body, argument};
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, WorkerEntry, start, 0, &id);
  // On failure everything is undone and the slot stays free.
  if (!thread) {
    delete start;
    CloseHandle(s.semaphore);
    s = MicroThreadSlot{};
    return -1;
  }
  // Only now does the slot hold a thread handle and join the ring; the new thread may already be
  // waiting on its semaphore.
  s.thread = thread;
  s.threadId = id;
  // Relinks the ring so the new worker gets its turn at the next yield.
  UpdateList();
  return index;
}

bool OrviFiber::Initialize() {
  if (!orvi::pending::Step("OrviFiber::Initialize")) return false;
  OrviLog::Print("%s", SJIS("OrviFiberクラスの初期化"));
  OrviLog::PrintLineBreak();
  OrviLog::Print("%s", SJIS("ファイバークラス用メモリ確保"));
  OrviLog::PrintLineBreak();
  // A repeated Initialize keeps the existing table.
  if (!g_fiberTable) g_fiberTable = OrviMemory::Alloc(kTableSize);
  if (!g_fiberTable) {
    OrviLog::PrintRed("%s", SJIS("　　　ファイバークラス用メモリの確保に失敗"));
    OrviLog::PrintLineBreak();
    return false;
  }
  return true;
}

void OrviFiber::Finalize() {
  orvi::pending::Step("OrviFiber::Finalize");
  OrviLog::Print("%s", SJIS("OrviFiberクラスの解放"));
  OrviLog::PrintLineBreak();
  // A table that was never allocated is null here, which Free accepts.
  OrviMemory::Free(g_fiberTable);
  g_fiberTable = nullptr;
}

void* OrviFiber::GetTable() { return g_fiberTable; }
