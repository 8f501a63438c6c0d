// TVA archives opened from memory: the header, the name, file and directory
// tables, directory changes, and every member read whole and by seeks
// (stored and packed).
#include "fuzz/archive_target.h"

namespace {

void ReadMember(ArchiveRecord* archive, const char* path) {
  ArchiveMember member;
  if (OpenArchiveMember(&member, archive, path, 0) != 0) return;
  unsigned char buffer[4096];
  int total = 0;
  for (int got; (got = ReadArchiveMember(&member, buffer, sizeof buffer)) > 0;) total += got;
  if (static_cast<std::uint32_t>(total) > member.entry.size) fuzz::Fail("a member gave more than its size");
  SeekArchiveMember(&member, -3, 2);
  ReadArchiveMember(&member, buffer, 10);
  SeekArchiveMember(&member, 1, 0);
  ReadArchiveMember(&member, buffer, 2);
  CloseArchiveMember(&member);
}

}  // namespace

FUZZ_TARGET(tva_memory) {
  if (size > 0x7FFFFFFF) return 0;
  const int blocks = fuzz::TarvoBlocks();
  std::vector<unsigned char> image = fuzz::ScrambledArchive(data, size);
  const std::vector<unsigned char> original = image;
  ArchiveRecord archive;
  ClearArchive(&archive);
  if (OpenArchiveFromMemory(&archive, image.data(), static_cast<int>(image.size()), nullptr) == 0) {
    for (const char* name : fuzz::kArchiveNames) ReadMember(&archive, name);
    if (ChangeArchiveDir(&archive, "SUB\\DEEP", 0, nullptr) == 0) ReadMember(&archive, "C");
    // The size given is the decoded one; the stored bytes must lie inside.
    int position = 0, memberSize = 0;
    ArchiveEntry entry;
    if (FindArchiveFile(&archive, "A.PNG", &position, &memberSize) == 0 &&
        FindArchiveEntry(&archive, "A.PNG", &entry) == 0) {
      const std::uint64_t stored = entry.packedSize != kArchiveStoredUnpacked ? entry.packedSize : entry.size;
      if (position < 0 || memberSize < 0 || static_cast<std::uint64_t>(position) + stored > size)
        fuzz::Fail("a member was placed outside the archive");
    }
    CloseArchive(&archive);
  }
  if (image != original) fuzz::Fail("the caller's archive image was changed");
  fuzz::CheckTarvoHeap(blocks);
  return 0;
}
