// Orvi OAG image archives read through the engine's file system: the head,
// the entries up to the one named, raw and LZSS pixels, then the picture
// written into surface memory of every 16- and 32-bit format.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "orvi/core/app.h"
#include "orvi/core/file_system.h"
#include "orvi/graphics/oag_loader.h"

namespace {

// Makes a temporary folder once and returns the archive's path inside it in Windows form, for
// example "/tmp/x/Fz.oag" becoming "C:\tmp\x\Fz.oag".
std::string ThePath() {
  static char windows[160];
  static const bool ready = [] {
    const char* folder = fuzz::MakeTemporaryFolder("orvi_oag_fuzz");
    // These are static because the atexit lambda captures nothing, so it can only reach static
    // storage.
    static char file[128], made[128];
    std::snprintf(made, sizeof made, "%s", folder);
    std::snprintf(file, sizeof file, "%s/Fz.oag", folder);
    std::snprintf(windows, sizeof windows, "C:%s", file);
    for (char* c = windows; *c; ++c)
      if (*c == '/') *c = '\\';
    OrviApp::SetProgramDirectory("");
    OrviFileSystem::Initialize();
    // The file is removed before its folder, which must be empty before it can be removed.
    std::atexit([] {
      std::remove(file);
      std::remove(made);
    });
    return true;
  }();
  (void)ready;
  return windows;
}

}  // namespace

FUZZ_TARGET(orvi_oag) {
  const std::string archive = ThePath();
  // Dropping "C:" and turning backslashes back into slashes recovers the POSIX path to write the
  // input to.
  std::string posix = archive.substr(2);
  for (char& c : posix)
    if (c == '\\') c = '/';
  std::FILE* out = std::fopen(posix.c_str(), "wb");
  if (out == nullptr) fuzz::Fail("cannot write the archive file");
  if (size > 0) std::fwrite(data, 1, size, out);
  std::fclose(out);

  for (const char* name : {"pic0", "TILE"}) {
    COAGLoader loader;
    if (loader.LoadImage(archive.c_str(), name) != nullptr) continue;
    std::uint32_t width = 0, height = 0;
    loader.GetSize(&width, &height);
    // A loaded picture must hold four bytes per pixel plus the header.
    if (width == 0 || height == 0 || width > COAGLoader::kMaxSide || height > COAGLoader::kMaxSide ||
        loader.GetImageDataSize() != width * height * 4 + COAGLoader::kHeaderSize)
      fuzz::Fail("a picture was loaded with an impossible size");
    // Pictures above 1<<20 pixels are not written; 1024 by 1024 is exactly the limit and is still
    // written.
    if (static_cast<std::uint64_t>(width) * height > (1u << 20)) continue;
    for (const D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A4R4G4B4}) {
      // The pitch is four bytes per pixel for every format, so the buffer is large enough for the
      // widest format.
      const std::int32_t pitch = static_cast<std::int32_t>(width * 4);
      std::vector<unsigned char> surface(static_cast<std::size_t>(pitch) * height);
      loader.WritePixels(surface.data(), pitch, format);
      loader.WritePixelsRect(1, 1, 0, 0, static_cast<std::int32_t>(width) - 1, static_cast<std::int32_t>(height) - 1,
                             surface.data(), pitch, format);
    }
  }
  return 0;
}
