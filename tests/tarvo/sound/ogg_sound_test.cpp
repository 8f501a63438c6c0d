// Ogg Vorbis sounds on every road into a sound: whole streams with bytes
// beside their pages play whole, damaged ones are refused with the load's
// failure line, and the length a sound reports is what it plays.
#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "platform/ogg_pages.h"
#include "sound_fixture.h"
#include "support/ogg_shapes.h"

namespace {

// One road into a sound: a load mode through LoadSoundFromFile or
// LoadSoundFromMemoryImage, or a stream source of another type (converted
// whole to a WAVE image ahead).
struct Road {
  const char* name;
  int mode;
  bool memory;
  int sourceType;  // for the direct stream source; 0 for the loads
};
const Road kRoads[] = {
    {"load mode 0 from a file", 0, false, 0}, {"load mode 0 from memory", 0, true, 0},
    {"load mode 2 from a file", 2, false, 0}, {"load mode 2 from memory", 2, true, 0},
    {"load mode 3 from a file", 3, false, 0}, {"a source converted ahead (type 1)", 0, false, 1},
};

int LoadBy(const Road& road, const Bytes& bytes) {
  std::ofstream("sound.ogg", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  EXPECT_EQ(SetSoundLoadMode(road.mode), 0);
  if (road.sourceType != 0) {
    const int h = AddSoundData(-1);
    if (h == -1) return -1;
    if (AddStreamSoundFromFile("sound.ogg", 0, h, road.sourceType, -1) != 0) {
      DestroySoundHandle(h);
      return -1;
    }
    PrimeStreamSound(h);
    return h;
  }
  if (road.memory) return LoadSoundFromMemoryImage(bytes.data(), static_cast<int>(bytes.size()), 1, -1);
  return LoadSoundFromFile("sound.ogg", 1, -1);
}

// Plays the sound once, serving stream sounds, until it stops (or far past
// its end); what the mixer played.
std::vector<std::int16_t> PlayOnce(int h, int ms) {
  platform::testing::TakeCapturedAudio();
  EXPECT_EQ(StartSoundPlayback(h, 1, 1), 0);
  for (int t = 0; t < ms + 1500 && CheckSoundPlaying(h) == 1; t += 10) {
    platform::testing::AdvanceClockMs(10);
    ServiceStreamSounds();
  }
  EXPECT_EQ(CheckSoundPlaying(h), 0);
  return platform::testing::TakeCapturedAudio();
}

// What a refused load writes to the log, by road.
std::string FailureText(const Road& road) {
  if (road.mode == 2 && road.memory)
    return SJIS("音声データのオープンに失敗しましたＷＡＶファイルのストリームイメージのセットアップに失敗しました \r\n");
  if (road.sourceType != 0 || road.mode != 0)
    return SJIS("音声データのオープンに失敗しました右記のＷＡＶファイルのセットアップに失敗しました：sound.ogg \r\n");
  if (road.memory) return SJIS("音声ファイルのＰＣＭへの変換に失敗しました");
  return SJIS("音声ファイルのＰＣＭへの変換に失敗しました右記の音声ファイルのロードに失敗しました_2：sound.ogg\r\n");
}

struct Case {
  std::string what;
  Bytes bytes;
  bool loads;
  std::vector<std::int16_t> plays;  // the whole sound, 16-bit stereo
};

class OggSoundTest : public SoundSystemTest {
 protected:
  void CheckEveryRoad(const std::vector<Case>& cases);
};

// Every case on every road: a sound that loads reports as its total just
// the samples it then plays, and they are the samples the library's own
// reader decodes; a refused one leaves no sound and its road's lines.
void OggSoundTest::CheckEveryRoad(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Road& road : kRoads) {
      SCOPED_TRACE(road.name);
      const std::size_t before = Log().size();
      const int h = LoadBy(road, c.bytes);
      if (!c.loads) {
        EXPECT_EQ(h, -1);
        // A line left open by the road before goes on without a new stamp.
        std::string added = Log().substr(before);
        if (added.rfind("T:", 0) == 0) added.erase(0, 2);
        EXPECT_EQ(added, FailureText(road));
        continue;
      }
      ASSERT_NE(h, -1);
      const int frames = static_cast<int>(c.plays.size() / 2);
      EXPECT_EQ(GetSoundTotalSamples(h), frames);
      EXPECT_EQ(GetSoundTotalTime(h), static_cast<int>(static_cast<std::int64_t>(frames) * 1000 / 44100));
      const std::vector<std::int16_t> out = PlayOnce(h, frames * 1000 / 44100);
      ASSERT_GE(out.size(), c.plays.size());
      EXPECT_TRUE(std::equal(c.plays.begin(), c.plays.end(), out.begin()));
      EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(c.plays.size()), out.end(),
                              [](std::int16_t s) { return s == 0; }))
          << "sound past the " << frames << " frames the sound reports";
      EXPECT_EQ(DestroySoundHandle(h), 0);
    }
  }
}

