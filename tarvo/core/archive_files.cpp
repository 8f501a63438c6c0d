// TVA archives on disk: opening and loading archive files, reading members,
// the table of open archives keyed by path, and the archive-aware file set
// that serves any directory component of a path from "<component>.TVA".
#include <cstring>

#include "platform/cp932.h"
#include "platform/win32.h"
#include "platform/win32_mapping.h"
#include "tarvo/core/archive.h"
#include "tarvo/core/archive_internal.h"
#include "tarvo/core/helpers.h"
#include "tarvo/core/log.h"
#include "tarvo/core/memory.h"
#include "tarvo/core/text_rules.h"

namespace {

// Checks that offset + length stays within limit without ever computing the sum, so values near
// 2^64 cannot wrap. For example, offset 10, length 5 and limit 12 fail because 5 > 12 - 10.
bool Fits(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) {
  return offset <= limit && length <= limit - offset;
}

// Reads the caller waits for go straight to the file, not through the
// reader thread that serves the asynchronous ones.
DiskFile* WaitedReadFile(ArchiveRecord* a) { return a->directFile != nullptr ? a->directFile : a->file; }

// Before a read or seek of the archive's asynchronous file for `m` (null:
// for no member): another member's read under way there is finished first,
// into that member, so that its count is not taken for this one's.
void ClaimArchiveFile(ArchiveRecord* a, const ArchiveMember* m) {
  // A member that already owns the reader needs nothing finished. Otherwise the wait below spins
  // until that member's read has completed and has been descrambled or decoded into its own
  // buffers.
  ArchiveMember* other = a->fileReader;
  if (other == nullptr || other == m) return;
  while (!ServiceArchiveMember(other)) Sleep(1);
}

// The absolute file position of the member's stored bytes. For example, dataStart 0x1000 and
// dataOffset 0x20 give 0x1020.
std::uint32_t MemberDataPosition(const ArchiveMember* m) {
  return m->archive->header.dataStart + m->entry.dataOffset;
}

// Version 1 archives never hold packed members. From version 2 on, a packedSize of all ones marks
// a member that is stored as is.
bool IsPacked(const ArchiveRecord* a, const ArchiveEntry& e) {
  return a->header.version >= 2 && e.packedSize != kArchiveStoredUnpacked;
}

// Maps the whole archive file read-only; on failure the reads go through
// the file. A file whose size is no longer `size` is not mapped.
void MapArchiveFile(ArchiveRecord* a, const char* path, int size) {
  // An empty file has nothing to map, so its reads always go through the DiskFile.
  if (size <= 0) return;
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD high = 0;
  const DWORD low = GetFileSize(file, &high);
  HANDLE mapping = nullptr;
  // The mapping is made only when the file still has the size that the header checks used. A
  // nonzero high part means the file has grown past 4 GiB.
  if (high == 0 && low == static_cast<DWORD>(size)) mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  const void* view = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
  // The view keeps its own reference to the mapping, so the mapping handle can be closed at once.
  // Only the file handle is kept.
  if (mapping != nullptr) CloseHandle(mapping);
  // If mapping fails, mappedFile stays null and every later MappedBytesThere call answers false.
  if (view == nullptr) {
    CloseHandle(file);
    return;
  }
  a->mappedFile = static_cast<const unsigned char*>(view);
  // Kept open so that MappedBytesThere can ask for the file's current size before each copy.
  a->mappedFileHandle = file;
}

// Can be called when nothing is mapped. Both fields are reset either way, so a second call does
// nothing.
void UnmapArchiveFile(ArchiveRecord* a) {
  if (a->mappedFile != nullptr) {
    UnmapViewOfFile(a->mappedFile);
    CloseHandle(a->mappedFileHandle);
  }
  a->mappedFile = nullptr;
  a->mappedFileHandle = nullptr;
}

// Whether count bytes at filePos can be copied from the mapping: the file
// must still reach past them.
bool MappedBytesThere(const ArchiveRecord* a, std::uint64_t filePos, std::uint64_t count) {
  if (a->mappedFile == nullptr) return false;
  DWORD high = 0;
  const DWORD low = GetFileSize(a->mappedFileHandle, &high);
  // INVALID_FILE_SIZE can also be a real low part of a large size, so only a set error code counts
  // as failure.
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  // The range must lie within both the file as it is now and the size the mapping was made for.
  // For example, filePos 100 and count 50 against a file cut to 120 bytes give false, and the read
  // goes through the file.
  return (std::uint64_t{high} << 32 | low) >= filePos + count && filePos + count <= a->size;
}

// Opens the file and reads the header and the table block, descrambled.
int OpenArchiveHeaderAndTables(ArchiveRecord* a, const char* path, const char* keyString) {
  DiskFile* file = OpenDiskFile(path, 0, 1, 1);
  if (file == nullptr) return -1;
  const int size = GetDiskFileSize(file);
  // 28 bytes is the largest header, the version 4 one.
  unsigned char head[28];
  unsigned char* table = nullptr;
  // The first 8 bytes are read with the key as it stands and passed to ChooseArchiveKey. The
  // header is then read again, because the key may have changed.
  if (size >= 8 && ReadScrambledBytes(0, file, head, 8, a->key) == 8 && ChooseArchiveKey(a, head, keyString) == 0) {
    // A file shorter than 28 bytes gives only what it has. ParseArchiveHeader receives that count
    // and the file size.
    const int available = size < 28 ? size : 28;
    if (ReadScrambledBytes(0, file, head, available, a->key) == available &&
        ParseArchiveHeader(a, head, static_cast<std::uint32_t>(available), static_cast<std::uint32_t>(size)) == 0) {
      // The table block was checked against the file size above.
      table = static_cast<unsigned char*>(TV_ALLOC(static_cast<int>(a->header.tableSize)));
      // A failed allocation or a short read of the table block falls through to the cleanup below.
      if (table != nullptr &&
          ReadScrambledBytes(static_cast<int>(a->header.tableStart), file, table, static_cast<int>(a->header.tableSize),
                             a->key) == static_cast<int>(a->header.tableSize)) {
        a->file = file;
        // The second handle is opened with 0 as the last argument, unlike the first. The record
        // works without it, since WaitedReadFile falls back to `file`.
        a->directFile = OpenDiskFile(path, 0, 1, 0);
        MapArchiveFile(a, path, size);
        a->table = table;
        a->memoryMode = 0;
        a->open = 1;
        return 0;
      }
    }
  }
  // The table and the file are released, and a->file is not set on failure. This path is taken
  // whenever the key, the header or the table read fails.
  if (table != nullptr) FreeMemory(table);
  CloseDiskFile(file);
  return -1;
}

// Runs once the whole-file read has completed. The image is descrambled in place from position 0.
// The separately read table block is then dropped for the same bytes inside the image, so the
// table pointer must be repointed after the free.
void FinishImageLoad(ArchiveRecord* a) {
  CloseDiskFile(a->loadFile);
  a->loadFile = nullptr;
  a->imageLoadPending = 0;
  ScrambleArchiveBytes(static_cast<int>(a->size), a->image, 0, a->key);
  FreeMemory(a->table);
  a->table = a->image + a->header.tableStart;
  a->memoryMode = 1;
}

}  // namespace

