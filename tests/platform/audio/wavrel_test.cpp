// "Wavrel.dll" as a program finds it: by name through the module table,
// its five exports bound by name, Ogg Vorbis made here by libvorbisenc
// decoded into buffers of a DirectSound object on the headless mixer.
#include "platform/wavrel.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ogg_pages.h"
#include "platform/testing.h"
#include "support/ogg_shapes.h"
#include "platform/win32.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using test_support::EncodeTone;

// What libvorbisfile itself makes of the bytes, as 16-bit samples.
std::vector<std::int16_t> Reference(const Bytes& ogg) {
  OggVorbis_File f;
  std::vector<std::int16_t> samples;
  FILE* file = fmemopen(const_cast<std::uint8_t*>(ogg.data()), ogg.size(), "rb");
  if (!file || ov_open(file, &f, nullptr, 0) != 0) return samples;
  char buffer[4096];
  int section = 0;
  long got;
  while ((got = ov_read(&f, buffer, sizeof buffer, 0, 2, 1, &section)) > 0) {
    const auto* s = reinterpret_cast<const std::int16_t*>(buffer);
    samples.insert(samples.end(), s, s + got / 2);
  }
  ov_clear(&f);
  return samples;
}

struct Exports {
  WavrelInitializeProc initialize = nullptr;
  WavrelUninitializeProc uninitialize = nullptr;
  WavrelCreateInstanceFromFileExProc fromFile = nullptr;
  WavrelCreateInstanceFromMemoryProc fromMemory = nullptr;
  WavrelGetLastErrorProc lastError = nullptr;
};

class WavrelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::UseHeadless();
    platform::testing::ResetAbsences();
    platform::testing::ResetSoundDevice();
    char dir[] = "/tmp/wavrel_test_XXXXXX";
    dir_ = mkdtemp(dir);
    ASSERT_EQ(DirectSoundCreate8(nullptr, &ds8_, nullptr), DS_OK);
    ASSERT_EQ(ds8_->QueryInterface(IID_IDirectSound, reinterpret_cast<void**>(&ds_)), S_OK);
    module_ = LoadLibraryA(".\\Wavrel.dll");
    ASSERT_NE(module_, nullptr);
    auto bind = [&](auto& proc, const char* name) {
      proc = reinterpret_cast<std::remove_reference_t<decltype(proc)>>(
          reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
      ASSERT_NE(proc, nullptr) << name;
    };
    bind(x_.initialize, "Wavrel_Initialize");
    bind(x_.uninitialize, "Wavrel_Uninitialize");
    bind(x_.fromFile, "Wavrel_CreateInstanceFromFileEx");
    bind(x_.fromMemory, "Wavrel_CreateInstanceFromMemory");
    bind(x_.lastError, "Wavrel_GetLastError");
    platform::testing::StartAudioCapture();
  }
  void TearDown() override {
    platform::testing::StopAudioCapture();
    if (x_.uninitialize) x_.uninitialize();
    if (module_) FreeLibrary(module_);
    if (ds_) ds_->Release();
    if (ds8_) ds8_->Release();
    std::string command = "rm -rf " + dir_;
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  // Writes `prefix` junk bytes, the sound, and 7 more bytes; returns the
  // file's Windows-shaped path.
  std::string WriteFileWith(const Bytes& sound, std::size_t prefix) {
    std::string posix = dir_ + "/pack.bin";
    FILE* f = std::fopen(posix.c_str(), "wb");
    Bytes junk(prefix, 0xAB);
    if (!junk.empty()) std::fwrite(junk.data(), 1, junk.size(), f);
    if (!sound.empty()) std::fwrite(sound.data(), 1, sound.size(), f);
    std::fwrite("trailer", 1, 7, f);
    std::fclose(f);
    std::string path = "C:" + posix;
    for (char& c : path)
      if (c == '/') c = '\\';
    return path;
  }

  std::string LastError() {
    char text[512];
    std::memset(text, 'x', sizeof text);
    x_.lastError(text);
    return text;
  }

  std::string dir_;
  IDirectSound8* ds8_ = nullptr;
  IDirectSound* ds_ = nullptr;
  HMODULE module_ = nullptr;
  Exports x_;
};

TEST_F(WavrelTest, DecodesTheFilesRangeIntoABufferThatPlaysTheSamplesExactly) {
  Bytes ogg = EncodeTone(2, 44100, 4410);
  std::vector<std::int16_t> expected = Reference(ogg);
  ASSERT_EQ(expected.size(), 4410u * 2);
  EXPECT_EQ(x_.initialize(0, &ds_, 0, 0), 1);
  std::string path = WriteFileWith(ogg, 100);
  WavrelInstance* sound = x_.fromFile(path.c_str(), 100, static_cast<DWORD>(ogg.size()), 0);
  ASSERT_NE(sound, nullptr) << LastError();
  EXPECT_FALSE(sound->IsPlaying());
  ASSERT_EQ(sound->Play(0, 0), DS_OK);
  EXPECT_TRUE(sound->IsPlaying());
  platform::testing::AdvanceClockMs(200);
  EXPECT_FALSE(sound->IsPlaying());  // 100 ms long: it ended by itself
  std::vector<std::int16_t> out = platform::testing::TakeCapturedAudio();
  ASSERT_GE(out.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));

  // Stop rewinds: the next play starts at the beginning again.
  ASSERT_EQ(sound->Play(0, 0), DS_OK);
  platform::testing::AdvanceClockMs(50);
  ASSERT_EQ(sound->Stop(), DS_OK);
  EXPECT_FALSE(sound->IsPlaying());
  platform::testing::TakeCapturedAudio();
  ASSERT_EQ(sound->Play(0, 0), DS_OK);
  platform::testing::AdvanceClockMs(10);
  out = platform::testing::TakeCapturedAudio();
  ASSERT_GE(out.size(), 20u);
  EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 20, out.begin()));

  // Volume 0 is silent.
  ASSERT_EQ(sound->SetVolume(0.0f), DS_OK);
  EXPECT_EQ(sound->GetVolume(), 0.0f);
  platform::testing::AdvanceClockMs(10);
  out = platform::testing::TakeCapturedAudio();
  for (std::int16_t s : out) ASSERT_EQ(s, 0);
  sound->Release();

  // From memory, mono at another rate: the buffer is made in the stream's own format.
  Bytes mono = EncodeTone(1, 22050, 2205);
  sound = x_.fromMemory(mono.data(), static_cast<DWORD>(mono.size()), 0);
  ASSERT_NE(sound, nullptr) << LastError();
  sound->Release();
}

