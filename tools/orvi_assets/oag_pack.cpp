// oag_pack [-f FORMAT] ARCHIVE.oag PICTURE.png...
// Packs PNG pictures into an OAG image archive. Each entry is named by the
// picture's file name without its extension, in the engine's encoding (CP932,
// at most 16 bytes); two pictures of one name (as the engine compares names)
// are refused. Pictures are read, stored and let go one at a time. FORMAT is
// the archive's pixel format, 0-7 (default 5: bytes B, G, R, A, compressed).
#include <png.h>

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
#include "platform/png_rows.h"
#include "tools/orvi_assets/oag_writer.h"

namespace {

// False with the reason; the side limit, and the rows the sides state
// against the picture's data, are checked before any pixel buffer is made.
bool ReadPng(const std::string& path, orvi_assets::OagPicture* out, std::string* why) {
  *why = "cannot read " + path;
  std::vector<unsigned char> file;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (file.size() < 33 || !png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
  if (image.width == 0 || image.height == 0 || image.width > orvi_assets::kOagMaxSide ||
      image.height > orvi_assets::kOagMaxSide) {
    *why = "picture " + std::filesystem::path(path).stem().string() + " is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
           " pixels; the engine reads sides of 1 to " + std::to_string(orvi_assets::kOagMaxSide) + " only";
    png_image_free(&image);
    return false;
  }
  // The rows are the IDAT chunks' data, deflated: no chunk holds more than
  // 1,032 bytes of rows per byte of its own, and a row holds its filter
  // byte and its samples at the header's depth (a chunk of any other kind
  // holds none of them). A header that asks for more than the IDAT data
  // could hold is refused at once; one within that ratio waits until the
  // data has been inflated as far as every row it states.
  std::uint64_t idat = 0;
  for (std::size_t at = 8; file.size() - at >= 12;) {
    const std::uint32_t length = (std::uint32_t{file[at]} << 24) | (std::uint32_t{file[at + 1]} << 16) |
                                 (std::uint32_t{file[at + 2]} << 8) | file[at + 3];
    if (length > file.size() - at - 12) break;
    if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0) idat += length;
    at += 12 + static_cast<std::size_t>(length);
  }
  const std::uint64_t rows =
      platform::PngStatedRowBytes(image.width, image.height, file[24], file[25], file[28] != 0);
  if (rows > 1032 * idat || !platform::PngIdatHolds(file.data(), file.size(), rows)) {
    *why = "picture " + std::filesystem::path(path).stem().string() + " says it is " + std::to_string(image.width) +
           " x " + std::to_string(image.height) + " pixels, more than its " + std::to_string(idat) +
           " bytes of image data hold";
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_BGRA;  // little-endian 0xAARRGGBB words
  out->width = image.width;
  out->height = image.height;
  out->argb.assign(static_cast<std::size_t>(image.width) * image.height, 0);
  if (!png_image_finish_read(&image, nullptr, out->argb.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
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
