// A Vorbis setup header's codebooks charged from their bits before the
// decoder's header reader sees them: books the test writes bit by bit, of
// every lookup type, up to the largest entry count taken and past it; a
// budget held across a file's headers; comment headers that state more
// than they hold; every setup libvorbis writes from -q -2 to 10 and FFmpeg's
// own encoder's; and the page walk over streams whose setup asks too much,
// as the chosen sound and beside it.
#include <gtest/gtest.h>
#include <vorbis/vorbisenc.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <utility>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/vorbis_setup_cost.h"
#include "platform/ogg_pages.h"
#include "support/ogg_shapes.h"
#include "support/ogg_tone.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::audio::kVorbisLargestBook;
using platform::audio::kVorbisLargestSetup;
using platform::audio::kVorbisSetupBaseBudget;
using platform::audio::kVorbisSetupBudgetPerBit;
using platform::audio::VorbisCommentsFit;
using platform::audio::VorbisHeaderBudget;
using platform::audio::kTooCostly;
using platform::audio::VorbisSetupCost;

// Bits packed from the low end of each byte up.
class BitWriter {
 public:
  void Put(std::uint64_t value, int bits) {
    for (int i = 0; i < bits; ++i, ++at_) {
      if (at_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | 1u << (at_ % 8));
    }
  }
  Bytes Take() { return bytes_; }

 private:
  Bytes bytes_;
  std::uint64_t at_ = 0;
};

int ILog(std::uint32_t v) {
  int n = 0;
  for (; v != 0; v >>= 1) ++n;
  return n;
}

struct Book {
  std::uint32_t dim, entries;
  enum Lengths { kOrdered, kDense, kSparse } lengths;
  int lookup;                 // 0, 1 or 2
  std::uint64_t lookupValues; // the values a lookup of type 1 or 2 holds
  int firstLength = 1;        // an ordered book's first code length
  int runs = 1;               // an ordered book's runs, each a length longer
};

// The count of `books` and the books.
void PutBooks(BitWriter& w, const std::vector<Book>& books) {
  w.Put(books.size() - 1, 8);
  for (const Book& b : books) {
    w.Put(0x564342, 24);
    w.Put(b.dim, 16);
    w.Put(b.entries, 24);
    w.Put(b.lengths == Book::kOrdered, 1);
    if (b.lengths == Book::kOrdered) {
      // Runs of equal size, the last taking what is left.
      w.Put(static_cast<std::uint64_t>(b.firstLength - 1), 5);
      std::uint32_t e = 0;
      for (int r = 0; r < b.runs; ++r) {
        const std::uint32_t run = r + 1 == b.runs ? b.entries - e : b.entries / static_cast<std::uint32_t>(b.runs);
        w.Put(run, ILog(b.entries - e));
        e += run;
      }
    } else {
      w.Put(b.lengths == Book::kSparse, 1);
      for (std::uint32_t e = 0; e < b.entries; ++e) {
        if (b.lengths == Book::kSparse) w.Put(e % 2, 1);
        if (b.lengths == Book::kDense || e % 2) w.Put(15, 5);
      }
    }
    w.Put(static_cast<std::uint64_t>(b.lookup), 4);
    if (b.lookup == 0) continue;
    w.Put(0x60000000, 32);
    w.Put(0x60100000, 32);
    w.Put(3, 4);  // four bits a value
    w.Put(0, 1);
    for (std::uint64_t v = 0; v < b.lookupValues; ++v) w.Put(v & 15, 4);
  }
}

// A setup header holding `books` and nothing after them (the charge is
// made from the books alone); `cutBits` drops that many bits at the end.
Bytes SetupOf(const std::vector<Book>& books, std::size_t cutBytes = 0) {
  BitWriter w;
  PutBooks(w, books);
  Bytes packet = {5, 'v', 'o', 'r', 'b', 'i', 's'};
  const Bytes bits = w.Take();
  packet.insert(packet.end(), bits.begin(), bits.end() - static_cast<std::ptrdiff_t>(cutBytes));
  return packet;
}

