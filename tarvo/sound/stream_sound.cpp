// Stream sounds: one DirectSound buffer of one second, refilled an eighth
// of a second at a time from up to three sources played one after another,
// with repeats, loop play, and draining into silence after the last source.
// The stream thread (or the pump on one-processor machines) refills them.
#include <algorithm>
#include <cstring>

#include "platform/cp932.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/file_access.h"
#include "tarvo/core/log.h"
#include "tarvo/core/memory.h"
#include "tarvo/sound/sound_internal.h"

namespace {

// The locked part of the buffer that a refill writes, region 1 first.
struct Regions {
  std::int64_t base;
  std::uint8_t* p1;
  std::int64_t n1;
  std::uint8_t* p2;
  std::int64_t n2;
  std::int64_t used1;
  std::int64_t used2;
  std::int64_t Left() const { return (n1 - used1) + (n2 - used2); }
};

// The non-negative remainder.
std::int64_t Mod(std::int64_t a, std::int64_t m) {
  if (m <= 0) return 0;
  std::int64_t r = a % m;
  return r < 0 ? r + m : r;
}

std::int64_t WriteOffset(const Regions& r) {
  return r.used1 < r.n1 ? r.base + r.used1 : r.used2;
}

bool InGuardZone(std::int64_t w, std::int64_t p, std::int64_t l) {
  if (w < l) return w < p && p < l;
  if (w > l) return p > w || p < l;
  return false;
}

int ClaimStreamBuffer(int handle, SoundRecord* r, SoundBuffer** out, bool takeOver) {
  if (!r->streamFlag) {
    *out = &r->buffers[0];
    return 0;
  }
  SoundRecord* owner = r;
  if (r->ownerHandle != -1) {
    owner = FindSound(r->ownerHandle);
    if (!owner) return -1;
  }
  if (owner->bufferUser != -1 && owner->bufferUser != handle) {
    if (!takeOver) return -1;
    StopStreamSound(owner->bufferUser);
  }
  owner->bufferUser = handle;
  *out = &owner->buffers[0];
  return 0;
}

int CopyConvertedPcm(Regions* g, PcmConverter* c, std::int64_t n) {
  std::int64_t written = 0;
  while (written < n) {
    std::uint8_t* dst;
    std::int64_t room;
    bool first = g->used1 < g->n1;
    if (first) {
      dst = g->p1 + g->used1;
      room = g->n1 - g->used1;
    } else if (g->used2 < g->n2) {
      dst = g->p2 + g->used2;
      room = g->n2 - g->used2;
    } else {
      break;
    }
    int want = static_cast<int>(std::min(n - written, room));
    int got = RunPcmConverter(c, dst, want);
    if (got <= 0) break;
    (first ? g->used1 : g->used2) += got;
    written += got;
  }
  return static_cast<int>(written);
}

int FillSilence(const SoundRecord* r, Regions* g, std::int64_t n) {
  int value = r->format.wBitsPerSample == 8 ? 127 : 0;
  std::int64_t a = std::min(n, g->n1 - g->used1);
  if (a > 0) {
    std::memset(g->p1 + g->used1, value, static_cast<std::size_t>(a));
    g->used1 += a;
    n -= a;
  }
  std::int64_t b = std::min(n, g->n2 - g->used2);
  if (b > 0) {
    std::memset(g->p2 + g->used2, value, static_cast<std::size_t>(b));
    g->used2 += b;
  }
  return 0;
}

void SeekSource(SoundRecord* r, int source, std::int64_t bytePosition) {
  int b = std::max<int>(r->format.nBlockAlign, 1);
  PcmConverter& c = r->files[source].converter;
  // The converter passes over a seek to within 16 bytes of where it stands
  // unless it has ended; a repeat or jump back of a loop window shorter
  // than that must still land where it is asked, or the window plays on.
  if (c.position != bytePosition / b * b) c.endFlag = 1;
  SeekPcmConverter(&c, static_cast<int>(bytePosition / b));
}

// A jump back waits while an earlier one has not been played yet (the
// played position follows one jump at a time), unless the loop since that
// jump is shorter than a slice: waiting would then starve the ring, which
// would replay what was left in it. The newer jump takes the earlier one's
// place; the reported position stays at the total until the cursor gets there.
bool JumpWaits(const SoundRecord* r, std::int64_t offset) {
  if (!r->loopPending) return false;
  std::int64_t slice = ComputeStreamSizes(r->format.nAvgBytesPerSec, r->format.nBlockAlign).slice;
  return Mod(offset - r->loopBufferPosition, r->streamBufferSize) >= slice;
}

// At the end of the current source: repeat it, jump back, go on to the
// next source, or start the drain. 1 when a jump back waits for the play
// cursor (the refill stops there), -1 when the drain has started, else 0.
int AdvanceStreamFile(SoundRecord* r, Regions* g, std::int64_t p) {
  std::int64_t offset = WriteOffset(*g);
  const int b = r->format.nBlockAlign;
  r->loopCounter += 1;
  StreamSoundFile& f = r->files[r->currentFile];
  if (f.loopCount == -1) {
    if (JumpWaits(r, offset)) return 1;
    r->readPosition = r->loopResumePosition = f.loopStart * b;
    r->loopPending = 1;
    r->loopBufferPosition = static_cast<std::int32_t>(offset);
    SeekSource(r, r->currentFile, r->readPosition);
    return 0;
  }
  if (r->loopCounter <= f.loopCount) {
    r->readPosition = 0;
    SeekSource(r, r->currentFile, 0);
    return 0;
  }
  if (r->currentFile == r->fileCount - 1 && r->playType == 3 && JumpWaits(r, offset)) return 1;
  r->loopCounter = 0;
  r->currentFile += 1;
  if (r->currentFile < r->fileCount) {
    r->readPosition = 0;
    SeekSource(r, r->currentFile, 0);
    return 0;
  }
  r->endReached = 1;
  if (r->playType == 3) {
    r->currentFile = 0;
    r->loopResumePosition = 0;
    r->loopPending = 1;
    r->loopBufferPosition = static_cast<std::int32_t>(offset);
    r->readPosition = 0;
    SeekSource(r, 0, 0);
    return 0;
  }
  r->draining = 1;
  r->drainEnd = static_cast<std::int32_t>(offset);
  r->drainPlayCursor = static_cast<std::int32_t>(p);
  FillSilence(r, g, ComputeStreamSizes(r->format.nAvgBytesPerSec, b).slice);
  return -1;
}

// The ring and its refills are sized from the format's bytes a second, but
// the buffer plays at its sample rate. A rate that gives no slice would
// never be refilled (and never end); one above the 24 bits the ring's size
// keeps gives a ring smaller than its first fill (nothing is ever written);
// one far from what the samples play at gives a ring that wraps many times
// between two refills (the data plays over and over) or refills sized for
// another speed. Within half to twice the samples' own rate the timing holds.
bool StreamFormatUsable(const WAVEFORMATEX& f) {
  const std::int64_t a = f.nAvgBytesPerSec;
  const std::int64_t played = static_cast<std::int64_t>(f.nSamplesPerSec) * f.nBlockAlign;
  if (a > 0xFFFFFF || played <= 0) return false;
  if (ComputeStreamSizes(a, f.nBlockAlign).slice <= 0) return false;
  return 2 * a >= played && a <= 2 * played;
}

void Rewind(SoundRecord* r) {
  r->readPosition = 0;
  r->playedPosition = 0;
  r->loopPending = 0;
  r->loopCounter = 0;
  r->currentFile = 0;
  r->primed = 0;
}

void UpdateStreamPlayedPosition(int handle, SoundRecord* r, std::int64_t p) {
  SoundBuffer* b = nullptr;
  if (!r->streamFlag || !r->primed || ClaimStreamBuffer(handle, r, &b, false) != 0) return;
  if (p < 0) {
    DWORD play = 0;
    if (SoundBufferGetPosition(b, &play, nullptr) != 0) return;
    p = play;
  }
  std::int64_t last = r->lastPlayCursor;
  if (p == last) return;
  std::int64_t s = r->streamBufferSize;
  std::int64_t lbp = r->loopBufferPosition;
  bool passed = p > last ? (last < lbp && lbp <= p) : (lbp > last || lbp <= p);
  if (r->loopPending && passed) {
    r->playedPosition = static_cast<std::int32_t>(Mod(p - lbp, s) + r->loopResumePosition);
    r->loopPending = 0;
  } else {
    r->playedPosition += static_cast<std::int32_t>(Mod(p - last, s));
  }
  r->lastPlayCursor = static_cast<std::int32_t>(p);
}

void ApplyStreamControls(SoundRecord* r) {
  int volume = r->nextVolumeSet ? r->nextVolume : r->volume;
  int pan = r->nextPanSet ? r->nextPan : r->pan;
  int frequency = r->nextFrequencySet ? r->nextFrequency : r->frequency;
  r->nextVolumeSet = r->nextPanSet = r->nextFrequencySet = 0;
  SoundBufferSetVolume(&r->buffers[0], volume);
  SoundBufferSetPan(&r->buffers[0], pan);
  SoundBufferSetFrequency(&r->buffers[0], frequency);
}

void EndSource(StreamSoundFile& f) {
  EndPcmConverter(&f.converter);
  if (f.memoryStream.data) {
    CloseMemoryStream(f.memoryStream.data);
    f.memoryStream.data = nullptr;
  }
  if (f.image) {
    FreeMemory(f.image);
    f.image = nullptr;
  }
}

}  // namespace

