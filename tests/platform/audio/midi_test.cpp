// The MIDI sequencer: Standard MIDI File reading (tempo map, running status,
// damaged files refused) and a song played through the MCI sequencer and
// FluidSynth into the headless mixer, with its notification at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "platform/audio/midi_file.h"
#include "platform/audio/midi_synth.h"
#include "platform/dmusic.h"
#include "platform/mmsystem.h"
#include "platform/testing.h"
#include "platform/user/user_test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Chunk(const char* id, const Bytes& body) {
  Bytes out(id, id + 4);
  std::uint32_t n = static_cast<std::uint32_t>(body.size());
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(n >> s));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes Smf(int format, int division, const std::vector<Bytes>& tracks) {
  Bytes out = Chunk("MThd", {0, static_cast<std::uint8_t>(format), 0,
                             static_cast<std::uint8_t>(tracks.size()),
                             static_cast<std::uint8_t>(division >> 8),
                             static_cast<std::uint8_t>(division & 0xFF)});
  for (const Bytes& t : tracks) {
    Bytes c = Chunk("MTrk", t);
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

// Tempo 120 (500000 us a quarter) at 0, 60 (1000000) at tick 960; track 1:
// a note on at 480 (0.5 s), off at 960 (1 s) by running status, another on
// at 1440 (1 s + 0.5 s at the slower tempo = 2 s).
Bytes TwoTempoSong() {
  Bytes tempo = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
                 0x87, 0x40, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x00, 0xFF, 0x2F, 0x00};
  Bytes notes = {0x00, 0xC0, 0x00,                    // program 0
                 0x83, 0x60, 0x90, 60, 100,           // +480 note on
                 0x83, 0x60, 60, 0,                   // +480 running status: off
                 0x83, 0x60, 0x90, 64, 90,            // +480 note on
                 0x83, 0x60, 0x80, 64, 0,             // +480 off
                 0x00, 0xFF, 0x2F, 0x00};
  return Smf(1, 480, {tempo, notes});
}

TEST(MidiFileTest, TheTempoMapTimesEveryEvent) {
  Bytes song = TwoTempoSong();
  platform::audio::MidiSong s;
  std::string why;
  ASSERT_TRUE(platform::audio::ParseMidiFile(song.data(), song.size(), &s, &why)) << why;
  ASSERT_EQ(s.events.size(), 5u);
  const std::uint64_t times[] = {0, 500000, 1000000, 2000000, 3000000};
  const std::uint8_t status[] = {0xC0, 0x90, 0x90, 0x90, 0x80};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(s.events[i].timeUs, times[i]) << i;
    EXPECT_EQ(s.events[i].status, status[i]) << i;
  }
  EXPECT_EQ(s.lengthUs, 3000000u);
}

TEST(MidiFileTest, DamagedFilesAreRefused) {
  Bytes good = TwoTempoSong();
  struct Case {
    const char* name;
    Bytes data;
  };
  Bytes cut = good;
  cut.resize(good.size() - 5);
  Bytes longTrack = good;
  longTrack[14 + 7] = 0x7F;  // first track's length far beyond the file
  const std::vector<Case> cases = {
      {"empty", {}},
      {"short header", Bytes(good.begin(), good.begin() + 10)},
      {"track cut off", cut},
      {"track longer than the file", longTrack},
      {"five-byte delta", Smf(0, 96, {{0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 1}})},
      {"meta longer than the track", Smf(0, 96, {{0x00, 0xFF, 0x01, 0x20, 'a'}})},
      {"data without a status", Smf(0, 96, {{0x00, 60, 100}})},
      {"data byte with the top bit", Smf(0, 96, {{0x00, 0x90, 60, 0x80}})},
      {"zero division", Smf(0, 0, {{0x00, 0xFF, 0x2F, 0x00}})},
      {"zero tempo", Smf(0, 96, {{0x00, 0xFF, 0x51, 0x03, 0, 0, 0}})},
      {"sysex past the end", Smf(0, 96, {{0x00, 0xF0, 0x05, 1, 2}})},
      {"no tracks", Chunk("MThd", {0, 0, 0, 0, 0, 96})},
      {"format 3", Smf(3, 96, {{0x00, 0xFF, 0x2F, 0x00}})},
  };
  for (const Case& c : cases) {
    platform::audio::MidiSong s;
    std::string why;
    EXPECT_FALSE(platform::audio::ParseMidiFile(c.data.data(), c.data.size(), &s, &why))
        << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
  }
  // Chunks of other kinds between tracks are skipped.
  Bytes extra = Smf(0, 96, {});
  extra[11] = 1;
  Bytes junk = Chunk("XTRA", {1, 2, 3});
  Bytes track = Chunk("MTrk", {0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00});
  extra.insert(extra.end(), junk.begin(), junk.end());
  extra.insert(extra.end(), track.begin(), track.end());
  platform::audio::MidiSong s;
  std::string why;
  ASSERT_TRUE(platform::audio::ParseMidiFile(extra.data(), extra.size(), &s, &why)) << why;
  EXPECT_EQ(s.events.size(), 2u);
  EXPECT_EQ(s.lengthUs, 500000u);
}

class MciSequencerTest : public platform_test::HeadlessWindowTest {
 protected:
  // The two-tempo song in a file of its own under /tmp; its path.
  static std::string WriteTwoTempoSong(const char* name) {
    std::string path = "/tmp/sound-" + std::string(name) + "-" + std::to_string(getpid()) + ".mid";
    Bytes song = TwoTempoSong();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(song.data()),
                                                static_cast<std::streamsize>(song.size()));
    return path;
  }
  // `open` filled for the sequencer and the file at `windowsPath` (which must
  // outlive it), and the file opened; the device is in open->wDeviceID.
  static void OpenSequencer(const std::string& windowsPath, MCI_OPEN_PARMSA* open) {
    open->lpstrDeviceType = "sequencer";
    open->lpstrElementName = windowsPath.c_str();
    ASSERT_EQ(mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT,
                              reinterpret_cast<DWORD_PTR>(open)),
              0u);
  }
};

