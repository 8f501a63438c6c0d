// Orvi's sounds loaded the way the game loads them: OrviSound::CreateFromFile
// with the decoder library in use, once from a plain file and once from an
// entry of a pack (the decoder then reads the entry's offset and size inside
// the pack file), and once more through the WAVE path without the decoder.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_target.h"
#include "orvi/core/app.h"
#include "orvi/core/crc32.h"
#include "orvi/core/file_system.h"
#include "orvi/core/sjis.h"
#include "orvi/core/sound.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

constexpr const char* kPlain = "fz_plain.ogg";
constexpr const char* kPackFile = "fz_data.bin";
constexpr const char* kMember = "Sound\\Packed.ogg";

void SetUp() {
  static const bool ready = [] {
    platform::testing::UseHeadless();
    CoInitialize(nullptr);
    const char* folder = fuzz::MakeTemporaryFolder("orvi_sound_file_fuzz");
    if (chdir(folder) != 0) fuzz::Fail("cannot enter the temporary folder");
    static char plain[256], pack[256], made[256];
    std::snprintf(plain, sizeof plain, "%s/%s", folder, kPlain);
    std::snprintf(pack, sizeof pack, "%s/%s", folder, kPackFile);
    std::snprintf(made, sizeof made, "%s", folder);
    std::atexit([] {
      std::remove(plain);
      std::remove(pack);
      std::remove(made);
    });
    OrviApp::SetProgramDirectory("");
    OrviFileSystem::Initialize();
    if (!OrviSound::Initialize()) fuzz::Fail("OrviSound::Initialize refused");
    if (OrviSound::State().decoderFromFile == nullptr) fuzz::Fail("the decoder library is not in use");
    return true;
  }();
  (void)ready;
}

void Put(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

bool WriteAll(const char* path, const std::string& bytes) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

void Load(const char* path, bool useDecoder) {
  int handle = OrviSound::CreateFromFile(path, 0, useDecoder, false, 2);
  if (handle < 0) return;
  OrviSound::SetVolume(handle, 50, 0);
  OrviSound::Release(handle);
}

}  // namespace

FUZZ_TARGET(orvi_sound_file) {
  SetUp();
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (!WriteAll(kPlain, input)) fuzz::Fail("cannot write the sound file");
  Load(kPlain, true);
  Load(kPlain, false);

  // A pack of one entry, the input, behind some other bytes.
  char key[260] = {};
  OrviSjis::NormalizePath(key, kMember);
  std::string pack = "PACK";
  Put(pack, 1);
  pack.append(64, '\0');  // the entry's name, not read
  Put(pack, orvi::Crc32(key, std::strlen(key)));
  Put(pack, 0);
  Put(pack, 8 + 80 + 5);
  Put(pack, static_cast<std::uint32_t>(size));
  pack += "extra";
  pack += input;
  if (!WriteAll(kPackFile, pack)) fuzz::Fail("cannot write the pack file");
  OrviFileSystem::MountPack(0, "", kPackFile);
  Load(kMember, true);
  OrviFileSystem::MountPack(0, "", nullptr);
  return 0;
}