StreamSizes ComputeStreamSizes(std::int64_t a, std::int64_t b) {
  StreamSizes s{};
  if (a <= 0 || b <= 0) return s;
  s.bufferSize = b * (((a & 0xFFFFFF) + b - 1) / b);
  s.slice = b * ((a / 8) / b);
  s.firstFill = b * ((a * 192 / 256) / b);
  s.guard = b * ((a * 192 / 256 + b - 1) / b);
  return s;
}

std::int64_t StreamRefillBytes(std::int64_t w, std::int64_t p, std::int64_t l, std::int64_t a,
                               std::int64_t b) {
  StreamSizes s = ComputeStreamSizes(a, b);
  if (s.bufferSize == 0) return -1;
  if (InGuardZone(w, p, l)) return -1;
  std::int64_t d = Mod(w - p, s.bufferSize) * 512 / a;
  if (d < 192) return b * (((192 - d) * a / 512) / b);
  return s.slice;
}

int ReadStreamImage(const DataStream* stream, void** image, int* size) {
  const StreamFunctions& f = stream->functions;
  f.seek(stream->data, 0, 2);
  int n = f.tell(stream->data);
  f.seek(stream->data, 0, 0);
  void* p = n > 0 ? TV_ALLOC(n) : nullptr;
  if (!p) return WriteLog(SJIS("ストリームの読み込みに必要なメモリの確保に失敗しました"));
  if (f.read(p, 1, static_cast<std::size_t>(n), stream->data) != static_cast<std::size_t>(n)) {
    FreeMemory(p);
    return -1;
  }
  *image = p;
  *size = n;
  return 0;
}

