// Sound handles: static sounds in one to ten DirectSound buffers sharing one
// block of samples (each start takes the next buffer, so a sound can overlap
// itself), stream sounds handed to stream_sound.cpp, play positions, and
// deletion. Also the thin wrappers over the DirectSound buffer calls.
#include <cstring>

#include "platform/cp932.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/file_access.h"
#include "tarvo/core/helpers.h"
#include "tarvo/core/log.h"
#include "tarvo/core/memory.h"
#include "tarvo/sound/sound_internal.h"

namespace {
// Slot storage for g_soundTable; its 32768 entries are the same limit AddSoundData checks
// usedCount against.
HandleRecord* g_soundSlots[32768];
bool g_soundTableReady = false;
}  // namespace

HandleTable g_soundTable;

// Builds the table on first use; FindSound, AddSoundData and DeleteAllSounds call it first.
static void EnsureSoundTable() {
  if (g_soundTableReady) return;
  InitHandleTable(&g_soundTable, HANDLE_SOUND, g_soundSlots, 32768, HANDLE_SLOT_HIGH_WATER, 32768);
  g_soundTableReady = true;
}

// Returns null while there is no DirectSound object, so every handle call built on it fails with
// -1 before start-up.
SoundRecord* FindSound(int handle) {
  if (!g_sound.directSound) return nullptr;
  EnsureSoundTable();
  return reinterpret_cast<SoundRecord*>(FindHandleRecord(&g_soundTable, handle));
}

// ------------------------------------------------------------ wrappers --

int SoundBufferCreate(SoundBuffer* slot, const DSBUFFERDESC* desc) {
  // valid is the flag every wrapper checks first. Creating into a slot that is already valid is
  // refused, so a live buffer is never overwritten.
  if (slot->valid || !g_sound.directSound) return -1;
  IDirectSoundBuffer* b = nullptr;
  if (FAILED(g_sound.directSound->CreateSoundBuffer(desc, &b, nullptr)) || !b) return -1;
  slot->buffer = b;
  slot->valid = 1;
  return 0;
}
// A duplicate plays the source's sample memory. This is why CreateSoundBuffers marks such slots
// and the loader copies samples only into the others.
int SoundBufferDuplicate(SoundBuffer* slot, const SoundBuffer* source) {
  if (slot->valid || !source->valid || !g_sound.directSound) return -1;
  IDirectSoundBuffer* b = nullptr;
  if (FAILED(g_sound.directSound->DuplicateSoundBuffer(source->buffer, &b)) || !b) return -1;
  slot->buffer = b;
  slot->valid = 1;
  return 0;
}
// Releases the interface and marks the slot free, so SoundBufferCreate can fill it again.
int SoundBufferRelease(SoundBuffer* slot) {
  if (!slot->valid) return -1;
  slot->buffer->Release();
  slot->buffer = nullptr;
  slot->valid = 0;
  return 0;
}
// Returns the HRESULT as it is, unlike the wrappers around it. The -1 for an invalid slot is
// negative, so FAILED still reads it as a failure.
int SoundBufferPlay(SoundBuffer* slot, int loop) {
  if (!slot->valid) return -1;
  return slot->buffer->Play(0, 0, loop ? DSBPLAY_LOOPING : 0);
}
int SoundBufferStop(SoundBuffer* slot) {
  if (!slot->valid) return -1;
  slot->buffer->Stop();
  return 0;
}
int SoundBufferGetStatus(SoundBuffer* slot, DWORD* status) {
  if (!slot->valid) return -1;
  return FAILED(slot->buffer->GetStatus(status)) ? -1 : 0;
}
// A span crossing the buffer's end comes back as two regions; p2 is null when the span does not
// wrap.
int SoundBufferLock(SoundBuffer* slot, DWORD offset, DWORD bytes, void** p1, DWORD* n1, void** p2,
                    DWORD* n2) {
  if (!slot->valid) return -1;
  return FAILED(slot->buffer->Lock(offset, bytes, p1, n1, p2, n2, 0)) ? -1 : 0;
}
int SoundBufferUnlock(SoundBuffer* slot, void* p1, DWORD n1, void* p2, DWORD n2) {
  if (!slot->valid) return -1;
  return FAILED(slot->buffer->Unlock(p1, n1, p2, n2)) ? -1 : 0;
}
// Like the stop and position setters, these ignore the HRESULT and return 0 whenever the slot is
// valid.
int SoundBufferSetFrequency(SoundBuffer* slot, int hz) {
  if (!slot->valid) return -1;
  slot->buffer->SetFrequency(static_cast<DWORD>(hz));
  return 0;
}
int SoundBufferSetPan(SoundBuffer* slot, int pan) {
  if (!slot->valid) return -1;
  slot->buffer->SetPan(pan);
  return 0;
}
int SoundBufferSetVolume(SoundBuffer* slot, int volume) {
  if (!slot->valid) return -1;
  slot->buffer->SetVolume(volume);
  return 0;
}
int SoundBufferSetPosition(SoundBuffer* slot, DWORD offset) {
  if (!slot->valid) return -1;
  slot->buffer->SetCurrentPosition(offset);
  return 0;
}
// Callers here pass null for the write cursor they do not need.
int SoundBufferGetPosition(SoundBuffer* slot, DWORD* play, DWORD* write) {
  if (!slot->valid) return -1;
  return FAILED(slot->buffer->GetCurrentPosition(play, write)) ? -1 : 0;
}