// PCM WAVE is taken as it is: its samples play unchanged.
TEST_F(WavrelTest, PcmWaveFilesPlayTheirOwnSamples) {
  std::vector<std::int16_t> samples;
  for (int i = 0; i < 441; ++i) {
    samples.push_back(static_cast<std::int16_t>(i * 50));
    samples.push_back(static_cast<std::int16_t>(-i * 50));
  }
  auto u32 = [](Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const std::uint8_t fmt[16] = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0};
  Bytes wave = {'R', 'I', 'F', 'F'};
  u32(wave, 0);
  wave.insert(wave.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  u32(wave, 16);
  wave.insert(wave.end(), fmt, fmt + 16);
  wave.insert(wave.end(), {'d', 'a', 't', 'a'});
  u32(wave, static_cast<std::uint32_t>(samples.size() * 2));
  const auto* raw = reinterpret_cast<const std::uint8_t*>(samples.data());
  wave.insert(wave.end(), raw, raw + samples.size() * 2);
  ASSERT_EQ(x_.initialize(0, &ds_, 0, 0), 1);
  WavrelInstance* sound = x_.fromMemory(wave.data(), static_cast<DWORD>(wave.size()), 0);
  ASSERT_NE(sound, nullptr) << LastError();
  ASSERT_EQ(sound->Play(0, 0), DS_OK);
  platform::testing::AdvanceClockMs(20);
  std::vector<std::int16_t> out = platform::testing::TakeCapturedAudio();
  ASSERT_GE(out.size(), samples.size());
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), out.begin()));
  sound->Release();
  // Chunks follow one another at size + 8 with no pad byte after an odd
  // size: a chunk of 3 bytes before "data" is stepped over exactly.
  Bytes odd(wave.begin(), wave.begin() + 36);
  odd.insert(odd.end(), {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c'});
  odd.insert(odd.end(), wave.begin() + 36, wave.end());
  sound = x_.fromMemory(odd.data(), static_cast<DWORD>(odd.size()), 0);
  ASSERT_NE(sound, nullptr) << LastError();
  platform::testing::StartSoundStartLog();
  ASSERT_EQ(sound->Play(0, 0), DS_OK);
  std::vector<platform::testing::SoundStart> starts = platform::testing::TakeSoundStarts();
  platform::testing::StopSoundStartLog();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].bytes, samples.size() * 2);
  EXPECT_EQ(starts[0].hash, platform::testing::SoundSampleHash(samples.data(), samples.size() * 2));
  sound->Release();
  // A "data" chunk longer than the file is refused.
  wave[40] = 0xFF;
  wave[41] = 0xFF;
  EXPECT_EQ(x_.fromMemory(wave.data(), static_cast<DWORD>(wave.size()), 0), nullptr);
  EXPECT_EQ(LastError(), "Wavrel: not a PCM WAVE file");
}

// The sound buffer holds the whole stream or nothing: a stream that would
// decode to less than its packets hold (a page damaged or lost at the start,
// in the middle or at the end, a stream cut inside a page, granule positions
// forged to claim more or fewer frames) is refused with its reason, from
// memory and from a range of a file, and no buffer of a claimed size is ever
// made. A stream cut after a whole page, or whose positions are all ahead by
// the same amount, plays all that it holds.
TEST_F(WavrelTest, AStreamThatDecodesShortOfItsPacketsIsRefused) {
  ASSERT_EQ(x_.initialize(0, &ds_, 0, 0), 1);
  const Bytes ogg = EncodeTone(1, 22050, 20 * 22050);  // twenty seconds, pages of about two
  for (const test_support::OggDamage& c : test_support::OggDamages(ogg)) {
    SCOPED_TRACE(c.what);
    std::string path = WriteFileWith(c.bytes, 3);
    WavrelInstance* made[2] = {x_.fromMemory(c.bytes.data(), static_cast<DWORD>(c.bytes.size()), 0), nullptr};
    const std::string memoryError = LastError();
    made[1] = x_.fromFile(path.c_str(), 3, static_cast<DWORD>(c.bytes.size()), 0);
    const std::string fileError = LastError();
    if (!c.reason.empty()) {
      EXPECT_EQ(made[0], nullptr);
      EXPECT_EQ(made[1], nullptr);
      EXPECT_EQ(memoryError, "Wavrel: " + c.reason);
      EXPECT_EQ(fileError, "Wavrel: " + c.reason);
      continue;
    }
    EXPECT_EQ(Reference(c.bytes).size(), static_cast<std::size_t>(c.frames));  // what the stream holds
    for (WavrelInstance* sound : made) {
      ASSERT_NE(sound, nullptr) << memoryError << " / " << fileError;
      platform::testing::StartSoundStartLog();
      sound->Play(0, 0);
      std::vector<platform::testing::SoundStart> starts = platform::testing::TakeSoundStarts();
      platform::testing::StopSoundStartLog();
      ASSERT_EQ(starts.size(), 1u);
      EXPECT_EQ(starts[0].bytes, static_cast<std::uint64_t>(c.frames) * 2);  // 16-bit mono
      sound->Release();
    }
  }
  // The whole stream still decodes, to exactly its own length.
  WavrelInstance* sound = x_.fromMemory(ogg.data(), static_cast<DWORD>(ogg.size()), 0);
  ASSERT_NE(sound, nullptr) << LastError();
  sound->Release();
}