TEST_F(MciSequencerTest, PlaysThroughTheSynthesiserFromTheNoteOnFrameAndNotifiesAtTheEnd) {
  if (!*platform::audio::SoundFontPath()) GTEST_SKIP() << "no General MIDI SoundFont";
  HWND window = Make();
  ASSERT_NE(window, nullptr);
  const std::string path = WriteTwoTempoSong("midi");
  platform::testing::StartAudioCapture();
  const std::string windowsPath = "C:" + path;
  MCI_OPEN_PARMSA open{};
  ASSERT_NO_FATAL_FAILURE(OpenSequencer(windowsPath, &open));
  MCIDEVICEID id = open.wDeviceID;
  ASSERT_TRUE(platform::testing::WaitForMidiSoundFont());
  MCI_STATUS_PARMS status{};
  status.dwItem = MCI_STATUS_LENGTH;
  ASSERT_EQ(mciSendCommandA(id, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&status)),
            0u);
  EXPECT_EQ(status.dwReturn, 3000u);
  platform::testing::TakeCapturedAudio();
  MCI_PLAY_PARMS play{};
  play.dwCallback = reinterpret_cast<DWORD_PTR>(window);
  play.dwFrom = 0;
  // No notification yet: its watcher may move a stalled virtual clock to the
  // song's end, and the first second is to be heard exactly.
  ASSERT_EQ(mciSendCommandA(id, MCI_PLAY, MCI_FROM, reinterpret_cast<DWORD_PTR>(&play)), 0u);
  for (int i = 0; i < 100; ++i) platform::testing::AdvanceClockMs(10);  // 1 s
  status.dwItem = MCI_STATUS_MODE;
  mciSendCommandA(id, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&status));
  EXPECT_EQ(status.dwReturn, static_cast<DWORD_PTR>(MCI_MODE_PLAY));
  std::vector<std::int16_t> out = platform::testing::TakeCapturedAudio();
  ASSERT_EQ(out.size(), 44100u * 2);
  // Silent until the note-on at 0.5 s, sounding right from there.
  std::size_t first = out.size();
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i] != 0) {
      first = i / 2;
      break;
    }
  EXPECT_GE(first, 22050u);
  EXPECT_LE(first, 22050u + 64);
  double sum = 0;
  for (std::size_t i = 2 * 22050; i < out.size(); ++i) sum += double(out[i]) * out[i];
  EXPECT_GT(std::sqrt(sum / double(out.size() - 2 * 22050)), 200.0);
  // Played on with a notification: past the end the window hears
  // MM_MCINOTIFY (successful, this device).
  ASSERT_EQ(mciSendCommandA(id, MCI_PLAY, MCI_NOTIFY, reinterpret_cast<DWORD_PTR>(&play)), 0u);
  for (int i = 0; i < 210; ++i) platform::testing::AdvanceClockMs(10);
  bool notified = false;
  for (int tries = 0; tries < 2000 && !notified; ++tries) {
    Drain();
    for (const auto& r : platform_test::Log())
      if (r.msg == MM_MCINOTIFY) {
        EXPECT_EQ(r.wParam, static_cast<WPARAM>(MCI_NOTIFY_SUCCESSFUL));
        EXPECT_EQ(r.lParam, static_cast<LPARAM>(id));
        notified = true;
      }
    if (!notified) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(notified);
  mciSendCommandA(id, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&status));
  EXPECT_EQ(status.dwReturn, static_cast<DWORD_PTR>(MCI_MODE_STOP));
  EXPECT_EQ(mciSendCommandA(id, MCI_CLOSE, 0, 0), 0u);
  EXPECT_EQ(mciSendCommandA(id, MCI_CLOSE, 0, 0), static_cast<MCIERROR>(MCIERR_INVALID_DEVICE_ID));
  platform::testing::StopAudioCapture();
  std::remove(path.c_str());
  // Other device types and files that are not MIDI are refused.
  open.lpstrDeviceType = "waveaudio";
  EXPECT_EQ(mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT,
                            reinterpret_cast<DWORD_PTR>(&open)),
            static_cast<MCIERROR>(MCIERR_INVALID_DEVICE_NAME));
  // The CD-audio device, by name or by number, finds no drive.
  open.lpstrDeviceType = "CDAudio";
  EXPECT_EQ(mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE, reinterpret_cast<DWORD_PTR>(&open)),
            static_cast<MCIERROR>(MCIERR_CANNOT_LOAD_DRIVER));
  open.lpstrDeviceType = reinterpret_cast<LPCSTR>(static_cast<DWORD_PTR>(MCI_DEVTYPE_CD_AUDIO));
  EXPECT_EQ(mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_TYPE_ID | MCI_OPEN_SHAREABLE,
                            reinterpret_cast<DWORD_PTR>(&open)),
            static_cast<MCIERROR>(MCIERR_CANNOT_LOAD_DRIVER));
  open.lpstrDeviceType = reinterpret_cast<LPCSTR>(static_cast<DWORD_PTR>(514));  // another number
  EXPECT_EQ(mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_TYPE_ID | MCI_OPEN_ELEMENT,
                            reinterpret_cast<DWORD_PTR>(&open)),
            static_cast<MCIERROR>(MCIERR_INVALID_DEVICE_NAME));
  open.lpstrDeviceType = "sequencer";
  open.lpstrElementName = "C:\\no\\such\\file.mid";
  EXPECT_EQ(mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT,
                            reinterpret_cast<DWORD_PTR>(&open)),
            static_cast<MCIERROR>(MCIERR_FILE_NOT_FOUND));
}