// ------------------------------------------------------------- handles --

int AddSoundData(int handle) {
  // Makes a zero-filled SoundRecord and returns its handle, or -1. With handle -1, the table picks
  // a free slot and refuses once all 32768 are used. With a given handle, the record goes there
  // only if CheckHandleSlot accepts the handle and its slot is empty.
  EnsureSoundTable();
  EnterSoundLock();
  int result = -1;
  if (handle == -1) {
    if (g_soundTable.usedCount >= 32768) {
      WriteLog(SJIS("サウンドの数が許容量を越えました\n"));
    } else {
      int slot = ChooseHandleSlot(&g_soundTable);
      auto* record = static_cast<SoundRecord*>(TV_ALLOC_CLEARED(sizeof(SoundRecord)));
      if (!record) {
        WriteLog(SJIS("メモリ領域の確保に失敗しました in AddSoundData"));
      } else if (slot >= 0) {
        result = AttachHandleRecord(&g_soundTable, slot, &record->header);
      } else {
        // With no slot found, the record is freed so nothing leaks.
        FreeMemory(record);
      }
    }
  } else if (CheckHandleSlot(&g_soundTable, handle) >= 0 &&
             !g_soundTable.slots[HandleIndex(handle)]) {
    auto* record = static_cast<SoundRecord*>(TV_ALLOC_CLEARED(sizeof(SoundRecord)));
    if (record) result = AttachHandleRecordAs(&g_soundTable, handle, &record->header);
  }
  LeaveSoundLock();
  return result;
}

int SetSoundLoadMode(int mode) {
  // The unsigned cast rejects negatives and values above 3 in one test: -1 becomes 0xFFFFFFFF.
  if (static_cast<unsigned>(mode) > 3) return -1;
  g_sound.loadMode = mode == 1 ? 0 : mode;
  return 0;
}
int GetSoundLoadMode() { return g_sound.loadMode; }

// Computes samples*1000/rate through a 128-bit product, so large counts can't overflow. It returns
// 0 for a non-positive rate or a negative count and caps the result at INT_MAX. Example: 88200
// samples at 44100 Hz give 2000.
int SamplesToMilliseconds(std::int64_t samples, std::int64_t rate) {
  if (rate <= 0 || samples < 0) return 0;
  std::uint32_t product[4], quotient[4];
  Mul64To128(static_cast<std::uint64_t>(samples), 1000, product);
  Div128By64(product, static_cast<std::uint64_t>(rate), quotient);
  std::uint64_t q = quotient[0] | (static_cast<std::uint64_t>(quotient[1]) << 32);
  return q > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(q);
}

// Reads a whole file into new memory that the caller frees with FreeMemory. The size comes from
// seeking to the end and back. An empty file gets no allocation and takes the memory-failure path,
// and a short read frees the memory and fails.
int ReadFileImage(const char* path, void** image, int* size) {
  FileHandle f = OpenEngineFile(path, 0, 1, 0);
  if (f == 0 || f == static_cast<FileHandle>(-1)) {
    WriteLogFormat(SJIS("右記のファイルのオープンに失敗しました：%s"), path);
    return -1;
  }
  SeekEngineFile(f, 0, 2);
  int n = TellEngineFile(f);
  SeekEngineFile(f, 0, 0);
  void* p = n > 0 ? TV_ALLOC(n) : nullptr;
  if (!p) {
    WriteLogFormat(SJIS("右記のファイルのロードに必要なメモリの確保に失敗しました：%s"), path);
    CloseEngineFile(f);
    return -1;
  }
  std::size_t got = ReadEngineFile(p, 1, static_cast<std::size_t>(n), f);
  CloseEngineFile(f);
  if (got != static_cast<std::size_t>(n)) {
    FreeMemory(p);
    WriteLogFormat(SJIS("右記のファイルのオープンに失敗しました：%s"), path);
    return -1;
  }
  *image = p;
  *size = n;
  return 0;
}