// Bytes that hold no page, before the first page, between pages or after
// the last (padding, tags), carry no sound: the stream loads whole from
// memory and from a range of a file, the very samples of the clean stream.
// Damaged pages amid such bytes are still refused for their damage.
TEST_F(WavrelTest, BytesBesideThePagesArePassedOverAndTheWholeSoundLoads) {
  ASSERT_EQ(x_.initialize(0, &ds_, 0, 0), 1);
  const Bytes ogg = EncodeTone(2, 44100, 44100, 512);
  const std::vector<std::int16_t> clean = Reference(ogg);
  ASSERT_EQ(clean.size(), 44100u * 2);
  const std::uint64_t hash = platform::testing::SoundSampleHash(clean.data(), clean.size() * 2);
  for (const test_support::OggSurrounded& c : test_support::OggWithBytesAround(ogg)) {
    SCOPED_TRACE(c.what);
    if (!c.rawReaderStops) {
      EXPECT_EQ(Reference(c.bytes), clean);  // the library's own reader decodes it whole
    }
    const std::string path = WriteFileWith(c.bytes, 5);
    WavrelInstance* made[2] = {x_.fromMemory(c.bytes.data(), static_cast<DWORD>(c.bytes.size()), 0), nullptr};
    const std::string memoryError = LastError();
    made[1] = x_.fromFile(path.c_str(), 5, static_cast<DWORD>(c.bytes.size()), 0);
    const std::string fileError = LastError();
    for (WavrelInstance* sound : made) {
      ASSERT_NE(sound, nullptr) << memoryError << " / " << fileError;
      platform::testing::StartSoundStartLog();
      sound->Play(0, 0);
      std::vector<platform::testing::SoundStart> starts = platform::testing::TakeSoundStarts();
      platform::testing::StopSoundStartLog();
      ASSERT_EQ(starts.size(), 1u);
      EXPECT_EQ(starts[0].bytes, clean.size() * 2);
      EXPECT_EQ(starts[0].hash, hash);
      sound->Release();
    }
  }
  for (const test_support::OggDamage& c : test_support::OggDamagesAmidBytes(ogg)) {
    SCOPED_TRACE(c.what);
    const std::string path = WriteFileWith(c.bytes, 5);
    EXPECT_EQ(x_.fromMemory(c.bytes.data(), static_cast<DWORD>(c.bytes.size()), 0), nullptr);
    EXPECT_EQ(LastError(), "Wavrel: " + c.reason);
    EXPECT_EQ(x_.fromFile(path.c_str(), 5, static_cast<DWORD>(c.bytes.size()), 0), nullptr);
    EXPECT_EQ(LastError(), "Wavrel: " + c.reason);
  }
}

// Streams of every length a sound might have, in one or two channels, pass
// the page check: a last page trims within its own packets.
TEST_F(WavrelTest, StreamsOfEveryShortLengthLoadWhole) {
  ASSERT_EQ(x_.initialize(0, &ds_, 0, 0), 1);
  for (int channels : {1, 2})
    for (int frames : {2, 3, 63, 64, 65, 127, 128, 129, 255, 256, 257, 511, 512, 513, 1023, 1024, 1025, 2047,
                       2048, 2049, 4410, 22050, 44100 + 17}) {
      SCOPED_TRACE(std::to_string(channels) + " x " + std::to_string(frames));
      const Bytes ogg = EncodeTone(channels, 44100, frames);
      WavrelInstance* sound = x_.fromMemory(ogg.data(), static_cast<DWORD>(ogg.size()), 0);
      ASSERT_NE(sound, nullptr) << LastError();
      sound->Release();
    }
}

// A sound shorter than the smallest buffer DirectSound makes (4 bytes: one
// frame of 16-bit mono is 2) loads and plays its samples, then silence up
// to that size, from Ogg Vorbis and from WAVE alike (silence is 0x80 in
// 8-bit samples). Sounds of 4 bytes or more are taken as they are.
TEST_F(WavrelTest, SoundsShorterThanTheSmallestBufferPlayFollowedBySilence) {
  ASSERT_EQ(x_.initialize(0, &ds_, 0, 0), 1);
  auto wave = [](int channels, int bits, const Bytes& data) {
    auto u32 = [](Bytes& b, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const std::uint32_t block = static_cast<std::uint32_t>(channels * bits / 8), rate = 22050;
    Bytes w = {'R', 'I', 'F', 'F'};
    u32(w, 0);
    w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32(w, 16);
    w.insert(w.end(), {1, 0, static_cast<std::uint8_t>(channels), 0});
    u32(w, rate);
    u32(w, rate * block);
    w.insert(w.end(), {static_cast<std::uint8_t>(block), 0, static_cast<std::uint8_t>(bits), 0});
    w.insert(w.end(), {'d', 'a', 't', 'a'});
    u32(w, static_cast<std::uint32_t>(data.size()));
    w.insert(w.end(), data.begin(), data.end());
    return w;
  };
  auto pcm = [](const std::vector<std::int16_t>& samples) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(samples.data());
    return Bytes(raw, raw + samples.size() * 2);
  };
  const Bytes mono = EncodeTone(1, 44100, 1), stereo = EncodeTone(2, 44100, 1);
  ASSERT_EQ(Reference(mono).size(), 1u);
  Bytes monoPlayed = pcm(Reference(mono)), stereoPlayed = pcm(Reference(stereo));
  monoPlayed.insert(monoPlayed.end(), {0, 0});
  struct Case {
    const char* name;
    Bytes file, played;
  } cases[] = {
      {"Ogg, one frame of mono", mono, monoPlayed},
      {"Ogg, one frame of stereo", stereo, stereoPlayed},
      {"WAVE, one frame of 16-bit mono", wave(1, 16, {0x34, 0x12}), {0x34, 0x12, 0, 0}},
      {"WAVE, one frame of 8-bit mono", wave(1, 8, {0x10}), {0x10, 0x80, 0x80, 0x80}},
      {"WAVE, three frames of 8-bit mono", wave(1, 8, {1, 2, 3}), {1, 2, 3, 0x80}},
      {"WAVE, one frame of 8-bit stereo", wave(2, 8, {7, 9}), {7, 9, 0x80, 0x80}},
      {"WAVE, four frames of 8-bit mono", wave(1, 8, {1, 2, 3, 4}), {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WavrelInstance* sound = x_.fromMemory(c.file.data(), static_cast<DWORD>(c.file.size()), 0);
    ASSERT_NE(sound, nullptr) << LastError();
    platform::testing::StartSoundStartLog();
    ASSERT_EQ(sound->Play(0, 0), DS_OK);
    std::vector<platform::testing::SoundStart> starts = platform::testing::TakeSoundStarts();
    platform::testing::StopSoundStartLog();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].bytes, c.played.size());
    EXPECT_EQ(starts[0].hash, platform::testing::SoundSampleHash(c.played.data(), c.played.size()));
    sound->Release();
  }
}

