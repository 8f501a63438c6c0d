// OrviFileSystem: finds and reads every file the engine loads. A name is
// looked for in 16 pack slots, each first as a plain file under the slot's
// directory and then inside the slot's "PACK" file, and finally under the
// bare name. Buffers read whole are decoded when they are LZSS blocks.
//
// "PACK" file (little-endian): "PACK", u32 entry count N, N 80-byte
// PackEntry records sorted by key (unsigned), then the members' data.
// Pack files are outside input: counts, offsets and sizes are checked
// against the file before use, and a bad pack or member is refused with a
// log line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

class CLock;

struct PackEntry {
  char name[64];          // not read by the engine
  std::uint32_t key;      // CRC-32 of the normalised path
  std::uint32_t spare;    // not used by the engine
  std::uint32_t offset;   // from the start of the pack file
  std::uint32_t size;
};
static_assert(sizeof(PackEntry) == 80);

struct PackSlot {
  char directory[260];  // empty or ending in '\'
  char packPath[260];
  HANDLE pack;          // INVALID_HANDLE_VALUE without a pack
  PackEntry* entries;
  std::uint32_t count;
  std::uint64_t packSize;
};

struct FileHandle {
  HANDLE file;
  int pack;             // 1: an entry of a pack file
  std::uint32_t start;  // where the data begins in the file
  std::uint32_t size;
  FILETIME creationTime;
  FILETIME lastAccessTime;
  FILETIME lastWriteTime;
  char path[260];
};

class OrviFileSystem {
 public:
  static constexpr int kSlotCount = 16;

  static bool Initialize();
  static void Finalize();
  static void MountPack(int slot, const char* directory, const char* packFile);

  // Reads the whole file into a new OrviMemory block (decoded); with a null
  // buffer only tests that it exists.
  static bool LoadFile(const char* name, void** buffer, unsigned* size);
  static bool LoadFromPack(const char* keyPath, int slot, void** buffer, unsigned* size);
  static bool FindPackEntry(const PackEntry* table, std::uint32_t count, const char* normalisedPath,
                            std::uint32_t* offset, std::uint32_t* size, std::uint32_t* spare);
  // The path under which the name would be read (260 bytes at out).
  static bool ResolvePath(char* outPath, const char* name);

  // Streaming: raw bytes, no LZSS decoding.
  static FileHandle* Open(const char* name, bool readOnly);
  static FileHandle* OpenPlainFile(const char* path, bool readOnly);
  static FileHandle* OpenPackEntry(const char* keyPath, int slot, bool readOnly);
  static void Close(FileHandle* file);
  static std::uint32_t GetSize(const FileHandle* file);
  // Reads at most up to the end of the entry; returns the bytes delivered.
  static std::uint32_t Read(FileHandle* file, std::uint32_t size, void* buffer);
  // origin 0: current position, 1: start, 2: end; any other keeps the
  // current position. False (position unchanged) outside start..end.
  static bool Seek(FileHandle* file, int offset, int origin);

  // Replaces an LZSS block by its decoded bytes; other data stays as it is.
  static bool DecodeIfCompressed(void** buffer, unsigned* size);

  static const PackSlot& Slot(int slot);
  static CLock& Lock();
};
