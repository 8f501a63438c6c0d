/*
 * Tests the CD-audio service without a drive by swapping its MCI command sender for Record. Record
 * logs each command, with its play range, into g_commands and answers MCI_PLAY with g_playResult.
 * SetUp builds a looping four-track disc on device 7 and sets the main window that replays name as
 * their notify callback. Tests call OnNotify or Finalize and then compare the logged commands and
 * the service state. TearDown installs Record again before Finalize, so the closing commands land
 * in the log, and only then clears the sender.
 */
#include "orvi/core/cdda.h"

#include <gtest/gtest.h>

#include <vector>

#include "orvi/core/app.h"
#include "orvi/core/app_state.h"
#include "orvi/core/memory.h"

namespace {

// One logged MCI call. callback, from and to are filled only for MCI_PLAY and stay zero otherwise,
// so the defaulted == can compare whole commands.
struct Command {
  MCIDEVICEID device;
  UINT message;
  DWORD_PTR flags;
  DWORD_PTR callback;
  DWORD from, to;
  bool operator==(const Command&) const = default;
};
std::vector<Command> g_commands;
MCIERROR g_playResult = 0;

// params is read as MCI_PLAY_PARMS only for MCI_PLAY. Only plays get g_playResult, so a test can
// make a replay fail while stop and close still succeed.
MCIERROR Record(MCIDEVICEID device, UINT message, DWORD_PTR flags, DWORD_PTR params) {
  Command c{device, message, flags, 0, 0, 0};
  if (message == MCI_PLAY) {
    const auto* p = reinterpret_cast<const MCI_PLAY_PARMS*>(params);
    c.callback = p->dwCallback;
    c.from = p->dwFrom;
    c.to = p->dwTo;
  }
  g_commands.push_back(c);
  return message == MCI_PLAY ? g_playResult : 0;
}

// Never dereferenced: it only has to match the callback value a replay sends.
const HWND kWindow = reinterpret_cast<HWND>(0x1234);

class OrviCddaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_commands.clear();
    g_playResult = 0;
    OrviCdda::SetCommandSender(Record);
    OrviApp::State().mainWindow = kWindow;
    // A disc of four tracks, playing tracks 2 to 3 in a loop; the play has
    // ended (the playing flag is clear).
    CddaState& s = OrviCdda::State();
    s = CddaState{};
    s.device = 7;
    s.open = true;
    s.loop = true;
    s.firstTrack = 2;
    s.lastTrack = 3;
    s.trackCount = 4;
    // Tracks are kept as pairs, so four tracks take eight entries. Only the even entries, the
    // start positions, are set here.
    s.tracks = static_cast<std::uint32_t*>(OrviMemory::Alloc(8 * sizeof(std::uint32_t)));
    const std::uint32_t starts[4] = {150, 20000, 45000, 80000};
    // Track n starts at tracks[2 * (n - 1)]. For the range 2 to 3 the play runs from track 2's
    // start, 20000, to the start of track 4, the one after lastTrack, which is 80000.
    for (int i = 0; i < 4; ++i) s.tracks[2 * i] = starts[i];
    // The end used when the range ends at the disc's last track, since no next track start exists.
    s.leadOut = 99000;
  }
  void TearDown() override {
    // Makes sure the stop and close that Finalize may send go to the log and not to the system's
    // MCI.
    OrviCdda::SetCommandSender(Record);
    OrviCdda::Finalize();
    OrviCdda::SetCommandSender(nullptr);
    OrviApp::State().mainWindow = nullptr;
  }
};

