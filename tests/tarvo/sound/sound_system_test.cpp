// The sound system's start and end: the primary format from the device's
// caps, the silent buffer, the device report in the log and its indent,
// start and end twice, and the stream thread only with several processors.
#include "sound_fixture.h"

#include <fstream>

namespace {

class SoundStartTest : public SoundSystemTest {
 protected:
  SoundStartTest() { start_ = false; }
};

TEST_F(SoundStartTest, ThePrimaryFormatFollowsTheCaps) {
  struct Case {
    DWORD flags, maxRate;
    WAVEFORMATEX want;
  };
  const Case cases[] = {
      {DSCAPS_PRIMARY16BIT | DSCAPS_PRIMARYSTEREO, 48000, {1, 2, 44100, 176400, 4, 16, 0}},
      {0, 22050, {1, 1, 22050, 22050, 1, 8, 0}},
      {DSCAPS_PRIMARY16BIT, 44100, {1, 1, 44100, 88200, 2, 16, 0}},
  };
  for (const Case& c : cases) {
    platform::testing::SetSoundDeviceCaps(c.flags, 100, c.maxRate);
    ASSERT_EQ(StartSoundSystem(), 0);
    WAVEFORMATEX got{};
    ASSERT_EQ(g_sound.primaryBuffer->GetFormat(&got, sizeof got, nullptr), DS_OK);
    EXPECT_EQ(std::memcmp(&got, &c.want, sizeof got), 0) << c.maxRate;
    ASSERT_EQ(EndSoundSystem(), 0);
  }
}

TEST_F(SoundStartTest, StartsOnceEndsOnceAndStartsAgain) {
  EXPECT_EQ(EndSoundSystem(), -1);
  ASSERT_EQ(StartSoundSystem(), 0);
  IDirectSound* first = g_sound.directSound;
  EXPECT_EQ(StartSoundSystem(), -1);
  EXPECT_EQ(g_sound.directSound, first);
  // The silent buffer plays for the system's whole life.
  DWORD status = 0;
  ASSERT_NE(g_sound.silentBuffer, nullptr);
  g_sound.silentBuffer->GetStatus(&status);
  EXPECT_EQ(status, static_cast<DWORD>(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING));
  // A hundred blocks of 44100 Hz 16-bit stereo zeros.
  DSBCAPS caps{};
  caps.dwSize = sizeof caps;
  ASSERT_EQ(g_sound.silentBuffer->GetCaps(&caps), DS_OK);
  EXPECT_EQ(caps.dwBufferBytes, 400u);
  EXPECT_EQ(caps.dwFlags & (DSBCAPS_GLOBALFOCUS | DSBCAPS_STATIC),
            static_cast<DWORD>(DSBCAPS_GLOBALFOCUS | DSBCAPS_STATIC));
  WAVEFORMATEX format{};
  ASSERT_EQ(g_sound.silentBuffer->GetFormat(&format, sizeof format, nullptr), DS_OK);
  const WAVEFORMATEX want{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  EXPECT_EQ(std::memcmp(&format, &want, sizeof format), 0);
  void* p1 = nullptr;
  DWORD n1 = 0;
  ASSERT_EQ(g_sound.silentBuffer->Lock(0, 0, &p1, &n1, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
  ASSERT_EQ(n1, 400u);
  for (DWORD i = 0; i < n1; ++i) ASSERT_EQ(static_cast<std::uint8_t*>(p1)[i], 0) << i;
  g_sound.silentBuffer->Unlock(p1, n1, nullptr, 0);
  EXPECT_EQ(g_sound.streamThread, nullptr);  // one processor
  ASSERT_EQ(EndSoundSystem(), 0);
  EXPECT_EQ(g_sound.directSound, nullptr);
  EXPECT_EQ(g_sound.msacm32, nullptr);
  EXPECT_EQ(g_sound.acmStreamConvert, nullptr);
  EXPECT_EQ(EndSoundSystem(), -1);
  ASSERT_EQ(StartSoundSystem(), 0);
  EXPECT_NE(g_sound.msacm32, nullptr);
  EXPECT_NE(g_sound.acmStreamConvert, nullptr);
  ASSERT_EQ(EndSoundSystem(), 0);
  // With several processors the stream thread runs and stops at the end.
  g_system.processorCount = 4;
  ASSERT_EQ(StartSoundSystem(), 0);
  EXPECT_NE(g_sound.streamThread, nullptr);
  ASSERT_EQ(EndSoundSystem(), 0);
  EXPECT_EQ(g_sound.streamThreadStop.load(), 2);
  EXPECT_EQ(g_sound.streamThread, nullptr);
}

TEST_F(SoundStartTest, TheDeviceReportKeepsTheLogIndentOnEveryPath) {
  platform::testing::SetSoundDeviceCaps(DSCAPS_PRIMARY16BIT | DSCAPS_SECONDARYSTEREO, 4000, 96000);
  ASSERT_EQ(StartSoundSystem(), 0);
  ASSERT_EQ(EndSoundSystem(), 0);
  std::vector<std::string> lines = LogLines();
  // The report, indented once, the devices twice, then back to no indent.
  const char* const want[] = {
      "T:\tDirectSound デバイスを列挙します",
      "T:\t\tモジュール名:                 ドライバ記述:Primary Sound Driver ",
      "T:\t\tモジュール名:          mixer  ドライバ記述:headless ",
      "T:\t最大サンプリングレート:96.00KHz 最小サンプリングレート:4.00KHz ",
      "T:\t総サウンドメモリ領域:0.00KB 空きサウンドメモリ領域:0.00KB ",
      "T:\t利用可能サンプリング精度",
      "T:\t プライマリ １６bit = OK  ８bit = NO ",
      "T:\t セカンダリ １６bit = NO  ８bit = NO ",
      "T:\t利用可能チャンネル",
      "T:\t プライマリ MONO = NO  STEREO = NO ",
      "T:\t セカンダリ MONO = NO  STEREO = OK ",
      "T:DirectSound の初期化は正常に終了しました",
  };
  std::size_t first = 0;
  while (first < lines.size() && lines[first] != SJIS(want[0])) ++first;
  ASSERT_LT(first + std::size(want), lines.size()) << Log();
  for (std::size_t i = 0; i < std::size(want); ++i)
    EXPECT_EQ(lines[first + i], SJIS(want[i])) << i;
  // Without the enumeration entry the report stops, and the next line is
  // back at the indent it started from.
  platform::testing::SetExportAbsent("dsound.dll", "DirectSoundEnumerateA", true);
  ASSERT_EQ(StartSoundSystem(), 0);
  ASSERT_EQ(EndSoundSystem(), 0);
  lines = LogLines();
  std::size_t at = 0;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == SJIS("T:\t\tDirectSound デバイスの列挙用関数のポインタ取得に失敗しました")) at = i;
  ASSERT_GT(at, 0u) << Log();
  EXPECT_EQ(lines[at + 1], SJIS("T:DirectSound の初期化は正常に終了しました"));
}

TEST_F(SoundStartTest, WithoutDirectSoundStartFailsAndEverySoundCallRefuses) {
  platform::testing::SetModuleAbsent("dsound.dll", true);
  EXPECT_EQ(StartSoundSystem(), -1);
  EXPECT_EQ(g_sound.directSound, nullptr);
  EXPECT_NE(Log().find(SJIS("DirectSoundインターフェースの作成に失敗しました")), std::string::npos);
  Bytes wave = Wave(1, 8000, 8, Bytes(100, 128));
  EXPECT_EQ(LoadSoundFromMemoryImage(wave.data(), static_cast<int>(wave.size()), 1, -1), -1);
  EXPECT_EQ(DeleteAllSounds(), -1);
  EXPECT_EQ(ServiceStreamSounds(), -1);
  EXPECT_EQ(EndSoundSystem(), -1);
  platform::testing::ResetAbsences();
  EXPECT_EQ(StartSoundSystem(), 0);  // the lock kept from the failed start is fine
}

// The end deletes the MIDI temporary file by its name, whether or not a
// handle still claims it.
TEST_F(SoundStartTest, TheEndDeletesTheMidiTemporaryFile) {
  ASSERT_EQ(StartSoundSystem(), 0);
  { std::ofstream("tarvo-midi.tmp") << "MThd"; }
  std::strcpy(g_midi.tempFileName, "tarvo-midi.tmp");
  g_midi.tempFile = 0;
  ASSERT_EQ(EndSoundSystem(), 0);
  EXPECT_FALSE(std::ifstream("tarvo-midi.tmp").good());
  g_midi.tempFileName[0] = 0;
}

// The end finishes a running capture and deletes every sound; a start
// resets the load mode and empties a sound table that a failed start or a
// caller left filled.
TEST_F(SoundStartTest, TheEndFinishesTheCaptureAndDeletesTheSoundsAndAStartBeginsAfresh) {
  ASSERT_EQ(StartSoundSystem(), 0);
  Bytes wave = Wave(1, 8000, 8, Bytes(100, 128));
  int h = LoadSoundFromMemoryImage(wave.data(), static_cast<int>(wave.size()), 1, -1);
  ASSERT_NE(h, -1);
  HANDLE file = CreateFileA("end.wav", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  Bytes body(46 + 40, 0xEE);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(file, body.data(), static_cast<DWORD>(body.size()), &done, nullptr));
  g_sound.captureFile = file;
  g_sound.capturedSamples = 10;
  g_sound.capturing = 1;
  ASSERT_EQ(SetSoundLoadMode(2), 0);
  ASSERT_EQ(EndSoundSystem(), 0);
  EXPECT_EQ(g_sound.capturing, 0);
  std::ifstream in("end.wav", std::ios::binary);
  Bytes got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(got.size(), body.size());
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), Bytes({'R', 'I', 'F', 'F'}));
  EXPECT_EQ(got[42], 40);  // 10 samples of 4 bytes
  EXPECT_EQ(g_soundTable.usedCount, 0);
  // A record left in the table while the system is down goes at the start.
  int left = AddSoundData(-1);
  ASSERT_NE(left, -1);
  EXPECT_EQ(g_soundTable.usedCount, 1);
  ASSERT_EQ(StartSoundSystem(), 0);
  EXPECT_EQ(g_soundTable.usedCount, 0);
  EXPECT_EQ(GetSoundLoadMode(), 0);
  ASSERT_EQ(EndSoundSystem(), 0);
}

}  // namespace
