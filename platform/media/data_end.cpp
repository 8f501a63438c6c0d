// Where a file's data ends before its padding, and the view of the file
// that ends there: see data_end.h.
#include "media/data_end.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform::media {
namespace {

// The packet sizes a transport stream is stored with, and where the sync
// byte sits in each (a 192-byte packet carries a 4-byte time before it).
struct TsShape {
  int size, sync;
};
constexpr TsShape kTsShapes[] = {{188, 0}, {192, 4}, {204, 0}};
constexpr int kSyncByte = 0x47;
// Read back from the end in chunks of packets, growing from the first to
// the largest (a file without padding costs one small chunk).
constexpr int64_t kFirstChunkPackets = 64, kMaxChunkPackets = 4096;

bool IsPictureOrSoundPid(const AVFormatContext* format, int pid) {
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* st = format->streams[i];
    const AVMediaType kind = st->codecpar->codec_type;
    if (st->id == pid && (kind == AVMEDIA_TYPE_VIDEO || kind == AVMEDIA_TYPE_AUDIO)) return true;
  }
  return false;
}

// The shape whose sync bytes stand at the file's last four packets (a file
// of whole packets), or null.
const TsShape* TsShapeAtEnd(AVIOContext* pb, int64_t size) {
  for (const TsShape& shape : kTsShapes) {
    constexpr int kPackets = 4;
    const int64_t span = int64_t{shape.size} * kPackets;
    if (size < span || size % shape.size != 0 || avio_seek(pb, size - span, SEEK_SET) < 0) continue;
    std::vector<uint8_t> bytes(static_cast<std::size_t>(span));
    if (avio_read(pb, bytes.data(), static_cast<int>(span)) != span) continue;
    bool synced = true;
    for (int k = 0; k < kPackets; ++k)
      synced = synced && bytes[static_cast<std::size_t>(k * shape.size + shape.sync)] == kSyncByte;
    if (synced) return &shape;
  }
  return nullptr;
}

// Reads packets back from the end until one of a picture or sound stream
// with a payload; the offset just past it, or `size` where the packets
// lose their sync first.
int64_t TsDataEnd(AVFormatContext* format, int64_t size) {
  AVIOContext* pb = format->pb;
  const TsShape* shape = TsShapeAtEnd(pb, size);
  if (!shape) return size;
  const int64_t packet = shape->size;
  std::vector<uint8_t> chunk;
  int64_t end = size;  // packets are read back from here
  for (int64_t count = kFirstChunkPackets; end > 0; count = std::min(count * 2, kMaxChunkPackets)) {
    const int64_t n = std::min(count, end / packet);
    const int64_t from = end - n * packet;
    const int bytes = static_cast<int>(n * packet);
    chunk.resize(static_cast<std::size_t>(bytes));
    if (avio_seek(pb, from, SEEK_SET) < 0 || avio_read(pb, chunk.data(), bytes) != bytes) return size;
    for (int64_t k = n - 1; k >= 0; --k) {
      const uint8_t* p = chunk.data() + k * packet + shape->sync;
      if (p[0] != kSyncByte) return size;
      const int pid = ((p[1] & 0x1F) << 8) | p[2];
      const bool payload = (p[3] & 0x10) != 0;
      if (payload && IsPictureOrSoundPid(format, pid)) return from + (k + 1) * packet;
    }
    end = from;
  }
  return size;
}

}  // namespace

int64_t DataEnd(AVFormatContext* format) {
  AVIOContext* pb = format->pb;
  const int64_t size = pb ? avio_size(pb) : -1;
  if (size <= 0 || !(pb->seekable & AVIO_SEEKABLE_NORMAL)) return size;
  if (!format->iformat->name || std::strcmp(format->iformat->name, "mpegts") != 0) return size;
  const int64_t at = avio_tell(pb);
  const int64_t end = TsDataEnd(format, size);
  avio_seek(pb, at, SEEK_SET);
  return end;
}

DataEndView::DataEndView(AVFormatContext* format, int64_t end) : format_(format), end_(end) {
  AVIOContext* pb = format->pb;
  if (!pb || end <= 0 || end >= avio_size(pb)) return;
  constexpr int kBufferSize = 32768;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (!buffer) return;
  view_ = avio_alloc_context(buffer, kBufferSize, 0, this, &DataEndView::Read, nullptr, &DataEndView::Seek);
  if (!view_) {
    av_free(buffer);
    return;
  }
  view_->seekable = AVIO_SEEKABLE_NORMAL;
  file_ = pb;
  format->pb = view_;
}

DataEndView::~DataEndView() {
  if (!view_) return;
  format_->pb = file_;
  av_freep(&view_->buffer);
  avio_context_free(&view_);
}

int DataEndView::Read(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<DataEndView*>(opaque);
  const int64_t at = avio_tell(self->file_);
  if (at < 0 || at >= self->end_) return AVERROR_EOF;
  const int n = avio_read(self->file_, buffer, static_cast<int>(std::min<int64_t>(size, self->end_ - at)));
  return n == 0 ? AVERROR_EOF : n;
}

int64_t DataEndView::Seek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<DataEndView*>(opaque);
  if (whence & AVSEEK_SIZE) return self->end_;
  int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = avio_tell(self->file_); break;
    case SEEK_END: base = self->end_; break;
    default: return -1;
  }
  if (offset > self->end_ - base) return -1;
  const int64_t to = base + offset;
  if (to < 0) return -1;
  return avio_seek(self->file_, to, SEEK_SET);
}

}  // namespace platform::media
