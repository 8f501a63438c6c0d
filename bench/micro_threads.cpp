// Baton passing between micro threads, beside a bare ping-pong of two
// threads on the platform's semaphores, in the same run. The ring holds 32
// workers and the main slot, so the thousand micro threads run in batches
// of up to 32 (starting and ending them is not timed).
#include <benchmark/benchmark.h>

#include <thread>

#include "orvi/core/app.h"
#include "orvi/core/app_state.h"
#include "orvi/core/micro_thread.h"
#include "platform/win32.h"

namespace {

constexpr long kSwitches = 1000000;
constexpr int kThreads = 1000;

[[noreturn]] void Spin(int slot, void*) {
  for (;;) OrviMicroThread::YieldToNext(slot);
}

void StartRing() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  OrviApp::Timer().frequency = frequency.QuadPart;
  OrviApp::SetFramesPerSecond(60);
  OrviMicroThread::Initialize();
  OrviMicroThread::StartMain();
}

// Every main yield is one lap: one switch to each worker and one back.
void MicroThreadSwitches(benchmark::State& state, int threads) {
  StartRing();
  long switches = 0;
  for (auto _ : state) {
    state.PauseTiming();
    int started = 0;
    long done = 0;
    state.ResumeTiming();
    while (started < threads) {
      state.PauseTiming();
      const int batch = std::min(OrviMicroThread::kWorkers, threads - started);
      for (int i = 0; i < batch; ++i) OrviMicroThread::StartWorker(Spin, nullptr, nullptr);
      started += batch;
      const int remaining = (threads - started + OrviMicroThread::kWorkers - 1) / OrviMicroThread::kWorkers;
      const long share = (kSwitches - done) / (remaining + 1);
      state.ResumeTiming();
      for (long n = 0; n < share; n += batch + 1) {
        OrviMicroThread::YieldToNext(-1);
        done += batch + 1;
      }
      state.PauseTiming();
      OrviMicroThread::Exit();
      OrviMicroThread::StartMain();
      state.ResumeTiming();
    }
    switches += done;
  }
  OrviMicroThread::Finalize();
  state.counters["switches_per_second"] = benchmark::Counter(static_cast<double>(switches), benchmark::Counter::kIsRate);
}

void BM_MicroThreads1000(benchmark::State& state) { MicroThreadSwitches(state, kThreads); }
void BM_MicroThreadsFullRing(benchmark::State& state) { MicroThreadSwitches(state, OrviMicroThread::kWorkers); }

// Two threads, two semaphores of maximum 1: each pass releases the other's
// and waits on its own, as a micro thread's yield does.
void BM_SemaphorePingPong(benchmark::State& state) {
  HANDLE mine = CreateSemaphoreA(nullptr, 0, 1, nullptr);
  HANDLE theirs = CreateSemaphoreA(nullptr, 0, 1, nullptr);
  long switches = 0;
  for (auto _ : state) {
    std::thread other([&] {
      for (long n = 0; n < kSwitches / 2; ++n) {
        WaitForSingleObject(theirs, INFINITE);
        ReleaseSemaphore(mine, 1, nullptr);
      }
    });
    for (long n = 0; n < kSwitches / 2; ++n) {
      ReleaseSemaphore(theirs, 1, nullptr);
      WaitForSingleObject(mine, INFINITE);
    }
    other.join();
    switches += kSwitches;
  }
  CloseHandle(mine);
  CloseHandle(theirs);
  state.counters["switches_per_second"] = benchmark::Counter(static_cast<double>(switches), benchmark::Counter::kIsRate);
}

}  // namespace

// The application frame's game callbacks, unused here.
bool UserInit() { return true; }
void UserMain(int, char**) {}
bool UserMessageProc(unsigned, WPARAM, LPARAM) { return false; }

BENCHMARK(BM_SemaphorePingPong)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MicroThreads1000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MicroThreadsFullRing)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