// Gives the target sound its DirectSound buffers. With a source handle, the format and size come
// from that static sound instead of the arguments. streamFlag 1 makes a single buffer and puts the
// record on the stream list. Otherwise it makes count buffers, clamped to 0..kMaxSoundBuffers,
// using duplicates where it can.
int CreateSoundBuffers(int source, const WAVEFORMATEX* format, int bytes, int streamFlag, int count,
                       int target) {
  SoundRecord* record = FindSound(target);
  if (!record) return -1;
  SoundRecord* src = nullptr;
  WAVEFORMATEX f = *format;
  if (source != -1) {
    src = FindSound(source);
    if (!src || src->streamFlag != 0) return -1;
    f = src->format;
    bytes = src->pcmSize;
  }
  if (f.nBlockAlign == 0) return -1;
  if (count < 0) count = 0;
  if (count > kMaxSoundBuffers) count = kMaxSoundBuffers;
  if (streamFlag == 1) {
    std::int64_t b = f.nBlockAlign;
    // Takes the low 24 bits of bytes, rounded up to a whole block: 10 bytes at block 4 give 12.
    std::int64_t size = b * (((static_cast<std::int64_t>(bytes) & 0xFFFFFF) + b - 1) / b);
    DSBUFFERDESC desc{};
    desc.dwSize = DSBUFFERDESC_SIZE32;
    desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME |
                   DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY | DSBCAPS_STATIC;
    desc.dwBufferBytes = static_cast<DWORD>(size);
    desc.lpwfxFormat = &f;
    if (SoundBufferCreate(&record->buffers[0], &desc) != 0) {
      // A format the device refuses fails this sound only; the program goes on.
      return WriteLog(SJIS("ストリーム風サウンドバッファの作成に失敗しました"));
    }
    record->bufferCount = 1;
    // The record is linked before streamTail, joining the stream list.
    InsertListNode(g_sound.streamTail.prev, &record->node, record->header.handle, record);
  } else {
    for (int c = 0; c < count; ++c) {
      bool made = false;
      // Without a source, buffer 0 is always created fresh, and later buffers duplicate it.
      if (c == 0 && !src) {
        made = false;
      } else {
        SoundBuffer* from = src ? &src->buffers[0] : &record->buffers[0];
        if (SoundBufferDuplicate(&record->buffers[c], from) == 0) {
          record->duplicate[c] = 1;
          continue;
        }
        record->duplicate[c] = 0;
        // In this branch the test means c > 0. A failed later duplicate ends the set with the c
        // buffers made so far. Buffer 0, duplicated from a source, instead falls back to a fresh
        // buffer.
        if (c > 0 || !src) {
          count = c;
          break;
        }
      }
      if (!made) {
        DSBUFFERDESC desc{};
        desc.dwSize = DSBUFFERDESC_SIZE32;
        desc.dwFlags = DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN |
                       DSBCAPS_CTRLFREQUENCY | DSBCAPS_STATIC;
        desc.dwBufferBytes = static_cast<DWORD>(bytes);
        desc.lpwfxFormat = &f;
        if (SoundBufferCreate(&record->buffers[c], &desc) != 0) {
          // The second try drops global focus and frequency control.
          desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_STATIC;
          if (SoundBufferCreate(&record->buffers[c], &desc) != 0) {
            // When both tries fail, the earlier buffers are released and the WriteLog result is
            // returned.
            for (int k = 0; k < c; ++k)
              if (record->buffers[k].valid) SoundBufferRelease(&record->buffers[k]);
            return WriteLog(SJIS("DirectSoundBuffer の作成に失敗しました\n"));
          }
        }
      }
    }
    record->bufferCount = count;
  }
  record->streamFlag = streamFlag;
  return 0;
}