int ReadScrambledBytes(int filePosition, DiskFile* file, void* buffer, int count, const unsigned char* key) {
  // A zero or negative count reads nothing and leaves the file position alone.
  if (count <= 0) return 0;
  // A negative filePosition reads from wherever the file stands. TellDiskFile then gives the true
  // start, so descrambling uses the right key position. For example, 16 bytes read at 0x40 are
  // descrambled as position 0x40.
  if (filePosition >= 0 && SeekDiskFile(file, filePosition, 0) != 0) return 0;
  const int from = TellDiskFile(file);
  const int promised = static_cast<int>(ReadDiskFile(buffer, 1, static_cast<std::size_t>(count), file));
  // FinishDiskFileRead turns the promised count into the bytes that actually arrived. Only those
  // bytes are descrambled and counted.
  const int got = FinishDiskFileRead(file, promised);
  ScrambleArchiveBytes(got, buffer, static_cast<std::uint32_t>(from), key);
  return got;
}

int OpenArchiveOnDisk(ArchiveRecord* a, const char* path, const char* keyString) {
  // A record already open is refused, not reopened.
  if (a->open) return -1;
  return OpenArchiveHeaderAndTables(a, path, keyString);
}

int LoadArchiveImageFile(ArchiveRecord* a, const char* path, const char* keyString, int async) {
  // The archive is first opened in file mode, so that the header and table are checked before the
  // whole file is read.
  if (a->open || OpenArchiveHeaderAndTables(a, path, keyString) != 0) return -1;
  // At least one byte is allocated, so a zero size still yields a valid pointer.
  a->image = static_cast<unsigned char*>(TV_ALLOC(static_cast<int>(a->size > 0 ? a->size : 1)));
  if (a->image == nullptr) {
    ReleaseArchiveRecord(a);
    return -1;
  }
  // The asynchronous handle becomes the loader. The direct handle and the mapping serve only file
  // mode, so they are dropped here.
  a->loadFile = a->file;
  a->file = nullptr;
  if (a->directFile != nullptr) CloseDiskFile(a->directFile);
  a->directFile = nullptr;
  UnmapArchiveFile(a);
  SeekDiskFile(a->loadFile, 0, 0);
  ReadDiskFile(a->image, 1, a->size, a->loadFile);
  a->imageLoadPending = 1;
  a->imageOwnedByCaller = 0;
  // Synchronous loads poll here until the read completes. Asynchronous ones are finished by
  // PollArchiveImage, WaitArchiveImage, OpenArchiveMember or ReleaseArchiveRecord.
  if (!async)
    while (!PollArchiveImage(a)) Sleep(0);
  return 0;
}

int PollArchiveImage(ArchiveRecord* a) {
  // Returns 1 when no load is pending. FinishImageLoad clears the flag, so the finishing work runs
  // only once.
  if (!a->imageLoadPending) return 1;
  if (!IsDiskFileReady(a->loadFile)) return 0;
  FinishImageLoad(a);
  return 1;
}

