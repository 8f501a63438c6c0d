// TVA archives: the key and scrambling, the packed-data decoder, name
// records, archives held in memory and the lookups in the directory tree.
// Everything read from an archive is checked against the table block or the
// image before use.
#include <algorithm>
#include <cstring>

#include "tarvo/core/archive.h"
#include "tarvo/core/archive_internal.h"
#include "tarvo/core/memory.h"
#include "tarvo/core/text_rules.h"

namespace {

// Per-position transform of the key: rotate left, optionally complement, XOR.
constexpr unsigned char kKeyRotate[kArchiveKeySize] = {1, 3, 5, 7, 2, 4, 6, 1, 3, 5, 7, 2};
constexpr unsigned kKeyComplementMask = 0x0A5A;  // positions 1, 3, 4, 6, 9, 11
constexpr unsigned char kKeyXor[kArchiveKeySize] = {0x3C, 0x91, 0x5E, 0xC7, 0x28, 0xB3,
                                                    0x64, 0xDA, 0x0F, 0x7E, 0xA5, 0x19};

std::uint16_t Read16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Read32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t Read64(const unsigned char* p) {
  return static_cast<std::uint64_t>(Read32(p)) | (static_cast<std::uint64_t>(Read32(p + 4)) << 32);
}

// True when [offset, offset + length) lies inside [0, limit).
bool Fits(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) {
  return offset <= limit && length <= limit - offset;
}

struct DirRecord {
  std::uint32_t parent;
  // The number of entries in this directory.
  std::uint32_t count;
  // Offset of the directory's first entry, counted from the start of the file table.
  std::uint32_t firstEntry;
};

// offset is counted from the directory table. Returns false when either the record or the whole
// run of its entries falls outside the table block; callers still read each entry through
// ReadArchiveEntry.
bool ReadDirRecord(const ArchiveRecord* a, std::uint32_t offset, DirRecord* out) {
  // Widened to 64 bits so that dirTable + offset cannot wrap before the range check.
  const std::uint64_t at = static_cast<std::uint64_t>(a->dirTable) + offset;
  if (!Fits(at, kArchiveDirRecordSize, a->header.tableSize)) return false;
  const unsigned char* p = a->table + at;
  out->parent = Read32(p + 4);
  out->count = Read32(p + 8);
  out->firstEntry = Read32(p + 12);
  // All of the directory's entries must lie in the table block.
  const std::uint64_t span = static_cast<std::uint64_t>(out->count) * ArchiveEntrySize(a);
  return Fits(static_cast<std::uint64_t>(a->fileTable) + out->firstEntry, span, a->header.tableSize);
}

// Compares the name record at nameOffset with a search name.
bool NameEquals(const ArchiveRecord* a, std::uint32_t nameOffset, const ArchiveName* name) {
  // A name record is a 16-bit count of 4-byte units, a 16-bit checksum, then the name bytes.
  // nameOffset is counted from the start of the table block, not from the file table.
  if (!Fits(nameOffset, 4, a->header.tableSize)) return false;
  const unsigned char* p = a->table + nameOffset;
  const std::uint16_t units = Read16(p);
  // The unit count and the checksum turn away most names that differ before any bytes are
  // compared.
  if (units != name->units || Read16(p + 2) != name->checksum) return false;
  if (!Fits(static_cast<std::uint64_t>(nameOffset) + 4, units * 4u, a->header.tableSize)) return false;
  // All units*4 bytes are compared, padding included, so the zero padding of the search name must
  // match the record too.
  return std::memcmp(p + 4, name->name, units * 4u) == 0;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

// Entries of version 2 and later carry a 4-byte packed size after the 40 bytes that every version
// shares.
int ArchiveEntrySize(const ArchiveRecord* archive) { return archive->header.version >= 2 ? 44 : 40; }

// Reads the entry that lies offset bytes into the file table. Returns -1 when the entry does not
// fit in the table block, and 0 otherwise.
int ReadArchiveEntry(const ArchiveRecord* a, std::uint32_t offset, ArchiveEntry* e) {
  const int size = ArchiveEntrySize(a);
  const std::uint64_t at = static_cast<std::uint64_t>(a->fileTable) + offset;
  if (!Fits(at, size, a->header.tableSize)) return -1;
  const unsigned char* p = a->table + at;
  e->nameOffset = Read32(p);
  e->attributes = Read32(p + 4);
  e->creationTime = Read64(p + 8);
  e->accessTime = Read64(p + 16);
  e->writeTime = Read64(p + 24);
  e->dataOffset = Read32(p + 32);
  e->size = Read32(p + 36);
  // Older entries have no packed size, so the marker makes FindArchiveFile use the plain size as
  // the stored length.
  e->packedSize = size == 44 ? Read32(p + 40) : kArchiveStoredUnpacked;
  e->tableOffset = offset;
  return 0;
}

// Key bytes come from the key string, repeated in a cycle: with "ab", position 5 takes 'b' because
// 5 % 2 is 1. A null string is treated like an empty one and uses kArchiveKeyFill at every
// position. The function always returns 0.
int BuildArchiveKey(const char* keyString, unsigned char key[kArchiveKeySize]) {
  const std::size_t length = keyString != nullptr ? std::strlen(keyString) : 0;
  for (int i = 0; i < kArchiveKeySize; ++i) {
    // An empty string counts as none: there is nothing to repeat.
    unsigned k = length > 0 ? static_cast<unsigned char>(keyString[i % length]) : kArchiveKeyFill;
    const unsigned r = kKeyRotate[i];
    // r is between 1 and 7, so neither shift reaches 8 bits. The mask keeps the rotated value to
    // one byte.
    k = ((k << r) | (k >> (8 - r))) & 0xFF;
    if (kKeyComplementMask & (1u << i)) k = ~k & 0xFF;
    key[i] = static_cast<unsigned char>(k ^ kKeyXor[i]);
  }
  return 0;
}

// Sets every key byte to the same value. ChooseArchiveKey falls back to this key when the built
// key fails.
void GetAlternativeArchiveKey(unsigned char key[kArchiveKeySize]) {
  std::memset(key, kArchiveAlternativeKeyByte, kArchiveKeySize);
}

namespace {

// Not under ThreadSanitizer: GCC instruments the clones' resolver, which the
// loader runs before the sanitizer's runtime is up, and this file's reads of
// buffers a reader thread filled are to be checked too.
#if defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define SCRAMBLE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define SCRAMBLE_CLONES
#endif

// XORs whole 96-byte blocks (eight key lengths, so the key index stays where
// it was) with the key stream that starts at the block, 192 bytes a step;
// returns the bytes done.
using ScrambleBytes32 = unsigned char __attribute__((vector_size(32)));

// The memcpy calls let p be unaligned.
inline __attribute__((always_inline)) void XorBlock(unsigned char* p, ScrambleBytes32 k) {
  ScrambleBytes32 v;
  std::memcpy(&v, p, 32);
  v ^= k;
  std::memcpy(p, &v, 32);
}

// stream is 96 bytes of key, starting at the key index of p. Only whole 96-byte blocks are
// handled, and a tail under 96 bytes is left to the caller. Example: a count of 300 takes one
// 192-byte step, then one 96-byte step, and returns 288, leaving 12.
SCRAMBLE_CLONES std::size_t ScrambleBlocks(unsigned char* p, std::size_t count, const unsigned char stream[96]) {
  ScrambleBytes32 k0, k1, k2;
  std::memcpy(&k0, stream, 32);
  std::memcpy(&k1, stream + 32, 32);
  std::memcpy(&k2, stream + 64, 32);
  std::size_t done = 0;
  // Each pass handles two 96-byte blocks and reuses k0 to k2, because the key stream repeats every
  // 96 bytes.
  for (; done + 192 <= count; done += 192) {
    XorBlock(p + done, k0);
    XorBlock(p + done + 32, k1);
    XorBlock(p + done + 64, k2);
    XorBlock(p + done + 96, k0);
    XorBlock(p + done + 128, k1);
    XorBlock(p + done + 160, k2);
  }
  for (; done + 96 <= count; done += 96) {
    XorBlock(p + done, k0);
    XorBlock(p + done + 32, k1);
    XorBlock(p + done + 64, k2);
  }
  return done;
}

// The same while copying: 96-byte blocks from s to d, descrambled.
SCRAMBLE_CLONES std::size_t CopyScrambleBlocks(unsigned char* d, const unsigned char* s, std::size_t count,
                                               const unsigned char stream[96]) {
  ScrambleBytes32 k0, k1, k2;
  std::memcpy(&k0, stream, 32);
  std::memcpy(&k1, stream + 32, 32);
  std::memcpy(&k2, stream + 64, 32);
  // Reads from s and writes to d, so the source is left as it was.
  const auto copy = [](unsigned char* to, const unsigned char* from, ScrambleBytes32 k) __attribute__((always_inline)) {
    ScrambleBytes32 v;
    std::memcpy(&v, from, 32);
    v ^= k;
    std::memcpy(to, &v, 32);
  };
  std::size_t done = 0;
  for (; done + 192 <= count; done += 192) {
    copy(d + done, s + done, k0);
    copy(d + done + 32, s + done + 32, k1);
    copy(d + done + 64, s + done + 64, k2);
    copy(d + done + 96, s + done + 96, k0);
    copy(d + done + 128, s + done + 128, k1);
    copy(d + done + 160, s + done + 160, k2);
  }
  for (; done + 96 <= count; done += 96) {
    copy(d + done, s + done, k0);
    copy(d + done + 32, s + done + 32, k1);
    copy(d + done + 64, s + done + 64, k2);
  }
  return done;
}

}  // namespace

// XORs each byte at file position x with key[x % kArchiveKeySize], so running it a second time
// restores the bytes. Returns the key index for the byte after the last one, so a caller can carry
// on from there. Example: position 14 with 100 bytes starts at k = 2. The vector code takes 96
// bytes, the 4 tail bytes use key[2] to key[5], and the call returns 6.
int ScrambleArchiveBytes(int count, void* buffer, std::uint32_t filePosition, const unsigned char* key) {
  auto* p = static_cast<unsigned char*>(buffer);
  int k = static_cast<int>(filePosition % kArchiveKeySize);
  // Whole archives pass through here: the blocks in vectors, the rest a
  // byte at a time.
  constexpr int kBlock = 96;
  if (count >= kBlock) {
    unsigned char stream[kBlock];
    // The stream starts at key[k]. Because 96 is a whole number of key lengths, the index after
    // the blocks is still k, and the tail loop carries on from it.
    for (int i = 0; i < kBlock; ++i) stream[i] = key[(k + i) % kArchiveKeySize];
    const std::size_t done = ScrambleBlocks(p, static_cast<std::size_t>(count), stream);
    p += done;
    count -= static_cast<int>(done);
  }
  for (int i = 0; i < count; ++i) {
    p[i] ^= key[k];
    if (++k == kArchiveKeySize) k = 0;
  }
  return k;
}

// Works like ScrambleArchiveBytes, but the descrambled result goes to destination and source is
// not changed. It returns no key index.
void CopyScrambledBytes(void* destination, const void* source, int count, std::uint32_t filePosition,
                        const unsigned char* key) {
  auto* d = static_cast<unsigned char*>(destination);
  const auto* s = static_cast<const unsigned char*>(source);
  int k = static_cast<int>(filePosition % kArchiveKeySize);
  constexpr int kBlock = 96;
  if (count >= kBlock) {
    unsigned char stream[kBlock];
    for (int i = 0; i < kBlock; ++i) stream[i] = key[(k + i) % kArchiveKeySize];
    const std::size_t done = CopyScrambleBlocks(d, s, static_cast<std::size_t>(count), stream);
    d += done;
    s += done;
    count -= static_cast<int>(done);
  }
  for (int i = 0; i < count; ++i) {
    d[i] = static_cast<unsigned char>(s[i] ^ key[k]);
    if (++k == kArchiveKeySize) k = 0;
  }
}

namespace {

// Repeats `length` bytes from `distance` back. The copy runs forward, so a
// distance shorter than the length repeats the pattern it is writing. The
// bytes from `distance` back up to what is written so far repeat with that
// period; while the part written is a whole number of periods, a copy from
// the pattern's start of up to all of them is right and overlaps nothing,
// so the written part grows to 1, 3, 7... periods in as many copies.
void CopyBackReference(unsigned char* at, std::size_t distance, std::size_t length) {
  // Example: distance 2 with length 9 copies 2 bytes, then 4, then the last 3 (min of 8 and 3), so
  // done goes 2, 6, 9.
  const unsigned char* from = at - distance;
  std::size_t done = 0;
  while (done < length) {
    const std::size_t n = std::min(distance + done, length - done);
    std::memcpy(at + done, from, n);
    done += n;
  }
}

}  // namespace

// Stream header: the decoded size is in bytes 0 to 3, the stored size (header included) in bytes 4
// to 7, and the escape byte in byte 8. With a null destination it only returns the decoded size.
// Otherwise it returns the decoded size, or -1 for any malformed input.
int DecompressArchiveDataChecked(const void* source, std::size_t sourceSize, void* destination,
                                 std::size_t destinationSize) {
  const auto* src = static_cast<const unsigned char*>(source);
  if (sourceSize < static_cast<std::size_t>(kArchivePackHeaderSize)) return -1;
  const std::uint32_t decoded = Read32(src);
  const std::uint32_t stored = Read32(src + 4);
  const unsigned escape = src[8];
  // The decoded size must fit the int return value, and the stored size must cover the header and
  // lie within the source. The decoded size may not exceed kArchiveMaxExpansion times the payload,
  // which bounds the work a short stream can ask for.
  if (decoded > 0x7FFFFFFFu || stored < static_cast<std::uint32_t>(kArchivePackHeaderSize) || stored > sourceSize ||
      decoded > std::uint64_t{stored - kArchivePackHeaderSize} * kArchiveMaxExpansion)
    return -1;
  if (destination == nullptr) return static_cast<int>(decoded);
  // The destination must hold the whole declared size, even for a stream that would decode less.
  if (decoded > destinationSize) return -1;
  auto* dst = static_cast<unsigned char*>(destination);
  std::size_t in = kArchivePackHeaderSize;
  std::size_t out = 0;
  // 0 can mark "none" because every real distance is at least 1.
  std::size_t previous = 0;  // no back reference yet
  while (in < stored) {
    const unsigned b = src[in++];
    if (b != escape) {
      if (out >= decoded) return -1;
      dst[out++] = static_cast<unsigned char>(b);
      continue;
    }
    // An escape byte at the very end of the stream has no code after it.
    if (in >= stored) return -1;
    unsigned c = src[in++];
    // The escape byte written twice stands for one literal escape byte.
    if (c == escape) {
      if (out >= decoded) return -1;
      dst[out++] = static_cast<unsigned char>(escape);
      continue;
    }
    // Codes above the escape are stored one higher, so no code takes the escape's own value. Bits
    // 3 to 7 hold the low length bits, bit 2 flags an extra length byte, and bits 0 and 1 give the
    // distance kind. Example: with escape 0x10, code 0x2A drops to 0x29. The length is 5 + 4 = 9,
    // bit 2 is clear, and kind 1 means a two-byte distance follows.
    if (c > escape) c -= 1;
    std::size_t length = c >> 3;
    if (c & 4) {
      if (in >= stored) return -1;
      // The extra byte supplies length bits 5 to 12, so lengths run from 4 to 8195.
      length |= static_cast<std::size_t>(src[in++]) << 5;
    }
    length += 4;
    std::size_t distance;
    switch (c & 3) {
      case 0:
        if (stored - in < 1) return -1;
        // Distances are stored minus one, so a stored 0 means one byte back.
        distance = src[in] + 1u;
        in += 1;
        break;
      case 1:
        if (stored - in < 2) return -1;
        distance = Read16(src + in) + 1u;
        in += 2;
        break;
      case 2:
        if (stored - in < 3) return -1;
        distance = (Read16(src + in) | (static_cast<std::size_t>(src[in + 2]) << 16)) + 1u;
        in += 3;
        break;
      default:
        // Kind 3 repeats the previous back reference's distance.
        if (previous == 0) return -1;
        distance = previous;
        break;
    }
    // The distance must point inside what is already written, and the copy must not run past the
    // declared size.
    if (distance > out || length > decoded - out) return -1;
    CopyBackReference(dst + out, distance, length);
    out += length;
    previous = distance;
  }
  // Every declared byte must be produced; a stream that ends early fails.
  if (out != decoded) return -1;
  return static_cast<int>(decoded);
}

// Both sizes come from the stream's own header, so the source must hold the stored count of bytes
// and the destination the decoded count.
int DecompressArchiveData(const void* source, void* destination) {
  // Callers of this form hold a whole stream; its header bounds the work.
  const auto* src = static_cast<const unsigned char*>(source);
  return DecompressArchiveDataChecked(source, Read32(src + 4), destination, Read32(src));
}

// Builds the search form of one path component, stopping at the first separator or at the end.
// ASCII lowercase letters become uppercase, while double-byte characters of charSet are copied
// unchanged. More than 255 bytes gives -1. The checksum is the byte sum cut to 16 bits.
int MakeArchiveNameForKind(ArchiveName* out, int charSet, const char* component, int* lengthOut) {
  // The zeroing supplies the padding that NameEquals compares.
  std::memset(out, 0, sizeof(*out));
  unsigned sum = 0;
  int length = 0;
  const char* p = component;
  while (*p != '\0' && !IsSeparator(*p)) {
    // A lead byte with nothing after it is taken as a single byte.
    if (IsDoubleByteLead(p, charSet) && p[1] != '\0') {
      if (length + 2 > 255) return -1;
      out->name[length++] = static_cast<unsigned char>(p[0]);
      out->name[length++] = static_cast<unsigned char>(p[1]);
      sum += static_cast<unsigned char>(p[0]) + static_cast<unsigned char>(p[1]);
      p += 2;
      continue;
    }
    if (length + 1 > 255) return -1;
    unsigned char c = static_cast<unsigned char>(*p++);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    out->name[length++] = c;
    sum += c;
  }
  // The units always include at least one zero byte: "ABC" needs 1 unit, while "ABCD" needs 2 and
  // ends in four zeros.
  out->units = static_cast<std::uint16_t>((length + 4) / 4);
  out->checksum = static_cast<std::uint16_t>(sum);
  if (lengthOut != nullptr) *lengthOut = length;
  return 0;
}

int MakeArchiveName(ArchiveName* out, const ArchiveRecord* archive, const char* component, int* length) {
  return MakeArchiveNameForKind(out, archive->charSet, component, length);
}

int ClearArchive(ArchiveRecord* archive) {
  std::memset(archive, 0, sizeof(*archive));
  return 0;
}

// Checks a descrambled header against the archive's size and fills the
// record's header, code page and table offsets.
int ParseArchiveHeader(ArchiveRecord* a, const unsigned char* bytes, std::uint32_t available, std::uint32_t size) {
  // available is how many descrambled bytes can be read; size is the archive's whole length, used
  // for the range checks.
  if (available < static_cast<std::uint32_t>(kArchiveHeaderSize) || bytes[0] != 'T' || bytes[1] != 'V') return -1;
  ArchiveHeader h;
  h.magic[0] = 'T';
  h.magic[1] = 'V';
  h.version = Read16(bytes + 2);
  h.tableSize = Read32(bytes + 4);
  h.dataStart = Read32(bytes + 8);
  h.tableStart = Read32(bytes + 12);
  h.fileTableOffset = Read32(bytes + 16);
  h.dirTableOffset = Read32(bytes + 20);
  if (h.version > kArchiveMaxVersion) return -1;
  int codePage = 0;
  // Only a version 4 header carries a code page after the shared fields.
  if (h.version == 4) {
    if (available < static_cast<std::uint32_t>(kArchiveHeaderSize) + 4) return -1;
    codePage = static_cast<int>(Read32(bytes + 24));
  }
  // The table block must lie inside the archive, and the data start may not pass its end.
  if (!Fits(h.tableStart, h.tableSize, size) || h.dataStart > size) return -1;
  // The file table must start within the table block, and the record at the directory table's
  // start must fit in it.
  if (h.fileTableOffset > h.tableSize || !Fits(h.dirTableOffset, kArchiveDirRecordSize, h.tableSize)) return -1;
  a->header = h;
  a->codePage = codePage;
  // The character set steers double-byte scanning of names. Any code page not listed gives 0.
  switch (codePage) {
    case 932: a->charSet = CHARSET_SHIFT_JIS; break;
    case 949: a->charSet = CHARSET_CP949; break;
    case 950: a->charSet = CHARSET_CP950; break;
    case 936: a->charSet = CHARSET_CP936; break;
    default: a->charSet = 0; break;
  }
  a->fileTable = h.fileTableOffset;
  a->dirTable = h.dirTableOffset;
  // Lookups start at offset 0 of the directory table.
  a->currentDir = 0;
  a->size = size;
  return 0;
}

// Picks the key under which the first bytes show the magic; -1 when neither does.
int ChooseArchiveKey(ArchiveRecord* a, const unsigned char* first8, const char* keyString) {
  unsigned char probe[8];
  BuildArchiveKey(keyString, a->key);
  std::memcpy(probe, first8, 8);
  ScrambleArchiveBytes(8, probe, 0, a->key);
  if (probe[0] == 'T' && probe[1] == 'V') return 0;
  GetAlternativeArchiveKey(a->key);
  std::memcpy(probe, first8, 8);
  ScrambleArchiveBytes(8, probe, 0, a->key);
  return (probe[0] == 'T' && probe[1] == 'V') ? 0 : -1;
}

// Descrambles the caller's image in place and keeps pointers into it, so the image must stay valid
// while the record uses it. At least 8 bytes are needed for the key probe. A record that is
// already open is refused.
int OpenArchiveFromMemory(ArchiveRecord* a, void* image, int size, const char* keyString) {
  if (a->open || image == nullptr || size < 8) return -1;
  auto* bytes = static_cast<unsigned char*>(image);
  if (ChooseArchiveKey(a, bytes, keyString) != 0) return -1;
  ScrambleArchiveBytes(size, bytes, 0, a->key);
  if (ParseArchiveHeader(a, bytes, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size)) != 0) {
    // Hand the caller its image back as it was.
    ScrambleArchiveBytes(size, bytes, 0, a->key);
    return -1;
  }
  a->image = bytes;
  a->table = bytes + a->header.tableStart;
  a->memoryMode = 1;
  a->imageOwnedByCaller = 1;
  a->open = 1;
  return 0;
}

// Looks in the current directory for a directory entry with this name. Its dataOffset is a
// directory-table offset. The child record is checked before currentDir changes, so a failure
// leaves currentDir where it was.
int EnterArchiveSubdir(ArchiveRecord* a, const ArchiveName* name) {
  DirRecord dir;
  if (!ReadDirRecord(a, a->currentDir, &dir)) return -1;
  const int entrySize = ArchiveEntrySize(a);
  for (std::uint32_t i = 0; i < dir.count; ++i) {
    ArchiveEntry e;
    if (ReadArchiveEntry(a, dir.firstEntry + i * entrySize, &e) != 0) return -1;
    if (!(e.attributes & kArchiveDirectoryAttribute) || !NameEquals(a, e.nameOffset, name)) continue;
    DirRecord child;
    if (!ReadDirRecord(a, e.dataOffset, &child)) return -1;
    a->currentDir = e.dataOffset;
    return 0;
  }
  return -1;
}

// ".", a lone separator and ".." are special only as the whole path. Any other path is walked
// component by component from the current directory, or from the root when it starts with a
// separator. A nonzero restore returns to the start directory on failure; zero leaves the record
// at the last directory entered. lastName receives the last component that was entered.
int ChangeArchiveDir(ArchiveRecord* a, const char* path, int restore, ArchiveName* lastName) {
  const std::uint32_t start = a->currentDir;
  if (std::strcmp(path, ".") == 0) return 0;
  if ((path[0] == '\\' || path[0] == '/') && path[1] == '\0') {
    a->currentDir = 0;
    return 0;
  }
  if (std::strcmp(path, "..") == 0) {
    DirRecord dir;
    // A parent of 0xFFFFFFFF means there is nothing to go up to.
    if (!ReadDirRecord(a, a->currentDir, &dir) || dir.parent == 0xFFFFFFFFu) return -1;
    DirRecord parent;
    if (!ReadDirRecord(a, dir.parent, &parent)) return -1;
    a->currentDir = dir.parent;
    return 0;
  }
  const char* p = path;
  if (IsSeparator(*p)) {
    a->currentDir = 0;
    while (IsSeparator(*p)) ++p;
  }
  while (*p != '\0') {
    ArchiveName name;
    int length = 0;
    if (MakeArchiveName(&name, a, p, &length) != 0 || EnterArchiveSubdir(a, &name) != 0) {
      if (restore) a->currentDir = start;
      return -1;
    }
    if (lastName != nullptr) *lastName = name;
    // Step over the component as the name scan saw it.
    const char* q = p;
    while (*q != '\0' && !IsSeparator(*q)) {
      if (IsDoubleByteLead(q, a->charSet) && q[1] != '\0') q += 2;
      else q += 1;
    }
    p = q;
    while (IsSeparator(*p)) ++p;
  }
  return 0;
}

// Index of the last backslash, slash (or, with colon, colon) outside
// double-byte characters; -1 when there is none.
static int LastSeparator(const char* path, int charSet, bool colon) {
  // Double-byte characters are skipped whole because a trail byte can have a separator's value.
  // Example: "a\b\c" gives 3.
  int last = -1;
  for (int i = 0; path[i] != '\0';) {
    if (IsDoubleByteLead(path + i, charSet) && path[i + 1] != '\0') {
      i += 2;
      continue;
    }
    if (IsSeparator(path[i]) || (colon && path[i] == ':')) last = i;
    ++i;
  }
  return last;
}

// Splits the path at the last separator: "data\img\a.png" enters "data\img" (separator at 8) and
// looks for "a.png", while "\a.png" searches the root. Only non-directory entries match.
// currentDir is back at its starting value on every return.
int FindArchiveEntry(ArchiveRecord* a, const char* path, ArchiveEntry* out) {
  const std::uint32_t start = a->currentDir;
  const char* name = path;
  const int sep = LastSeparator(path, a->charSet, false);
  if (sep >= 0) {
    // dir holds up to 259 characters plus the terminator.
    if (sep >= 260) return -1;
    char dir[261];
    std::memcpy(dir, path, sep);
    dir[sep] = '\0';
    if (sep == 0) std::strcpy(dir, "\\");
    if (ChangeArchiveDir(a, dir, 1, nullptr) != 0) {
      a->currentDir = start;
      return -1;
    }
    name = path + sep + 1;
  }
  ArchiveName search;
  int result = -1;
  DirRecord dir;
  if (MakeArchiveName(&search, a, name, nullptr) == 0 && ReadDirRecord(a, a->currentDir, &dir)) {
    const int entrySize = ArchiveEntrySize(a);
    for (std::uint32_t i = 0; i < dir.count; ++i) {
      ArchiveEntry e;
      if (ReadArchiveEntry(a, dir.firstEntry + i * entrySize, &e) != 0) break;
      if ((e.attributes & kArchiveDirectoryAttribute) || !NameEquals(a, e.nameOffset, &search)) continue;
      *out = e;
      result = 0;
      break;
    }
  }
  a->currentDir = start;
  return result;
}

// Reports the absolute position of the entry's stored data and its unpacked size. A pending image
// load is waited for before the table is read.
int FindArchiveFile(ArchiveRecord* a, const char* path, int* dataPosition, int* size) {
  if (!a->open) return -1;
  if (a->imageLoadPending) WaitArchiveImage(a);
  ArchiveEntry e;
  if (FindArchiveEntry(a, path, &e) != 0) return -1;
  const std::uint64_t position = static_cast<std::uint64_t>(a->header.dataStart) + e.dataOffset;
  // Packed entries are range-checked by their packed length.
  const std::uint32_t stored = e.packedSize != kArchiveStoredUnpacked ? e.packedSize : e.size;
  // The stored bytes must lie inside the archive, and both reported values must fit in an int.
  if (!Fits(position, stored, a->size) || position > 0x7FFFFFFF || e.size > 0x7FFFFFFF) return -1;
  if (dataPosition != nullptr) *dataPosition = static_cast<int>(position);
  if (size != nullptr) *size = static_cast<int>(e.size);
  return 0;
}

// Here a colon also counts as a separator: "C:x.txt" gives directory "C" and name "x.txt".
// "\x.txt" gives "\", and a path with no separator gives an empty directory and the whole path as
// the name. At most 260 bytes are written to each buffer.
int SplitArchivePath(const char* path, char* directory, char* name, int charSet) {
  const int sep = LastSeparator(path, charSet, true);
  const char* rest = path + sep + 1;
  if (std::strlen(rest) >= 260 || sep >= 260) return -1;
  if (directory != nullptr) {
    if (sep < 0) {
      directory[0] = '\0';
    } else if (sep == 0) {
      std::strcpy(directory, "\\");
    } else {
      std::memcpy(directory, path, sep);
      directory[sep] = '\0';
    }
  }
  if (name != nullptr) std::strcpy(name, rest);
  return 0;
}

// Returns 1 on a match and 0 otherwise. Bytes are compared exactly, with no case folding. '?'
// takes one character (two bytes for a double-byte one), and '*' takes any run. Example:
// "ab.c.txt" against "*.txt" stops at the first '.', then fails on 'c' against 't', and returns 0.
int MatchArchiveWildcard(const char* name, const char* pattern, int charSet) {
  const char* n = name;
  const char* p = pattern;
  auto charLength = [charSet](const char* s) { return (IsDoubleByteLead(s, charSet) && s[1] != '\0') ? 2 : 1; };
  while (*p != '\0') {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (*p == '\0') return 1;
      // After a '*', a '?' simply takes the next character at the loop's '?' step.
      if (*p == '?') continue;
      // Up to the first occurrence of the next pattern character; no backtracking.
      const int want = charLength(p);
      while (*n != '\0' && !(charLength(n) == want && std::memcmp(n, p, want) == 0)) n += charLength(n);
      if (*n == '\0') return 0;
      continue;
    }
    if (*n == '\0') return 0;
    if (*p == '?') {
      n += charLength(n);
      ++p;
      continue;
    }
    const int length = charLength(p);
    if (charLength(n) != length || std::memcmp(n, p, length) != 0) return 0;
    n += length;
    p += length;
  }
  return *n == '\0' ? 1 : 0;
}