// Padding, tags and other bytes that hold no page, before the first page,
// between pages and after the last, carry no sound: the whole stream plays.
TEST_F(OggSoundTest, BytesBesideThePagesArePassedOverOnEveryRoad) {
  const Bytes ogg = test_support::EncodeTone(2, 44100, 44100, 512);
  const std::vector<std::int16_t> clean = test_support::VorbisFileSamples(ogg);
  ASSERT_EQ(clean.size(), 44100u * 2);
  std::vector<Case> cases;
  for (const test_support::OggSurrounded& s : test_support::OggWithBytesAround(ogg)) {
    if (!s.rawReaderStops) {
      EXPECT_EQ(test_support::VorbisFileSamples(s.bytes), clean) << s.what;
    }
    cases.push_back({s.what, s.bytes, true, clean});
  }
  for (const test_support::OggDamage& d : test_support::OggDamagesAmidBytes(ogg))
    cases.push_back({d.what, d.bytes, false, {}});
  CheckEveryRoad(cases);
}

// A damaged stream (a page failing its checksum first, in the middle or
// last, a lost page, a stream cut inside its last page, positions forged
// either way) is refused on every road; a stream cut after a whole page,
// positions all ahead by the same amount and a last page that claims all
// its packets hold load and play just what they hold.
TEST_F(OggSoundTest, DamagedStreamsAreRefusedAndEveryLoadedLengthIsWhatPlays) {
  const Bytes ogg = test_support::EncodeTone(2, 44100, 2 * 44100 + 300, 512);
  std::vector<Case> cases;
  for (const test_support::OggDamage& d : test_support::OggDamages(ogg)) {
    Case c{d.what, d.bytes, d.reason.empty(), {}};
    if (c.loads) {
      c.plays = test_support::VorbisFileSamples(d.bytes);
      EXPECT_EQ(c.plays.size(), static_cast<std::size_t>(d.frames) * 2) << d.what;
    }
    cases.push_back(std::move(c));
  }
  cases.push_back({"the whole stream", ogg, true, test_support::VorbisFileSamples(ogg)});
  CheckEveryRoad(cases);
}

// A link of one page, then thousands of streams whose one page holds only
// a Vorbis identification header (or that header and two packets of junk
// where the other headers belong), then a link: refused on every road with
// the road's lines, before the decoder is handed a byte.
TEST_F(OggSoundTest, IdentificationOnlyStreamsAfterALinkOfOnePageAreRefusedBeforeTheDecoderReads) {
  using test_support::EncodeTone;
  const Bytes a = EncodeTone(2, 44100, 3000, 0, 1), c = EncodeTone(2, 44100, 4000, 0, 3);
  const std::pair<const char*, Bytes> kinds[] = {
      {"identification headers alone", test_support::OggIdentificationOnlyStreams(a, 9000, 8000)},
      {"headers the decoder cannot read", test_support::OggUnreadableHeaderStreams(a, 9000, 4000)},
      {"identification headers that never end", test_support::OggUnendedIdentificationStreams(a, 9000, 4000)}};
  std::vector<Case> cases;
  for (const auto& [kind, many] : kinds) {
    for (const bool ended : {true, false}) {
      Bytes bytes = test_support::OggOnePageLink(500, 2, ended);
      bytes.insert(bytes.end(), many.begin(), many.end());
      bytes.insert(bytes.end(), c.begin(), c.end());
      cases.push_back({std::string(kind) + (ended ? " after an ended link" : " after an unended link"), bytes, false, {}});
    }
  }
  const platform::audio::OggReaderWork before = platform::audio::OggReaderWorkSoFar();
  CheckEveryRoad(cases);
  EXPECT_EQ(platform::audio::OggReaderWorkSoFar().bytes, before.bytes);
}

