// The game callbacks: settings before the engine starts, then boot, input,
// render states and the state loop; Escape asks the engine to end.
#include "program.h"

#include "engine_host.h"
#include "orvi/core/app.h"
#include "orvi/core/file_system.h"
#include "orvi/core/input.h"
#include "orvi/graphics/orvi3d.h"
#include "platform/dinput.h"
#include "platform/mmsystem.h"
#include "platform/win32.h"
#include "states.h"

namespace shooter {

namespace {

// The blend mode UserMain sets once after boot, before the state loop draws anything.
constexpr BlendKind kAlphaBlend = 1;

// Assigned (Q and joystick button 2), not read by the game.
constexpr int kButtonQ = 6;

// Taken in UserInit, before the engine boots, and handed to the host in UserMain as its start
// time.
uint32_t g_startMs = 0;

}  // namespace

// One object for the whole process, so a hook set before UserMain runs is copied into the host
// that UserMain builds.
ProgramHooks& Hooks() {
    static ProgramHooks hooks;
    return hooks;
}

bool SetupInput() {
    OrviInput::SetPadConfig(1, true, 30, 3);
    OrviInput::AssignPadKey(0, kButtonUp, DIK_UP);
    OrviInput::AssignPadKey(0, kButtonDown, DIK_DOWN);
    OrviInput::AssignPadKey(0, kButtonLeft, DIK_LEFT);
    OrviInput::AssignPadKey(0, kButtonRight, DIK_RIGHT);
    // Joystick buttons 0 to 3 go to button ids kButtonShoot to kButtonShoot + 3; the keys below
    // are assigned on top of them.
    for (int button = 0; button < 4; ++button) OrviInput::AssignPadJoyButton(0, kButtonShoot + button, button);
    OrviInput::AssignPadKey(0, kButtonShoot, DIK_Z);
    OrviInput::AssignPadKey(0, kButtonBomb, DIK_X);
    OrviInput::AssignPadKey(0, kButtonQ, DIK_Q);
    // Every assignment is made without a check, so the result is always true.
    return true;
}

}  // namespace shooter

bool UserInit() {
    shooter::g_startMs = timeGetTime();
    OrviApp::SetAppName("Tolvek");
    OrviApp::SetScreenSize(640, 480, true);
    OrviApp::SetFramesPerSecond(60);
    OrviApp::EnableTitleStats();
    OrviApp::EnableCursor();
    OrviFileSystem::MountPack(0, shooter::kDataFolder, "Data.bin");
    OrviApp::SetUseFlags(kUseInput | kUseSound | kUseMusic);
    return true;
}

void UserMain(int, char**) {
    using namespace shooter;
    // When boot fails nothing more runs here; Run goes on to Shutdown after UserMain returns.
    if (!OrviApp::Boot()) return;
    SetupInput();
    Orvi3D::SetAlphaTest(true);
    Orvi3D::SetBilinearFilter(false);
    Orvi3D::SetBlendMode(kAlphaBlend);

    // The host lives on this stack frame, so it is unset before returning; states reach it only
    // through GetHost.
    EngineHost host;
    host.startMs = g_startMs;
    host.beforeFrame = Hooks().beforeFrame;
    SetHost(&host);
    CreateStateHolder();
    StateHolder* holder = CurrentHolder();
    RunStateLoop(*holder);
    // The loop leaves current as the last state, or null when a state ended the game; deleting
    // null does nothing.
    delete holder->current;
    delete holder;
    CurrentHolder() = nullptr;
    SetHost(nullptr);
}

bool UserMessageProc(unsigned message, WPARAM wParam, LPARAM) {
    // Escape only asks to end; every message, Escape or not, returns true.
    if (message == WM_KEYDOWN && wParam == VK_ESCAPE) OrviApp::RequestExit();
    return true;
}
