// TVA archives: a directory tree of files in one file (or one block of
// memory), scrambled with a 12-byte key and optionally compressed member by
// member. Any directory component D of a path can be served by a file
// "D.TVA" lying where D would lie.
//
// Every integer is little-endian. Offsets and sizes read from an archive are
// checked against the archive's size before use; a bad archive is refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarvo/core/file_access.h"

constexpr int kArchiveKeySize = 12;
constexpr int kArchiveMaxVersion = 4;
constexpr int kArchiveHeaderSize = 24;  // 28 in version 4
constexpr int kArchiveDirRecordSize = 16;
constexpr int kArchivePackHeaderSize = 9;
constexpr std::uint32_t kArchiveStoredUnpacked = 0xFFFFFFFFu;
// The most one stored byte of a packed stream can decode to: a back
// reference of 3 code bytes makes up to 8195 bytes. A decoded size beyond
// (stored size - header) times this is refused before anything is allocated.
constexpr std::uint32_t kArchiveMaxExpansion = 2732;
constexpr std::uint32_t kArchiveDirectoryAttribute = 0x10;
constexpr int kArchiveSlotCount = 512;
constexpr int kArchiveFileCount = 512;
constexpr FileHandle kArchiveFileHandleBit = 0xF0000000u;

// The key constants of the format, shared with our packer.
constexpr unsigned char kArchiveKeyFill = 0xA7;
constexpr unsigned char kArchiveAlternativeKeyByte = 0xB4;

struct ArchiveHeader {
  char magic[2];  // "TV"
  std::uint16_t version;
  std::uint32_t tableSize;
  std::uint32_t dataStart;
  std::uint32_t tableStart;
  std::uint32_t fileTableOffset;  // relative to the table block
  std::uint32_t dirTableOffset;   // relative to the table block
};

// A search name as the lookups compare it.
struct ArchiveName {
  std::uint16_t units;     // length in 4-byte units
  std::uint16_t checksum;  // 16-bit sum of the search name's bytes
  unsigned char name[260];
};

struct ArchiveRecord {
  ArchiveHeader header;
  int codePage;  // version 4, else 0
  int charSet;   // 932 -> 1, 949 -> 2, 950 -> 3, 936 -> 4, other -> 0
  unsigned char* image;  // memory mode
  DiskFile* file;        // file mode
  unsigned char* table;  // the table block (points into the image in memory mode)
  std::uint32_t fileTable, dirTable;  // offsets in the table block; names start at 0
  std::uint32_t currentDir;           // offset of the current directory record in the directory table
  unsigned char key[kArchiveKeySize];
  int memoryMode;
  int imageOwnedByCaller;
  std::uint32_t size;  // image or file size
  int imageLoadPending;
  DiskFile* loadFile;
  int open;
  // File mode: the same file opened once more without a reader thread, for
  // the reads a caller waits for anyway (null when it could not be opened:
  // those reads then go through `file`).
  DiskFile* directFile;
  // File mode: the whole archive file mapped read-only (null when it could
  // not be mapped): waited reads of members copy from it and descramble in
  // the same pass, without a read call. The file's handle is kept to check,
  // before each such read, that the file still holds the bytes (a mapped
  // page past a shortened file's end cannot be read).
  const unsigned char* mappedFile;
  void* mappedFileHandle;
  // File mode: the member whose asynchronous read `file` runs now, or null.
  // The file's reader keeps one read's count at a time, so another read of
  // `file` first finishes that one into its own member.
  struct ArchiveMember* fileReader;
};

// One member of the file table.
struct ArchiveEntry {
  std::uint32_t nameOffset;
  std::uint32_t attributes;
  std::uint64_t creationTime;
  std::uint64_t accessTime;
  std::uint64_t writeTime;
  std::uint32_t dataOffset;  // file: relative to the data start; directory: its directory record
  std::uint32_t size;        // decoded size
  std::uint32_t packedSize;  // stored size, or kArchiveStoredUnpacked
  std::uint32_t tableOffset; // where this entry lies in the file table
};

struct ArchiveMember {
  ArchiveRecord* archive;
  ArchiveEntry entry;
  unsigned char* decoded;  // packed members, decoded whole at open
  unsigned char* stored;   // packed data while its read is pending
  int position;
  int endFlag;
  int async;
  int pending;  // 0 none, 1 packed read pending, 2 plain read pending
  std::uint32_t pendingFilePos;
  unsigned char* pendingDest;
  int pendingLength;
  int failed;  // the packed data did not decode: reads give nothing
};

