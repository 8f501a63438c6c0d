/*
 * Starts the engine in a 640x480 window, installs the game's font privately and loads every
 * picture into one Graphs record that InitGame takes. It then runs one frame per loop pass: pump
 * messages, check Escape, clear, read the pad, map the keys, run the scenes and flip. The game
 * record is created once and handed to RunScenes every frame; the optional hooks see it after
 * set-up and after each shown frame. Every return after the engine has started goes through
 * EndProgram, which removes the font only if it was added and then ends the engine.
 */
#include "program.h"

#include <cstdio>
#include <memory>

#include "engine_host.h"
#include "platform/cp932.h"
#include "platform/win32.h"
#include "program_folder.h"
#include "tarvo/additions/screen_and_pad.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/input.h"
#include "tarvo/core/main_window.h"
#include "tarvo/graphics/draw_target.h"
#include "tarvo/graphics/graph_loading.h"

namespace pokona {

namespace {

constexpr int BackScreen = -2;
constexpr int kKeyEscape = 1;  // DirectInput key code
// The same pad code the Host::ReadPad comment names; game.pad is read with it once per frame,
// before the scenes run.
constexpr int kPad1WithKeyboard = 0x1001;

// A failed load returns -1, the same value as every Graphs field's default, and is named on
// stderr; the game goes on without that picture.
int Load(const char* name) {
    char path[128];
    std::snprintf(path, sizeof path, "data\\image\\%s", name);
    const int graph = LoadPictureToGraph(path, 0);
    if (graph == -1) games::SayCannotLoad(path);
    return graph;
}

// The stamp files are loaded into stamps[0..6] in the order the Graphs comment lists, which is the
// order StampIndex indexes.
Graphs LoadPictures() {
    Graphs g;
    g.player = Load("playermin.bmp");
    g.melon = Load("resultsuika.bmp");
    g.stick = Load("zanki.bmp");
    g.point1 = Load("hayai.bmp");
    g.point2 = Load("seikaku.bmp");
    g.point3 = Load("isagiyoi.bmp");
    g.resultsPanel = Load("resultpara.bmp");
    g.host = Load("ika.bmp");
    g.successBack = Load("seikou.bmp");
    g.successLettering = Load("mojiseikou.bmp");
    g.failureBack = Load("shippai.bmp");
    g.failureLettering = Load("mojishippai.bmp");
    g.beach = Load("haikei.bmp");
    g.howTo1 = Load("howto1.bmp");
    g.howTo2 = Load("howto2.bmp");
    g.gameOverBack = Load("gameover.bmp");
    g.gameOverLettering = Load("mojigameover.bmp");
    g.hostProud = Load("doya.bmp");
    g.titleBack = Load("nomalback.bmp");
    g.titleOverlay = Load("motto.bmp");
    g.menuCursor = Load("kurobou3.bmp");
    g.levelUp = Load("revelup.bmp");
    g.smallMelon = Load("resultsuika2.bmp");
    g.compass = Load("hougaku.bmp");
    g.clock = Load("tokei.bmp");
    g.certificate = Load("syouzyou3.png");
    g.splitMelon = Load("baribari.bmp");
    const char* stamps[7] = {"hankosmallest.bmp", "hanko2small.bmp", "hanko3small.bmp", "hanko4small.bmp",
                             "hanko5small.bmp",   "hanko6small.bmp", "hanko7small.bmp"};
    for (int i = 0; i < 7; ++i) g.stamps[i] = Load(stamps[i]);
    return g;
}

// The window's title, also the caption of the game's message boxes (a box
// without one is an unnamed window to the desktop).
const char* Title() { return SJIS("ポコナ"); }

// A font that was never added has nothing to remove: no failure to report.
int EndProgram(bool fontAdded) {
    // Removal is tried only when AddFontResourceExA reported fonts added, and only a zero result
    // is reported; the engine is ended either way and 0 is returned.
    if (fontAdded && RemoveFontResourceExA(kFontFile, FR_PRIVATE, nullptr) == 0)
        MessageBoxA(nullptr, "remove failure", Title(), MB_OK);
    EndEngine();
    return 0;
}

}  // namespace

int RunPokona(const RunHooks& hooks) {
    SetWindowTitle(Title());
    ChangeWindowMode(1);
    SelectScreenMode(640, 480, 16, 60);
    // A failed start returns -1 before any hook, font or picture work, so EndProgram is never
    // reached.
    if (InitEngine() == -1) return -1;
    if (hooks.started) hooks.started();
    // A missing font is reported but does not stop the game; fontAdded records whether a removal
    // is owed at the end.
    const bool fontAdded = AddFontResourceExA(kFontFile, FR_PRIVATE, nullptr) > 0;
    if (!fontAdded) {
        games::SayCannotLoad(kFontFile);
        MessageBoxA(nullptr, SJIS("フォント読込失敗"), Title(), MB_OK);
    }
    EngineHost host;
    host.FontSize(28);
    host.SetFace(SJIS("ぬべら"));
    SetDrawTarget(BackScreen);

    // The game record is large (its texts); it lives for the run.
    auto game = std::make_unique<GameState>();
    InitGame(*game, LoadPictures(), host);
    if (hooks.prepared) hooks.prepared(*game);

    // A nonzero pump result ends the loop, then EndProgram runs.
    while (PumpMessages() == 0) {
        // Escape is checked before anything is drawn, so the frame in which it is seen is neither
        // run nor flipped.
        if (CheckKeyDown(kKeyEscape)) break;
        ClearDrawTarget(nullptr);
        game->pad = ReadPadInput(kPad1WithKeyboard);
        // Set after the read: the game's keys count from the second frame.
        MapGameKeys();
        // A quit returns before FlipScreen, so the frame that chose quit is never shown and
        // frameShown is not called for it.
        if (RunScenes(*game, host) == FrameResult::kQuit) return EndProgram(fontAdded);
        FlipScreen();
        if (hooks.frameShown) hooks.frameShown(*game);
    }
    return EndProgram(fontAdded);
}

}  // namespace pokona