// Loads a sound from an image the caller keeps. In mode 0 it decodes the whole image to PCM and
// copies it into each non-duplicate buffer. A sound longer than 180 seconds, empty PCM or a failed
// buffer creation falls back to streaming in mode 2. Returns the new handle or -1, and a failure
// destroys the handle it made.
int LoadSoundFromMemoryImage(const void* image, int size, int bufferCount, int shareHandle) {
  if (!g_sound.directSound || !image || size <= 0) return -1;
  // Unlike LoadSoundFromFile, this refuses too many buffers rather than clamping them.
  if (bufferCount > kMaxSoundBuffers) return -1;
  EnterSoundLock();
  int handle = AddSoundData(-1);
  if (handle == -1) {
    LeaveSoundLock();
    return -1;
  }
  int mode = g_sound.loadMode;
  int savedMode = -1;
  bool ok = false;
  if (mode == 0) {
    MemoryStream* ms = OpenMemoryStream(image, size);
    PcmConverter conv{};
    bool converterSet = false;
    if (ms) {
      DataStream ds{*GetMemoryStreamFunctions(), ms};
      if (SetupPcmConverter(&ds, &conv) != 0) {
        WriteLog(SJIS("音声ファイルのＰＣＭへの変換に失敗しました"));
      } else {
        converterSet = true;
      }
    }
    WAVEFORMATEX format{};
    void* pcm = nullptr;
    int pcmSize = 0;
    bool converted = false;
    if (converterSet) {
      if (ConvertAllToPcm(&conv, &format, &pcm, &pcmSize) != 0) {
        WriteLog(SJIS("音声ファイルを格納するメモリ領域の確保に失敗しました"));
      } else {
        converted = true;
      }
      EndPcmConverter(&conv);
    }
    if (ms) CloseMemoryStream(ms);
    if (converted) {
      SoundRecord* r = FindSound(handle);
      // The test uses whole seconds: at 176400 bytes a second, 180.5 s still passes and 181 s does
      // not. A zero byte rate counts as too long.
      bool tooLong = format.nAvgBytesPerSec == 0 ||
                     static_cast<std::uint32_t>(pcmSize) / format.nAvgBytesPerSec > 180;
      if (tooLong || pcmSize <= 0 ||
          CreateSoundBuffers(-1, &format, pcmSize, 0, bufferCount, handle) != 0) {
        FreeMemory(pcm);
        // loadMode itself is 2 while the stream part is added, and the saved mode is put back on
        // both ways out.
        savedMode = g_sound.loadMode;
        g_sound.loadMode = mode = 2;
      } else {
        r->frequency = static_cast<int>(format.nSamplesPerSec);
        // The sample block is counted, so DestroySoundHandle frees it only when the count falls to
        // zero.
        r->dataRefCount = static_cast<std::int32_t*>(TV_ALLOC(4));
        if (!r->dataRefCount) {
          WriteLog(SJIS("サウンドデータの参照数を保存するメモリ領域の確保に失敗しました"));
          FreeMemory(pcm);
        } else {
          r->format = format;
          r->pcmSize = pcmSize;
          r->pcmData = pcm;
          *r->dataRefCount = 1;
          ok = true;
          for (int c = 0; c < r->bufferCount && ok; ++c) {
            // Duplicates play their source's memory and need no copy.
            if (r->duplicate[c]) continue;
            void* p1 = nullptr;
            void* p2 = nullptr;
            DWORD n1 = 0, n2 = 0;
            if (SoundBufferLock(&r->buffers[c], 0, static_cast<DWORD>(pcmSize), &p1, &n1, &p2, &n2) !=
                0) {
              WriteLog(SJIS("サウンドデータの転送に失敗しました_1"));
              ok = false;
              break;
            }
            std::memcpy(p1, pcm, n1);
            if (p2 && n2) std::memcpy(p2, static_cast<const BYTE*>(pcm) + n1, n2);
            if (SoundBufferUnlock(&r->buffers[c], p1, n1, p2, n2) != 0) {
              WriteLog(SJIS("サウンドデータの転送に失敗しました_2"));
              ok = false;
            }
          }
          if (ok) {
            LeaveSoundLock();
            return handle;
          }
        }
      }
    }
  }
  // Reached in the stream modes and after a mode-0 fall-back to 2. Any other mode-0 failure skips
  // it and goes straight to destroying the handle.
  if (mode != 0) {
    if (AddStreamSoundFromMemory(image, size, 0, handle, mode, shareHandle) == 0) {
      PrimeStreamSound(handle);
      if (savedMode != -1) g_sound.loadMode = savedMode;
      LeaveSoundLock();
      return handle;
    }
  }
  DestroySoundHandle(handle);
  if (savedMode != -1) g_sound.loadMode = savedMode;
  LeaveSoundLock();
  return -1;
}

