// Tagged memory: every engine allocation carries a header with the caller's
// tag and line, so blocks still alive at the end can be reported.
#pragma once

#include "tarvo/core/system_state.h"

// Null for a size below 0 or too large for the header to be added, and when
// the heap refuses (the list is then dumped to the log).
void* AllocMemory(int size, const char* tag, int line);
void* AllocClearedMemory(int size, const char* tag, int line);
void FreeMemory(void* memory);
// Null `memory` allocates; grown bytes are zero; on failure the old block
// stays valid and null is returned.
void* ReallocMemory(void* memory, int size, const char* tag, int line);
// 0 when every live header matches its guard, -1 (and a log line) at the
// first that does not.
int CheckMemoryGuards();
// Logs every live block, newest first, then the totals.
void DumpMemory();
void LogMemoryBlock(const MemoryBlockHeader* header);
void LogMemoryTotals();

// Engine code tags its blocks with its own source file and line.
#define TV_ALLOC(size) AllocMemory((size), __FILE__, __LINE__)
#define TV_ALLOC_CLEARED(size) AllocClearedMemory((size), __FILE__, __LINE__)
