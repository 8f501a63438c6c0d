// The frames the Ogg page walk counts for Vorbis streams without decoding
// them, held against libvorbisfile's reader decoding the same bytes to
// their end: streams of every short length and around the block sizes,
// mono and stereo, several rates, first pages that start late or
// trim, last pages that trim, forged and cut positions, bytes beside the
// pages, other streams beside the sound, chains; and the shapes the count
// leaves to a decode.
#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/audio/vorbis_frame_count.h"
#include "platform/ogg_pages.h"
#include "support/ogg_shapes.h"
#include "support/ogg_tone.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using test_support::EncodeTone;
using test_support::FirstPagesJoined;
using test_support::OggGranule;
using test_support::OggPages;
using test_support::SetOggGranule;

// What a loader gives the reader: the pages the walk hands it (the bytes
// as they are when the walk refuses them).
Bytes GivenToTheReader(const Bytes& ogg) {
  platform::audio::OggPageWalk walk;
  if (!walk.Feed(ogg.data(), ogg.size()) || !walk.Finish()) return ogg;
  Bytes given;
  for (const platform::audio::OggSpan& span : walk.ReaderSpans())
    given.insert(given.end(), ogg.begin() + static_cast<std::ptrdiff_t>(span.at),
                 ogg.begin() + static_cast<std::ptrdiff_t>(span.at + span.size));
  return given;
}

// What the reader gives from a seekable source sought to its start (as the
// engines open and play theirs), given what a loader gives it, read to its
// end; -1 when it cannot open the bytes or read; -2 when it cannot seek to
// the start (the engines refuse such a stream).
std::int64_t Decoded(const Bytes& ogg) {
  Bytes copy = GivenToTheReader(ogg);
  FILE* file = fmemopen(copy.data(), copy.size(), "rb");
  OggVorbis_File f;
  if (!file) return -1;
  if (ov_open(file, &f, nullptr, 0) != 0) {
    std::fclose(file);
    return -1;
  }
  if (ov_pcm_seek(&f, 0) != 0) {
    ov_clear(&f);
    return -2;
  }
  std::int64_t frames = 0;
  char buffer[8192];
  int link = 0;
  long got;
  while ((got = ov_read(&f, buffer, sizeof buffer, 0, 2, 1, &link)) > 0) frames += got / (2 * ov_info(&f, link)->channels);
  ov_clear(&f);
  return got < 0 ? -1 : frames;
}

// The walk's count, the bytes fed in pieces of `piece` (0: all at once);
// -2 when the walk refuses the bytes.
std::int64_t Counted(const Bytes& ogg, std::size_t piece = 0) {
  platform::audio::OggPageWalk walk(true);
  for (std::size_t at = 0; at < ogg.size();) {
    const std::size_t n = piece == 0 ? ogg.size() : std::min(piece, ogg.size() - at);
    if (!walk.Feed(ogg.data() + at, n)) return -2;
    at += n;
  }
  return walk.Finish() ? walk.VorbisFrames() : -2;
}

struct Stream {
  std::string what;
  Bytes bytes;
};

// Every page of sound (past the two pages of headers) with its position
// changed; -1 stays "none".
Bytes Positions(Bytes b, std::int64_t (*forge)(std::int64_t)) {
  const auto pages = OggPages(b);
  for (std::size_t i = 2; i < pages.size(); ++i) {
    const std::int64_t g = OggGranule(b, pages[i].first);
    if (g != -1) SetOggGranule(b, pages[i].first, pages[i].second, forge(g));
  }
  return b;
}

Bytes LastPosition(Bytes b, std::int64_t granule, bool ends = true) {
  const auto last = OggPages(b).back();
  if (!ends) b[last.first + 5] &= ~0x04;
  SetOggGranule(b, last.first, last.second, granule);
  return b;
}

// The first packet that starts on a page marked as a header, which the
// decoder passes over: the packets after it are then out of sequence, and
// the decoder's count of frames starts over.
Bytes Refused(Bytes b, std::size_t page) {
  const auto at = OggPages(b)[page];
  const std::size_t segments = b[at.first + 26], header = 27 + segments;
  std::size_t skip = 0, s = 0;
  if (b[at.first + 5] & 0x01)  // the page goes on with the packet before
    for (; s < segments; ++s) {
      skip += b[at.first + 27 + s];
      if (b[at.first + 27 + s] < 255) break;
    }
  EXPECT_LT(s + 1, segments);  // another packet starts here
  b[at.first + header + skip] |= 0x01;
  ogg_page p{b.data() + at.first, static_cast<long>(header), b.data() + at.first + header,
             static_cast<long>(at.second - header)};
  ogg_page_checksum_set(&p);
  return b;
}

// The last packet completed on a page marked as a header, as above.
Bytes RefusedLast(Bytes b, std::size_t page) {
  const auto at = OggPages(b)[page];
  const std::size_t segments = b[at.first + 26], header = 27 + segments;
  std::size_t offset = 0, start = 0, last = at.second;
  bool continued = (b[at.first + 5] & 0x01) != 0;
  for (std::size_t s = 0; s < segments; ++s) {
    offset += b[at.first + 27 + s];
    if (b[at.first + 27 + s] < 255) {
      if (!continued) last = start;
      continued = false;
      start = offset;
    }
  }
  EXPECT_LT(last, at.second);  // a packet starts and ends here
  b[at.first + header + last] |= 0x01;
  ogg_page p{b.data() + at.first, static_cast<long>(header), b.data() + at.first + header,
             static_cast<long>(at.second - header)};
  ogg_page_checksum_set(&p);
  return b;
}

// A stream of another kind beside the sound (as a movie's pictures are):
// a first packet that is no Vorbis header, then packets of its own, each
// on a page, the last ending the stream.
Bytes OtherStream(int serial, int pages) {
  ogg_stream_state os;
  ogg_stream_init(&os, serial);
  Bytes out;
  auto put = [&](const ogg_page& p) {
    out.insert(out.end(), p.header, p.header + p.header_len);
    out.insert(out.end(), p.body, p.body + p.body_len);
  };
  for (int i = 0; i <= pages; ++i) {
    std::vector<unsigned char> data(i == 0 ? 42 : 100, static_cast<unsigned char>(0x80 + i));
    ogg_packet packet{data.data(), static_cast<long>(data.size()), i == 0, i == pages, i, i};
    ogg_stream_packetin(&os, &packet);
    ogg_page page;
    while (ogg_stream_flush(&os, &page)) put(page);
  }
  ogg_stream_clear(&os);
  return out;
}