// Mode 0 reads the file into memory, builds the sound from that image and then frees the image;
// other modes stream from the file. Here too many buffers is clamped rather than refused.
int LoadSoundFromFile(const char* path, int bufferCount, int shareHandle) {
  if (!g_sound.directSound || !path) return -1;
  if (bufferCount > kMaxSoundBuffers) bufferCount = kMaxSoundBuffers;
  EnterSoundLock();
  int result = -1;
  if (g_sound.loadMode != 0) {
    int handle = AddSoundData(-1);
    if (handle != -1) {
      if (AddStreamSoundFromFile(path, 0, handle, g_sound.loadMode, shareHandle) != 0) {
        DestroySoundHandle(handle);
      } else {
        PrimeStreamSound(handle);
        result = handle;
      }
    }
  } else {
    void* image = nullptr;
    int size = 0;
    if (ReadFileImage(path, &image, &size) != 0) {
      WriteLogFormat(SJIS("右記の音声ファイルのロードに失敗しました_1：%s"), path);
    } else {
      // The memory path gets -1 as the share handle, not the caller's value.
      result = LoadSoundFromMemoryImage(image, size, bufferCount, -1);
      if (result == -1) WriteLogFormat(SJIS("右記の音声ファイルのロードに失敗しました_2：%s"), path);
      FreeMemory(image);
    }
  }
  LeaveSoundLock();
  return result;
}

namespace {

void ApplyControls(SoundRecord* r, SoundBuffer* b) {
  // Pending next* values apply to this one start and are then cleared; otherwise the stored
  // volume, pan and frequency are used.
  int volume = r->nextVolumeSet ? r->nextVolume : r->volume;
  int pan = r->nextPanSet ? r->nextPan : r->pan;
  int frequency = r->nextFrequencySet ? r->nextFrequency : r->frequency;
  r->nextVolumeSet = r->nextPanSet = r->nextFrequencySet = 0;
  SoundBufferSetVolume(b, volume);
  SoundBufferSetPan(b, pan);
  SoundBufferSetFrequency(b, frequency);
}

// 0 ready to play, 1 the buffer plays and restart 0 keeps it, -1 failure.
int PrepareNextBuffer(int restart, SoundRecord* r) {
  if (r->bufferCount <= 0) return -1;
  // p is the previous buffer's play position, so a start with restart other than 1 takes up where
  // that buffer stood.
  DWORD p = 0;
  if (r->currentBuffer >= 0 && r->currentBuffer < r->bufferCount && r->buffers[r->currentBuffer].valid)
    SoundBufferGetPosition(&r->buffers[r->currentBuffer], &p, nullptr);
  // Round robin: with 3 buffers, buffer 2 moves to 0. currentBuffer advances even when the next
  // buffer then fails.
  int next = r->currentBuffer + 1;
  if (next >= r->bufferCount || next < 0) next = 0;
  r->currentBuffer = next;
  SoundBuffer* b = &r->buffers[next];
  DWORD status = 0;
  if (!b->valid || SoundBufferGetStatus(b, &status) != 0) return -1;
  if (status & DSBSTATUS_PLAYING) {
    if (restart == 0) return 1;
    SoundBufferStop(b);
  }
  SoundBufferSetPosition(b, restart == 1 ? 0 : p);
  ApplyControls(r, b);
  return 0;
}

}  // namespace

// Static sounds start on the next buffer in turn, so a new start can overlap one still playing;
// stream sounds go to PlayStreamSound. If the next buffer is playing and restart is 0, it is left
// alone and 0 is returned.
int StartSoundPlayback(int handle, int playType, int restart) {
  SoundRecord* r = FindSound(handle);
  if (!r) return -1;
  if (r->streamFlag) return PlayStreamSound(handle, playType, restart);
  int prepared = PrepareNextBuffer(restart, r);
  if (prepared < 0) return -1;
  if (prepared == 1) return 0;
  // Only play type 3 loops.
  if (FAILED(SoundBufferPlay(&r->buffers[r->currentBuffer], playType == 3))) return -1;
  if (playType == 0) {
    // Waits while any buffer of the sound plays, so overlapping earlier starts lengthen the wait.
    // A nonzero result from PumpMessagesUnlocked ends it early.
    while (CheckSoundPlaying(handle) == 1) {
      if (PumpMessagesUnlocked() != 0) break;
      Sleep(1);
    }
  }
  return 0;
}

