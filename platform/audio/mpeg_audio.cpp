// The MPEG audio frame walk shared by every road that plays MPEG audio.
#include "platform/mpeg_audio.h"

#include <cstring>

namespace platform::audio {
namespace {

// kbit/s by row and index: MPEG-1 Layers I, II, III; MPEG-2 and 2.5 Layer I;
// MPEG-2 and 2.5 Layers II and III.
const std::int16_t kBitRates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};

// Held bytes already looked at are dropped once this many gather.
constexpr std::size_t kCompactAt = 1 << 16;

}  // namespace

// Reads the four header bytes at `h`, so the caller must have four readable bytes there. The
// reserved version, reserved layer, reserved rate index and the free and invalid bit-rate indexes
// are all refused.
bool ParseMpegAudioHeader(const std::uint8_t* h, MpegAudioHeader* out) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
  const int versionBits = (h[1] >> 3) & 3;
  const int layerBits = (h[1] >> 1) & 3;
  const int rateIndex = (h[2] >> 2) & 3;
  const int bitRateIndex = h[2] >> 4;
  if (versionBits == 1 || layerBits == 0 || rateIndex == 3 || bitRateIndex == 0 || bitRateIndex == 15) return false;
  MpegAudioHeader r;
  // The version is kept as ten times its number: 10, 20 or 25 for MPEG-1, 2 and 2.5.
  r.version = versionBits == 3 ? 10 : (versionBits == 2 ? 20 : 25);
  r.layer = 4 - layerBits;
  static const int kRates[3] = {44100, 48000, 32000};
  // MPEG-2 halves the base rate and 2.5 quarters it; for example, rate index 0 under 2.5 gives
  // 44100 / 4 = 11025.
  r.sampleRate = kRates[rateIndex] / (r.version == 10 ? 1 : (r.version == 20 ? 2 : 4));
  r.channels = (h[3] >> 6) == 3 ? 1 : 2;
  const int row = r.version == 10 ? r.layer - 1 : (r.layer == 1 ? 3 : 4);
  r.bitRate = kBitRates[row][bitRateIndex];
  const int padding = (h[2] >> 1) & 1;
  if (r.layer == 1) {
    r.bytes = (12000 * r.bitRate / r.sampleRate + padding) * 4;
    r.samples = 384;
  } else if (r.layer == 2 || r.version == 10) {
    // For example, 128 kbit/s at 44100 Hz gives 18432000 / 44100 = 417 bytes, or 418 with padding.
    r.bytes = 144000 * r.bitRate / r.sampleRate + padding;
    r.samples = 1152;
  } else {
    r.bytes = 72000 * r.bitRate / r.sampleRate + padding;
    r.samples = 576;
  }
  // A taken frame must reach past its own header, so Next always moves `at_` forward.
  if (r.bytes <= 4) return false;
  *out = r;
  return true;
}

// Bit rate and padding are not compared, so frames of a variable-bit-rate stream still count as
// one kind.
bool MpegAudioWalk::SameKind(const MpegAudioHeader& a, const MpegAudioHeader& b) const {
  return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate && a.channels == b.channels;
}

// Dropping bytes already passed keeps `held_` small; `base_` keeps offsets absolute. A pointer
// from Next points into `held_` and goes stale after the next Feed.
void MpegAudioWalk::Feed(const std::uint8_t* bytes, std::size_t size) {
  if (at_ >= kCompactAt) {
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(at_));
    base_ += at_;
    at_ = 0;
  }
  held_.insert(held_.end(), bytes, bytes + size);
}

// Scans one byte at a time for a header. Once the first frame is taken, only frames of its kind
// are accepted.
bool MpegAudioWalk::Next(MpegAudioFrame* frame, const std::uint8_t** bytes) {
  const std::size_t size = held_.size();
  while (at_ + 4 <= size) {
    MpegAudioHeader h;
    if (!ParseMpegAudioHeader(&held_[at_], &h) || (locked_ && !SameKind(h, kind_))) {
      ++at_;
      continue;
    }
    const std::size_t end = at_ + static_cast<std::size_t>(h.bytes);
    if (end > size) {
      if (!ended_) return false;  // the rest of the frame may come
      ++at_;                      // a cut frame
      continue;
    }
    // A frame that starts where the last one ended is taken as is. Any other must end exactly at
    // the end of finished data or be followed by a header of its kind.
    bool taken = base_ + at_ == runEnd_;
    if (!taken) {
      if (end == size && !ended_) return false;  // its end or its follower may come
      if (end == size) {
        taken = true;
      } else if (end + 4 <= size) {
        MpegAudioHeader next;
        taken = ParseMpegAudioHeader(&held_[end], &next) && SameKind(next, h);
      } else if (!ended_) {
        return false;
      }
    }
    if (!taken) {
      ++at_;
      continue;
    }
    if (!locked_) {
      kind_ = h;
      locked_ = true;
    }
    frame->offset = base_ + at_;
    frame->header = h;
    *bytes = &held_[at_];
    at_ = end;
    runEnd_ = base_ + end;
    return true;
  }
  return false;
}

// Finish comes before Next, so a frame cut off at the end is skipped rather than waited for. Ten
// MPEG-1 Layer III frames give 11520 samples.
std::vector<MpegAudioFrame> FindMpegAudioFrames(const std::uint8_t* data, std::size_t size, std::uint64_t* samples) {
  MpegAudioWalk walk;
  walk.Feed(data, size);
  walk.Finish();
  std::vector<MpegAudioFrame> frames;
  std::uint64_t total = 0;
  MpegAudioFrame f;
  const std::uint8_t* bytes = nullptr;
  while (walk.Next(&f, &bytes)) {
    frames.push_back(f);
    total += static_cast<std::uint64_t>(f.header.samples);
  }
  if (samples) *samples = total;
  return frames;
}

std::size_t Id3v2TagBytes(const std::uint8_t* data, std::size_t size) {
  if (size < 10 || std::memcmp(data, "ID3", 3) != 0) return 0;
  // Four 7-bit size bytes plus the 10-byte header: the bytes 0, 0, 2, 1 give 2 * 128 + 1 + 10 =
  // 267.
  std::size_t bytes = ((((static_cast<std::size_t>(data[6] & 0x7F) * 128 + (data[7] & 0x7F)) * 128 + (data[8] & 0x7F)) * 128) +
                       (data[9] & 0x7F)) + 10;
  // A version 4 tag with its footer flag set has 10 more bytes.
  if (data[3] == 4 && (data[5] & 0x10)) bytes += 10;
  return bytes;
}

bool Id3v2TagWellFormed(const std::uint8_t* h) {
  return h[3] != 0xFF && h[4] != 0xFF && ((h[6] | h[7] | h[8] | h[9]) & 0x80) == 0;
}

bool MpegAudioBody(const std::uint8_t* data, std::size_t size, std::size_t* begin, std::size_t* end) {
  std::size_t skip = 0;
  while (skip < size) {
    const std::size_t tag = Id3v2TagBytes(data + skip, size - skip);
    // A tag after the first is skipped only if it is well formed.
    if (tag == 0 || (skip > 0 && !Id3v2TagWellFormed(data + skip))) break;
    skip += tag;
  }
  std::size_t tail = size > 128 && std::memcmp(data + size - 128, "TAG", 3) == 0 ? 128 : 0;
  // This also catches leading tags whose stated sizes reach past the data.
  if (skip >= size - tail) return false;
  *begin = skip;
  *end = size - tail;
  return true;
}

}  // namespace platform::audio
