// ofd_make FONT.ttf SIZE TEXT.txt OUT.ofd OUT.oag [TEXTURE_SIDE [PREFIX]]
// Makes an OFD font file for the Orvi engine's font sprites: every distinct
// character of the UTF-8 text file is rendered at SIZE pixels into atlas
// textures of TEXTURE_SIDE pixels (default 256), stored as entries PREFIX0,
// PREFIX1, ... (default "font") of the OAG archive. The game then loads the
// font with the archive's path as the texture argument.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/cp932.h"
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
  std::string sjis;
  if (!platform::TryUtf8ToCp932(text.str(), sjis)) {
    std::fprintf(stderr, "ofd_make: the text has characters outside Shift_JIS\n");
    return 1;
  }
  orvi_assets::OfdFont font;
  std::vector<orvi_assets::OagPicture> textures;
  std::vector<unsigned char> ofd, oag;
  std::string error;
  if (!orvi_assets::BuildFontAtlas(argv[1], size, sjis, side, prefix, &font, &textures, &error) ||
      !orvi_assets::BuildOfd(font, &ofd, &error) || !orvi_assets::BuildOag(textures, &oag, &error)) {
    std::fprintf(stderr, "ofd_make: %s\n", error.c_str());
    return 1;
  }
  if (!orvi_assets::WriteFileBytes(argv[4], ofd) || !orvi_assets::WriteFileBytes(argv[5], oag)) {
    std::fprintf(stderr, "ofd_make: cannot write the output\n");
    return 1;
  }
  std::printf("%zu glyphs in %zu textures of %d x %d\n", font.glyphs.size(), textures.size(), side, side);
  return 0;
}
