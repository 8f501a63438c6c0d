// "Wavrel.dll": Ogg Vorbis sounds decoded whole into DirectSound buffers of
// the caller's DirectSound object; PCM WAVE files are taken as they are. The file's bytes are read through the
// layer's own file calls, so Windows-shaped paths work as everywhere.
#include "platform/wavrel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "audio/vorbis_memory.h"
#include "platform/ogg_pages.h"
#include "platform/win32_kernel.h"

namespace {

struct Library {
  std::mutex mutex;
  IDirectSound** sound = nullptr;
  char lastError[512] = {};
};

Library& L() {
  static Library library;
  return library;
}

void Fail(const std::string& text) {
  Library& l = L();
  std::lock_guard lock(l.mutex);
  std::size_t n = std::min(text.size(), sizeof l.lastError - 1);
  std::memcpy(l.lastError, text.data(), n);
  l.lastError[n] = 0;
}

// 0 silent to 100 full, as hundredths of a decibel: -(100 - v)^2.
LONG Attenuation(float volume) {
  if (!(volume <= 100.0f)) return volume > 100.0f ? DSBVOLUME_MAX : DSBVOLUME_MIN;
  if (volume < 0.0f) return DSBVOLUME_MIN;
  double down = 100.0 - volume;
  return static_cast<LONG>(-down * down);
}

class Instance final : public WavrelInstance {
 public:
  explicit Instance(IDirectSoundBuffer* buffer) : buffer_(buffer) {}

  BOOL IsPlaying() override {
    DWORD status = 0;
    return SUCCEEDED(buffer_->GetStatus(&status)) && (status & DSBSTATUS_PLAYING) ? TRUE : FALSE;
  }
  HRESULT Play(DWORD, DWORD) override { return buffer_->Play(0, 0, 0); }
  HRESULT Pause() override { return buffer_->Stop(); }
  HRESULT Stop() override {
    HRESULT hr = buffer_->Stop();
    buffer_->SetCurrentPosition(0);
    return hr;
  }
  HRESULT SetPan(LONG pan) override { return buffer_->SetPan(std::clamp<LONG>(pan, DSBPAN_LEFT, DSBPAN_RIGHT)); }
  HRESULT SetVolume(float volume) override {
    volume_ = volume;
    return buffer_->SetVolume(Attenuation(volume));
  }
  float GetVolume() override { return volume_; }
  void Release() override {
    buffer_->Stop();
    buffer_->Release();
    delete this;
  }

 private:
  ~Instance() = default;
  IDirectSoundBuffer* buffer_;
  float volume_ = 100.0f;
};

std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A buffer of the given format filled with the bytes. A sound shorter than
// the smallest buffer DirectSound makes (one frame of 16-bit mono is 2
// bytes) is played from a buffer of that size, silence after the sound.
WavrelInstance* MakeBuffer(IDirectSound* sound, const WAVEFORMATEX& pcm, const std::uint8_t* bytes, DWORD size) {
  if (size == 0) {
    Fail("Wavrel: the sound holds no samples");
    return nullptr;
  }
  WAVEFORMATEX format = pcm;
  DWORD length = size;
  if (length < DSBSIZE_MIN) {
    const DWORD block = format.nBlockAlign ? format.nBlockAlign : 1;
    length = (DSBSIZE_MIN + block - 1) / block * block;
  }
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2;
  desc.dwBufferBytes = length;
  desc.lpwfxFormat = &format;
  IDirectSoundBuffer* buffer = nullptr;
  if (FAILED(sound->CreateSoundBuffer(&desc, &buffer, nullptr)) || !buffer) {
    Fail("Wavrel: the sound buffer could not be made");
    return nullptr;
  }
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  if (FAILED(buffer->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER)) || !p1 || n1 != length) {
    if (p1) buffer->Unlock(p1, n1, p2, n2);
    buffer->Release();
    Fail("Wavrel: the sound buffer could not be locked");
    return nullptr;
  }
  std::memcpy(p1, bytes, size);
  std::memset(static_cast<std::uint8_t*>(p1) + size, format.wBitsPerSample == 8 ? 0x80 : 0, length - size);
  buffer->Unlock(p1, n1, p2, n2);
  return new Instance(buffer);
}

// PCM WAVE: every chunk inside the block, "fmt " before "data".
WavrelInstance* MakeWave(IDirectSound* sound, const std::uint8_t* data, std::size_t size) {
  WAVEFORMATEX format{};
  bool haveFormat = false;
  std::size_t pos = 12;
  for (;;) {
    if (size - pos < 8) break;
    std::uint32_t chunk = U32(data + pos + 4);
    std::size_t payload = pos + 8;
    if (chunk > size - payload) break;
    if (std::memcmp(data + pos, "fmt ", 4) == 0 && chunk >= 16) {
      std::memcpy(&format, data + payload, std::min<std::size_t>(chunk, sizeof format));
      format.cbSize = 0;
      haveFormat = format.wFormatTag == WAVE_FORMAT_PCM;
      if (!haveFormat) break;
    } else if (std::memcmp(data + pos, "data", 4) == 0) {
      if (!haveFormat || chunk == 0) break;
      return MakeBuffer(sound, format, data + payload, chunk);
    }
    pos = payload + chunk;
  }
  Fail("Wavrel: not a PCM WAVE file");
  return nullptr;
}