TEST_F(WavrelTest, RefusalsSayWhy) {
  Bytes ogg = EncodeTone(1, 22050, 2205);
  std::string path = WriteFileWith(ogg, 16);
  EXPECT_EQ(x_.fromFile(path.c_str(), 16, static_cast<DWORD>(ogg.size()), 0), nullptr);
  EXPECT_EQ(LastError(), "Wavrel: no DirectSound object (Wavrel_Initialize)");
  IDirectSound* none = nullptr;
  EXPECT_EQ(x_.initialize(0, &none, 0, 0), 0);
  EXPECT_EQ(x_.initialize(0, &ds_, 0, 0), 1);

  Bytes truncated(ogg.begin(), ogg.begin() + static_cast<std::ptrdiff_t>(ogg.size() / 2));
  Bytes notVorbis(ogg.size(), 0);
  std::memcpy(notVorbis.data(), "RIFF", 4);
  Bytes threeChannels = EncodeTone(3, 22050, 2205);
  // The sample rate as the stream's first header states it (the page's
  // checksum made to match): 200,000 is the most a buffer plays.
  auto stating = [&](std::uint32_t rate) {
    Bytes b = ogg;
    const auto first = test_support::OggPages(b)[0];
    const std::size_t body = first.first + 27 + b[first.first + 26];
    for (int i = 0; i < 4; ++i) b[body + 12 + i] = static_cast<std::uint8_t>(rate >> (8 * i));
    test_support::SetOggGranule(b, first.first, first.second, test_support::OggGranule(b, first.first));
    return b;
  };
  Bytes tooFast = stating(200001), fastest = stating(200000);
  WavrelInstance* edge = x_.fromMemory(fastest.data(), static_cast<DWORD>(fastest.size()), 0);
  ASSERT_NE(edge, nullptr) << LastError();
  edge->Release();
  Bytes empty;
  struct Case {
    const char* name;
    std::string path;
    DWORD offset, size;
    std::string error;
  } cases[] = {
      {"past the end", path, 16, static_cast<DWORD>(ogg.size()) + 8,
       "Wavrel: cannot read the sound's bytes from " + path},
      {"offset wraps", path, 0xFFFFFFF0u, 0x20, "Wavrel: cannot read the sound's bytes from " + path},
      {"no file", "C:\\no\\such\\file.ogg", 0, 10, "Wavrel: cannot open C:\\no\\such\\file.ogg"},
      {"starts inside the stream", path, 16 + 200, static_cast<DWORD>(ogg.size()) - 200,
       "Wavrel: not an Ogg Vorbis stream"},
      {"no bytes", path, 16, 0, "Wavrel: not an Ogg Vorbis stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(x_.fromFile(c.path.c_str(), c.offset, c.size, 0), nullptr);
    EXPECT_EQ(LastError(), c.error);
  }
  struct MemoryCase {
    const char* name;
    const Bytes* bytes;
    std::string error;
  } memoryCases[] = {
      {"not Vorbis", &notVorbis, "Wavrel: not an Ogg Vorbis stream"},
      {"three channels", &threeChannels, "Wavrel: unsupported channel count or sample rate"},
      {"200,001 frames a second", &tooFast, "Wavrel: unsupported channel count or sample rate"},
      {"no bytes", &empty, "Wavrel: not an Ogg Vorbis stream"},
  };
  for (const MemoryCase& c : memoryCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(x_.fromMemory(c.bytes->data(), static_cast<DWORD>(c.bytes->size()), 0), nullptr);
    EXPECT_EQ(LastError(), c.error);
  }
  // A file of no bytes at all.
  std::FILE* emptyFile = std::fopen((dir_ + "/empty.ogg").c_str(), "wb");
  ASSERT_NE(emptyFile, nullptr);
  std::fclose(emptyFile);
  std::string emptyPath = "C:" + dir_ + "/empty.ogg";
  for (char& c : emptyPath)
    if (c == '/') c = '\\';
  EXPECT_EQ(x_.fromFile(emptyPath.c_str(), 0, 0, 0), nullptr);
  EXPECT_EQ(LastError(), "Wavrel: not an Ogg Vorbis stream");
  // A cut stream either fails cleanly or plays what there is, never more.
  if (WavrelInstance* cut = x_.fromMemory(truncated.data(), static_cast<DWORD>(truncated.size()), 0))
    cut->Release();

  // Without buffers to spare on the device.
  platform::testing::RefuseSoundBuffers(1);
  EXPECT_EQ(x_.fromMemory(ogg.data(), static_cast<DWORD>(ogg.size()), 0), nullptr);
  EXPECT_EQ(LastError(), "Wavrel: the sound buffer could not be made");
}

TEST_F(WavrelTest, TheModuleAndEachExportCanBeMadeAbsent) {
  platform::testing::SetModuleAbsent("Wavrel.dll", true);
  EXPECT_EQ(LoadLibraryA(".\\Wavrel.dll"), nullptr);
  platform::testing::SetModuleAbsent("Wavrel.dll", false);
  platform::testing::SetExportAbsent("Wavrel.dll", "Wavrel_CreateInstanceFromMemory", true);
  HMODULE again = LoadLibraryA("wavrel.dll");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetProcAddress(again, "Wavrel_CreateInstanceFromMemory"), nullptr);
  EXPECT_NE(GetProcAddress(again, "Wavrel_GetLastError"), nullptr);
  FreeLibrary(again);
}

}  // namespace

