// The shooting game's program entry.
#include "orvi/core/app.h"
#include "platform/win32.h"
#include "platform/exit_status.h"
#include "program_folder.h"

int main(int argc, char** argv) {
    games::EnterProgramFolder();
    // A game that lost its display ends with a failure however it closed.
    return platform::ProgramExitStatus(OrviApp::Run(GetModuleHandleA(nullptr), argc, argv));
}