// A tune played before the SoundFont has arrived holds silent at its start:
// its end notice, its mode and its position follow the player, not the
// clock since the play.
// A song longer than 2^32 ms (the slowest tempo, one tick a quarter, the
// end of the track 2^28 - 1 ticks on) says the longest 32-bit length; one
// just under it says its own.
TEST_F(MciSequencerTest, ALengthPast32BitMillisecondsSaysTheLongest) {
  struct Case {
    Bytes track;
    DWORD_PTR length;
  } cases[] = {
      {{0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00}, 0xFFFFFFFFu},
      // Just under: 256000 quarters of 16777215 us = 4294967040 ms.
      {{0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF, 0x8F, 0xD0, 0x00, 0xFF, 0x2F, 0x00}, 4294967040u},
  };
  for (const Case& c : cases) {
    const std::string path = "/tmp/sound-long-" + std::to_string(getpid()) + ".mid";
    Bytes song = Smf(0, 1, {c.track});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(song.data()),
                                                static_cast<std::streamsize>(song.size()));
    const std::string windowsPath = "C:" + path;
    MCI_OPEN_PARMSA open{};
    ASSERT_NO_FATAL_FAILURE(OpenSequencer(windowsPath, &open));
    MCI_STATUS_PARMS status{};
    status.dwItem = MCI_STATUS_LENGTH;
    ASSERT_EQ(mciSendCommandA(open.wDeviceID, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&status)), 0u);
    EXPECT_EQ(status.dwReturn, c.length);
    EXPECT_EQ(mciSendCommandA(open.wDeviceID, MCI_CLOSE, 0, 0), 0u);
    std::remove(path.c_str());
  }
}

TEST_F(MciSequencerTest, TheEndNoticeWaitsForAPlayerHeldForItsSoundFont) {
  if (!*platform::audio::SoundFontPath()) GTEST_SKIP() << "no General MIDI SoundFont";
  HWND window = Make();
  ASSERT_NE(window, nullptr);
  const std::string path = WriteTwoTempoSong("held");
  platform::audio::RestartSoundFontForTest("", /*held=*/true);
  const std::string windowsPath = "C:" + path;
  MCI_OPEN_PARMSA open{};
  ASSERT_NO_FATAL_FAILURE(OpenSequencer(windowsPath, &open));
  MCIDEVICEID id = open.wDeviceID;
  auto notices = [&](int realMs) {
    int n = 0;
    for (int t = 0; t < realMs; ++t) {
      Drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Drain();
    for (const auto& r : platform_test::Log())
      if (r.msg == MM_MCINOTIFY) {
        EXPECT_EQ(r.wParam, static_cast<WPARAM>(MCI_NOTIFY_SUCCESSFUL));
        EXPECT_EQ(r.lParam, static_cast<LPARAM>(id));
        ++n;
      }
    return n;
  };
  auto status = [&](DWORD item) {
    MCI_STATUS_PARMS p{};
    p.dwItem = item;
    EXPECT_EQ(mciSendCommandA(id, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&p)), 0u);
    return p.dwReturn;
  };
  MCI_PLAY_PARMS play{};
  play.dwCallback = reinterpret_cast<DWORD_PTR>(window);
  play.dwFrom = 0;
  ASSERT_EQ(mciSendCommandA(id, MCI_PLAY, MCI_NOTIFY | MCI_FROM, reinterpret_cast<DWORD_PTR>(&play)), 0u);
  for (int i = 0; i < 350; ++i) platform::testing::AdvanceClockMs(10);  // past the 3 s song
  EXPECT_EQ(notices(100), 0);
  EXPECT_EQ(status(MCI_STATUS_MODE), static_cast<DWORD_PTR>(MCI_MODE_PLAY));
  EXPECT_EQ(status(MCI_STATUS_POSITION), 0u);
  platform::audio::ReleaseSoundFontForTest();
  ASSERT_TRUE(platform::testing::WaitForMidiSoundFont());
  for (int i = 0; i < 250; ++i) platform::testing::AdvanceClockMs(10);
  EXPECT_EQ(notices(100), 0);
  EXPECT_EQ(status(MCI_STATUS_MODE), static_cast<DWORD_PTR>(MCI_MODE_PLAY));
  EXPECT_EQ(status(MCI_STATUS_POSITION), 2500u);
  for (int i = 0; i < 60; ++i) platform::testing::AdvanceClockMs(10);
  int n = 0;
  for (int tries = 0; tries < 20 && n == 0; ++tries) n = notices(100);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(status(MCI_STATUS_MODE), static_cast<DWORD_PTR>(MCI_MODE_STOP));
  EXPECT_EQ(mciSendCommandA(id, MCI_CLOSE, 0, 0), 0u);
  std::remove(path.c_str());
  platform::audio::RestartSoundFontForTest("", false);
}

// Mean square of the left channel over [from, to) frames.
double Loudness(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += double(s[2 * i]) * s[2 * i];
  return sum / double(to - from);
}

// The sound of `blocks` mixer blocks of 10 ms (441 frames), the virtual
// clock moved on a block at a time.
std::vector<std::int16_t> CaptureBlocks(int blocks) {
  std::vector<std::int16_t> out;
  for (int step = 0; step < blocks; ++step) {
    platform::testing::AdvanceClockMs(10);
    std::vector<std::int16_t> more = platform::testing::TakeCapturedAudio();
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

// A player on the headless output, with the two-tempo song parsed.
class MidiPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!*platform::audio::SoundFontPath()) GTEST_SKIP() << "no General MIDI SoundFont";
    platform::testing::UseHeadless();
    const Bytes file = TwoTempoSong();
    std::string error;
    ASSERT_TRUE(platform::audio::ParseMidiFile(file.data(), file.size(), &song, &error)) << error;
  }
  // The virtual clock on by `ms`, in steps of 10 ms.
  static void Advance(int ms) {
    for (int i = 0; i < ms / 10; ++i) platform::testing::AdvanceClockMs(10);
  }
  platform::audio::MidiSong song;
};

