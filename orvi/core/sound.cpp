// OrviSound: the DirectSound objects, the decoder library, the slot table
// and the WAVE reader.
#include "orvi/core/sound.h"

#include <cmath>
#include <cstring>

#include "orvi/core/app.h"
#include "orvi/core/file_system.h"
#include "orvi/core/lock.h"
#include "orvi/core/log.h"
#include "orvi/core/memory.h"
#include "platform/cp932.h"
#include "platform/win32.h"

namespace {

// The one sound state of the process, shared by every OrviSound call; Finalize sets it back to all
// zero.
SoundState g_sound = {};
// Only CreateFromFile and Release take this lock; Play, Stop, IsPlaying and SetVolume read the
// slots without it.
CLock g_soundLock;

void LogRed(const char* text) {
  OrviLog::PrintRed("%s", text);
  OrviLog::PrintLineBreak();
}

// True only when the library is loaded and all five entry points were found; otherwise
// CreateFromFile reads sounds as WAVE data instead.
bool DecoderInUse() {
  const SoundState& s = g_sound;
  return s.decoderLibrary && s.decoderInitialize && s.decoderUninitialize && s.decoderFromFile &&
         s.decoderFromMemory && s.decoderLastError;
}

// Null when there is no slot table, when the handle is outside 0 to kSlotCount - 1, or when the
// slot is free.
SoundSlot* SlotOf(int handle) {
  if (!g_sound.slots || handle < 0 || handle >= OrviSound::kSlotCount) return nullptr;
  SoundSlot* slot = &g_sound.slots[handle];
  return slot->used ? slot : nullptr;
}

// The buffer of a copy of a buffer sound, or null.
IDirectSoundBuffer* CopyOf(int handle, std::uint32_t copy) {
  SoundSlot* slot = SlotOf(handle);
  // Decoder slots have no buffer copies, so every buffer operation on them gets null.
  if (!slot || slot->decoder || copy >= slot->copyCount) return nullptr;
  return slot->buffers[copy];
}

// Frees a slot that failed to load, logged as a release.
void DropFailedSlot(int handle) {
  if (OrviSound::FreeSlot(handle)) {
    OrviLog::PrintRed("OrviSound::Release");
    OrviLog::Print(" : [ No.%u ]", static_cast<unsigned>(handle));
    OrviLog::PrintLineBreak();
  }
}

// Little-endian, the byte order of RIFF sizes.
std::uint32_t ReadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

SoundState& OrviSound::State() { return g_sound; }

// The result is in hundredths of a decibel: 90 gives (100-90)^2 = 100, so -100; 100 gives 0, the
// maximum; 0 gives -10000, the minimum; NaN or a negative volume gives the minimum.
LONG OrviSound::VolumeToAttenuation(float volume) {
  if (std::isnan(volume) || volume < 0.0f) return DSBVOLUME_MIN;
  if (volume > 100.0f) return DSBVOLUME_MAX;
  // 100^log10(100 - v) is (100 - v)^2; squared directly it stays exact.
  double down = 100.0 - static_cast<double>(volume);
  return static_cast<LONG>(-(down * down));
}

// The steps run in order: slot table, DirectSound8, its IDirectSound interface, the device, the
// cooperative level, the primary buffer and format, a caps log, then the decoder. A failed step
// returns false and leaves the objects already made in g_sound, where Finalize releases them.
bool OrviSound::Initialize() {
  SoundState& s = g_sound;
  s.slots = static_cast<SoundSlot*>(OrviMemory::Alloc(sizeof(SoundSlot) * kSlotCount));
  if (!s.slots) {
    LogRed(SJIS("　　　サウンド用メモリの確保に失敗"));
    return false;
  }
  void* object = nullptr;
  if (FAILED(CoCreateInstance(CLSID_DirectSound8, nullptr, CLSCTX_ALL, IID_IDirectSound8, &object)) || !object) {
    LogRed(SJIS("　エラー : DirectSound8オブジェクトの生成に失敗"));
    return false;
  }
  s.sound8 = static_cast<IDirectSound8*>(object);
  object = nullptr;
  if (FAILED(s.sound8->QueryInterface(IID_IDirectSound, &object)) || !object) {
    LogRed(SJIS("　エラー : DirectSoundオブジェクトの取得に失敗"));
    return false;
  }
  s.sound = static_cast<IDirectSound*>(object);
  if (FAILED(s.sound8->Initialize(nullptr))) {
    LogRed(SJIS("  エラー : DirectSoundオブジェクトの生成に失敗"));
    return false;
  }
  HWND window = OrviApp::GetWindow();
  // Priority level is tried first and the memory is compacted only there; normal level is the
  // fallback, and a failure at normal level ends the start.
  if (SUCCEEDED(s.sound8->SetCooperativeLevel(window, DSSCL_PRIORITY))) {
    if (FAILED(s.sound8->Compact())) LogRed(SJIS("　エラー : メモリのコンパクションに失敗"));
  } else if (FAILED(s.sound8->SetCooperativeLevel(window, DSSCL_NORMAL))) {
    LogRed(SJIS("　エラー : 協調レベルの設定に失敗"));
    return false;
  }
  DSBUFFERDESC primary{};
  primary.dwSize = DSBUFFERDESC_SIZE32;
  primary.dwFlags = DSBCAPS_PRIMARYBUFFER;
  // The primary buffer is made through the IDirectSound interface obtained above, not through
  // sound8.
  if (FAILED(s.sound->CreateSoundBuffer(&primary, &s.primary, nullptr)) || !s.primary) {
    s.primary = nullptr;
    OrviLog::Print("%s", SJIS("　エラー : プライマリサウンドバッファの生成に失敗"));
    OrviLog::PrintLineBreak();
    return false;
  }
  // 44100 samples a second times 4 bytes (2 channels of 16 bits) gives the 176400 bytes a second
  // and the block align of 4.
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = 44100;
  format.nAvgBytesPerSec = 176400;
  format.nBlockAlign = 4;
  format.wBitsPerSample = 16;
  // The start goes on either way; the text names the step that failed.
  if (FAILED(s.primary->SetFormat(&format)))
    OrviLog::Print("%s", SJIS("　エラー : プライマリサウンドバッファのフォーマットを設定\n"));
  LogCaps();
  // The decoder is loaded by a relative path, so the directory is restored first; a decoder that
  // fails to load does not fail the start.
  OrviApp::RestoreCurrentDirectory();
  LoadDecoder(".\\Wavrel.dll");
  return true;
}

// Prints the name of each capability flag that is set, then the device figures; byte counts are
// shifted right by 10, so 2097152 bytes prints as 2048KB.
void OrviSound::LogCaps() {
  SoundState& s = g_sound;
  if (!s.sound8) return;
  DSCAPS caps{};
  caps.dwSize = DSCAPS_SIZE32;
  if (FAILED(s.sound8->GetCaps(&caps))) return;
  static const struct {
    DWORD flag;
    const char* name;
  } kFlags[] = {
      {DSCAPS_PRIMARYMONO, "DSCAPS_PRIMARYMONO"},       {DSCAPS_PRIMARYSTEREO, "DSCAPS_PRIMARYSTEREO"},
      {DSCAPS_PRIMARY8BIT, "DSCAPS_PRIMARY8BIT"},       {DSCAPS_PRIMARY16BIT, "DSCAPS_PRIMARY16BIT"},
      {DSCAPS_CONTINUOUSRATE, "DSCAPS_CONTINUOUSRATE"}, {DSCAPS_EMULDRIVER, "DSCAPS_EMULDRIVER"},
      {DSCAPS_CERTIFIED, "DSCAPS_CERTIFIED"},           {DSCAPS_SECONDARYMONO, "DSCAPS_SECONDARYMONO"},
      {DSCAPS_SECONDARYSTEREO, "DSCAPS_SECONDARYSTEREO"}, {DSCAPS_SECONDARY8BIT, "DSCAPS_SECONDARY8BIT"},
      {DSCAPS_SECONDARY16BIT, "DSCAPS_SECONDARY16BIT"},
  };
  for (const auto& f : kFlags) {
    if (!(caps.dwFlags & f.flag)) continue;
    OrviLog::Print("　　%s", f.name);
    OrviLog::PrintLineBreak();
  }
  auto line = [](const char* format, auto... values) {
    OrviLog::Print(format, values...);
    OrviLog::PrintLineBreak();
  };
  line(SJIS("　　サンプリングレート : %.3fkHz - %.3fkHz"), caps.dwMinSecondarySampleRate / 1000.0,
       caps.dwMaxSecondarySampleRate / 1000.0);
  line(SJIS("　　ハードウェアミキシングバッファ : %u"), static_cast<unsigned>(caps.dwMaxHwMixingAllBuffers));
  line(SJIS("　　スタティックバッファ : %u"), static_cast<unsigned>(caps.dwMaxHwMixingStaticBuffers));
  line(SJIS("　　ストリーミングバッファ : %u"), static_cast<unsigned>(caps.dwMaxHwMixingStreamingBuffers));
  line(SJIS("　　３Ｄバッファ : %u"), static_cast<unsigned>(caps.dwMaxHw3DAllBuffers));
  line(SJIS("　　スタティックバッファメモリ : %uKB"), static_cast<unsigned>(caps.dwTotalHwMemBytes >> 10));
  line(SJIS("　　空きメモリ : %uKB"), static_cast<unsigned>(caps.dwFreeHwMemBytes >> 10));
  line(SJIS("　　転送レート : %uKB/s"), static_cast<unsigned>(caps.dwUnlockTransferRateHwBuffers));
  line(SJIS("　　ソフトウェアミキシング負荷 : %u%%"), static_cast<unsigned>(caps.dwPlayCpuOverheadSwBuffers));
}

bool OrviSound::LoadDecoder(const char* libraryName) {
  SoundState& s = g_sound;
  // Once a library is loaded, later calls return true without binding again.
  if (s.decoderLibrary) return true;
  s.decoderLibrary = LoadLibraryA(libraryName);
  if (!s.decoderLibrary) return false;
  auto bind = [&](auto& proc, const char* name) {
    // Each export goes through a plain function-pointer cast before taking the type of its field;
    // a missing export leaves that field null.
    proc = reinterpret_cast<std::remove_reference_t<decltype(proc)>>(
        reinterpret_cast<void (*)()>(GetProcAddress(s.decoderLibrary, name)));
  };
  bind(s.decoderInitialize, "Wavrel_Initialize");
  bind(s.decoderUninitialize, "Wavrel_Uninitialize");
  bind(s.decoderFromFile, "Wavrel_CreateInstanceFromFileEx");
  bind(s.decoderFromMemory, "Wavrel_CreateInstanceFromMemory");
  bind(s.decoderLastError, "Wavrel_GetLastError");
  if (!DecoderInUse()) return false;
  // The decoder is handed the address of the IDirectSound pointer; a nonzero result marks it as
  // started.
  s.decoderStarted = s.decoderInitialize(0, &s.sound, 0, 0);
  return s.decoderStarted != 0;
}

void OrviSound::Finalize() {
  SoundState& s = g_sound;
  if (s.slots) {
    for (int i = 0; i < kSlotCount; ++i) {
      if (!s.slots[i].used) continue;
      // The count is forced to 1 so FreeSlot releases the slot whatever references are still
      // outstanding.
      s.slots[i].refCount = 1;
      FreeSlot(i);
      OrviLog::Print("Sound Destroy [ No.%u ]", static_cast<unsigned>(i));
      OrviLog::PrintLineBreak();
    }
    OrviMemory::Free(s.slots);
    s.slots = nullptr;
  }
  if (s.decoderLibrary) {
    if (s.decoderUninitialize) s.decoderUninitialize();
    FreeLibrary(s.decoderLibrary);
  }
  // COM objects are released in reverse order of their creation.
  if (s.primary) s.primary->Release();
  if (s.sound) s.sound->Release();
  if (s.sound8) s.sound8->Release();
  // Clears every pointer and flag.
  s = {};
}

// Takes the lowest free slot and either opens a decoder instance from the file or reads the whole
// file into memory and builds a buffer from it. On any failure the slot is freed and -1 is
// returned; on success the handle is returned with a reference count of 1.
int OrviSound::CreateFromFile(const char* path, std::uint32_t decoderFlags, bool useDecoder, bool allowHardware,
                              std::uint32_t copies) {
  CLockScope lock(g_soundLock);
  SoundState& s = g_sound;
  if (!path) path = "";
  OrviLog::PrintBlue("OrviSound::CreateFromFile");
  OrviLog::Print(" : %s : ", path);
  int handle = -1;
  for (int i = 0; s.slots && i < kSlotCount && handle < 0; ++i)
    if (!s.slots[i].used) handle = i;
  if (handle < 0) {
    LogRed(SJIS("空きサウンドが見つかりませんでした"));
    return -1;
  }
  SoundSlot& slot = s.slots[handle];
  slot.used = true;
  slot.refCount = 1;
  OrviLog::Print("[ No.%u ] : ", static_cast<unsigned>(handle));
  // No copies would leave nothing to play: at least one.
  slot.copyCount = copies < 1 ? 1 : copies > kMaxCopies ? kMaxCopies : copies;

  slot.file = OrviFileSystem::Open(path, true);
  if (!slot.file) {
    LogRed(SJIS("ファイル読み込みに失敗しました"));
    DropFailedSlot(handle);
    return -1;
  }
  if (useDecoder && DecoderInUse()) {
    slot.decoder = s.decoderFromFile(slot.file->path, slot.file->start, slot.file->size, decoderFlags);
    if (!slot.decoder) {
      char error[512] = {};
      s.decoderLastError(error);
      // Forced termination, in case the library fills all 512 bytes.
      error[sizeof error - 1] = 0;
      OrviLog::PrintRed("%s", SJIS("Wavrelインターフェースの確保に失敗しました"));
      OrviLog::PrintRed(" %s", error);
      OrviLog::PrintLineBreak();
      DropFailedSlot(handle);  // closes the file
      return -1;
    }
  } else {
    std::uint32_t size = OrviFileSystem::GetSize(slot.file);
    // An empty file still gets a one-byte block; CreateBufferFromWave then rejects it, since it
    // needs at least 12 bytes.
    auto* block = static_cast<std::uint8_t*>(OrviMemory::Alloc(size ? size : 1));
    if (!block) {
      OrviLog::PrintRed(SJIS("メモリ確保に失敗しました [%dKB]"), static_cast<int>(size >> 10));
      OrviLog::PrintLineBreak();
      DropFailedSlot(handle);
      return -1;
    }
    std::uint32_t read = OrviFileSystem::Read(slot.file, size, block);
    // The buffer is built only when the whole file was read.
    bool made = read == size && CreateBufferFromWave(block, size, allowHardware, &slot.buffers[0]);
    OrviMemory::Free(block);
    for (std::uint32_t c = 1; made && c < slot.copyCount; ++c)
      made = SUCCEEDED(s.sound->DuplicateSoundBuffer(slot.buffers[0], &slot.buffers[c])) && slot.buffers[c];
    if (!made) {
      OrviLog::PrintRed("Failed!");
      OrviLog::PrintLineBreak();
      // Buffers already made are released by FreeSlot along with the file.
      DropFailedSlot(handle);
      return -1;
    }
  }
  OrviLog::PrintGreen("Success!");
  OrviLog::PrintLineBreak();
  // The file is closed in both branches once the sound exists.
  OrviFileSystem::Close(slot.file);
  slot.file = nullptr;
  // Names longer than the field are cut, and the last byte is always the terminator.
  std::strncpy(slot.name, path, sizeof slot.name - 1);
  slot.name[sizeof slot.name - 1] = 0;
  return handle;
}

bool OrviSound::CreateBufferFromWave(const void* block, std::uint32_t size, bool allowHardware,
                                     IDirectSoundBuffer** out) {
  if (!out) return false;
  *out = nullptr;
  SoundState& s = g_sound;
  if (!s.sound || !block) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(block);
  // The RIFF size at bytes 4 to 7 is not read; the walk is bounded by size alone.
  if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) return false;
  // Every chunk header and payload must lie inside the block; "fmt "
  // comes before "data", which ends the walk. Chunks are not padded.
  WAVEFORMATEX format{};
  bool haveFormat = false;
  std::uint32_t dataOffset = 0, dataSize = 0;
  // Example: with a 16-byte "fmt " chunk at 12, its payload starts at 20, the next header is at
  // 36, and a "data" payload starts at 44.
  std::uint32_t pos = 12;
  for (;;) {
    // pos never passes size, since each chunk was checked to fit, so this subtraction cannot wrap.
    if (size - pos < 8) return false;
    std::uint32_t chunk = ReadU32(bytes + pos + 4);
    std::uint32_t payload = pos + 8;
    // Checking against size - payload rather than payload + chunk keeps a huge chunk size from
    // wrapping around 32 bits.
    if (chunk > size - payload) return false;
    if (std::memcmp(bytes + pos, "fmt ", 4) == 0) {
      // A PCM format needs at least its 16 bytes.
      if (chunk < 16) return false;
      std::memset(&format, 0, sizeof format);
      // At most sizeof(WAVEFORMATEX) bytes are copied; a 16-byte chunk leaves cbSize at 0 from the
      // memset.
      std::memcpy(&format, bytes + payload, chunk < sizeof format ? chunk : sizeof format);
      if (format.wFormatTag != WAVE_FORMAT_PCM) return false;
      haveFormat = true;
    } else if (std::memcmp(bytes + pos, "data", 4) == 0) {
      if (!haveFormat) return false;
      dataOffset = payload;
      dataSize = chunk;
      break;
    }
    pos = payload + chunk;
  }
  if (dataSize == 0) return false;
  DSBUFFERDESC desc{};
  desc.dwSize = DSBUFFERDESC_SIZE32;
  // Without hardware permission the buffer is forced into software mixing; pan and volume control
  // are always asked for, since SetVolume and SetPan use them.
  desc.dwFlags = DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME | (allowHardware ? 0 : DSBCAPS_LOCSOFTWARE);
  desc.dwBufferBytes = dataSize;
  desc.lpwfxFormat = &format;
  IDirectSoundBuffer* buffer = nullptr;
  if (FAILED(s.sound->CreateSoundBuffer(&desc, &buffer, nullptr)) || !buffer) return false;
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  // The whole buffer must come back as one region of exactly dataSize bytes, because a single
  // memcpy fills it.
  if (FAILED(buffer->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER)) || !p1 || n1 != dataSize) {
    if (p1) buffer->Unlock(p1, n1, p2, n2);
    buffer->Release();
    return false;
  }
  std::memcpy(p1, bytes + dataOffset, dataSize);
  buffer->Unlock(p1, n1, p2, n2);
  // Starts rewound, at full volume (0 is the maximum) and centred.
  buffer->SetCurrentPosition(0);
  buffer->SetVolume(0);
  buffer->SetPan(0);
  *out = buffer;
  return true;
}