int AddSreamSound(const DataStream* stream, int loopCount, int handle, int sourceType,
                  int* streamTaken, int shareHandle) {
  EnterSoundLock();
  auto fail = [](const char* text) {
    if (text) WriteLog(text);
    LeaveSoundLock();
    return -1;
  };
  SoundRecord* r = FindSound(handle);
  if (!r) return fail(nullptr);
  // A static sound (samples already in its buffers) takes no source either.
  if ((r->fileCount > 0 || r->pcmData) && !r->streamFlag)
    return fail(SJIS("ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\n"));
  if (r->fileCount > 0) {
    SoundBuffer* b = nullptr;
    DWORD status = 0;
    if (ClaimStreamBuffer(handle, r, &b, false) == 0 && SoundBufferGetStatus(b, &status) == 0 &&
        (status & DSBSTATUS_PLAYING))
      return fail(SJIS("既に再生中のストリームサウンドデータにデータを追加しようとしました\n"));
    if (r->fileCount >= kMaxStreamFiles)
      return fail(SJIS("ストリーム風サウンドの制御データ領域がいっぱいです\n"));
  }
  StreamSoundFile& f = r->files[r->fileCount];
  std::memset(static_cast<void*>(&f), 0, sizeof f);
  f.sourceType = sourceType;
  f.loopEnd = -1;
  stream->functions.seek(stream->data, 0, 0);
  if (sourceType == 3) {
    if (SetupPcmConverter(stream, &f.converter) != 0)
      return fail(SJIS("音声データのオープンに失敗しました"));
    *streamTaken = 0;
  } else if (sourceType == 2) {
    if (ReadStreamImage(stream, &f.image, &f.imageSize) != 0)
      return fail(SJIS("音声データの読み込みに失敗しました"));
    MemoryStream* ms = OpenMemoryStream(f.image, f.imageSize);
    f.memoryStream = DataStream{*GetMemoryStreamFunctions(), ms};
    if (!ms || SetupPcmConverter(&f.memoryStream, &f.converter) != 0) {
      if (ms) CloseMemoryStream(ms);
      f.memoryStream.data = nullptr;
      FreeMemory(f.image);
      f.image = nullptr;
      return fail(SJIS("音声データのオープンに失敗しました"));
    }
    *streamTaken = 1;
  } else {
    void* temp = nullptr;
    int tempSize = 0;
    if (ReadStreamImage(stream, &temp, &tempSize) != 0)
      return fail(SJIS("音声データの読み込みに失敗しました"));
    MemoryStream* ms = OpenMemoryStream(temp, tempSize);
    DataStream ds{*GetMemoryStreamFunctions(), ms};
    PcmConverter conv;
    if (!ms || SetupPcmConverter(&ds, &conv) != 0) {
      if (ms) CloseMemoryStream(ms);
      FreeMemory(temp);
      return fail(SJIS("音声データのオープンに失敗しました"));
    }
    WAVEFORMATEX format;
    void* pcm = nullptr;
    int pcmSize = 0;
    int converted = ConvertAllToPcm(&conv, &format, &pcm, &pcmSize);
    EndPcmConverter(&conv);
    CloseMemoryStream(ms);
    FreeMemory(temp);
    if (converted != 0) return fail(SJIS("音声データの変換に失敗しました"));
    int built = BuildWaveImage(&f.image, &f.imageSize, &format, sizeof format, pcm, pcmSize);
    FreeMemory(pcm);
    if (built != 0) return fail(nullptr);
    MemoryStream* wave = OpenMemoryStream(f.image, f.imageSize);
    f.memoryStream = DataStream{*GetMemoryStreamFunctions(), wave};
    if (!wave || SetupPcmConverter(&f.memoryStream, &f.converter) != 0) {
      if (wave) CloseMemoryStream(wave);
      f.memoryStream.data = nullptr;
      FreeMemory(f.image);
      f.image = nullptr;
      return fail(SJIS("音声データのオープンに失敗しました"));
    }
    *streamTaken = 1;
  }
  WAVEFORMATEX format;
  GetPcmConverterFormat(&f.converter, &format);
  if (r->fileCount == 0) {
    if (!StreamFormatUsable(format)) {
      EndSource(f);
      return fail(SJIS("音声データのオープンに失敗しました"));
    }
    r->format = format;
    SoundRecord* owner = shareHandle != -1 ? FindSound(shareHandle) : nullptr;
    if (owner && owner->streamFlag && owner->ownerHandle == -1 &&
        std::memcmp(&owner->format, &format, sizeof format) == 0) {
      r->streamFlag = 1;
      r->bufferCount = 1;
      InsertListNode(g_sound.streamTail.prev, &r->node, handle, r);
      r->ownerHandle = shareHandle;
      owner->sharerCount += 1;
      r->streamBufferSize = owner->streamBufferSize;
    } else {
      if (CreateSoundBuffers(-1, &format, static_cast<int>(format.nAvgBytesPerSec), 1, 1, handle) != 0) {
        EndSource(f);
        LeaveSoundLock();
        return -1;
      }
      r->ownerHandle = -1;
      r->streamBufferSize =
          static_cast<std::int32_t>(ComputeStreamSizes(format.nAvgBytesPerSec, format.nBlockAlign).bufferSize);
    }
    r->frequency = static_cast<int>(format.nSamplesPerSec);
    r->sharerCount = 0;
    r->bufferUser = -1;
    r->deletePending = 0;
  } else if (std::memcmp(&r->format, &format, sizeof format) != 0) {
    EndSource(f);
    return fail(SJIS("フォーマットの違う音声データは同時に使うことは出来ません"));
  }
  f.loopCount = static_cast<std::int8_t>(loopCount);
  r->fileCount += 1;
  std::int64_t total = 0;
  for (int i = 0; i < r->fileCount; ++i)
    total += GetPcmConverterLength(&r->files[i].converter) / std::max<int>(r->format.nBlockAlign, 1);
  r->totalSamples = static_cast<std::int32_t>(std::min<std::int64_t>(total, 0x7FFFFFFF));
  LeaveSoundLock();
  return 0;
}

