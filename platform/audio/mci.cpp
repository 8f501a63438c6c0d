// mciSendCommandA and its one device type, the MIDI sequencer. A play with
// MCI_NOTIFY starts a watcher thread that posts MM_MCINOTIFY when the
// song's player has played it to its end.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/midi_file.h"
#include "audio/midi_synth.h"
#include "platform/mmsystem.h"
#include "platform/win32.h"

namespace platform::audio {
namespace {

struct Notify {
  HWND window = nullptr;
  std::atomic<bool> cancelled{false};
  std::thread thread;
  // A device still playing at exit: its watcher ends without a message.
  ~Notify() {
    cancelled = true;
    if (thread.joinable()) thread.join();
  }
};

struct Device {
  MCIDEVICEID id = 0;
  std::string alias;
  std::unique_ptr<MidiPlayer> player;
  std::shared_ptr<Notify> notify;  // the pending notification, if any
  std::uint64_t seekUs = 0;        // where the next play without MCI_FROM starts
};

struct Devices {
  std::mutex mutex;
  std::map<MCIDEVICEID, std::shared_ptr<Device>> open;
  MCIDEVICEID next = 1;
};
Devices& D() {
  static Devices devices;
  return devices;
}

std::shared_ptr<Device> FindDevice(MCIDEVICEID id) {
  std::lock_guard guard(D().mutex);
  auto it = D().open.find(id);
  return it == D().open.end() ? nullptr : it->second;
}

void Post(HWND window, WPARAM flag, MCIDEVICEID id) {
  if (window) PostMessageA(window, MM_MCINOTIFY, flag, static_cast<LPARAM>(id));
}

// Ends a pending notification, posting `flag` for it (0: nothing).
void EndNotify(Device& d, WPARAM flag) {
  std::shared_ptr<Notify> n = std::move(d.notify);
  if (!n) return;
  bool pending = !n->cancelled.exchange(true);
  if (n->thread.joinable()) n->thread.join();
  if (flag && pending) Post(n->window, flag, d.id);
}

// Watches the device's player and posts the notice once it has played to
// its end. The player's own time counts, not the clock since the play: a
// player held silent until the SoundFont arrives, or one whose output lags,
// ends later than the clock says. Polled in real time, so the watcher never
// moves a virtual clock.
void StartNotify(Device& d, HWND window) {
  auto n = std::make_shared<Notify>();
  n->window = window;
  MCIDEVICEID id = d.id;
  Notify* raw = n.get();
  // The device keeps its player until after its watcher has been joined
  // (EndNotify, or the Notify's destructor before the player's).
  const MidiPlayer* player = d.player.get();
  n->thread = std::thread([raw, id, player] {
    bool ended = false;
    while (!raw->cancelled && !(ended = !player->Playing()))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (ended && !raw->cancelled.exchange(true)) Post(raw->window, MCI_NOTIFY_SUCCESSFUL, id);
  });
  d.notify = std::move(n);
}

// Reads a whole file through the kernel's file functions.
bool ReadWholeFile(const char* path, std::vector<std::uint8_t>* out) {
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD high = 0;
  DWORD size = GetFileSize(f, &high);
  bool ok = high == 0 && size != INVALID_FILE_SIZE && size < (64u << 20);
  if (ok) {
    out->resize(size);
    DWORD got = 0;
    ok = size == 0 || (ReadFile(f, out->data(), size, &got, nullptr) && got == size);
  }
  CloseHandle(f);
  return ok;
}

bool IsSequencerName(const char* type) {
  if (!type) return false;
  std::string t(type);
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  return t == "sequencer";
}

bool HasMidiExtension(const char* path) {
  std::string p(path);
  std::transform(p.begin(), p.end(), p.begin(), [](unsigned char c) { return std::tolower(c); });
  auto ends = [&](const char* e) {
    std::size_t n = std::strlen(e);
    return p.size() >= n && p.compare(p.size() - n, n, e) == 0;
  };
  return ends(".mid") || ends(".midi") || ends(".rmi");
}

bool IsCdAudio(DWORD_PTR flags, const MCI_OPEN_PARMSA* p) {
  if (!(flags & MCI_OPEN_TYPE)) return false;
  if (flags & MCI_OPEN_TYPE_ID)
    return LOWORD(reinterpret_cast<DWORD_PTR>(p->lpstrDeviceType)) == MCI_DEVTYPE_CD_AUDIO;
  if (!p->lpstrDeviceType) return false;
  std::string t(p->lpstrDeviceType);
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  return t == "cdaudio";
}

MCIERROR Open(DWORD_PTR flags, MCI_OPEN_PARMSA* p) {
  if (!p) return MCIERR_MISSING_PARAMETER;
  // The CD-audio driver finds no drive to open.
  if (IsCdAudio(flags, p)) return MCIERR_CANNOT_LOAD_DRIVER;
  // A type given by number is a sequencer or nothing known here.
  if ((flags & MCI_OPEN_TYPE) && (flags & MCI_OPEN_TYPE_ID) &&
      LOWORD(reinterpret_cast<DWORD_PTR>(p->lpstrDeviceType)) != MCI_DEVTYPE_SEQUENCER)
    return MCIERR_INVALID_DEVICE_NAME;
  if (!(flags & MCI_OPEN_ELEMENT) || !p->lpstrElementName) return MCIERR_MISSING_PARAMETER;
  bool typed = (flags & MCI_OPEN_TYPE) != 0;
  bool byId = (flags & MCI_OPEN_TYPE_ID) != 0;
  if (typed ? (!byId && !IsSequencerName(p->lpstrDeviceType)) : !HasMidiExtension(p->lpstrElementName))
    return MCIERR_INVALID_DEVICE_NAME;
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(p->lpstrElementName, &bytes)) return MCIERR_FILE_NOT_FOUND;
  MidiSong song;
  std::string why;
  if (!ParseMidiFile(bytes.data(), bytes.size(), &song, &why)) return MCIERR_INVALID_FILE;
  auto d = std::make_shared<Device>();
  d->player = MidiPlayer::Create();
  if (!d->player) return MCIERR_CANNOT_LOAD_DRIVER;
  d->player->SetSong(std::move(song));
  if ((flags & MCI_OPEN_ALIAS) && p->lpstrAlias) d->alias = p->lpstrAlias;
  std::lock_guard guard(D().mutex);
  d->id = D().next++;
  if (D().next == 0) D().next = 1;
  D().open[d->id] = d;
  p->wDeviceID = d->id;
  if (flags & MCI_NOTIFY) Post(reinterpret_cast<HWND>(p->dwCallback), MCI_NOTIFY_SUCCESSFUL, d->id);
  return 0;
}

std::uint64_t MsToUs(DWORD ms) { return static_cast<std::uint64_t>(ms) * 1000u; }
DWORD_PTR Ms32(std::uint64_t us) { return static_cast<DWORD_PTR>(std::min<std::uint64_t>(us / 1000u, 0xFFFFFFFFu)); }

}  // namespace
}  // namespace platform::audio

