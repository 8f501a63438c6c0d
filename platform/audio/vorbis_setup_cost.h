// What the decoder's header reader will spend on a Vorbis stream's
// comment and setup headers, measured from their bits before it reads
// them. Its codebooks state their entry counts and dimensions in a few
// bits (an ordered book sets a run of millions of code lengths in 23), and
// the reader builds a code tree and a table of values per entry: a small
// header can ask for seconds of work and gigabytes. Each book is charged
// what the reader builds for it, and the header's charge is held to a
// budget that its size pays for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::audio {

// The work a file's headers may cost whatever their size: well past the
// largest setup an encoder writes (its books together charge at most
// some 75,000; half a million cost the decoder some 45 ms and 5 MB to set
// up, once for the header check and once for the decode).
inline constexpr std::uint64_t kVorbisSetupBaseBudget = std::uint64_t{1} << 19;
// And per bit the books take, past that (an encoder's books cost at most
// some 3.3 per bit, so chains of any number of links are taken).
inline constexpr std::uint64_t kVorbisSetupBudgetPerBit = 4;
// And what one stream's setup may cost whatever its bits pay (the decoder
// sets up one link at a time, and a header of a megabyte could otherwise
// buy seconds and over 100 MB for one link): the largest setup an encoder
// writes charges some 107,000 (six channels).
inline constexpr std::uint64_t kVorbisLargestSetup = std::uint64_t{1} << 20;
// The largest book an encoder writes holds a few thousand entries; one
// past this entry count is refused whatever it costs.
inline constexpr std::uint32_t kVorbisLargestBook = std::uint32_t{1} << 16;

// The setup header (packet type 5) of `bytes` bytes: its codebooks'
// charge (each book's entries, times one plus its dimensions) and its
// residues' (each its group book's partitions to the power of that book's
// dimensions, times one plus them); -1 when a book cannot be read, as the
// decoder's reader cannot (cut short, a bad sync, a lookup type past 2, a
// run of lengths past its entries or past 32 bits); kTooCostly when a book
// is larger than any encoder writes, the charge passes kVorbisLargestSetup,
// or it passes `budget` and what the header's own bits add to it (each
// book and residue is held to it once read; a book whose stated size no
// bits left could pay for, before its lengths are read). `bookBits` is
// given the bits the books and residues take.
inline constexpr std::int64_t kTooCostly = -2;
std::int64_t VorbisSetupCost(const unsigned char* packet, std::size_t bytes, std::uint64_t budget,
                             std::uint64_t* bookBits);

// The charge of every setup header a reader reads in one file, held to
// one budget: the base once, and what each header's bits add. So a file's
// headers together cost what its size pays for, however many streams or
// links it holds.
class VorbisHeaderBudget {
 public:
  // A stream's comment and setup headers: unreadable when the comments do
  // not fit their bytes or a book cannot be read, costly when the books
  // cannot be afforded.
  enum Verdict { kTaken, kUnreadable, kCostly };
  Verdict Charge(const unsigned char* comments, std::size_t commentBytes, const unsigned char* setup,
                 std::size_t setupBytes);

 private:
  std::uint64_t bits_ = 0;
  std::uint64_t charged_ = 0;
};

// Whether the comment header (packet type 3) states no more comments, and
// no longer ones, than its bytes hold: the reader makes room for the
// stated count before reading one.
bool VorbisCommentsFit(const unsigned char* packet, std::size_t bytes);

}  // namespace platform::audio