int AddStreamSoundFromFile(const char* path, int loopCount, int handle, int sourceType,
                           int shareHandle) {
  EnterSoundLock();
  SoundRecord* r = FindSound(handle);
  if (!r) {
    LeaveSoundLock();
    return -1;
  }
  FileHandle file = OpenEngineFile(path, 0, 1, 0);
  if (file == 0 || file == static_cast<FileHandle>(-1)) {
    WriteLogFormat(SJIS("右記のＷＡＶファイルのロードに失敗しました：%s "), path);
    LeaveSoundLock();
    return -1;
  }
  DataStream ds{*GetFileStreamFunctions(), FileHandleToStream(file)};
  int taken = 0;
  if (AddSreamSound(&ds, loopCount, handle, sourceType, &taken, shareHandle) != 0) {
    CloseEngineFile(file);
    WriteLogFormat(SJIS("右記のＷＡＶファイルのセットアップに失敗しました：%s "), path);
    LeaveSoundLock();
    return -1;
  }
  if (taken) CloseEngineFile(file);
  r->engineOpened[r->fileCount - 1] = 1;
  LeaveSoundLock();
  return 0;
}

int AddStreamSoundFromMemory(const void* image, int size, int loopCount, int handle,
                             int sourceType, int shareHandle) {
  if (sourceType == 3) sourceType = 2;
  EnterSoundLock();
  SoundRecord* r = FindSound(handle);
  if (!r) {
    LeaveSoundLock();
    return -1;
  }
  MemoryStream* ms = OpenMemoryStream(image, size);
  if (!ms) {
    WriteLog(SJIS("ＷＡＶファイルのストリームイメージハンドルの作成に失敗しました \n"));
    LeaveSoundLock();
    return -1;
  }
  DataStream ds{*GetMemoryStreamFunctions(), ms};
  int taken = 0;
  if (AddSreamSound(&ds, loopCount, handle, sourceType, &taken, shareHandle) != 0) {
    CloseMemoryStream(ms);
    WriteLog(SJIS("ＷＡＶファイルのストリームイメージのセットアップに失敗しました \n"));
    LeaveSoundLock();
    return -1;
  }
  if (taken) CloseMemoryStream(ms);
  r->engineOpened[r->fileCount - 1] = 1;
  LeaveSoundLock();
  return 0;
}

