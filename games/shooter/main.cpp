// The shooting game's program entry.
#include "orvi/core/app.h"
#include "platform/win32.h"
#include "program_folder.h"

int main(int argc, char** argv) {
    games::EnterProgramFolder();
    return OrviApp::Run(GetModuleHandleA(nullptr), argc, argv);
}