// Without a capture nothing listens to the headless output: a song moves on
// without being synthesised, and a capture started in its middle hears it
// exactly as if it had been synthesised all along (the note sounding then
// included); the repeats and the end come at their times all the same.
TEST_F(MidiPlayerTest, WhileNothingListensTheSongMovesOnAndIsThenHeardAsIfPlayedAllAlong) {
  // 0.75 s into the song (the first note sounding) to 2.5 s (the second).
  auto hear = [&](bool fromTheStart) {
    platform::testing::StopAudioCapture();
    if (fromTheStart) platform::testing::StartAudioCapture();
    std::unique_ptr<platform::audio::MidiPlayer> player = platform::audio::MidiPlayer::Create();
    EXPECT_TRUE(platform::testing::WaitForMidiSoundFont());
    player->SetSong(song);
    player->Play(0, 0);
    Advance(750);
    if (fromTheStart) {
      platform::testing::TakeCapturedAudio();
    } else {
      platform::testing::StartAudioCapture();
    }
    Advance(1750);
    std::vector<std::int16_t> out = platform::testing::TakeCapturedAudio();
    platform::testing::StopAudioCapture();
    return out;
  };
  const std::vector<std::int16_t> all = hear(true), late = hear(false);
  ASSERT_EQ(all.size(), 175u * 441 * 2);
  EXPECT_GT(Loudness(all, 0, 441), 100.0 * 100.0);  // the note of 0.5 s to 1 s is heard at once
  ASSERT_EQ(late.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(late[i], all[i]) << "frame " << i / 2 << " side " << i % 2;

  // One repeat of the 3-second song, nothing listening: still playing (in
  // its second pass) at 5.9 s, ended at 6.1 s.
  std::unique_ptr<platform::audio::MidiPlayer> player = platform::audio::MidiPlayer::Create();
  player->SetSong(song);
  player->Play(0, 1);
  Advance(5900);
  EXPECT_TRUE(player->Playing());
  EXPECT_EQ(player->PositionUs(), 2900000u);
  Advance(200);
  EXPECT_FALSE(player->Playing());
  // Played again, heard from the start: its notes at their times.
  platform::testing::StartAudioCapture();
  player->Play(0, 0);
  Advance(1000);
  const std::vector<std::int16_t> again = platform::testing::TakeCapturedAudio();
  platform::testing::StopAudioCapture();
  ASSERT_EQ(again.size(), 44100u * 2);
  EXPECT_LT(Loudness(again, 11025, 22050), Loudness(again, 22050 + 64, 44100) / 100);
}

// A song's work while heard is bounded by the frames mixed, whatever the
// song: one shorter than a mixer block repeated for ever, or thousands of
// notes at one moment, costs no more than a long plain song (a budget per
// block), and a short song with few notes still sounds on every pass.
TEST_F(MidiPlayerTest, ABlockCostsNoMoreThanItsFramesWhateverTheSong) {
  ASSERT_TRUE(platform::testing::WaitForMidiSoundFont());
  platform::testing::StartAudioCapture();
  platform::testing::TakeCapturedAudio();
  const std::pair<std::uint64_t, int> songs[] = {{30, 1}, {100, 1}, {30000, 1}, {30, 20000}};
  for (const auto& [lengthUs, notes] : songs) {
    {
      SCOPED_TRACE("length " + std::to_string(lengthUs) + " us, " + std::to_string(notes) + " notes");
      platform::audio::MidiSong s;
      s.events.push_back({0, 0xC0, 0, 0});
      // Many events at one moment are note-offs after the first note, so
      // the synthesiser's voices do not make the test slow.
      for (int i = 0; i < notes; ++i)
        s.events.push_back({0, 0x90, static_cast<std::uint8_t>(40 + i % 40), static_cast<std::uint8_t>(i ? 0 : 100)});
      s.lengthUs = lengthUs;
      std::unique_ptr<platform::audio::MidiPlayer> player = platform::audio::MidiPlayer::Create();
      player->SetSong(s);
      const std::uint64_t before = platform::audio::MidiWorkForTest();
      player->Play(0, -1);
      std::vector<std::int16_t> out = CaptureBlocks(10);  // ten mixer blocks of 441 frames
      const std::uint64_t work = platform::audio::MidiWorkForTest() - before;
      // Two frames' worth per frame and 8192 per block of budget, and the
      // rendering of every frame.
      EXPECT_LE(work, 3u * 4410 + 10u * 8192);
      EXPECT_GE(work, 4410u);
      EXPECT_TRUE(player->Playing());
      if (notes == 1) {
        EXPECT_GT(Loudness(out, 2205, 4410), 0.0);
      }
      player->Stop();
      Advance(100);
      platform::testing::TakeCapturedAudio();
    }
  }
  platform::testing::StopAudioCapture();
}

// The notes a block starts in the synthesiser (each finds voices for its
// layers, taking them from sounding notes when all are in use) are bounded
// by the block's frames, whatever the song: generated songs of bursts of up
// to 3,000 notes at one moment, short and long, played for ever. A block of
// 441 frames has a budget of 2 x 441 + 8192 frames' worth, and a note costs
// 64 of it.
TEST_F(MidiPlayerTest, TheNotesABlockStartsAreBoundedByItsFrames) {
  ASSERT_TRUE(platform::testing::WaitForMidiSoundFont());
  platform::testing::StartAudioCapture();
  platform::testing::TakeCapturedAudio();
  std::mt19937 random(350000);
  std::uint64_t mostSeen = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    platform::audio::MidiSong s;
    s.lengthUs = 30 + random() % 400000;
    for (int burst = 0; burst < 4; ++burst) {
      const std::uint64_t at = random() % s.lengthUs;
      const int notes = 1 + static_cast<int>(random() % 3000);
      for (int i = 0; i < notes; ++i)
        s.events.push_back({at, static_cast<std::uint8_t>(0x90 | random() % 16), static_cast<std::uint8_t>(random() % 128),
                            static_cast<std::uint8_t>(random() % 128)});
    }
    std::stable_sort(s.events.begin(), s.events.end(),
                     [](const platform::audio::MidiEvent& a, const platform::audio::MidiEvent& b) { return a.timeUs < b.timeUs; });
    std::unique_ptr<platform::audio::MidiPlayer> player = platform::audio::MidiPlayer::Create();
    player->SetSong(s);
    platform::audio::MostMidiNoteOnsForTest(true);
    player->Play(0, -1);
    CaptureBlocks(20);  // twenty mixer blocks of 441 frames
    const std::uint64_t most = platform::audio::MostMidiNoteOnsForTest(true);
    EXPECT_LE(most, (2u * 441 + 8192) / 64);
    mostSeen = std::max(mostSeen, most);
    player->Stop();
    platform::testing::TakeCapturedAudio();
  }
  platform::testing::StopAudioCapture();
  EXPECT_GT(mostSeen, 100u);  // the songs did reach the bound
}