int PrimeStreamSound(int handle) {
  EnterSoundLock();
  SoundRecord* r = FindSound(handle);
  if (!r) {
    LeaveSoundLock();
    return -1;
  }
  SoundBuffer* b = nullptr;
  if (r->streamFlag && IsStreamSoundPlaying(handle) != 1 &&
      ClaimStreamBuffer(handle, r, &b, false) == 0 && !r->primed && r->fileCount > 0) {
    SoundBufferSetPosition(b, 0);
    r->writeCursor = -800;
    r->writeLimit = -1;
    r->lastPlayCursor = 0;
    r->draining = 0;
    SeekSource(r, r->currentFile, r->readPosition);
    r->primed = 1;
    RefillStreamSound(handle);
  }
  LeaveSoundLock();
  return 0;
}

namespace {

// The first half of a start, under the lock: take the buffer, refuse a
// restart 0 of a playing sound, stop, rewind as the play type and restart
// ask, prime, and apply the controls. -1 when the sound cannot start.
int PrepareStreamPlay(int handle, SoundRecord* r, int playType, int restart) {
  SoundBuffer* b = nullptr;
  if (ClaimStreamBuffer(handle, r, &b, true) != 0) return -1;
  if (restart == 0 && IsStreamSoundPlaying(handle) == 1) return -1;
  StopStreamSound(handle);
  if (((playType ^ r->playType) & 2) && r->endReached) {
    Rewind(r);
    r->endReached = 0;
  }
  if (restart == 1) {
    if (r->playedPosition != 0) Rewind(r);
    // A sound primed but not yet played keeps what its first fill found:
    // a sound shorter than that fill has reached its end there already.
    if (!r->primed) r->endReached = 0;
  }
  r->playType = playType;
  PrimeStreamSound(handle);
  ApplyStreamControls(r);
  return 0;
}

}  // namespace

