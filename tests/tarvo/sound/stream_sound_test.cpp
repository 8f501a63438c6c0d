// Stream sounds through the headless mixer: what plays is exactly the
// sources in order (repeats, next source, loop play), then silence until the
// buffer stops; the size and refill arithmetic; and the refusals.
#include "sound_fixture.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using StreamSoundTest = SoundSystemTest;

TEST(StreamSizesTest, SizesAndRefillAmounts) {
  struct Sizes {
    std::int64_t a, b, s, slice, first, guard;
  };
  const Sizes sizes[] = {
      {176400, 4, 176400, 22048, 132300, 132300},
      // A block of 6 that does not divide the rate: every rounding shows.
      {132307, 6, 132312, 16536, 99228, 99234},
      {22050, 1, 22050, 2756, 16537, 16537},
  };
  for (const Sizes& c : sizes) {
    StreamSizes s = ComputeStreamSizes(c.a, c.b);
    EXPECT_EQ(s.bufferSize, c.s) << c.a;
    EXPECT_EQ(s.slice, c.slice) << c.a;
    EXPECT_EQ(s.firstFill, c.first) << c.a;
    EXPECT_EQ(s.guard, c.guard) << c.a;
  }
  EXPECT_EQ(ComputeStreamSizes(0, 4).bufferSize, 0);
  EXPECT_EQ(ComputeStreamSizes(176400, 0).bufferSize, 0);
  struct Refill {
    std::int64_t w, p, l, bytes;
  };
  const Refill refills[] = {
      {100000, 120000, 140000, -1},     // W < L (L wrapped): P between them is in the zone
      {100000, 150000, 20000, -1},      // W > L: P past W is in the zone
      {100000, 10000, 20000, -1},       // W > L: P before L is in the zone
      {100000, 90000, 150000, 56156},   // lead 10000 bytes (29/512 s): 163/512 s to top up
      {100000, 30000, 150000, 22048},   // lead 70000 (203/512 s): one slice
      {10000, 170000, 50000, 49956},    // lead wraps: (10000 - 170000) mod S = 16400 -> 47/512
      {100000, 140000, 140000, 22048},  // P at L is out of the zone: lead 136400 (395/512 s)
      {100000, 100000, 140000, 66148},  // P at W is out of the zone: no lead, 192/512 s to write
  };
  for (const Refill& c : refills) {
    EXPECT_EQ(StreamRefillBytes(c.w, c.p, c.l, 176400, 4), c.bytes) << c.w << " " << c.p;
  }
}

// Values that fit 16 bits: left v, right -v.
std::vector<int> Counted(int frames, int from) {
  std::vector<int> s;
  for (int i = 0; i < frames; ++i) {
    int v = (from + i) % 30000 + 1;
    s.push_back(v);
    s.push_back(-v);
  }
  return s;
}

// Plays for `ms` in 10 ms steps, serving stream sounds after each step.
std::vector<std::int16_t> PlayFor(int ms) {
  for (int t = 0; t < ms; t += 10) {
    platform::testing::AdvanceClockMs(10);
    ServiceStreamSounds();
  }
  return platform::testing::TakeCapturedAudio();
}

// Play and wait; false when it returned only because a watchdog stopped the
// sound after `seconds` of real time, so a regression fails instead of
// hanging the suite.
bool PlayAndWait(int h, int seconds = 10) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false, fired = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> hold(m);
    if (!cv.wait_for(hold, std::chrono::seconds(seconds), [&] { return done; })) {
      fired = true;
      StopSoundPlayback(h);
    }
  });
  EXPECT_EQ(StartSoundPlayback(h, 0, 1), 0);
  {
    std::lock_guard<std::mutex> hold(m);
    done = true;
  }
  cv.notify_one();
  watchdog.join();
  return !fired;
}