void* WaitArchiveImage(ArchiveRecord* a) {
  while (!PollArchiveImage(a)) Sleep(0);
  // A record that never loaded an image stays in file mode and gives null.
  return a->memoryMode ? a->image : nullptr;
}

int ReleaseArchiveRecord(ArchiveRecord* a) {
  if (!a->open) return 0;
  // The load must complete first, because its read is still writing into the image.
  if (a->imageLoadPending) WaitArchiveImage(a);
  if (a->memoryMode) {
    // The caller owns this image and it was descrambled in place. ScrambleArchiveBytes runs over
    // it again instead of freeing it.
    if (a->imageOwnedByCaller) ScrambleArchiveBytes(static_cast<int>(a->size), a->image, 0, a->key);
    else FreeMemory(a->image);
  } else {
    CloseDiskFile(a->file);
    if (a->directFile != nullptr) CloseDiskFile(a->directFile);
    UnmapArchiveFile(a);
    FreeMemory(a->table);
  }
  a->directFile = nullptr;
  // Any claim on the closed file is dropped along with it.
  a->fileReader = nullptr;
  a->open = 0;
  a->image = nullptr;
  a->file = nullptr;
  a->table = nullptr;
  return 0;
}

int CloseArchive(ArchiveRecord* a) {
  ReleaseArchiveRecord(a);
  return ClearArchive(a);
}

// ---------------------------------------------------------------------------
// Members

int OpenArchiveMember(ArchiveMember* m, ArchiveRecord* a, const char* path, int async) {
  if (!a->open) return -1;
  // A pending image load is completed first, so that memoryMode, image and table are final before
  // the lookup.
  if (a->imageLoadPending) WaitArchiveImage(a);
  ArchiveEntry entry;
  if (FindArchiveEntry(a, path, &entry) != 0) return -1;
  std::memset(m, 0, sizeof(*m));
  m->archive = a;
  m->entry = entry;
  // Memory-mode members are read from the image and never asynchronously.
  m->async = a->memoryMode ? 0 : async;
  const bool packed = IsPacked(a, entry);
  const std::uint64_t position = static_cast<std::uint64_t>(a->header.dataStart) + entry.dataOffset;
  // The stored bytes must lie within the archive. The decoded size must also fit an int, since
  // positions and counts are ints.
  if (!Fits(position, packed ? entry.packedSize : entry.size, a->size) || entry.size > 0x7FFFFFFFu) return -1;
  // Unpacked members allocate nothing; each read fetches its bytes from the image, the mapping or
  // the file.
  if (!packed) return 0;
  // The decoded block is allocated from the entry's size: no more than the
  // packed bytes could make.
  if (entry.packedSize < static_cast<std::uint32_t>(kArchivePackHeaderSize) ||
      entry.size > std::uint64_t{entry.packedSize - kArchivePackHeaderSize} * kArchiveMaxExpansion) {
    WriteLog(SJIS("アーカイブ内のファイルのサイズが不正です\n"));
    return -1;
  }
  m->decoded = static_cast<unsigned char*>(TV_ALLOC(entry.size > 0 ? static_cast<int>(entry.size) : 1));
  if (m->decoded == nullptr) return -1;
  // In memory mode the stream is decoded at once, straight from the image, with both its sizes
  // bounded.
  if (a->memoryMode) {
    if (DecompressArchiveDataChecked(a->image + position, entry.packedSize, m->decoded, entry.size) !=
        static_cast<int>(entry.size)) {
      FreeMemory(m->decoded);
      m->decoded = nullptr;
      return -1;
    }
    return 0;
  }
  // File mode needs a buffer for the scrambled packed bytes. It lives only until they are decoded.
  m->stored = static_cast<unsigned char*>(TV_ALLOC(entry.packedSize > 0 ? static_cast<int>(entry.packedSize) : 1));
  if (m->stored == nullptr) {
    FreeMemory(m->decoded);
    m->decoded = nullptr;
    return -1;
  }
  m->pendingFilePos = static_cast<std::uint32_t>(position);
  // The read is only started here. Descrambling and decoding happen in ServiceArchiveMember, and
  // this member holds the file's reader until then.
  if (async) {
    ClaimArchiveFile(a, m);
    SeekDiskFile(a->file, static_cast<int>(position), 0);
    // What the file still holds is promised; a shortfall fails the member.
    m->pendingLength = static_cast<int>(ReadDiskFile(m->stored, 1, entry.packedSize, a->file));
    m->pending = 1;
    a->fileReader = m;
    return 0;
  }
  int got = static_cast<int>(entry.packedSize);
  // Synchronous reads copy from the mapping while the file still holds the bytes. Otherwise they
  // use the direct file, or the asynchronous one after claiming it.
  if (MappedBytesThere(a, position, entry.packedSize))
    CopyScrambledBytes(m->stored, a->mappedFile + position, got, static_cast<std::uint32_t>(position), a->key);
  else {
    if (WaitedReadFile(a) == a->file) ClaimArchiveFile(a, m);
    got = ReadScrambledBytes(static_cast<int>(position), WaitedReadFile(a), m->stored, got, a->key);
  }
  // Decoding runs only on a complete read. The stored buffer is freed whether it succeeds or not.
  const bool ok = got == static_cast<int>(entry.packedSize) &&
                  DecompressArchiveDataChecked(m->stored, entry.packedSize, m->decoded, entry.size) ==
                      static_cast<int>(entry.size);
  FreeMemory(m->stored);
  m->stored = nullptr;
  if (!ok) {
    FreeMemory(m->decoded);
    m->decoded = nullptr;
    return -1;
  }
  return 0;
}