// The pages of several streams in the order given, a letter a page ('A'
// the first stream's next page, 'B' the second's ...); what the order
// leaves of each follows, stream by stream.
Bytes Mux(const std::vector<const Bytes*>& streams, const std::string& order) {
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> pages;
  for (const Bytes* s : streams) pages.push_back(OggPages(*s));
  std::vector<std::size_t> next(streams.size(), 0);
  Bytes out;
  auto take = [&](std::size_t i) {
    const auto page = pages[i][next[i]++];
    out.insert(out.end(), streams[i]->begin() + static_cast<std::ptrdiff_t>(page.first),
               streams[i]->begin() + static_cast<std::ptrdiff_t>(page.first + page.second));
  };
  for (char c : order) {
    const std::size_t i = static_cast<std::size_t>(c - 'A');
    EXPECT_LT(next[i], pages[i].size()) << order;
    if (next[i] < pages[i].size()) take(i);
  }
  for (std::size_t i = 0; i < streams.size(); ++i)
    while (next[i] < pages[i].size()) take(i);
  return out;
}

Bytes Chain(std::initializer_list<Bytes> links) {
  Bytes out;
  for (const Bytes& l : links) out.insert(out.end(), l.begin(), l.end());
  return out;
}

// The count is what the reader decodes, or (unless `counted`) the shape is
// left to a decode (-1): never another number.
void ExpectCountIsTheDecode(const std::vector<Stream>& streams, bool counted = false) {
  for (const Stream& s : streams) {
    const std::int64_t decoded = Decoded(s.bytes);
    if (decoded == -2) continue;  // a stream the reader cannot seek to its start is refused
    ASSERT_GE(decoded, 0) << s.what;  // each is a stream the reader reads to its end
    const std::int64_t whole = Counted(s.bytes), pieces = Counted(s.bytes, 997);
    if (counted || whole != -1) EXPECT_EQ(whole, decoded) << s.what;
    if (counted || pieces != -1) EXPECT_EQ(pieces, decoded) << s.what << ", fed in pieces";
  }
}

TEST(VorbisFrameCountTest, EveryShortLengthAndLengthsAroundTheBlockSizesCountAsTheyDecode) {
  std::vector<Stream> streams;
  for (int frames : {0, 1, 2, 3, 63, 64, 65, 127, 128, 129, 255, 256, 257, 383, 384, 385, 1023, 1024, 1025, 1151,
                     1152, 1153, 2047, 2048, 2049, 4095, 4096, 4097, 22050})
    for (int channels : {1, 2})
      for (long rate : {8000L, 22050L, 44100L, 48000L}) {
        const std::string what = std::to_string(frames) + " frames, " + std::to_string(channels) + " channels at " +
                                 std::to_string(rate) + " Hz";
        streams.push_back({what, EncodeTone(channels, rate, frames)});
        if (frames >= 1024 && rate == 22050) streams.push_back({what + ", short pages", EncodeTone(channels, rate, frames, 200)});
      }
  ExpectCountIsTheDecode(streams, true);
}

TEST(VorbisFrameCountTest, ForgedAndCutPositionsCountAsTheyDecode) {
  const Bytes base = EncodeTone(2, 44100, 30000, 300);
  const auto pages = OggPages(base);
  ASSERT_GE(pages.size(), 8u);
  const std::int64_t before = OggGranule(base, pages[pages.size() - 2].first);
  const std::int64_t last = OggGranule(base, pages.back().first);
  const std::int64_t holds = Decoded(LastPosition(base, last, false));
  ASSERT_GT(holds, last);  // the last page trims
  const Bytes longPages = EncodeTone(2, 44100, 100000);
  ASSERT_GE(OggPages(longPages).size(), 4u);
  std::vector<Stream> streams = {
      {"as encoded", base},
      {"the last page without its end flag", LastPosition(base, last, false)},
      {"every position halved", Positions(base, [](std::int64_t g) { return g / 2; })},
      {"every position doubled", Positions(base, [](std::int64_t g) { return g * 2; })},
      {"every position ahead by 1", Positions(base, [](std::int64_t g) { return g + 1; })},
      {"every position ahead by 4096", Positions(base, [](std::int64_t g) { return g + 4096; })},
      {"every position back by 100 (the first page trims its start)",
       Positions(base, [](std::int64_t g) { return g - 100; })},
      {"every position back by 1000", Positions(base, [](std::int64_t g) { return g > 1000 ? g - 1000 : 0; })},
      {"no position but the last", [&] {
         Bytes b = base;
         for (std::size_t i = 2; i + 1 < pages.size(); ++i) SetOggGranule(b, pages[i].first, pages[i].second, -1);
         return b;
       }()},
      {"the first page of sound at position 0", [&] {
         Bytes b = base;
         SetOggGranule(b, pages[2].first, pages[2].second, 0);
         return b;
       }()},
      {"an end flag on a page in the middle", [&] {
         Bytes b = base;
         const auto middle = pages[pages.size() / 2];
         b[middle.first + 5] |= 0x04;
         SetOggGranule(b, middle.first, middle.second, OggGranule(b, middle.first));
         return b;
       }()},
      {"a packet the decoder refuses on a last page of many", Refused(longPages, OggPages(longPages).size() - 1)},
      {"a packet the decoder refuses on a page in the middle", Refused(base, pages.size() / 2)},
      {"a packet the decoder refuses, then its page's position 0", [&] {
         Bytes b = Refused(base, pages.size() / 2);
         SetOggGranule(b, pages[pages.size() / 2].first, pages[pages.size() / 2].second, 0);
         return b;
       }()},
      {"the last page's position 60,000,000", LastPosition(base, 60000000)},
      {"the last page's position 2^62", LastPosition(base, std::int64_t{1} << 62)},
  };
  // The last page's position at and around every value between the page
  // before it and what its packets hold: trims of every size, more than
  // its packets, and claims of more.
  for (std::int64_t g = before - 3; g <= holds + 3; g += (g < before + 3 || g > holds - 3) ? 1 : 97) {
    streams.push_back({"the last page's position " + std::to_string(g), LastPosition(base, g)});
    streams.push_back({"the last page's position " + std::to_string(g) + " without its end flag",
                       LastPosition(base, g, false)});
  }
  for (std::size_t i = 2; i < pages.size(); ++i)
    streams.push_back({"cut after page " + std::to_string(i),
                       Bytes(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(pages[i].first))});
  // Any page's position anything a stream may hold, many times over.
  std::mt19937 random(60);
  for (int i = 0; i < 200; ++i) {
    Bytes b = base;
    for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
      const auto page = pages[2 + random() % (pages.size() - 2)];
      const std::int64_t g = static_cast<std::int64_t>(random() % (2 * last + 2)) - 1;
      if (random() % 4 == 0) b[page.first + 5] ^= 0x04;
      SetOggGranule(b, page.first, page.second, g);
    }
    streams.push_back({"random positions " + std::to_string(i), b});
  }
  ExpectCountIsTheDecode(streams);
}

