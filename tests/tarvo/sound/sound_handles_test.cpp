// Static sounds: the rotation of buffers, restarts, positions on the
// virtual clock, the 180-second line between static and stream sounds,
// load modes, handle checks and shared sample data.
#include "sound_fixture.h"

#include "tarvo/core/handles.h"

#include <algorithm>
#include <fstream>
#include <set>

namespace {

using SoundHandleTest = SoundSystemTest;

int LoadWave(const Bytes& wave, int buffers) {
  return LoadSoundFromMemoryImage(wave.data(), static_cast<int>(wave.size()), buffers, -1);
}

DWORD PlayCursor(SoundRecord* r, int slot) {
  DWORD p = 0;
  r->buffers[slot].buffer->GetCurrentPosition(&p, nullptr);
  return p;
}

TEST_F(SoundHandleTest, EachStartTakesTheNextBufferAndRestartDecidesAboutAPlayingOne) {
  int h = LoadWave(Wave(2, 44100, 16, Pcm16(Ramp(44100))), 3);
  ASSERT_NE(h, -1);
  EXPECT_EQ(HandleKind(h), HANDLE_SOUND);
  SoundRecord* r = FindSound(h);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->streamFlag, 0);
  EXPECT_EQ(r->bufferCount, 3);
  EXPECT_EQ(r->duplicate[0], 0);
  EXPECT_EQ(r->duplicate[1], 1);
  EXPECT_EQ(r->duplicate[2], 1);
  EXPECT_EQ(r->frequency, 44100);
  const int order[] = {1, 2, 0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
    EXPECT_EQ(r->currentBuffer, order[i]);
    platform::testing::AdvanceClockMs(100);
  }
  // Buffer 1 has played 300 ms; restart 0 leaves it alone.
  EXPECT_EQ(PlayCursor(r, 1), 13230u * 4);
  ASSERT_EQ(StartSoundPlayback(h, 1, 0), 0);
  EXPECT_EQ(r->currentBuffer, 1);
  EXPECT_EQ(PlayCursor(r, 1), 13230u * 4);
  // Restart 1 plays it again from the start.
  r->currentBuffer = 0;
  ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);
  EXPECT_EQ(PlayCursor(r, 1), 0u);
  EXPECT_EQ(CheckSoundPlaying(h), 1);
  platform::testing::AdvanceClockMs(250);
  EXPECT_EQ(GetSoundPlayPosition(h), 250);
  EXPECT_EQ(GetSoundTotalSamples(h), 44100);
  EXPECT_EQ(GetSoundTotalTime(h), 1000);
  ASSERT_EQ(StopSoundPlayback(h), 0);
  EXPECT_EQ(CheckSoundPlaying(h), 0);
  ASSERT_EQ(DestroySoundHandle(h), 0);
  EXPECT_EQ(CheckSoundPlaying(h), -1);
}

TEST_F(SoundHandleTest, WithoutBuffersEveryStartFails) {
  int h = LoadWave(Wave(1, 8000, 8, Bytes(800, 128)), 0);
  ASSERT_NE(h, -1);
  EXPECT_EQ(FindSound(h)->bufferCount, 0);
  EXPECT_EQ(StartSoundPlayback(h, 1, 1), -1);
  EXPECT_EQ(StartSoundPlayback(h, 1, 0), -1);
  EXPECT_EQ(LoadWave(Wave(1, 8000, 8, Bytes(800, 128)), 11), -1);
}

TEST_F(SoundHandleTest, OneHundredAndEightyWholeSecondsStayStaticOneMoreStreams) {
  // 8-bit mono at 8000 Hz: 8000 bytes a second.
  int h = LoadWave(Wave(1, 8000, 8, Bytes(180 * 8000 + 7999, 128)), 1);
  ASSERT_NE(h, -1);
  EXPECT_EQ(FindSound(h)->streamFlag, 0);
  h = LoadWave(Wave(1, 8000, 8, Bytes(181 * 8000, 128)), 1);
  ASSERT_NE(h, -1);
  EXPECT_EQ(FindSound(h)->streamFlag, 1);
  EXPECT_EQ(GetSoundLoadMode(), 0);  // the stream mode was for that load only
  // The device refuses the static buffers: a stream sound as well.
  platform::testing::RefuseSoundBuffers(2, DSBCAPS_STATIC | DSBCAPS_CTRLVOLUME);
  h = LoadWave(Wave(1, 8000, 8, Bytes(8000, 128)), 1);
  ASSERT_NE(h, -1);
  EXPECT_EQ(FindSound(h)->streamFlag, 1);
}