// The SoundFont loads on a thread of its own: a song played before it is in
// holds silent at its start, then is heard from its first frame exactly as
// a song played once it is in; a SoundFont that does not load is said once
// on stderr, and songs then run on time without a sound.
// Events past a block's budget are late, not lost: a note-off behind a
// storm of controllers at one moment still ends its note (an organ, which
// holds while its key is down): 0.4 s after it, the song with the storm is
// as quiet as the one without.
TEST_F(MidiPlayerTest, EventsPastABlocksBudgetAreLateNotLost) {
  ASSERT_TRUE(platform::testing::WaitForMidiSoundFont());
  platform::testing::StartAudioCapture();
  platform::testing::TakeCapturedAudio();
  double after[2] = {0, 0};
  for (int storm : {0, 6000}) {
    SCOPED_TRACE(std::to_string(storm) + " controllers before the note-off");
    platform::audio::MidiSong s;
    s.events.push_back({0, 0xC0, 19, 0});
    s.events.push_back({0, 0x90, 60, 100});
    for (int i = 0; i < storm; ++i) s.events.push_back({100000, 0xB1, 7, static_cast<std::uint8_t>(i % 128)});
    s.events.push_back({100000, 0x80, 60, 0});
    s.lengthUs = 1000000;
    std::unique_ptr<platform::audio::MidiPlayer> player = platform::audio::MidiPlayer::Create();
    player->SetSong(s);
    player->Play(0, 0);
    std::vector<std::int16_t> out = CaptureBlocks(60);
    ASSERT_GE(out.size(), 2u * 26460);
    EXPECT_GT(Loudness(out, 2205, 4410), 0.0);  // held
    after[storm ? 1 : 0] = Loudness(out, 22050, 26460);
    player->Stop();
    Advance(100);
    platform::testing::TakeCapturedAudio();
  }
  platform::testing::StopAudioCapture();
  EXPECT_LT(after[1], 2 * after[0] + 1000);
}

TEST_F(MidiPlayerTest, BeforeTheSoundFontArrivesASongHoldsAtItsStartAndWithoutOneItRunsSilent) {
  platform::testing::StopAudioCapture();
  // What the song's first 1.5 s sound like.
  auto hearFromTheStart = [&] {
    platform::testing::StartAudioCapture();
    Advance(1500);
    std::vector<std::int16_t> out = platform::testing::TakeCapturedAudio();
    platform::testing::StopAudioCapture();
    return out;
  };

  platform::audio::RestartSoundFontForTest("", /*held=*/true);
  std::unique_ptr<platform::audio::MidiPlayer> early = platform::audio::MidiPlayer::Create();
  ASSERT_NE(early, nullptr);
  early->SetSong(song);
  platform::testing::StartAudioCapture();
  early->Play(0, 0);
  Advance(1000);
  EXPECT_TRUE(early->Playing());
  EXPECT_EQ(early->PositionUs(), 0u);
  const std::vector<std::int16_t> held = platform::testing::TakeCapturedAudio();
  platform::testing::StopAudioCapture();
  ASSERT_EQ(held.size(), 44100u * 2);
  EXPECT_EQ(Loudness(held, 0, 44100), 0.0);
  platform::audio::ReleaseSoundFontForTest();
  ASSERT_TRUE(platform::testing::WaitForMidiSoundFont());
  const std::vector<std::int16_t> late = hearFromTheStart();
  EXPECT_EQ(early->PositionUs(), 1500000u);
  early->Stop();
  std::unique_ptr<platform::audio::MidiPlayer> after = platform::audio::MidiPlayer::Create();
  after->SetSong(song);
  after->Play(0, 0);
  const std::vector<std::int16_t> reference = hearFromTheStart();
  after->Stop();
  ASSERT_EQ(late.size(), 66150u * 2);
  ASSERT_EQ(reference.size(), late.size());
  EXPECT_GT(Loudness(reference, 22050 + 64, 44100), 100.0 * 100.0);
  for (std::size_t i = 0; i < late.size(); ++i) ASSERT_EQ(late[i], reference[i]) << "frame " << i / 2;

  // A file that is no SoundFont.
  const std::string junk = "/tmp/sound-junk-" + std::to_string(getpid()) + ".sf2";
  std::ofstream(junk, std::ios::binary) << "not a SoundFont";
  platform::audio::RestartSoundFontForTest(junk.c_str(), /*held=*/false);
  ::testing::internal::CaptureStderr();
  std::unique_ptr<platform::audio::MidiPlayer> first = platform::audio::MidiPlayer::Create();
  std::unique_ptr<platform::audio::MidiPlayer> second = platform::audio::MidiPlayer::Create();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(platform::testing::WaitForMidiSoundFont());
  EXPECT_FALSE(platform::testing::WaitForMidiSoundFont());
  first->SetSong(song);
  second->SetSong(song);
  platform::testing::StartAudioCapture();
  first->Play(0, 0);
  second->Play(0, 0);
  Advance(1000);
  EXPECT_EQ(first->PositionUs(), 1000000u);
  EXPECT_EQ(Loudness(platform::testing::TakeCapturedAudio(), 0, 44100), 0.0);
  platform::testing::StopAudioCapture();
  Advance(2100);
  EXPECT_FALSE(first->Playing());
  EXPECT_FALSE(second->Playing());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "platform: cannot load the General MIDI SoundFont " + junk + "; MIDI music stays silent\n");
  first.reset();
  second.reset();
  std::remove(junk.c_str());
  platform::audio::RestartSoundFontForTest("", false);
}

