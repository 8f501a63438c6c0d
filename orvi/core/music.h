// OrviMusic: MIDI music through DirectMusic 8. Each piece is loaded into one
// of 64 slots with a performance and a segment of its own; the performances
// share one DirectMusic object and OrviSound's DirectSound object. A music
// handle is the slot's index.
#pragma once

#include <cstdint>

#include "platform/dmusic.h"

struct MusicSlot {
  bool used;
  int refCount;
  char name[260];
  IDirectMusicPerformance8* performance;
  IDirectMusicSegment8* segment;
  IDirectMusicSegmentState* segmentState;  // of the current play, or null
  void* midiBytes;                         // OrviMemory block the segment reads
  bool playing;
};

struct MusicState {
  IDirectMusicLoader8* loader;
  IDirectMusic* music;  // filled by the first performance, shared by all
  IDirectSound* sound;  // OrviSound's, shared; null without sound
  MusicSlot* slots;     // kSlotCount records; null while music is not started
};

class OrviMusic {
 public:
  static constexpr int kSlotCount = 64;

  static bool Initialize();
  static void Finalize();
  static int CreateFromMidi(const char* path, int audioPathType);
  // The bytes must stay valid while the music exists.
  static int CreateFromMidiMemory(const void* bytes, std::uint32_t size, int audioPathType);
  static void Release(int handle);
  static void Play(int handle, int repeats);
  static void Stop(int handle);
  static void SetVolume(int handle, float volume);
  static bool FreeSlot(int handle);

  static MusicState& State();
};