TEST_F(SoundHandleTest, LoadModesAndHandleChecks) {
  struct Case {
    int mode, result, stored;
  };
  const Case cases[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 2}, {3, 0, 3}, {4, -1, 3}, {-1, -1, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(SetSoundLoadMode(c.mode), c.result) << c.mode;
    EXPECT_EQ(GetSoundLoadMode(), c.stored) << c.mode;
  }
  SetSoundLoadMode(0);
  int h = LoadWave(Wave(1, 8000, 8, Bytes(800, 128)), 1);
  ASSERT_NE(h, -1);
  int otherKind = MakeObjectHandle(HandleIndex(h), HandleCheckId(h), HANDLE_GRAPH);
  int staleCheck = MakeObjectHandle(HandleIndex(h), (HandleCheckId(h) + 1) & kHandleCheckMask, HANDLE_SOUND);
  for (int bad : {otherKind, staleCheck, -1, MakeObjectHandle(40000 & 0xFFFF, 0, HANDLE_SOUND)}) {
    EXPECT_EQ(CheckSoundPlaying(bad), -1);
    EXPECT_EQ(StartSoundPlayback(bad, 1, 1), -1);
    EXPECT_EQ(DestroySoundHandle(bad), -1);
  }
  // The product needs more than 64 bits' headroom of the simple formula.
  EXPECT_EQ(SamplesToMilliseconds(0x7FFFFFFFFFFFll, 44100), 0x7FFFFFFF);
  EXPECT_EQ(SamplesToMilliseconds(0x7FFFFFFFll * 1000, 44100000), 2147483647ll * 1000 * 1000 / 44100000);
  EXPECT_EQ(SamplesToMilliseconds(3000000000ll, 48000), 62500000);
  EXPECT_EQ(SamplesToMilliseconds(1, 0), 0);
}

// With 32,768 sounds the next one is refused with its line, by a load as
// by AddSoundData; the last one that fits loads, and a deleted sound makes
// room again.
TEST_F(SoundHandleTest, TheSoundLimitRefusesTheNextLoadWithItsLine) {
  Bytes wave = Wave(2, 44100, 16, Pcm16(Ramp(10)));
  std::vector<int> handles;
  for (int i = 0; i < 32767; ++i) {
    handles.push_back(AddSoundData(-1));
    ASSERT_NE(handles.back(), -1) << i;
  }
  int last = LoadWave(wave, 1);
  ASSERT_NE(last, -1);
  EXPECT_EQ(LoadWave(wave, 1), -1);
  EXPECT_EQ(AddSoundData(-1), -1);
  std::vector<std::string> lines = LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), SJIS("T:サウンドの数が許容量を越えました")), 2);
  ASSERT_EQ(DestroySoundHandle(handles[1000]), 0);
  int again = LoadWave(wave, 1);
  EXPECT_NE(again, -1);
  EXPECT_EQ(CheckSoundPlaying(again), 0);
}

