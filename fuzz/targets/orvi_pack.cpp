// Orvi "PACK" files: mounting (the header and the sorted entry table), then
// the members the seed packs hold, loaded whole (LZSS blocks decoded) and
// streamed with seeks.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_target.h"
#include "orvi/core/app.h"
#include "orvi/core/file_system.h"
#include "orvi/core/memory.h"

namespace {

struct Place {
  std::string posix;
  std::string windows;
};

const Place& ThePlace() {
  static const Place place = [] {
    const char* folder = fuzz::MakeTemporaryFolder("orvi_pack_fuzz");
    Place p;
    p.posix = std::string(folder) + "/Data.bin";
    p.windows = "C:" + p.posix;
    for (char& c : p.windows)
      if (c == '/') c = '\\';
    OrviApp::SetProgramDirectory("");
    OrviFileSystem::Initialize();
    // Every name is first looked for as a plain file, without regard to
    // case: an empty current folder keeps those searches short.
    if (chdir(folder) != 0) fuzz::Fail("cannot enter the temporary folder");
    // Plain buffers: they outlive every static destructor.
    static char file[128], made[128];
    std::snprintf(file, sizeof file, "%s", p.posix.c_str());
    std::snprintf(made, sizeof made, "%s", p.posix.substr(0, p.posix.rfind('/')).c_str());
    std::atexit([] {
      std::remove(file);
      std::remove(made);
    });
    return p;
  }();
  return place;
}

// Names of the seed packs' members; none exists as a plain file.
const char* const kMembers[] = {"Graph/Ball.png", "SOUND\\SHOT.WAV", "Text/Packed.txt", "Text/Empty.txt"};

}  // namespace

FUZZ_TARGET(orvi_pack) {
  const Place& place = ThePlace();
  std::FILE* out = std::fopen(place.posix.c_str(), "wb");
  if (out == nullptr) fuzz::Fail("cannot write the pack file");
  if (size > 0) std::fwrite(data, 1, size, out);
  std::fclose(out);

  OrviFileSystem::MountPack(0, "Fz_No_Such_Dir", place.windows.c_str());
  const PackSlot& slot = OrviFileSystem::Slot(0);
  if (slot.pack != INVALID_HANDLE_VALUE && 8 + std::uint64_t{slot.count} * sizeof(PackEntry) > size)
    fuzz::Fail("a pack was mounted with a table larger than the file");
  for (int i = 0; i < 4; ++i) {
    const char* name = kMembers[i];
    void* buffer = nullptr;
    unsigned loaded = 0;
    // Whole loads (LZSS decoded) for two members, streams for the others.
    if (i % 2 == 0) {
      if (OrviFileSystem::LoadFile(name, &buffer, &loaded)) OrviMemory::Free(buffer);
      continue;
    }
    FileHandle* file = OrviFileSystem::Open(name, true);
    if (file == nullptr) continue;
    unsigned char bytes[512];
    std::uint32_t total = 0;
    for (std::uint32_t got; (got = OrviFileSystem::Read(file, sizeof bytes, bytes)) > 0;) total += got;
    if (total > OrviFileSystem::GetSize(file)) fuzz::Fail("a pack member gave more than its size");
    OrviFileSystem::Seek(file, -4, 2);
    OrviFileSystem::Read(file, 16, bytes);
    OrviFileSystem::Close(file);
  }
  OrviFileSystem::MountPack(0, "", "");
  return 0;
}
