// ofd_make FONT.ttf SIZE TEXT.txt OUT.ofd OUT.oag [TEXTURE_SIDE [PREFIX]]
// Makes an OFD font file for the Orvi engine's font sprites: every distinct
// character of the UTF-8 text file (a byte-order mark is skipped) that the
// font has a glyph for is rendered at SIZE pixels into atlas
// textures of TEXTURE_SIDE pixels (default 256), stored as entries PREFIX0,
// PREFIX1, ... (default "font") of the OAG archive. The game then loads the
// font with the archive's path as the texture argument.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cp932.h"
#include "tools/file_out/file_out.h"
#include "tools/orvi_assets/oag_writer.h"

int main(int argc, char** argv) {
  if (argc < 6 || argc > 8) {
    std::fprintf(stderr, "usage: ofd_make FONT.ttf SIZE TEXT.txt OUT.ofd OUT.oag [TEXTURE_SIDE [PREFIX]]\n");
    return 2;
  }
  int size = std::atoi(argv[2]);
  int side = argc >= 7 ? std::atoi(argv[6]) : 256;
  std::string prefix = argc >= 8 ? argv[7] : "font";
  std::ifstream in(argv[3], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "ofd_make: cannot read %s\n", argv[3]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string utf8 = text.str();
  if (utf8.compare(0, 3, "\xEF\xBB\xBF") == 0) utf8.erase(0, 3);  // a byte-order mark is no character of the text
  std::string sjis;
  if (!platform::TryUtf8ToCp932(utf8, sjis)) {
    std::fprintf(stderr, "ofd_make: the text has characters outside Shift_JIS\n");
    return 1;
  }
  orvi_assets::OfdFont font;
  std::vector<orvi_assets::OagPicture> textures;
  std::vector<unsigned char> ofd, oag;
  std::string error;
  std::vector<std::string> missing;
  try {
    if (!orvi_assets::BuildFontAtlas(argv[1], size, sjis, side, prefix, &font, &textures, &error, &missing) ||
        !orvi_assets::BuildOfd(font, &ofd, &error) || !orvi_assets::BuildOag(textures, &oag, &error)) {
      std::fprintf(stderr, "ofd_make: %s\n", error.c_str());
      return 1;
    }
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "ofd_make: not enough memory for textures of %d x %d pixels\n", side, side);
    return 1;
  }
  if (!missing.empty()) {
    std::string list;
    for (const std::string& c : missing) list += " " + c;
    std::fprintf(stderr, "ofd_make: the font has no glyph for %zu characters, left out:%s\n", missing.size(),
                 list.c_str());
  }
  if (font.glyphs.empty()) {
    std::fprintf(stderr, "ofd_make: the font has a glyph for none of the text's characters; nothing written\n");
    return 1;
  }
  // The font and its textures are one whole: neither replaces an earlier
  // file unless both can.
  if (!tool_files::WriteAllWhole({{argv[4], ofd.data(), ofd.size()}, {argv[5], oag.data(), oag.size()}}, &error)) {
    std::fprintf(stderr, "ofd_make: %s\n", error.c_str());
    return 1;
  }
  std::printf("%zu glyphs in %zu textures of %d x %d", font.glyphs.size(), textures.size(), side, side);
  if (!missing.empty()) std::printf(", %zu characters the font lacks left out", missing.size());
  std::printf("\n");
  return 0;
}