// A file loaded with more than ten buffers gets ten (every one of them
// taken in turn by the starts); an image in memory with more is refused.
TEST_F(SoundHandleTest, AFileLoadedWithMoreThanTenBuffersGetsTen) {
  Bytes wave = Wave(2, 44100, 16, Pcm16(Ramp(4410)));
  std::ofstream("ten.wav", std::ios::binary)
      .write(reinterpret_cast<const char*>(wave.data()), static_cast<std::streamsize>(wave.size()));
  for (int count : {1, 10, 11, 1000}) {
    int h = LoadSoundFromFile("ten.wav", count, -1);
    ASSERT_NE(h, -1) << count;
    SoundRecord* r = FindSound(h);
    ASSERT_EQ(r->bufferCount, std::min(count, 10)) << count;
    std::set<int> taken;
    for (int i = 0; i < 12; ++i) {
      ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0) << count;
      taken.insert(r->currentBuffer);
    }
    EXPECT_EQ(taken.size(), static_cast<std::size_t>(std::min(count, 10))) << count;
    EXPECT_EQ(DestroySoundHandle(h), 0);
  }
  EXPECT_EQ(LoadWave(wave, 11), -1);
  EXPECT_NE(LoadWave(wave, 10), -1);
}

TEST_F(SoundHandleTest, SharedSamplesGoWithTheLastRecord) {
  int h = LoadWave(Wave(1, 8000, 8, Bytes(800, 128)), 1);
  ASSERT_NE(h, -1);
  SoundRecord* r = FindSound(h);
  int copy = AddSoundData(-1);
  ASSERT_NE(copy, -1);
  ASSERT_EQ(CreateSoundBuffers(h, &r->format, 0, 0, 2, copy), 0);
  SoundRecord* c = FindSound(copy);
  EXPECT_EQ(c->duplicate[0], 1);
  EXPECT_EQ(c->bufferCount, 2);
  c->pcmData = r->pcmData;
  c->pcmSize = r->pcmSize;
  c->dataRefCount = r->dataRefCount;
  c->format = r->format;
  *r->dataRefCount += 1;
  std::int32_t* count = r->dataRefCount;
  const int blocks = g_system.memory.count;
  ASSERT_EQ(DestroySoundHandle(h), 0);
  EXPECT_EQ(*count, 1);
  EXPECT_EQ(g_system.memory.count, blocks - 1);  // only the record
  ASSERT_EQ(DestroySoundHandle(copy), 0);
  EXPECT_EQ(g_system.memory.count, blocks - 4);  // record, samples and count
}

// Restart 0 starts the next buffer where the buffer used last stands; the
// next-play overrides apply to one start only, on static and stream sounds.
TEST_F(SoundHandleTest, RestartZeroTakesTheLastPlayCursorAndOverridesLastOneStart) {
  int h = LoadWave(Wave(2, 44100, 16, Pcm16(Ramp(44100))), 2);
  ASSERT_NE(h, -1);
  SoundRecord* r = FindSound(h);
  ASSERT_EQ(StartSoundPlayback(h, 1, 1), 0);  // buffer 1
  ASSERT_EQ(r->currentBuffer, 1);
  platform::testing::AdvanceClockMs(100);
  ASSERT_EQ(StopSoundPlayback(h), 0);
  ASSERT_EQ(StartSoundPlayback(h, 1, 0), 0);  // buffer 0, from buffer 1's cursor
  ASSERT_EQ(r->currentBuffer, 0);
  EXPECT_EQ(PlayCursor(r, 0), 4410u * 4);
  ASSERT_EQ(StopSoundPlayback(h), 0);

  Bytes streamed = Wave(2, 44100, 16, Pcm16(Ramp(44100)));
  ASSERT_EQ(SetSoundLoadMode(2), 0);
  int s = LoadWave(streamed, 1);
  ASSERT_NE(s, -1);
  ASSERT_EQ(FindSound(s)->streamFlag, 1);
  for (int sound : {h, s}) {
    SoundRecord* rec = FindSound(sound);
    rec->nextVolumeSet = rec->nextPanSet = rec->nextFrequencySet = 1;
    rec->nextVolume = -1200;
    rec->nextPan = 300;
    rec->nextFrequency = 22050;
    for (int start = 0; start < 2; ++start) {
      ASSERT_EQ(StartSoundPlayback(sound, 1, 1), 0);
      IDirectSoundBuffer* b = rec->buffers[rec->currentBuffer].buffer;
      LONG volume = 1, pan = 1;
      DWORD frequency = 1;
      b->GetVolume(&volume);
      b->GetPan(&pan);
      b->GetFrequency(&frequency);
      EXPECT_EQ(volume, start == 0 ? -1200 : 0) << sound << " start " << start;
      EXPECT_EQ(pan, start == 0 ? 300 : 0) << sound << " start " << start;
      EXPECT_EQ(frequency, start == 0 ? 22050u : 44100u) << sound << " start " << start;
      EXPECT_EQ(rec->nextVolumeSet + rec->nextPanSet + rec->nextFrequencySet, 0);
      ASSERT_EQ(StopSoundPlayback(sound), 0);
    }
  }
}