// A link of one page (ended or not), then thousands of streams of one page
// each holding three headers the decoder reads (the smallest setup), with
// or without four one-byte packets of sound, beside one another or each
// ended on its page, then a link; with and without a link before them. The
// reader takes every first page of such a run into the one link's first
// pages and decodes only the link of one page: each file plays, or is
// refused, as the library's reader decodes it after a seek to the start,
// and the decoder is handed the same bytes at 8,000 streams as at one.
TEST_F(OggSoundTest, ManyStreamsOfReadableHeadersAfterALinkOfOnePageCostTheDecoderNothing) {
  using test_support::EncodeTone;
  const Bytes a = EncodeTone(2, 44100, 3000, 0, 1), c = EncodeTone(2, 44100, 4000, 0, 3);
  auto file = [&](bool before, bool firstEnded, int count, bool ended, bool audio) {
    Bytes out = before ? a : Bytes{};
    for (const Bytes& part : {test_support::OggOnePageLink(500, 2, firstEnded),
                              test_support::OggSmallSetupStreams(a, 9000, count, ended, audio), c})
      out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  std::vector<Case> cases;
  std::vector<std::pair<Bytes, Bytes>> pairs;  // one stream and 8,000
  for (const bool before : {false, true})
    for (const bool firstEnded : {true, false})
      for (const bool ended : {true, false})
        for (const bool audio : {false, true}) {
          const std::string what = std::string(before ? "after a link, " : "") +
                                   (firstEnded ? "an ended" : "an unended") + " link of one page, then streams " +
                                   (ended ? "each ended" : "beside one another") + (audio ? " with sound" : "");
          const Bytes one = file(before, firstEnded, 1, ended, audio);
          const Bytes many = file(before, firstEnded, 8000, ended, audio);
          const test_support::OggReference ref = test_support::VorbisAfterSeek(one);
          const bool whole = ref.opens && !ref.readFails && ref.stated > 0 &&
                             static_cast<std::int64_t>(ref.samples.size()) == ref.stated * 2;
          EXPECT_EQ(whole, before) << what;
          cases.push_back({what + " (1)", one, whole, ref.samples});
          cases.push_back({what + " (8,000)", many, whole, ref.samples});
          pairs.emplace_back(one, many);
        }
  CheckEveryRoad(cases);
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    for (const auto& [one, many] : pairs) {
      std::uint64_t handed[2] = {};
      for (int k = 0; k < 2; ++k) {
        const platform::audio::OggReaderWork at = platform::audio::OggReaderWorkSoFar();
        const int h = LoadBy(road, k == 0 ? one : many);
        handed[k] = platform::audio::OggReaderWorkSoFar().bytes - at.bytes;
        if (h != -1) EXPECT_EQ(DestroySoundHandle(h), 0);
      }
      EXPECT_EQ(handed[1], handed[0]);
      EXPECT_LE(handed[1], 8 * one.size());
    }
  }
}

// Chains (files joined end to end) play whole, as the library's reader
// decodes them after a seek to the start, on every road: the reader's open
// alone loses a first link whose sound is a single page. Links of another
// rate would play at the first's; such a chain is refused.
TEST_F(OggSoundTest, ChainsPlayWholeAndLinksOfAnotherRateAreRefused) {
  using test_support::EncodeTone;
  const Bytes a = EncodeTone(2, 44100, 20000, 512, 1), b = EncodeTone(2, 44100, 7000, 512, 2);
  const Bytes onePage = EncodeTone(2, 44100, 5000, 0, 3), empty = EncodeTone(2, 44100, 0, 0, 4);
  ASSERT_EQ(test_support::OggPages(onePage).size(), 3u);
  const Bytes joined = test_support::FirstPagesJoined(EncodeTone(2, 44100, 5000, 0, 5), 3);
  const Bytes short1 = EncodeTone(2, 44100, 3000, 0, 6), short2 = EncodeTone(2, 44100, 3000, 0, 7);
  const Bytes slow = EncodeTone(2, 22050, 8000, 0, 8);
  auto chain = [](std::initializer_list<const Bytes*> links) {
    Bytes out;
    for (const Bytes* l : links) out.insert(out.end(), l->begin(), l->end());
    return out;
  };
  std::vector<Case> cases;
  for (auto& [what, bytes] : std::vector<std::pair<std::string, Bytes>>{
           {"two links of one rate", chain({&a, &b})},
           {"a link whose sound is one page, then another", chain({&onePage, &b})},
           {"two files of 3,000 frames joined", chain({&short1, &short2})},
           {"a link of no frames, then one of sound", chain({&empty, &a})},
           {"a link between two whose first page holds its three headers and its sound", chain({&a, &joined, &b})}}) {
    const std::vector<std::int16_t> plays = test_support::VorbisAfterSeek(bytes).samples;
    EXPECT_EQ(static_cast<std::int64_t>(plays.size() / 2), test_support::VorbisFileStated(bytes)) << what;
    cases.push_back({what, bytes, true, plays});
  }
  EXPECT_EQ(cases[2].plays.size(), 6000u * 2);
  // A stream of a shape measured by decoding it (another stream's page
  // between its headers and its sound), cut after a whole page whose
  // position claims one frame fewer than its packets hold, or just what
  // they hold: it plays what the reader gives after a seek to the start.
  Bytes cut = EncodeTone(2, 44100, 9000, 512, 9);
  const auto cutPages = test_support::OggPages(cut);
  ASSERT_GE(cutPages.size(), 4u);
  cut.resize(cutPages.back().first);
  std::mt19937 random(3);
  const auto other = test_support::OggOtherStreamPages(77, 2, 0, random);
  ASSERT_EQ(other.size(), 2u);
  cut.insert(cut.begin() + static_cast<std::ptrdiff_t>(cutPages[2].first), other[1].begin(), other[1].end());
  cut.insert(cut.begin() + static_cast<std::ptrdiff_t>(cutPages[1].first), other[0].begin(), other[0].end());
  const auto cutLast = test_support::OggPages(cut).back();
  const std::int64_t holds = test_support::OggGranule(cut, cutLast.first);
  for (std::int64_t claim : {holds - 1, holds}) {
    Bytes claiming = cut;
    test_support::SetOggGranule(claiming, cutLast.first, cutLast.second, claim);
    const Bytes& bytes = claiming;
    const test_support::OggReference ref = test_support::VorbisAfterSeek(bytes);
    const bool whole = static_cast<std::int64_t>(ref.samples.size() / 2) == ref.stated;
    EXPECT_TRUE(whole) << ref.samples.size() / 2 << " of " << ref.stated;
    cases.push_back({"a stream measured by decoding it, claiming " + std::to_string(holds - claim) + " frames fewer than it holds",
                     bytes, whole, whole ? ref.samples : std::vector<std::int16_t>{}});
  }
  cases.push_back({"a link at 44,100 Hz, then one at 22,050 Hz", chain({&a, &slow}), false, {}});
  CheckEveryRoad(cases);
}

}  // namespace

