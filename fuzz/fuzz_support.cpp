// What every target shares: the failure report and the heap checks.
#include <cstdio>
#include <cstdlib>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include "fuzz/fuzz_target.h"
#include "fuzz/replay_registry.h"
#include "orvi/core/app.h"
#include "tarvo/core/memory.h"
#include "tarvo/core/system_state.h"

namespace fuzz {

const char* g_currentInput = nullptr;

void Fail(const char* what) {
  std::fprintf(stderr, "fuzz target fault: %s%s%s\n", what, g_currentInput ? " on input " : "",
               g_currentInput ? g_currentInput : "");
  std::fflush(stderr);
  std::abort();
}

const char* MakeTemporaryFolder(const char* name) {
  static char folders[8][128];
  static int made = 0;
  if (made == 8) Fail("too many temporary folders");
  char* folder = folders[made];
  for (const char* place : {"/dev/shm", "/tmp"}) {
    std::snprintf(folder, sizeof folders[0], "%s/%s_XXXXXX", place, name);
    if (mkdtemp(folder) != nullptr) {
      ++made;
      return folder;
    }
  }
  Fail("no temporary folder");
}

int TarvoBlocks() { return g_system.memory.count; }

void CheckTarvoHeap(int blocksBefore) {
  if (g_system.memory.count != blocksBefore) {
    DumpMemory();
    std::fprintf(stderr, "engine blocks: %d before the input, %d after\n", blocksBefore,
                 g_system.memory.count);
    Fail("an engine memory block was left behind");
  }
  if (CheckMemoryGuards() != 0) Fail("an engine memory block's guard was damaged");
}

int ThreadCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) Fail("cannot list the process's threads");
  int count = 0;
  while (const dirent* entry = readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
}

void WaitForThreadsToEnd(int threadsBefore) {
  // A thread leaves the list only once the system has ended it, after every
  // destructor of its own has run.
  for (int waited = 0; ThreadCount() > threadsBefore; ++waited) {
    if (waited == 100000) Fail("a thread started by the input did not end");
    usleep(100);
  }
}

}  // namespace fuzz

// The Orvi engine asks its program for these; the targets run no program.
bool UserInit() { return false; }
void UserMain(int, char**) {}
bool UserMessageProc(unsigned, WPARAM, LPARAM) { return true; }