// Generated streams of the shapes the framing allows (chains, pages of
// every size, pages that end no packet, empty closing pages, other streams
// beside the sound, bytes before, between and after): each plays just what
// the library's reader decodes after a seek to the start, or is refused
// with its reason; one whose reader states just that length loads.
TEST_F(WavrelTest, GeneratedStreamsPlayWhatTheirPagesHoldOrAreRefused) {
  ASSERT_EQ(x_.initialize(0, &ds_, 0, 0), 1);
  // Closed by an empty page of position -1: the length of the last page
  // that states one, though the library's reader states none.
  const Bytes closed = test_support::OggWithEmptyClosingPage(EncodeTone(2, 44100, 20000, 512), true);
  const std::size_t closedSamples = test_support::VorbisAfterSeek(closed).samples.size();
  ASSERT_GE(closedSamples, 20000u * 2);
  WavrelInstance* whole = x_.fromMemory(closed.data(), static_cast<DWORD>(closed.size()), 0);
  ASSERT_NE(whole, nullptr) << LastError();
  platform::testing::StartSoundStartLog();
  whole->Play(0, 0);
  std::vector<platform::testing::SoundStart> played = platform::testing::TakeSoundStarts();
  platform::testing::StopSoundStartLog();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].bytes, closedSamples * 2);
  whole->Release();
  // Two files of 3,000 frames joined play all 6,000 (the reader's open alone
  // loses the first); links of another rate are refused, never played at
  // the first's.
  auto joined = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Bytes twice = joined(EncodeTone(2, 44100, 3000, 0, 1), EncodeTone(2, 44100, 3000, 0, 2));
  WavrelInstance* chain = x_.fromMemory(twice.data(), static_cast<DWORD>(twice.size()), 0);
  ASSERT_NE(chain, nullptr) << LastError();
  platform::testing::StartSoundStartLog();
  chain->Play(0, 0);
  played = platform::testing::TakeSoundStarts();
  platform::testing::StopSoundStartLog();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].bytes, 6000u * 4);
  chain->Release();
  const Bytes rates = joined(EncodeTone(2, 44100, 20000, 0, 1), EncodeTone(2, 22050, 10000, 0, 2));
  EXPECT_EQ(x_.fromMemory(rates.data(), static_cast<DWORD>(rates.size()), 0), nullptr);
  EXPECT_EQ(LastError(), "Wavrel: the chain's links differ in rate or channel count");
  // A fixed set here; a longer run sets GAMES_OGG_SHAPE_SEEDS to thousands.
  const char* seeds = std::getenv("GAMES_OGG_SHAPE_SEEDS");
  const std::uint32_t lastSeed = seeds ? static_cast<std::uint32_t>(std::strtoul(seeds, nullptr, 10)) : 400;
  for (std::uint32_t seed = 1; seed <= lastSeed; ++seed) {
    const int channels = 1 + static_cast<int>(seed % 2);
    const test_support::OggShape shape = test_support::RandomOggShape(seed, channels, 22050);
    SCOPED_TRACE(shape.what);
    // What the library gives of the sound's own pages: a loader hands it
    // no others.
    const test_support::OggReference ref = test_support::VorbisAfterSeek(shape.sound);
    const bool whole = !shape.linkLost && ref.opens && !ref.readFails && ref.oneFormat && ref.stated > 0 &&
                       static_cast<std::int64_t>(ref.samples.size()) == ref.stated * channels;
    const std::string path = WriteFileWith(shape.bytes, 9);
    WavrelInstance* made[2] = {x_.fromMemory(shape.bytes.data(), static_cast<DWORD>(shape.bytes.size()), 0), nullptr};
    const std::string memoryError = LastError();
    made[1] = x_.fromFile(path.c_str(), 9, static_cast<DWORD>(shape.bytes.size()), 0);
    const std::string fileError = LastError();
    for (WavrelInstance* sound : made) {
      if (shape.linkLost) {
        EXPECT_EQ(sound, nullptr);
      }
      // Not whole as the reader states it (an empty closing page): refused
      // with a reason, or played as decoded.
      if (!sound) {
        EXPECT_FALSE(whole) << memoryError << " / " << fileError;
        EXPECT_NE(memoryError, "");
        EXPECT_NE(fileError, "");
        continue;
      }
      ASSERT_TRUE(ref.opens && !ref.readFails);
      platform::testing::StartSoundStartLog();
      sound->Play(0, 0);
      std::vector<platform::testing::SoundStart> starts = platform::testing::TakeSoundStarts();
      platform::testing::StopSoundStartLog();
      ASSERT_EQ(starts.size(), 1u);
      EXPECT_EQ(starts[0].bytes, std::max<std::uint64_t>(ref.samples.size() * 2, DSBSIZE_MIN));
      if (ref.samples.size() * 2 >= DSBSIZE_MIN)
        EXPECT_EQ(starts[0].hash, platform::testing::SoundSampleHash(ref.samples.data(), ref.samples.size() * 2));
      sound->Release();
    }
  }
}

namespace {

// A stream or chain link whose sound ends on a page of no position where
// the reader meets it is refused, on both roads, never played without that
// link or shorter than its pages hold.
TEST_F(WavrelTest, SoundEndingOnAPageOfNoPositionIsRefused) {
  ASSERT_EQ(x_.initialize(0, &ds_, 0, 0), 1);
  for (const test_support::OggShape& shape : test_support::OggEndingOnPagesOfNoPosition()) {
    SCOPED_TRACE(shape.what);
    EXPECT_EQ(x_.fromMemory(shape.bytes.data(), static_cast<DWORD>(shape.bytes.size()), 0), nullptr);
    EXPECT_EQ(LastError(), "Wavrel: an Ogg Vorbis stream ends on a page that states no position");
    const std::string path = WriteFileWith(shape.bytes, 5);
    EXPECT_EQ(x_.fromFile(path.c_str(), 5, static_cast<DWORD>(shape.bytes.size()), 0), nullptr);
    EXPECT_EQ(LastError(), "Wavrel: an Ogg Vorbis stream ends on a page that states no position");
  }
}

}  // namespace

