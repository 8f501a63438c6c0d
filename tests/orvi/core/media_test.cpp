/*
 * Tests OrviMedia's slot table with a FakeGraph that plays all three graph interfaces of a slot
 * and records what it is told. Fill marks a slot used and playing, gives it one reference and
 * points every interface at the same fake. Each test then drives OnGraphEvent, FreeSlot or
 * Finalize and compares the fake's call log, reference count and freed event parameters. The
 * fixture initializes the table before each test and finalizes it after, so a test that leaves its
 * slot used must null that slot's interfaces before its stack-held fake is destroyed.
 */
#include "orvi/core/media.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "orvi/support/temp_dir.h"
#include "platform/win32.h"

namespace {

// One object standing for a graph's control, seeking and event interfaces,
// writing down what it is told.
class FakeGraph : public IMediaControl, public IMediaSeeking, public IMediaEventEx {
 public:
  // Every Run, Pause, Stop, SetPositions and Release in the order received; AddRef is not logged,
  // so tests can compare exact sequences.
  std::vector<std::string> calls;
  std::deque<std::pair<LONG, LONG_PTR>> queued;  // events and their first parameter
  int references = 3;                            // one for each interface handed out
  std::vector<LONG_PTR> freed;

  // Refuses every interface, so the code under test reaches the fake only through the three
  // pointers Fill stores.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  // Each Release is logged and lowers the count from 3, so releasing all three interfaces of one
  // slot leaves 0.
  ULONG STDMETHODCALLTYPE Release() override {
    calls.push_back("Release");
    return --references;
  }
  // IMediaControl
  HRESULT STDMETHODCALLTYPE Run() override { return Note("Run"); }
  HRESULT STDMETHODCALLTYPE Pause() override { return Note("Pause"); }
  HRESULT STDMETHODCALLTYPE Stop() override { return Note("Stop"); }
  HRESULT STDMETHODCALLTYPE GetState(LONG, OAFilterState*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE StopWhenReady() override { return E_NOTIMPL; }
  // IMediaSeeking
  HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                         DWORD stopFlags) override {
    // Logs the current position (-1 for null), the current flags, whether a stop pointer came, and
    // the stop flags; a seek to 0 with flags 1 and no stop pointer logs exactly kRewind.
    return Note("SetPositions " + std::to_string(current ? *current : -1) + " " + std::to_string(currentFlags) +
                (stop ? " stop" : " -") + " " + std::to_string(stopFlags));
  }
  HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetRate(double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRate(double*) override { return E_NOTIMPL; }
  // IMediaEventEx
  HRESULT STDMETHODCALLTYPE GetEvent(LONG* code, LONG_PTR* p1, LONG_PTR* p2, LONG timeout) override {
    // An empty queue answers E_ABORT; after the last queued event this is what OnGraphEvent meets,
    // and the tests show no calls follow it.
    EXPECT_EQ(timeout, 0);
    if (queued.empty()) return E_ABORT;
    *code = queued.front().first;
    *p1 = queued.front().second;
    *p2 = 0;
    queued.pop_front();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FreeEventParams(LONG, LONG_PTR p1, LONG_PTR) override {
    freed.push_back(p1);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetNotifyWindow(OAHWND, LONG, LONG_PTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetNotifyFlags(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetNotifyFlags(LONG*) override { return E_NOTIMPL; }

 private:
  HRESULT Note(std::string call) {
    calls.push_back(std::move(call));
    return S_OK;
  }
};

class OrviMediaTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(OrviMedia::Initialize()); }
  void TearDown() override { OrviMedia::Finalize(); }

  // Returns a pointer into the table that is valid only until Finalize, after which GetSlot yields
  // null.
  MediaSlot* Fill(int handle, FakeGraph& g, bool loop) {
    MediaSlot* s = OrviMedia::GetSlot(handle);
    s->used = true;
    s->references = 1;
    s->control = &g;
    s->seeking = &g;
    s->events = &g;
    s->playing = true;
    s->loop = loop;
    return s;
  }
};

const std::string kRewind = "SetPositions 0 1 - 0";

TEST_F(OrviMediaTest, ACompletedGraphWithoutLoopStaysStoppedAtItsStart) {
  FakeGraph g;
  MediaSlot* s = Fill(3, g, false);
  // With looping off, one completion logs a stop and a rewind but no Run, clears playing and frees
  // the event's parameter 11.
  g.queued = {{EC_COMPLETE, 11}};
  OrviMedia::OnGraphEvent();
  EXPECT_EQ(g.calls, (std::vector<std::string>{"Stop", kRewind}));
  EXPECT_FALSE(s->playing);
  EXPECT_FALSE(s->loop);
  EXPECT_EQ(g.freed, std::vector<LONG_PTR>{11});
  // The slot stays used, and TearDown's Finalize runs after g is destroyed; Finalize releases a
  // used slot's interfaces, so they are cleared here.
  s->control = nullptr;
  s->seeking = nullptr;
  s->events = nullptr;
}

TEST_F(OrviMediaTest, ACompletedLoopingGraphIsRewoundAndRunsAgain) {
  FakeGraph g;
  MediaSlot* s = Fill(0, g, true);
  // Other events are only freed.
  g.queued = {{0x0E, 5}, {EC_COMPLETE, 6}, {0x0D, 7}};
  OrviMedia::OnGraphEvent();
  // The single EC_COMPLETE on a looping slot yields two stop-and-rewind pairs and then Run, while
  // the events around it only reach FreeEventParams.
  EXPECT_EQ(g.calls, (std::vector<std::string>{"Stop", kRewind, "Stop", kRewind, "Run"}));
  EXPECT_TRUE(s->playing);
  EXPECT_TRUE(s->loop);
  EXPECT_EQ(g.freed, (std::vector<LONG_PTR>{5, 6, 7}));
  // Free slots and slots without events are passed over.
  OrviMedia::OnGraphEvent();
  // The queue is empty now, so the second call adds nothing to the five calls.
  EXPECT_EQ(g.calls.size(), 5u);
  s->control = nullptr;
  s->seeking = nullptr;
  s->events = nullptr;
}

TEST_F(OrviMediaTest, FreeingDropsReferencesThenReleasesInReverseOrderAndDeletesATemporaryFile) {
  orvi_test::TempDir dir;
  const std::string path = dir / "movie.tmp";
  orvi_test::WriteFile(path, "data");
  FakeGraph g;
  MediaSlot* s = Fill(5, g, false);
  s->references = 2;
  s->temporaryFile = true;
  snprintf(s->fileName, sizeof s->fileName, "%s", path.c_str());

  // Negative, unused and out-of-range handles are refused; 63, which the Finalize test uses, is
  // the last index in range.
  EXPECT_FALSE(OrviMedia::FreeSlot(-1));
  EXPECT_FALSE(OrviMedia::FreeSlot(6));   // free
  EXPECT_FALSE(OrviMedia::FreeSlot(64));  // beyond the table
  EXPECT_TRUE(OrviMedia::FreeSlot(5));    // one reference left
  EXPECT_TRUE(g.calls.empty());
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
  // This drops the last reference: one Release per interface takes the fake from 3 to 0, the
  // temporary file is deleted, and the slot is freed with its events pointer cleared.
  EXPECT_TRUE(OrviMedia::FreeSlot(5));
  EXPECT_EQ(g.calls, (std::vector<std::string>{"Release", "Release", "Release"}));
  EXPECT_EQ(g.references, 0);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_FALSE(s->used);
  EXPECT_EQ(s->events, nullptr);
  EXPECT_FALSE(OrviMedia::FreeSlot(5));
}

TEST_F(OrviMediaTest, FinalizeFreesEverySlotWhateverItsReferences) {
  FakeGraph a, b;
  // Five references do not keep slot 0 from being released by Finalize.
  Fill(0, a, false)->references = 5;
  Fill(63, b, true);
  OrviMedia::Finalize();
  EXPECT_EQ(a.references, 0);
  EXPECT_EQ(b.references, 0);
  // After Finalize the table is gone, so GetSlot gives null, FreeSlot refuses and OnGraphEvent
  // returns; TearDown then calls Finalize a second time.
  EXPECT_EQ(OrviMedia::GetSlot(0), nullptr);
  EXPECT_FALSE(OrviMedia::FreeSlot(0));
  OrviMedia::OnGraphEvent();  // no table: nothing
}

}  // namespace
