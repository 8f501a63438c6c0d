// Tarvo's Theora reader over Ogg files in memory: the page walk for the
// Theora headers, the page index with its key frames, the decode thread with
// its stock, seeks through the index, skips with wrap-around and conversion
// of the frames to 32-bit pixels. Every accepted movie is sought to its
// middle and last frame and skipped past its end; each wait must end.
#include <algorithm>
#include <cstring>

#include "fuzz/fuzz_target.h"
#include "platform/testing.h"
#include "tarvo/core/file_access.h"
#include "tarvo/sound/theora.h"

namespace {

// The movie file: the input's bytes behind the reader's file operations.
struct MemoryFile {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
};

MemoryFile* Of(FileHandle h) { return reinterpret_cast<MemoryFile*>(h); }

int Tell(FileHandle h) { return static_cast<int>(Of(h)->at); }
int Seek(FileHandle h, int offset, int origin) {
  MemoryFile* f = Of(h);
  long long base = origin == 0 ? 0 : origin == 1 ? static_cast<long long>(f->at) : static_cast<long long>(f->size);
  long long to = base + offset;
  if (to < 0 || to > static_cast<long long>(f->size)) return -1;
  f->at = static_cast<std::size_t>(to);
  return 0;
}
std::size_t Read(void* buffer, std::size_t size, std::size_t count, FileHandle h) {
  MemoryFile* f = Of(h);
  if (size == 0) return 0;
  std::size_t n = std::min(count, (f->size - f->at) / size);
  std::memcpy(buffer, f->data + f->at, n * size);
  f->at += n * size;
  return n;
}
int Eof(FileHandle h) { return Of(h)->at >= Of(h)->size ? 1 : 0; }

FileFunctionTable MemoryTable() {
  FileFunctionTable t = *GetPlainFileFunctions();
  t.tell = &Tell;
  t.seek = &Seek;
  t.read = &Read;
  t.eof = &Eof;
  return t;
}

void SetUp() {
  static const bool ready = [] {
    platform::testing::UseHeadless();
    BuildYuvToRgbTables();
    return true;
  }();
  (void)ready;
}

// Converts the current frame; the image must stay the coded size.
void Show(TheoraReader* reader, const TheoraStreamInfo& info) {
  ConvertTheoraFrame(reader, 1, 1);
  const BasicImage* image = GetTheoraImage(reader);
  if (!image || image->width != info.width || image->height != info.height) fuzz::Fail("the image lost its size");
  int frame = GetTheoraFrameNumber(reader);
  if (frame < 0 || frame >= info.frameCount) fuzz::Fail("a current frame outside the movie");
}

}  // namespace

FUZZ_TARGET(theora_movie) {
  SetUp();
  if (size > 0x7FFFFFFF) return 0;
  const int blocks = fuzz::TarvoBlocks();
  MemoryFile file{data, size, 0};
  const FileFunctionTable table = MemoryTable();
  TheoraReader* reader = OpenTheoraStream(&table, reinterpret_cast<FileHandle>(&file), 4);
  if (reader) {
    TheoraStreamInfo info{};
    GetTheoraInfo(reader, &info);
    if (info.frameCount <= 0 || info.width <= 0 || info.height <= 0 || info.width > 16384 || info.height > 16384 ||
        !(info.fps > 0))
      fuzz::Fail("an accepted movie without frames, size or rate");
    Show(reader, info);
    SeekTheoraFrame(reader, info.frameCount / 2);
    Show(reader, info);
    SkipTheoraFrames(reader, 3);
    Show(reader, info);
    SeekTheoraFrame(reader, info.frameCount + 5);  // past the end: the last frame
    Show(reader, info);
    if (GetTheoraFrameNumber(reader) != info.frameCount - 1) fuzz::Fail("a seek past the end missed the last frame");
    SkipTheoraFrames(reader, info.frameCount + 1);  // round the end
    Show(reader, info);
    CloseTheoraStream(reader);
  }
  fuzz::CheckTarvoHeap(blocks);
  return 0;
}