void ExpectPlayed(const std::vector<std::int16_t>& out, const std::vector<int>& want,
                  std::size_t from = 0) {
  ASSERT_GE(out.size(), from + want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    ASSERT_EQ(out[from + i], want[i]) << "sample " << from + i;
}

TEST_F(StreamSoundTest, PlaysOnceThenDrainsAndRewinds) {
  ASSERT_EQ(SetSoundLoadMode(2), 0);
  std::vector<int> src = Counted(88200, 0);  // 2 s
  Bytes wave = Wave(2, 44100, 16, Pcm16(src));
  int h = LoadSoundFromMemoryImage(wave.data(), static_cast<int>(wave.size()), 1, -1);
  ASSERT_NE(h, -1);
  SoundRecord* r = FindSound(h);
  ASSERT_EQ(r->streamFlag, 1);
  EXPECT_EQ(r->streamBufferSize, 176400);
  EXPECT_EQ(r->writeCursor, 132300);  // primed with the first fill
  EXPECT_EQ(GetSoundTotalSamples(h), 88200);
  platform::testing::TakeCapturedAudio();
  ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
  std::vector<std::int16_t> out;
  int lastPosition = 0;
  for (int t = 0; t < 3500; t += 10) {
    platform::testing::AdvanceClockMs(10);
    ServiceStreamSounds();
    int position = GetSoundPlayPosition(h);
    EXPECT_LE(position, 2000);
    EXPECT_GE(position, lastPosition > 1900 ? 0 : lastPosition);
    lastPosition = position;
  }
  out = platform::testing::TakeCapturedAudio();
  ExpectPlayed(out, src);
  for (std::size_t i = src.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
  EXPECT_EQ(CheckSoundPlaying(h), 0);
  EXPECT_EQ(r->primed, 0);  // rewound: the next start begins at the start
  EXPECT_EQ(r->currentFile, 0);
  ASSERT_EQ(StartSoundPlayback(h, 1, 0), 0);
  out = PlayFor(500);
  ExpectPlayed(out, std::vector<int>(src.begin(), src.begin() + 2 * 22050));
}

TEST_F(StreamSoundTest, RepeatsThenTheNextSource) {
  std::vector<int> a = Counted(13230, 0);      // 0.3 s
  std::vector<int> b = Counted(8820, 20000);   // 0.2 s
  Bytes wa = Wave(2, 44100, 16, Pcm16(a));
  Bytes wb = Wave(2, 44100, 16, Pcm16(b));
  int h = AddSoundData(-1);
  ASSERT_NE(h, -1);
  ASSERT_EQ(AddStreamSoundFromMemory(wa.data(), static_cast<int>(wa.size()), 2, h, 2, -1), 0);
  ASSERT_EQ(AddStreamSoundFromMemory(wb.data(), static_cast<int>(wb.size()), 0, h, 0, -1), 0);
  EXPECT_EQ(GetSoundTotalSamples(h), 13230 + 8820);
  ASSERT_EQ(PrimeStreamSound(h), 0);
  platform::testing::TakeCapturedAudio();
  ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
  std::vector<std::int16_t> out = PlayFor(2000);
  std::vector<int> want;
  for (int i = 0; i < 3; ++i) want.insert(want.end(), a.begin(), a.end());
  want.insert(want.end(), b.begin(), b.end());
  ExpectPlayed(out, want);
  for (std::size_t i = want.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
  EXPECT_EQ(CheckSoundPlaying(h), 0);
}

// Two sources, each with a loop window (one ending where its source ends,
// one starting past the source's start) and repeats, served by the pump:
// every copy of each in order, then silence and the end.
TEST_F(StreamSoundTest, WindowsOnSeveralSourcesPlayInOrderAndEnd) {
  std::vector<int> a = Counted(3000, 0), b = Counted(700, 20000);
  Bytes wa = Wave(2, 44100, 16, Pcm16(a));
  Bytes wb = Wave(2, 44100, 16, Pcm16(b));
  for (int endA : {1, 100, 2999, 3000, 5513})
    for (int endB : {1, 50, 700})
      for (int repA : {0, 2})
        for (int types : {0, 1}) {
          std::string what = "window " + std::to_string(endA) + "/" + std::to_string(endB) + " repeats " +
                             std::to_string(repA) + " types " + std::to_string(types);
          int h = AddSoundData(-1);
          ASSERT_NE(h, -1);
          ASSERT_EQ(AddStreamSoundFromMemory(wa.data(), static_cast<int>(wa.size()), repA, h, types ? 0 : 2, -1), 0);
          ASSERT_EQ(AddStreamSoundFromMemory(wb.data(), static_cast<int>(wb.size()), 1, h, types ? 2 : 0, -1), 0);
          FindSound(h)->files[0].loopStart = 500;
          FindSound(h)->files[0].loopEnd = endA;
          FindSound(h)->files[1].loopStart = 10;
          FindSound(h)->files[1].loopEnd = endB;
          std::vector<int> want;
          for (int i = 0; i <= repA; ++i) want.insert(want.end(), a.begin(), a.begin() + 2 * std::min(endA, 3000));
          for (int i = 0; i <= 1; ++i) want.insert(want.end(), b.begin(), b.begin() + 2 * endB);
          platform::testing::TakeCapturedAudio();
          ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0) << what;
          std::vector<std::int16_t> out = PlayFor(1500);
          ASSERT_GE(out.size(), want.size()) << what;
          for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(out[i], want[i]) << what << " sample " << i;
          for (std::size_t i = want.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0) << what << " sample " << i;
          EXPECT_EQ(CheckSoundPlaying(h), 0) << what;
          EXPECT_EQ(DestroySoundHandle(h), 0);
        }
}

TEST_F(StreamSoundTest, LoopPlayJumpsBackAndCorrectsThePlayedPosition) {
  std::vector<int> a = Counted(17640, 0);  // 0.4 s
  Bytes wa = Wave(2, 44100, 16, Pcm16(a));
  ASSERT_EQ(SetSoundLoadMode(2), 0);
  int h = LoadSoundFromMemoryImage(wa.data(), static_cast<int>(wa.size()), 1, -1);
  ASSERT_NE(h, -1);
  platform::testing::TakeCapturedAudio();
  ASSERT_EQ(StartSoundPlayback(h, 3, 1), 0);
  std::vector<std::int16_t> out = PlayFor(500);
  EXPECT_EQ(GetSoundPlayPosition(h), 100);
  std::vector<std::int16_t> more = PlayFor(700);
  out.insert(out.end(), more.begin(), more.end());
  std::vector<int> want;
  for (int i = 0; i < 3; ++i) want.insert(want.end(), a.begin(), a.end());
  ExpectPlayed(out, want);
  EXPECT_EQ(CheckSoundPlaying(h), 1);
  // A stop keeps the place; restart 0 goes on from there.
  ASSERT_EQ(StopSoundPlayback(h), 0);
  int at = GetSoundPlayPosition(h);
  platform::testing::AdvanceClockMs(300);
  ASSERT_EQ(StartSoundPlayback(h, 3, 0), 0);
  EXPECT_EQ(GetSoundPlayPosition(h), at);
  // Restart 0 while it plays is refused.
  EXPECT_EQ(StartSoundPlayback(h, 3, 0), -1);
}

// A jump back to a window's start: once the cursor has passed the jump,
// the position is where the window resumes plus what has played since.
TEST_F(StreamSoundTest, AJumpBackToAWindowStartReportsThePositionFromThatStart) {
  std::vector<int> src = Counted(88200, 0);  // 2 s
  Bytes wave = Wave(2, 44100, 16, Pcm16(src));
  int h = AddSoundData(-1);
  ASSERT_EQ(AddStreamSoundFromMemory(wave.data(), static_cast<int>(wave.size()), -1, h, 2, -1), 0);
  FindSound(h)->files[0].loopStart = 22050;  // 500 ms
  FindSound(h)->files[0].loopEnd = 66150;    // 1,500 ms
  platform::testing::TakeCapturedAudio();
  ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
  std::vector<std::int16_t> out = PlayFor(1400);
  EXPECT_EQ(GetSoundPlayPosition(h), 1400);
  std::vector<std::int16_t> more = PlayFor(300);
  EXPECT_EQ(GetSoundPlayPosition(h), 700);  // 100 ms to the jump, 200 ms from 500
  out.insert(out.end(), more.begin(), more.end());
  std::vector<int> want(src.begin(), src.begin() + 2 * 66150);
  want.insert(want.end(), src.begin() + 2 * 22050, src.begin() + 2 * (22050 + 8820));
  ASSERT_EQ(out.size(), want.size());
  ExpectPlayed(out, want);
}

// Without the stream thread (one processor: the refills come from the
// pump, here every 10 ms) loop windows play as often as asked and end too.
TEST_F(StreamSoundTest, LoopWindowsServedWithoutTheThreadPlayAsOftenAsAskedAndEnd) {
  std::vector<int> src = Counted(44200, 0);
  Bytes wave = Wave(2, 44100, 16, Pcm16(src));
  for (int window : {1, 100, 1000, 5513, 44099}) {
    int h = AddSoundData(-1);
    ASSERT_EQ(AddStreamSoundFromMemory(wave.data(), static_cast<int>(wave.size()), 2, h, 2, -1), 0);
    FindSound(h)->files[0].loopEnd = window;
    platform::testing::TakeCapturedAudio();
    ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
    std::vector<std::int16_t> out = PlayFor(3 * window * 1000 / 44100 + 600);
    std::vector<int> want;
    for (int i = 0; i < 3; ++i) want.insert(want.end(), src.begin(), src.begin() + 2 * window);
    ExpectPlayed(out, want);
    for (std::size_t i = want.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0) << window << " frames, at " << i;
    EXPECT_EQ(CheckSoundPlaying(h), 0) << window;
    EXPECT_EQ(DestroySoundHandle(h), 0);
  }
}

TEST_F(StreamSoundTest, LoopPlayAfterAnEndedSingleRunStartsFromTheFirstSource) {
  std::vector<int> a = Counted(4410, 0);  // 0.1 s
  Bytes wa = Wave(2, 44100, 16, Pcm16(a));
  ASSERT_EQ(SetSoundLoadMode(2), 0);
  int h = LoadSoundFromMemoryImage(wa.data(), static_cast<int>(wa.size()), 1, -1);
  ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
  PlayFor(1500);
  EXPECT_EQ(CheckSoundPlaying(h), 0);
  EXPECT_EQ(FindSound(h)->endReached, 1);
  ASSERT_EQ(StartSoundPlayback(h, 3, 0), 0);
  std::vector<std::int16_t> out = PlayFor(200);
  std::vector<int> want = a;
  want.insert(want.end(), a.begin(), a.end());
  ExpectPlayed(out, want);
}

TEST_F(StreamSoundTest, AnEightBitSourceDrainsWithBytesOf127) {
  ASSERT_EQ(SetSoundLoadMode(2), 0);
  Bytes wave = Wave(1, 22050, 8, Bytes(2205, 200));  // 0.1 s
  int h = LoadSoundFromMemoryImage(wave.data(), static_cast<int>(wave.size()), 1, -1);
  ASSERT_NE(h, -1);
  ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
  platform::testing::AdvanceClockMs(10);
  ServiceStreamSounds();
  SoundRecord* r = FindSound(h);
  ASSERT_EQ(r->draining, 1);
  EXPECT_EQ(r->drainEnd, 2205);
  void* p1 = nullptr;
  DWORD n1 = 0;
  ASSERT_EQ(r->buffers[0].buffer->Lock(0, 2205 + 2756, &p1, &n1, nullptr, nullptr, 0), DS_OK);
  auto* bytes = static_cast<std::uint8_t*>(p1);
  for (int i = 0; i < 2205; ++i) ASSERT_EQ(bytes[i], 200) << i;
  for (int i = 2205; i < 2205 + 2756; ++i) ASSERT_EQ(bytes[i], 127) << i;
  r->buffers[0].buffer->Unlock(p1, n1, nullptr, 0);
}

TEST_F(StreamSoundTest, AddingRefusesAFourthSourceAnotherFormatAndAPlayingSound) {
  Bytes w = Wave(2, 44100, 16, Pcm16(Counted(4410, 0)));
  Bytes other = Wave(1, 44100, 16, Pcm16(std::vector<int>(4410, 5)));
  int size = static_cast<int>(w.size());
  int h = AddSoundData(-1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(AddStreamSoundFromMemory(w.data(), size, 0, h, 2, -1), 0);
  EXPECT_EQ(AddStreamSoundFromMemory(w.data(), size, 0, h, 2, -1), -1);
  EXPECT_NE(Log().find(SJIS("ストリーム風サウンドの制御データ領域がいっぱいです")), std::string::npos);
  int g = AddSoundData(-1);
  ASSERT_EQ(AddStreamSoundFromMemory(w.data(), size, 0, g, 2, -1), 0);
  EXPECT_EQ(AddStreamSoundFromMemory(other.data(), static_cast<int>(other.size()), 0, g, 2, -1), -1);
  EXPECT_NE(Log().find(SJIS("フォーマットの違う音声データは同時に使うことは出来ません")), std::string::npos);
  ASSERT_EQ(PrimeStreamSound(g), 0);
  ASSERT_EQ(StartSoundPlayback(g, 3, 1), 0);
  EXPECT_EQ(AddStreamSoundFromMemory(w.data(), size, 0, g, 2, -1), -1);
  EXPECT_NE(Log().find(SJIS("既に再生中のストリームサウンドデータにデータを追加しようとしました")),
            std::string::npos);
  // A static sound takes no stream source.
  int s = LoadSoundFromMemoryImage(w.data(), size, 1, -1);
  ASSERT_NE(s, -1);
  EXPECT_EQ(AddStreamSoundFromMemory(w.data(), size, 0, s, 2, -1), -1);
  EXPECT_NE(Log().find(SJIS("ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound")),
            std::string::npos);
  // A buffer the device refuses fails the sound, not the program.
  platform::testing::RefuseSoundBuffers(1, DSBCAPS_GETCURRENTPOSITION2);
  int t = AddSoundData(-1);
  EXPECT_EQ(AddStreamSoundFromMemory(w.data(), size, 0, t, 2, -1), -1);
  EXPECT_NE(Log().find(SJIS("ストリーム風サウンドバッファの作成に失敗しました")), std::string::npos);
}

// A file that cannot be opened, and one that is no sound, each refuse the
// source with their line, ended once: no empty line after it. (The decoder's
// own texts before the second have no line end: they share its line.)
TEST_F(StreamSoundTest, FilesThatGiveNoSourceLogWholeLines) {
  std::ofstream("junk.wav", std::ios::binary) << "not a sound at all";
  struct Case {
    const char* path;
    const char* line;
    bool ownLine;
  } cases[] = {
      {"missing.wav", "右記のＷＡＶファイルのロードに失敗しました：missing.wav ", true},
      {"junk.wav", "右記のＷＡＶファイルのセットアップに失敗しました：junk.wav ", false},
  };
  for (const Case& c : cases) {
    const int h = AddSoundData(-1);
    const std::size_t logged = Log().size();
    EXPECT_EQ(AddStreamSoundFromFile(c.path, 0, h, 2, -1), -1) << c.path;
    const std::string added = Log().substr(logged);
    const std::string text = std::string(SJIS(c.line)) + "\r\n";
    if (c.ownLine) {
      EXPECT_EQ(added, "T:" + text) << c.path;
    } else {
      ASSERT_GE(added.size(), text.size()) << c.path;
      EXPECT_EQ(added.substr(added.size() - text.size()), text) << c.path;
      EXPECT_EQ(added.find("\r\n"), added.size() - 2) << c.path << ": one line";
    }
  }
}

// A source that gives nothing on its first fill ends at once, in every
// streamed load mode; a rate whose bytes per second give no refill slice is
// refused when it is loaded.
TEST_F(StreamSoundTest, AnEmptySoundEndsAtOnceAndAFormatWithoutASliceIsRefused) {
  Bytes empty = Wave(2, 44100, 16, {});
  std::ofstream("empty.wav", std::ios::binary)
      .write(reinterpret_cast<const char*>(empty.data()), static_cast<std::streamsize>(empty.size()));
  for (int mode : {0, 2, 3}) {
    ASSERT_EQ(SetSoundLoadMode(mode), 0);
    int h = LoadSoundFromFile("empty.wav", 1, -1);
    ASSERT_NE(h, -1) << mode;
    ASSERT_EQ(FindSound(h)->streamFlag, 1) << mode;
    ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0) << mode;
    PlayFor(50);
    EXPECT_EQ(CheckSoundPlaying(h), 0) << mode;
    EXPECT_EQ(GetSoundPlayPosition(h), 0) << mode;
    // And again: a second run ends the same way.
    ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0) << mode;
    PlayFor(50);
    EXPECT_EQ(CheckSoundPlaying(h), 0) << mode;
  }
  // 44100 Hz stereo 16-bit that claims 1 byte a second.
  Bytes slow = Riff({Chunk("fmt ", Fmt(1, 2, 44100, 16, 4, 1)), Chunk("data", Pcm16(Ramp(4410)))});
  for (int mode : {0, 2}) {
    ASSERT_EQ(SetSoundLoadMode(mode), 0);
    EXPECT_EQ(LoadSoundFromMemoryImage(slow.data(), static_cast<int>(slow.size()), 1, -1), -1) << mode;
  }
  std::vector<std::string> lines = LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       SJIS("T:音声データのオープンに失敗しましたＷＡＶファイルのストリームイメージのセットアップに失敗しました ")),
            2);
}

