// The page walk every Ogg Vorbis loader runs before it trusts a stream
// ("Wavrel.dll" and the engines' converters), so that all of them take and
// refuse the same streams: bytes that hold no page (a tag before the first
// page, padding between pages or after the last) are passed over, as the
// Ogg library's own reader passes over them; a page of a known stream that
// fails its checksum, a page missing from a stream's sequence (or repeated,
// or numbered backwards), bytes that end inside a page of a stream already
// met, a stream whose last page gave way to bytes that hold no page, a
// Vorbis stream whose last page the reader meets states no position, and a
// Vorbis stream the reader is given that ends before its three headers, or
// whose comment and setup headers ask the decoder's header reader for more
// than their bits pay for (measured before it reads them), are refused. A stream cut after a whole page cannot be told from a shorter
// one and is kept; bytes after the last page that begin no page of a
// stream already met (a tag ending in "O", "Og" ...) are passed over.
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
#include <vector>

struct OggVorbis_File;

namespace platform::audio {

// A run of bytes given to a reader: `size` bytes at `at` in the stream,
// seen by the reader at `view`.
struct OggSpan {
  std::uint64_t view;
  std::uint64_t at;
  std::uint64_t size;
};

class OggPageWalk {
 public:
  // With `passOverFaults`, nothing is refused: a damaged page is passed
  // over as bytes that hold no page, a page out of its stream's order is
  // taken, a page cut short at the end is dropped. That is for a reader
  // that judges its own stream's gaps (a movie's pictures, whose sound may
  // be damaged) and wants only the pages.
  //
  // With `soundFaultsOnly` (a movie's sound, walked apart from its
  // pictures), only the faults of the Vorbis streams are refused: a page of
  // another stream that is damaged, missing, repeated or cut short, or a
  // stream of another kind that lost its end, is passed over, since it
  // costs the sound nothing.
  //
  // With `movie` (the one walk of a movie, serving its pictures and its
  // sound), nothing is refused: PageSpans are the pages passOverFaults
  // takes, and the sound's own damage costs only its own packets: a damaged
  // page of the Vorbis stream is passed over and a missing one leaves a gap
  // the decoder meets as a hole (SoundGaps), a page repeated or numbered
  // backwards is not given to the reader, a page cut short at the end is
  // dropped. A fault that costs the whole sound (headers unreadable or
  // asking too much, none at all) is SoundError: the reader then is given
  // nothing, and the walk goes on for the pictures.
  explicit OggPageWalk(bool countVorbisFrames = false, bool passOverFaults = false, bool soundFaultsOnly = false,
                       bool movie = false);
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
  // Once Finish has passed: the bytes a reader is given, in order. They
  // are the pages of the Vorbis streams (those whose first packet is a
  // Vorbis identification header; not one that begins beside the stream a
  // link decodes, which the reader passes over) up to the last of them
  // that states a position or ends a packet;
  // bytes that hold no page, pages of other streams and pages after that
  // one never reach it, so the reader's own searches (for the next page, for
  // the last, for a link's boundary) cost what the sound's pages weigh.
  const std::vector<OggSpan>& ReaderSpans() const;
  std::uint64_t ReaderSize() const;
  // Whether a page began a Vorbis stream before the walk stopped.
  bool SawVorbis() const;
  // Whether the walk stopped because the decoder can read the headers of
  // none of the Vorbis streams it would be given (another version, no
  // channels, a second header not named Vorbis): such bytes are not Ogg
  // Vorbis, and another decoder may take the file.
  bool HeadersUnreadable() const;
  // Once Finish has passed: every page taken, of whatever stream, in
  // order. A reader of a stream other than the sound (the pictures of a
  // movie) is given these: no byte passed over reaches it, so its own page
  // search never meets a false capture.
  const std::vector<OggSpan>& PageSpans() const;
  std::uint64_t PagesSize() const;
  // A movie's walk, once Finish has passed: why its sound cannot be given
  // to a reader (empty when it can); whether pages of the Vorbis stream
  // given to the reader are missing between others (the frame count then
  // gives -1); whether one is missing before its first page past the
  // headers that states a position (the sound's first frames then lie
  // after its start).
  const std::string& SoundError() const;
  bool SoundGaps() const;
  bool SoundStartLost() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Copies up to `size` bytes of what a reader is given (`spans`, which end
// at `viewSize`) from `position` on, each run through `copy(context, at,
// out, n)` (false when the stream cannot give them); the bytes copied.
std::size_t ReadOggSpans(const std::vector<OggSpan>& spans, std::uint64_t viewSize, std::uint64_t position, void* out,
                         std::size_t size, bool (*copy)(void* context, std::uint64_t at, void* out, std::size_t n),
                         void* context);

// What ReadOggSpans has given readers in this process (bytes, and calls
// that gave any), so that tests can hold a load's work against its bytes.
struct OggReaderWork {
  std::uint64_t bytes;
  std::uint64_t reads;
};
OggReaderWork OggReaderWorkSoFar();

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