int PlayStreamSound(int handle, int playType, int restart) {
  EnterSoundLock();
  SoundRecord* r = FindSound(handle);
  SoundBuffer* b = nullptr;
  if (!r || PrepareStreamPlay(handle, r, playType, restart) != 0) {
    LeaveSoundLock();
    return -1;
  }
  ClaimStreamBuffer(handle, r, &b, true);
  SoundBufferPlay(b, 1);
  LeaveSoundLock();
  if (playType == 0) {
    while (CheckSoundPlaying(handle) == 1) {
      if (PumpMessagesUnlocked() != 0) break;
      Sleep(1);
    }
  }
  return 0;
}

int StopStreamSound(int handle) {
  EnterSoundLock();
  SoundRecord* r = FindSound(handle);
  if (!r) {
    LeaveSoundLock();
    return -1;
  }
  UpdateStreamPlayedPosition(handle, r, -1);
  SoundBuffer* b = nullptr;
  if (ClaimStreamBuffer(handle, r, &b, false) != 0) {
    LeaveSoundLock();
    return 0;
  }
  if (r->ownerHandle != -1) {
    SoundRecord* owner = FindSound(r->ownerHandle);
    if (owner) owner->bufferUser = -1;
  }
  DWORD status = 0;
  if (SoundBufferGetStatus(b, &status) != 0) {
    LeaveSoundLock();
    return -1;
  }
  if (status & DSBSTATUS_PLAYING) SoundBufferStop(b);
  LeaveSoundLock();
  return 0;
}

int IsStreamSoundPlaying(int handle) {
  // Claiming writes the owner's buffer-user word, which the stream thread
  // reads and writes in its pass: under the lock, like every other claim.
  EnterSoundLock();
  SoundRecord* r = FindSound(handle);
  SoundBuffer* b = nullptr;
  DWORD status = 0;
  bool playing = r && ClaimStreamBuffer(handle, r, &b, false) == 0 &&
                 SoundBufferGetStatus(b, &status) == 0 && (status & DSBSTATUS_PLAYING);
  LeaveSoundLock();
  return playing ? 1 : 0;
}

int HasStreamSoundEnded(int handle) {
  EnterSoundLock();
  SoundRecord* r = FindSound(handle);
  // The drain's end stops the buffer and rewinds (primed 0) but keeps the
  // end-reached flag until the next start.
  bool ended = r && r->streamFlag && r->endReached && !r->primed && IsStreamSoundPlaying(handle) == 0;
  LeaveSoundLock();
  return ended ? 1 : 0;
}