std::int64_t Cost(const Bytes& setup, std::uint64_t budget = ~std::uint64_t{0}, std::uint64_t* bookBits = nullptr) {
  std::uint64_t bits = 0;
  const std::int64_t cost = VorbisSetupCost(setup.data(), setup.size(), budget, &bits);
  if (bookBits) *bookBits = bits;
  return cost;
}

TEST(VorbisSetupCostTest, BooksOfEveryLookupTypeAreChargedTheirEntriesTimesOnePlusTheirDimensions) {
  struct Case {
    const char* what;
    std::vector<Book> books;
    std::int64_t cost;  // -1: unreadable; kTooCostly
  };
  const Case cases[] = {
      {"no lookup, dense lengths", {{1, 300, Book::kDense, 0, 0}}, 600},
      {"no lookup, sparse lengths", {{4, 301, Book::kSparse, 0, 0}}, 1505},
      {"no lookup, ordered lengths", {{2, 1000, Book::kOrdered, 0, 0, 10}}, 3000},
      {"a lattice of 3 values in 8 dimensions", {{8, 6561, Book::kDense, 1, 3}}, 6561 * 9},
      {"a lattice of 17 values in 2 dimensions", {{2, 289, Book::kSparse, 1, 17}}, 289 * 3},
      {"a lattice one short of 4 values in 2 dimensions (3 values)", {{2, 15, Book::kDense, 1, 3}}, 45},
      {"a value per entry and dimension", {{4, 625, Book::kOrdered, 2, 2500, 10}}, 625 * 5},
      {"many books", {{1, 10, Book::kDense, 0, 0}, {2, 9, Book::kDense, 1, 3}, {3, 8, Book::kDense, 2, 24}}, 20 + 27 + 32},
      {"the largest book taken", {{1, kVorbisLargestBook, Book::kOrdered, 0, 0, 16}}, 2 * std::int64_t{kVorbisLargestBook}},
      {"one entry past it", {{1, kVorbisLargestBook + 1, Book::kOrdered, 0, 0, 17}}, kTooCostly},
      {"a run of 8,388,607 entries in 23 bits", {{1, 8388607, Book::kOrdered, 0, 0, 23}}, kTooCostly},
      {"the format's largest entry count", {{1, 16777215, Book::kOrdered, 0, 0, 24}}, kTooCostly},
      {"ordered runs up to 32 bits of length", {{1, 100, Book::kOrdered, 0, 0, 30, 3}}, 200},
      {"ordered runs past 32 bits of length", {{1, 100, Book::kOrdered, 0, 0, 31, 3}}, -1},
      {"a lookup of type 3", {{1, 10, Book::kDense, 3, 0}}, -1},
      {"a lookup of type 1 in no dimensions", {{0, 10, Book::kDense, 1, 0}}, -1},
      {"dense lengths stated past the header's end", {{1, 60000, Book::kDense, 0, 0}}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Book> books = c.books;
    Bytes setup = SetupOf(books);
    if (std::string(c.what) == "dense lengths stated past the header's end") setup.resize(setup.size() / 2);
    EXPECT_EQ(Cost(setup), c.cost);
  }
  // Values a lookup holds, and the lengths, must be in the header: each cut
  // by a byte is refused.
  for (const Book& b : {Book{4, 625, Book::kOrdered, 2, 2500, 10}, Book{2, 300, Book::kDense, 0, 0},
                        Book{2, 300, Book::kSparse, 0, 0}}) {
    EXPECT_EQ(Cost(SetupOf({b}, 1)), -1);
    EXPECT_EQ(Cost(SetupOf({b})), static_cast<std::int64_t>(b.entries) * (1 + b.dim));
  }
  // A broken sync, and a header that is not a setup.
  Bytes setup = SetupOf({{1, 10, Book::kDense, 0, 0}});
  setup[8] ^= 1;
  EXPECT_EQ(Cost(setup), -1);
  setup = SetupOf({{1, 10, Book::kDense, 0, 0}});
  setup[0] = 3;
  EXPECT_EQ(Cost(setup), -1);
}

Bytes Comments(std::uint32_t vendor, std::uint32_t count, const std::vector<std::uint32_t>& lengths, std::size_t pad);

TEST(VorbisSetupCostTest, TheChargeIsHeldToTheBudgetGivenAndAFilesHeadersShareOne) {
  const Bytes setup = SetupOf({{5, 40000, Book::kOrdered, 0, 0, 16}, {3, 1000, Book::kOrdered, 0, 0, 10}});
  const std::int64_t cost = 40000 * 6 + 1000 * 4;
  // The books' bits: the count, then for each its sync, sizes, flag, first
  // length, one run and lookup type.
  const std::uint64_t bookBits = 8 + (24 + 16 + 24 + 1 + 5 + 16 + 4) + (24 + 16 + 24 + 1 + 5 + 10 + 4);
  const std::uint64_t paid = static_cast<std::uint64_t>(cost) - kVorbisSetupBudgetPerBit * bookBits;
  std::uint64_t bits = 0;
  EXPECT_EQ(Cost(setup, paid, &bits), cost);
  EXPECT_EQ(bits, bookBits);
  EXPECT_EQ(Cost(setup, paid - 1), kTooCostly);
  // Bytes after the books buy nothing: the same books padded to 1 MB (the
  // zeros read as one floor and one residue of one partition grouped by
  // the first book: a row of 6, paid by the residue's own 150 bits).
  Bytes padded = setup;
  padded.resize(setup.size() + (1 << 20), 0);
  EXPECT_EQ(Cost(padded, paid - 1), kTooCostly);
  EXPECT_EQ(Cost(padded, paid), cost + 6);

  // Books of the largest size until a header alone costs more than the
  // base and what its bits add.
  const Bytes comments = test_support::OggFirstPackets(test_support::EncodeTone(1, 8000, 100), 2)[1];
  std::vector<Book> many;
  for (int i = 0; i < 9; ++i) many.push_back({15, kVorbisLargestBook, Book::kOrdered, 0, 0, 16});
  const Bytes costly = SetupOf(many);
  ASSERT_GT(9 * 16 * std::uint64_t{kVorbisLargestBook},
            kVorbisSetupBaseBudget + kVorbisSetupBudgetPerBit * costly.size() * 8);
  VorbisHeaderBudget alone;
  EXPECT_EQ(alone.Charge(comments.data(), comments.size(), costly.data(), costly.size()), VorbisHeaderBudget::kCostly);
  // Headers of three quarters of the base each: one is taken, a second
  // in the same file is not, in a fresh file it is.
  std::vector<Book> threeQuarters(2, Book{2, kVorbisLargestBook, Book::kOrdered, 0, 0, 16});
  ASSERT_EQ(2 * 3 * std::uint64_t{kVorbisLargestBook}, 3 * kVorbisSetupBaseBudget / 4);
  const Bytes quarter = SetupOf(threeQuarters);
  VorbisHeaderBudget file, another;
  EXPECT_EQ(file.Charge(comments.data(), comments.size(), quarter.data(), quarter.size()), VorbisHeaderBudget::kTaken);
  EXPECT_EQ(file.Charge(comments.data(), comments.size(), quarter.data(), quarter.size()), VorbisHeaderBudget::kCostly);
  EXPECT_EQ(another.Charge(comments.data(), comments.size(), quarter.data(), quarter.size()), VorbisHeaderBudget::kTaken);
  // What a header's books leave of what their bits pay for serves the
  // next: dense lengths of 3,000 entries (15,000 bits, a charge of 6,000)
  // let a second header charge 40,000 past the base, which alone it may not.
  const Bytes dense = SetupOf({{1, 3000, Book::kDense, 0, 0}});
  std::vector<Book> pastBase(8, Book{0, kVorbisLargestBook, Book::kOrdered, 0, 0, 16});
  pastBase.push_back({0, 40000, Book::kOrdered, 0, 0, 16});
  const Bytes past = SetupOf(pastBase);
  VorbisHeaderBudget two, one;
  EXPECT_EQ(two.Charge(comments.data(), comments.size(), dense.data(), dense.size()), VorbisHeaderBudget::kTaken);
  EXPECT_EQ(two.Charge(comments.data(), comments.size(), past.data(), past.size()), VorbisHeaderBudget::kTaken);
  EXPECT_EQ(one.Charge(comments.data(), comments.size(), past.data(), past.size()), VorbisHeaderBudget::kCostly);
  // Comments that do not fit, or books that cannot be read, are for the
  // decoder to refuse as it does: unreadable, not costly.
  const Bytes tooMany = Comments(5, 0xFFFFFFFF, {3, 0}, 1);
  EXPECT_EQ(another.Charge(tooMany.data(), tooMany.size(), quarter.data(), quarter.size()), VorbisHeaderBudget::kUnreadable);
  const Bytes cut = SetupOf(threeQuarters, 1);
  // 256 books of the largest size in one dimension, padded to 1 MB past
  // them: the decoder would spend over a second and 150 MB setting them up.
  std::vector<Book> largest(256, Book{1, kVorbisLargestBook, Book::kOrdered, 0, 0, 16});
  Bytes paddedLargest = SetupOf(largest);
  paddedLargest.resize(paddedLargest.size() + (1 << 20), 0);
  VorbisHeaderBudget padBudget;
  EXPECT_EQ(padBudget.Charge(comments.data(), comments.size(), paddedLargest.data(), paddedLargest.size()),
            VorbisHeaderBudget::kCostly);
  VorbisHeaderBudget fresh;
  EXPECT_EQ(fresh.Charge(comments.data(), comments.size(), cut.data(), cut.size()), VorbisHeaderBudget::kUnreadable);
}

// A comment header stating a vendor string of `vendor` bytes (at most 5
// of them written), `count` comments and the lengths given, each followed
// by its bytes, then `pad` zero bytes.
Bytes Comments(std::uint32_t vendor, std::uint32_t count, const std::vector<std::uint32_t>& lengths, std::size_t pad) {
  BitWriter w;
  w.Put(vendor, 32);
  for (std::uint32_t i = 0; i < std::min<std::uint32_t>(vendor, 5); ++i) w.Put('v', 8);
  w.Put(count, 32);
  for (std::uint32_t length : lengths) {
    w.Put(length, 32);
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(length, 3); ++i) w.Put('c', 8);
  }
  for (std::size_t i = 0; i < pad; ++i) w.Put(0, 8);
  Bytes packet = {3, 'v', 'o', 'r', 'b', 'i', 's'};
  const Bytes bits = w.Take();
  packet.insert(packet.end(), bits.begin(), bits.end());
  return packet;
}

