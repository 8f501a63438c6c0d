// The page walk every Ogg Vorbis loader runs before it trusts a stream
// ("Wavrel.dll" and the engines' converters), so that all of them take and
// refuse the same streams: bytes that hold no page (a tag before the first
// page, padding between pages or after the last) are passed over, as the
// Ogg library's own reader passes over them; a page of a known stream that
// fails its checksum, a page missing from a stream's sequence (or repeated,
// or numbered backwards), bytes that end inside a page, pages that a
// damaged page's header hides from a reader, a stream whose last page
// gave way to bytes that hold no page, and a Vorbis stream whose last page
// the reader meets states no position are refused. A stream cut after a
// whole page cannot be told from a shorter one and is kept.
//
// Asked to, the walk also counts the frames libvorbisfile's reader decodes
// from the stream, from the packets' block sizes and positions alone, so a
// loader can hold a stream's stated length against what it plays without
// decoding it first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct OggVorbis_File;

namespace platform::audio {

class OggPageWalk {
 public:
  explicit OggPageWalk(bool countVorbisFrames = false);
  ~OggPageWalk();
  OggPageWalk(const OggPageWalk&) = delete;
  OggPageWalk& operator=(const OggPageWalk&) = delete;

  // The stream's next bytes, in order, in pieces of any size. False once a
  // fault is found; Error() then gives the reason.
  bool Feed(const void* bytes, std::size_t size);
  // The stream ends here: false when it ends inside a page (or a fault was
  // found before).
  bool Finish();
  const std::string& Error() const;
  // Once Finish has passed, with counting asked for: the frames the reader
  // decodes from the stream's start to its end, or -1 when the stream has a
  // shape the count does not follow (streams beside a chain, links of
  // other channel counts, positions no encoder writes), which only a decode
  // can tell.
  std::int64_t VorbisFrames() const;
  // Once Finish has passed: where the bytes a reader needs end, the end of
  // the last page that states a position or ends a packet (pages after it
  // end none).
  // What lies past it is given to no reader: its backward search for the
  // last page re-checks every false capture in bytes after the pages.
  std::uint64_t ReaderEnd() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The walk over a whole block at once.
bool CheckOggPages(const std::uint8_t* data, std::size_t size, std::string* error);

// A stream must decode to just the frames its positions state: forged
// positions, or a last page that trims more than its own packets, would make
// the length a sound reports differ from what it plays. Empty when the two
// agree, else the reason.
std::string VorbisLengthFault(std::uint64_t decoded, std::uint64_t stated);

// The links of a chain go into one sound of one format: links of another
// rate or channel count would play at the first link's. Empty when every
// link of the opened stream has the first's, else the reason.
std::string VorbisChainFault(OggVorbis_File* file);

}  // namespace platform::audio
