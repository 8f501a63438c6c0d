// The SDL audio output for real, through SDL's "disk" driver: a counted
// ramp played by DirectSound must reach the file the driver writes, frame
// for frame and in order. The program ends itself within a minute.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/dsound.h"

int main() {
  std::string file = "/tmp/sdl-audio-disk-" + std::to_string(getpid()) + ".raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  IDirectSound8* ds = nullptr;
  if (DirectSoundCreate8(nullptr, &ds, nullptr) != DS_OK) {
    std::fprintf(stderr, "no DirectSound\n");
    return 1;
  }
  const int frames = 4410;
  WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  DSBUFFERDESC d{};
  d.dwSize = DSBUFFERDESC_SIZE32;
  d.dwFlags = DSBCAPS_GLOBALFOCUS;
  d.dwBufferBytes = frames * 4;
  d.lpwfxFormat = &f;
  IDirectSoundBuffer* b = nullptr;
  if (ds->CreateSoundBuffer(&d, &b, nullptr) != DS_OK) return 1;
  void* p = nullptr;
  DWORD n = 0;
  b->Lock(0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER);
  auto* s = static_cast<std::int16_t*>(p);
  for (int i = 0; i < frames; ++i) {
    s[2 * i] = static_cast<std::int16_t>(i + 1);
    s[2 * i + 1] = static_cast<std::int16_t>(-(i + 1));
  }
  b->Unlock(p, n, nullptr, 0);
  b->Play(0, 0, 0);
  auto start = std::chrono::steady_clock::now();
  DWORD status = DSBSTATUS_PLAYING;
  while (status & DSBSTATUS_PLAYING) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) {
      std::fprintf(stderr, "the buffer never finished playing\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    b->GetStatus(&status);
  }
  // Let the driver write a few more (silent) buffers so the file holds the
  // whole ramp.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  b->Release();
  ds->Release();
  std::ifstream in(file, std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(file.c_str());
  std::vector<std::int16_t> got(raw.size() / 2);
  std::memcpy(got.data(), raw.data(), got.size() * 2);
  std::size_t at = 0;
  while (at + 1 < got.size() && !(got[at] == 1 && got[at + 1] == -1)) at += 2;
  if (at + 2 * frames > got.size()) {
    std::fprintf(stderr, "the ramp is not in the file (%zu samples)\n", got.size());
    return 1;
  }
  for (int i = 0; i < frames; ++i) {
    if (got[at + 2 * i] != i + 1 || got[at + 2 * i + 1] != -(i + 1)) {
      std::fprintf(stderr, "frame %d differs\n", i);
      return 1;
    }
  }
  for (std::size_t i = 0; i < at; ++i)
    if (got[i] != 0) {
      std::fprintf(stderr, "sound before the ramp\n");
      return 1;
    }
  std::printf("ramp of %d frames found at frame %zu\n", frames, at / 2);
  return 0;
}
