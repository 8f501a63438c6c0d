/*
 * Tests OrviMicroThread, which runs worker bodies on their own kernel threads and has them take
 * turns with a main slot, passing control around a ring of live slots in index order. The fixture
 * sets the timer frequency and 60 frames a second, clears the shared records, initializes the
 * table and makes the test thread the main slot. Tests refer to that main slot as -1 or 32. Each
 * YieldToNext(-1) then gives every live worker one turn before it returns. StartWorker records
 * each worker's thread id, so TearDown can check through /proc that Finalize left no worker thread
 * behind. A last test covers the lifetime of OrviFiber's table.
 */
#include "orvi/core/micro_thread.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "orvi/core/app.h"
#include "orvi/core/app_state.h"
#include "orvi/core/log.h"
#include "orvi/support/temp_dir.h"
#include "platform/cp932.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

// The kernel thread ids of the workers a test started. Only these are
// waited for: the process may have threads of its own that come and go
// (a sanitizer's background thread, for one).
std::vector<DWORD> g_workerIds;

// A negative slot means the start was refused, because the table is full or the main slot has
// exited, and then no id is recorded.
int StartWorker(OrviMicroThread::Body body, void (*endCallback)(int)) {
  const int slot = OrviMicroThread::StartWorker(body, nullptr, endCallback);
  if (slot >= 0) g_workerIds.push_back(OrviMicroThread::GetSlot(slot)->threadId);
  return slot;
}

// Linux-only check: a thread id is live while /proc/self/task/<id> exists, so threadId holds a
// kernel thread id here.
bool ThreadExists(DWORD id) {
  struct stat info;
  return ::stat(("/proc/self/task/" + std::to_string(id)).c_str(), &info) == 0;
}

// Ended workers leave the process a moment after they let go of the baton.
bool WorkersGone() {
  // One ten-second deadline covers all ids together, not each one.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (DWORD id : g_workerIds)
    while (ThreadExists(id)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  return true;
}

// Slot numbers in the order their turns ran; the main slot writes 32.
std::vector<int> g_order;
// End codes passed to RecordEnd, in the order the workers ended.
std::vector<int> g_ended;
// Atomic because workers bump it on their own threads while the test thread reads it.
std::atomic<int> g_turns{0};

void RecordEnd(int code) { g_ended.push_back(code); }

// Three turns, each noted in the order list.
void ThreeTurns(int slot, void*) {
  // Three pushes and yields; after that the body returns, and the worker ends on a later turn, as
  // the baton test traces.
  for (int i = 0; i < 3; ++i) {
    g_order.push_back(slot);
    OrviMicroThread::YieldToNext(slot);
  }
}

[[noreturn]] void Forever(int slot, void*) {
  // Never returns, so only Exit or Finalize ends this worker; g_turns counts its turns.
  for (;;) {
    ++g_turns;
    OrviMicroThread::YieldToNext(slot);
  }
}

class OrviMicroThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::UseHeadless();
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    // Set from the platform's counter frequency; the load test's frame figures depend on it and on
    // the 60 frames a second set next.
    OrviApp::Timer().frequency = frequency.QuadPart;
    OrviApp::SetFramesPerSecond(60);
    g_order.clear();
    g_ended.clear();
    g_turns = 0;
    g_workerIds.clear();
    ASSERT_TRUE(OrviMicroThread::Initialize());
    // Makes the calling test thread the main slot, on which every YieldToNext(-1) below runs.
    OrviMicroThread::StartMain();
  }
  void TearDown() override {
    OrviMicroThread::Finalize();
    EXPECT_TRUE(WorkersGone());
  }
};

TEST_F(OrviMicroThreadTest, RingLinksLiveSlotsInIndexOrderThroughTheMainSlot) {
  struct Case {
    std::vector<int> workers;
    std::vector<int> ring;  // from slot 32 on, next by next
  } cases[] = {
      {{}, {32}},
      {{0, 5}, {32, 0, 5}},
      {{31}, {32, 31}},
      {{2, 1, 30}, {32, 1, 2, 30}},
  };
  // In the last case the workers are marked 2, 1, 30, yet the ring runs 32, 1, 2, 30: links follow
  // slot index rather than marking order, and main slot 32 closes the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.workers.size() << " workers");
    // A non-null thread handle is enough for UpdateList to link a slot, as these cases show.
    for (int w : c.workers) OrviMicroThread::GetSlot(w)->thread = reinterpret_cast<HANDLE>(1);
    OrviMicroThread::UpdateList();
    int at = 32;
    for (std::size_t i = 0; i < c.ring.size(); ++i) {
      EXPECT_EQ(at, c.ring[i]);
      const int next = OrviMicroThread::GetSlot(at)->next;
      // Each next link must be matched by the following slot's previous link.
      EXPECT_EQ(OrviMicroThread::GetSlot(next)->previous, at);
      at = next;
    }
    EXPECT_EQ(at, 32);  // round again
    // Unmarked again, so the next case and the final UpdateList see only the main slot.
    for (int w : c.workers) OrviMicroThread::GetSlot(w)->thread = nullptr;
  }
  OrviMicroThread::UpdateList();
}

