// The frame walk every MPEG audio road runs (the ACM decoder, the engines'
// converters and the filter graph's reader), so that all of them find the
// same frames in one file and give it one length: the samples of the
// frames found, each frame playing its own length whether its decoder makes
// sound of it or not.
//
// A frame is taken where a valid header starts and the whole frame is
// there, when it follows the frame taken before without a gap, or the next
// frame's header (of the same version, layer, rate and channels) starts
// right at its end, or it ends where the data ends. Bytes that hold no such
// frame (a tag, junk, a cut frame, a lone header in other data) are passed
// over a byte at a time, as decoders resynchronise. The first frame fixes
// the version, layer, rate and channels; frames of another kind are passed
// over. Free-format frames (no bit rate in the header) are not taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::audio {

struct MpegAudioHeader {
  int version = 0;  // 10 MPEG-1, 20 MPEG-2, 25 MPEG-2.5
  int layer = 0;    // 1, 2, 3
  int sampleRate = 0;
  int channels = 0;
  int bitRate = 0;  // kbit/s
  int bytes = 0;    // the whole frame, header included
  int samples = 0;  // per channel
};

// The header of 4 bytes; false for no frame header, or one that cannot be
// sized (free format, reserved fields).
bool ParseMpegAudioHeader(const std::uint8_t* h, MpegAudioHeader* out);

struct MpegAudioFrame {
  std::uint64_t offset = 0;  // from the first byte fed
  MpegAudioHeader header;
};

// The walk over bytes fed in pieces of any size; it finds the same frames
// however the bytes are cut. Work is linear in the bytes fed.
class MpegAudioWalk {
 public:
  void Feed(const std::uint8_t* bytes, std::size_t size);
  // No more bytes follow.
  void Finish() { ended_ = true; }
  // The next frame found, with its bytes (valid until the next Feed), or
  // false when more bytes are needed (or, after Finish, at the end).
  bool Next(MpegAudioFrame* frame, const std::uint8_t** bytes);
  // The first frame's header, once one was taken.
  bool Locked() const { return locked_; }
  const MpegAudioHeader& Kind() const { return kind_; }

 private:
  bool SameKind(const MpegAudioHeader& a, const MpegAudioHeader& b) const;
  std::vector<std::uint8_t> held_;
  std::size_t at_ = 0;        // the next byte to look at, in held_
  std::uint64_t base_ = 0;    // the offset of held_[0]
  std::uint64_t runEnd_ = UINT64_MAX;  // where the frame taken last ended
  bool ended_ = false;
  bool locked_ = false;
  MpegAudioHeader kind_;
};

// The frames of a whole stream, and their samples (per channel) in all.
std::vector<MpegAudioFrame> FindMpegAudioFrames(const std::uint8_t* data, std::size_t size,
                                                std::uint64_t* samples = nullptr);

// The bytes of the ID3v2 tag (its header, its footer when it has one) that
// starts `data`, 0 when none does. A tag's payload may hold any bytes, frame
// headers among them.
std::size_t Id3v2TagBytes(const std::uint8_t* data, std::size_t size);

// Whether the 10 bytes at `h`, which start with "ID3", are a tag's header as
// taggers write it (version and revision below 0xFF, every size byte below
// 0x80). The tags after the first must be: other bytes there are not a tag
// but data the frame walk passes over, as it passes any.
bool Id3v2TagWellFormed(const std::uint8_t* h);

// Where the frames of an MPEG audio file lie: after the ID3v2 tags at its
// start (one or several, one after another, those after the first well
// formed), before a 128-byte "TAG" block
// at its end. False when nothing is left between them.
bool MpegAudioBody(const std::uint8_t* data, std::size_t size, std::size_t* begin, std::size_t* end);

}  // namespace platform::audio
