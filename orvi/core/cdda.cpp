// The CD-audio service's replay on notification and its end step.
#include "orvi/core/cdda.h"

#include "orvi/core/app.h"
#include "orvi/core/memory.h"
#include "orvi/core/pending_services.h"

namespace {

CddaState g_state = {};
OrviCdda::CommandSender g_sender = nullptr;

MCIERROR Send(MCIDEVICEID device, UINT message, DWORD_PTR flags, DWORD_PTR params) {
  return (g_sender ? g_sender : mciSendCommandA)(device, message, flags, params);
}

void Close() {
  CddaState& s = g_state;
  if (!s.open) return;
  if (s.playing) {
    s.playing = false;
    Send(s.device, MCI_STOP, 0, 0);
  }
  Send(s.device, MCI_CLOSE, 0, 0);
  s.open = false;
  s.loop = false;
  OrviMemory::Free(s.tracks);
  s.tracks = nullptr;
  s.trackCount = 0;
}

}  // namespace

CddaState& OrviCdda::State() { return g_state; }

void OrviCdda::SetCommandSender(CommandSender sender) { g_sender = sender; }

bool OrviCdda::OnNotify(WPARAM flags, LPARAM device) {
  orvi::pending::Step("OrviCdda::OnNotify");
  CddaState& s = g_state;
  if (static_cast<MCIDEVICEID>(device) != s.device) return false;
  if (flags != MCI_NOTIFY_SUCCESSFUL || !s.loop || !s.open || s.playing) return true;
  // The range again: from the first track's start to the start of the track
  // after the last, or to the end of the disc when the last is its last.
  const int first = s.firstTrack, last = s.lastTrack;
  if (!s.tracks || first < 1 || last < first || last > s.trackCount) {
    Close();
    return true;
  }
  MCI_PLAY_PARMS play = {};
  play.dwCallback = reinterpret_cast<DWORD_PTR>(OrviApp::GetWindow());
  play.dwFrom = s.tracks[2 * (first - 1)];
  play.dwTo = last < s.trackCount ? s.tracks[2 * last] : s.leadOut;
  s.from = play.dwFrom;
  s.to = play.dwTo;
  if (Send(s.device, MCI_PLAY, MCI_NOTIFY | MCI_FROM | MCI_TO, reinterpret_cast<DWORD_PTR>(&play)) != 0) {
    Close();
    return true;
  }
  s.playing = true;
  s.loop = true;
  return true;
}

void OrviCdda::Finalize() {
  orvi::pending::Step("OrviCdda::Finalize");
  Close();
}
