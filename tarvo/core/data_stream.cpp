// The two stream sets loaders read through: over an engine file and over a
// block of memory.
#include "tarvo/core/data_stream.h"

#include <cstdint>
#include <cstring>

#include "tarvo/core/memory.h"

MemoryStream* OpenMemoryStream(const void* data, int size) {
  auto* stream = static_cast<MemoryStream*>(TV_ALLOC(sizeof(MemoryStream)));
  if (stream == nullptr) return nullptr;
  stream->data = data;
  stream->size = size < 0 ? 0 : size;
  stream->position = 0;
  stream->endFlag = 0;
  return stream;
}

int CloseMemoryStream(void* stream) {
  FreeMemory(stream);
  return 0;
}

int TellMemoryStream(void* stream) { return static_cast<MemoryStream*>(stream)->position; }

int SeekMemoryStream(void* stream, int offset, int origin) {
  auto* s = static_cast<MemoryStream*>(stream);
  std::int64_t target = offset;
  if (origin == 1) target += s->position;
  else if (origin == 2) target += s->size;
  if (target < 0) target = 0;
  if (target > s->size) target = s->size;
  s->position = static_cast<int>(target);
  s->endFlag = 0;
  return 0;
}

std::size_t ReadMemoryStream(void* buffer, std::size_t size, std::size_t count, void* stream) {
  auto* s = static_cast<MemoryStream*>(stream);
  if (s->position >= s->size) {
    s->endFlag = 1;
    return 0;
  }
  // A request of nothing copies nothing, whatever is left.
  if (size == 0 || count == 0) return 0;
  const std::size_t left = static_cast<std::size_t>(s->size - s->position);
  const auto* from = static_cast<const unsigned char*>(s->data) + s->position;
  // size * count may not fit; compare by division instead.
  if (count > left / size) count = left / size;
  if (count == 0) {
    // Less than one element is left: hand out that partial element.
    std::memcpy(buffer, from, left);
    s->position = s->size;
    s->endFlag = 0;
    return 1;
  }
  const std::size_t bytes = size * count;
  std::memcpy(buffer, from, bytes);
  s->position += static_cast<int>(bytes);
  s->endFlag = 0;
  return count;
}

int IsMemoryStreamEof(void* stream) { return static_cast<MemoryStream*>(stream)->endFlag; }

int ReturnOne(void*) { return 1; }

const StreamFunctions* GetMemoryStreamFunctions() {
  static const StreamFunctions set = {TellMemoryStream, SeekMemoryStream, ReadMemoryStream,
                                      IsMemoryStreamEof, ReturnOne, CloseMemoryStream};
  return &set;
}