// A static sound loops only with play type 3; every other type plays it
// once (type 2 has the bit that means loop play for stream sounds), and
// type 0 waits for the end.
TEST_F(SoundHandleTest, OnlyPlayTypeThreeLoopsAStaticSound) {
  std::vector<int> src = Ramp(4410, 1, 7);  // 0.1 s
  int h = LoadWave(Wave(2, 44100, 16, Pcm16(src)), 1);
  ASSERT_NE(h, -1);
  for (int type : {1, 2, 3}) {
    platform::testing::TakeCapturedAudio();
    ASSERT_EQ(StartSoundPlayback(h, type, 1), 0);
    platform::testing::AdvanceClockMs(250);
    std::vector<std::int16_t> out = platform::testing::TakeCapturedAudio();
    ASSERT_EQ(out.size(), 2u * 11025);
    bool loops = type == 3;
    EXPECT_EQ(CheckSoundPlaying(h), loops ? 1 : 0) << type;
    for (std::size_t i = 0; i < out.size(); ++i) {
      int want = i < src.size() || loops ? src[i % src.size()] : 0;
      ASSERT_EQ(out[i], want) << "type " << type << " at " << i;
    }
    ASSERT_EQ(StopSoundPlayback(h), 0);
  }
  // Type 0 plays once and returns at the end.
  platform::testing::TakeCapturedAudio();
  ASSERT_EQ(StartSoundPlayback(h, 0, 1), 0);
  EXPECT_EQ(CheckSoundPlaying(h), 0);
  std::vector<std::int16_t> out = platform::testing::TakeCapturedAudio();
  ASSERT_GE(out.size(), src.size());
  for (std::size_t i = 0; i < src.size(); ++i) ASSERT_EQ(out[i], src[i]) << "type 0 at " << i;
}

// The total time rounds down to whole milliseconds, static or streamed;
// a stream buffer holds one second of the format, whole blocks, even past
// the 20 bits a slower format needs.
TEST_F(SoundHandleTest, TotalTimesAndTheStreamBufferOfAFastFormat) {
  Bytes wave = Wave(2, 44100, 16, Pcm16(Ramp(4409)));  // 99.98 ms
  for (int mode : {0, 2}) {
    ASSERT_EQ(SetSoundLoadMode(mode), 0);
    int h = LoadWave(wave, 1);
    ASSERT_NE(h, -1);
    EXPECT_EQ(FindSound(h)->streamFlag, mode == 2 ? 1 : 0);
    EXPECT_EQ(GetSoundTotalSamples(h), 4409) << mode;
    EXPECT_EQ(GetSoundTotalTime(h), 99) << mode;
    DestroySoundHandle(h);
  }
  // 96000 Hz, 8 channels of 16 bits: 1,536,000 bytes a second.
  Bytes fast = Wave(8, 96000, 16, Bytes(16 * 960, 1));
  ASSERT_EQ(SetSoundLoadMode(2), 0);
  int h = LoadWave(fast, 1);
  ASSERT_NE(h, -1);
  DSBCAPS caps{};
  caps.dwSize = sizeof caps;
  ASSERT_EQ(FindSound(h)->buffers[0].buffer->GetCaps(&caps), DS_OK);
  EXPECT_EQ(caps.dwBufferBytes, 1536000u);
  EXPECT_EQ(FindSound(h)->streamBufferSize, 1536000);
  EXPECT_EQ(GetSoundTotalTime(h), 10);
}

}  // namespace