using namespace platform::audio;

MCIERROR WINAPI mciSendCommandA(MCIDEVICEID device, UINT message, DWORD_PTR flags,
                                DWORD_PTR params) {
  if (message == MCI_OPEN) return Open(flags, reinterpret_cast<MCI_OPEN_PARMSA*>(params));
  std::shared_ptr<Device> d = FindDevice(device);
  if (!d) return MCIERR_INVALID_DEVICE_ID;
  auto* generic = reinterpret_cast<MCI_GENERIC_PARMS*>(params);
  HWND callback = generic ? reinterpret_cast<HWND>(generic->dwCallback) : nullptr;
  switch (message) {
    case MCI_CLOSE: {
      EndNotify(*d, MCI_NOTIFY_ABORTED);
      d->player->Stop();
      {
        std::lock_guard guard(D().mutex);
        D().open.erase(device);
      }
      if (flags & MCI_NOTIFY) Post(callback, MCI_NOTIFY_SUCCESSFUL, device);
      return 0;
    }
    case MCI_PLAY: {
      auto* p = reinterpret_cast<MCI_PLAY_PARMS*>(params);
      if ((flags & (MCI_FROM | MCI_TO)) && !p) return MCIERR_MISSING_PARAMETER;
      std::uint64_t length = d->player->LengthUs();
      std::uint64_t from = (flags & MCI_FROM) ? MsToUs(p->dwFrom) : d->seekUs;
      if (!(flags & MCI_FROM) && d->player->Playing()) from = d->player->PositionUs();
      if (from > length) return MCIERR_OUTOFRANGE;
      if (flags & MCI_TO) return MCIERR_UNSUPPORTED_FUNCTION;
      EndNotify(*d, (flags & MCI_NOTIFY) ? MCI_NOTIFY_SUPERSEDED : MCI_NOTIFY_ABORTED);
      d->player->Play(from, 0);
      d->seekUs = 0;
      if (flags & MCI_NOTIFY) StartNotify(*d, callback);
      return 0;
    }
    case MCI_STOP: {
      EndNotify(*d, MCI_NOTIFY_ABORTED);
      if (d->player->Playing()) d->seekUs = d->player->PositionUs();
      d->player->Stop();
      if (flags & MCI_NOTIFY) Post(callback, MCI_NOTIFY_SUCCESSFUL, device);
      return 0;
    }
    case MCI_SEEK: {
      auto* p = reinterpret_cast<MCI_SEEK_PARMS*>(params);
      EndNotify(*d, MCI_NOTIFY_ABORTED);
      d->player->Stop();
      if (flags & MCI_SEEK_TO_START) d->seekUs = 0;
      else if ((flags & MCI_TO) && p) d->seekUs = std::min(MsToUs(p->dwTo), d->player->LengthUs());
      else return MCIERR_MISSING_PARAMETER;
      return 0;
    }
    case MCI_SET: {
      auto* p = reinterpret_cast<MCI_SET_PARMS*>(params);
      if ((flags & MCI_SET_TIME_FORMAT) && p && p->dwTimeFormat != MCI_FORMAT_MILLISECONDS)
        return MCIERR_BAD_TIME_FORMAT;
      return 0;
    }
    case MCI_STATUS: {
      auto* p = reinterpret_cast<MCI_STATUS_PARMS*>(params);
      if (!p || !(flags & MCI_STATUS_ITEM)) return MCIERR_MISSING_PARAMETER;
      switch (p->dwItem) {
        // Milliseconds are 32-bit to MCI's callers: a song longer than
        // that says the longest, not a wrapped figure.
        case MCI_STATUS_LENGTH: p->dwReturn = Ms32(d->player->LengthUs()); break;
        case MCI_STATUS_POSITION:
          p->dwReturn = Ms32(d->player->Playing() ? d->player->PositionUs() : d->seekUs);
          break;
        case MCI_STATUS_MODE:
          p->dwReturn = d->player->Playing() ? MCI_MODE_PLAY : MCI_MODE_STOP;
          break;
        case MCI_STATUS_TIME_FORMAT: p->dwReturn = MCI_FORMAT_MILLISECONDS; break;
        case MCI_STATUS_READY: p->dwReturn = TRUE; break;
        default: return MCIERR_UNSUPPORTED_FUNCTION;
      }
      return 0;
    }
    default:
      return MCIERR_UNRECOGNIZED_COMMAND;
  }
}