// Play-and-wait with the stream thread serving the sound returns once an
// empty sound has ended.
TEST_F(StreamSoundTest, PlayAndWaitOnAnEmptySoundReturns) {
  ASSERT_EQ(EndSoundSystem(), 0);
  g_system.processorCount = 2;
  ASSERT_EQ(StartSoundSystem(), 0);
  ASSERT_NE(g_sound.streamThread, nullptr);
  ASSERT_EQ(SetSoundLoadMode(2), 0);
  Bytes empty = Wave(2, 44100, 16, {});
  int h = LoadSoundFromMemoryImage(empty.data(), static_cast<int>(empty.size()), 1, -1);
  ASSERT_NE(h, -1);
  EXPECT_TRUE(PlayAndWait(h, 20)) << "play-and-wait returned only because the watchdog stopped the sound";
  EXPECT_EQ(CheckSoundPlaying(h), 0);
}

// The played position counts the silence after the data as the cursor moves
// on until the drain stops the buffer; what it reports stops at the total.
TEST_F(StreamSoundTest, ThePlayedPositionStopsAtTheTotalTime) {
  ASSERT_EQ(SetSoundLoadMode(2), 0);
  Bytes wave = Wave(2, 44100, 16, Pcm16(Counted(22050, 0)));  // 0.5 s
  int h = LoadSoundFromMemoryImage(wave.data(), static_cast<int>(wave.size()), 1, -1);
  ASSERT_NE(h, -1);
  ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
  int highest = 0;
  // Read before each refill, so the cursor has run past the data's end by
  // up to 30 ms when the drain has not stopped it yet.
  for (int t = 0; t < 1500; t += 30) {
    platform::testing::AdvanceClockMs(30);
    int position = GetSoundPlayPosition(h);
    EXPECT_LE(position, 500) << "at " << t + 30 << " ms";
    highest = std::max(highest, position);
    ServiceStreamSounds();
  }
  EXPECT_EQ(highest, 500);
  EXPECT_EQ(CheckSoundPlaying(h), 0);
}

}  // namespace

