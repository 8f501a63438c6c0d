// libvorbisfile over a bounded memory block: every read and seek stays
// inside the block, whatever the stream claims.
#include "audio/vorbis_memory.h"

#include "platform/ogg_pages.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace platform::audio {

struct VorbisMemoryReader::State {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  // The reader sees only the pages the walk gave it, `viewSize` bytes.
  std::vector<OggSpan> spans;
  std::uint64_t viewSize = 0;
  std::uint64_t position = 0;
  OggVorbis_File file{};
  bool open = false;
  int channels = 0;
  long rate = 0;
  std::uint64_t frames = 0;
  int section = 0;
};

namespace {

bool CopyBytes(void* source, std::uint64_t at, void* out, std::size_t n) {
  auto* s = static_cast<VorbisMemoryReader::State*>(source);
  if (at > s->size || n > s->size - at) return false;
  std::memcpy(out, s->data + at, n);
  return true;
}

std::size_t ReadBytes(void* out, std::size_t size, std::size_t count, void* source) {
  auto* s = static_cast<VorbisMemoryReader::State*>(source);
  if (size == 0 || count == 0 || s->position >= s->viewSize) return 0;
  const std::size_t items = static_cast<std::size_t>(std::min<std::uint64_t>(count, (s->viewSize - s->position) / size));
  if (items == 0) return 0;
  const std::size_t got = ReadOggSpans(s->spans, s->viewSize, s->position, out, items * size, &CopyBytes, s);
  s->position += got;
  return got / size;
}

int SeekBytes(void* source, ogg_int64_t offset, int whence) {
  auto* s = static_cast<VorbisMemoryReader::State*>(source);
  const auto size = static_cast<ogg_int64_t>(s->viewSize);
  ogg_int64_t base = whence == SEEK_SET   ? 0
                     : whence == SEEK_CUR ? static_cast<ogg_int64_t>(s->position)
                     : whence == SEEK_END ? size
                                          : -1;
  if (base < 0) return -1;
  if (offset < -base || offset > size - base) return -1;
  s->position = static_cast<std::uint64_t>(base + offset);
  return 0;
}

long TellBytes(void* source) { return static_cast<long>(static_cast<VorbisMemoryReader::State*>(source)->position); }

}  // namespace

VorbisMemoryReader::VorbisMemoryReader() : state_(std::make_unique<State>()) {}

VorbisMemoryReader::~VorbisMemoryReader() {
  if (state_->open) ov_clear(&state_->file);
}

bool VorbisMemoryReader::Open(const std::uint8_t* data, std::size_t size, std::string* error) {
  State& s = *state_;
  if (s.open) {
    ov_clear(&s.file);
    s.open = false;
  }
  // The pages are walked first; the reader gets only the pages of the sound
  // the walk took, up to the last that states a position.
  OggPageWalk walk;
  if (!((size == 0 || walk.Feed(data, size)) && walk.Finish())) {
    *error = walk.Error();
    return false;
  }
  s.data = data;
  s.size = data ? size : 0;
  s.spans = walk.ReaderSpans();
  s.viewSize = data ? walk.ReaderSize() : 0;
  s.position = 0;
  ov_callbacks callbacks{&ReadBytes, &SeekBytes, nullptr, &TellBytes};
  if (ov_open_callbacks(&s, &s.file, nullptr, 0, callbacks) != 0) {
    *error = "not an Ogg Vorbis stream";
    return false;
  }
  s.open = true;
  *error = VorbisChainFault(&s.file);
  if (!error->empty()) return false;
  vorbis_info* info = ov_info(&s.file, -1);
  ogg_int64_t total = ov_pcm_total(&s.file, -1);
  if (!info || info->channels < 1 || info->channels > 2 || info->rate < 1 || info->rate > 200000) {
    *error = "unsupported channel count or sample rate";
    return false;
  }
  if (total <= 0) {
    *error = "stream without samples";
    return false;
  }
  // Played from a seek to the start, as a sound played again is: the open
  // alone loses the sound of a chain's first link that fits on one page.
  if (ov_pcm_seek(&s.file, 0) != 0) {
    *error = "the stream cannot be sought to its start";
    return false;
  }
  s.channels = info->channels;
  s.rate = info->rate;
  s.frames = static_cast<std::uint64_t>(total);
  return true;
}

int VorbisMemoryReader::Channels() const { return state_->channels; }

long VorbisMemoryReader::Rate() const { return state_->rate; }

std::uint64_t VorbisMemoryReader::Frames() const { return state_->frames; }

bool VorbisMemoryReader::Read(void* out, std::size_t bytes, std::size_t* written) {
  State& s = *state_;
  *written = 0;
  if (!s.open) return false;
  std::size_t frameBytes = static_cast<std::size_t>(s.channels) * 2;
  bytes -= bytes % frameBytes;
  auto* dst = static_cast<char*>(out);
  while (*written < bytes) {
    std::size_t want = std::min<std::size_t>(bytes - *written, 1u << 16);
    long got = ov_read(&s.file, dst + *written, static_cast<int>(want), 0, 2, 1, &s.section);
    if (got < 0) return false;  // a gap (a page lost or damaged) or undecodable data
    if (got == 0) break;
    // A new section with another format cannot go into the same samples.
    vorbis_info* info = ov_info(&s.file, s.section);
    if (!info || info->channels != s.channels || info->rate != s.rate) return false;
    *written += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace platform::audio
