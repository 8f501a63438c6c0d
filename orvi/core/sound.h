// OrviSound: short sounds through DirectSound 8. A sound is loaded once
// into one of 64 slots and named by the slot's index (the sound handle); it
// may hold up to 32 copies of its buffer, so the same sound can play over
// itself. Sounds are played by the decoder library "Wavrel.dll" when it is
// there, else from PCM WAVE files loaded into buffers.
#pragma once

#include <cstdint>

#include "platform/dsound.h"
#include "platform/wavrel.h"

struct FileHandle;

struct SoundSlot {
  bool used;
  int refCount;
  char name[260];
  IDirectSoundBuffer* buffers[32];  // copy 0 is loaded, 1.. duplicate it
  std::uint32_t copyCount;          // 1 to 32 while used
  FileHandle* file;                 // open while the sound loads
  WavrelInstance* decoder;          // when the decoder plays the sound
};

struct SoundState {
  IDirectSound8* sound8;
  IDirectSound* sound;  // creates the buffers; given to the decoder
  IDirectSoundBuffer* primary;
  HMODULE decoderLibrary;
  WavrelInitializeProc decoderInitialize;
  WavrelUninitializeProc decoderUninitialize;
  WavrelCreateInstanceFromFileExProc decoderFromFile;
  WavrelCreateInstanceFromMemoryProc decoderFromMemory;
  WavrelGetLastErrorProc decoderLastError;
  BYTE decoderStarted;  // what the decoder's start returned
  SoundSlot* slots;     // kSlotCount records; null while sound is not started
};

class OrviSound {
 public:
  static constexpr int kSlotCount = 64;
  static constexpr std::uint32_t kMaxCopies = 32;

  static bool Initialize();
  static void Finalize();
  static int CreateFromFile(const char* path, std::uint32_t decoderFlags, bool useDecoder,
                            bool allowHardware, std::uint32_t copies);
  static void Release(int handle);
  static void Play(int handle, std::uint32_t copy);
  static void Stop(int handle, std::uint32_t copy);
  static bool IsPlaying(int handle, std::uint32_t copy);
  static void SetVolume(int handle, float volume, std::uint32_t copy);
  // The DirectSound 8 object with one more reference, or null.
  static void GetDirectSound(IDirectSound8** out);

  static bool LoadDecoder(const char* libraryName);
  // Makes one buffer from a whole WAVE file in memory.
  static bool CreateBufferFromWave(const void* block, std::uint32_t size, bool allowHardware,
                                   IDirectSoundBuffer** out);
  static bool FreeSlot(int handle);
  static void LogCaps();

  // Volume 0 to 100 as hundredths of a decibel: -(100 - v)^2, truncated;
  // above 100 full, below 0 (and not a number) silent.
  static LONG VolumeToAttenuation(float volume);

  static SoundState& State();
};