TEST(VorbisFrameCountTest, BytesBesideThePagesCountAsTheyDecode) {
  std::vector<Stream> streams;
  for (auto& s : test_support::OggWithBytesAround(EncodeTone(2, 44100, 20000, 200))) streams.push_back({s.what, s.bytes});
  ExpectCountIsTheDecode(streams);
}

// Streams beside the sound, and bytes or pages between its headers and
// its first page of sound: the reader is given none of them (given them,
// it would drop what a last page holds up to its first position, so that a
// stream whose sound is one page decoded to next to nothing).
TEST(VorbisFrameCountTest, OtherStreamsAndBytesAfterTheHeadersCountAsTheyDecode) {
  const Bytes sound = EncodeTone(2, 44100, 20000, 300, 1);
  const Bytes onePage = EncodeTone(2, 44100, 5000, 0, 2);
  const Bytes other = OtherStream(77, 6);
  const Bytes otherSound = EncodeTone(1, 22050, 9000, 300, 3);
  ASSERT_GE(OggPages(sound).size(), 5u);
  ASSERT_EQ(OggPages(onePage).size(), 3u);
  auto gap = [](const Bytes& b, std::size_t bytes) {
    Bytes out = b;
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(OggPages(b)[2].first), bytes, 0xAB);
    return out;
  };
  const Bytes gapOnePage = gap(onePage, 7);
  EXPECT_EQ(Decoded(gapOnePage), Decoded(onePage));
  // Two pages of sound, the second the last: the reader's scan ends with
  // the first page, by its position or by a block without one.
  const Bytes twoPages = EncodeTone(2, 44100, 4000, 300, 4);
  const auto two = OggPages(twoPages);
  ASSERT_EQ(two.size(), 4u);
  Bytes withoutPosition = twoPages;
  SetOggGranule(withoutPosition, two[2].first, two[2].second, -1);
  const Bytes firstWithoutPosition = gap(withoutPosition, 7);
  const Bytes firstEndsRefused = gap(RefusedLast(twoPages, 2), 7);
  Bytes refusedWithoutPosition = RefusedLast(twoPages, 2);
  SetOggGranule(refusedWithoutPosition, two[2].first, two[2].second, -1);
  ExpectCountIsTheDecode({
      {"bytes between the headers and the first page of sound", gap(sound, 7)},
      {"bytes between the headers and a single page of sound", gapOnePage},
      {"an ID3 block before, and bytes between the headers and a single page of sound",
       Chain({Bytes{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0}, gapOnePage})},
      {"bytes after the headers, the first page of sound without a position", firstWithoutPosition},
      {"bytes after the headers, the first page of sound ending in a packet the decoder refuses",
       firstEndsRefused},
      {"the first page of sound ending in a packet the decoder refuses", RefusedLast(twoPages, 2)},
      {"bytes after the headers, the first page of sound without a position, ending in a packet the decoder "
       "refuses",
       gap(refusedWithoutPosition, 7)},
      {"the first page of sound starting with a packet the decoder refuses", Refused(twoPages, 2)},
      {"bytes after the headers, the first page of sound starting with a packet the decoder refuses",
       gap(Refused(twoPages, 2), 7)},
      {"bytes after the headers, a single page of sound ending in a packet the decoder refuses",
       gap(RefusedLast(onePage, 2), 7)},
      {"another stream begins first", Mux({&sound, &other}, "BA")},
      {"another stream begins second", Mux({&sound, &other}, "AB")},
      {"pages taking turns", Mux({&sound, &other}, "ABABABABABABAB")},
      {"another stream's pages all after the sound", Mux({&sound, &other}, "BAAAAAAA")},
      {"another stream's page between the headers and the sound", Mux({&sound, &other}, "ABABAAB")},
      {"another stream's page between the headers and a single page of sound", Mux({&onePage, &other}, "ABABAB")},
      {"another stream's page just after the first page of sound", Mux({&onePage, &other}, "ABAABB")},
      {"another Vorbis stream beside, begun second", Mux({&sound, &otherSound}, "ABABABAB")},
      {"another Vorbis stream beside, begun first", Mux({&sound, &otherSound}, "BABABABA")},
  });
}