// OnNotify returns false only for another device's notification. Any message for device 7 is
// handled, but only a successful end of an open, looping, stopped range is played again.
TEST_F(OrviCddaTest, NotificationsReplayOnlyASuccessfulEndOfALoopingOpenRange) {
  struct Case {
    const char* name;
    WPARAM flags;
    LPARAM device;
    bool loop, open, playing;
    bool result;
    bool replays;
  } cases[] = {
      {"another device", MCI_NOTIFY_SUCCESSFUL, 8, true, true, false, false, false},
      {"superseded", MCI_NOTIFY_SUPERSEDED, 7, true, true, false, true, false},
      {"aborted", MCI_NOTIFY_ABORTED, 7, true, true, false, true, false},
      {"failed", MCI_NOTIFY_FAILURE, 7, true, true, false, true, false},
      {"no loop", MCI_NOTIFY_SUCCESSFUL, 7, false, true, false, true, false},
      {"not open", MCI_NOTIFY_SUCCESSFUL, 7, true, false, false, true, false},
      {"still playing", MCI_NOTIFY_SUCCESSFUL, 7, true, true, true, true, false},
      {"replays", MCI_NOTIFY_SUCCESSFUL, 7, true, true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CddaState& s = OrviCdda::State();
    s.loop = c.loop;
    s.open = c.open;
    s.playing = c.playing;
    g_commands.clear();
    EXPECT_EQ(OrviCdda::OnNotify(c.flags, c.device), c.result);
    if (!c.replays) {
      EXPECT_TRUE(g_commands.empty());
      continue;
    }
    // The replay asks for MCI_NOTIFY with the main window as callback, so its end brings another
    // notification and keeps the loop going.
    const Command play{7, MCI_PLAY, MCI_NOTIFY | MCI_FROM | MCI_TO, reinterpret_cast<DWORD_PTR>(kWindow),
                       20000, 80000};
    EXPECT_EQ(g_commands, std::vector<Command>{play});
    EXPECT_TRUE(s.playing);
    EXPECT_TRUE(s.loop);
    EXPECT_EQ(s.from, 20000u);
    EXPECT_EQ(s.to, 80000u);
  }
}

// lastTrack 4 equals trackCount, so there is no track 5 start, and the play ends at leadOut,
// 99000.
TEST_F(OrviCddaTest, ARangeEndingAtTheLastTrackPlaysToTheEndOfTheDisc) {
  OrviCdda::State().lastTrack = 4;
  EXPECT_TRUE(OrviCdda::OnNotify(MCI_NOTIFY_SUCCESSFUL, 7));
  ASSERT_EQ(g_commands.size(), 1u);
  EXPECT_EQ(g_commands[0].from, 20000u);
  EXPECT_EQ(g_commands[0].to, 99000u);
}

// Round 3 makes the replay fail, so a play and then a close are logged. Round 5 asks for a track
// beyond the four on the disc, so only a close is logged. Both rounds free the track table.
TEST_F(OrviCddaTest, AFailedReplayOrARangeOffTheDiscClosesTheDevice) {
  for (int lastTrack : {3, 5}) {
    SCOPED_TRACE(lastTrack);
    // Calling SetUp again reopens the state and allocates a fresh track table.
    if (lastTrack == 5) SetUp();  // the first round closed the disc
    OrviCdda::State().lastTrack = lastTrack;
    g_playResult = lastTrack == 3 ? MCIERR_INVALID_DEVICE_ID : 0;
    EXPECT_TRUE(OrviCdda::OnNotify(MCI_NOTIFY_SUCCESSFUL, 7));
    ASSERT_FALSE(g_commands.empty());
    EXPECT_EQ(g_commands.back().message, static_cast<UINT>(MCI_CLOSE));
    EXPECT_EQ(g_commands.size(), lastTrack == 3 ? 2u : 1u);  // a range off the disc is never played
    EXPECT_FALSE(OrviCdda::State().open);
    EXPECT_FALSE(OrviCdda::State().playing);
    EXPECT_EQ(OrviCdda::State().tracks, nullptr);
  }
}

// A stop is sent only while playing, and a close only while open, so a second Finalize sends
// nothing.
TEST_F(OrviCddaTest, FinalizeStopsAPlayThenCloses) {
  OrviCdda::State().playing = true;
  OrviCdda::Finalize();
  EXPECT_EQ(g_commands, (std::vector<Command>{{7, MCI_STOP, 0, 0, 0, 0}, {7, MCI_CLOSE, 0, 0, 0, 0}}));
  EXPECT_FALSE(OrviCdda::State().playing);
  EXPECT_FALSE(OrviCdda::State().open);
  g_commands.clear();
  OrviCdda::Finalize();  // closed: nothing more
  EXPECT_TRUE(g_commands.empty());
}

// Runs the real mciSendCommandA with no sender installed. Here the open fails with
// MCIERR_CANNOT_LOAD_DRIVER and no device ID is given out.
TEST(OrviCddaDevice, TheCdAudioDeviceCannotBeOpenedWithoutADrive) {
  MCI_OPEN_PARMSA open = {};
  open.lpstrDeviceType = "cdaudio";
  EXPECT_EQ(mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_SHAREABLE, reinterpret_cast<DWORD_PTR>(&open)),
            static_cast<MCIERROR>(MCIERR_CANNOT_LOAD_DRIVER));
  EXPECT_EQ(open.wDeviceID, 0u);
}

}  // namespace