namespace {

// A stop keeps the buffer, its cursors and the place in the source: a start
// with restart 0 goes on with the very next sample.
TEST_F(StreamSoundTest, AStopThenRestartZeroGoesOnWithTheNextSample) {
  ASSERT_EQ(SetSoundLoadMode(2), 0);
  std::vector<int> src = Counted(88200, 0);  // 2 s: still being read when it stops
  Bytes wave = Wave(2, 44100, 16, Pcm16(src));
  int h = LoadSoundFromMemoryImage(wave.data(), static_cast<int>(wave.size()), 1, -1);
  ASSERT_NE(h, -1);
  platform::testing::TakeCapturedAudio();
  ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
  std::vector<std::int16_t> first = PlayFor(300);
  ASSERT_EQ(StopSoundPlayback(h), 0);
  ASSERT_EQ(first.size(), 2u * 13230);
  ExpectPlayed(first, std::vector<int>(src.begin(), src.begin() + 2 * 13230));
  PlayFor(200);  // stopped and served: silence, the place and the buffer kept
  ASSERT_EQ(StartSoundPlayback(h, 1, 0), 0);
  std::vector<std::int16_t> rest = PlayFor(2200);
  ExpectPlayed(rest, std::vector<int>(src.begin() + 2 * 13230, src.end()));
  for (std::size_t i = src.size() - 2 * 13230; i < rest.size(); ++i) ASSERT_EQ(rest[i], 0) << i;
  EXPECT_EQ(CheckSoundPlaying(h), 0);
  // Restart 1 after a stop in the middle starts over.
  ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
  PlayFor(300);
  ASSERT_EQ(StopSoundPlayback(h), 0);
  ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
  ExpectPlayed(PlayFor(300), std::vector<int>(src.begin(), src.begin() + 2 * 13230));
}

// Data that ends within the first fill is followed by silence to the end of
// that fill: a refill that comes late hears nothing left in the ring from
// an earlier run (here a loop play that filled it with the data).
TEST_F(StreamSoundTest, AFirstFillThatEndsInTheDrainIsSilentToItsEnd) {
  ASSERT_EQ(SetSoundLoadMode(2), 0);
  std::vector<int> src = Counted(2205, 0);  // 0.05 s
  Bytes wave = Wave(2, 44100, 16, Pcm16(src));
  int h = LoadSoundFromMemoryImage(wave.data(), static_cast<int>(wave.size()), 1, -1);
  ASSERT_NE(h, -1);
  ASSERT_EQ(StartSoundPlayback(h, 3, 1), 0);
  PlayFor(900);
  ASSERT_EQ(StopSoundPlayback(h), 0);
  platform::testing::TakeCapturedAudio();
  ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
  platform::testing::AdvanceClockMs(600);  // no refill meanwhile
  std::vector<std::int16_t> out = platform::testing::TakeCapturedAudio();
  ExpectPlayed(out, src);
  for (std::size_t i = src.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
  ServiceStreamSounds();
  EXPECT_EQ(CheckSoundPlaying(h), 0);
}

// A sound that shares another's buffer: each start takes the buffer over
// (stopping the other sound), and the owner deleted first stays until its
// last sharer goes.
TEST_F(StreamSoundTest, ASharedBufferIsTakenOverAndOutlivesItsOwnerUntilTheLastSharerGoes) {
  std::vector<int> src = Counted(22050, 0);
  Bytes w = Wave(2, 44100, 16, Pcm16(src));
  int size = static_cast<int>(w.size());
  int a = AddSoundData(-1);
  ASSERT_EQ(AddStreamSoundFromMemory(w.data(), size, 0, a, 2, -1), 0);
  int b = AddSoundData(-1);
  ASSERT_EQ(AddStreamSoundFromMemory(w.data(), size, 0, b, 2, a), 0);
  EXPECT_EQ(FindSound(b)->ownerHandle, a);
  EXPECT_EQ(FindSound(a)->sharerCount, 1);
  EXPECT_FALSE(FindSound(b)->buffers[0].valid);  // no buffer of its own
  ASSERT_EQ(StartSoundPlayback(b, 3, 1), 0);
  PlayFor(100);
  EXPECT_EQ(CheckSoundPlaying(b), 1);
  EXPECT_EQ(CheckSoundPlaying(a), 0);
  platform::testing::AdvanceClockMs(50);  // no refill: the take-over's stop counts these
  ASSERT_EQ(StartSoundPlayback(a, 3, 1), 0);
  EXPECT_EQ(CheckSoundPlaying(a), 1);
  EXPECT_EQ(CheckSoundPlaying(b), 0);
  EXPECT_EQ(GetSoundPlayPosition(b), 150);
  // A sharer's stop leaves the buffer to whoever claims it next: a third
  // sharer primes it without taking it over.
  int c = AddSoundData(-1);
  ASSERT_EQ(AddStreamSoundFromMemory(w.data(), size, 0, c, 2, a), 0);
  ASSERT_EQ(StartSoundPlayback(b, 3, 1), 0);
  ASSERT_EQ(PrimeStreamSound(c), 0);
  EXPECT_EQ(FindSound(c)->primed, 0);  // b holds the buffer
  ASSERT_EQ(StopSoundPlayback(b), 0);
  EXPECT_EQ(FindSound(a)->bufferUser, -1);
  ASSERT_EQ(PrimeStreamSound(c), 0);
  EXPECT_EQ(FindSound(c)->primed, 1);
  EXPECT_EQ(FindSound(a)->bufferUser, c);
  ASSERT_EQ(DestroySoundHandle(c), 0);
  ASSERT_EQ(StopSoundPlayback(a), 0);
  ASSERT_EQ(DestroySoundHandle(a), 0);
  ASSERT_NE(FindSound(a), nullptr);  // kept for its sharer
  EXPECT_EQ(FindSound(a)->deletePending, 1);
  ASSERT_EQ(DestroySoundHandle(b), 0);
  EXPECT_EQ(FindSound(b), nullptr);
  EXPECT_EQ(FindSound(a), nullptr);
}

// Loop play of a sound of two sources jumps back to the first source, not
// to the start of the last one.
TEST_F(StreamSoundTest, LoopPlayOfSeveralSourcesStartsOverAtTheFirst) {
  std::vector<int> a = Counted(13230, 0);     // 0.3 s
  std::vector<int> b = Counted(8820, 20000);  // 0.2 s
  Bytes wa = Wave(2, 44100, 16, Pcm16(a));
  Bytes wb = Wave(2, 44100, 16, Pcm16(b));
  int h = AddSoundData(-1);
  ASSERT_EQ(AddStreamSoundFromMemory(wa.data(), static_cast<int>(wa.size()), 0, h, 2, -1), 0);
  ASSERT_EQ(AddStreamSoundFromMemory(wb.data(), static_cast<int>(wb.size()), 0, h, 2, -1), 0);
  ASSERT_EQ(PrimeStreamSound(h), 0);
  platform::testing::TakeCapturedAudio();
  ASSERT_EQ(StartSoundPlayback(h, 3, 1), 0);
  std::vector<std::int16_t> out = PlayFor(1500);
  std::vector<int> want;
  for (int i = 0; i < 3; ++i) {
    want.insert(want.end(), a.begin(), a.end());
    want.insert(want.end(), b.begin(), b.end());
  }
  ASSERT_EQ(out.size(), want.size());
  ExpectPlayed(out, want);
  EXPECT_EQ(CheckSoundPlaying(h), 1);
}

// The ring and its refills are timed by the format's bytes a second while
// the buffer plays at its sample rate: a rate that cannot give a ring of
// sane size, or that is far from the samples' own, is refused at load as
// an unusable source (whether the file is read from memory or from disk);
// rates within half to twice the samples' own play once and end.
TEST_F(StreamSoundTest, RatesThatCannotTimeTheRingAreRefusedAtLoad) {
  std::vector<int> src = Counted(4410, 0);  // 0.1 s at 44100 Hz, 16-bit stereo (176400 bytes/s)
  struct Case {
    std::uint32_t avg;
    bool usable;
  };
  const Case cases[] = {
      {0x7FFFFFFF, false}, {0x1000000, false}, {1000, false}, {88199, false},
      {88200, true},       {176400, true},     {352800, true}, {352801, false},
  };
  int refused = 0, fromMemory = 0;
  for (const Case& c : cases) {
    Bytes wave = Riff({Chunk("fmt ", Fmt(1, 2, 44100, 16, 4, static_cast<int>(c.avg))),
                       Chunk("data", Pcm16(src))});
    std::ofstream("rate.wav", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(wave.data()), static_cast<std::streamsize>(wave.size()));
    for (int mode : {2, 3}) {
      ASSERT_EQ(SetSoundLoadMode(mode), 0);
      int h = mode == 2 ? LoadSoundFromMemoryImage(wave.data(), static_cast<int>(wave.size()), 1, -1)
                        : LoadSoundFromFile("rate.wav", 1, -1);
      if (!c.usable) {
        EXPECT_EQ(h, -1) << c.avg << " mode " << mode;
        ++refused;
        fromMemory += mode == 2;
        continue;
      }
      ASSERT_NE(h, -1) << c.avg << " mode " << mode;
      platform::testing::TakeCapturedAudio();
      ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
      std::vector<std::int16_t> out = PlayFor(1500);
      ExpectPlayed(out, src);
      for (std::size_t i = src.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0) << c.avg << " at " << i;
      EXPECT_EQ(CheckSoundPlaying(h), 0) << c.avg;
      DestroySoundHandle(h);
    }
  }
  std::vector<std::string> lines = LogLines();
  int opened = 0;
  for (const std::string& line : lines)
    if (line.rfind(SJIS("T:音声データのオープンに失敗しました"), 0) == 0) ++opened;
  EXPECT_EQ(opened, refused);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       SJIS("T:音声データのオープンに失敗しましたＷＡＶファイルのストリームイメージのセットアップに失敗しました ")),
            fromMemory);
}

