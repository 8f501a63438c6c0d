// OrviSound and OrviMusic on the headless mixer: WAVE files and the
// decoder library through the engine's file system, slots and copies,
// volumes, and MIDI music through the DirectMusic stand-in.
#include "orvi/core/sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "orvi/core/app.h"
#include "orvi/core/app_state.h"
#include "orvi/core/file_system.h"
#include "orvi/core/log.h"
#include "orvi/core/music.h"
#include "orvi/support/temp_dir.h"
#include "platform/cp932.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "support/ogg_tone.h"

namespace {

namespace pt = platform::testing;
using Bytes = std::vector<std::uint8_t>;

// Window procedure for the test window. It passes every message to the default handler, since the
// window only needs to exist as the app's main window.
LRESULT CALLBACK TestProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Appends v in little-endian order, low byte first, as RIFF sizes are stored. For example, 1764
// becomes E4 06 00 00.
void U32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Writes the four-byte id, then the payload size, then the payload, with no pad byte after an odd
// size. The odd-size cases below rely on this.
void Chunk(Bytes& b, const char* id, const Bytes& payload) {
  b.insert(b.end(), id, id + 4);
  U32(b, static_cast<std::uint32_t>(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
}
Bytes Riff(const std::vector<Bytes>& chunks) {
  Bytes b = {'R', 'I', 'F', 'F'};
  // The RIFF size field stays 0, so the good file loading shows that the loader does not read it.
  U32(b, 0);
  b.insert(b.end(), {'W', 'A', 'V', 'E'});
  for (const Bytes& c : chunks) b.insert(b.end(), c.begin(), c.end());
  return b;
}
Bytes Fmt(std::uint16_t tag, std::size_t size = 16) {
  // Body: tag, 2 channels, 44100 Hz (0xAC44), 176400 bytes a second, block align 4, 16 bits, then
  // a zero extra-size field. Resizing to 16 drops that field, 18 keeps it, and 14 cuts the 16-bit
  // fields short.
  Bytes f = {static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(tag >> 8), 2, 0, 0x44, 0xAC, 0, 0,
             0x10, 0xB1, 2, 0, 4, 0, 16, 0, 0, 0};
  f.resize(size);
  Bytes c;
  Chunk(c, "fmt ", f);
  return c;
}
// 441 stereo frames (10 ms): left i * 10, right -i * 10.
Bytes Samples() {
  Bytes s;
  for (int i = 0; i < 441; ++i)
    for (int v : {i * 10, -i * 10}) {
      // Each sample is split into its low byte, then its high byte. For negative values the masks
      // keep the two's-complement bytes, so -10 becomes F6 FF.
      s.push_back(static_cast<std::uint8_t>(v & 0xFF));
      s.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    }
  return s;
}
Bytes Data(const Bytes& samples) {
  Bytes c;
  Chunk(c, "data", samples);
  return c;
}
// A fmt chunk, then a data chunk of 1764 bytes: 441 frames × 2 channels × 2 bytes.
Bytes GoodWave() { return Riff({Fmt(1), Data(Samples())}); }

class OrviSoundTest : public ::testing::Test {
 protected:
  // Order matters. The headless platform is set up and absences and the device are cleared first.
  // Then come COM, the window and the app state that points at it. Only then do the file system
  // and a.wav follow. Capture starts last, so it holds only the test's own audio.
  void SetUp() override {
    pt::UseHeadless();
    pt::ResetAbsences();
    pt::ResetSoundDevice();
    // TearDown calls CoUninitialize only when this call succeeded.
    comInit_ = SUCCEEDED(CoInitialize(nullptr));
    WNDCLASSA wc{};
    wc.lpfnWndProc = TestProc;
    wc.lpszClassName = "OrviSoundTestWindow";
    RegisterClassA(&wc);
    window_ = CreateWindowExA(0, "OrviSoundTestWindow", "sound", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr,
                              nullptr, nullptr, nullptr);
    OrviApp::ResetState();
    OrviApp::State().mainWindow = window_;
    OrviApp::SetProgramDirectory("");
    OrviFileSystem::Initialize();
    orvi_test::WriteFile(dir_ / "Sound/a.wav", Str(GoodWave()));
    pt::StartAudioCapture();
  }
  void TearDown() override {
    // Music is finalized before sound because OrviMusic shares the sound's device. Everything is
    // reset so the next test starts from defaults.
    OrviMusic::Finalize();
    OrviSound::Finalize();
    pt::StopAudioCapture();
    OrviLog::Close();
    OrviLog::SetFileName("");
    OrviFileSystem::Finalize();
    DestroyWindow(window_);
    UnregisterClassA("OrviSoundTestWindow", nullptr);
    OrviApp::ResetState();
    pt::ResetAbsences();
    pt::ResetSoundDevice();
    if (comInit_) CoUninitialize();
  }
  static std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

  orvi_test::TempDir dir_;
  HWND window_ = nullptr;
  bool comInit_ = false;
};

TEST(OrviSoundVolume, AttenuationIsTheSquaredDistanceFromFullVolume) {
  struct Case {
    float volume;
    LONG attenuation;
  } cases[] = {{101.0f, 0}, {100.0f, 0}, {99.5f, 0}, {99.0f, -1}, {50.0f, -2500}, {90.0f, -100},
               {0.0f, -10000}, {-1.0f, -10000}, {std::nanf(""), -10000}};
  // Attenuation is -(100 - volume)². For example, 50 gives -2500 and 90 gives -100, while 99.5
  // gives -0.25, which comes out 0. Values above 100 clamp to 0, and values below 0 and NaN clamp
  // to -10000.
  for (const Case& c : cases) EXPECT_EQ(OrviSound::VolumeToAttenuation(c.volume), c.attenuation) << c.volume;
}

TEST_F(OrviSoundTest, DamagedWaveFilesAreRefused) {
  ASSERT_TRUE(OrviSound::Initialize());
  Bytes list;
  Chunk(list, "LIST", Bytes(6, 'x'));
  Bytes wrapping = Riff({Fmt(1)});
  // A junk chunk of size 0xFFFFFFF8 plus its 8-byte header adds up to 2³², which wraps a 32-bit
  // offset back to where it was. The file must still be refused.
  wrapping.insert(wrapping.end(), {'j', 'u', 'n', 'k', 0xF8, 0xFF, 0xFF, 0xFF});
  Bytes pastEnd = GoodWave();
  // The index points at the low byte of the data size field, 4 bytes before the samples. It turns
  // 1764 into 1765, one byte more than the file holds.
  pastEnd[pastEnd.size() - Samples().size() - 4] += 1;  // data one byte longer than the file
  Bytes notWave = GoodWave();
  // Byte 8 is the W of the form type WAVE.
  notWave[8] = 'X';
  Bytes headerOnly = GoodWave();
  // The file keeps only its 12-byte header, the RIFF header and form type, and has no chunks.
  headerOnly.resize(12);
  // Chunks follow at size + 8, an odd size included: no pad byte to an
  // even size is skipped, so a file that has one is read wrong and refused.
  Bytes odd;
  Chunk(odd, "LIST", Bytes(5, 'x'));
  Bytes padded = odd;
  padded.push_back(0);
  struct Case {
    const char* name;
    Bytes file;
    bool ok;
  } cases[] = {
      {"PCM", GoodWave(), true},
      {"chunk between fmt and data", Riff({Fmt(1), list, Data(Samples())}), true},
      {"chunk of odd size, data right after it", Riff({Fmt(1), odd, Data(Samples())}), true},
      {"chunk of odd size with a pad byte", Riff({Fmt(1), padded, Data(Samples())}), false},
      {"fmt of 18 bytes", Riff({Fmt(1, 18), Data(Samples())}), true},
      {"format tag 2", Riff({Fmt(2), Data(Samples())}), false},
      {"fmt of 14 bytes", Riff({Fmt(1, 14), Data(Samples())}), false},
      {"no data", Riff({Fmt(1), list}), false},
      {"data size 0", Riff({Fmt(1), Data({})}), false},
      {"data before fmt", Riff({Data(Samples()), Fmt(1)}), false},
      {"data past the end", pastEnd, false},
      {"wrapping chunk size", wrapping, false},
      {"not WAVE", notWave, false},
      {"header only", headerOnly, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IDirectSoundBuffer* buffer = nullptr;
    // The out buffer is set only on success, and the caller then owns a reference to it.
    EXPECT_EQ(OrviSound::CreateBufferFromWave(c.file.data(), static_cast<std::uint32_t>(c.file.size()), false, &buffer),
              c.ok);
    EXPECT_EQ(buffer != nullptr, c.ok);
    if (buffer) buffer->Release();
  }
}

TEST_F(OrviSoundTest, WaveSoundsPlayStopRewindAndCopyAsAsked) {
  // With the decoder library absent, each sound loads into DirectSound buffers, so copies can be
  // counted.
  pt::SetModuleAbsent("Wavrel.dll", true);
  ASSERT_TRUE(OrviSound::Initialize());
  struct Copies {
    std::uint32_t asked, made;
  } copies[] = {{0, 1}, {1, 1}, {3, 3}, {40, 32}};
  for (const Copies& c : copies) {
    int h = OrviSound::CreateFromFile("Sound\\a.wav", 0, true, false, c.asked);
    ASSERT_GE(h, 0);
    EXPECT_EQ(OrviSound::State().slots[h].copyCount, c.made);
    // The last copy exists, so copyCount matches the buffers that were actually made.
    EXPECT_NE(OrviSound::State().slots[h].buffers[c.made - 1], nullptr);
    OrviSound::Release(h);
  }
  int h = OrviSound::CreateFromFile("Sound\\a.wav", 0, true, false, 2);
  // The handle is 0 again because every earlier handle was released and the first free slot is
  // reused.
  ASSERT_EQ(h, 0);
  EXPECT_STREQ(OrviSound::State().slots[h].name, "Sound\\a.wav");
  OrviSound::SetVolume(h, 100.0f, 0);
  // Drains the audio captured so far, so the next take holds only this play.
  pt::TakeCapturedAudio();
  OrviSound::Play(h, 0);
  EXPECT_TRUE(OrviSound::IsPlaying(h, 0));
  EXPECT_FALSE(OrviSound::IsPlaying(h, 1));
  EXPECT_FALSE(OrviSound::IsPlaying(h, 2));
  EXPECT_FALSE(OrviSound::IsPlaying(-1, 0));
  pt::AdvanceClockMs(5);
  OrviSound::Play(h, 0);  // already playing: goes on where it is
  pt::AdvanceClockMs(10);
  // The sound is 10 ms long and 15 ms have passed since the first Play, so it has ended.
  EXPECT_FALSE(OrviSound::IsPlaying(h, 0));
  std::vector<std::int16_t> out = pt::TakeCapturedAudio();
  ASSERT_GE(out.size(), 882u);
  // Even indices hold the left channel, which must rise by i * 10 in order. A restart at 5 ms
  // would repeat the early frames.
  for (int i = 0; i < 441; ++i) ASSERT_EQ(out[2 * i], i * 10) << i;

  // Stop rewinds: the next play starts from the first sample.
  OrviSound::Play(h, 1);
  pt::AdvanceClockMs(5);
  OrviSound::Stop(h, 1);
  EXPECT_FALSE(OrviSound::IsPlaying(h, 1));
  pt::TakeCapturedAudio();
  OrviSound::SetVolume(h, 50.0f, 1);
  DWORD play = 1;
  LONG volume = 1;
  // A position of 0 after Stop shows the rewind. The volume of -2500 comes from volume 50 set on
  // copy 1 while it was not playing.
  ASSERT_EQ(OrviSound::State().slots[h].buffers[1]->GetCurrentPosition(&play, nullptr), DS_OK);
  ASSERT_EQ(OrviSound::State().slots[h].buffers[1]->GetVolume(&volume), DS_OK);
  EXPECT_EQ(play, 0u);
  EXPECT_EQ(volume, -2500);

  // Released twice: the first frees the slot, the second does nothing.
  OrviSound::Release(h);
  // The freed slot is handed out again by the next load, under the same handle.
  EXPECT_FALSE(OrviSound::State().slots[h].used);
  int other = OrviSound::CreateFromFile("Sound\\a.wav", 0, true, false, 1);
  EXPECT_EQ(other, h);
  OrviSound::Release(h);
  OrviSound::Release(h);
  EXPECT_FALSE(OrviSound::State().slots[h].used);
}

TEST_F(OrviSoundTest, SlotsRunOutAtSixtyFourAndFailedLoadsGiveTheirSlotBack) {
  pt::SetModuleAbsent("Wavrel.dll", true);
  orvi_test::WriteFile(dir_ / "Sound/adpcm.wav", Str(Riff({Fmt(2), Data(Samples())})));
  OrviLog::SetFileName("sound.html");
  ASSERT_TRUE(OrviLog::Open("sound"));
  ASSERT_TRUE(OrviSound::Initialize());
  // The tag-2 file and the missing file both fail, and each logs a release of slot 0. This shows
  // the slot is given back, so the 64 loads after it take slots 0 to 63 and a 65th finds none.
  EXPECT_EQ(OrviSound::CreateFromFile("Sound\\adpcm.wav", 0, true, false, 1), -1);
  EXPECT_EQ(OrviSound::CreateFromFile("Sound\\none.wav", 0, true, false, 1), -1);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(OrviSound::CreateFromFile("Sound\\a.wav", 0, true, false, 1), i);
  EXPECT_EQ(OrviSound::CreateFromFile("Sound\\a.wav", 0, true, false, 1), -1);
  OrviLog::Close();
  std::string log = orvi_test::ReadFile(dir_ / "sound.html");
  // The log is written in CP932, so the expected UTF-8 text is converted before searching.
  auto has = [&](const std::string& utf8) { return log.find(platform::Utf8ToCp932(utf8)) != std::string::npos; };
  EXPECT_TRUE(has("<B><FONT color=\"BLUE\">OrviSound::CreateFromFile</FONT></B> : Sound\\adpcm.wav : [ No.0 ] : "
                  "<B><FONT color=\"RED\">Failed!</FONT></B><BR>\r\n"
                  "<B><FONT color=\"RED\">OrviSound::Release</FONT></B> : [ No.0 ]<BR>\r\n"));
  EXPECT_TRUE(has("<B><FONT color=\"BLUE\">OrviSound::CreateFromFile</FONT></B> : Sound\\none.wav : [ No.0 ] : "
                  "<B><FONT color=\"RED\">ファイル読み込みに失敗しました</FONT></B><BR>\r\n"
                  "<B><FONT color=\"RED\">OrviSound::Release</FONT></B> : [ No.0 ]<BR>\r\n"));
  EXPECT_TRUE(has("<B><FONT color=\"BLUE\">OrviSound::CreateFromFile</FONT></B> : Sound\\a.wav : [ No.63 ] : "
                  "<B><FONT color=\"GREEN\">Success!</FONT></B><BR>\r\n"));
  EXPECT_TRUE(has("<B><FONT color=\"BLUE\">OrviSound::CreateFromFile</FONT></B> : Sound\\a.wav : "
                  "<B><FONT color=\"RED\">空きサウンドが見つかりませんでした</FONT></B><BR>\r\n"));
}

TEST_F(OrviSoundTest, WithoutDirectSoundEveryLoadFailsSoftly) {
  pt::SetModuleAbsent("dsound.dll", true);
  EXPECT_FALSE(OrviSound::Initialize());
  // Without a device, the load fails before any slot is marked as used.
  EXPECT_EQ(OrviSound::CreateFromFile("Sound\\a.wav", 0, true, false, 1), -1);
  EXPECT_FALSE(OrviSound::State().slots[0].used);
  // Play must simply return, both on an empty slot and on -1.
  OrviSound::Play(0, 0);
  OrviSound::Play(-1, 0);
  // Preset to non-null so the check shows that GetDirectSound writes nullptr when there is no
  // device.
  IDirectSound8* none = reinterpret_cast<IDirectSound8*>(1);
  OrviSound::GetDirectSound(&none);
  EXPECT_EQ(none, nullptr);
}

TEST_F(OrviSoundTest, TheDecoderLibraryPlaysWhenPresentElseWaveFilesOnly) {
  // Ogg Vorbis made with the decoder's own partner is not at hand here: a
  // WAVE file shows which path a load took.
  struct Case {
    const char* name;
    bool moduleAbsent;
    const char* exportAbsent;
    bool decoder;
  } cases[] = {
      {"present", false, nullptr, true},
      {"absent", true, nullptr, false},
      {"one export missing", false, "Wavrel_CreateInstanceFromMemory", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pt::ResetAbsences();
    pt::SetModuleAbsent("Wavrel.dll", c.moduleAbsent);
    if (c.exportAbsent) pt::SetExportAbsent("Wavrel.dll", c.exportAbsent, true);
    ASSERT_TRUE(OrviSound::Initialize());
    int h = OrviSound::CreateFromFile("Sound\\a.wav", 0, true, false, 1);
    ASSERT_EQ(h, 0);
    EXPECT_EQ(OrviSound::State().slots[h].decoder != nullptr, c.decoder);
    OrviSound::Play(h, 0);
    // On either path the WAVE sound plays and stops.
    EXPECT_TRUE(OrviSound::IsPlaying(h, 0));
    OrviSound::Stop(h, 0);
    EXPECT_FALSE(OrviSound::IsPlaying(h, 0));
    // Asked not to use the decoder, a sound loads into buffers.
    int plain = OrviSound::CreateFromFile("Sound\\a.wav", 0, false, false, 1);
    EXPECT_EQ(OrviSound::State().slots[plain].decoder, nullptr);
    // Finalize after each case, so the next case initializes under its own absences with every
    // slot free.
    OrviSound::Finalize();
  }
}

// Ogg Vorbis goes through the decoder library, from a plain file and from a
// pack entry (its offset and size inside the pack); without the library it
// is not a WAVE file and fails to load, giving its slot back.
TEST_F(OrviSoundTest, OggVorbisLoadsThroughTheDecoderFromFilesAndPacks) {
  // 2 channels, 44100 Hz and 4410 frames, which play as 4410 × 4 bytes of 16-bit stereo.
  const Bytes ogg = test_support::EncodeTone(2, 44100, 4410);
  orvi_test::WriteFile(dir_ / "Sound/tone.ogg", Str(ogg));
  orvi_test::WriteFile(dir_ / "src/Sound/packed.ogg", Str(ogg));
  // A filler file packed beside the tone, so the pack holds more than the Ogg entry.
  orvi_test::WriteFile(dir_ / "src/Sound/before.bin", std::string(1000, 'x'));
  ASSERT_EQ(orvi_test::RunPackTool(dir_ / "src " + dir_ / "Data.bin"), 0);
  OrviFileSystem::MountPack(0, "", "Data.bin");
  for (bool present : {true, false}) {
    SCOPED_TRACE(present ? "present" : "absent");
    pt::ResetAbsences();
    pt::SetModuleAbsent("Wavrel.dll", !present);
    ASSERT_TRUE(OrviSound::Initialize());
    for (const char* path : {"Sound\\tone.ogg", "Sound\\packed.ogg"}) {
      SCOPED_TRACE(path);
      int h = OrviSound::CreateFromFile(path, 0, true, false, 1);
      // Without the decoder an Ogg file is not a WAVE file and fails, and slot 0 must stay free.
      if (!present) {
        EXPECT_EQ(h, -1);
        EXPECT_FALSE(OrviSound::State().slots[0].used);
        continue;
      }
      ASSERT_EQ(h, 0);
      ASSERT_NE(OrviSound::State().slots[h].decoder, nullptr);
      // The start log records each buffer start with its length in bytes.
      pt::StartSoundStartLog();
      OrviSound::Play(h, 0);
      EXPECT_TRUE(OrviSound::IsPlaying(h, 0));
      std::vector<pt::SoundStart> starts = pt::TakeSoundStarts();
      ASSERT_EQ(starts.size(), 1u);
      EXPECT_EQ(starts[0].bytes, 4410u * 4);  // the whole tone, 16-bit stereo
      pt::StopSoundStartLog();
      OrviSound::Release(h);
    }
    OrviSound::Finalize();
  }
}

// A game sound of a single frame of mono (2 bytes, less than the smallest
// buffer) loads through the decoder and plays that frame.
TEST_F(OrviSoundTest, AOneFrameOggLoadsAndPlays) {
  orvi_test::WriteFile(dir_ / "Sound/click.ogg", Str(test_support::EncodeTone(1, 22050, 1)));
  ASSERT_TRUE(OrviSound::Initialize());
  int h = OrviSound::CreateFromFile("Sound\\click.ogg", 0, true, false, 1);
  ASSERT_EQ(h, 0);
  pt::StartSoundStartLog();
  OrviSound::Play(h, 0);
  std::vector<pt::SoundStart> starts = pt::TakeSoundStarts();
  pt::StopSoundStartLog();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].bytes, 4u);  // the frame, then one of silence
  OrviSound::Release(h);
}

// A damaged Ogg stream is refused on every road a game sound takes, with the
// decoder's reason in the log (from a plain file and from a pack entry), and
// without the decoder it is no WAVE file; the forms that may load play all
// their stream holds.
TEST_F(OrviSoundTest, DamagedOggStreamsAreRefusedOnEveryRoadWithTheirReason) {
  // A 20-second mono tone. Each damaged copy carries a description, a reason (empty when it may
  // still load) and the frames it still holds.
  const Bytes ogg = test_support::EncodeTone(1, 22050, 20 * 22050);
  const auto damages = test_support::OggDamages(ogg);
  for (std::size_t i = 0; i < damages.size(); ++i) {
    orvi_test::WriteFile(dir_ / ("Sound/d" + std::to_string(i) + ".ogg"), Str(damages[i].bytes));
    orvi_test::WriteFile(dir_ / ("src/Sound/p" + std::to_string(i) + ".ogg"), Str(damages[i].bytes));
  }
  ASSERT_EQ(orvi_test::RunPackTool(dir_ / "src " + dir_ / "Data.bin"), 0);
  OrviFileSystem::MountPack(0, "", "Data.bin");
  ASSERT_TRUE(OrviSound::Initialize());
  for (std::size_t i = 0; i < damages.size(); ++i) {
    const test_support::OggDamage& c = damages[i];
    SCOPED_TRACE(c.what);
    const struct {
      std::string path;
      bool decoder;
    } roads[] = {{"Sound\\d" + std::to_string(i) + ".ogg", true},
                 {"Sound\\p" + std::to_string(i) + ".ogg", true},
                 {"Sound\\d" + std::to_string(i) + ".ogg", false}};
    for (const auto& road : roads) {
      SCOPED_TRACE(road.path + (road.decoder ? "" : " without the decoder"));
      // The log is opened and closed around each load, so that load's lines are on disk when the
      // file is read.
      OrviLog::SetFileName("sound.html");
      ASSERT_TRUE(OrviLog::Open("sound"));
      int h = OrviSound::CreateFromFile(road.path.c_str(), 0, road.decoder, false, 1);
      OrviLog::Close();
      const std::string log = orvi_test::ReadFile(dir_ / "sound.html");
      // A load must fail when the decoder is not used, or when the damage has a reason. An empty
      // reason marks a form that may load.
      if (!road.decoder || !c.reason.empty()) {
        EXPECT_EQ(h, -1);
        EXPECT_FALSE(OrviSound::State().slots[0].used);
        if (road.decoder) {
          EXPECT_NE(log.find("<B><FONT color=\"RED\"> Wavrel: " + c.reason + "</FONT></B>"), std::string::npos)
              << log;
        }
        continue;
      }
      ASSERT_EQ(h, 0) << log;
      pt::StartSoundStartLog();
      OrviSound::Play(h, 0);
      std::vector<pt::SoundStart> starts = pt::TakeSoundStarts();
      pt::StopSoundStartLog();
      ASSERT_EQ(starts.size(), 1u);
      // Plays every frame the damaged stream still holds, at 2 bytes each.
      EXPECT_EQ(starts[0].bytes, static_cast<std::uint64_t>(c.frames) * 2);  // 16-bit mono
      OrviSound::Release(h);
    }
  }
}

// Bytes beside an Ogg stream's pages (padding, tags) carry no sound: with
// the decoder, the stream plays whole from a plain file and from a pack
// entry; without it, it is still no WAVE file.
TEST_F(OrviSoundTest, OggStreamsWithBytesBesideTheirPagesPlayWholeOnEveryRoad) {
  const Bytes ogg = test_support::EncodeTone(2, 44100, 44100, 512);
  const auto cases = test_support::OggWithBytesAround(ogg);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    orvi_test::WriteFile(dir_ / ("Sound/j" + std::to_string(i) + ".ogg"), Str(cases[i].bytes));
    orvi_test::WriteFile(dir_ / ("src/Sound/q" + std::to_string(i) + ".ogg"), Str(cases[i].bytes));
  }
  ASSERT_EQ(orvi_test::RunPackTool(dir_ / "src " + dir_ / "Data.bin"), 0);
  OrviFileSystem::MountPack(0, "", "Data.bin");
  ASSERT_TRUE(OrviSound::Initialize());
  // The frame count of the untouched stream is what every wrapped case must play in full.
  const std::int64_t frames = test_support::VorbisFileFrames(ogg);
  ASSERT_EQ(frames, 44100);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const struct {
      std::string path;
      bool decoder;
    } roads[] = {{"Sound\\j" + std::to_string(i) + ".ogg", true},
                 {"Sound\\q" + std::to_string(i) + ".ogg", true},
                 {"Sound\\j" + std::to_string(i) + ".ogg", false}};
    for (const auto& road : roads) {
      SCOPED_TRACE(road.path + (road.decoder ? "" : " without the decoder"));
      OrviLog::SetFileName("sound.html");
      ASSERT_TRUE(OrviLog::Open("sound"));
      int h = OrviSound::CreateFromFile(road.path.c_str(), 0, road.decoder, false, 1);
      OrviLog::Close();
      const std::string log = orvi_test::ReadFile(dir_ / "sound.html");
      if (!road.decoder) {
        EXPECT_EQ(h, -1);
        EXPECT_FALSE(OrviSound::State().slots[0].used);
        continue;
      }
      ASSERT_EQ(h, 0) << log;
      pt::StartSoundStartLog();
      OrviSound::Play(h, 0);
      std::vector<pt::SoundStart> starts = pt::TakeSoundStarts();
      pt::StopSoundStartLog();
      ASSERT_EQ(starts.size(), 1u);
      EXPECT_EQ(starts[0].bytes, static_cast<std::uint64_t>(frames) * 4);  // 16-bit stereo
      OrviSound::Release(h);
    }
  }
}

// Asked for software mixing, a buffer is made with DSBCAPS_LOCSOFTWARE added
// to pan and volume control; allowed hardware, without it.
TEST_F(OrviSoundTest, SoftwareMixingUnlessHardwareIsAllowed) {
  ASSERT_TRUE(OrviSound::Initialize());
  const Bytes wave = GoodWave();
  for (bool hardware : {true, false}) {
    SCOPED_TRACE(hardware);
    // Refuses the next buffer asked for with software mixing. Only the hardware-allowed load, made
    // without that flag, succeeds.
    pt::RefuseSoundBuffers(1, DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME | DSBCAPS_LOCSOFTWARE);
    IDirectSoundBuffer* buffer = nullptr;
    EXPECT_EQ(OrviSound::CreateBufferFromWave(wave.data(), static_cast<std::uint32_t>(wave.size()), hardware, &buffer),
              hardware);
    if (buffer) buffer->Release();
    // Refusing pan and volume control catches both kinds of request, so both loads fail.
    pt::RefuseSoundBuffers(1, DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME);
    buffer = nullptr;
    EXPECT_FALSE(
        OrviSound::CreateBufferFromWave(wave.data(), static_cast<std::uint32_t>(wave.size()), hardware, &buffer));
    // Clears any refusal left over before the next round.
    pt::ResetSoundDevice();
  }
}

// A one-track song: a note of one beat at 120 beats a minute.
Bytes Song() {
  // The header gives length 6, format 0, one track and 96 ticks a quarter note.
  Bytes b = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96};
  // Program 0, note 60 on at velocity 100, off after 0x60 = 96 ticks (one beat), then end of
  // track. With no tempo event, MIDI's default of 120 beats a minute makes the beat 0.5 s.
  Bytes track = {0x00, 0xC0, 0x00, 0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
  // The last size byte alone holds the length because the track is only 15 bytes.
  b.insert(b.end(), {'M', 'T', 'r', 'k', 0, 0, 0, static_cast<std::uint8_t>(track.size())});
  b.insert(b.end(), track.begin(), track.end());
  return b;
}

// Reads the volume of the buffer on the slot's default audio path. It returns 1 on failure, a
// value no DirectSound volume takes since they run up to 0.
LONG PathVolume(int handle) {
  IDirectMusicAudioPath* path = nullptr;
  if (FAILED(OrviMusic::State().slots[handle].performance->GetDefaultAudioPath(&path))) return 1;
  void* object = nullptr;
  LONG volume = 1;
  if (SUCCEEDED(path->GetObjectInPath(DMUS_PCHANNEL_ALL, DMUS_PATH_BUFFER, 0, GUID_All_Objects, 0,
                                      IID_IDirectSoundBuffer, &object))) {
    static_cast<IDirectSoundBuffer*>(object)->GetVolume(&volume);
    static_cast<IDirectSoundBuffer*>(object)->Release();
  }
  path->Release();
  return volume;
}

TEST_F(OrviSoundTest, MusicPlaysWithRepeatsStopsAndSetsItsPathVolume) {
  orvi_test::WriteFile(dir_ / "Sound/song.mid", Str(Song()));
  orvi_test::WriteFile(dir_ / "Sound/bad.mid", "MThd but not a song");
  ASSERT_TRUE(OrviSound::Initialize());
  ASSERT_TRUE(OrviMusic::Initialize());
  EXPECT_NE(OrviMusic::State().sound, nullptr);  // shared with the sound
  EXPECT_EQ(OrviMusic::CreateFromMidi("Sound\\none.mid", 1), -1);
  // A file that starts like MIDI but holds no song is refused, and neither failure keeps slot 0.
  EXPECT_EQ(OrviMusic::CreateFromMidi("Sound\\bad.mid", 1), -1);
  EXPECT_FALSE(OrviMusic::State().slots[0].used);
  int h = OrviMusic::CreateFromMidi("Sound\\song.mid", 1);
  ASSERT_EQ(h, 0);
  pt::WaitForMidiSoundFont();  // the song is heard from its first frame
  EXPECT_STREQ(OrviMusic::State().slots[h].name, "Sound\\song.mid");
  OrviMusic::Stop(h);  // not playing: nothing
  auto* perf = OrviMusic::State().slots[h].performance;
  auto* segment = OrviMusic::State().slots[h].segment;
  // Two repeats mean three plays of 0.5 s each, 1.5 s in all.
  OrviMusic::Play(h, 2);
  DWORD repeats = 0;
  ASSERT_EQ(segment->GetRepeats(&repeats), S_OK);
  EXPECT_EQ(repeats, 2u);
  EXPECT_EQ(perf->IsPlaying(segment, nullptr), S_OK);
  // Half a second a play: with two repeats it still plays at 1.2 s.
  for (int i = 0; i < 120; ++i) pt::AdvanceClockMs(10);
  EXPECT_EQ(perf->IsPlaying(segment, nullptr), S_OK);
  OrviMusic::Play(h, 0);  // again from the start, with no repeat
  ASSERT_EQ(segment->GetRepeats(&repeats), S_OK);
  EXPECT_EQ(repeats, 0u);
  OrviMusic::Stop(h);
  EXPECT_FALSE(OrviMusic::State().slots[h].playing);
  EXPECT_EQ(perf->IsPlaying(segment, nullptr), S_FALSE);

  // The same curve as for sounds: 60 gives -(40²) = -1600, and 0 gives the minimum.
  OrviMusic::SetVolume(h, 100.0f);
  EXPECT_EQ(PathVolume(h), 0);
  OrviMusic::SetVolume(h, 0.0f);
  EXPECT_EQ(PathVolume(h), DSBVOLUME_MIN);
  OrviMusic::SetVolume(h, 60.0f);
  EXPECT_EQ(PathVolume(h), -1600);

  OrviMusic::Release(h);
  EXPECT_FALSE(OrviMusic::State().slots[h].used);
  // Release and Play on a freed handle must do nothing.
  OrviMusic::Release(h);
  OrviMusic::Play(h, 1);
}

}  // namespace

