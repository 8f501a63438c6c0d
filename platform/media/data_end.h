// Where a file's data ends before the padding a recorder or a broadcast
// leaves after it (transport stream null packets, packets without a
// payload, tables: any packet of no picture or sound stream), found by
// reading the padding back from the file's end once; and a view of the
// file that ends there, so the reads of the file's last bytes pass over
// the padding at the cost of its bytes, once, with the demuxer handing on
// each stream's last packet where the data ends as it does at a file's end.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>

namespace platform::media {

// The offset just past the last packet of a picture or sound stream of an
// MPEG transport stream (the file's size for other files, or where the
// file cannot be read back from its end). The file's reading position is
// kept.
int64_t DataEnd(AVFormatContext* format);

// While it lives, `format` reads its file as if it ended at `end` (nothing
// changes where `end` is the file's size or the view cannot be made).
class DataEndView {
 public:
  DataEndView(AVFormatContext* format, int64_t end);
  DataEndView(const DataEndView&) = delete;
  DataEndView& operator=(const DataEndView&) = delete;
  ~DataEndView();

 private:
  static int Read(void* opaque, uint8_t* buffer, int size);
  static int64_t Seek(void* opaque, int64_t offset, int whence);

  AVFormatContext* format_;
  AVIOContext* file_ = nullptr;  // the file's own context, put back at the end
  AVIOContext* view_ = nullptr;
  int64_t end_;
};

}  // namespace platform::media