// The stream thread serves the sounds, in step with the clock.
class StreamThreadTest : public SoundSystemTest {
 protected:
  void SetUp() override {
    SoundSystemTest::SetUp();
    ASSERT_EQ(EndSoundSystem(), 0);
    g_system.processorCount = 2;
    ASSERT_EQ(StartSoundSystem(), 0);
    ASSERT_NE(g_sound.streamThread, nullptr);
    step_ = std::make_unique<StreamThreadStep>();
  }
  void TearDown() override {
    step_.reset();
    SoundSystemTest::TearDown();
  }
  // `ms` of the clock in sleeps of 10 ms; what played meanwhile.
  static std::vector<std::int16_t> Run(int ms) {
    for (int t = 0; t < ms; t += 10) Sleep(10);
    return platform::testing::TakeCapturedAudio();
  }
  static void ExpectOnceThenSilence(const std::vector<std::int16_t>& out, const std::vector<int>& src,
                                    int frames) {
    ExpectPlayed(out, src);
    for (std::size_t i = src.size(); i < out.size(); ++i)
      ASSERT_EQ(out[i], 0) << frames << " frames, at " << i;
  }
  std::unique_ptr<StreamThreadStep> step_;
};

// Sounds shorter than one refill, and the first length longer than an
// eighth of a second (a refill slice of 22048 bytes is 5512 frames): each
// plays once and ends, play-and-wait returns, and a second run plays the
// data again from its start (a source under 16 bytes too).
TEST_F(StreamThreadTest, ShortSoundsPlayOnceAndEnd) {
  ASSERT_EQ(SetSoundLoadMode(2), 0);
  for (int frames : {1, 2, 100, 5513}) {
    std::vector<int> src = Counted(frames, 0);
    Bytes wave = Wave(2, 44100, 16, Pcm16(src));
    int h = LoadSoundFromMemoryImage(wave.data(), static_cast<int>(wave.size()), 1, -1);
    ASSERT_NE(h, -1) << frames;
    platform::testing::TakeCapturedAudio();
    EXPECT_TRUE(PlayAndWait(h)) << frames << " frames: play-and-wait never saw the end";
    std::vector<std::int16_t> out = platform::testing::TakeCapturedAudio();
    ExpectOnceThenSilence(out, src, frames);
    EXPECT_LT(out.size(), 2u * 44100) << frames << " frames ended after a second";
    EXPECT_EQ(CheckSoundPlaying(h), 0) << frames;
    ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
    out = Run(1000);
    ExpectOnceThenSilence(out, src, frames);
    EXPECT_EQ(CheckSoundPlaying(h), 0) << frames;
    EXPECT_EQ(GetSoundPlayPosition(h), 0) << frames;  // rewound
    EXPECT_EQ(DestroySoundHandle(h), 0);
  }
}

