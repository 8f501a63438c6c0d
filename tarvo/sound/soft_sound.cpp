// Soft sounds and soft-sound players (samples the program holds; players fed
// through a ring into a DirectSound buffer of their own), the end of a sound
// capture, and WAVE images built around PCM in memory. This engine makes no
// soft sounds, players or captures itself: deletion, the player pass and the
// capture's end find nothing unless something adds them.
#include <cstring>

#include "platform/cp932.h"
#include "tarvo/core/log.h"
#include "tarvo/core/memory.h"
#include "tarvo/sound/sound_internal.h"

namespace {
// Slot storage handed to g_softSoundTable; its 8192 entries match the counts passed to
// InitHandleTable.
HandleRecord* g_softSlots[8192];
bool g_softTableReady = false;

// Builds the table on first use. Every entry point below calls it before looking up a handle, and
// nothing else here sets g_softTableReady.
void EnsureSoftTable() {
  if (g_softTableReady) return;
  InitHandleTable(&g_softSoundTable, HANDLE_SOFT_SOUND, g_softSlots, 8192, HANDLE_SLOT_HIGH_WATER,
                  8192);
  g_softTableReady = true;
}

// Writes v little-endian whatever the host byte order, as RIFF needs: 176400 (0x2B110) becomes 10
// B1 02 00.
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Type 0 records hold samples and type 1 records are players; DeleteSoftSound refuses a handle
// whose record has the other type.
int DeleteData(int handle) { return DeleteSoftSound(handle, 0); }
int DeletePlayer(int handle) { return DeleteSoftSound(handle, 1); }

}  // namespace

HandleTable g_softSoundTable;

// Frees what the record's type owns, then its handle, all under the sound lock. Returns -1 for an
// unknown handle or a type mismatch, and 0 otherwise.
int DeleteSoftSound(int handle, int type) {
  EnsureSoftTable();
  EnterSoundLock();
  auto* r = reinterpret_cast<SoftSoundRecord*>(FindHandleRecord(&g_softSoundTable, handle));
  if (!r || r->type != type) {
    LeaveSoundLock();
    return -1;
  }
  if (type == 1) {
    FreeRingBuffer(&r->ring);
    if (r->buffer.valid) SoundBufferRelease(&r->buffer);
    // The player leaves the list that ServiceSoftSoundPlayers walks before its record is deleted,
    // so that pass only meets live players.
    UnlinkListNode(&r->node);
  } else if (r->samples) {
    FreeMemory(r->samples);
  }
  DeleteHandleRecord(&g_softSoundTable, handle);
  LeaveSoundLock();
  return 0;
}

int DeleteAllSoftSounds() {
  if (!g_sound.directSound) return -1;
  EnsureSoftTable();
  // Only the records of type 0; players go with DeleteAllSoftSoundPlayers.
  for (int i = 0; i < g_softSoundTable.size; ++i) {
    auto* r = reinterpret_cast<SoftSoundRecord*>(g_softSoundTable.slots[i]);
    // DeleteData takes and leaves the sound lock for each record; this loop itself holds none.
    if (r && r->type == 0) DeleteData(r->header.handle);
  }
  return 0;
}

int DeleteAllSoftSoundPlayers() {
  if (!g_sound.directSound) return -1;
  EnsureSoftTable();
  for (int i = 0; i < g_softSoundTable.size; ++i) {
    auto* r = reinterpret_cast<SoftSoundRecord*>(g_softSoundTable.slots[i]);
    if (r && r->type == 1) DeletePlayer(r->header.handle);
  }
  return 0;
}