// Lowers the reference count; only when it reaches 0 are the decoder, the buffers and the file
// released and the slot zeroed, which marks it free. It returns true in both cases and false for
// an invalid handle.
bool OrviSound::FreeSlot(int handle) {
  SoundSlot* slot = SlotOf(handle);
  if (!slot) return false;
  if (--slot->refCount > 0) return true;
  if (slot->decoder) {
    slot->decoder->Stop();
    slot->decoder->Release();
  }
  for (IDirectSoundBuffer* buffer : slot->buffers)
    if (buffer) buffer->Release();
  if (slot->file) OrviFileSystem::Close(slot->file);
  std::memset(slot, 0, sizeof *slot);
  return true;
}

void OrviSound::Release(int handle) {
  CLockScope lock(g_soundLock);
  // The release is logged even when only the count went down.
  if (!FreeSlot(handle)) return;
  OrviLog::PrintRed("OrviSound::Release");
  OrviLog::Print(" : [ No.%u ]", static_cast<unsigned>(handle));
  OrviLog::PrintLineBreak();
}

void OrviSound::Play(int handle, std::uint32_t copy) {
  SoundSlot* slot = SlotOf(handle);
  // Decoder slots ignore copy; buffers play once, with no looping flag.
  if (slot && slot->decoder) slot->decoder->Play(0, 0);
  else if (IDirectSoundBuffer* b = CopyOf(handle, copy)) b->Play(0, 0, 0);
}