namespace {

// What the decoder is handed while one sound is made (bytes and reads), and
// what the sound then plays.
struct Made {
  bool made = false;
  std::uint64_t bytes = 0, reads = 0;
  std::uint64_t played = 0, hash = 0;
};

// Bytes that hold no page (dense false captures, before the first page,
// between the headers and the sound, between two pages of sound, after the
// last) and streams of no sound (thousands of empty ones beside the sound
// and after it) cost the decoder nothing: it is handed just what the clean
// stream hands it, and the sound plays the same.
TEST_F(WavrelTest, BytesAndStreamsBesideTheSoundAreNeverHandedToTheDecoder) {
  ASSERT_EQ(x_.initialize(0, &ds_, 0, 0), 1);
  const Bytes clean = EncodeTone(2, 44100, 44100, 512);
  const std::size_t pages = test_support::OggPages(clean).size();
  ASSERT_GE(pages, 8u);
  const Bytes captures = test_support::OggFalseCaptures(960 * 1024);
  const Bytes empties = test_support::OggEmptyStreams(100000, 20000);
  auto Joined = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  auto make = [&](const Bytes& bytes) {
    Made m;
    const platform::audio::OggReaderWork before = platform::audio::OggReaderWorkSoFar();
    WavrelInstance* sound = x_.fromMemory(bytes.data(), static_cast<DWORD>(bytes.size()), 0);
    const platform::audio::OggReaderWork after = platform::audio::OggReaderWorkSoFar();
    m.bytes = after.bytes - before.bytes;
    m.reads = after.reads - before.reads;
    if (!sound) return m;
    m.made = true;
    platform::testing::StartSoundStartLog();
    sound->Play(0, 0);
    const std::vector<platform::testing::SoundStart> starts = platform::testing::TakeSoundStarts();
    platform::testing::StopSoundStartLog();
    if (starts.size() == 1) {
      m.played = starts[0].bytes;
      m.hash = starts[0].hash;
    }
    sound->Release();
    return m;
  };
  const Made reference = make(clean);
  ASSERT_TRUE(reference.made) << LastError();
  EXPECT_EQ(reference.played, 44100u * 4);
  // The decoder reads each byte of the clean stream a few times at most.
  EXPECT_LE(reference.bytes, 4 * clean.size());
  const std::pair<const char*, Bytes> cases[] = {
      {"captures before the first page", test_support::OggInserted(clean, 0, captures)},
      {"captures between the headers and the sound", test_support::OggInserted(clean, 2, captures)},
      {"captures between two pages of sound", test_support::OggInserted(clean, pages / 2, captures)},
      {"captures after the last page", test_support::OggInserted(clean, pages, Joined(captures, Bytes(32, 0)))},
      {"empty streams beside the sound", test_support::OggInserted(clean, 1, empties)},
      {"empty streams after the sound", test_support::OggInserted(clean, pages, empties)},
      {"Vorbis streams of an identification header alone beside the sound",
       test_support::OggInserted(clean, 1, test_support::OggIdentificationOnlyStreams(clean, 100000, 20000))},
      {"unended Vorbis streams of an identification header alone beside the sound",
       test_support::OggInserted(clean, 1, test_support::OggIdentificationOnlyStreams(clean, 100000, 20000, false))},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    const Made m = make(bytes);
    ASSERT_TRUE(m.made) << LastError();
    EXPECT_EQ(m.bytes, reference.bytes);
    EXPECT_EQ(m.reads, reference.reads);
    EXPECT_EQ(m.played, reference.played);
    EXPECT_EQ(m.hash, reference.hash);
  }
}

// A stream closed by an empty page of no position with another stream's
// pages after it, and a movie's sound whose only page of sound follows the
// pictures' pages (where the library's own seek to the start fails), play
// as the sound alone does.
TEST_F(WavrelTest, SoundsBesideOtherStreamsPlayAsTheSoundAlone) {
  ASSERT_EQ(x_.initialize(0, &ds_, 0, 0), 1);
  const test_support::OggBeside cases[] = {test_support::OggClosedBesideAnotherStream(),
                                           test_support::OggSoundAfterPictures(),
                                           test_support::OggBesideAnotherVorbisStream()};
  for (const test_support::OggBeside& c : cases) {
    const std::vector<std::int16_t> alone = test_support::VorbisAfterSeek(c.alone).samples;
    ASSERT_GE(alone.size(), 9000u * 2);
    WavrelInstance* sound = x_.fromMemory(c.bytes.data(), static_cast<DWORD>(c.bytes.size()), 0);
    ASSERT_NE(sound, nullptr) << LastError();
    platform::testing::StartSoundStartLog();
    sound->Play(0, 0);
    const std::vector<platform::testing::SoundStart> starts = platform::testing::TakeSoundStarts();
    platform::testing::StopSoundStartLog();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].bytes, alone.size() * 2);
    EXPECT_EQ(starts[0].hash, platform::testing::SoundSampleHash(alone.data(), alone.size() * 2));
    sound->Release();
  }
}

// Links that begin on pages side by side (links of one page, a link whose
// first page is its last, Vorbis streams that begin beside another) play
// as the library reads the same bytes after a seek to the start, or are
// refused where it cannot.
TEST_F(WavrelTest, LinksBeginningSideBySidePlayAsTheLibraryReadsThem) {
  ASSERT_EQ(x_.initialize(0, &ds_, 0, 0), 1);
  auto joined = [](std::initializer_list<Bytes> links) {
    Bytes out;
    for (const Bytes& l : links) out.insert(out.end(), l.begin(), l.end());
    return out;
  };
  using test_support::OggOnePageLink;
  const Bytes a = EncodeTone(2, 44100, 3000, 0, 1), c = EncodeTone(2, 44100, 4000, 0, 3);
  const Bytes many = test_support::OggIdentificationOnlyStreams(a, 9000, 50);
  const std::pair<const char*, Bytes> cases[] = {
      {"a link of one page between two", joined({a, OggOnePageLink(500, 2), c})},
      {"two links of one page between two", joined({a, OggOnePageLink(500, 2), OggOnePageLink(700, 4), c})},
      {"an unended link of one page between two", joined({a, OggOnePageLink(500, 2, false), c})},
      {"a link of one page first", joined({OggOnePageLink(500, 2), a})},
      {"identification headers alone beside a second link",
       joined({a, test_support::OggInserted(c, 1, many)})},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    const test_support::OggReference ref = test_support::VorbisAfterSeek(bytes);
    WavrelInstance* sound = x_.fromMemory(bytes.data(), static_cast<DWORD>(bytes.size()), 0);
    if (!ref.opens || ref.readFails || ref.samples.size() * 2 < DSBSIZE_MIN) {
      if (!ref.opens || ref.readFails) EXPECT_EQ(sound, nullptr);
      if (sound) sound->Release();
      continue;
    }
    ASSERT_NE(sound, nullptr) << LastError();
    platform::testing::StartSoundStartLog();
    sound->Play(0, 0);
    const std::vector<platform::testing::SoundStart> starts = platform::testing::TakeSoundStarts();
    platform::testing::StopSoundStartLog();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].bytes, ref.samples.size() * 2);
    EXPECT_EQ(starts[0].hash, platform::testing::SoundSampleHash(ref.samples.data(), ref.samples.size() * 2));
    sound->Release();
  }
  // A link whose sound is an identification header alone (which the
  // library cannot set up) is refused by the page walk, before the decoder
  // is handed a byte of it.
  const Bytes lone = test_support::OggIdentificationOnlyStreams(a, 9000, 20000);
  for (const Bytes& bytes : {joined({a, lone}), joined({a, lone, c})}) {
    const platform::audio::OggReaderWork before = platform::audio::OggReaderWorkSoFar();
    EXPECT_EQ(x_.fromMemory(bytes.data(), static_cast<DWORD>(bytes.size()), 0), nullptr);
    EXPECT_EQ(LastError(), "Wavrel: an Ogg Vorbis stream ends before its headers");
    EXPECT_EQ(platform::audio::OggReaderWorkSoFar().bytes, before.bytes);
  }
}

