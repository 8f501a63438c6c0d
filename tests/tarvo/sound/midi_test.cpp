// MIDI handles and their notifications: the table stays empty in this
// engine, so the checks, the notice and the end of background music must
// find nothing and change nothing.
#include "sound_fixture.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/audio/midi_synth.h"
#include "tarvo/core/handles.h"
#include "tarvo/core/system_state.h"

namespace {

using MidiHandleTest = SoundSystemTest;

TEST_F(MidiHandleTest, EmptyTableChecksNoticesAndBackgroundMusic) {
  for (int bad : {MakeObjectHandle(0, 0, HANDLE_SOUND), MakeObjectHandle(256, 0, HANDLE_MIDI),
                  MakeObjectHandle(0, 0, HANDLE_MIDI), -1}) {
    EXPECT_EQ(GetMidiPlayState(bad), -1) << bad;
    EXPECT_EQ(StopMidi(bad), -1) << bad;
    EXPECT_EQ(DeleteMidiHandle(bad), -1) << bad;
  }
  g_midi.loop = 0;
  g_midi.mciPlaying = 0;
  EXPECT_EQ(OnMidiMciNotify(MCI_NOTIFY_SUCCESSFUL, 1), 0);
  EXPECT_EQ(g_midi.mciPlaying, 0);
  EXPECT_EQ(g_midi.loop, 0);
  EXPECT_EQ(EndBackgroundMusic(), 0);
  EXPECT_EQ(g_midi.backgroundMusic, 0);
  EXPECT_EQ(PollMidiPlayback(), 0);
  EXPECT_EQ(DeleteAllMidi(), 0);
}

// What the notice handler sends to MCI, recorded by a stand-in for
// mciSendCommandA.
struct SentMci {
  MCIDEVICEID device;
  UINT message;
  DWORD_PTR flags;
  DWORD_PTR callback;
  DWORD from;
};
std::vector<SentMci> g_sent;

MCIERROR WINAPI RecordMci(MCIDEVICEID device, UINT message, DWORD_PTR flags, DWORD_PTR params) {
  SentMci s{device, message, flags, 0, 0xFFFFFFFFu};
  if (message == MCI_PLAY && params) {
    auto* play = reinterpret_cast<const MCI_PLAY_PARMS*>(params);
    s.callback = play->dwCallback;
    s.from = play->dwFrom;
  }
  g_sent.push_back(s);
  return 0;
}

// Looping music replays from its start on a successful notice only; any
// other notice (a play superseded by a newer one, an abort, a failure)
// leaves the device alone, or the replay would supersede itself for ever.
// Without looping, a notice closes a playing device.
TEST_F(MidiHandleTest, NoticesReplayLoopingMusicOnlyAtItsEndAndCloseOtherwise) {
  FARPROC saved = g_system.winmm.pMciSendCommandA;
  HWND savedWindow = g_system.mainWindow;
  g_system.winmm.pMciSendCommandA = reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&RecordMci));
  g_system.mainWindow = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x4242));
  g_midi.mciDevice = 7;
  struct Case {
    int loop, playing;
    WPARAM notice;
    UINT message;  // 0: nothing sent
    int playingAfter;
  };
  const Case cases[] = {
      {1, 1, MCI_NOTIFY_SUCCESSFUL, MCI_PLAY, 1},
      {1, 0, MCI_NOTIFY_SUCCESSFUL, MCI_PLAY, 1},
      {1, 1, MCI_NOTIFY_SUPERSEDED, 0, 1},
      {1, 1, MCI_NOTIFY_ABORTED, 0, 1},
      {1, 1, MCI_NOTIFY_FAILURE, 0, 1},
      {0, 1, MCI_NOTIFY_SUCCESSFUL, MCI_CLOSE, 0},
      {0, 1, 0, MCI_CLOSE, 0},  // as the stop sends it
      {0, 0, MCI_NOTIFY_SUCCESSFUL, 0, 0},
  };
  for (const Case& c : cases) {
    g_sent.clear();
    g_midi.loop = c.loop;
    g_midi.mciPlaying = c.playing;
    EXPECT_EQ(OnMidiMciNotify(c.notice, 7), 0);
    EXPECT_EQ(g_midi.mciPlaying, c.playingAfter) << c.loop << " " << c.notice;
    if (c.message == 0) {
      EXPECT_TRUE(g_sent.empty()) << c.loop << " " << c.notice;
      continue;
    }
    ASSERT_EQ(g_sent.size(), 1u) << c.loop << " " << c.notice;
    EXPECT_EQ(g_sent[0].device, 7u);
    EXPECT_EQ(g_sent[0].message, c.message);
    if (c.message == MCI_PLAY) {
      EXPECT_EQ(g_sent[0].flags, static_cast<DWORD_PTR>(MCI_NOTIFY | MCI_FROM));
      EXPECT_EQ(g_sent[0].callback, static_cast<DWORD_PTR>(0x4242));
      EXPECT_EQ(g_sent[0].from, 0u);
    } else {
      EXPECT_EQ(g_sent[0].flags, 0u);
    }
  }
  g_midi.loop = 0;
  g_midi.mciPlaying = 0;
  g_midi.mciDevice = 0;
  g_system.mainWindow = savedWindow;
  g_system.winmm.pMciSendCommandA = saved;
}

// A MIDI handle made as a loader of this engine would make one.
int MakeMidiHandle() {
  GetMidiPlayState(-1);  // the table is set up on first use
  HandleRecord* record = nullptr;
  int full = 0;
  return CreateHandleRecord(&g_midi.table, sizeof(MidiRecord), &record, &full);
}