void OrviSound::Stop(int handle, std::uint32_t copy) {
  SoundSlot* slot = SlotOf(handle);
  if (slot && slot->decoder) {
    slot->decoder->Stop();
  } else if (IDirectSoundBuffer* b = CopyOf(handle, copy)) {
    b->Stop();
    // A stopped buffer is rewound, so the next Play starts from the beginning.
    b->SetCurrentPosition(0);
  }
}

bool OrviSound::IsPlaying(int handle, std::uint32_t copy) {
  SoundSlot* slot = SlotOf(handle);
  if (slot && slot->decoder) return slot->decoder->IsPlaying() != FALSE;
  IDirectSoundBuffer* b = CopyOf(handle, copy);
  DWORD status = 0;
  // A missing buffer or a failed status call reads as not playing.
  return b && SUCCEEDED(b->GetStatus(&status)) && (status & DSBSTATUS_PLAYING);
}

void OrviSound::SetVolume(int handle, float volume, std::uint32_t copy) {
  SoundSlot* slot = SlotOf(handle);
  // The decoder takes the volume as given; buffers take it converted to attenuation.
  if (slot && slot->decoder) slot->decoder->SetVolume(volume);
  else if (IDirectSoundBuffer* b = CopyOf(handle, copy)) b->SetVolume(VolumeToAttenuation(volume));
}

void OrviSound::GetDirectSound(IDirectSound8** out) {
  if (!out) return;
  *out = g_sound.sound8;
  // The extra reference belongs to the caller, who must Release it.
  if (*out) (*out)->AddRef();
}
