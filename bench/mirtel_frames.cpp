// The balloon game headless: 10,000 frames of scripted play without frame
// pacing, in frames per second, on the software path (no Direct3D object
// can be made) and on the Direct3D path. Start-up and picture loading are not timed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "games.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "program.h"
#include "tarvo/core/system_state.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/graphics_device.h"

namespace {

namespace pt = platform::testing;
namespace fs = std::filesystem;

constexpr int kFrames = 10000;

// The pictures, made once per run of the benchmark program into a folder
// that goes again when the program ends.
struct DataFolder {
    std::string path;
    DataFolder() {
        char tmpl[] = "/tmp/mirtel-bench-XXXXXX";
        if (!::mkdtemp(tmpl) || !asset_maker::MakeMirtelAssets(tmpl)) {
            std::fprintf(stderr, "cannot make the game's pictures\n");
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
    int down = 0;
    void Set(int vk, bool on) {
        const int bit = 1 << (vk & 31);
        if (on && !(down & bit)) pt::PressKey(vk);
        if (!on && (down & bit)) pt::ReleaseKey(vk);
        down = on ? down | bit : down & ~bit;
    }
};

// Plays through title, count-down, play (dodging by moving away from the
// nearest falling block) and the result screen again and again.
void Script(const mirtel::Game& g, KeyScript& keys, int shown) {
    keys.Set('Z', false);
    keys.Set(VK_LEFT, false);
    keys.Set(VK_RIGHT, false);
    if (shown >= kFrames) {
        keys.Set(VK_ESCAPE, true);
        return;
    }
    switch (g.state) {
    case mirtel::kTitle:
        if (g.frame >= 62 && g.frame % 4 == 0) keys.Set('Z', true);
        break;
    case mirtel::kPlay: {
        const mirtel::Block* near = nullptr;
        for (const mirtel::Block& b : g.blocks)
            if (b.y < g.balloon.y && (!near || b.y > near->y)) near = &b;
        if (near) keys.Set(near->x < g.balloon.x ? VK_RIGHT : VK_LEFT, true);
        break;
    }
    case mirtel::kCrash:
        if (g.frame > 61 && g.frame % 4 == 0) keys.Set('Z', true);
        break;
    default:
        break;
    }
}

void MirtelFrames(benchmark::State& state, bool software) {
    pt::UseHeadless();
    const fs::path previous = fs::current_path();
    fs::current_path(DataDir());
    for (auto _ : state) {
        pt::ResetAbsences();
        if (software) {
            // No Direct3D object: the engine's software path.
            pt::SetExportAbsent("d3d9.dll", "Direct3DCreate9Ex", true);
            pt::SetExportAbsent("d3d9.dll", "Direct3DCreate9", true);
        }
        SystemState fresh{};
        fresh.memory = g_system.memory;
        g_system = fresh;
        // A windowed Direct3D start keeps the desktop's depth for the screen.
        g_graphics = GraphicsDeviceState{};
        std::snprintf(g_system.windowClassName, sizeof(g_system.windowClassName), "mirtel-bench-%d",
                      static_cast<int>(::getpid()));
        EnableVSyncWait(0);
        KeyScript keys;
        int shown = 0;
        std::chrono::steady_clock::time_point start;
        mirtel::RunHooks hooks;
        hooks.frameShown = [&](const mirtel::Game& g) {
            if (shown == 0) start = std::chrono::steady_clock::now();
            ++shown;
            // A frame's worth of time, so the keyboard is read anew.
            pt::AdvanceClockUs(16667);
            Script(g, keys, shown);
        };
        mirtel::RunMirtel(hooks);
        const auto end = std::chrono::steady_clock::now();
        // The run ends on Escape held; let it go for the next run, also in
        // the message-side key table the closed window no longer updates.
        keys.Set(VK_ESCAPE, false);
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

void BM_MirtelFramesSoftware(benchmark::State& state) { MirtelFrames(state, true); }
void BM_MirtelFramesDirect3D(benchmark::State& state) { MirtelFrames(state, false); }

BENCHMARK(BM_MirtelFramesSoftware)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MirtelFramesDirect3D)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