int ServiceArchiveMember(ArchiveMember* m) {
  // Returns 1 when nothing is pending or the read has just been finished, and 0 while the file's
  // read still runs.
  if (m->pending == 0) return 1;
  if (!IsDiskFileReady(m->archive->file)) return 0;
  if (m->pending == 1) {
    // A short packed read marks the member failed, and ReadArchiveMember then gives nothing.
    if (FinishDiskFileRead(m->archive->file, m->pendingLength) != static_cast<int>(m->entry.packedSize))
      m->failed = 1;
    ScrambleArchiveBytes(static_cast<int>(m->entry.packedSize), m->stored, m->pendingFilePos, m->archive->key);
    if (m->failed == 0 && DecompressArchiveDataChecked(m->stored, m->entry.packedSize, m->decoded, m->entry.size) !=
        static_cast<int>(m->entry.size))
      m->failed = 1;
    FreeMemory(m->stored);
    m->stored = nullptr;
  } else {
    const int got = FinishDiskFileRead(m->archive->file, m->pendingLength);
    // Only the bytes that arrived are descrambled, at the position where the read started.
    ScrambleArchiveBytes(got, m->pendingDest, m->pendingFilePos, m->archive->key);
    // Fewer bytes than promised (the file was cut while the read ran, or
    // the read failed): the position steps back over what never came, and
    // the member ends there.
    if (got < m->pendingLength) {
      // ReadArchiveMember advanced the position by the promised count. For example, if 100 bytes
      // were promised and 60 came, the position steps back by 40.
      m->position -= m->pendingLength - got;
      m->endFlag = 1;
    }
  }
  m->pending = 0;
  // The file's reader is free for other members again.
  if (m->archive->fileReader == m) m->archive->fileReader = nullptr;
  return 1;
}

namespace {
// Every read, seek and close first completes this member's own pending read, so that its position
// and buffers are final.
void FinishMember(ArchiveMember* m) {
  while (!ServiceArchiveMember(m)) Sleep(1);
}
}  // namespace

int ReadArchiveMember(ArchiveMember* m, void* buffer, int count) {
  // Completing a pending read first may move the position back and set endFlag.
  FinishMember(m);
  if (m->failed) {
    m->endFlag = 1;
    return 0;
  }
  if (m->endFlag || count <= 0) return 0;
  const int size = static_cast<int>(m->entry.size);
  if (m->position >= size) {
    m->endFlag = 1;
    return 0;
  }
  // For example, size 1000, position 900 and count 500 read 100 bytes.
  if (count > size - m->position) count = size - m->position;
  ArchiveRecord* a = m->archive;
  // Sources are tried in order: the decoded block, the memory image, the mapping (synchronous
  // members only), then a file.
  if (m->decoded != nullptr) {
    std::memcpy(buffer, m->decoded + m->position, count);
  } else if (a->memoryMode) {
    std::memcpy(buffer, a->image + MemberDataPosition(m) + m->position, count);
  } else if (!m->async && MappedBytesThere(a, MemberDataPosition(m) + std::uint64_t(m->position), count)) {
    const std::uint32_t filePos = MemberDataPosition(m) + static_cast<std::uint32_t>(m->position);
    CopyScrambledBytes(buffer, a->mappedFile + filePos, count, filePos, a->key);
  } else {
    const int filePos = static_cast<int>(MemberDataPosition(m)) + m->position;
    DiskFile* file = m->async ? a->file : WaitedReadFile(a);
    if (file == a->file) ClaimArchiveFile(a, m);
    // A seek is made only when the file is not already at the member's position.
    if (TellDiskFile(file) != filePos && SeekDiskFile(file, filePos, 0) != 0) return 0;
    const int asked = count;
    // An asynchronous read only starts here. The buffer must stay valid until ServiceArchiveMember
    // descrambles into it.
    if (m->async) {
      // What the file still holds is promised; the rest of a read that
      // falls short is taken back when it finishes.
      count = static_cast<int>(ReadDiskFile(buffer, 1, static_cast<std::size_t>(count), a->file));
      if (count > 0) {
        m->pending = 2;
        m->pendingDest = static_cast<unsigned char*>(buffer);
        m->pendingLength = count;
        m->pendingFilePos = static_cast<std::uint32_t>(filePos);
        a->fileReader = m;
      }
    } else {
      count = ReadScrambledBytes(-1, file, buffer, count, a->key);
    }
    // A read shorter than asked means the archive file ends before the member does. The member
    // ends after what was read.
    if (count < asked) {
      // The archive ends before the member does.
      m->position += count;
      m->endFlag = 1;
      return count;
    }
  }
  // For an asynchronous read the position already counts the promised bytes. ServiceArchiveMember
  // takes back any that never came.
  m->position += count;
  m->endFlag = 0;
  return count;
}