TEST(DirectMusicTest, ASegmentFromMemoryRepeatsStopsAndFollowsThePathVolume) {
  if (!*platform::audio::SoundFontPath()) GTEST_SKIP() << "no General MIDI SoundFont";
  platform::testing::UseHeadless();
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  IDirectMusicLoader8* loader = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_DirectMusicLoader, nullptr, 7, IID_IDirectMusicLoader8,
                             reinterpret_cast<void**>(&loader)),
            S_OK);
  Bytes song = TwoTempoSong();
  DMUS_OBJECTDESC desc{};
  desc.dwSize = DMUS_OBJECTDESC_SIZE32;
  desc.dwValidData = DMUS_OBJ_CLASS | DMUS_OBJ_MEMORY;
  desc.guidClass = CLSID_DirectMusicSegment;
  desc.pbMemData = song.data();
  desc.llMemLength = static_cast<LONGLONG>(song.size());
  IDirectMusicSegment8* segment = nullptr;
  ASSERT_EQ(loader->GetObject(&desc, IID_IDirectMusicSegment8, reinterpret_cast<void**>(&segment)),
            S_OK);
  Bytes bad = song;
  bad[9] = 0;  // format 0 with two tracks is still fine; break the header instead
  bad[0] = 'X';
  desc.pbMemData = bad.data();
  IDirectMusicSegment8* none = nullptr;
  EXPECT_EQ(loader->GetObject(&desc, IID_IDirectMusicSegment8, reinterpret_cast<void**>(&none)),
            DMUS_E_UNSUPPORTED_STREAM);
  EXPECT_EQ(none, nullptr);

  IDirectMusicPerformance8* perf = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_DirectMusicPerformance, nullptr, 7, IID_IDirectMusicPerformance8,
                             reinterpret_cast<void**>(&perf)),
            S_OK);
  IDirectMusic* music = nullptr;
  IDirectSound* sound = nullptr;
  ASSERT_EQ(perf->InitAudio(&music, &sound, nullptr, DMUS_APATH_SHARED_STEREOPLUSREVERB, 64,
                            DMUS_AUDIOF_ALL, nullptr),
            S_OK);
  ASSERT_NE(music, nullptr);
  ASSERT_NE(sound, nullptr);
  ASSERT_TRUE(platform::testing::WaitForMidiSoundFont());
  EXPECT_EQ(segment->Download(perf), S_OK);
  ASSERT_EQ(segment->SetRepeats(1), S_OK);
  platform::testing::StartAudioCapture();
  IDirectMusicSegmentState* state = nullptr;
  ASSERT_EQ(perf->PlaySegmentEx(segment, nullptr, nullptr, 0, 0, &state, nullptr, nullptr), S_OK);
  // One repeat: the 3-second song is still playing at 4 s, and sounding its
  // first note again (3.5 s to 4 s).
  for (int i = 0; i < 400; ++i) platform::testing::AdvanceClockMs(10);
  EXPECT_EQ(perf->IsPlaying(segment, nullptr), S_OK);
  std::vector<std::int16_t> out = platform::testing::TakeCapturedAudio();
  ASSERT_EQ(out.size(), 4u * 44100 * 2);
  // (The last note's release may still ring just after the jump back.)
  double quiet = Loudness(out, 3 * 44100 + 11025, 3 * 44100 + 22050);
  double loud = Loudness(out, 3 * 44100 + 22050, 4 * 44100);
  EXPECT_GT(loud, 200.0 * 200.0);
  EXPECT_GT(loud, 100 * quiet);
  // The path's buffer sets the music's volume: at -100 dB it is silent.
  IDirectMusicAudioPath* path = nullptr;
  ASSERT_EQ(perf->GetDefaultAudioPath(&path), S_OK);
  IDirectSoundBuffer* buffer = nullptr;
  ASSERT_EQ(path->GetObjectInPath(DMUS_PCHANNEL_ALL, DMUS_PATH_BUFFER, 0, GUID_All_Objects, 0,
                                  IID_IDirectSoundBuffer, reinterpret_cast<void**>(&buffer)),
            S_OK);
  IDirectSoundBuffer* second = nullptr;
  EXPECT_NE(path->GetObjectInPath(DMUS_PCHANNEL_ALL, DMUS_PATH_BUFFER, 1, GUID_All_Objects, 0,
                                  IID_IDirectSoundBuffer, reinterpret_cast<void**>(&second)),
            S_OK);
  ASSERT_EQ(buffer->SetVolume(DSBVOLUME_MIN), DS_OK);
  for (int i = 0; i < 50; ++i) platform::testing::AdvanceClockMs(10);
  out = platform::testing::TakeCapturedAudio();
  EXPECT_EQ(Loudness(out, 0, out.size() / 2), 0.0);
  buffer->Release();
  path->Release();
  ASSERT_EQ(perf->Stop(segment, nullptr, 0, 0), S_OK);
  EXPECT_EQ(perf->IsPlaying(segment, nullptr), S_FALSE);
  // Without a repeat the song ends by itself.
  ASSERT_EQ(segment->SetRepeats(0), S_OK);
  state->Release();
  ASSERT_EQ(perf->PlaySegmentEx(segment, nullptr, nullptr, 0, 0, &state, nullptr, nullptr), S_OK);
  for (int i = 0; i < 310; ++i) platform::testing::AdvanceClockMs(10);
  EXPECT_EQ(perf->IsPlaying(segment, state), S_FALSE);
  platform::testing::StopAudioCapture();
  state->Release();
  EXPECT_EQ(loader->ReleaseObjectByUnknown(segment), S_OK);
  EXPECT_EQ(loader->ReleaseObjectByUnknown(segment), S_FALSE);
  segment->Release();
  EXPECT_EQ(perf->CloseDown(), S_OK);
  perf->Release();
  music->Release();
  sound->Release();
  loader->Release();
  CoUninitialize();
}

}  // namespace

