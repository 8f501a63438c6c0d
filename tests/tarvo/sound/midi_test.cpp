// MIDI handles and their notifications: the table stays empty in this
// engine, so the checks, the notice and the end of background music must
// find nothing and change nothing.
#include "sound_fixture.h"

#include "tarvo/core/handles.h"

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

}  // namespace