// Data whose end lands a frame short of the ring's end, or on it, or a
// frame past it: the cursor reaches the end only after it has gone round
// to the ring's start, and the sound ends all the same.
TEST_F(StreamThreadTest, DataEndingNearTheRingsEndEnds) {
  ASSERT_EQ(SetSoundLoadMode(2), 0);
  for (int frames : {44099, 44100, 44101, 88199}) {
    std::vector<int> src = Counted(frames, 0);
    Bytes wave = Wave(2, 44100, 16, Pcm16(src));
    int h = LoadSoundFromMemoryImage(wave.data(), static_cast<int>(wave.size()), 1, -1);
    ASSERT_NE(h, -1) << frames;
    platform::testing::TakeCapturedAudio();
    ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
    std::vector<std::int16_t> out = Run(frames * 1000 / 44100 + 500);
    ExpectOnceThenSilence(out, src, frames);
    EXPECT_EQ(CheckSoundPlaying(h), 0) << frames << " frames: still playing";
    EXPECT_EQ(DestroySoundHandle(h), 0);
  }
}

// Several short sources with repeats: every copy in order, then the end.
TEST_F(StreamThreadTest, ShortSourcesWithRepeatsPlayInOrderAndEnd) {
  std::vector<int> a = Counted(1, 0), b = Counted(2, 100), c = Counted(100, 200);
  Bytes wa = Wave(2, 44100, 16, Pcm16(a));
  Bytes wb = Wave(2, 44100, 16, Pcm16(b));
  Bytes wc = Wave(2, 44100, 16, Pcm16(c));
  int h = AddSoundData(-1);
  ASSERT_EQ(AddStreamSoundFromMemory(wa.data(), static_cast<int>(wa.size()), 1, h, 2, -1), 0);
  ASSERT_EQ(AddStreamSoundFromMemory(wb.data(), static_cast<int>(wb.size()), 0, h, 0, -1), 0);
  ASSERT_EQ(AddStreamSoundFromMemory(wc.data(), static_cast<int>(wc.size()), 2, h, 2, -1), 0);
  platform::testing::TakeCapturedAudio();
  EXPECT_TRUE(PlayAndWait(h));
  std::vector<int> want = a;
  want.insert(want.end(), a.begin(), a.end());
  want.insert(want.end(), b.begin(), b.end());
  for (int i = 0; i < 3; ++i) want.insert(want.end(), c.begin(), c.end());
  ExpectOnceThenSilence(platform::testing::TakeCapturedAudio(), want, 0);
  EXPECT_EQ(CheckSoundPlaying(h), 0);
}