// Stopping looping music clears the loop flag before it sends the notice
// step, so the device is closed instead of replayed; the temporary file
// goes with the stop.
TEST_F(MidiHandleTest, StopClosesLoopingMusicAndDeletesTheTemporaryFile) {
  FARPROC saved = g_system.winmm.pMciSendCommandA;
  g_system.winmm.pMciSendCommandA = reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&RecordMci));
  int h = MakeMidiHandle();
  ASSERT_GE(h, 0);
  { std::ofstream("stop-midi.tmp") << "MThd"; }
  std::strcpy(g_midi.tempFileName, "stop-midi.tmp");
  g_midi.tempFile = 1;
  g_midi.mciDevice = 3;
  g_midi.loop = 1;
  g_midi.mciPlaying = 1;
  EXPECT_EQ(GetMidiPlayState(h), 1);
  g_sent.clear();
  EXPECT_EQ(StopMidi(h), 0);
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0].message, static_cast<UINT>(MCI_CLOSE));
  EXPECT_EQ(g_midi.loop, 0);
  EXPECT_EQ(g_midi.mciPlaying, 0);
  EXPECT_EQ(GetMidiPlayState(h), 0);
  EXPECT_EQ(g_midi.tempFile, 0);
  EXPECT_FALSE(std::ifstream("stop-midi.tmp").good());
  EXPECT_EQ(DeleteMidiHandle(h), 0);
  EXPECT_EQ(GetMidiPlayState(h), -1);
  g_midi.tempFileName[0] = 0;
  g_midi.mciDevice = 0;
  g_system.winmm.pMciSendCommandA = saved;
}

// Background music of kind 1 is a sound: it is stopped and destroyed as
// one; of any other kind it is a MIDI handle, stopped and deleted.
TEST_F(MidiHandleTest, BackgroundMusicEndsAsTheKindItIs) {
  Bytes wave = Wave(2, 44100, 16, Pcm16(Ramp(44100)));
  int sound = LoadSoundFromMemoryImage(wave.data(), static_cast<int>(wave.size()), 1, -1);
  ASSERT_NE(sound, -1);
  ASSERT_EQ(StartSoundPlayback(sound, 3, 1), 0);
  g_midi.backgroundMusic = sound;
  g_midi.backgroundMusicKind = 1;
  EXPECT_EQ(EndBackgroundMusic(), 0);
  EXPECT_EQ(CheckSoundPlaying(sound), -1);
  EXPECT_EQ(g_midi.backgroundMusic, 0);

  int midi = MakeMidiHandle();
  ASSERT_GE(midi, 0);
  g_midi.backgroundMusic = midi;
  g_midi.backgroundMusicKind = 0;
  EXPECT_EQ(EndBackgroundMusic(), 0);
  EXPECT_EQ(GetMidiPlayState(midi), -1);
  EXPECT_EQ(g_midi.backgroundMusic, 0);
}

// In DirectMusic mode the poll marks a playing segment as started once the
// performance reports it playing, and only then takes the answer as the
// playing flag, which drops at the segment's end.
TEST_F(MidiHandleTest, ThePollFollowsADirectMusicSegmentOnceItHasStarted) {
  if (!*platform::audio::SoundFontPath()) GTEST_SKIP() << "no General MIDI SoundFont";
  ASSERT_EQ(EndSoundSystem(), 0);
  g_sound.musicMode = 1;
  ASSERT_EQ(StartSoundSystem(), 0);
  ASSERT_NE(g_sound.performance, nullptr);
  // A note on at 0, off at 0.5 s (480 ticks a quarter at the default tempo).
  const Bytes song = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
                      'M', 'T', 'r', 'k', 0, 0, 0, 13, 0x00, 0x90, 60, 100,
                      0x83, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
  DMUS_OBJECTDESC desc{};
  desc.dwSize = DMUS_OBJECTDESC_SIZE32;
  desc.dwValidData = DMUS_OBJ_CLASS | DMUS_OBJ_MEMORY;
  desc.guidClass = CLSID_DirectMusicSegment;
  desc.pbMemData = const_cast<BYTE*>(song.data());
  desc.llMemLength = static_cast<LONGLONG>(song.size());
  IDirectMusicSegment8* segment = nullptr;
  ASSERT_EQ(g_sound.musicLoader->GetObject(&desc, IID_IDirectMusicSegment8, reinterpret_cast<void**>(&segment)),
            S_OK);
  int h = MakeMidiHandle();
  ASSERT_GE(h, 0);
  auto* r = reinterpret_cast<MidiRecord*>(FindHandleRecord(&g_midi.table, h));
  r->segment = segment;
  r->playing = 1;
  // Not started yet: the flag stays up while the segment has not begun.
  EXPECT_EQ(PollMidiPlayback(), 0);
  EXPECT_EQ(r->started, 0);
  EXPECT_EQ(GetMidiPlayState(h), 1);
  ASSERT_TRUE(platform::testing::WaitForMidiSoundFont());  // a player waits for it to move on
  ASSERT_EQ(g_sound.performance->PlaySegmentEx(segment, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(PollMidiPlayback(), 0);
  EXPECT_EQ(r->started, 1);
  EXPECT_EQ(GetMidiPlayState(h), 1);
  for (int i = 0; i < 70; ++i) platform::testing::AdvanceClockMs(10);
  EXPECT_EQ(PollMidiPlayback(), 0);
  EXPECT_EQ(GetMidiPlayState(h), 0);
  EXPECT_EQ(DeleteMidiHandle(h), 0);
  ASSERT_EQ(EndSoundSystem(), 0);
  g_sound.musicMode = 0;
  ASSERT_EQ(StartSoundSystem(), 0);
}

}  // namespace
