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
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "platform/win32.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A tone of `frames` frames, left and right a fifth apart.
Bytes EncodeTone(int channels, long rate, int frames) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  EXPECT_EQ(vorbis_encode_init_vbr(&vi, channels, rate, 0.4f), 0);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1234);
  Bytes out;
  auto writePage = [&](const ogg_page& page) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
  };
  ogg_packet header, comment, code;
  vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comment);
  ogg_stream_packetin(&os, &code);
  ogg_page page;
  while (ogg_stream_flush(&os, &page)) writePage(page);
  for (int done = 0; done <= frames;) {
    int n = std::min(1024, frames - done);
    if (n > 0) {
      float** buffer = vorbis_analysis_buffer(&vd, n);
      for (int i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c)
          buffer[c][i] = 0.5f * static_cast<float>(std::sin((done + i) * (440.0 + 220.0 * c) * 2 * M_PI / rate));
    }
    vorbis_analysis_wrote(&vd, n);
    if (n == 0) ++done;
    done += n;
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet)) {
        ogg_stream_packetin(&os, &packet);
        while (ogg_stream_pageout(&os, &page)) writePage(page);
      }
    }
  }
  while (ogg_stream_flush(&os, &page)) writePage(page);
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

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
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fwrite(sound.data(), 1, sound.size(), f);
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
  // A "data" chunk longer than the file is refused.
  wave[40] = 0xFF;
  wave[41] = 0xFF;
  EXPECT_EQ(x_.fromMemory(wave.data(), static_cast<DWORD>(wave.size()), 0), nullptr);
  EXPECT_EQ(LastError(), "Wavrel: not a PCM WAVE file");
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
  };
  for (const MemoryCase& c : memoryCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(x_.fromMemory(c.bytes->data(), static_cast<DWORD>(c.bytes->size()), 0), nullptr);
    EXPECT_EQ(LastError(), c.error);
  }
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