namespace {

TEST_F(OrviSoundTest, MusicSlotsRunOutAtSixtyFour) {
  orvi_test::WriteFile(dir_ / "Sound/song.mid", Str(Song()));
  OrviLog::SetFileName("music.html");
  ASSERT_TRUE(OrviLog::Open("music"));
  ASSERT_TRUE(OrviSound::Initialize());
  ASSERT_TRUE(OrviMusic::Initialize());
  // Sound and music keep separate tables of 64 slots each.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(OrviMusic::CreateFromMidi("Sound\\song.mid", 1), i);
  EXPECT_EQ(OrviMusic::CreateFromMidi("Sound\\song.mid", 1), -1);
  // A slot given back is the next one used.
  OrviMusic::Release(17);
  EXPECT_EQ(OrviMusic::CreateFromMidi("Sound\\song.mid", 1), 17);
  OrviLog::Close();
  const std::string log = orvi_test::ReadFile(dir_ / "music.html");
  // On failure, only the last 600 bytes of the log are printed.
  EXPECT_NE(log.find(platform::Utf8ToCp932("<B><FONT color=\"BLUE\">OrviMusic::CreateFromMidi</FONT></B> : Sound\\song.mid : "
                                           "<B><FONT color=\"RED\">空きミュージックが見つかりませんでした</FONT></B><BR>\r\n")),
            std::string::npos)
      << log.substr(log.size() > 600 ? log.size() - 600 : 0);
}

}  // namespace
