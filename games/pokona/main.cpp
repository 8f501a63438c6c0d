// The watermelon game's program entry.
#include "program.h"
#include "program_folder.h"

int main() {
    games::EnterProgramFolder();
    return pokona::RunPokona();
}