// A link of one page (ended or not), then streams whose one page holds
// only a copy of a Vorbis identification header, then a link: the library
// cannot set those streams up, and searches the rest of the file for each
// (after a first link it still plays that link and the one of one page, in
// time that grows with the square of the count). At every count the walk
// refuses the file before the decoder is handed a byte, from memory and
// from a file.
TEST_F(WavrelTest, IdentificationOnlyStreamsAfterALinkOfOnePageAreRefusedBeforeTheDecoderReads) {
  ASSERT_EQ(x_.initialize(0, &ds_, 0, 0), 1);
  auto joined = [](std::initializer_list<Bytes> links) {
    Bytes out;
    for (const Bytes& l : links) out.insert(out.end(), l.begin(), l.end());
    return out;
  };
  const Bytes a = EncodeTone(2, 44100, 3000, 0, 1), c = EncodeTone(2, 44100, 4000, 0, 3);
  for (const int count : {50, 500, 8000}) {
    const Bytes many = test_support::OggIdentificationOnlyStreams(a, 9000, count);
    for (const bool ended : {true, false}) {
      SCOPED_TRACE(std::to_string(count) + (ended ? " after an ended link" : " after an unended link"));
      const Bytes one = test_support::OggOnePageLink(500, 2, ended);
      for (const Bytes& bytes : {joined({one, many, c}), joined({a, one, many, c})}) {
        const platform::audio::OggReaderWork before = platform::audio::OggReaderWorkSoFar();
        EXPECT_EQ(x_.fromMemory(bytes.data(), static_cast<DWORD>(bytes.size()), 0), nullptr);
        EXPECT_EQ(LastError(), "Wavrel: an Ogg Vorbis stream ends before its headers");
        const std::string path = WriteFileWith(bytes, 5);
        EXPECT_EQ(x_.fromFile(path.c_str(), 5, static_cast<DWORD>(bytes.size()), 0), nullptr);
        EXPECT_EQ(LastError(), "Wavrel: an Ogg Vorbis stream ends before its headers");
        EXPECT_EQ(platform::audio::OggReaderWorkSoFar().bytes, before.bytes);
      }
    }
  }
}

// A link of one page (ended or not), then thousands of streams of one page
// whose three headers the decoder reads (beside one another or each ended
// on its page, with or without one-byte packets of sound), then a link;
// with and without a link before: each plays as the library's reader
// decodes it after a seek to the start, or is refused where it cannot, and
// the decoder is handed the same bytes at 8,000 streams as at one, from
// memory and from a file.
TEST_F(WavrelTest, ManyStreamsOfReadableHeadersAfterALinkOfOnePageCostTheDecoderNothing) {
  ASSERT_EQ(x_.initialize(0, &ds_, 0, 0), 1);
  auto joined = [](std::initializer_list<Bytes> links) {
    Bytes out;
    for (const Bytes& l : links) out.insert(out.end(), l.begin(), l.end());
    return out;
  };
  const Bytes a = EncodeTone(2, 44100, 3000, 0, 1), c = EncodeTone(2, 44100, 4000, 0, 3);
  for (const bool before : {false, true})
    for (const bool firstEnded : {true, false})
      for (const bool ended : {true, false})
        for (const bool audio : {false, true}) {
          SCOPED_TRACE(std::string(before ? "after a link, " : "") + (firstEnded ? "ended" : "unended") +
                       (ended ? ", each ended" : ", beside one another") + (audio ? ", with sound" : ""));
          const Bytes link = test_support::OggOnePageLink(500, 2, firstEnded);
          const Bytes first = before ? a : Bytes{};
          const test_support::OggReference ref = test_support::VorbisAfterSeek(
              joined({first, link, test_support::OggSmallSetupStreams(a, 9000, 1, ended, audio), c}));
          std::uint64_t handed[2] = {};
          for (const int count : {1, 8000}) {
            const Bytes bytes = joined({first, link, test_support::OggSmallSetupStreams(a, 9000, count, ended, audio), c});
            const platform::audio::OggReaderWork at = platform::audio::OggReaderWorkSoFar();
            for (const bool fromFile : {false, true}) {
              SCOPED_TRACE(std::to_string(count) + (fromFile ? " from a file" : " from memory"));
              const std::string path = fromFile ? WriteFileWith(bytes, 5) : std::string();
              WavrelInstance* sound = fromFile ? x_.fromFile(path.c_str(), 5, static_cast<DWORD>(bytes.size()), 0)
                                               : x_.fromMemory(bytes.data(), static_cast<DWORD>(bytes.size()), 0);
              if (!before) {
                EXPECT_FALSE(ref.opens && !ref.readFails && ref.stated > 0);
                EXPECT_EQ(sound, nullptr);
                if (sound) sound->Release();
                continue;
              }
              ASSERT_TRUE(ref.opens && !ref.readFails);
              ASSERT_NE(sound, nullptr) << LastError();
              platform::testing::StartSoundStartLog();
              sound->Play(0, 0);
              const std::vector<platform::testing::SoundStart> starts = platform::testing::TakeSoundStarts();
              platform::testing::StopSoundStartLog();
              ASSERT_EQ(starts.size(), 1u);
              EXPECT_EQ(starts[0].bytes, ref.samples.size() * 2);
              EXPECT_EQ(starts[0].hash, platform::testing::SoundSampleHash(ref.samples.data(), ref.samples.size() * 2));
              sound->Release();
            }
            handed[count == 1 ? 0 : 1] = platform::audio::OggReaderWorkSoFar().bytes - at.bytes;
          }
          EXPECT_EQ(handed[1], handed[0]);
        }
}