TEST(VorbisSetupCostTest, CommentHeadersStatingMoreThanTheirBytesHoldAreRefused) {
  struct Case {
    Bytes packet;
    bool fits;
  };
  const Case cases[] = {
      {Comments(5, 2, {3, 0}, 1), true},
      {Comments(0, 0, {}, 0), true},
      {Comments(5, 3, {3, 0}, 4), true},            // the third's length is the padding: 0
      {Comments(5, 3, {3, 0}, 3), false},           // no room for the third's length
      {Comments(5, 0xFFFFFFFF, {3, 0}, 1), false},  // four billion comments in a few bytes
      {Comments(5, 1, {0x7FFFFFFF}, 0), false},
      {Comments(0xFFFFFF00, 0, {}, 0), false},
  };
  for (const Case& c : cases) EXPECT_EQ(VorbisCommentsFit(c.packet.data(), c.packet.size()), c.fits);
  // A 32-bit vendor length ending exactly at the packet's end is read.
  const Bytes cut = Comments(5, 0, {}, 0);
  EXPECT_FALSE(VorbisCommentsFit(cut.data(), cut.size() - 1));
}

// Every setup the project's encoders write is taken, alone and as each
// link of a long chain.
TEST(VorbisSetupCostTest, EverySetupFromTheEncodersIsTaken) {
  // (The encoder's setup for more channels leaks a block of its own.)
  for (const int channels : {1, 2})
    for (const long rate : {8000L, 22050L, 44100L, 48000L, 96000L})
      for (int q = -2; q <= 10; ++q) {
        vorbis_info vi;
        vorbis_info_init(&vi);
        if (vorbis_encode_init_vbr(&vi, channels, rate, static_cast<float>(q) / 10.0f) != 0) {
          vorbis_info_clear(&vi);
          continue;
        }
        vorbis_comment vc;
        vorbis_comment_init(&vc);
        vorbis_comment_add_tag(&vc, "TITLE", "tone");
        vorbis_dsp_state vd;
        vorbis_analysis_init(&vd, &vi);
        ogg_packet id, comment, setup;
        vorbis_analysis_headerout(&vd, &vc, &id, &comment, &setup);
        // As every link of a chain of 20, past what the base pays for.
        VorbisHeaderBudget budget;
        for (int link = 0; link < 20; ++link)
          ASSERT_EQ(budget.Charge(comment.packet, static_cast<std::size_t>(comment.bytes), setup.packet,
                                  static_cast<std::size_t>(setup.bytes)),
                    VorbisHeaderBudget::kTaken)
              << channels << " channels, " << rate << " Hz, q " << q << ", link " << link;
        vorbis_dsp_clear(&vd);
        vorbis_comment_clear(&vc);
        vorbis_info_clear(&vi);
      }
  const AVCodec* codec = avcodec_find_encoder_by_name("vorbis");
  ASSERT_NE(codec, nullptr);
  for (const int rate : {8000, 22050, 44100, 48000})
    for (const int q : {-1, 0, 3, 10}) {
      AVCodecContext* ctx = avcodec_alloc_context3(codec);
      ctx->sample_rate = rate;
      av_channel_layout_default(&ctx->ch_layout, 2);
      ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
      ctx->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
      if (q >= 0) {
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        ctx->global_quality = q * FF_QP2LAMBDA;
      }
      ASSERT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
      // Three headers laced as Xiph laces them: a count, two sizes.
      const std::uint8_t* e = ctx->extradata;
      const std::size_t n = static_cast<std::size_t>(ctx->extradata_size);
      std::size_t p = 1, size[2] = {0, 0};
      for (std::size_t& s : size) {
        while (p < n && e[p] == 255) {
          s += 255;
          ++p;
        }
        s += e[p++];
      }
      const std::uint8_t* comment = e + p + size[0];
      const std::uint8_t* setup = comment + size[1];
      VorbisHeaderBudget budget;
      EXPECT_EQ(budget.Charge(comment, size[1], setup, n - p - size[0] - size[1]), VorbisHeaderBudget::kTaken)
          << rate << " Hz, q " << q;
      avcodec_free_context(&ctx);
    }
}