// Loop play of sounds shorter than a refill repeats them without a gap:
// every refill carries on jumping back, nothing stale plays in between;
// sources that give nothing at all loop as silence.
TEST_F(StreamThreadTest, LoopPlayOfAShortSoundRepeatsItWithoutAGap) {
  ASSERT_EQ(SetSoundLoadMode(2), 0);
  for (int frames : {1, 100, 3000}) {
    std::vector<int> src = Counted(frames, 0);
    Bytes wave = Wave(2, 44100, 16, Pcm16(src));
    int h = LoadSoundFromMemoryImage(wave.data(), static_cast<int>(wave.size()), 1, -1);
    ASSERT_NE(h, -1);
    platform::testing::TakeCapturedAudio();
    ASSERT_EQ(StartSoundPlayback(h, 3, 1), 0);
    std::vector<std::int16_t> out = Run(600);
    ASSERT_GE(out.size(), 2u * 26460);
    for (std::size_t i = 0; i < out.size(); ++i)
      ASSERT_EQ(out[i], src[i % src.size()]) << frames << " frames, at " << i;
    EXPECT_EQ(CheckSoundPlaying(h), 1);
    EXPECT_LE(GetSoundPlayPosition(h), GetSoundTotalTime(h));
    ASSERT_EQ(StopSoundPlayback(h), 0);
    EXPECT_EQ(DestroySoundHandle(h), 0);
  }
  Bytes empty = Wave(2, 44100, 16, {});
  int h = LoadSoundFromMemoryImage(empty.data(), static_cast<int>(empty.size()), 1, -1);
  ASSERT_NE(h, -1);
  platform::testing::TakeCapturedAudio();
  ASSERT_EQ(StartSoundPlayback(h, 3, 1), 0);
  std::vector<std::int16_t> out = Run(300);
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
  EXPECT_EQ(CheckSoundPlaying(h), 1);
}

