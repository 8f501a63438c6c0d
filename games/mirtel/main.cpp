// The balloon game's program entry.
#include "program.h"

int main() { return mirtel::RunMirtel(); }