// Records.
int ClearArchive(ArchiveRecord* archive);
int OpenArchiveFromMemory(ArchiveRecord* archive, void* image, int size, const char* keyString);
int OpenArchiveOnDisk(ArchiveRecord* archive, const char* path, const char* keyString);
int LoadArchiveImageFile(ArchiveRecord* archive, const char* path, const char* keyString, int async);
int PollArchiveImage(ArchiveRecord* archive);
void* WaitArchiveImage(ArchiveRecord* archive);
int ReleaseArchiveRecord(ArchiveRecord* archive);
int CloseArchive(ArchiveRecord* archive);
int FindArchiveFile(ArchiveRecord* archive, const char* path, int* dataPosition, int* size);
// The decoded size; with a null destination only the size from the header.
// -1 when the stream is damaged. sourceSize bounds what may be read and
// destinationSize what may be written.
int DecompressArchiveData(const void* source, void* destination);
int DecompressArchiveDataChecked(const void* source, std::size_t sourceSize, void* destination,
                                 std::size_t destinationSize);
int ScrambleArchiveBytes(int count, void* buffer, std::uint32_t filePosition, const unsigned char* key);
// Copies count scrambled bytes from source (which lay at filePosition in the
// archive) to destination descrambled, in one pass; the two must not overlap.
void CopyScrambledBytes(void* destination, const void* source, int count, std::uint32_t filePosition,
                        const unsigned char* key);
int ReadScrambledBytes(int filePosition, DiskFile* file, void* buffer, int count, const unsigned char* key);
int BuildArchiveKey(const char* keyString, unsigned char key[kArchiveKeySize]);
void GetAlternativeArchiveKey(unsigned char key[kArchiveKeySize]);
int MakeArchiveName(ArchiveName* out, const ArchiveRecord* archive, const char* component, int* length);
// The same by char-set kind; the packer uses it too.
int MakeArchiveNameForKind(ArchiveName* out, int charSet, const char* component, int* length);

int EnterArchiveSubdir(ArchiveRecord* archive, const ArchiveName* name);
int ChangeArchiveDir(ArchiveRecord* archive, const char* path, int restore, ArchiveName* lastName);
int FindArchiveEntry(ArchiveRecord* archive, const char* path, ArchiveEntry* entry);
int SplitArchivePath(const char* path, char* directory, char* name, int charSet);
int MatchArchiveWildcard(const char* name, const char* pattern, int charSet);
int MakeArchiveFullPath(const char* path, char* out);
// Reads the entry at an offset of the file table, checked; 0 or -1.
int ReadArchiveEntry(const ArchiveRecord* archive, std::uint32_t offset, ArchiveEntry* entry);
int ArchiveEntrySize(const ArchiveRecord* archive);

// Members.
int OpenArchiveMember(ArchiveMember* member, ArchiveRecord* archive, const char* path, int async);
int ServiceArchiveMember(ArchiveMember* member);
int ReadArchiveMember(ArchiveMember* member, void* buffer, int count);
int SeekArchiveMember(ArchiveMember* member, int offset, int origin);
int TellArchiveMember(ArchiveMember* member);
int IsArchiveMemberEof(ArchiveMember* member);
int CloseArchiveMember(ArchiveMember* member);

// Slots.
int OpenArchiveByPath(int hint, const char* path, int load, int async);
int CloseUnusedArchives();
int CloseAllArchives();
int ResolveArchivePath(const char* path, int* slot, char* archiveName, char* innerPath);
ArchiveRecord* GetArchiveSlotRecord(int slot);
int ReleaseArchiveSlot(int slot);

// The archive-aware file set.
FileHandle OpenArchiveFile(const char* path, int readCache, int reserved, int async);
int CloseArchiveFile(FileHandle file);
int TellArchiveFile(FileHandle file);
int SeekArchiveFile(FileHandle file, int offset, int origin);
std::size_t ReadArchiveFile(void* buffer, std::size_t size, std::size_t count, FileHandle file);
int IsArchiveFileEof(FileHandle file);
int IsArchiveFileReady(FileHandle file);
int SetArchiveCurrentDir(const char* path);
int GetArchiveCurrentDir(char* buffer);
FindHandle FindFirstArchiveFile(const char* pattern, FileFindInfo* info);
int FindNextArchiveFile(FindHandle find, FileFindInfo* info);
int FindCloseArchiveFile(FindHandle find);
