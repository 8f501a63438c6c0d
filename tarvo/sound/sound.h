// Tarvo's sound system as the rest of the engine and the games reach it:
// start-up and end, sound handles (static and stream sounds), conversion
// settings, the services the message pump runs, and MIDI notifications.
#pragma once

#include <cstdint>

#include "platform/win32_types.h"

// Start-up and end (InitEngine and EndEngine call them).
int StartSoundSystem();
int EndSoundSystem();

// Load mode: 0 whole file to PCM, 2 stream from a memory image, 3 stream
// from the file; 1 is stored as 0.
int SetSoundLoadMode(int mode);
int GetSoundLoadMode();
int LoadSoundFromFile(const char* path, int bufferCount, int shareHandle);
int LoadSoundFromMemoryImage(const void* image, int size, int bufferCount, int shareHandle);
// Play type 0 plays and waits, 3 loops, others play once; restart 1 plays
// from the start.
int StartSoundPlayback(int handle, int playType, int restart);
int StopSoundPlayback(int handle);
int CheckSoundPlaying(int handle);
int GetSoundPlayPosition(int handle);
int GetSoundTotalSamples(int handle);
int GetSoundTotalTime(int handle);
int DestroySoundHandle(int handle);
int DeleteAllSounds();

// Decoders switched off by bit: 0 WAVE PCM, 1 WAVE ACM, 2 Ogg Vorbis,
// 3 MP3 ACM, 4 MP3 filter graph.
int SetPcmConverterMask(int mask);
int GetPcmConverterMask();
// The movie layer sets it around loading a movie's sound.
int SetTheoraSoundFlag(int flag);

// Services the pump runs on one-processor machines, and each pass.
int ServiceStreamSounds();
int ServiceSoftSoundPlayers();
int PollMidiPlayback();
LRESULT OnMidiMciNotify(WPARAM wParam, LPARAM lParam);
int EndBackgroundMusic();