// A link ending after two of its three headers, or after the three of them
// with no sound: the first is refused by the page walk (the reader cannot
// set it up) before the decoder is handed a byte of it; the second is a
// link the reader sets up, of no frames, and the chain loads.
TEST_F(WavrelTest, ALinkEndingAfterTwoHeadersIsRefusedAndOneAfterThreeIsNot) {
  ASSERT_EQ(x_.initialize(0, &ds_, 0, 0), 1);
  const Bytes a = EncodeTone(2, 44100, 3000, 0, 1), headers = EncodeTone(2, 44100, 3000, 0, 7);
  const auto pages = test_support::OggPages(headers);
  ASSERT_GE(pages.size(), 3u);
  // The identification header's page, then the page of the comment and
  // setup headers, closing the link.
  Bytes three(headers.begin(), headers.begin() + static_cast<std::ptrdiff_t>(pages[1].first + pages[1].second));
  const std::size_t second = pages[1].first, segments = three[second + 26];
  ogg_page comments{three.data() + second, 27 + static_cast<long>(segments), three.data() + second + 27 + segments,
                    static_cast<long>(pages[1].second - 27 - segments)};
  ASSERT_EQ(ogg_page_packets(&comments), 2);
  three[second + 5] = 0x04;
  test_support::SetOggGranule(three, second, pages[1].second, 0);
  // The same with the second page cut after the comment header's last segment.
  std::size_t commentSegments = 0, commentBytes = 0;
  while (three[second + 27 + commentSegments] == 255) commentBytes += 255, ++commentSegments;
  commentBytes += three[second + 27 + commentSegments++];
  Bytes two(three.begin(), three.begin() + static_cast<std::ptrdiff_t>(second + 27));
  two[second + 26] = static_cast<std::uint8_t>(commentSegments);
  two.insert(two.end(), three.begin() + static_cast<std::ptrdiff_t>(second + 27),
             three.begin() + static_cast<std::ptrdiff_t>(second + 27 + commentSegments));
  two.insert(two.end(), three.begin() + static_cast<std::ptrdiff_t>(second + 27 + segments),
             three.begin() + static_cast<std::ptrdiff_t>(second + 27 + segments + commentBytes));
  test_support::SetOggGranule(two, second, two.size() - second, 0);
  for (const bool twoHeaders : {false, true}) {
    SCOPED_TRACE(twoHeaders ? "two headers" : "three headers");
    Bytes bytes = a;
    bytes.insert(bytes.end(), twoHeaders ? two.begin() : three.begin(), twoHeaders ? two.end() : three.end());
    const platform::audio::OggReaderWork before = platform::audio::OggReaderWorkSoFar();
    WavrelInstance* sound = x_.fromMemory(bytes.data(), static_cast<DWORD>(bytes.size()), 0);
    if (twoHeaders) {
      EXPECT_EQ(sound, nullptr);
      EXPECT_EQ(LastError(), "Wavrel: an Ogg Vorbis stream ends before its headers");
      EXPECT_EQ(platform::audio::OggReaderWorkSoFar().bytes, before.bytes);
    } else {
      EXPECT_NE(sound, nullptr) << LastError();
      EXPECT_GT(platform::audio::OggReaderWorkSoFar().bytes, before.bytes);
    }
    if (sound) sound->Release();
  }
}

// The same after streams whose identification header is followed by two
// packets that are not the other headers (the library's open of 4,000 of
// them, 410 KB, took near two seconds): refused before the decoder reads.
TEST_F(WavrelTest, StreamsOfUnreadableHeadersAfterALinkOfOnePageAreRefusedBeforeTheDecoderReads) {
  ASSERT_EQ(x_.initialize(0, &ds_, 0, 0), 1);
  auto joined = [](std::initializer_list<Bytes> links) {
    Bytes out;
    for (const Bytes& l : links) out.insert(out.end(), l.begin(), l.end());
    return out;
  };
  const Bytes a = EncodeTone(2, 44100, 3000, 0, 1), c = EncodeTone(2, 44100, 4000, 0, 3);
  const Bytes one = test_support::OggOnePageLink(500, 2);
  // Also streams whose identification header does not end on their first
  // page (the library's open of 4,000, 1.1 MB, took 0.8 s).
  const std::pair<Bytes, std::string> kinds[] = {
      {test_support::OggUnreadableHeaderStreams(a, 9000, 4000), "Wavrel: an Ogg Vorbis stream's headers cannot be read"},
      {test_support::OggUnendedIdentificationStreams(a, 9000, 4000), "Wavrel: an Ogg Vorbis stream ends before its headers"}};
  for (const auto& [many, error] : kinds) {
    for (const Bytes& bytes : {joined({one, many, c}), joined({a, one, many, c})}) {
      const platform::audio::OggReaderWork before = platform::audio::OggReaderWorkSoFar();
      EXPECT_EQ(x_.fromMemory(bytes.data(), static_cast<DWORD>(bytes.size()), 0), nullptr);
      EXPECT_EQ(LastError(), error);
      const std::string path = WriteFileWith(bytes, 5);
      EXPECT_EQ(x_.fromFile(path.c_str(), 5, static_cast<DWORD>(bytes.size()), 0), nullptr);
      EXPECT_EQ(LastError(), error);
      EXPECT_EQ(platform::audio::OggReaderWorkSoFar().bytes, before.bytes);
    }
  }
}

}  // namespace
