// The file system: pack slots, the lookup order, whole-file loads and
// streaming handles over the platform's file calls.
#include "orvi/core/file_system.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "orvi/core/app.h"
#include "orvi/core/crc32.h"
#include "orvi/core/lock.h"
#include "orvi/core/log.h"
#include "orvi/core/lzss.h"
#include "orvi/core/memory.h"
#include "orvi/core/sjis.h"
#include "platform/cp932.h"

// PackEntry records are read straight from the file into memory, so the build accepts only hosts
// whose byte order matches the pack's.
static_assert(std::endian::native == std::endian::little,
              "pack tables are read in place as little-endian records");

namespace {

constexpr std::size_t kPath = OrviSjis::kPathSize;

// Every lookup walks the slots in index order; rootPrefix goes between a slot's directory and the
// requested name, and in front of the name in a pack key.
struct FileSystemState {
  PackSlot slots[OrviFileSystem::kSlotCount];
  char rootPrefix[kPath] = {};
};

FileSystemState& State() {
  static FileSystemState state = [] {
    FileSystemState s;
    for (PackSlot& slot : s.slots) {
      // An empty slot is marked by INVALID_HANDLE_VALUE, not by a zero handle; ClearSlot and every
      // lookup test for that value.
      std::memset(&slot, 0, sizeof slot);
      slot.pack = INVALID_HANDLE_VALUE;
    }
    return s;
  }();
  return state;
}

bool ValidSlot(int slot) { return slot >= 0 && slot < OrviFileSystem::kSlotCount; }

// Joins parts into out (kPath bytes); false when the result would not fit,
// so a cut path never names some other file.
template <typename... Parts>
bool JoinPath(char* out, const char* format, Parts... parts) {
  // snprintf returns the length the whole text needs, so kPath or more means it was cut; such a
  // path is refused rather than tried.
  int n = std::snprintf(out, kPath, format, parts...);
  return n >= 0 && static_cast<std::size_t>(n) < kPath;
}

HANDLE OpenShared(const char* path, bool readOnly) {
  DWORD access = readOnly ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE);
  // A read-only open lets others keep writing; a writable open lets others only read.
  DWORD share = readOnly ? (FILE_SHARE_READ | FILE_SHARE_WRITE) : FILE_SHARE_READ;
  return CreateFileA(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The whole size of an open file; false beyond what a u32 holds.
bool FileSize32(HANDLE file, std::uint64_t* size) {
  DWORD high = 0;
  DWORD low = GetFileSize(file, &high);
  // A low word of 0xFFFFFFFF is also a real size, so only GetLastError tells it from a failure; a
  // nonzero high word is refused because sizes and offsets here are u32.
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  if (high != 0) return false;
  *size = low;
  return true;
}

bool SeekTo(HANDLE file, std::uint64_t position) {
  LONG high = static_cast<LONG>(position >> 32);
  DWORD result = SetFilePointer(file, static_cast<LONG>(position & 0xFFFFFFFFu), &high, FILE_BEGIN);
  return !(result == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

bool CurrentPosition(HANDLE file, std::uint64_t* position) {
  LONG high = 0;
  DWORD low = SetFilePointer(file, 0, &high, FILE_CURRENT);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  *position = (static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) | low;
  return true;
}

// Reads exactly size bytes; a short read is a failure.
bool ReadExactly(HANDLE file, void* buffer, std::uint32_t size) {
  DWORD done = 0;
  if (!ReadFile(file, buffer, size, &done, nullptr)) return false;
  return done == size;
}

void LogBroken(const char* what, const char* path) {
  OrviLog::Print(" {");
  OrviLog::PrintLineBreak();
  OrviLog::PrintRed("%s", what);
  OrviLog::Print(" : %s", path);
  OrviLog::PrintLineBreak();
  OrviLog::Print("} ");
}

void ClearSlot(PackSlot& slot) {
  if (slot.pack != INVALID_HANDLE_VALUE) CloseHandle(slot.pack);
  slot.pack = INVALID_HANDLE_VALUE;
  OrviMemory::Free(slot.entries);
  slot.entries = nullptr;
  slot.count = 0;
  slot.packSize = 0;
}

// An entry's data must lie inside the pack file.
bool EntryInside(const PackSlot& slot, std::uint32_t offset, std::uint32_t size) {
  // Summed in 64 bits so the sum cannot wrap: offset 0xFFFFFFF0 with size 0x20 gives 0x100000010,
  // beyond any accepted pack, not 0x10.
  return static_cast<std::uint64_t>(offset) + size <= slot.packSize;
}

bool LoadPlain(const char* path, void** buffer, unsigned* size) {
  // Relative paths resolve against the program directory, made current again before each open.
  OrviApp::RestoreCurrentDirectory();
  HANDLE file = OpenShared(path, true);
  if (file == INVALID_HANDLE_VALUE) return false;
  // A null buffer makes this an existence test: the file is only opened and closed.
  if (!buffer) {
    CloseHandle(file);
    return true;
  }
  std::uint64_t length = 0;
  void* block = nullptr;
  bool ok = FileSize32(file, &length) && (block = OrviMemory::Alloc(length)) != nullptr &&
            ReadExactly(file, block, static_cast<std::uint32_t>(length));
  CloseHandle(file);
  if (!ok) {
    OrviMemory::Free(block);
    return false;
  }
  *buffer = block;
  unsigned loaded = static_cast<unsigned>(length);
  // DecodeIfCompressed may swap the block for its decoded copy, or free it on failure and leave
  // *buffer null.
  if (!OrviFileSystem::DecodeIfCompressed(buffer, &loaded)) return false;
  if (size) *size = loaded;
  return true;
}

bool SaveTimes(FileHandle* fh) {
  // Kept so Close can put these times back.
  return GetFileTime(fh->file, &fh->creationTime, &fh->lastAccessTime, &fh->lastWriteTime) != 0;
}

}  // namespace

CLock& OrviFileSystem::Lock() {
  static CLock lock;
  return lock;
}

// An out-of-range index reads slot 0 instead.
const PackSlot& OrviFileSystem::Slot(int slot) { return State().slots[ValidSlot(slot) ? slot : 0]; }

bool OrviFileSystem::Initialize() {
  FileSystemState& s = State();
  for (PackSlot& slot : s.slots) {
    slot.directory[0] = 0;
    slot.packPath[0] = 0;
    slot.pack = INVALID_HANDLE_VALUE;
    slot.entries = nullptr;
    slot.count = 0;
    slot.packSize = 0;
  }
  return true;
}

void OrviFileSystem::Finalize() {
  CLockScope scope(Lock());
  for (PackSlot& slot : State().slots) ClearSlot(slot);
}

void OrviFileSystem::MountPack(int slot, const char* directory, const char* packFile) {
  if (!ValidSlot(slot)) return;
  CLockScope scope(Lock());
  PackSlot& s = State().slots[slot];

  std::memset(s.directory, 0, sizeof s.directory);
  OrviSjis::ReplaceChar(s.directory, directory ? directory : "", '\\', '/', sizeof s.directory - 1);
  std::size_t length = std::strlen(s.directory);
  if (length > 0) {
    // Is the last character a single-byte '\'? (0x5C can be a trail byte.)
    bool endsInSeparator = false;
    // Walks whole characters from the start, since only that tells which bytes are lead bytes.
    for (std::size_t i = 0; i < length;) {
      bool dbcs = OrviSjis::IsLeadByte(static_cast<unsigned char>(s.directory[i]));
      endsInSeparator = !dbcs && s.directory[i] == '\\';
      i += dbcs ? 2 : 1;
    }
    if (!endsInSeparator) s.directory[length] = '\\';
  }
  std::memset(s.packPath, 0, sizeof s.packPath);
  OrviSjis::ReplaceChar(s.packPath, packFile ? packFile : "", '\\', '/', sizeof s.packPath);

  // A pack already in this slot is closed and its table freed first; with no pack path, or a file
  // that is not a pack, the slot keeps only its directory.
  ClearSlot(s);
  if (s.packPath[0] == 0) return;
  HANDLE file = OpenShared(s.packPath, true);
  if (file == INVALID_HANDLE_VALUE) return;
  unsigned char header[8];
  std::uint64_t fileSize = 0;
  // fileSize < 8 is tested first, so fileSize - 8 below cannot wrap.
  if (!FileSize32(file, &fileSize) || fileSize < 8 || !ReadExactly(file, header, 8) ||
      std::memcmp(header, "PACK", 4) != 0) {
    CloseHandle(file);  // not a pack: the slot serves plain files only
    return;
  }
  // Layout: the four bytes "PACK", a little-endian u32 entry count, then count PackEntry records.
  std::uint32_t count = static_cast<std::uint32_t>(header[4]) | (header[5] << 8) |
                        (header[6] << 16) | (static_cast<std::uint32_t>(header[7]) << 24);
  std::uint64_t tableBytes = static_cast<std::uint64_t>(count) * sizeof(PackEntry);
  PackEntry* table = nullptr;
  // The table must fit in what follows the header, for example 32 bytes of a 40-byte file; the
  // 64-bit product keeps a huge count from wrapping.
  if (tableBytes > fileSize - 8 ||
      (table = static_cast<PackEntry*>(OrviMemory::Alloc(tableBytes))) == nullptr ||
      !ReadExactly(file, table, static_cast<std::uint32_t>(tableBytes))) {
    OrviMemory::Free(table);
    CloseHandle(file);
    LogBroken(SJIS("　　パックファイルが壊れています"), s.packPath);
    return;
  }
  // The handle and table now belong to the slot and are released by ClearSlot at the next mount or
  // at Finalize.
  s.pack = file;
  s.entries = table;
  s.count = count;
  s.packSize = fileSize;
}

bool OrviFileSystem::FindPackEntry(const PackEntry* table, std::uint32_t count,
                                   const char* normalisedPath, std::uint32_t* offset,
                                   std::uint32_t* size, std::uint32_t* spare) {
  if (!table || count == 0 || !normalisedPath) return false;
  // Only this key is compared: the CRC-32 of the normalised path.
  std::uint32_t key = orvi::Crc32(normalisedPath, std::strlen(normalisedPath));
  // The table must be sorted by ascending key; a key outside the first and last cannot be present.
  if (key < table[0].key || key > table[count - 1].key) return false;
  std::uint32_t lo = 0;
  std::uint32_t hi = count - 1;
  const PackEntry* found = nullptr;
  // Halving stops when hi - lo drops below 5 and the rest is scanned; lo and hi move to mid, not
  // past it, so a match stays in range. Example: count 100 starts with mid 49; a larger key gives
  // lo 49, then mid 74, and so on.
  while (hi - lo >= 5) {
    std::uint32_t mid = lo + (hi - lo) / 2;
    if (key == table[mid].key) {
      found = &table[mid];
      break;
    }
    if (key < table[mid].key) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  // With repeated keys, the first entry the search meets is returned.
  for (std::uint32_t i = lo; !found && i <= hi; ++i) {
    if (table[i].key == key) found = &table[i];
  }
  if (!found) return false;
  if (offset) *offset = found->offset;
  if (size) *size = found->size;
  if (spare) *spare = found->spare;
  return true;
}

bool OrviFileSystem::LoadFromPack(const char* keyPath, int slot, void** buffer, unsigned* size) {
  if (!ValidSlot(slot) || !keyPath) return false;
  CLockScope scope(Lock());
  PackSlot& s = State().slots[slot];
  if (s.pack == INVALID_HANDLE_VALUE) return false;
  char key[kPath] = {};
  OrviSjis::NormalizePath(key, keyPath);
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  if (!FindPackEntry(s.entries, s.count, key, &offset, &length, nullptr)) return false;
  if (!EntryInside(s, offset, length)) {
    LogBroken(SJIS("　　パックファイルが壊れています"), keyPath);
    return false;
  }
  // A null buffer is an existence test: only the lookup and bounds check run.
  if (!buffer) return true;
  void* block = OrviMemory::Alloc(length);
  if (!block) return false;
  // This moves the slot's shared pack handle; the lock held here keeps any other call taking it
  // from seeking between SeekTo and ReadExactly.
  if (!SeekTo(s.pack, offset) || !ReadExactly(s.pack, block, length)) {
    OrviMemory::Free(block);
    LogBroken(SJIS("　　パックファイルが壊れています"), keyPath);
    return false;
  }
  *buffer = block;
  unsigned loaded = length;
  if (!DecodeIfCompressed(buffer, &loaded)) return false;
  if (size) *size = loaded;
  return true;
}

bool OrviFileSystem::DecodeIfCompressed(void** buffer, unsigned* size) {
  if (!buffer || !*buffer || !size) return false;
  // Data without the LZSS magic is left as it is and counts as success.
  if (!OrviLzss::HasMagic(*buffer, *size)) return true;
  int decoded = OrviLzss::GetDecodedSize(*buffer, *size);
  // A negative decoded size skips allocation and takes the failure path.
  void* out = decoded >= 0 ? OrviMemory::Alloc(static_cast<std::size_t>(decoded)) : nullptr;
  if (out && OrviLzss::Decode(*buffer, *size, out, static_cast<std::size_t>(decoded))) {
    OrviMemory::Free(*buffer);
    *buffer = out;
    *size = static_cast<unsigned>(decoded);
    return true;
  }
  // On failure both blocks are freed and the caller's buffer and size cleared, so the caller owns
  // nothing.
  OrviMemory::Free(out);
  OrviMemory::Free(*buffer);
  *buffer = nullptr;
  *size = 0;
  OrviLog::Print(" {");
  OrviLog::PrintLineBreak();
  OrviLog::PrintRed("%s", SJIS("　　ファイルのデコードに失敗"));
  OrviLog::PrintLineBreak();
  OrviLog::Print("} ");
  return false;
}

bool OrviFileSystem::LoadFile(const char* name, void** buffer, unsigned* size) {
  if (!name) return false;
  CLockScope scope(Lock());
  FileSystemState& st = State();
  char path[kPath];
  // For each slot: a plain file under its directory, then its pack with key rootPrefix + name;
  // after all slots, the bare name. The first hit wins, so lower slots shadow higher ones, and
  // within a slot plain files come before the pack.
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const PackSlot& s = st.slots[slot];
    if (JoinPath(path, "%s%s%s", s.directory, st.rootPrefix, name) && LoadPlain(path, buffer, size))
      return true;
    if (s.pack != INVALID_HANDLE_VALUE && JoinPath(path, "%s%s", st.rootPrefix, name) &&
        LoadFromPack(path, slot, buffer, size))
      return true;
  }
  return LoadPlain(name, buffer, size);
}

bool OrviFileSystem::ResolvePath(char* outPath, const char* name) {
  if (!outPath || !name) return false;
  CLockScope scope(Lock());
  FileSystemState& st = State();
  char path[kPath];
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const PackSlot& s = st.slots[slot];
    if (JoinPath(path, "%s%s%s", s.directory, st.rootPrefix, name) && LoadPlain(path, nullptr, nullptr)) {
      // outPath must hold kPath bytes; a pack hit gives the key path, not a file on disk.
      std::memcpy(outPath, path, kPath);
      return true;
    }
    if (s.pack != INVALID_HANDLE_VALUE && JoinPath(path, "%s%s", st.rootPrefix, name) &&
        LoadFromPack(path, slot, nullptr, nullptr)) {
      std::memcpy(outPath, path, kPath);
      return true;
    }
  }
  // JoinPath here only checks that the name fits in kPath.
  if (!JoinPath(path, "%s", name) || !LoadPlain(path, nullptr, nullptr)) return false;
  std::memcpy(outPath, path, kPath);
  return true;
}

FileHandle* OrviFileSystem::Open(const char* name, bool readOnly) {
  if (!name) return nullptr;
  CLockScope scope(Lock());
  FileSystemState& st = State();
  char path[kPath];
  // The same lookup order as LoadFile, returning a streaming handle instead of the contents.
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const PackSlot& s = st.slots[slot];
    if (JoinPath(path, "%s%s%s", s.directory, st.rootPrefix, name)) {
      if (FileHandle* fh = OpenPlainFile(path, readOnly)) return fh;
    }
    if (s.pack != INVALID_HANDLE_VALUE && JoinPath(path, "%s%s", st.rootPrefix, name)) {
      if (FileHandle* fh = OpenPackEntry(path, slot, readOnly)) return fh;
    }
  }
  return OpenPlainFile(name, readOnly);
}

FileHandle* OrviFileSystem::OpenPlainFile(const char* path, bool readOnly) {
  if (!path) return nullptr;
  OrviApp::RestoreCurrentDirectory();
  // Raw allocation: every field of the handle is set below before it is returned.
  auto* fh = static_cast<FileHandle*>(OrviMemory::Alloc(sizeof(FileHandle)));
  if (!fh) return nullptr;
  OrviSjis::NormalizePath(fh->path, path);
  fh->file = OpenShared(fh->path, readOnly);
  std::uint64_t size = 0;
  if (fh->file == INVALID_HANDLE_VALUE || !SaveTimes(fh) || !FileSize32(fh->file, &size)) {
    if (fh->file != INVALID_HANDLE_VALUE) CloseHandle(fh->file);
    OrviMemory::Free(fh);
    return nullptr;
  }
  // pack 0 with start 0: Read and Seek treat the whole file as the range.
  fh->pack = 0;
  fh->start = 0;
  fh->size = static_cast<std::uint32_t>(size);
  return fh;
}

FileHandle* OrviFileSystem::OpenPackEntry(const char* keyPath, int slot, bool readOnly) {
  if (!ValidSlot(slot) || !keyPath) return nullptr;
  OrviApp::RestoreCurrentDirectory();
  CLockScope scope(Lock());
  PackSlot& s = State().slots[slot];
  if (s.pack == INVALID_HANDLE_VALUE) return nullptr;
  char key[kPath] = {};
  OrviSjis::NormalizePath(key, keyPath);
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  if (!FindPackEntry(s.entries, s.count, key, &offset, &length, nullptr)) return nullptr;
  if (!EntryInside(s, offset, length)) {
    LogBroken(SJIS("　　パックファイルが壊れています"), keyPath);
    return nullptr;
  }
  auto* fh = static_cast<FileHandle*>(OrviMemory::Alloc(sizeof(FileHandle)));
  if (!fh) return nullptr;
  // The handle opens the pack file again for itself, so streaming moves its own position, not that
  // of the slot's handle used by LoadFromPack.
  std::memcpy(fh->path, s.packPath, kPath);
  fh->file = OpenShared(s.packPath, readOnly);
  if (fh->file == INVALID_HANDLE_VALUE || !SaveTimes(fh) || !SeekTo(fh->file, offset)) {
    if (fh->file != INVALID_HANDLE_VALUE) CloseHandle(fh->file);
    OrviMemory::Free(fh);
    return nullptr;
  }
  fh->pack = 1;
  // start and size confine Read and Seek to the entry's bytes inside the pack.
  fh->start = offset;
  fh->size = length;
  return fh;
}

void OrviFileSystem::Close(FileHandle* file) {
  if (!file) return;
  if (file->file != INVALID_HANDLE_VALUE) {
    // Reading leaves the file's times as they were.
    SetFileTime(file->file, &file->creationTime, &file->lastAccessTime, &file->lastWriteTime);
    CloseHandle(file->file);
  }
  OrviMemory::Free(file);
}

std::uint32_t OrviFileSystem::GetSize(const FileHandle* file) { return file ? file->size : 0; }

std::uint32_t OrviFileSystem::Read(FileHandle* file, std::uint32_t size, void* buffer) {
  if (!file || file->file == INVALID_HANDLE_VALUE || !buffer) return 0;
  std::uint64_t position = 0;
  if (!CurrentPosition(file->file, &position)) return 0;
  // Example: an entry at start 1000 with size 200 and the position at 1150 leaves 50 bytes, so a
  // request for 100 reads 50; at 1200 or later nothing is read.
  std::uint64_t end = static_cast<std::uint64_t>(file->start) + file->size;
  if (position >= end) return 0;
  std::uint64_t remaining = end - position;
  DWORD want = static_cast<DWORD>(remaining < size ? remaining : size);
  DWORD done = 0;
  // ReadFile may still return fewer bytes; the count read is returned, or 0 on an error.
  if (!ReadFile(file->file, buffer, want, &done, nullptr)) return 0;
  return done;
}

bool OrviFileSystem::Seek(FileHandle* file, int offset, int origin) {
  if (!file || file->file == INVALID_HANDLE_VALUE) return false;
  std::uint64_t position = 0;
  if (!CurrentPosition(file->file, &position)) return false;
  std::int64_t current = static_cast<std::int64_t>(position) - file->start;
  std::int64_t target;
  // Origin 0 is relative to the current position, 1 to the entry's start, 2 to its end. Example:
  // start 1000, size 200, position 1050: current is 50; origin 2 with offset -10 gives target 190,
  // a seek to 1190.
  switch (origin) {
    case 0: target = current + offset; break;
    case 1: target = offset; break;
    case 2: target = static_cast<std::int64_t>(file->size) + offset; break;
    default: target = current; break;
  }
  // A target before the start or past the end is refused and the position stays; the end itself is
  // allowed.
  if (target < 0 || target > static_cast<std::int64_t>(file->size)) return false;
  return SeekTo(file->file, static_cast<std::uint64_t>(file->start) + static_cast<std::uint64_t>(target));
}
