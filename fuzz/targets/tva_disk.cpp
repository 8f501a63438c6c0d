// TVA archives read from disk through the engine's archive-aware file set:
// the archive "fz.TVA" serves the directory "fz", so the slot table, the
// header and tables read by pieces, member reads (plain, read-ahead and
// asynchronous), seeks and directory searches all see the input.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/archive_target.h"
#include "tarvo/core/file_access.h"

namespace {

struct Place {
  std::string posix;    // the archive file
  std::string windows;  // the directory it serves, as the engine names it
};

const Place& ThePlace() {
  static const Place place = [] {
    const char* folder = fuzz::MakeTemporaryFolder("tva_disk_fuzz");
    Place p;
    p.posix = std::string(folder) + "/fz.TVA";
    p.windows = "C:" + std::string(folder) + "/fz";
    for (char& c : p.windows)
      if (c == '/') c = '\\';
    SetFileFunctionTable(nullptr);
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

void ReadWhole(const std::string& path, int readCache, int async) {
  const FileHandle file = OpenEngineFile(path.c_str(), readCache, 1, async);
  if (file == 0) return;
  while (IsEngineFileReady(file) == 0) usleep(100);
  unsigned char buffer[3000];
  while (ReadEngineFile(buffer, 1, sizeof buffer, file) > 0) {
    while (IsEngineFileReady(file) == 0) usleep(100);
  }
  SeekEngineFile(file, -5, 2);
  ReadEngineFile(buffer, 1, 20, file);
  TellEngineFile(file);
  CloseEngineFile(file);
}

}  // namespace

FUZZ_TARGET(tva_disk) {
  const Place& place = ThePlace();
  if (size > 0x7FFFFFFF) return 0;
  const int blocks = fuzz::TarvoBlocks();
  const int threads = fuzz::ThreadCount();
  const std::vector<unsigned char> image = fuzz::ScrambledArchive(data, size);
  std::FILE* out = std::fopen(place.posix.c_str(), "wb");
  if (out == nullptr) fuzz::Fail("cannot write the archive file");
  if (!image.empty()) std::fwrite(image.data(), 1, image.size(), out);
  std::fclose(out);

  // An archive that does not open fails the same way for every name (each
  // try starts and ends a reader thread, most of the target's time): one
  // try is enough.
  int slot = -1;
  if (ResolveArchivePath((place.windows + "\\" + fuzz::kArchiveNames[0]).c_str(), &slot, nullptr, nullptr) != 0) {
    CloseAllArchives();
    fuzz::WaitForThreadsToEnd(threads);
    fuzz::CheckTarvoHeap(blocks);
    return 0;
  }
  ReleaseArchiveSlot(slot);
  int round = 0;
  for (const char* name : fuzz::kArchiveNames) {
    ReadWhole(place.windows + "\\" + name, round == 1, round == 2);
    round = (round + 1) % 3;
  }
  const FileFunctionTable* files = GetArchiveFileFunctions();
  FileFindInfo info;
  const FindHandle find = files->findFirst((place.windows + "\\*").c_str(), &info);
  if (find != -1) {
    for (int i = 0; i < 64 && files->findNext(find, &info) == 0; ++i) {
    }
    files->findClose(find);
  }
  CloseAllArchives();
  fuzz::WaitForThreadsToEnd(threads);
  fuzz::CheckTarvoHeap(blocks);
  return 0;
}
