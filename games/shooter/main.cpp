// The shooting game's program entry.
#include "orvi/core/app.h"
#include "platform/win32.h"

int main(int argc, char** argv) { return OrviApp::Run(GetModuleHandleA(nullptr), argc, argv); }