int SeekArchiveMember(ArchiveMember* m, int offset, int origin) {
  // The pending read is completed first, so its position correction happens before the new
  // position is set.
  FinishMember(m);
  std::int64_t target = offset;
  if (origin == 1) target += m->position;
  else if (origin == 2) target += m->entry.size;
  if (target < 0) target = 0;
  // The target is clamped to 0..size. For example, origin 2 with offset -10 on a 100-byte member
  // gives 90. The function always returns 0.
  if (target > m->entry.size) target = m->entry.size;
  m->position = static_cast<int>(target);
  m->endFlag = 0;
  return 0;
}

int TellArchiveMember(ArchiveMember* m) { return m->position; }
// Returns -1 at the end and 0 otherwise.
int IsArchiveMemberEof(ArchiveMember* m) { return m->endFlag ? -1 : 0; }

int CloseArchiveMember(ArchiveMember* m) {
  // Waiting first keeps a running read from writing into the freed buffer and releases the
  // member's claim on the file.
  FinishMember(m);
  if (m->decoded != nullptr) FreeMemory(m->decoded);
  if (m->stored != nullptr) FreeMemory(m->stored);
  m->decoded = m->stored = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------
// Archive slots

namespace {

struct ArchiveSlot {
  // The number of holders. A slot at zero stays open until CloseUnusedArchives frees it.
  int refCount;
  ArchiveRecord record;
  // The exact path of the archive file, compared with strcmp. ResolveArchivePath gives it in upper
  // case.
  char path[256];
};

ArchiveSlot* g_slots[kArchiveSlotCount];
// The number of non-null entries in g_slots.
int g_liveSlots = 0;

// The archive last found through a path.
struct ArchivePathCache {
  char name[256];
  // The length of the directory prefix that the archive serves, without ".TVA". The name field
  // holds the full archive path.
  int prefixLength;
  int slot;
};
ArchivePathCache g_pathCache = {};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

// Each successful return adds one reference, which ReleaseArchiveSlot gives back. Paths too long
// for the slot are refused.
int OpenArchiveByPath(int hint, const char* path, int load, int async) {
  if (std::strlen(path) >= sizeof(ArchiveSlot::path)) return -1;
  // The hint is checked first, so a repeated path skips the full scan.
  if (hint >= 0 && hint < kArchiveSlotCount && g_slots[hint] != nullptr && std::strcmp(g_slots[hint]->path, path) == 0) {
    g_slots[hint]->refCount += 1;
    return hint;
  }
  int lastFree = -1;
  for (int i = 0; i < kArchiveSlotCount; ++i) {
    if (g_slots[i] == nullptr) {
      lastFree = i;
      continue;
    }
    if (std::strcmp(g_slots[i]->path, path) == 0) {
      g_slots[i]->refCount += 1;
      return i;
    }
  }
  // When every slot is live, unreferenced archives are closed and free slots are searched again.
  if (g_liveSlots >= kArchiveSlotCount) {
    CloseUnusedArchives();
    if (g_liveSlots >= kArchiveSlotCount) return -1;
    lastFree = -1;
  }
  int slot = lastFree;
  for (int i = 0; slot < 0 && i < kArchiveSlotCount; ++i)
    if (g_slots[i] == nullptr) slot = i;
  // The record is opened in a local and copied into the slot only after it opened, so a failed
  // open leaves no slot behind.
  ArchiveRecord record;
  ClearArchive(&record);
  const int opened = load ? LoadArchiveImageFile(&record, path, nullptr, async) : OpenArchiveOnDisk(&record, path, nullptr);
  if (opened != 0) return -1;
  auto* s = static_cast<ArchiveSlot*>(TV_ALLOC_CLEARED(sizeof(ArchiveSlot)));
  if (s == nullptr) {
    ReleaseArchiveRecord(&record);
    return -1;
  }
  s->record = record;
  s->refCount = 1;
  std::strcpy(s->path, path);
  g_slots[slot] = s;
  g_liveSlots += 1;
  return slot;
}

int CloseUnusedArchives() {
  for (int i = 0; i < kArchiveSlotCount; ++i) {
    ArchiveSlot* s = g_slots[i];
    // Only slots whose count has dropped to zero or below are released.
    if (s == nullptr || s->refCount > 0) continue;
    ReleaseArchiveRecord(&s->record);
    FreeMemory(s);
    g_slots[i] = nullptr;
    g_liveSlots -= 1;
  }
  return 0;
}

int CloseAllArchives() { return CloseUnusedArchives(); }

ArchiveRecord* GetArchiveSlotRecord(int slot) {
  if (slot < 0 || slot >= kArchiveSlotCount || g_slots[slot] == nullptr) return nullptr;
  return &g_slots[slot]->record;
}

int ReleaseArchiveSlot(int slot) {
  if (slot < 0 || slot >= kArchiveSlotCount || g_slots[slot] == nullptr) return -1;
  // Only the count drops. The archive stays open for a later OpenArchiveByPath of the same path.
  g_slots[slot]->refCount -= 1;
  return 0;
}

int MakeArchiveFullPath(const char* path, char* out) {
  char current[MAX_PATH] = {};
  // The current directory is read into at most 256 bytes and terminated at 255 before it is
  // resolved.
  GetCurrentDirectoryA(256, current);
  current[255] = '\0';
  UpperCaseString(current);
  ResolveFullPath(path, out, current);
  // Upper-casing both sides keeps the strcmp and strncmp comparisons with slot paths and the cache
  // consistent.
  UpperCaseString(out);
  return 0;
}

// Each directory component is tried from the root down as "<prefix>.TVA", and the first archive
// that opens wins. For example, "C:\GAME\DATA\A.BMP" tries "C:\GAME.TVA", then "C:\GAME\DATA.TVA".
// If DATA.TVA opens, the inner path is "A.BMP". The last component is never tried.
int ResolveArchivePath(const char* path, int* slotOut, char* archiveName, char* innerPath) {
  char full[MAX_PATH];
  MakeArchiveFullPath(path, full);
  if (full[0] == '\0') return -1;
  const int kind = GetEngineCharSet();
  int slot = -1;
  int prefix = 0;
  const int cached = g_pathCache.prefixLength;
  // The character after the prefix must be a separator. Otherwise "C:\GAMEX\..." would match a
  // cached "C:\GAME".
  if (cached > 0 && std::strncmp(full, g_pathCache.name, cached) == 0 && IsSeparator(full[cached])) {
    // Going through OpenArchiveByPath with the cached slot as the hint adds a reference, as a
    // fresh find does.
    slot = OpenArchiveByPath(g_pathCache.slot, g_pathCache.name, 0, 0);
    if (slot >= 0) {
      g_pathCache.slot = slot;
      prefix = cached;
    }
  }
  if (slot < 0) {
    // Start after the root, so that a drive alone ("C:" + ".TVA") or a
    // server name is never tried as an archive.
    int i = 0;
    if (IsSeparator(full[0]) && IsSeparator(full[1])) i = 2;
    else if (full[0] != '\0' && full[1] == ':') i = IsSeparator(full[2]) ? 3 : 2;
    else if (IsSeparator(full[0])) i = 1;
    int componentStart = i;
    for (; full[i] != '\0';) {
      // The trail byte of a double-byte character may equal '\\', so both bytes are stepped over
      // together and never taken as a separator.
      if (IsDoubleByteLead(full + i, kind) && full[i + 1] != '\0') {
        i += 2;
        continue;
      }
      if (!IsSeparator(full[i])) {
        ++i;
        continue;
      }
      // Two separators in a row give up on an archive path, so callers fall back to the disk.
      if (i == componentStart) return -1;  // an empty component
      char candidate[MAX_PATH + 4];
      std::memcpy(candidate, full, i);
      std::strcpy(candidate + i, ".TVA");
      slot = OpenArchiveByPath(-1, candidate, 0, 0);
      if (slot >= 0) {
        std::strcpy(g_pathCache.name, candidate);
        g_pathCache.prefixLength = i;
        g_pathCache.slot = slot;
        prefix = i;
        break;
      }
      componentStart = ++i;
    }
    if (slot < 0) return -1;
  }
  if (slotOut != nullptr) *slotOut = slot;
  if (archiveName != nullptr) std::strcpy(archiveName, g_slots[slot]->path);
  // Skips the separator after the prefix.
  if (innerPath != nullptr) std::strcpy(innerPath, full + prefix + 1);
  return 0;
}

// ---------------------------------------------------------------------------
// The archive-aware file set

namespace {

struct ArchiveFile {
  // Chooses which of the two fields below is in use.
  int member;  // 1 member of an archive, 0 plain disk file
  DiskFile* disk;
  int slot;
  ArchiveMember m;
};

ArchiveFile* g_files[kArchiveFileCount];
int g_openFiles = 0;

ArchiveFile* FileOf(FileHandle handle) {
  // A handle must carry all four top bits, and its low 28 bits are the index. For example,
  // 0xF0000003 is entry 3. Zero, the failure value, gives null.
  if ((handle & kArchiveFileHandleBit) != kArchiveFileHandleBit) return nullptr;
  const FileHandle index = handle & 0x0FFFFFFFu;
  if (index >= static_cast<FileHandle>(kArchiveFileCount)) return nullptr;
  return g_files[index];
}

}  // namespace

// The third parameter is not read.
FileHandle OpenArchiveFile(const char* path, int readCache, int, int async) {
  // Fails with 0 when all kArchiveFileCount entries are taken.
  if (g_openFiles >= kArchiveFileCount) {
    WriteLog(SJIS("同時に開けるファイルの数が限界を超えました\n"));
    return 0;
  }
  int index = 0;
  while (index < kArchiveFileCount && g_files[index] != nullptr) ++index;
  if (index >= kArchiveFileCount) return 0;
  auto* f = static_cast<ArchiveFile*>(TV_ALLOC_CLEARED(sizeof(ArchiveFile)));
  if (f == nullptr) {
    WriteLog(SJIS("ファイルの情報を格納するメモリの確保に失敗しました\n"));
    return 0;
  }
  int slot = -1;
  char inner[MAX_PATH];
  // A path that an archive serves never reaches the disk. Only paths with no archive prefix are
  // opened as plain files.
  if (ResolveArchivePath(path, &slot, nullptr, inner) == 0) {
    // A member missing from the archive fails; the disk is not tried.
    if (OpenArchiveMember(&f->m, GetArchiveSlotRecord(slot), inner, async) != 0) {
      // The slot reference taken by ResolveArchivePath is given back.
      ReleaseArchiveSlot(slot);
      FreeMemory(f);
      return 0;
    }
    f->member = 1;
    f->slot = slot;
  } else {
    f->disk = OpenDiskFile(path, readCache, 1, async);
    if (f->disk == nullptr) {
      FreeMemory(f);
      return 0;
    }
  }
  g_files[index] = f;
  g_openFiles += 1;
  return static_cast<FileHandle>(index) | kArchiveFileHandleBit;
}

int CloseArchiveFile(FileHandle handle) {
  ArchiveFile* f = FileOf(handle);
  if (f == nullptr) return -1;
  if (f->member) {
    // The slot reference is given back, and CloseArchiveMember then completes any read still
    // running.
    ReleaseArchiveSlot(f->slot);
    CloseArchiveMember(&f->m);
  } else {
    CloseDiskFile(f->disk);
  }
  FreeMemory(f);
  g_files[handle & 0x0FFFFFFFu] = nullptr;
  g_openFiles -= 1;
  return 0;
}

int TellArchiveFile(FileHandle handle) {
  ArchiveFile* f = FileOf(handle);
  if (f == nullptr) return -1;
  return f->member ? TellArchiveMember(&f->m) : TellDiskFile(f->disk);
}

int SeekArchiveFile(FileHandle handle, int offset, int origin) {
  ArchiveFile* f = FileOf(handle);
  if (f == nullptr) return -1;
  return f->member ? SeekArchiveMember(&f->m, offset, origin) : SeekDiskFile(f->disk, offset, origin);
}

std::size_t ReadArchiveFile(void* buffer, std::size_t size, std::size_t count, FileHandle handle) {
  ArchiveFile* f = FileOf(handle);
  if (f == nullptr || size == 0) return 0;  // nothing was read
  if (!f->member) return ReadDiskFile(buffer, size, count, f->disk);
  // The byte count in an int, without overflow.
  const std::size_t most = static_cast<std::size_t>(0x7FFFFFFF) / size;
  if (count > most) count = most;
  const int got = ReadArchiveMember(&f->m, buffer, static_cast<int>(size * count));
  // Only whole items are counted. The bytes of a trailing partial item are still consumed.
  return static_cast<std::size_t>(got) / size;
}

int IsArchiveFileEof(FileHandle handle) {
  ArchiveFile* f = FileOf(handle);
  if (f == nullptr) return -1;
  return f->member ? IsArchiveMemberEof(&f->m) : IsDiskFileEof(f->disk);
}

int IsArchiveFileReady(FileHandle handle) {
  ArchiveFile* f = FileOf(handle);
  if (f == nullptr) return -1;
  // For members this also completes a finished read, with its descrambling or decoding.
  return f->member ? ServiceArchiveMember(&f->m) : IsDiskFileReady(f->disk);
}

int SetArchiveCurrentDir(const char* path) {
  // Only the process's current directory changes. Archive records keep their own currentDir.
  SetCurrentDirectoryA(path);
  return 0;
}

int GetArchiveCurrentDir(char* buffer) {
  GetCurrentDirectoryA(256, buffer);
  return 0;
}

// ---------------------------------------------------------------------------
// Finding files

namespace {

struct ArchiveFindRecord {
  int member;
  int slot;
  // The disk search, used when member is 0.
  FindHandle diskFind;
  // The offset of the searched directory's record in the directory table.
  std::uint32_t dir;
  int next;  // -2 ".", -1 "..", then the directory's entries
  char pattern[MAX_PATH];
};

std::uint32_t Read32(const unsigned char* p) {
  // A little-endian 32-bit value, as in every archive integer.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The search (upper-case) and stored names of a name record, checked.
bool ReadEntryNames(const ArchiveRecord* a, std::uint32_t offset, char* search, char* stored) {
  const std::uint32_t limit = a->header.tableSize;
  if (!Fits(offset, 4, limit)) return false;
  const unsigned char* p = a->table + offset;
  const std::uint32_t units = static_cast<std::uint32_t>(p[0] | (p[1] << 8));
  if (units == 0 || units > 64 || !Fits(static_cast<std::uint64_t>(offset) + 4, units * 4u, limit)) return false;
  std::memcpy(search, p + 4, units * 4u);
  search[units * 4u] = '\0';
  std::uint32_t at = offset + 4 + units * 4u;
  int n = 0;
  while (at < limit && a->table[at] != '\0' && n < MAX_PATH - 1) stored[n++] = static_cast<char>(a->table[at++]);
  stored[n] = '\0';
  return true;
}

int NextArchiveFindEntry(ArchiveFindRecord* find, FileFindInfo* info) {
  ArchiveRecord* a = GetArchiveSlotRecord(find->slot);
  if (a == nullptr || !Fits(static_cast<std::uint64_t>(a->dirTable) + find->dir, kArchiveDirRecordSize, a->header.tableSize))
    return -1;
  // A directory record holds the parent at byte 4, the entry count at byte 8 and the first entry's
  // offset at byte 12.
  const unsigned char* record = a->table + a->dirTable + find->dir;
  const std::uint32_t parent = Read32(record + 4);
  const std::uint32_t count = Read32(record + 8);
  const std::uint32_t first = Read32(record + 12);
  const int entrySize = ArchiveEntrySize(a);
  for (;;) {
    // The counter advances before any check, so each of ".", ".." and the entries is considered
    // once across calls.
    const int index = find->next++;
    if (index < 0) {
      const char* name = index == -2 ? "." : "..";
      // A parent of all ones marks the root, which has no "..".
      if (index == -1 && parent == 0xFFFFFFFFu) continue;
      if (!MatchArchiveWildcard(name, find->pattern, a->charSet)) continue;
      if (info != nullptr) {
        std::memset(info, 0, sizeof(*info));
        std::strcpy(info->name, name);
        info->directory = 1;
      }
      return 0;
    }
    // Returns -1 when the directory is exhausted, and on every later call.
    if (static_cast<std::uint32_t>(index) >= count) return -1;
    ArchiveEntry e;
    // Entries lie back to back from `first`, with a size that depends on the version.
    if (ReadArchiveEntry(a, first + static_cast<std::uint32_t>(index) * entrySize, &e) != 0) return -1;
    char search[MAX_PATH], stored[MAX_PATH];
    // An entry whose names fail the checks is skipped rather than ending the search.
    if (!ReadEntryNames(a, e.nameOffset, search, stored)) continue;
    // The pattern is upper-cased, so it meets the search name.
    if (!MatchArchiveWildcard(search, find->pattern, a->charSet)) continue;
    if (info != nullptr) {
      std::memset(info, 0, sizeof(*info));
      std::strcpy(info->name, stored);
      info->directory = (e.attributes & kArchiveDirectoryAttribute) ? 1 : 0;
      // Only the low 32 bits are given; sizeHigh is always 0.
      info->sizeLow = static_cast<int>(e.size);
      info->sizeHigh = 0;
      FileTimeToFileDateTime(e.creationTime, &info->creationTime);
      FileTimeToFileDateTime(e.writeTime, &info->writeTime);
    }
    return 0;
  }
}

int FindFirstInArchive(ArchiveFindRecord* find, const char* inner, FileFindInfo* info) {
  ArchiveRecord* a = GetArchiveSlotRecord(find->slot);
  char directory[MAX_PATH], name[MAX_PATH];
  if (a == nullptr || SplitArchivePath(inner, directory, name, a->charSet) != 0) return -1;
  UpperCaseString(directory);
  UpperCaseString(name);
  // currentDir is shared record state. The search moves it only to find the directory, then puts
  // it back on every path.
  const std::uint32_t start = a->currentDir;
  if (directory[0] != '\0' && ChangeArchiveDir(a, directory, 1, nullptr) != 0) {
    a->currentDir = start;
    return -1;
  }
  find->dir = a->currentDir;
  a->currentDir = start;
  std::strcpy(find->pattern, name);
  // The search starts with "." and then "..".
  find->next = -2;
  return NextArchiveFindEntry(find, info);
}

}  // namespace

FindHandle FindFirstArchiveFile(const char* pattern, FileFindInfo* info) {
  // The returned handle is this record's address, and -1 means failure.
  auto* find = static_cast<ArchiveFindRecord*>(TV_ALLOC_CLEARED(sizeof(ArchiveFindRecord)));
  if (find == nullptr) return -1;
  int slot = -1;
  char inner[MAX_PATH];
  // An archive search holds its slot reference until FindCloseArchiveFile.
  if (ResolveArchivePath(pattern, &slot, nullptr, inner) == 0) {
    find->member = 1;
    find->slot = slot;
    if (FindFirstInArchive(find, inner, info) != 0) {
      ReleaseArchiveSlot(slot);
      FreeMemory(find);
      return -1;
    }
  } else {
    find->diskFind = FindFirstDiskFile(pattern, info);
    if (find->diskFind == -1) {
      FreeMemory(find);
      return -1;
    }
  }
  return reinterpret_cast<FindHandle>(find);
}

int FindNextArchiveFile(FindHandle handle, FileFindInfo* info) {
  // Both 0 and -1 are refused as handles.
  if (handle == -1 || handle == 0) return -1;
  auto* find = reinterpret_cast<ArchiveFindRecord*>(handle);
  return find->member ? NextArchiveFindEntry(find, info) : FindNextDiskFile(find->diskFind, info);
}

int FindCloseArchiveFile(FindHandle handle) {
  if (handle == -1 || handle == 0) return -1;
  auto* find = reinterpret_cast<ArchiveFindRecord*>(handle);
  if (find->member) ReleaseArchiveSlot(find->slot);
  else FindCloseDiskFile(find->diskFind);
  FreeMemory(find);
  return 0;
}