int GetStreamSoundPlayPosition(int handle) {
  EnterSoundLock();
  SoundRecord* r = FindSound(handle);
  if (!r || r->format.nBlockAlign == 0) {
    LeaveSoundLock();
    return -1;
  }
  UpdateStreamPlayedPosition(handle, r, -1);
  int ms = SamplesToMilliseconds(r->playedPosition / r->format.nBlockAlign, r->format.nSamplesPerSec);
  int total = GetSoundTotalTime(handle);
  LeaveSoundLock();
  return std::min(ms, total);
}

int RefillStreamSound(int handle) {
  // The checks, the claim among them, run under the lock: the claim writes
  // the buffer-user word that the game's thread also claims.
  EnterSoundLock();
  SoundRecord* r = FindSound(handle);
  if (!r) {
    LeaveSoundLock();
    return -1;
  }
  SoundBuffer* b = nullptr;
  if (!r->streamFlag || ClaimStreamBuffer(handle, r, &b, false) != 0 || !r->primed) {
    LeaveSoundLock();
    return 0;
  }
  UpdateStreamPlayedPosition(handle, r, -1);
  const std::int64_t a = r->format.nAvgBytesPerSec;
  const std::int64_t bl = r->format.nBlockAlign;
  StreamSizes sz = ComputeStreamSizes(a, bl);
  const std::int64_t s = r->streamBufferSize > 0 ? r->streamBufferSize : sz.bufferSize;
  if (s <= 0 || sz.slice <= 0) {
    LeaveSoundLock();
    return -1;
  }
  std::int64_t w = r->writeCursor;
  std::int64_t written = 0;
  bool firstFill = false;
  bool drainPass = false;
  DWORD play = 0;
  if (r->draining) {
    SoundBufferGetPosition(b, &play, nullptr);
    std::int64_t p = play, e = r->drainEnd, d = r->drainPlayCursor;
    // The data ended where the play cursor stood (a source that gave
    // nothing, or a refill that came too late): nothing is left to play.
    // Without this, E = D = 0 never lets the cursor "pass" the end.
    // Otherwise the cursor has passed the end once it is further from
    // where the drain began than the end is, going forward round the
    // ring: an end just short of the ring's end is passed by a cursor
    // that has gone on round to its start.
    if (e == d || Mod(p - d, s) > Mod(e - d, s)) {
      SoundBufferStop(b);
      r->draining = 0;
      Rewind(r);
      LeaveSoundLock();
      return 0;
    }
    if (InGuardZone(w, p, r->writeLimit)) {
      LeaveSoundLock();
      return -1;
    }
    Regions g{};
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (SoundBufferLock(b, static_cast<DWORD>(w), static_cast<DWORD>(sz.slice), &p1, &n1, &p2, &n2) == 0) {
      g = Regions{w, static_cast<std::uint8_t*>(p1), n1, static_cast<std::uint8_t*>(p2), n2, 0, 0};
      FillSilence(r, &g, sz.slice);
      SoundBufferUnlock(b, p1, n1, p2, n2);
    }
    drainPass = true;
  } else {
    DWORD status = 0;
    SoundBufferGetStatus(b, &status);
    std::int64_t n;
    std::int64_t at = w;
    if (!(status & DSBSTATUS_PLAYING)) {
      if (w != -800) {
        LeaveSoundLock();
        return 0;
      }
      firstFill = true;
      n = sz.firstFill;
      at = 0;
    } else {
      SoundBufferGetPosition(b, &play, nullptr);
      n = StreamRefillBytes(w, play, r->writeLimit, a, bl);
      if (n < 0) {
        LeaveSoundLock();
        return -1;
      }
    }
    if (n > 0) {
      void* p1 = nullptr;
      void* p2 = nullptr;
      DWORD n1 = 0, n2 = 0;
      if (SoundBufferLock(b, static_cast<DWORD>(at), static_cast<DWORD>(n), &p1, &n1, &p2, &n2) != 0) {
        LeaveSoundLock();
        return -1;
      }
      Regions g{at, static_cast<std::uint8_t*>(p1), n1, static_cast<std::uint8_t*>(p2), n2, 0, 0};
      std::int64_t left = n;
      // Ends of sources in a row that gave nothing: sources that are all
      // empty in loop play would go round for ever.
      int barren = 0;
      bool stalled = false;
      while (left > 0 && !r->draining) {
        int source = r->currentFile;
        if (source >= r->fileCount) break;
        StreamSoundFile& f = r->files[source];
        std::int64_t want = left;
        if (f.loopEnd != -1)
          want = std::min(want, std::max<std::int64_t>(0, f.loopEnd * bl - r->readPosition));
        int got = want > 0 ? CopyConvertedPcm(&g, &f.converter, want) : 0;
        if (got == 0) {
          if (++barren > 2 * kMaxStreamFiles + 2) {
            stalled = true;
            break;
          }
          if (AdvanceStreamFile(r, &g, play) == 1) break;
        } else {
          barren = 0;
          left -= got;
          r->readPosition += got;
        }
        // A source or a loop window that ends short of the request goes on
        // to its repeat, jump back, next source or drain in this same
        // refill: one copy a pass of anything shorter than a refill lets
        // the ring replay stale data, and a first fill would leave the
        // write cursor just past the data, where every play cursor beyond
        // it looks like a full buffer and the sound never ends.
      }
      written = n - left;
      // Data that ended within the first fill: silence for the rest of it,
      // so nothing left in the buffer plays before the drain stops it.
      // Loop play of sources that give nothing plays silence.
      if ((firstFill && r->draining) || stalled) FillSilence(r, &g, g.Left());
      if (stalled) written = n;
      SoundBufferUnlock(b, p1, n1, p2, n2);
    }
  }
  if (firstFill) {
    r->writeCursor = static_cast<std::int32_t>(written);
    r->writeLimit = 0;
  } else {
    w += drainPass ? sz.slice : written;
    if (w >= s) w -= s;
    std::int64_t l = w - sz.guard;
    if (l < 0) l += s;
    r->writeCursor = static_cast<std::int32_t>(w);
    r->writeLimit = static_cast<std::int32_t>(l);
  }
  LeaveSoundLock();
  return 0;
}

