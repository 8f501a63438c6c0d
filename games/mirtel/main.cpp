// The balloon game's program entry.
#include "program.h"
#include "platform/exit_status.h"
#include "program_folder.h"

int main() {
    games::EnterProgramFolder();
    // A game that lost its display ends with a failure however it closed.
    return platform::ProgramExitStatus(mirtel::RunMirtel());
}
