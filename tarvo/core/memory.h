// Tagged memory: every engine allocation carries a header with the caller's
// tag and line, so blocks still alive at the end can be reported.
#pragma once

void* AllocMemory(int size, const char* tag, int line);
void* AllocClearedMemory(int size, const char* tag, int line);
void FreeMemory(void* memory);
void* ReallocMemory(void* memory, int size, const char* tag, int line);
int CheckMemoryGuards();
void DumpMemory();
void LogMemoryTotals();

// Engine code tags its blocks with its own source file and line.
#define TV_ALLOC(size) AllocMemory((size), __FILE__, __LINE__)
#define TV_ALLOC_CLEARED(size) AllocClearedMemory((size), __FILE__, __LINE__)