// Chains: the reader decodes the first link otherwise when a chain follows
// it (a first link whose sound is one page is then lost but for nothing),
// and every later link from its first page.
// Chains are left to a decode: the engines play them from a seek to the
// start, where the reader's open alone would lose a first link whose sound
// fits on one page.
TEST(VorbisFrameCountTest, ChainsAreLeftToADecode) {
  const Bytes a = EncodeTone(2, 44100, 5000, 0, 1);  // its sound one page
  const Bytes b = EncodeTone(2, 22050, 3000, 200, 2);
  const Bytes c = EncodeTone(2, 8000, 1, 0, 3);
  const Bytes empty = EncodeTone(2, 48000, 0, 0, 4);
  const Bytes many = EncodeTone(2, 44100, 20000, 300, 5);
  const Bytes late = Positions(EncodeTone(2, 44100, 2500, 200, 6), [](std::int64_t g) { return g + 700; });
  const Bytes trims = Positions(EncodeTone(2, 44100, 9000, 200, 7), [](std::int64_t g) { return g > 300 ? g - 300 : 0; });
  const Bytes monoA = EncodeTone(1, 44100, 4000, 0, 8), monoB = EncodeTone(1, 11025, 2049, 300, 9);
  std::vector<Stream> streams = {
      {"two links", Chain({a, b})},
      {"three links", Chain({a, b, c})},
      {"a first link of many pages", Chain({many, b})},
      {"a first link of one frame", Chain({c, many})},
      {"a first link of no frames", Chain({empty, many})},
      {"a last link of no frames", Chain({many, empty})},
      {"a link of no frames between two", Chain({many, empty, b})},
      {"a later link starting late", Chain({many, late})},
      {"a first link trimming its start", Chain({trims, b})},
      {"two mono links", Chain({monoA, monoB})},
      {"bytes between two links", Chain({many, Bytes(100, 0), b})},
  };
  // Chains of every shape above at random: lengths, pages, rates, starts.
  std::mt19937 random(61);
  const int lengths[] = {0, 1, 100, 2048, 3000, 7000, 20000};
  for (int i = 0; i < 120; ++i) {
    const int channels = 1 + static_cast<int>(random() % 2);
    std::vector<Bytes> links;
    std::string what = "random chain " + std::to_string(i) + ":";
    for (int n = 2 + static_cast<int>(random() % 3), k = 0; k < n; ++k) {
      const int frames = lengths[random() % 7];
      const int fill = random() % 2 ? 0 : 200 + static_cast<int>(random() % 500);
      const long rate = 8000 + static_cast<long>(random() % 40000);
      Bytes link = EncodeTone(channels, rate, frames, fill, 100 * i + k + 1);
      if (random() % 4 == 0) link = Positions(link, [](std::int64_t g) { return g + 1000; });
      if (random() % 4 == 0) link.insert(link.begin(), 1 + random() % 40, 0);
      what += " " + std::to_string(frames) + "/" + std::to_string(OggPages(link).size());
      links.push_back(std::move(link));
    }
    Bytes chain;
    for (const Bytes& l : links) chain.insert(chain.end(), l.begin(), l.end());
    streams.push_back({what, chain});
  }
  for (const Stream& s : streams) {
    const std::uint64_t before = platform::audio::VorbisFrameCount::LinksReadSoFar();
    EXPECT_EQ(Counted(s.bytes), -1) << s.what;
    // Only the first link's headers are read: a chain's links are set up
    // by the decode that counts it.
    EXPECT_EQ(platform::audio::VorbisFrameCount::LinksReadSoFar() - before, 1u) << s.what;
    EXPECT_EQ(Counted(s.bytes, 997), -1) << s.what << ", fed in pieces";
  }
}

// Shapes the count does not follow are left to a decode (-1), never given
// a wrong count; the walk still passes each.
TEST(VorbisFrameCountTest, ShapesTheCountDoesNotFollowAreLeftToADecode) {
  const Bytes a = EncodeTone(2, 44100, 5000, 200, 1);
  const Bytes b = EncodeTone(2, 22050, 3000, 0, 2);
  const Bytes mono = EncodeTone(1, 22050, 3000, 0, 5);
  const auto pages = OggPages(a);
  ASSERT_GE(pages.size(), 4u);
  const Bytes other = OtherStream(77, 3);
  // A page of a stream that never began, amid the sound.
  Bytes stray = Mux({&a, &other}, "ABAA");
  stray.erase(stray.begin() + static_cast<std::ptrdiff_t>(pages[0].second),
              stray.begin() + static_cast<std::ptrdiff_t>(pages[0].second + OggPages(other)[0].second));
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"a first link of headers alone", Chain({Bytes(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(pages[2].first)), b})},
      {"a serial number used again two links later", Chain({a, b, a})},
      {"a chain after a first link with another stream beside", Chain({Mux({&a, &other}, "AB"), b})},
      {"two links of one serial number", Chain({a, EncodeTone(2, 44100, 100, 0, 1)})},
      {"links of different channel counts", Chain({a, mono})},
      {"a position past 2^62", LastPosition(a, (std::int64_t{1} << 62) + 1)},
      {"a position below -1", [&] {
         Bytes b = a;
         SetOggGranule(b, pages[3].first, pages[3].second, -5);
         return b;
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(Counted(c.bytes), -1) << c.what;
  // Pages of a stream of no sound that begins late, or never began, are
  // not given to the reader: the count follows the sound without them.
  ExpectCountIsTheDecode({{"a stream beginning after another has gone on", Mux({&a, &other}, "AAB")},
                          {"a page of a stream that never began", stray}},
                         true);

  // A first link whose pages of sound hold no position and each end in a
  // packet the decoder refuses: the reader's opening scan runs on into the
  // next link.
  Bytes noScanEnd = EncodeTone(2, 44100, 4000, 300, 6);
  const auto two = OggPages(noScanEnd);
  ASSERT_EQ(two.size(), 4u);
  for (std::size_t i : {2, 3}) {
    noScanEnd = RefusedLast(noScanEnd, i);
    SetOggGranule(noScanEnd, two[i].first, two[i].second, -1);
  }
  // Shapes the reader reads to their end, but otherwise than a count that
  // followed them as it follows the shapes above would tell.
  const struct {
    const char* what;
    Bytes bytes;
  } read[] = {
      {"the three headers on the stream's first page", FirstPagesJoined(a, 2)},
      {"the three headers on the stream's first page, then another link", Chain({FirstPagesJoined(a, 2), b})},
      {"a link between two whose first page holds its three headers and its sound",
       Chain({a, FirstPagesJoined(b, 3), EncodeTone(2, 44100, 3000, 0, 7)})},
  };
  for (const auto& c : read) {
    EXPECT_GE(Decoded(c.bytes), 0) << c.what;
    EXPECT_EQ(Counted(c.bytes), -1) << c.what << " (the reader gives " << Decoded(c.bytes) << ")";
    EXPECT_EQ(Counted(c.bytes, 997), -1) << c.what << ", fed in pieces";
  }
  // The reader's opening scan of such a first link runs on into the next
  // link, and it plays the chain without the first link's sound: its last
  // page states no position, which the walk refuses.
  const Bytes lost = Chain({noScanEnd, b});
  EXPECT_EQ(Decoded(lost), 3000);
  for (std::size_t piece : {std::size_t{0}, std::size_t{997}}) {
    platform::audio::OggPageWalk walk(true);
    bool fed = true;
    for (std::size_t at = 0; fed && at < lost.size(); at += piece ? piece : lost.size())
      fed = walk.Feed(lost.data() + at, std::min(piece ? piece : lost.size(), lost.size() - at));
    EXPECT_FALSE(fed && walk.Finish()) << piece;
    EXPECT_EQ(walk.Error(), "an Ogg Vorbis stream ends on a page that states no position") << piece;
  }
}

}  // namespace