// Tops up one player's DirectSound buffer from its ring once the play cursor comes within lead
// bytes behind the write position W. It writes lead bytes plus the cursor's distance past W-lead,
// so W lands 2*lead bytes ahead of the cursor, rounded down to a block. Samples the ring lacks are
// padded with silence, and the point where real data ends is watched for an underrun.
int RunSoftSoundPlayer(SoftSoundRecord* r) {
  EnterSoundLock();
  const int b = r->format.nBlockAlign;
  const int s = r->bufferSize;
  if (b <= 0 || s <= 0 || !r->buffer.valid) {
    LeaveSoundLock();
    return -1;
  }
  DWORD cursor = 0;
  SoundBufferGetPosition(&r->buffer, &cursor, nullptr);
  const int p = static_cast<int>(cursor);
  const int e = r->endPosition;
  // While an end point is armed, underrun is raised once the cursor has crossed it since
  // lastPlayCursor, checking the circular range in both its plain and wrapped forms. Otherwise the
  // cursor is just remembered.
  if (e != -1 && r->underrun == 0) {
    int last = r->lastPlayCursor;
    bool passed = last <= p ? (last <= e && e <= p) : (e >= last || e <= p);
    if (passed) r->underrun = 1;
  } else {
    r->lastPlayCursor = p;
  }
  int f = r->writePosition - r->lead;
  if (f < 0) f += s;
  // Is the cursor within the N bytes before W?
  bool near = f <= r->writePosition ? (f <= p && p <= r->writePosition)
                                    : (p >= f || p <= r->writePosition);
  if (!near) {
    LeaveSoundLock();
    return 0;
  }
  // Example: s=8000, b=4, lead=2000 and W=6000 give f=4000. A cursor at 5000 gives d=1000 and
  // h=750 blocks, so 3000 bytes are written from 6000 through the wrap to 1000, which is 4000
  // ahead of the cursor.
  int d = ((p - f) % s + s) % s;
  int h = (r->lead + d) / b;
  if (h < 0) {
    LeaveSoundLock();
    return 0;
  }
  int shortfall = 0;
  // Only storedSamples blocks of real data exist. The rest of the h blocks becomes silence, so
  // bytes still covers the full stretch.
  if (r->storedSamples < h) {
    shortfall = h - r->storedSamples;
    h = r->storedSamples;
  }
  std::int64_t bytes = static_cast<std::int64_t>(shortfall + h) * b;
  if (bytes <= 0 || bytes > s) {
    LeaveSoundLock();
    return bytes <= 0 ? 0 : -1;
  }
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  // When the span wraps past the end of the buffer, DirectSound returns it in two pieces: n1 bytes
  // at p1 from W, then n2 bytes at p2 from the buffer's start.
  if (SoundBufferLock(&r->buffer, static_cast<DWORD>(r->writePosition), static_cast<DWORD>(bytes), &p1,
                      &n1, &p2, &n2) != 0) {
    LeaveSoundLock();
    return -1;
  }
  // On the first shortfall, the end of real data is armed and the current cursor is taken as the
  // start of the range watched for crossing it.
  if (shortfall > 0 && r->endPosition == -1) {
    int end = r->writePosition + h * b;
    // The cursor never stands at S itself: the end wraps at S.
    if (end >= s) end -= s;
    r->endPosition = end;
    r->lastPlayCursor = p;
    r->underrun = 0;
  }
  // New data after an underrun disarms the end point, so the next shortfall arms a fresh one.
  if (r->underrun && h > 0) {
    r->underrun = 0;
    r->lastPlayCursor = 0;
    r->endPosition = -1;
  }
  r->storedSamples -= h;
  int data = h * b;
  // Real data fills p1 first and spills into p2; the silence then follows it in whichever region
  // has room.
  int first = std::min<int>(data, static_cast<int>(n1));
  if (first > 0) ReadRingBuffer(&r->ring, p1, first, 0);
  if (data - first > 0 && p2) ReadRingBuffer(&r->ring, p2, data - first, 0);
  int silence = shortfall * b;
  // The silence byte is 127 for 8-bit and 0 for 16-bit. Any other depth gets -1 and the fill is
  // skipped, leaving those bytes as the buffer held them.
  int value = r->format.wBitsPerSample == 8 ? 127 : (r->format.wBitsPerSample == 16 ? 0 : -1);
  if (value >= 0 && silence > 0) {
    // Example: n1=1000, data=600 and silence=800 put 400 silent bytes at p1+600 and the other 400
    // at p2+0.
    int in1 = static_cast<int>(n1) - first;
    int a = std::min(silence, std::max(in1, 0));
    if (a > 0) std::memset(static_cast<std::uint8_t*>(p1) + first, value, static_cast<std::size_t>(a));
    int rest = silence - a;
    int used2 = data - first;
    if (rest > 0 && p2) std::memset(static_cast<std::uint8_t*>(p2) + used2, value, static_cast<std::size_t>(rest));
  }
  SoundBufferUnlock(&r->buffer, p1, n1, p2, n2);
  // bytes never exceeds s, so one subtraction wraps W back into range.
  r->writePosition += static_cast<int>(bytes);
  if (r->writePosition >= s) r->writePosition -= s;
  LeaveSoundLock();
  return 0;
}