// Stops every playing buffer. It returns -1 at the first buffer whose status can't be read,
// leaving later buffers as they are.
int StopSoundPlayback(int handle) {
  SoundRecord* r = FindSound(handle);
  if (!r) return -1;
  if (r->streamFlag) return StopStreamSound(handle);
  for (int c = 0; c < r->bufferCount; ++c) {
    DWORD status = 0;
    if (SoundBufferGetStatus(&r->buffers[c], &status) != 0) return -1;
    if (status & DSBSTATUS_PLAYING) SoundBufferStop(&r->buffers[c]);
  }
  return 0;
}

// Returns 1 if any buffer plays; a buffer whose status can't be read counts as not playing.
int CheckSoundPlaying(int handle) {
  SoundRecord* r = FindSound(handle);
  if (!r) return -1;
  if (r->streamFlag) return IsStreamSoundPlaying(handle);
  for (int c = 0; c < r->bufferCount; ++c) {
    DWORD status = 0;
    if (SoundBufferGetStatus(&r->buffers[c], &status) == 0 && (status & DSBSTATUS_PLAYING)) return 1;
  }
  return 0;
}

// Reads only the most recently started buffer: bytes divided by the block size give samples, then
// milliseconds. Example: 176400 bytes at block 4 and 44100 Hz give 1000.
int GetSoundPlayPosition(int handle) {
  SoundRecord* r = FindSound(handle);
  if (!r) return -1;
  if (r->streamFlag) return GetStreamSoundPlayPosition(handle);
  if (r->format.nBlockAlign == 0 || r->bufferCount <= 0) return -1;
  DWORD p = 0;
  if (SoundBufferGetPosition(&r->buffers[r->currentBuffer], &p, nullptr) != 0) return -1;
  return SamplesToMilliseconds(p / r->format.nBlockAlign, r->format.nSamplesPerSec);
}

// For static sounds the count comes from the PCM size; a zero block size gives 0.
int GetSoundTotalSamples(int handle) {
  SoundRecord* r = FindSound(handle);
  if (!r) return -1;
  if (r->streamFlag) return r->totalSamples;
  if (r->format.nBlockAlign == 0) return 0;
  return r->pcmSize / r->format.nBlockAlign;
}

int GetSoundTotalTime(int handle) {
  SoundRecord* r = FindSound(handle);
  if (!r) return -1;
  // A negative sample count becomes 0 in SamplesToMilliseconds.
  return SamplesToMilliseconds(GetSoundTotalSamples(handle), r->format.nSamplesPerSec);
}

// Stops the sound, releases its buffers and frees its handle, all under the sound lock. Shared PCM
// is freed only when its count reaches zero, and a stream sound that DeleteStreamSoundParts keeps
// is left in place.
int DestroySoundHandle(int handle) {
  EnterSoundLock();
  SoundRecord* r = FindSound(handle);
  if (!r) {
    LeaveSoundLock();
    return -1;
  }
  if (r->streamFlag) {
    StopStreamSound(handle);
  } else if (r->buffers[0].valid) {
    StopSoundPlayback(handle);
  }
  if (!r->streamFlag) {
    // Checks every slot up to kMaxSoundBuffers rather than bufferCount.
    for (int c = 0; c < kMaxSoundBuffers; ++c)
      if (r->buffers[c].valid) SoundBufferRelease(&r->buffers[c]);
    if (r->dataRefCount && --*r->dataRefCount <= 0) {
      FreeMemory(r->pcmData);
      FreeMemory(r->dataRefCount);
    }
  } else if (DeleteStreamSoundParts(handle, r) == 1) {
    // Kept until its last sharer goes.
    LeaveSoundLock();
    return 0;
  }
  // A record whose stream parts were added but never made a buffer.
  for (int f = 0; f < r->fileCount && !r->streamFlag; ++f) EndPcmConverter(&r->files[f].converter);
  DeleteHandleRecord(&g_soundTable, handle);
  LeaveSoundLock();
  return 0;
}

int DeleteAllSounds() {
  if (!g_sound.directSound) return -1;
  EnsureSoundTable();
  // Hands DestroySoundHandle to DeleteAllHandles as the routine for each handle in the table.
  return DeleteAllHandles(&g_soundTable, &DestroySoundHandle);
}