namespace {

// The walk's verdict, its count and the pages it hands the reader do not
// depend on how the bytes are cut: a clean chain, one with dense false
// captures before, between links and between pages (each stating a page
// its bytes are not), and one with a page damaged amid them, fed whole and
// in pieces of 997, 4,096 and 65,539 bytes.
TEST(VorbisFrameCountTest, TheWalkIsTheSameHoweverTheBytesAreCut) {
  const Bytes a = EncodeTone(2, 44100, 30000, 300, 1), b = EncodeTone(2, 44100, 9000, 0, 2);
  Bytes captures;
  while (captures.size() < 100000) captures.insert(captures.end(), {'O', 'g', 'g', 'S', 0xFF, 0xFF, 0xFF});
  const auto pages = OggPages(a);
  Bytes junk = a;
  junk.insert(junk.begin() + static_cast<std::ptrdiff_t>(pages[pages.size() / 2].first), captures.begin(), captures.end());
  junk = Chain({captures, junk, captures, b, Bytes(40, 0)});
  Bytes damaged = junk;
  damaged[junk.size() - 40 - b.size() + OggPages(b)[2].first + 40] ^= 0x10;  // b's first page of sound
  struct Seen {
    bool whole;
    std::string error;
    std::int64_t frames;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  };
  auto walk = [](const Bytes& bytes, std::size_t piece) {
    platform::audio::OggPageWalk w(true);
    bool fed = true;
    for (std::size_t at = 0; fed && at < bytes.size(); at += piece)
      fed = w.Feed(bytes.data() + at, std::min(piece, bytes.size() - at));
    Seen seen{fed && w.Finish(), w.Error(), w.VorbisFrames(), {}};
    for (const platform::audio::OggSpan& span : w.ReaderSpans()) seen.spans.emplace_back(span.at, span.size);
    return seen;
  };
  for (const Bytes* bytes : std::initializer_list<const Bytes*>{&a, &junk, &damaged}) {
    const Seen whole = walk(*bytes, bytes->size());
    EXPECT_EQ(whole.whole, bytes != &damaged);
    for (std::size_t piece : {std::size_t{997}, std::size_t{4096}, std::size_t{65539}}) {
      const Seen cut = walk(*bytes, piece);
      EXPECT_EQ(cut.whole, whole.whole) << piece;
      EXPECT_EQ(cut.error, whole.error) << piece;
      EXPECT_EQ(cut.frames, whole.frames) << piece;
      if (whole.whole) {
        EXPECT_EQ(cut.spans, whole.spans) << piece;
      }
    }
  }
  // The chain with captures hands the reader just the clean chain's bytes.
  const Seen clean = walk(Chain({a, b}), 1 << 20), withJunk = walk(junk, 1 << 20);
  std::uint64_t cleanBytes = 0, junkBytes = 0;
  for (const auto& span : clean.spans) cleanBytes += span.second;
  for (const auto& span : withJunk.spans) junkBytes += span.second;
  EXPECT_EQ(junkBytes, cleanBytes);
  EXPECT_EQ(GivenToTheReader(junk), Chain({a, b}));
}

// Bytes after the last whole page that begin no page of a stream met are
// passed over, however they end: an ID3v1 tag of every genre byte (79 is
// "O"), text, an APEv2 tag, and trailers whose last 1 to 17 bytes begin
// with "O", "Og", "Ogg" or "OggS" (of another version or serial). The
// reader is handed just the clean stream's pages and the count is the
// clean stream's. The start of a page of the stream itself, where the
// stream has not ended, is still a stream cut short, as is a whole page
// header of a stream met, ended or not.
TEST(OggPageWalkTest, TrailersAfterTheLastPageArePassedOverUnlessTheyBeginAPageOfAStreamMet) {
  const Bytes ogg = EncodeTone(2, 44100, 9000, 300, 0x01020304);
  struct Seen {
    bool whole;
    std::string error;
    std::int64_t frames;
    Bytes given;
  };
  auto walk = [](const Bytes& bytes) {
    platform::audio::OggPageWalk w(true);
    const bool whole = w.Feed(bytes.data(), bytes.size()) && w.Finish();
    Bytes given;
    for (const platform::audio::OggSpan& span : w.ReaderSpans())
      given.insert(given.end(), bytes.begin() + static_cast<std::ptrdiff_t>(span.at),
                   bytes.begin() + static_cast<std::ptrdiff_t>(span.at + span.size));
    return Seen{whole, w.Error(), w.VorbisFrames(), given};
  };
  const Seen clean = walk(ogg);
  ASSERT_TRUE(clean.whole) << clean.error;
  ASSERT_EQ(clean.frames, 9000);
  std::vector<std::pair<std::string, Bytes>> trailers;
  for (int genre = 0; genre < 256; ++genre) {
    Bytes tag = {'T', 'A', 'G'};
    tag.resize(127, 'a');
    tag.push_back(static_cast<std::uint8_t>(genre));
    trailers.push_back({"an ID3v1 tag of genre " + std::to_string(genre), tag});
  }
  const std::string text = "Lyrics of a song, ending in Ogg";
  trailers.push_back({"text ending in Ogg", Bytes(text.begin(), text.end())});
  Bytes ape = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07, 0, 0, 47, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xA0};
  ape.resize(32, 0);
  for (const char c : std::string("\x05\0\0\0\0\0\0\0Title\0OggS!")) ape.push_back(static_cast<std::uint8_t>(c));
  Bytes footer(ape.begin(), ape.begin() + 32);
  footer[23] = 0x80;
  ape.insert(ape.end(), footer.begin(), footer.end());
  trailers.push_back({"an APEv2 tag", ape});
  const Bytes capture = {'O', 'g', 'g', 'S', 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x03, 0x02};
  for (std::size_t k = 1; k <= 17; ++k) {
    Bytes other(capture.begin(), capture.begin() + static_cast<std::ptrdiff_t>(k));
    if (k > 4) other[4] = 1;  // another version
    trailers.push_back({"a tag ending in " + std::to_string(k) + " bytes of a capture of another version",
                        Chain({Bytes(40, 'x'), other})});
    if (k > 14) {
      Bytes stranger(capture.begin(), capture.begin() + static_cast<std::ptrdiff_t>(k));
      stranger[14] = 0x99;  // another serial
      trailers.push_back({std::to_string(k) + " bytes of a capture of another serial", stranger});
    }
    if (k <= 4) trailers.push_back({std::to_string(k) + " bytes of a capture alone", other});
    // Of this stream's serial: it has ended, so no page of it can follow.
    trailers.push_back({std::to_string(k) + " bytes of a capture of the ended stream",
                        Bytes(capture.begin(), capture.begin() + static_cast<std::ptrdiff_t>(k))});
  }
  for (const auto& [what, trailer] : trailers) {
    SCOPED_TRACE(what);
    const Seen seen = walk(Chain({ogg, trailer}));
    ASSERT_TRUE(seen.whole) << seen.error;
    EXPECT_EQ(seen.frames, clean.frames);
    EXPECT_EQ(seen.given, clean.given);
  }
  // The stream without its end flag: the start of one of its pages is a
  // page cut short; the start of another's is passed over, which loses the
  // stream its last page.
  Bytes open = ogg;
  const auto last = OggPages(open).back();
  open[last.first + 5] &= ~0x04;
  SetOggGranule(open, last.first, last.second, OggGranule(open, last.first));
  ASSERT_TRUE(walk(open).whole);
  for (std::size_t k = 1; k <= 17; ++k) {
    SCOPED_TRACE(k);
    const Seen cut = walk(Chain({open, Bytes(capture.begin(), capture.begin() + static_cast<std::ptrdiff_t>(k))}));
    EXPECT_FALSE(cut.whole);
    EXPECT_EQ(cut.error, "the stream ends inside an Ogg page");
    if (k > 14) {
      Bytes stranger(capture.begin(), capture.begin() + static_cast<std::ptrdiff_t>(k));
      stranger[14] = 0x99;
      const Seen lost = walk(Chain({open, stranger}));
      EXPECT_FALSE(lost.whole);
      EXPECT_EQ(lost.error, "an Ogg stream lost its last page");
    }
    // Of another version, with the stream's serial as far as it goes: no
    // page of it, passed over, which loses the stream its last page.
    if (k > 4) {
      Bytes other(capture.begin(), capture.begin() + static_cast<std::ptrdiff_t>(k));
      other[4] = 1;
      const Seen lost = walk(Chain({open, other}));
      EXPECT_FALSE(lost.whole);
      EXPECT_EQ(lost.error, "an Ogg stream lost its last page");
    }
  }
  // A whole page header of the stream after its end, cut short.
  Bytes header(ogg.begin() + static_cast<std::ptrdiff_t>(last.first),
               ogg.begin() + static_cast<std::ptrdiff_t>(last.first + 27));
  for (std::size_t k : {std::size_t{18}, std::size_t{27}}) {
    const Seen cut = walk(Chain({ogg, Bytes(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(k))}));
    EXPECT_FALSE(cut.whole) << k;
    EXPECT_EQ(cut.error, "the stream ends inside an Ogg page") << k;
  }
}

