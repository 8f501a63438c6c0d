// The shooting game headless: 10,000 frames of scripted play of the last
// stage (the most enemy shots: volleys, sickles and slashes) without frame
// pacing, in frames per second. Start-up and picture loading are not timed.
// listening:0 is the game as it runs headless (nothing keeps the sound, so
// the music is not synthesised); listening:1 captures the mixed sound all
// along, as a test that reads it would. cpu_fps counts the same frames by
// the processor time of the game's thread (steadier on a loaded machine).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "canvas.h"
#include "games.h"
#include "orvi/core/app.h"
#include "orvi/core/app_state.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "shooter/program.h"
#include "shooter/states.h"
#include "shooter_autopilot.h"

namespace {

namespace pt = platform::testing;
namespace fs = std::filesystem;

constexpr int kFrames = 10000;

struct DataFolder {
    std::string path;
    DataFolder() {
        char tmpl[] = "/tmp/shooter-bench-XXXXXX";
        if (!::mkdtemp(tmpl) || !asset_maker::MakeShooterAssets(std::string(tmpl) + "/Data")) {
            std::fprintf(stderr, "cannot make the game's data\n");
            std::exit(1);
        }
        asset_maker::EndFontLookup();
        path = tmpl;
    }
    ~DataFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const std::string& DataDir() {
    static const DataFolder folder;
    return folder.path;
}

int KeyOf(int button) {
    switch (button) {
        case shooter::kButtonUp: return VK_UP;
        case shooter::kButtonDown: return VK_DOWN;
        case shooter::kButtonLeft: return VK_LEFT;
        case shooter::kButtonRight: return VK_RIGHT;
        case shooter::kButtonShoot: return 'Z';
        default: return 'X';
    }
}

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_ShooterFrames(benchmark::State& state) {
    pt::UseHeadless();
    const bool listening = state.range(0) != 0;
    const fs::path previous = fs::current_path();
    const std::string dir = DataDir();
    fs::current_path(dir);
    std::string windows = "C:" + dir;
    for (char& c : windows)
        if (c == '/') c = '\\';
    for (auto _ : state) {
        OrviApp::ResetState();
        OrviApp::State().allowSecondInstance = true;
        OrviApp::SetProgramDirectory(windows.c_str());
        shooter::Autopilot pilot(5);
        std::set<int> down;
        int played = 0, frames = 0;
        std::chrono::steady_clock::time_point start;
        double cpuStart = 0;
        shooter::Hooks().beforeFrame = [&](int) {
            shooter::StateHolder* holder = shooter::CurrentHolder();
            if (!holder) return;
            ++frames;
            if (dynamic_cast<shooter::Stage1State*>(holder->current)) {
                if (played == 0) start = std::chrono::steady_clock::now(), cpuStart = ThreadCpuSeconds();
                ++played;
            }
            // A frame's worth of time, so the keyboard is read anew.
            pt::AdvanceClockUs(16667);
            std::set<int> want;
            if (played >= kFrames) {
                want = {VK_ESCAPE};
            } else if (dynamic_cast<shooter::RootState*>(holder->current) &&
                       (dynamic_cast<shooter::GameClearState*>(holder->current) ||
                        dynamic_cast<shooter::GameoverState*>(holder->current))) {
                if (frames % 2) want = {'Z'};
            } else {
                const shooter::PadInput in = pilot.Next(holder->current);
                for (int b : in.held) want.insert(KeyOf(b));
                for (int b : in.pushed) want.insert(KeyOf(b));
            }
            for (int vk : down)
                if (!want.count(vk)) pt::ReleaseKey(vk);
            for (int vk : want)
                if (!down.count(vk)) pt::PressKey(vk);
            down = want;
        };
        char name[] = "shooter";
        char* argv[] = {name, nullptr};
        if (listening) pt::StartAudioCapture();
        OrviApp::Run(GetModuleHandleA(nullptr), 1, argv);
        const auto end = std::chrono::steady_clock::now();
        const double cpuSeconds = ThreadCpuSeconds() - cpuStart;
        if (listening) pt::StopAudioCapture();
        for (int vk : down) pt::ReleaseKey(vk);
        shooter::Hooks() = {};
        if (played < kFrames) {
            state.SkipWithError("the game ended early");
            break;
        }
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        state.counters["frames"] = played;
        state.counters["fps"] = played / seconds;
        state.counters["cpu_fps"] = played / cpuSeconds;
    }
    fs::current_path(previous);
}

BENCHMARK(BM_ShooterFrames)->Arg(0)->Arg(1)->ArgName("listening")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
