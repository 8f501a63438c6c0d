// Read streams handed to loaders: six callbacks and the data they work on,
// either an engine file (the file set) or a block of memory (the memory set).
#pragma once

#include <cstddef>
#include <cstdint>

// Callback order is fixed: tell, seek, read, eof, ready, close. `read` has
// fread's shape, so the set can also serve libraries' stream callbacks.
struct StreamFunctions {
  int (*tell)(void* stream);
  int (*seek)(void* stream, int offset, int origin);  // origin 0 start, 1 current, 2 end
  std::size_t (*read)(void* buffer, std::size_t size, std::size_t count, void* stream);
  int (*eof)(void* stream);    // nonzero once a read met the end
  int (*ready)(void* stream);  // 1 when no asynchronous read is outstanding
  int (*close)(void* stream);
};

// What a loader receives. The code that built the stream closes it.
struct DataStream {
  StreamFunctions functions;
  void* data;  // an engine file handle (file set) or a MemoryStream*
};

// A read view of memory the caller owns.
struct MemoryStream {
  const void* data;
  int size;
  int position;
  int endFlag;
};

// The file set forwards to the active file function table; its data pointer
// is the engine file handle cast to void*.
const StreamFunctions* GetFileStreamFunctions();
const StreamFunctions* GetMemoryStreamFunctions();

// Null when memory runs out.
MemoryStream* OpenMemoryStream(const void* data, int size);
int CloseMemoryStream(void* stream);
int TellMemoryStream(void* stream);
int SeekMemoryStream(void* stream, int offset, int origin);
std::size_t ReadMemoryStream(void* buffer, std::size_t size, std::size_t count, void* stream);
int IsMemoryStreamEof(void* stream);
// The memory set's ready entry: memory is always ready.
int ReturnOne(void* stream);

// Stream data over an engine file, for DataStream::data.
inline void* FileHandleToStream(std::uintptr_t handle) { return reinterpret_cast<void*>(handle); }