namespace {

// A looping song whose last moment starts more notes than one block takes:
// the song goes round in the middle of that block with its budget spent,
// and the notes it started (their note-offs, due before the end, still
// waiting) must not sound on through the next pass, which is silent until
// the same moment. A chord the block takes whole is the control.
TEST_F(MidiPlayerTest, ALoopingSongLeavesNoNoteSoundingPastItsEnd) {
  ASSERT_TRUE(platform::testing::WaitForMidiSoundFont());
  platform::testing::StartAudioCapture();
  platform::testing::TakeCapturedAudio();
  for (int notes : {60, 240}) {
    SCOPED_TRACE(notes);
    platform::audio::MidiSong s;
    // Blocks of 441 frames: the notes and the end fall in the block of 0.50-0.51 s.
    s.lengthUs = 505000;
    for (int ch = 0; ch < 16; ++ch) s.events.push_back({0, static_cast<std::uint8_t>(0xC0 | ch), 19, 0});
    for (int i = 0; i < notes; ++i)
      s.events.push_back({502000, static_cast<std::uint8_t>(0x90 | (i % 16)), static_cast<std::uint8_t>(30 + i / 16), 100});
    for (int i = 0; i < notes; ++i)
      s.events.push_back({504000, static_cast<std::uint8_t>(0x80 | (i % 16)), static_cast<std::uint8_t>(30 + i / 16), 0});
    std::unique_ptr<platform::audio::MidiPlayer> player = platform::audio::MidiPlayer::Create();
    player->SetSong(s);
    player->Play(0, -1);
    std::vector<std::int16_t> out = CaptureBlocks(100);
    ASSERT_GE(out.size(), 2u * 44100);
    // The second pass, 0.25 s into it: long past any release, with at most
    // the echo of the chord left (the notes held on gave some 8e8).
    EXPECT_LT(Loudness(out, 33075, 41895), 1e4);
    player->Stop();
    Advance(100);
    platform::testing::TakeCapturedAudio();
  }
  platform::testing::StopAudioCapture();
}

}  // namespace

namespace {

// A controller reset sets every controller of its channel again and works
// out all its sounding voices anew (some 25 us each with every voice in use):
// a crowd of them at one moment is bounded per block as notes are (a block
// of 441 frames has a budget of 2 x 441 + 8192 frames' worth, a reset costs
// 64 of it).
TEST_F(MidiPlayerTest, ACrowdOfControllerResetsAtOneMomentIsBoundedPerBlock) {
  ASSERT_TRUE(platform::testing::WaitForMidiSoundFont());
  platform::testing::StartAudioCapture();
  platform::testing::TakeCapturedAudio();
  platform::audio::MidiSong s;
  s.lengthUs = 1000000;
  for (int ch = 0; ch < 16; ++ch) s.events.push_back({0, static_cast<std::uint8_t>(0xC0 | ch), 19, 0});
  for (int i = 0; i < 320; ++i)  // more voices than the synthesiser has
    s.events.push_back({0, static_cast<std::uint8_t>(0x90 | (i % 16)), static_cast<std::uint8_t>(30 + i / 16), 100});
  for (int i = 0; i < 3000; ++i) s.events.push_back({50000, static_cast<std::uint8_t>(0xB0 | (i % 16)), 121, 0});
  std::unique_ptr<platform::audio::MidiPlayer> player = platform::audio::MidiPlayer::Create();
  player->SetSong(s);
  platform::audio::MostMidiControllerResetsForTest(true);
  player->Play(0, 0);
  std::vector<std::int16_t> out = CaptureBlocks(40);
  // Each costs with the voices of its channel (some 16 here) besides its
  // own share, so a block takes somewhat fewer than 141.
  const std::uint64_t most = platform::audio::MostMidiControllerResetsForTest(true);
  EXPECT_LE(most, (2u * 441 + 8192) / 64);
  EXPECT_GE(most, 100u);
  ASSERT_GE(out.size(), 2u * 2000);
  EXPECT_GT(Loudness(out, 1000, 2000), 0.0);  // the organ sounds
  player->Stop();
  platform::testing::TakeCapturedAudio();
  platform::testing::StopAudioCapture();
}

}  // namespace

namespace {

// Controllers, the wheel and the channel's pressure work on every voice
// sounding on their channel: a crowd of them at one moment, with the
// synthesiser's voices piled on one channel or a few, is bounded per block
// by the voices it works on (each costs at least half a budget unit a
// voice), whatever the controllers; with no voice sounding (the first song)
// the same crowd goes at the cheap rate.
TEST_F(MidiPlayerTest, TheVoicesABlocksControllersWorkOnAreBoundedByItsFrames) {
  ASSERT_TRUE(platform::testing::WaitForMidiSoundFont());
  platform::testing::StartAudioCapture();
  platform::testing::TakeCapturedAudio();
  std::mt19937 random(121);
  const std::uint64_t budget = 2u * 441 + 8192;
  std::uint64_t mostSeen = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const int channels = 1 + static_cast<int>(random() % 3);
    const int notes = round == 0 ? 0 : 100 + static_cast<int>(random() % 300);
    platform::audio::MidiSong s;
    s.lengthUs = 1000000;
    for (int ch = 0; ch < 16; ++ch) s.events.push_back({0, static_cast<std::uint8_t>(0xC0 | ch), 19, 0});
    for (int i = 0; i < notes; ++i)
      s.events.push_back({0, static_cast<std::uint8_t>(0x90 | (i % channels)), static_cast<std::uint8_t>(20 + random() % 100), 100});
    const std::uint64_t at = 100000 + random() % 100000;
    for (int i = 0; i < 4000; ++i) {
      const std::uint8_t ch = static_cast<std::uint8_t>(random() % channels);
      switch (random() % 4) {
        case 0: s.events.push_back({at, static_cast<std::uint8_t>(0xE0 | ch), static_cast<std::uint8_t>(random() % 128),
                                    static_cast<std::uint8_t>(random() % 128)}); break;
        case 1: s.events.push_back({at, static_cast<std::uint8_t>(0xD0 | ch), static_cast<std::uint8_t>(random() % 128), 0}); break;
        default: {
          // Volume, modulation, pan, sends, pedals, data entry and the rest;
          // not the resets and modes, which end the notes.
          const std::uint8_t cc = static_cast<std::uint8_t>(1 + random() % 119);
          s.events.push_back({at, static_cast<std::uint8_t>(0xB0 | ch), cc, static_cast<std::uint8_t>(random() % 128)});
        }
      }
    }
    std::unique_ptr<platform::audio::MidiPlayer> player = platform::audio::MidiPlayer::Create();
    player->SetSong(s);
    platform::audio::MostMidiVoiceUpdatesForTest(true);
    player->Play(0, 0);
    CaptureBlocks(60);  // sixty mixer blocks of 441 frames
    const std::uint64_t most = platform::audio::MostMidiVoiceUpdatesForTest(true);
    EXPECT_LE(most, 2 * budget);
    mostSeen = std::max(mostSeen, most);
    EXPECT_EQ(player->PositionUs(), 600000u);
    player->Stop();
    platform::testing::TakeCapturedAudio();
  }
  platform::testing::StopAudioCapture();
  EXPECT_GT(mostSeen, budget);  // the crowds did reach the bound
}

}  // namespace

