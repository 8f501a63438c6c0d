// MIDI handles and the background music. In DirectSound mode a MIDI handle
// plays through the MCI sequencer, whose completion notice either replays
// the music (looping) or closes the device; in DirectMusic mode it plays a
// segment on the performance. This engine offers no operation that makes a
// MIDI handle or chooses background music: the table stays empty, but the
// shut-down steps and the per-pass poll run.
#include <cstring>

#include "tarvo/core/engine.h"
#include "tarvo/core/memory.h"
#include "tarvo/core/system_state.h"
#include "tarvo/sound/sound_internal.h"

MidiSystemState g_midi;

namespace {

HandleRecord* g_midiSlots[256];
bool g_midiTableReady = false;

void EnsureMidiTable() {
  if (g_midiTableReady) return;
  InitHandleTable(&g_midi.table, HANDLE_MIDI, g_midiSlots, 256, HANDLE_SLOT_HIGH_WATER, 256);
  g_midiTableReady = true;
}

MidiRecord* FindMidi(int handle) {
  if (!g_sound.directSound) return nullptr;
  EnsureMidiTable();
  return reinterpret_cast<MidiRecord*>(FindHandleRecord(&g_midi.table, handle));
}

MCIERROR SendMci(MCIDEVICEID device, UINT message, DWORD_PTR flags, DWORD_PTR params) {
  using Fn = MCIERROR(WINAPI*)(MCIDEVICEID, UINT, DWORD_PTR, DWORD_PTR);
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(g_system.winmm.pMciSendCommandA));
  if (!fn) return MCIERR_UNSUPPORTED_FUNCTION;
  return fn(device, message, flags, params);
}

}  // namespace

LRESULT OnMidiMciNotify(WPARAM notice, LPARAM) {
  if (g_midi.loop == 1) {
    // Only the end of the music replays it. A superseded, aborted or failed
    // play posts its notice too; replaying on it would supersede the play
    // just started, which posts another notice, for ever.
    if (notice != MCI_NOTIFY_SUCCESSFUL) return 0;
    MCI_PLAY_PARMS play{};
    play.dwCallback = reinterpret_cast<DWORD_PTR>(GetMainWindow());
    play.dwFrom = 0;
    SendMci(g_midi.mciDevice, MCI_PLAY, MCI_NOTIFY | MCI_FROM, reinterpret_cast<DWORD_PTR>(&play));
    g_midi.mciPlaying = 1;
  } else if (g_midi.mciPlaying == 1) {
    SendMci(g_midi.mciDevice, MCI_CLOSE, 0, 0);
    g_midi.mciPlaying = 0;
  }
  return 0;
}

int GetMidiPlayState(int handle) {
  MidiRecord* r = FindMidi(handle);
  if (!r) return -1;
  return g_sound.musicMode == 0 ? g_midi.mciPlaying : r->playing;
}

int PollMidiPlayback() {
  if (!g_sound.directSound) return -1;
  EnsureMidiTable();
  if (g_sound.musicMode != 1 || !g_sound.performance) return 0;
  for (int i = 0; i < g_midi.table.highWater; ++i) {
    auto* r = reinterpret_cast<MidiRecord*>(g_midi.table.slots[i]);
    if (!r || !r->playing) continue;
    bool playing = g_sound.performance->IsPlaying(r->segment, nullptr) != S_FALSE;
    if (!r->started) {
      if (playing) r->started = 1;
    } else {
      r->playing = playing ? 1 : 0;
    }
  }
  return 0;
}

int StopMidi(int handle) {
  MidiRecord* r = FindMidi(handle);
  if (!r) return -1;
  g_midi.loop = 0;
  if (g_sound.musicMode == 0) {
    OnMidiMciNotify(0, 0);
    for (int i = 0; i < 5; ++i) PumpMessagesUnlocked();
  } else if (g_sound.performance && r->segment) {
    g_sound.performance->StopEx(r->segment, 0, 0);
  }
  if (g_midi.tempFile == 1) {
    DeleteFileA(g_midi.tempFileName);
    g_midi.tempFile = 0;
  }
  r->playing = 0;
  r->started = 0;
  return 0;
}

int DeleteMidiHandle(int handle) {
  MidiRecord* r = FindMidi(handle);
  if (!r) return -1;
  if (GetMidiPlayState(handle) == 1) StopMidi(handle);
  if (r->segment) {
    if (g_sound.performance) r->segment->Unload(g_sound.performance);
    if (g_sound.musicLoader) g_sound.musicLoader->ReleaseObjectByUnknown(r->segment);
    r->segment->Release();
    r->segment = nullptr;
  }
  if (r->data) {
    if (r->dataSize > 0) std::memset(r->data, 0, static_cast<std::size_t>(r->dataSize));
    FreeMemory(r->data);
    r->data = nullptr;
  }
  return DeleteHandleRecord(&g_midi.table, handle);
}

int DeleteAllMidi() {
  if (!g_sound.directSound) return -1;
  EnsureMidiTable();
  return DeleteAllHandles(&g_midi.table, &DeleteMidiHandle);
}

int EndBackgroundMusic() {
  if (g_midi.backgroundMusic == 0) return 0;
  if (g_midi.backgroundMusicKind == 1) {
    StopSoundPlayback(g_midi.backgroundMusic);
    DestroySoundHandle(g_midi.backgroundMusic);
  } else {
    StopMidi(g_midi.backgroundMusic);
    DeleteMidiHandle(g_midi.backgroundMusic);
  }
  g_midi.backgroundMusic = 0;
  return 0;
}
