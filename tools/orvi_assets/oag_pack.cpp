// oag_pack [-f FORMAT] ARCHIVE.oag PICTURE.png...
// Packs PNG pictures into an OAG image archive. Each entry is named by the
// picture's file name without its extension (at most 16 bytes). FORMAT is
// the archive's pixel format, 0-7 (default 5: bytes B, G, R, A, compressed).
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/orvi_assets/oag_writer.h"

namespace {

bool ReadPng(const std::string& path, orvi_assets::OagPicture* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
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
  std::vector<orvi_assets::OagPicture> pictures;
  for (std::size_t i = 1; i < args.size(); ++i) {
    orvi_assets::OagPicture p;
    p.name = std::filesystem::path(args[i]).stem().string();
    p.format = format;
    if (!ReadPng(args[i], &p)) {
      std::fprintf(stderr, "oag_pack: cannot read %s\n", args[i].c_str());
      return 1;
    }
    pictures.push_back(std::move(p));
  }
  std::vector<unsigned char> bytes;
  std::string error;
  if (!orvi_assets::BuildOag(pictures, &bytes, &error) || !orvi_assets::WriteFileBytes(args[0], bytes)) {
    std::fprintf(stderr, "oag_pack: %s\n", error.empty() ? "cannot write the archive" : error.c_str());
    return 1;
  }
  return 0;
}