namespace {

// A looping song that goes round with its block's budget spent on a crowd
// of notes at its end still plays its next pass as written: the note at its
// start sounds (the synthesiser starts over, as on any pass, and the events
// at the start come, late if they must). A pass whose end the block takes
// whole is the control.
TEST_F(MidiPlayerTest, ALoopingSongGoingRoundOverBudgetPlaysItsNextPassAsWritten) {
  ASSERT_TRUE(platform::testing::WaitForMidiSoundFont());
  platform::testing::StartAudioCapture();
  platform::testing::TakeCapturedAudio();
  int crossings[2] = {};
  for (int crowd : {0, 1}) {
    std::vector<std::int16_t> heard;
    SCOPED_TRACE(crowd);
    const int notes = crowd ? 240 : 60;
    platform::audio::MidiSong s;
    s.lengthUs = 505000;
    for (int ch = 0; ch < 16; ++ch) s.events.push_back({0, static_cast<std::uint8_t>(0xC0 | ch), 19, 0});
    s.events.push_back({0, 0x90, 72, 100});
    s.events.push_back({200000, 0x80, 72, 0});
    s.events.push_back({300000, 0xE0, 0, 0x7F});  // bent up a tone
    for (int i = 0; i < notes; ++i)
      s.events.push_back({502000, static_cast<std::uint8_t>(0x91 + i % 15), static_cast<std::uint8_t>(30 + i / 15), 100});
    for (int i = 0; i < notes; ++i)
      s.events.push_back({504000, static_cast<std::uint8_t>(0x81 + i % 15), static_cast<std::uint8_t>(30 + i / 15), 0});
    s.events.push_back({504000, 0xE0, 0, 0x40});  // and back
    std::unique_ptr<platform::audio::MidiPlayer> player = platform::audio::MidiPlayer::Create();
    player->SetSong(s);
    player->Play(0, -1);
    const std::vector<std::int16_t> more = CaptureBlocks(70);
    heard.insert(heard.end(), more.begin(), more.end());
    ASSERT_GE(heard.size(), 2u * 28665);
    // The note at the start of the second pass (0.55-0.65 s) sounds.
    EXPECT_GT(Loudness(heard, 24255, 28665), 0.5 * Loudness(heard, 2205, 6615));
    // At its pitch: nothing of the pass before (the wheel left up) sounds
    // with it, so it crosses zero as often as the control's.
    for (std::size_t k = 24256; k < 28665; ++k) crossings[crowd] += (heard[2 * k - 2] < 0) != (heard[2 * k] < 0);
    player->Stop();
    Advance(100);
    platform::testing::TakeCapturedAudio();
  }
  platform::testing::StopAudioCapture();
  EXPECT_NEAR(crossings[1], crossings[0], crossings[0] / 50.0);
}

}  // namespace

namespace {

// A looping song starts over with nothing of the pass before sounding: a
// note released late in a pass, whose release (an organ's) would ring on
// past the song's end, bent up a tone by then, is cut at the start over,
// whether the pass ends with its block's budget to spare or spent on a
// crowd of notes at its end (the wheel's move back then passed by). The
// second pass is as silent as the first until its note at 0.1 s.
TEST_F(MidiPlayerTest, ALoopingSongStartsOverWithNothingOfThePassBeforeSounding) {
  ASSERT_TRUE(platform::testing::WaitForMidiSoundFont());
  platform::testing::StartAudioCapture();
  platform::testing::TakeCapturedAudio();
  for (int crowd : {0, 1}) {
    SCOPED_TRACE(crowd);
    const int notes = crowd ? 240 : 60;
    platform::audio::MidiSong s;
    s.lengthUs = 505000;  // 22270 frames
    for (int ch = 0; ch < 16; ++ch) s.events.push_back({0, static_cast<std::uint8_t>(0xC0 | ch), 19, 0});
    s.events.push_back({100000, 0x90, 72, 100});
    s.events.push_back({200000, 0x80, 72, 0});
    s.events.push_back({300000, 0xE0, 0, 0x7F});
    for (int i = 0; i < notes; ++i)
      s.events.push_back({502000, static_cast<std::uint8_t>(0x91 + i % 15), static_cast<std::uint8_t>(30 + i / 15), 100});
    for (int i = 0; i < notes; ++i)
      s.events.push_back({504000, static_cast<std::uint8_t>(0x81 + i % 15), static_cast<std::uint8_t>(30 + i / 15), 0});
    s.events.push_back({504000, 0xE0, 0, 0x40});
    std::unique_ptr<platform::audio::MidiPlayer> player = platform::audio::MidiPlayer::Create();
    player->SetSong(s);
    player->Play(0, -1);
    std::vector<std::int16_t> heard = CaptureBlocks(60);
    ASSERT_GE(heard.size(), 2u * 26460);
    const double note = Loudness(heard, 4410, 8820);
    EXPECT_GT(note, 100.0 * 100.0);
    EXPECT_EQ(Loudness(heard, 0, 4000), 0.0);
    // Its release still rings at the pass's end, and is gone a few
    // synthesiser blocks into the next.
    EXPECT_GT(Loudness(heard, 20000, 22000), note / 1000);
    EXPECT_LT(Loudness(heard, 22270 + 441, 22270 + 4000), note / 10000);
    player->Stop();
    Advance(100);
    platform::testing::TakeCapturedAudio();
  }
  platform::testing::StopAudioCapture();
}

}  // namespace