// A link of one page (headers and sound), then streams whose one page
// holds a copy of a Vorbis identification header and nothing more, then an
// ordinary link: each such stream is handed to the library's reader, which
// cannot set it up and would search the rest of the file for each. The
// walk refuses them at every count, after an ended or an unended link.
TEST(OggPageWalkTest, IdentificationOnlyStreamsAfterALinkOfOnePageAreRefused) {
  const Bytes a = EncodeTone(2, 44100, 3000, 0, 1), c = EncodeTone(2, 44100, 4000, 0, 3);
  for (const bool ended : {true, false}) {
    const Bytes link = test_support::FirstPagesJoined(EncodeTone(2, 44100, 500, 0, 2),
                                                      OggPages(EncodeTone(2, 44100, 500, 0, 2)).size());
    Bytes one = link;
    if (!ended) {
      one[5] &= ~0x04;
      SetOggGranule(one, 0, one.size(), OggGranule(one, 0));
    }
    for (const int count : {1, 50, 500, 8000}) {
      SCOPED_TRACE(std::to_string(count) + (ended ? " after an ended link" : " after an unended link"));
      Bytes lone;
      const auto first = OggPages(a).front();
      for (int i = 0; i < count; ++i) {
        Bytes page(a.begin() + static_cast<std::ptrdiff_t>(first.first),
                   a.begin() + static_cast<std::ptrdiff_t>(first.first + first.second));
        const auto serial = static_cast<std::uint32_t>(9000 + i);
        for (int b = 0; b < 4; ++b) page[14 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(serial >> (8 * b));
        page[5] = 0x06;
        SetOggGranule(page, 0, page.size(), 0);
        lone.insert(lone.end(), page.begin(), page.end());
      }
      for (const Bytes& bytes : {Chain({one, lone, c}), Chain({a, one, lone, c})}) {
        platform::audio::OggPageWalk w(true);
        EXPECT_FALSE(w.Feed(bytes.data(), bytes.size()) && w.Finish());
        EXPECT_EQ(w.Error(), "an Ogg Vorbis stream ends before its headers");
      }
    }
  }
}

// A link of one page (ended or not), then streams of one page each whose
// three headers the decoder reads (beside one another, or each ended on
// its page; with or without four one-byte packets of sound), then a link:
// the library's reader takes every first page of that run into one link
// and decodes the link of one page alone. The walk takes the file at every
// count and gives the reader the link of one page and the last link (whose
// pages close the first pages), and no page of the streams between: what
// the reader is given does not grow with them.
TEST(OggPageWalkTest, StreamsBesideALinkOfOnePageAreNotGivenToTheReader) {
  const Bytes a = EncodeTone(2, 44100, 3000, 0, 1), c = EncodeTone(2, 44100, 4000, 0, 3);
  for (const bool firstEnded : {true, false})
    for (const bool ended : {true, false})
      for (const bool audio : {false, true}) {
        const Bytes one = test_support::OggOnePageLink(500, 2, firstEnded);
        const std::uint64_t given = one.size() + c.size();
        for (const int count : {1, 50, 500, 8000}) {
          SCOPED_TRACE(std::to_string(count) + (firstEnded ? " after an ended link" : " after an unended link") +
                       (ended ? ", each ended" : ", beside one another") + (audio ? ", with sound" : ""));
          const Bytes many = test_support::OggSmallSetupStreams(a, 9000, count, ended, audio);
          for (const bool before : {false, true}) {
            const Bytes bytes = before ? Chain({a, one, many, c}) : Chain({one, many, c});
            platform::audio::OggPageWalk w(true);
            ASSERT_TRUE(w.Feed(bytes.data(), bytes.size()) && w.Finish()) << w.Error();
            EXPECT_EQ(w.ReaderSize(), given + (before ? a.size() : 0));
            ASSERT_FALSE(w.ReaderSpans().empty());
            const platform::audio::OggSpan last = w.ReaderSpans().back();
            EXPECT_EQ(last.at + last.size, bytes.size());
          }
        }
      }
}

// A link of one page (ended or not), then thousands of streams of two
// pages beginning beside it, then a link: the reader needs the pages of one
// of those streams to find where the link's first pages end, and no more
// (each other stream's serial is one more it looks up at every page it
// meets). What it is given does not grow with the streams, and it decodes
// it as it decodes the whole file (which plays the link before, if any,
// when no link follows).
TEST(OggPageWalkTest, StreamsOfTwoPagesBesideALinkOfOnePageAreGivenOnce) {
  const Bytes a = EncodeTone(2, 44100, 3000, 0, 1), c = EncodeTone(2, 44100, 4000, 0, 3);
  for (const bool firstEnded : {true, false})
    for (const bool before : {false, true})
      for (const bool after : {true, false}) {
        SCOPED_TRACE(std::string(firstEnded ? "ended" : "unended") + (before ? ", a link before" : "") +
                     (after ? ", a link after" : ""));
        const Bytes one = test_support::OggOnePageLink(500, 2, firstEnded);
        std::uint64_t given[3] = {};
        int k = 0;
        for (const int count : {1, 50, 4000}) {
          SCOPED_TRACE(count);
          const Bytes many = test_support::OggTwoPageSetupStreams(a, 9000, count);
          const Bytes bytes = Chain({before ? a : Bytes{}, one, many, after ? c : Bytes{}});
          platform::audio::OggPageWalk w(true);
          ASSERT_TRUE(w.Feed(bytes.data(), bytes.size()) && w.Finish()) << w.Error();
          given[k++] = w.ReaderSize();
          Bytes view;
          for (const platform::audio::OggSpan& s : w.ReaderSpans())
            view.insert(view.end(), bytes.begin() + static_cast<std::ptrdiff_t>(s.at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(s.at + s.size));
          ASSERT_EQ(view.size(), w.ReaderSize());
          // The library's own read of the whole file is the quadratic one;
          // with links on both sides its open fails and leaks what it read.
          if (count > 50 || (before && after)) continue;
          const test_support::OggReference whole = test_support::VorbisAfterSeek(bytes),
                                           handed = test_support::VorbisAfterSeek(view);
          EXPECT_EQ(handed.opens, whole.opens);
          EXPECT_EQ(handed.readFails, whole.readFails);
          EXPECT_EQ(handed.stated, whole.stated);
          EXPECT_EQ(handed.samples, whole.samples);
        }
        EXPECT_EQ(given[1], given[0]);
        EXPECT_EQ(given[2], given[0]);
      }
}

// Streams the reader is given (after a link of one page) that hold an
// identification header and two more packets which are not the other two
// headers: the library cannot set them up and searches the rest of the
// file for each, as for streams of the identification header alone. The
// walk reads each stream's headers as the decoder would and refuses them,
// whether the packets share the first page or follow on a later one, at
// every count; streams of the three real headers are taken.
TEST(OggPageWalkTest, StreamsWhoseHeadersTheDecoderCannotReadAreRefused) {
  const Bytes a = EncodeTone(2, 44100, 3000, 0, 1), c = EncodeTone(2, 44100, 4000, 0, 3);
  const std::vector<Bytes> headers = test_support::OggFirstPackets(a, 3);
  ASSERT_EQ(headers.size(), 3u);
  const Bytes junk(20, 0x55);
  Bytes comment = {3, 'v', 'o', 'r', 'b', 'i', 's'}, setup = {5, 'v', 'o', 'r', 'b', 'i', 's'};
  comment.resize(20, 0x55);
  setup.resize(20, 0x55);
  const Bytes cutSetup(headers[2].begin(), headers[2].begin() + 40);
  struct Shape {
    const char* what;
    std::vector<Bytes> rest;  // the packets after the identification header
    bool onePage;
    bool refused;
  };
  const Shape shapes[] = {
      {"two packets of junk on the first page", {junk, junk}, true, true},
      {"junk typed as the other headers on the first page", {comment, setup}, true, true},
      {"two packets of junk on a later page", {junk, junk}, false, true},
      {"the comment and a cut setup on a later page", {headers[1], cutSetup}, false, true},
      {"the real headers on the first page", {headers[1], headers[2]}, true, false},
      {"the real headers on a later page", {headers[1], headers[2]}, false, false},
  };
  for (const Shape& shape : shapes) {
    for (const int count : {1, 50, 500}) {
      SCOPED_TRACE(std::string(shape.what) + ", " + std::to_string(count) + " streams");
      Bytes firsts, laters;
      for (int i = 0; i < count; ++i) {
        const auto serial = static_cast<std::uint32_t>(9000 + i);
        if (shape.onePage) {
          std::vector<Bytes> packets = {headers[0]};
          packets.insert(packets.end(), shape.rest.begin(), shape.rest.end());
          const Bytes page = test_support::OggPageOfPackets(serial, 0x06, 0, packets);
          firsts.insert(firsts.end(), page.begin(), page.end());
        } else {
          const Bytes first = test_support::OggPageOfPackets(serial, 0x02, 0, {headers[0]}), later = test_support::OggPageOfPackets(serial, 0x04, 1, shape.rest);
          firsts.insert(firsts.end(), first.begin(), first.end());
          laters.insert(laters.end(), later.begin(), later.end());
        }
      }
      const Bytes one = test_support::FirstPagesJoined(EncodeTone(2, 44100, 500, 0, 2),
                                                       OggPages(EncodeTone(2, 44100, 500, 0, 2)).size());
      for (const Bytes& bytes : {Chain({one, firsts, laters, c}), Chain({a, one, firsts, laters, c})}) {
        platform::audio::OggPageWalk w(true);
        const bool whole = w.Feed(bytes.data(), bytes.size()) && w.Finish();
        if (shape.refused) {
          EXPECT_FALSE(whole);
          EXPECT_EQ(w.Error(), "an Ogg Vorbis stream's headers cannot be read");
        } else {
          EXPECT_NE(w.Error(), "an Ogg Vorbis stream's headers cannot be read");
        }
      }
    }
  }
}

// Two rules of putting a stream's headers together, each the only one
// that decides its case. A page continuing a packet whose start the stream
// never had (its first page ended every packet) drops that part, as the
// Ogg layer does: the headers after it are read and the stream taken, as
// the library's own reader takes it. An identification header that does
// not end on the stream's first page makes a stream the reader cannot
// take, though the three headers follow whole: it is refused.
TEST(OggPageWalkTest, HeadersArePutTogetherAsTheOggLayerPutsThem) {
  const Bytes a = EncodeTone(2, 44100, 6000, 0, 1);
  const std::vector<Bytes> headers = test_support::OggFirstPackets(a, 3);
  ASSERT_EQ(headers.size(), 3u);
  const auto pages = OggPages(a);
  // The tone's pages of sound, after its two header pages.
  const Bytes sound(a.begin() + static_cast<std::ptrdiff_t>(pages[2].first), a.end());
  ASSERT_EQ(OggGranule(a, pages[1].first), 0);

  // The comment and setup page, continuing 40 bytes of a packet never begun.
  Bytes orphan(a.begin() + static_cast<std::ptrdiff_t>(pages[0].first),
               a.begin() + static_cast<std::ptrdiff_t>(pages[0].first + pages[0].second));
  {
    std::vector<Bytes> packets = {Bytes(40, 0x33), headers[1], headers[2]};
    Bytes second = test_support::OggPageOfPackets(1, 0x01, 1, packets);
    orphan.insert(orphan.end(), second.begin(), second.end());
    orphan.insert(orphan.end(), sound.begin(), sound.end());
  }
  const test_support::OggReference heard = test_support::VorbisAfterSeek(orphan);
  ASSERT_TRUE(heard.opens);
  ASSERT_EQ(heard.samples, test_support::VorbisAfterSeek(a).samples);
  {
    platform::audio::OggPageWalk w(true);
    EXPECT_TRUE(w.Feed(orphan.data(), orphan.size()) && w.Finish()) << w.Error();
    EXPECT_EQ(w.VorbisFrames(), 6000);
  }

  // The identification header padded past a lacing value, so that its
  // first 255 bytes fill the first page and the rest follow with the other
  // headers; after a link of one page, so that the reader is given it.
  Bytes id = headers[0];
  id.resize(300, 0);
  Bytes first = test_support::OggPageOfPackets(9001, 0x02, 0, {});
  first[26] = 1;
  first.push_back(255);  // one lacing value of 255: the packet goes on
  first.insert(first.end(), id.begin(), id.begin() + 255);
  {
    ogg_page page{first.data(), 28, first.data() + 28, 255};
    ogg_page_checksum_set(&page);
  }
  Bytes rest = test_support::OggPageOfPackets(9001, 0x05, 1, {Bytes(id.begin() + 255, id.end()), headers[1], headers[2]});
  const Bytes one = test_support::OggOnePageLink(500, 2);
  platform::audio::OggPageWalk w(true);
  const Bytes bytes = Chain({one, first, rest});
  EXPECT_FALSE(w.Feed(bytes.data(), bytes.size()) && w.Finish());
  EXPECT_EQ(w.Error(), "an Ogg Vorbis stream ends before its headers");
}

// Headers put together over pages as the Ogg layer does: a comment of
// 200 KB, and headers paged anew one or four lacing values a page (each
// header over many pages, each page but the first continuing a packet),
// alone, after a link of one page and in a chain, are read and the stream
// taken whole.
TEST(OggPageWalkTest, HeadersOverManyPagesAreReadAndTaken) {
  const Bytes a = EncodeTone(2, 44100, 3000, 0, 1);
  const Bytes one = test_support::FirstPagesJoined(EncodeTone(2, 44100, 500, 0, 2),
                                                   OggPages(EncodeTone(2, 44100, 500, 0, 2)).size());
  for (const int comment : {0, 200000}) {
    for (const int segments : {0, 1, 4}) {
      const Bytes encoded = EncodeTone(2, 44100, 4000, 0, 5, comment);
      const Bytes s = segments == 0 ? encoded : test_support::OggHeadersRepaged(encoded, segments);
      if (segments == 1) ASSERT_GT(OggPages(s).size(), OggPages(encoded).size() + 10);
      ASSERT_EQ(test_support::VorbisAfterSeek(s).samples, test_support::VorbisAfterSeek(encoded).samples);
      for (const Bytes& bytes : {s, Chain({one, s}), Chain({a, s})}) {
        SCOPED_TRACE("a comment of " + std::to_string(comment) + " bytes, headers in pages of " +
                     std::to_string(segments) + " lacing values, " + std::to_string(bytes.size()) + " bytes");
        platform::audio::OggPageWalk w(true);
        EXPECT_TRUE(w.Feed(bytes.data(), bytes.size()) && w.Finish()) << w.Error();
      }
    }
  }
}

}  // namespace

namespace {

// The reader's positions map onto the stream's bytes whatever their size:
// runs far past 4 GB in the stream, reads that start at a run's last byte,
// cross runs, or run past the view's end, and positions at or past it.
TEST(OggReaderSpansTest, PositionsMapOntoTheRunsAtEveryOffset) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  const std::vector<platform::audio::OggSpan> spans = {
      {0, 27, 100}, {100, 5 * kGiB + 3, 50}, {150, 0xFFFFFFFFull, 1}, {151, 40 * kGiB, 49}};
  const std::uint64_t viewSize = 200;
  struct Copy {
    std::uint64_t at;
    std::size_t n;
  };
  std::vector<Copy> copies;
  auto copy = [](void* context, std::uint64_t at, void* out, std::size_t n) {
    static_cast<std::vector<Copy>*>(context)->push_back({at, n});
    std::memset(out, 0x5A, n);
    return true;
  };
  const struct {
    std::uint64_t position;
    std::size_t size;
    std::size_t got;
    std::vector<std::pair<std::uint64_t, std::size_t>> want;
  } cases[] = {
      {0, 10, 10, {{27, 10}}},
      {99, 2, 2, {{126, 1}, {5 * kGiB + 3, 1}}},
      {120, 1000, 80, {{5 * kGiB + 23, 30}, {0xFFFFFFFFull, 1}, {40 * kGiB, 49}}},
      {150, 1, 1, {{0xFFFFFFFFull, 1}}},
      {199, 5, 1, {{40 * kGiB + 48, 1}}},
      {200, 5, 0, {}},
      {~std::uint64_t{0}, 5, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    copies.clear();
    std::vector<unsigned char> out(c.size);
    EXPECT_EQ(platform::audio::ReadOggSpans(spans, viewSize, c.position, out.data(), c.size, copy, &copies), c.got);
    ASSERT_EQ(copies.size(), c.want.size());
    for (std::size_t i = 0; i < copies.size(); ++i) {
      EXPECT_EQ(copies[i].at, c.want[i].first);
      EXPECT_EQ(copies[i].n, c.want[i].second);
    }
  }
}

}  // namespace
