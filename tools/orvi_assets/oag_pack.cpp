// oag_pack [-f FORMAT] ARCHIVE.oag PICTURE.png...
// Packs PNG pictures into an OAG image archive. Each entry is named by the
// picture's file name without its extension, in the engine's encoding (CP932,
// at most 16 bytes); two pictures of one name (as the engine compares names)
// are refused. Pictures are read, stored and let go one at a time. FORMAT is
// the archive's pixel format, 0-7 (default 5: bytes B, G, R, A, compressed).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "platform/cp932.h"
#include "platform/png_decode.h"
#include "tools/orvi_assets/oag_writer.h"

namespace {

// False with the reason; the side limit, and the rows the sides state
// against the picture's data, are checked before any pixel buffer is made.
// The pixels are the platform's one PNG decode, as the engines read them.
bool ReadPng(const std::string& path, orvi_assets::OagPicture* out, std::string* why) {
  *why = "cannot read " + path;
  std::vector<unsigned char> file;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
  }
  platform::PngLayout layout;
  const platform::PngResult result =
      file.size() < 33 ? platform::PngResult::kNotPng
                       : platform::DecodePngArgb(file.data(), file.size(), orvi_assets::kOagMaxSide, true, &layout, &out->argb);
  if (result == platform::PngResult::kRefused && (layout.width == 0 || layout.height == 0 ||
                                                  layout.width > orvi_assets::kOagMaxSide ||
                                                  layout.height > orvi_assets::kOagMaxSide)) {
    *why = "picture " + std::filesystem::path(path).stem().string() + " is " + std::to_string(layout.width) + " x " +
           std::to_string(layout.height) + " pixels; the engine reads sides of 1 to " +
           std::to_string(orvi_assets::kOagMaxSide) + " only";
    return false;
  }
  // The rows are the IDAT chunks' data, deflated: a header that asks for
  // more rows than that data holds is refused before any buffer of its
  // size is made.
  if (result == platform::PngResult::kShort) {
    *why = "picture " + std::filesystem::path(path).stem().string() + " says it is " + std::to_string(layout.width) +
           " x " + std::to_string(layout.height) + " pixels, more than its " + std::to_string(layout.idatBytes) +
           " bytes of image data hold";
    return false;
  }
  if (result != platform::PngResult::kDecoded) return false;
  out->width = layout.width;
  out->height = layout.height;
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: oag_pack [-f FORMAT] ARCHIVE.oag PICTURE.png...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::uint32_t format = 5;
  if (args.size() >= 2 && args[0] == "-f") {
    char* end = nullptr;
    unsigned long f = std::strtoul(args[1].c_str(), &end, 10);
    if (!end || *end || f > 7) return Usage();
    format = static_cast<std::uint32_t>(f);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() < 2) return Usage();
  std::vector<unsigned char> bytes = {'O', 'A', 'G', 0, 0, 0, 0, 0};
  std::map<std::string, std::string> names;  // folded entry name -> the picture that has it
  std::string error;
  for (std::size_t i = 1; i < args.size(); ++i) {
    orvi_assets::OagPicture p;
    if (!platform::TryUtf8ToCp932(std::filesystem::path(args[i]).stem().string(), p.name)) {
      std::fprintf(stderr, "oag_pack: the name of %s has no Shift_JIS form\n", args[i].c_str());
      return 1;
    }
    const auto [other, fresh] = names.emplace(orvi_assets::FoldedOagName(p.name), args[i]);
    if (!fresh) {
      std::fprintf(stderr, "oag_pack: %s and %s would be entries of one name\n", other->second.c_str(),
                   args[i].c_str());
      return 1;
    }
    p.format = format;
    try {
      if (!ReadPng(args[i], &p, &error) || !orvi_assets::AppendOagEntry(p, &bytes, &error)) {
        std::fprintf(stderr, "oag_pack: %s\n", error.c_str());
        return 1;
      }
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "oag_pack: not enough memory for picture %s of %u x %u pixels\n", args[i].c_str(),
                   p.width, p.height);
      return 1;
    }
  }
  if (!orvi_assets::WriteFileBytes(args[0], bytes, &error)) {
    std::fprintf(stderr, "oag_pack: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