int ServiceStreamSounds() {
  if (!g_sound.directSound) return -1;
  EnterSoundLock();
  for (ListNode* n = g_sound.streamHead.next; n && n != &g_sound.streamTail;) {
    ListNode* next = n->next;
    if (static_cast<SoundRecord*>(n->data)->primed) RefillStreamSound(n->key);
    n = next;
  }
  LeaveSoundLock();
  return 0;
}

// 1 when the record stays (other sounds still share its buffer).
int DeleteStreamSoundParts(int handle, SoundRecord* r) {
  if (r->ownerHandle != -1) {
    SoundRecord* owner = FindSound(r->ownerHandle);
    if (owner) {
      owner->sharerCount -= 1;
      if (owner != r && owner->deletePending) DestroySoundHandle(r->ownerHandle);
    }
    r->ownerHandle = -1;
  }
  if (r->sharerCount != 0) {
    r->deletePending = 1;
    return 1;
  }
  UnlinkListNode(&r->node);
  for (int i = 0; i < r->fileCount; ++i) {
    StreamSoundFile& f = r->files[i];
    DataStream stream = f.converter.stream;
    EndPcmConverter(&f.converter);
    if (f.image) {
      FreeMemory(f.image);
      f.image = nullptr;
    }
    if (r->engineOpened[i] && f.sourceType == 3 && stream.data) stream.functions.close(stream.data);
    if (f.memoryStream.data) {
      CloseMemoryStream(f.memoryStream.data);
      f.memoryStream.data = nullptr;
    }
  }
  r->fileCount = 0;
  if (r->buffers[0].valid) SoundBufferRelease(&r->buffers[0]);
  (void)handle;
  return 0;
}
