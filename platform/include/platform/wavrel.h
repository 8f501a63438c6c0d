// "Wavrel.dll": the sound-decoder library among the layer's modules by name
// (LoadLibraryA, GetProcAddress). It decodes Ogg Vorbis into DirectSound
// buffers made on the caller's DirectSound object, one playing object per
// sound. Its five exports are bound by name; their types are below.
#pragma once

#include "platform/dsound.h"

// A sound made by the library. The caller uses the table's slots 0 to 7 in
// this order, with the object as the first argument.
struct WavrelInstance {
  virtual BOOL IsPlaying() = 0;                         // 0
  virtual HRESULT Play(DWORD reserved, DWORD flags) = 0;  // 1: once, from where it stands
  virtual HRESULT Pause() = 0;                          // 2: stops where it is
  virtual HRESULT Stop() = 0;                           // 3: stops and rewinds
  virtual HRESULT SetPan(LONG pan) = 0;                 // 4: DSBPAN_LEFT ... DSBPAN_RIGHT
  virtual HRESULT SetVolume(float volume) = 0;          // 5: 0 (silent) to 100
  virtual float GetVolume() = 0;                        // 6
  virtual void Release() = 0;                           // 7: stops and frees it

 protected:
  ~WavrelInstance() = default;
};

// Keeps the address of the caller's DirectSound pointer, which is read
// whenever a sound is made; 1 when it holds an object, else 0.
BYTE WINAPI Wavrel_Initialize(DWORD reserved, IDirectSound** sound, DWORD reserved2, DWORD reserved3);
void WINAPI Wavrel_Uninitialize();
// The sound whose bytes lie at `offset`, `size` bytes long, in the named
// file; flags are accepted and not used. Null on failure (see GetLastError).
WavrelInstance* WINAPI Wavrel_CreateInstanceFromFileEx(const char* path, DWORD offset, DWORD size,
                                                       DWORD flags);
// The same from bytes in memory, which are copied.
WavrelInstance* WINAPI Wavrel_CreateInstanceFromMemory(const void* data, DWORD size, DWORD flags);
// The text of the last failure, at most 511 bytes and a terminating zero.
void WINAPI Wavrel_GetLastError(char* text);

using WavrelInitializeProc = BYTE(WINAPI*)(DWORD, IDirectSound**, DWORD, DWORD);
using WavrelUninitializeProc = void(WINAPI*)();
using WavrelCreateInstanceFromFileExProc = WavrelInstance*(WINAPI*)(const char*, DWORD, DWORD, DWORD);
using WavrelCreateInstanceFromMemoryProc = WavrelInstance*(WINAPI*)(const void*, DWORD, DWORD);
using WavrelGetLastErrorProc = void(WINAPI*)(char*);