namespace {

// A stream closed by an empty page of position -1 (no packet ends on it,
// which the framing allows) plays whole, at the length of the last page
// that states one; the library's reader states none for it.
TEST_F(OggSoundTest, AStreamClosedByAnEmptyPageOfNoPositionPlaysWhole) {
  const Bytes ogg = test_support::OggWithEmptyClosingPage(test_support::EncodeTone(2, 44100, 20000, 512), true);
  const test_support::OggReference ref = test_support::VorbisAfterSeek(ogg);
  ASSERT_GE(ref.samples.size(), 20000u * 2);
  EXPECT_EQ(ref.stated, 0);
  // Beside another stream whose pages follow it, and a movie's sound whose
  // only page of sound follows the pictures' pages (where the library's
  // own seek to the start fails): each plays as the sound alone does.
  const test_support::OggBeside beside = test_support::OggClosedBesideAnotherStream();
  const test_support::OggBeside movie = test_support::OggSoundAfterPictures();
  const test_support::OggBeside vorbis = test_support::OggBesideAnotherVorbisStream();
  const test_support::OggReference movieAlone = test_support::VorbisAfterSeek(movie.alone);
  ASSERT_EQ(movieAlone.samples.size(), 22050u * 2);
  EXPECT_TRUE(test_support::VorbisAfterSeek(movie.bytes).readFails);
  CheckEveryRoad({{"closed by an empty page", ogg, true, ref.samples},
                  {"closed by an empty page, another stream's pages after it", beside.bytes, true,
                   test_support::VorbisAfterSeek(beside.alone).samples},
                  {"a half second whose only page of sound follows the pictures'", movie.bytes, true,
                   movieAlone.samples},
                  {"beside a second Vorbis stream that begins among its first pages", vorbis.bytes, true,
                   test_support::VorbisAfterSeek(vorbis.alone).samples}});
}

}  // namespace

namespace {

// A stream or chain link whose sound ends on a page of no position where
// the library's reader meets it is refused on every road, never played
// without that link or shorter than its pages hold.
TEST_F(OggSoundTest, SoundEndingOnAPageOfNoPositionIsRefused) {
  std::vector<Case> cases;
  for (const test_support::OggShape& shape : test_support::OggEndingOnPagesOfNoPosition())
    cases.push_back({shape.what, shape.bytes, false, {}});
  CheckEveryRoad(cases);
}

}  // namespace