TEST_F(OrviMicroThreadTest, MainAloneReturnsAtOnceAndMeasuresItsTurnInFrames) {
  OrviMicroThread::YieldToNext(-1);
  platform::testing::AdvanceClockMs(8);
  // The turn measured is the span between the two calls: 8 ms against a 16.67 ms frame at 60
  // frames a second gives 8 × 60 / 1000 = 0.48.
  OrviMicroThread::YieldToNext(-1);
  // 8 ms at 60 frames a second.
  EXPECT_NEAR(OrviMicroThread::GetSlot(-1)->load, 0.48f, 1e-4f);
  EXPECT_EQ(OrviMicroThread::GetSlot(-1), OrviMicroThread::GetSlot(32));
}

TEST_F(OrviMicroThreadTest, BatonPassesInRingOrderAndEndedWorkersLeaveTheRing) {
  // Workers take the lowest free slots, 0, 1 and 2, in start order.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(StartWorker(ThreeTurns, RecordEnd), i);
  for (int round = 0; round < 5; ++round) {
    OrviMicroThread::YieldToNext(-1);
    g_order.push_back(32);
  }
  // Three turns each, one turn in which the bodies return, one in which the
  // workers end.
  const std::vector<int> expected = {0, 1, 2, 32, 0, 1, 2, 32, 0, 1, 2, 32, 32, 32};
  // Rounds one to three each add 0, 1, 2 and 32; rounds four and five add only 32.
  EXPECT_EQ(g_order, expected);
  // Each end callback gets 0, and the ring shrinks back to the main slot alone with every worker
  // handle cleared.
  EXPECT_EQ(g_ended, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(OrviMicroThread::GetSlot(32)->next, 32);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(OrviMicroThread::GetSlot(i)->thread, nullptr);
}

TEST_F(OrviMicroThreadTest, ExitEndsEveryWorkerAndClosesTheMainSemaphore) {
  for (int i = 0; i < 4; ++i) ASSERT_GE(StartWorker(Forever, RecordEnd), 0);
  OrviMicroThread::YieldToNext(-1);
  // One main yield gives each of the four workers exactly one turn.
  EXPECT_EQ(g_turns, 4);
  // Kept so that, after Exit, a wait on the old handle can show that it was closed.
  HANDLE mainSemaphore = OrviMicroThread::GetSlot(-1)->semaphore;
  OrviMicroThread::Exit();
  EXPECT_EQ(g_ended.size(), 4u);
  for (int i = 0; i < OrviMicroThread::kWorkers; ++i) EXPECT_EQ(OrviMicroThread::GetSlot(i)->thread, nullptr);
  EXPECT_EQ(OrviMicroThread::GetSlot(-1)->next, 32);
  EXPECT_EQ(OrviMicroThread::GetSlot(-1)->semaphore, nullptr);
  EXPECT_EQ(WaitForSingleObject(mainSemaphore, 0), WAIT_FAILED);  // closed
  EXPECT_TRUE(WorkersGone());
  const int turns = g_turns;
  // With no workers left, the yield runs no turn.
  OrviMicroThread::YieldToNext(-1);
  EXPECT_EQ(g_turns, turns);
  // No worker can join a ring whose main slot has let go of its semaphore.
  EXPECT_EQ(StartWorker(Forever, RecordEnd), -1);
}

TEST_F(OrviMicroThreadTest, FinalizeEndsWorkersStillWaitingAndNoneRunsAfterIt) {
  // Fills all kWorkers slots; the 32 end codes and 64 turns below show the table holds 32 workers
  // besides the main slot.
  for (int i = 0; i < OrviMicroThread::kWorkers; ++i)
    ASSERT_EQ(StartWorker(Forever, RecordEnd), i);
  EXPECT_EQ(StartWorker(Forever, RecordEnd), -1);  // full
  OrviMicroThread::YieldToNext(-1);
  OrviMicroThread::YieldToNext(-1);
  EXPECT_EQ(g_turns, 64);
  // Finalize ends the 32 workers still waiting for a turn and drops the table, so GetSlot(-1)
  // turns null.
  OrviMicroThread::Finalize();
  EXPECT_EQ(g_ended.size(), 32u);
  EXPECT_EQ(OrviMicroThread::GetSlot(-1), nullptr);
  EXPECT_TRUE(WorkersGone());
  const int turns = g_turns;
  // A pause long enough for a stray worker to show itself by counting a turn.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(g_turns, turns);
  OrviMicroThread::YieldToNext(-1);  // no table: nothing
}

TEST_F(OrviMicroThreadTest, AWorkerEndedBeforeItsFirstTurnNeverRunsItsBody) {
  // Exit comes before any yield, so the worker never gets a turn, yet its end callback still runs
  // with 0.
  ASSERT_EQ(StartWorker(Forever, RecordEnd), 0);
  OrviMicroThread::Exit();
  EXPECT_EQ(g_turns, 0);
  EXPECT_EQ(g_ended, (std::vector<int>{0}));
}

// Turns each \n into \r\n, the line ending the log writes.
std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST_F(OrviMicroThreadTest, LogsTheRingTheExitAndTheEndOfEachWorker) {
  orvi_test::TempDir dir;
  OrviLog::SetFileName("micro.html");
  ASSERT_TRUE(OrviLog::Open("t"));
  // Bytes written by Open, skipped so that only what the calls below log is compared.
  const std::size_t header = orvi_test::ReadFile(dir / "micro.html").size();
  // Started a second time so that its start line lands in the open log.
  OrviMicroThread::StartMain();
  ASSERT_EQ(StartWorker(Forever, nullptr), 0);
  OrviMicroThread::Exit();
  OrviLog::Close();
  OrviLog::SetFileName("");
  const std::string log = orvi_test::ReadFile(dir / "micro.html").substr(header);
  // The expected text is written in UTF-8 and converted to the CP932 bytes the log holds. Each
  // UpdateList lists every live slot with its next, indices two digits wide. The Terminate entry
  // nests the UpdateList that runs when worker 00 leaves the ring.
  EXPECT_EQ(log, Crlf(platform::Utf8ToCp932(
                     "<B><FONT color=\"GREEN\">OrviMicroThread::メインマイクロスレッドの起動</FONT></B><BR>\n"
                     "<B><FONT color=\"BLUE\">OrviMicroThread::UpdateList</FONT></B><BR>\n"
                     "　[32] -> [32]<BR>\n"
                     "<B><FONT color=\"BLUE\">OrviMicroThread::UpdateList</FONT></B><BR>\n"
                     "　[00] -> [32]<BR>\n"
                     "　[32] -> [00]<BR>\n"
                     "<B><FONT color=\"BLUE\">OrviMicroThread::Exit</FONT></B> : [00] : "
                     "<B><FONT color=\"GREEN\">Success!</FONT></B><BR>\n"
                     "<B><FONT color=\"BLUE\">OrviMicroThread::Terminate</FONT></B> : [00] : {<BR>\n"
                     "<B><FONT color=\"BLUE\">OrviMicroThread::UpdateList</FONT></B><BR>\n"
                     "　[32] -> [32]<BR>\n"
                     "} : <B><FONT color=\"GREEN\">Success!</FONT></B><BR>\n"
                     "<B><FONT color=\"GREEN\">OrviMicroThread::全マイクロスレッドの終了</FONT></B><BR>\n"
                     "</BODY>\n</HTML>\n")));
}

TEST(OrviFiberTest, HoldsItsTableBetweenInitializeAndFinalize) {
  EXPECT_TRUE(OrviFiber::Initialize());
  ASSERT_NE(OrviFiber::GetTable(), nullptr);
  // Writing the last byte checks that the table spans kTableSize bytes.
  static_cast<unsigned char*>(OrviFiber::GetTable())[OrviFiber::kTableSize - 1] = 1;
  OrviFiber::Finalize();
  EXPECT_EQ(OrviFiber::GetTable(), nullptr);
}

}  // namespace
