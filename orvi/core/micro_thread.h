// OrviMicroThread: cooperative threads. Up to 32 worker threads and the main
// thread pass one baton around a ring, so exactly one of them runs at a time
// until it yields: yielding releases the next slot's semaphore and waits on
// its own. The engine itself makes no worker; StartWorker is how tests and
// benchmarks add one.
//
// OrviFiber: the table a fiber service would use (use flag 0x20).
#pragma once

#include <cstdint>

#include "platform/win32_types.h"

struct MicroThreadSlot {
  void (*endCallback)(int);  // called with 0 when the thread ends, or null
  int next;                  // slot indices in the ring of live slots
  int previous;
  DWORD threadId;
  HANDLE thread;  // live while set; the main slot holds the pseudo handle
  HANDLE semaphore;              // count 0, maximum 1
  std::int64_t startCounter;     // when it last received the baton
  std::int64_t currentCounter;   // when it last yielded
  float load;                    // its last turn, in frames
  bool alive;                    // cleared: the thread ends at its next yield
};

class OrviMicroThread {
 public:
  static constexpr int kWorkers = 32;
  static constexpr int kMainSlot = 32;
  static constexpr int kSlots = 33;

  static bool Initialize();
  // Ends any worker still in the ring (as Exit does), then frees the table.
  static void Finalize();
  static void StartMain();
  static void UpdateList();
  // Passes the baton on from `slot` (-1: the main slot) and returns when it
  // comes back; a worker whose alive flag was cleared ends here instead.
  static void YieldToNext(int slot);
  static void Exit();
  // The slot (-1: the main slot), or null without a table.
  static MicroThreadSlot* GetSlot(int slot);

  // Adds a worker thread in a free slot from 0 to 31 (the main slot must be
  // started, and only the baton holder may call this). The worker first
  // waits for the baton, then runs body(slot, argument), yielding with
  // YieldToNext(slot); when body returns, the worker ends at its next turn.
  // Returns the slot, or -1.
  using Body = void (*)(int slot, void* argument);
  static int StartWorker(Body body, void* argument, void (*endCallback)(int));
};

class OrviFiber {
 public:
  static constexpr int kTableSize = 1584;
  static bool Initialize();
  static void Finalize();
  static void* GetTable();
};
