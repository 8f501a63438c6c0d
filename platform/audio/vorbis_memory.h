// Ogg Vorbis from bytes in memory, through libvorbisfile: the stream's
// format and length, then its samples as 16-bit little-endian PCM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::audio {

class VorbisMemoryReader {
 public:
  VorbisMemoryReader();
  ~VorbisMemoryReader();
  VorbisMemoryReader(const VorbisMemoryReader&) = delete;
  VorbisMemoryReader& operator=(const VorbisMemoryReader&) = delete;

  // The bytes must stay valid while the reader is open. False (with the
  // reason in *error) for anything that is not a Vorbis stream of one or
  // two channels whose length is known.
  bool Open(const std::uint8_t* data, std::size_t size, std::string* error);
  int Channels() const;
  long Rate() const;
  // Sample frames in the whole stream.
  std::uint64_t Frames() const;
  // Fills up to `bytes` (whole frames); returns the bytes written, which
  // are fewer only at the end of the stream. False on damaged data,
  // including a gap where a page was lost or failed its checksum.
  bool Read(void* out, std::size_t bytes, std::size_t* written);

  struct State;  // the decoder and the block's read position

 private:
  std::unique_ptr<State> state_;
};

}  // namespace platform::audio
