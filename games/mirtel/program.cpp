#include "program.h"

#include <memory>

#include "engine_host.h"
#include "platform/cp932.h"
#include "program_folder.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/input.h"
#include "tarvo/core/main_window.h"
#include "tarvo/graphics/draw_target.h"
#include "tarvo/graphics/graph_loading.h"

namespace mirtel {

namespace {

constexpr int BackScreen = -2;
constexpr int kKeyEscape = 1;  // DirectInput key code
constexpr const char* kRankingFile = "score.dat";

int Load(const char* path) {
    const int graph = LoadPictureToGraph(path, 0);
    if (graph == -1) games::SayCannotLoad(path);
    return graph;
}

Graphs LoadPictures() {
    Graphs g;
    g.background = Load("graph/bg.png");
    g.block = Load("graph/block.png");
    g.balloon = Load("graph/balloon.png");
    g.logo = Load("graph/logo.png");
    g.moji = Load("graph/moji.png");
    return g;
}

// Every way out comes here: Escape, the close box (and the termination
// signals the platform turns into it) and the menu's last row.
int EndProgram(Game& game) {
    KeepPendingScore(game);
    WriteRanking(kRankingFile, game.ranking);
    EndEngine();
    return 0;
}

}  // namespace

int RunMirtel(const RunHooks& hooks) {
    ChangeWindowMode(1);
    SetWindowTitle(SJIS("そらミルテ Ver0.5"));
    if (InitEngine() == -1) return -1;
    SetDrawTarget(BackScreen);
    SetRunWhileInactive(1);
    if (hooks.started) hooks.started();

    const Graphs graphs = LoadPictures();
    // The game record holds the growing block list; it lives for the run.
    auto game = std::make_unique<Game>();
    ReadRanking(kRankingFile, game->ranking);
    InitGame(*game, graphs);
    EngineHost host;

    while (PumpMessages() == 0) {
        if (CheckKeyDown(kKeyEscape)) break;
        // Cleared before the frame is drawn, not after it is shown: between
        // frames the back screen holds the frame on the screen, which the
        // engine shows again when the window is uncovered.
        ClearDrawTarget(nullptr);
        if (RunFrame(*game, host) == FrameResult::kQuit) return EndProgram(*game);
        FlipScreen();
        EndFrame(*game);
        if (hooks.frameShown) hooks.frameShown(*game);
    }
    return EndProgram(*game);
}

}  // namespace mirtel
