// The watermelon game's program entry.
#include "program.h"

int main() { return pokona::RunPokona(); }