namespace {

// Bytes that hold no page and streams of no sound cost the decoder nothing
// on any road: a load hands it just what the clean stream's load does, and
// a streamed sound whose middle holds a megabyte of false captures is
// served, call by call, no more bytes than the clean one is.
TEST_F(OggSoundTest, BytesAndStreamsBesideTheSoundAreNeverHandedToTheDecoder) {
  const Bytes clean = test_support::EncodeTone(2, 44100, 3 * 44100, 512);
  const std::size_t pages = test_support::OggPages(clean).size();
  ASSERT_GE(pages, 8u);
  const Bytes captures = test_support::OggFalseCaptures(960 * 1024);
  const std::pair<const char*, Bytes> cases[] = {
      {"captures between the headers and the sound", test_support::OggInserted(clean, 2, captures)},
      {"captures between two pages of sound", test_support::OggInserted(clean, pages / 2, captures)},
      {"empty streams beside the sound", test_support::OggInserted(clean, 1, test_support::OggEmptyStreams(9000, 20000))},
      {"Vorbis streams of an identification header alone beside the sound",
       test_support::OggInserted(clean, 1, test_support::OggIdentificationOnlyStreams(clean, 9000, 20000, false))},
  };
  // Per road: the bytes handed over by the load, and the most handed over
  // by one service call while the sound plays through.
  auto measure = [&](const Road& road, const Bytes& bytes, std::uint64_t* load, std::uint64_t* call) {
    const platform::audio::OggReaderWork before = platform::audio::OggReaderWorkSoFar();
    const int h = LoadBy(road, bytes);
    ASSERT_NE(h, -1);
    *load = platform::audio::OggReaderWorkSoFar().bytes - before.bytes;
    *call = 0;
    ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
    for (int t = 0; t < 5000 && CheckSoundPlaying(h) == 1; t += 10) {
      platform::testing::AdvanceClockMs(10);
      const std::uint64_t at = platform::audio::OggReaderWorkSoFar().bytes;
      ServiceStreamSounds();
      *call = std::max(*call, platform::audio::OggReaderWorkSoFar().bytes - at);
    }
    EXPECT_EQ(DestroySoundHandle(h), 0);
  };
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    std::uint64_t cleanLoad = 0, cleanCall = 0;
    measure(road, clean, &cleanLoad, &cleanCall);
    EXPECT_LE(cleanCall, 64u * 1024);
    for (const auto& [what, bytes] : cases) {
      SCOPED_TRACE(what);
      std::uint64_t load = 0, call = 0;
      measure(road, bytes, &load, &call);
      EXPECT_EQ(load, cleanLoad);
      EXPECT_LE(call, cleanCall);
    }
  }
}

}  // namespace

namespace {

// Generated streams of the shapes the framing allows (chains, pages of
// every size, empty closing pages, other streams beside the sound, bytes
// before, between and after) on every road: one that the library gives
// whole from its sound's own pages loads and plays just that; any other is
// refused, or plays just what the library gives (a stream closed by an
// empty page, whose length the library does not state).
TEST_F(OggSoundTest, GeneratedStreamsPlayWhatTheLibraryGivesOfTheirSoundOnEveryRoad) {
  const char* seeds = std::getenv("GAMES_OGG_SHAPE_SEEDS");
  const std::uint32_t lastSeed = seeds ? static_cast<std::uint32_t>(std::strtoul(seeds, nullptr, 10)) : 40;
  for (std::uint32_t seed = 1; seed <= lastSeed; ++seed) {
    const test_support::OggShape shape = test_support::RandomOggShape(seed, 2, 44100);
    SCOPED_TRACE(shape.what);
    const test_support::OggReference ref = test_support::VorbisAfterSeek(shape.sound);
    const bool whole = !shape.linkLost && ref.opens && !ref.readFails && ref.oneFormat && ref.stated > 0 &&
                       static_cast<std::int64_t>(ref.samples.size()) == ref.stated * 2;
    for (const Road& road : kRoads) {
      SCOPED_TRACE(road.name);
      const int h = LoadBy(road, shape.bytes);
      if (h == -1) {
        EXPECT_FALSE(whole);
        continue;
      }
      EXPECT_FALSE(shape.linkLost);
      const int frames = static_cast<int>(ref.samples.size() / 2);
      EXPECT_EQ(GetSoundTotalSamples(h), frames);
      const std::vector<std::int16_t> out = PlayOnce(h, frames * 1000 / 44100);
      ASSERT_GE(out.size(), ref.samples.size());
      EXPECT_TRUE(std::equal(ref.samples.begin(), ref.samples.end(), out.begin()));
      EXPECT_EQ(DestroySoundHandle(h), 0);
    }
  }
}

}  // namespace