// Runs each active player once per call and ignores its result. RunSoftSoundPlayer enters the
// sound lock again inside the one held here.
int ServiceSoftSoundPlayers() {
  if (!g_sound.directSound) return -1;
  EnterSoundLock();
  for (ListNode* n = g_sound.playerHead.next; n && n != &g_sound.playerTail;) {
    // next is taken before the call, so the walk does not read n after the player has run.
    ListNode* next = n->next;
    auto* r = static_cast<SoftSoundRecord*>(n->data);
    if (r->active) RunSoftSoundPlayer(r);
    n = next;
  }
  LeaveSoundLock();
  return 0;
}

// Rewrites the 46-byte header at the start of the capture file and closes the file. The format is
// fixed at 44100 Hz, 2 channels and 16 bits, so a block is 4 bytes and a second is 176400 bytes.
// One second of capture gives a data size of 176400 and a RIFF size of 176438. Capture state is
// cleared whether or not the write succeeds.
int FinishSoundCapture() {
  if (!g_sound.capturing) return -1;
  std::uint8_t h[46];
  std::uint32_t data = static_cast<std::uint32_t>(g_sound.capturedSamples) * 4u;
  std::memcpy(h, "RIFF", 4);
  // The RIFF size counts everything after its own 8 bytes: the 38 remaining header bytes plus the
  // data.
  Put32(h + 4, data + 38);
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  // An 18-byte fmt body: the 16 bytes of PCM fields plus the zero extra-size word written at
  // offset 36.
  Put32(h + 16, 18);
  Put16(h + 20, 1);
  Put16(h + 22, 2);
  Put32(h + 24, 44100);
  Put32(h + 28, 176400);
  Put16(h + 32, 4);
  Put16(h + 34, 16);
  Put16(h + 36, 0);
  std::memcpy(h + 38, "data", 4);
  Put32(h + 42, data);
  SetFilePointer(g_sound.captureFile, 0, nullptr, FILE_BEGIN);
  DWORD done = 0;
  // A full disk may show only when the bytes reach it: the header counts as
  // written once it is flushed and the file closed.
  const bool written = WriteFile(g_sound.captureFile, h, sizeof h, &done, nullptr) && done == sizeof h;
  const bool flushed = written && FlushFileBuffers(g_sound.captureFile);
  const bool closed = CloseHandle(g_sound.captureFile) != FALSE;
  g_sound.captureFile = nullptr;
  g_sound.capturing = 0;
  if (!(written && flushed && closed))
    return WriteLog(SJIS("サウンドキャプチャファイルのヘッダの書き込みに失敗しました\n"));
  return 0;
}

// Wraps a format block and PCM in a RIFF/WAVE image held in newly allocated memory that the caller
// owns; *image and *size are set only on success. The 28 fixed bytes are the RIFF, WAVE, fmt and
// data tags and the three size words. Example: a 16-byte format and 1000 data bytes give 1044
// bytes, a RIFF size of 1036, the data tag at 36 and samples from 44.
int BuildWaveImage(void** image, int* size, const void* format, int formatSize, const void* data,
                   int dataSize) {
  // The 64-bit sum lets the size check run before int arithmetic could overflow.
  if (formatSize < 0 || dataSize < 0 ||
      static_cast<std::int64_t>(formatSize) + dataSize + 28 > 0x7FFFFFFF)
    return -1;
  int total = formatSize + dataSize + 28;
  auto* p = static_cast<std::uint8_t*>(TV_ALLOC(total));
  if (!p) return WriteLog(SJIS("仮WAVEファイルイメージ用のメモリ確保に失敗しました\n"));
  std::memcpy(p, "RIFF", 4);
  Put32(p + 4, static_cast<std::uint32_t>(total - 8));
  std::memcpy(p + 8, "WAVE", 4);
  std::memcpy(p + 12, "fmt ", 4);
  Put32(p + 16, static_cast<std::uint32_t>(formatSize));
  std::memcpy(p + 20, format, static_cast<std::size_t>(formatSize));
  std::memcpy(p + 20 + formatSize, "data", 4);
  Put32(p + 24 + formatSize, static_cast<std::uint32_t>(dataSize));
  // An empty data chunk is allowed; only the copy is skipped.
  if (dataSize) std::memcpy(p + 28 + formatSize, data, static_cast<std::size_t>(dataSize));
  *image = p;
  *size = total;
  return 0;
}