// A Vorbis stream of the honest identification and comment headers and a
// setup of `books`, then a page of no packets that ends it.
Bytes StreamWithSetup(std::uint32_t serial, const std::vector<Book>& books) {
  const auto headers = test_support::OggFirstPackets(test_support::EncodeTone(2, 44100, 100), 2);
  Bytes out = test_support::OggPageOfPackets(serial, 0x02, 0, {headers[0]});
  const Bytes rest = test_support::OggPageOfPackets(serial, 0x04, 1, {headers[1], SetupOf(books)});
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

std::vector<Book> HostileBooks() {
  std::vector<Book> books;
  for (int i = 0; i < 256; ++i) books.push_back({1, 8388607, Book::kOrdered, 0, 0, 23});
  return books;
}
std::vector<Book> CostlyBooks() {
  std::vector<Book> books;
  for (int i = 0; i < 256; ++i) books.push_back({3, kVorbisLargestBook, Book::kOrdered, 0, 0, 16});
  return books;
}

std::string Walked(const Bytes& bytes) {
  platform::audio::OggPageWalk walk(true);
  if (walk.Feed(bytes.data(), bytes.size()) && walk.Finish()) return "taken";
  return walk.Error();
}

// The sound a link takes, or a link of it, with a setup of millions of
// entries or of books past the budget: refused before the decoder reads
// it. Beside a chosen sound of many pages the reader passes such streams
// over, and so does the walk; beside a sound of one page the reader is
// given them, and the walk refuses them.
TEST(VorbisSetupCostTest, TheWalkRefusesSetupsThatAskTooMuchOnlyWhereTheReaderReadsThem) {
  const Bytes sound = test_support::EncodeTone(2, 44100, 9000, 300, 41);
  ASSERT_EQ(Walked(sound), "taken");
  const std::string refusal = "an Ogg Vorbis stream's headers ask more than their bytes allow";
  for (const auto& books : {HostileBooks(), CostlyBooks()}) {
    const Bytes hostile = StreamWithSetup(77, books);
    EXPECT_EQ(Walked(hostile), refusal);
    Bytes chain = sound;
    chain.insert(chain.end(), hostile.begin(), hostile.end());
    EXPECT_EQ(Walked(chain), refusal);  // a chain's second link
    // A movie's one walk refuses nothing: the costly headers cost the
    // sound alone, and every page is there for the pictures.
    for (const Bytes* bytes : {&hostile, static_cast<const Bytes*>(&chain)}) {
      platform::audio::OggPageWalk movie(true, false, false, true);
      ASSERT_TRUE(movie.Feed(bytes->data(), bytes->size()) && movie.Finish());
      EXPECT_EQ(movie.SoundError(), refusal);
      EXPECT_EQ(movie.ReaderSize(), 0u);
      EXPECT_EQ(movie.VorbisFrames(), -1);
      EXPECT_EQ(movie.PagesSize(), bytes->size());
    }
    for (const int count : {1, 8, 100}) {
      SCOPED_TRACE(std::to_string(count) + " streams beside");
      // The sound's first page, each stream's first page, then the rest.
      const auto pages = test_support::OggPages(sound);
      Bytes firsts, rests;
      for (int i = 0; i < count; ++i) {
        const Bytes s = StreamWithSetup(static_cast<std::uint32_t>(500 + i), books);
        const auto sp = test_support::OggPages(s);
        firsts.insert(firsts.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(sp[1].first));
        rests.insert(rests.end(), s.begin() + static_cast<std::ptrdiff_t>(sp[1].first), s.end());
      }
      Bytes beside(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(pages[1].first));
      beside.insert(beside.end(), firsts.begin(), firsts.end());
      beside.insert(beside.end(), sound.begin() + static_cast<std::ptrdiff_t>(pages[1].first), sound.end());
      beside.insert(beside.end(), rests.begin(), rests.end());
      EXPECT_EQ(Walked(beside), "taken");
      const Bytes one = test_support::OggOnePageLink(500, 2, false);
      Bytes besideOne = one;
      besideOne.insert(besideOne.end(), firsts.begin(), firsts.end());
      besideOne.insert(besideOne.end(), rests.begin(), rests.end());
      EXPECT_EQ(Walked(besideOne), refusal);
    }
  }
}

// A setup of `books` followed by what the decoder reads after them: one
// time entry, the floors given (each its bits, written by the caller),
// `residues` residues of `partitions` partitions grouped by book 0, one
// mapping and one mode. `cutBits` drops that many bits at the end.
using FloorBits = std::vector<std::pair<std::uint64_t, int>>;
Bytes FullSetupOf(const std::vector<Book>& books, const std::vector<FloorBits>& floors, int residues, int partitions,
                  std::size_t cutBytes = 0) {
  BitWriter w;
  PutBooks(w, books);
  w.Put(0, 6);
  w.Put(0, 16);
  w.Put(floors.size() - 1, 6);
  for (const FloorBits& f : floors)
    for (const auto& [value, bits] : f) w.Put(value, bits);
  w.Put(static_cast<std::uint64_t>(residues - 1), 6);
  for (int r = 0; r < residues; ++r) {
    w.Put(2, 16);
    w.Put(0, 24);
    w.Put(256, 24);
    w.Put(15, 24);
    w.Put(static_cast<std::uint64_t>(partitions - 1), 6);
    w.Put(0, 8);
    for (int p = 0; p < partitions; ++p) w.Put(0, 4);
  }
  w.Put(0, 6);   // one mapping
  w.Put(0, 16);  // of type 0
  w.Put(0, 4);   // one submap, no coupling, reserved
  w.Put(0, 24);  // its time, floor and residue
  w.Put(0, 6);   // one mode
  w.Put(0, 41);  // short blocks, window, transform, mapping
  w.Put(1, 1);   // framing
  Bytes packet = {5, 'v', 'o', 'r', 'b', 'i', 's'};
  const Bytes bits = w.Take();
  packet.insert(packet.end(), bits.begin(), bits.end() - static_cast<std::ptrdiff_t>(cutBytes));
  return packet;
}

// Whether the decoder's header reader takes the setup after an encoder's
// identification and comment headers (the fixture is a header it reads).
bool DecoderReads(const Bytes& setup) {
  const auto headers = test_support::OggFirstPackets(test_support::EncodeTone(2, 44100, 100), 2);
  vorbis_info info;
  vorbis_comment comment;
  vorbis_info_init(&info);
  vorbis_comment_init(&comment);
  bool read = true;
  for (int k = 0; k < 3 && read; ++k) {
    const Bytes& h = k < 2 ? headers[static_cast<std::size_t>(k)] : setup;
    ogg_packet packet{const_cast<unsigned char*>(h.data()), static_cast<long>(h.size()), k == 0, 0, 0, k};
    read = vorbis_synthesis_headerin(&info, &comment, &packet) == 0;
  }
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return read;
}

// Setting the decoder up, each residue builds a row for every value of its
// group book's partitions to the power of that book's dimensions, however
// many residues share the book: 64 residues over one book of 65,536
// entries in 4 dimensions (16 partitions) asked the decoder for 4 million
// rows (seconds and 170 MB) in a header of 1,368 bytes. Each residue is
// charged its rows times one plus the dimensions, after floors of both
// kinds are read past bit for bit.
TEST(VorbisSetupCostTest, ResiduesAreChargedTheRowsTheirGroupBookGives) {
  const FloorBits plainFloor = {{1, 16}, {0, 5}, {0, 2}, {8, 4}};
  // Floor 0: order, rate, bark map, amplitude bits and offset, three books.
  // Its books are book 1, which has values.
  const FloorBits floor0 = {{0, 16}, {16, 8}, {44100, 16}, {256, 16}, {6, 6}, {60, 8}, {2, 4}, {0x010101, 24}};
  // Floor 1: three partitions of classes 0, 2, 2; class 0 two posts with no
  // subclasses, class 1 one post with two subclass bits, class 2 three
  // posts with one; multiplier, 7 range bits, then 2 + 3 + 3 posts.
  const FloorBits floor1 = {{1, 16}, {3, 5}, {0, 4}, {2, 4}, {2, 4},
                            {1, 3}, {0, 2}, {0, 8},
                            {0, 3}, {2, 2}, {0, 8}, {0, 32},
                            {2, 3}, {1, 2}, {0, 8}, {0, 16},
                            {1, 2}, {7, 4}, {10, 7}, {20, 7}, {30, 7}, {40, 7}, {50, 7}, {60, 7}, {70, 7}, {80, 7}};
  struct Case {
    const char* what;
    std::vector<Book> books;  // the first groups the residues
    std::vector<FloorBits> floors;
    int residues, partitions;
    std::int64_t cost;
  };
  const Book small{2, 1000, Book::kOrdered, 0, 0, 10};
  const Book values{1, 16, Book::kOrdered, 1, 16, 4};  // 16 entries, 16 values: charged 32
  const Book largest{4, 65536, Book::kOrdered, 0, 0, 16};
  const Case cases[] = {
      {"one residue, 10 partitions in 2 dimensions", {small}, {plainFloor}, 1, 10, 1000 * 3 + 100 * 3},
      {"past a floor 0", {small, values}, {floor0, plainFloor}, 1, 10, 1000 * 3 + 32 + 100 * 3},
      {"past a floor 1 of partitions, classes and subclasses", {small, values}, {floor1, floor0}, 2, 31,
       1000 * 3 + 32 + 2 * 961 * 3},
      {"64 residues sharing one book", {largest}, {plainFloor}, 64, 16, kTooCostly},
      {"one of them", {largest}, {plainFloor}, 1, 16, kTooCostly},
      {"64 residues of 2 rows", {{1, 4, Book::kOrdered, 0, 0, 2}}, {plainFloor}, 64, 2, 4 * 2 + 64 * 2 * 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes setup = FullSetupOf(c.books, c.floors, c.residues, c.partitions);
    EXPECT_TRUE(DecoderReads(setup));
    EXPECT_EQ(Cost(setup, kVorbisSetupBaseBudget), c.cost);
  }
  // Unbounded, each residue is charged its 65,536 rows, up to the most
  // one setup may cost.
  EXPECT_EQ(Cost(FullSetupOf({largest}, {plainFloor}, 2, 16)), 65536 * 5 + 2 * 65536 * 5);
  EXPECT_EQ(Cost(FullSetupOf({largest}, {plainFloor}, 3, 16)), kTooCostly);
  // A header that ends among its residues costs the books and the residues
  // read whole; the decoder refuses it.
  const Bytes cut = FullSetupOf({small}, {plainFloor}, 3, 10, 14);
  EXPECT_FALSE(DecoderReads(cut));
  EXPECT_EQ(Cost(cut), 1000 * 3 + 2 * 100 * 3);
  // The walk refuses such a stream where the reader is given it.
  const auto headers = test_support::OggFirstPackets(test_support::EncodeTone(2, 44100, 100), 2);
  Bytes stream = test_support::OggPageOfPackets(77, 0x02, 0, {headers[0]});
  const Bytes rest =
      test_support::OggPageOfPackets(77, 0x04, 1, {headers[1], FullSetupOf({largest}, {plainFloor}, 64, 16)});
  stream.insert(stream.end(), rest.begin(), rest.end());
  EXPECT_EQ(Walked(stream), "an Ogg Vorbis stream's headers ask more than their bytes allow");
}

// One stream's setup may cost the decoder no more than a bound, however
// many bits pay for it: dense lengths pay 20 for each entry they charge
// 2, so a header of a megabyte bought 32 million (1.8 s and 145 MB of the
// decoder's setup, for each link it plays). Eight dense books of 65,536
// entries in one dimension are the bound exactly, nine are past it.
TEST(VorbisSetupCostTest, OneSetupCostsNoMoreThanTheBoundWhateverItsBitsPay) {
  ASSERT_EQ(kVorbisLargestSetup, 8 * 2 * std::uint64_t{65536});
  const Bytes comments = test_support::OggFirstPackets(test_support::EncodeTone(1, 8000, 100), 2)[1];
  for (const int books : {8, 9}) {
    SCOPED_TRACE(std::to_string(books) + " books");
    const Bytes setup = SetupOf(std::vector<Book>(static_cast<std::size_t>(books), Book{1, 65536, Book::kDense, 0, 0}));
    ASSERT_GT(setup.size() * 8 * kVorbisSetupBudgetPerBit, 10 * std::uint64_t{books} * 131072);
    EXPECT_EQ(Cost(setup), books == 8 ? std::int64_t{1} << 20 : kTooCostly);
    VorbisHeaderBudget file;
    EXPECT_EQ(file.Charge(comments.data(), comments.size(), setup.data(), setup.size()),
              books == 8 ? VorbisHeaderBudget::kTaken : VorbisHeaderBudget::kCostly);
  }
}

}  // namespace