// Decodes the whole stream, then makes one new buffer of exactly what decoded.
WavrelInstance* MakeInstance(const std::uint8_t* data, std::size_t size) {
  IDirectSound* sound = nullptr;
  {
    Library& l = L();
    std::lock_guard lock(l.mutex);
    if (l.sound) sound = *l.sound;
  }
  if (!sound) {
    Fail("Wavrel: no DirectSound object (Wavrel_Initialize)");
    return nullptr;
  }
  if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0)
    return MakeWave(sound, data, size);
  platform::audio::VorbisMemoryReader reader;
  std::string error;
  if (!reader.Open(data, size, &error)) {
    Fail("Wavrel: " + error);
    return nullptr;
  }
  const std::uint64_t frameBytes = static_cast<std::uint64_t>(reader.Channels()) * 2;
  if (reader.Frames() > DSBSIZE_MAX / frameBytes) {
    Fail("Wavrel: sound too long");
    return nullptr;
  }
  // The samples go into memory that grows with what really decodes: the
  // length the stream states is only a claim (its last page's position), so
  // it bounds the decoding but never sizes anything by itself. A stream must
  // decode to just that length: one frame more is read to tell a stream
  // whose positions claim less than its packets hold (the decoder would
  // otherwise stop at the claim and give a shorter sound).
  const std::size_t stated = static_cast<std::size_t>(reader.Frames() * frameBytes);
  const std::size_t probe = stated + static_cast<std::size_t>(frameBytes);
  std::vector<std::uint8_t> pcm;
  std::size_t decoded = 0;
  for (;;) {
    const std::size_t step = std::min<std::size_t>(probe - decoded, std::size_t{1} << 18);
    if (step == 0) break;
    pcm.resize(decoded + step);
    std::size_t written = 0;
    if (!reader.Read(pcm.data() + decoded, step, &written)) {
      Fail("Wavrel: damaged Ogg Vorbis data");
      return nullptr;
    }
    decoded += written;
    if (written < step) break;
  }
  const std::string fault = platform::audio::VorbisLengthFault(decoded / frameBytes, reader.Frames());
  if (!fault.empty()) {
    Fail("Wavrel: " + fault);
    return nullptr;
  }
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = static_cast<WORD>(reader.Channels());
  format.nSamplesPerSec = static_cast<DWORD>(reader.Rate());
  format.wBitsPerSample = 16;
  format.nBlockAlign = static_cast<WORD>(frameBytes);
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  return MakeBuffer(sound, format, pcm.data(), static_cast<DWORD>(decoded));
}

}  // namespace

BYTE WINAPI Wavrel_Initialize(DWORD, IDirectSound** sound, DWORD, DWORD) {
  Library& l = L();
  std::lock_guard lock(l.mutex);
  l.sound = sound;
  return sound && *sound ? 1 : 0;
}

void WINAPI Wavrel_Uninitialize() {
  Library& l = L();
  std::lock_guard lock(l.mutex);
  l.sound = nullptr;
}

WavrelInstance* WINAPI Wavrel_CreateInstanceFromFileEx(const char* path, DWORD offset, DWORD size, DWORD) {
  if (!path) {
    Fail("Wavrel: no file name");
    return nullptr;
  }
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    Fail(std::string("Wavrel: cannot open ") + path);
    return nullptr;
  }
  LARGE_INTEGER fileSize{};
  LARGE_INTEGER start{};
  start.QuadPart = offset;
  std::vector<std::uint8_t> bytes;
  bool ok = GetFileSizeEx(file, &fileSize) && fileSize.QuadPart >= 0 &&
            static_cast<std::uint64_t>(offset) + size <= static_cast<std::uint64_t>(fileSize.QuadPart) &&
            SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
  if (ok) {
    bytes.resize(size);
    DWORD read = 0;
    ok = size == 0 || (ReadFile(file, bytes.data(), size, &read, nullptr) && read == size);
  }
  CloseHandle(file);
  if (!ok) {
    Fail(std::string("Wavrel: cannot read the sound's bytes from ") + path);
    return nullptr;
  }
  return MakeInstance(bytes.data(), bytes.size());
}

WavrelInstance* WINAPI Wavrel_CreateInstanceFromMemory(const void* data, DWORD size, DWORD) {
  if (!data && size) {
    Fail("Wavrel: no data");
    return nullptr;
  }
  return MakeInstance(static_cast<const std::uint8_t*>(data), size);
}

void WINAPI Wavrel_GetLastError(char* text) {
  if (!text) return;
  Library& l = L();
  std::lock_guard lock(l.mutex);
  std::memcpy(text, l.lastError, sizeof l.lastError);
}