// A loop window of any length, from one frame to past the ring's size, is
// heard exactly as often as asked (copies from the source's start to the
// window's end), then the sound ends: with play-and-wait and with
// play-and-return. The lengths straddle a refill slice (5,512 frames), the
// first fill (33,075) and the ring (44,100); one window lies past the
// source's end, which then plays whole. Sources converted in advance and
// read from the file itself go the same way.
TEST_F(StreamThreadTest, LoopWindowsOfEveryLengthPlayAsOftenAsAskedAndEnd) {
  const int sourceFrames = 44200;
  std::vector<int> src = Counted(sourceFrames, 0);
  Bytes wave = Wave(2, 44100, 16, Pcm16(src));
  std::ofstream("window.wav", std::ios::binary)
      .write(reinterpret_cast<const char*>(wave.data()), static_cast<std::streamsize>(wave.size()));
  auto check = [&](int sourceType, int window, int repeats, int playType) {
    std::string what = std::to_string(window) + "-frame window, " + std::to_string(repeats) +
                       " repeats, play type " + std::to_string(playType) + ", source type " +
                       std::to_string(sourceType);
    SCOPED_TRACE(what);
    int h = AddSoundData(-1);
    ASSERT_NE(h, -1);
    if (sourceType == 3)
      ASSERT_EQ(AddStreamSoundFromFile("window.wav", repeats, h, 3, -1), 0);
    else
      ASSERT_EQ(AddStreamSoundFromMemory(wave.data(), static_cast<int>(wave.size()), repeats, h, sourceType, -1), 0);
    FindSound(h)->files[0].loopEnd = window;
    std::vector<int> copy(src.begin(), src.begin() + 2 * std::min(window, sourceFrames));
    std::vector<int> want;
    for (int i = 0; i <= repeats; ++i) want.insert(want.end(), copy.begin(), copy.end());
    platform::testing::TakeCapturedAudio();
    if (playType == 0) {
      EXPECT_TRUE(PlayAndWait(h)) << what << ": play-and-wait never saw the end";
    } else {
      ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0) << what;
      // The data's length and a second more for the drain.
      int limit = static_cast<int>(want.size() / 2 * 1000 / 44100) + 1000;
      for (int t = 0; t < limit && CheckSoundPlaying(h) == 1; t += 10) Sleep(10);
    }
    EXPECT_EQ(CheckSoundPlaying(h), 0) << what << ": still playing";
    std::vector<std::int16_t> out = Run(200);
    ExpectPlayed(out, want);
    for (std::size_t i = want.size(); i < out.size(); ++i)
      ASSERT_EQ(out[i], 0) << what << ": heard past the end, at sample " << i;
    EXPECT_EQ(DestroySoundHandle(h), 0);
  };
  const int windows[] = {1,     2,     3,     100,   1000,  5511,  5512,  5513,
                         11025, 33074, 33075, 33076, 44099, 44100, 44101, 50000};
  for (int window : windows)
    for (int repeats : {0, 2})
      for (int playType : {0, 1}) check(2, window, repeats, playType);
  for (int sourceType : {0, 3})
    for (int window : {1, 100, 5513, 44101}) check(sourceType, window, 2, 1);
}

// A window looped for ever jumps back to its start, however short it is:
// first the source's start to the window's end, then the window again and
// again, nothing stale between; in loop play as in a single run. Loop play
// of a window with repeats goes round the repeats.
TEST_F(StreamThreadTest, AShortLoopWindowJumpsBackWithoutStaleData) {
  std::vector<int> src = Counted(30000, 0);
  Bytes wave = Wave(2, 44100, 16, Pcm16(src));
  struct Case {
    int start, end, repeats, playType;
  };
  const Case cases[] = {
      {0, 1, -1, 1},     {0, 1, -1, 3},       {1, 2, -1, 1},       {50, 100, -1, 1},
      {50, 100, -1, 3},  {999, 1000, -1, 1},  {500, 1000, -1, 3},  {100, 5513, -1, 1},
      {100, 20000, -1, 1}, {0, 100, 2, 3},    {0, 1000, 0, 3},
  };
  for (const Case& c : cases) {
    std::string what = std::to_string(c.start) + "-" + std::to_string(c.end) + " repeats " +
                       std::to_string(c.repeats) + " play type " + std::to_string(c.playType);
    int h = AddSoundData(-1);
    ASSERT_NE(h, -1);
    ASSERT_EQ(AddStreamSoundFromMemory(wave.data(), static_cast<int>(wave.size()), c.repeats, h, 2, -1), 0);
    FindSound(h)->files[0].loopStart = c.start;
    FindSound(h)->files[0].loopEnd = c.end;
    platform::testing::TakeCapturedAudio();
    ASSERT_EQ(StartSoundPlayback(h, c.playType, 1), 0) << what;
    std::vector<std::int16_t> out = Run(1200);
    ASSERT_GE(out.size(), 2u * 44100) << what;
    // Frame i of what is heard, by the rule of the case.
    auto frameAt = [&](std::int64_t i) -> std::int64_t {
      if (c.repeats >= 0) return i % c.end;  // every copy from the start
      if (i < c.end) return i;
      return c.start + (i - c.end) % (c.end - c.start);
    };
    for (std::size_t i = 0; i < out.size(); ++i)
      ASSERT_EQ(out[i], src[2 * frameAt(static_cast<std::int64_t>(i / 2)) + i % 2]) << what << ", sample " << i;
    EXPECT_EQ(CheckSoundPlaying(h), 1) << what;
    ASSERT_EQ(StopSoundPlayback(h), 0);
    EXPECT_EQ(DestroySoundHandle(h), 0);
  }
}

// The thread runs at time-critical priority and sleeps 30 ms after each pass.
TEST_F(StreamThreadTest, TheThreadServesEvery30Milliseconds) {
  EXPECT_EQ(GetThreadPriority(g_sound.streamThread), THREAD_PRIORITY_TIME_CRITICAL);
  Run(300);
  std::vector<std::uint32_t> sleeps = StreamThreadStep::ThreadSleeps();
  ASSERT_GE(sleeps.size(), 5u);
  for (std::uint32_t ms : sleeps) EXPECT_EQ(ms, 30u);
}

}  // namespace
