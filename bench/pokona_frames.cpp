// The watermelon game headless: 10,000 frames of scripted play without frame
// pacing, in frames per second, on the software path (no Direct3D object
// can be made) and on the Direct3D path. Start-up and picture loading are
// not timed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/testing.h"
#include "platform/win32.h"
#include "pokona/program.h"
#include "tarvo/core/input.h"
#include "tarvo/core/system_state.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/graphics_device.h"

namespace {

namespace pt = platform::testing;
namespace fs = std::filesystem;

constexpr int kFrames = 10000;

// A copy of the build's data folder, removed when the program ends.
struct DataFolder {
    std::string path;
    DataFolder() {
        char tmpl[] = "/tmp/pokona-bench-XXXXXX";
        std::error_code ec;
        if (!::mkdtemp(tmpl)) std::exit(1);
        fs::copy(POKONA_DATA_DIR, std::string(tmpl) + "/data", fs::copy_options::recursive, ec);
        if (ec) {
            std::fprintf(stderr, "cannot copy the game's data\n");
            std::exit(1);
        }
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

struct KeyScript {
    int tapped = 0;
    void Tap(int vk) {
        pt::PressKey(vk);
        tapped = vk;
    }
    void Release() {
        if (tapped) pt::ReleaseKey(tapped);
        tapped = 0;
    }
};

int StepTowardsMelon(const pokona::GameState& g) {
    if (g.playerX < g.melonX - 5) return VK_RIGHT;
    if (g.playerX > g.melonX + 5) return VK_LEFT;
    if (g.playerY > g.melonY + 53) return VK_UP;
    if (g.playerY < g.melonY + 43) return VK_DOWN;
    return VK_RETURN;
}

// Plays round after round: the how-to pictures, play walking to the melon,
// the results, and once unlocked the challenge with its one-more screens.
void Script(const pokona::GameState& g, KeyScript& keys, int shown) {
    keys.Release();
    if (shown >= kFrames) {
        pt::PressKey(VK_ESCAPE);
        return;
    }
    if (shown % 2) return;  // a free frame between taps
    using namespace pokona;
    switch (g.scene) {
    case kTitle: keys.Tap(g.titleCursor == kCursorPlay ? VK_RETURN : VK_RIGHT); break;
    case kHowTo:
    case kResults:
    case kFailure:
    case kTutorial: keys.Tap('N'); break;
    case kChallengeIntro: keys.Tap('S'); break;
    case kPlay:
    case kChallenge: keys.Tap(StepTowardsMelon(g)); break;
    case kOneMore: keys.Tap('B'); break;
    case kGameOver: keys.Tap(g.challengeClears ? 'N' : 'B'); break;
    default: break;
    }
}

void PokonaFrames(benchmark::State& state, bool software) {
    pt::UseHeadless();
    const fs::path previous = fs::current_path();
    fs::current_path(DataDir());
    for (auto _ : state) {
        pt::ResetAbsences();
        if (software) {
            pt::SetExportAbsent("d3d9.dll", "Direct3DCreate9Ex", true);
            pt::SetExportAbsent("d3d9.dll", "Direct3DCreate9", true);
        }
        SystemState fresh{};
        fresh.memory = g_system.memory;
        g_system = fresh;
        g_graphics = GraphicsDeviceState{};
        std::snprintf(g_system.windowClassName, sizeof(g_system.windowClassName), "pokona-bench-%d",
                      static_cast<int>(::getpid()));
        EnableVSyncWait(0);
        KeyScript keys;
        int shown = 0;
        std::chrono::steady_clock::time_point start;
        pokona::RunHooks hooks;
        hooks.frameShown = [&](const pokona::GameState& g) {
            if (shown == 0) start = std::chrono::steady_clock::now();
            ++shown;
            // A frame's worth of time, so the keyboard is read anew.
            pt::AdvanceClockUs(16667);
            Script(g, keys, shown);
        };
        pokona::RunPokona(hooks);
        const auto end = std::chrono::steady_clock::now();
        pt::ReleaseKey(VK_ESCAPE);
        keys.Release();
        BYTE none[256] = {};
        SetKeyboardState(none);
        if (shown < kFrames) {
            state.SkipWithError("the game ended early");
            break;
        }
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        state.counters["frames"] = shown;
        state.counters["fps"] = shown / seconds;
    }
    fs::current_path(previous);
    pt::ResetAbsences();
}

void BM_PokonaFramesSoftware(benchmark::State& state) { PokonaFrames(state, true); }
void BM_PokonaFramesDirect3D(benchmark::State& state) { PokonaFrames(state, false); }

BENCHMARK(BM_PokonaFramesSoftware)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PokonaFramesDirect3D)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
