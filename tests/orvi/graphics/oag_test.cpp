// The OAG image archive: archives made by the project's writer and tool
// read back exactly, names and heads, pixel conversion, LZSS, dither,
// writing into 16-bit surfaces, damaged archives refused, and textures
// made from archive entries.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "graphics_fixture.h"
#include "orvi/core/crc32.h"
#include "orvi/graphics/oag_loader.h"
#include "orvi/graphics/texture.h"
#include "tools/orvi_assets/oag_writer.h"

namespace {

using orvi_assets::OagPicture;
using orvi_gfx_test::GraphicsTest;

std::uint32_t Rd32(const void* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

std::string Bytes(const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); }

// A raw entry header followed by its data.
std::string Entry(const std::string& name, std::uint32_t w, std::uint32_t h, std::uint32_t format,
                  std::uint32_t stored, const std::string& data) {
  std::string e(32, '\0');
  std::memcpy(e.data(), name.data(), std::min<std::size_t>(name.size(), 16));
  const std::uint32_t v[4] = {w, h, format, stored};
  std::memcpy(e.data() + 16, v, 16);
  return e + data;
}

OagPicture Picture(const std::string& name, std::uint32_t w, std::uint32_t h, std::uint32_t format) {
  OagPicture p;
  p.name = name;
  p.width = w;
  p.height = h;
  p.format = format;
  for (std::uint32_t i = 0; i < w * h; ++i)
    p.argb.push_back(0x80000000u | (i * 0x00251709u & 0x00FFFFFFu) | ((i * 37u & 0x7Fu) << 24));
  return p;
}

// What a pixel becomes after a round trip through format f.
std::uint32_t Expected(std::uint32_t argb, std::uint32_t f) {
  std::uint32_t out = 0;
  for (int c = 0; c < 4; ++c) {
    std::uint32_t v = (argb >> (8 * c)) & 0xFF, r = v;
    if ((f & 3) == 0) r = (v * 15 / 255) * 17;
    if ((f & 3) == 3) r = static_cast<std::uint32_t>(static_cast<float>(v) / 255.0f * 255.0f);
    out |= r << (8 * c);
  }
  return out;
}

class OrviOagTest : public GraphicsTest {
 protected:
  void Write(const std::string& path, const std::vector<OagPicture>& pictures) {
    std::vector<unsigned char> bytes;
    std::string error;
    ASSERT_TRUE(orvi_assets::BuildOag(pictures, &bytes, &error)) << error;
    orvi_test::WriteFile(dir_ / path, Bytes(bytes));
  }
  static std::uint32_t Texel(CTexture* t, int x, int y) {
    void* bits = nullptr;
    std::int32_t pitch = 0;
    if (!t->Lock(nullptr, &bits, &pitch, nullptr, nullptr, nullptr)) return 0xDEADBEEF;
    std::uint32_t v = reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(bits) + y * pitch)[x];
    t->Unlock();
    return v;
  }
};

TEST_F(OrviOagTest, EveryFormatReadsBackFromTheWriter) {
  std::vector<OagPicture> pictures;
  for (std::uint32_t f = 0; f < 8; ++f) pictures.push_back(Picture("pic" + std::to_string(f), 3, 2, f));
  pictures.push_back(Picture("Big", 64, 64, 5));  // long enough for references
  Write("All.oag", pictures);
  for (const OagPicture& p : pictures) {
    SCOPED_TRACE(p.name);
    COAGLoader loader;
    ASSERT_EQ(loader.LoadImage("All.oag", p.name.c_str()), nullptr);
    ASSERT_EQ(loader.GetImageDataSize(), p.width * p.height * 4 + 128);
    void* image = nullptr;
    std::uint32_t pitch = 0, w = 0, h = 0;
    loader.GetImage(&image, &pitch);
    loader.GetSize(&w, &h);
    EXPECT_EQ(image, loader.GetImageData());
    EXPECT_EQ(pitch, p.width * 4);
    EXPECT_EQ(w, p.width);
    EXPECT_EQ(h, p.height);
    const auto* bytes = static_cast<const unsigned char*>(image);
    // The minimal DDS header, every other byte zero.
    std::uint32_t header[32] = {};
    header[0] = 0x20534444;
    header[1] = 124;
    header[2] = 0x1007;
    header[3] = p.height;
    header[4] = p.width;
    header[19] = 32;
    header[20] = 0x41;
    header[22] = 32;
    header[23] = 0x00FF0000;
    header[24] = 0x0000FF00;
    header[25] = 0x000000FF;
    header[26] = 0xFF000000;
    EXPECT_EQ(std::memcmp(bytes, header, 128), 0);
    for (std::uint32_t i = 0; i < p.width * p.height; ++i)
      ASSERT_EQ(Rd32(bytes + 128 + i * 4), Expected(p.argb[i], p.format)) << i;
    loader.FreeImage();
    EXPECT_EQ(loader.GetImageData(), nullptr);
    EXPECT_EQ(loader.GetImageDataSize(), 0u);
  }
  // The 3 x 2 entry: 152 bytes with pitch 12.
  COAGLoader loader;
  ASSERT_EQ(loader.LoadImage("All.oag", "pic1"), nullptr);
  std::uint32_t pitch = 0;
  loader.GetImage(nullptr, &pitch);
  EXPECT_EQ(loader.GetImageDataSize(), 152u);
  EXPECT_EQ(pitch, 12u);
  // A second load frees the first image (the leak check sees it).
  ASSERT_EQ(loader.LoadImage("All.oag", "pic5"), nullptr);
}

void AppendBe32(std::string& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// A PNG chunk: its length, type, body and checksum.
void AppendPngChunk(std::string& out, const char* type, const std::string& body) {
  AppendBe32(out, static_cast<std::uint32_t>(body.size()));
  std::string typed = std::string(type, 4) + body;
  out += typed;
  AppendBe32(out, orvi::Crc32(typed.data(), typed.size()));
}

// A PNG of 8-bit grey pixels, all black, its image data in stored
// (uncompressed) deflate blocks: all its rows, or only the first rows of
// them (a header that promises more than the file holds).
std::string GreyPng(std::uint32_t width, std::uint32_t height, std::uint32_t rows = UINT32_MAX) {
  std::string header;
  AppendBe32(header, width);
  AppendBe32(header, height);
  header += std::string("\x08\x00\x00\x00\x00", 5);  // depth 8, grey, deflate, no filter, no interlace
  const std::string raw(static_cast<std::size_t>(width + 1) * std::min(height, rows), '\0');  // filter byte 0 and the pixels
  std::string z = "\x78\x01";
  for (std::size_t at = 0; at < raw.size();) {
    const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
    z.push_back(at + n == raw.size() ? 1 : 0);
    z.push_back(static_cast<char>(n & 0xFF));
    z.push_back(static_cast<char>(n >> 8));
    z.push_back(static_cast<char>(~n & 0xFF));
    z.push_back(static_cast<char>((~n >> 8) & 0xFF));
    z.append(raw, at, n);
    at += n;
  }
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
  AppendBe32(z, b << 16 | a);
  std::string png = "\x89PNG\r\n\x1a\n";
  AppendPngChunk(png, "IHDR", header);
  AppendPngChunk(png, "IDAT", z);
  AppendPngChunk(png, "IEND", "");
  return png;
}

// The bytes of a PNG's IDAT chunks.
std::uint64_t IdatBytes(const std::string& png) {
  std::uint64_t n = 0;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
    const std::uint32_t length = (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    if (png.compare(at + 4, 4, "IDAT") == 0) n += length;
    at += 12 + length;
  }
  return n;
}

// A PNG of 1-bit grey pixels, all black, deflated as tightly as zlib can:
// about a thousand bytes of rows for every byte of the file, the most any
// honest picture holds.
std::string TightBitPng(std::uint32_t side) {
  std::string header;
  AppendBe32(header, side);
  AppendBe32(header, side);
  header += std::string("\x01\x00\x00\x00\x00", 5);  // depth 1, grey
  const std::string raw(static_cast<std::size_t>(side / 8 + 1) * side, '\0');
  uLongf packed = compressBound(raw.size());
  std::string z(packed, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &packed, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
  z.resize(packed);
  std::string png = "\x89PNG\r\n\x1a\n";
  AppendPngChunk(png, "IHDR", header);
  AppendPngChunk(png, "IDAT", z);
  AppendPngChunk(png, "IEND", "");
  return png;
}

TEST_F(OrviOagTest, PackToolMakesArchivesFromPictures) {
  // A 4 x 2 picture saved as PNG through the device, packed by the tool.
  IDirect3DSurface9* s = nullptr;
  ASSERT_EQ(Device()->CreateOffscreenPlainSurface(4, 2, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr), D3D_OK);
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
  const std::uint32_t px[8] = {0xFF102030, 0x80405060, 0x00000000, 0xFFFFFFFF,
                               0xC0A0B0C0, 0xFF00FF00, 0x11223344, 0xFE010203};
  for (int y = 0; y < 2; ++y) std::memcpy(static_cast<char*>(lr.pBits) + y * lr.Pitch, px + y * 4, 16);
  s->UnlockRect();
  ASSERT_EQ(D3DXSaveSurfaceToFileA("Tile.png", D3DXIFF_PNG, s, nullptr, nullptr), D3D_OK);
  s->Release();
  for (int format : {1, 5}) {
    SCOPED_TRACE(format);
    std::string command = std::string(TEST_BINARY_DIR) + "/tools/orvi_assets/oag_pack -f " +
                          std::to_string(format) + " Tiles.oag Tile.png";
    ASSERT_EQ(std::system(command.c_str()), 0);
    COAGLoader loader;
    ASSERT_EQ(loader.LoadImage("Tiles.oag", "TILE"), nullptr);
    const auto* bytes = static_cast<const unsigned char*>(loader.GetImageData());
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Rd32(bytes + 128 + i * 4), px[i]) << i;
  }
  // A picture wider than the engine reads is refused by the tool, with the reason.
  orvi_test::WriteFile(dir_ / "Wide.png", GreyPng(70000, 1));
  const std::string wide = std::string(TEST_BINARY_DIR) + "/tools/orvi_assets/oag_pack Wide.oag Wide.png 2>wide.txt";
  const int status = std::system(wide.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(orvi_test::ReadFile(dir_ / "wide.txt"),
            "oag_pack: picture Wide is 70000 x 1 pixels; the engine reads sides of 1 to 65535 only\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Wide.oag"));
  // A header of the largest sides over one row of data is refused before
  // any buffer of its size is made; the same sides with every row there
  // would be taken (a wide, short picture stands for them here).
  orvi_test::WriteFile(dir_ / "Huge.png", GreyPng(65535, 65535, 1));
  const std::string huge = std::string(TEST_BINARY_DIR) + "/tools/orvi_assets/oag_pack Huge.oag Huge.png 2>huge.txt";
  const int hugeStatus = std::system(huge.c_str());
  EXPECT_TRUE(WIFEXITED(hugeStatus) && WEXITSTATUS(hugeStatus) == 1);
  EXPECT_EQ(orvi_test::ReadFile(dir_ / "huge.txt"),
            "oag_pack: picture Huge says it is 65535 x 65535 pixels, more than its " +
                std::to_string(IdatBytes(GreyPng(65535, 65535, 1))) + " bytes of image data hold\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Huge.oag"));
  // Only the IDAT chunks hold rows, at the header's depth: a long chunk of
  // another kind pays for no header, and rows of stored deflate blocks are
  // counted as they inflate, before the picture's buffer is made (the tool
  // runs with far less memory than that buffer). The same chunk beside an
  // honest picture changes nothing.
  const std::string text(65000, 't');
  std::string textChunk;
  AppendPngChunk(textChunk, "tEXt", "Comment" + std::string(1, '\0') + text);
  const auto padded = [&](std::string png) { return png.insert(33, textChunk); };  // after IHDR
  const struct {
    const char* name;
    std::string png;
    std::uint32_t width, height;
  } refused[] = {{"Padded", padded(GreyPng(32768, 16384, 0)), 32768, 16384},
                 {"Stored", GreyPng(16384, 16384, 64), 16384, 16384},
                 {"StoredPadded", padded(GreyPng(16384, 16384, 1)), 16384, 16384}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    orvi_test::WriteFile(dir_ / (std::string(c.name) + ".png"), c.png);
#if defined(__SANITIZE_ADDRESS__)
    const std::string limit;  // (the sanitizer reserves more address space than any limit here)
#else
    const std::string limit = "ulimit -v 400000; ";
#endif
    const int r = std::system(("(" + limit + TEST_BINARY_DIR + "/tools/orvi_assets/oag_pack " + c.name + ".oag " +
                               c.name + ".png) 2>out.txt")
                                  .c_str());
    EXPECT_TRUE(WIFEXITED(r) && WEXITSTATUS(r) == 1);
    EXPECT_EQ(orvi_test::ReadFile(dir_ / "out.txt"),
              "oag_pack: picture " + std::string(c.name) + " says it is " + std::to_string(c.width) + " x " +
                  std::to_string(c.height) + " pixels, more than its " + std::to_string(IdatBytes(c.png)) +
                  " bytes of image data hold\n");
  }
  orvi_test::WriteFile(dir_ / "Noted.png", padded(GreyPng(300, 200)));
  ASSERT_EQ(std::system((std::string(TEST_BINARY_DIR) + "/tools/orvi_assets/oag_pack -f 1 Noted.oag Noted.png").c_str()), 0);
  COAGLoader noted;
  ASSERT_EQ(noted.LoadImage("Noted.oag", "Noted"), nullptr);
  orvi_test::WriteFile(dir_ / "Long.png", GreyPng(65535, 16));
  ASSERT_EQ(std::system((std::string(TEST_BINARY_DIR) + "/tools/orvi_assets/oag_pack -f 1 Long.oag Long.png").c_str()), 0);
  COAGLoader longLoader;
  ASSERT_EQ(longLoader.LoadImage("Long.oag", "Long"), nullptr);
  const std::string tight = TightBitPng(2048);
  ASSERT_GT(std::uint64_t{2048} * 257, 800 * tight.size());  // as tight as the format goes
  orvi_test::WriteFile(dir_ / "Tight.png", tight);
  ASSERT_EQ(std::system((std::string(TEST_BINARY_DIR) + "/tools/orvi_assets/oag_pack -f 1 Tight.oag Tight.png").c_str()), 0);
  COAGLoader tightLoader;
  ASSERT_EQ(tightLoader.LoadImage("Tight.oag", "Tight"), nullptr);
  // Entry names are stored as the engine looks them up (CP932); two pictures
  // whose names the engine cannot tell apart are refused, naming both.
  std::filesystem::copy_file(dir_ / "Tile.png", dir_ / "あ.png");
  std::filesystem::create_directories(dir_ / "sub");
  std::filesystem::copy_file(dir_ / "Tile.png", dir_ / "sub/TILE.png");
  const std::string pack = std::string(TEST_BINARY_DIR) + "/tools/orvi_assets/oag_pack ";
  ASSERT_EQ(std::system((pack + "Kana.oag あ.png Tile.png").c_str()), 0);
  COAGLoader kana;
  ASSERT_EQ(kana.LoadImage("Kana.oag", J("あ").c_str()), nullptr);
  EXPECT_EQ(Rd32(static_cast<const unsigned char*>(kana.GetImageData()) + 128), px[0]);
  const int twice = std::system((pack + "Twice.oag Tile.png sub/TILE.png 2>twice.txt").c_str());
  EXPECT_TRUE(WIFEXITED(twice) && WEXITSTATUS(twice) == 1);
  EXPECT_EQ(orvi_test::ReadFile(dir_ / "twice.txt"), "oag_pack: Tile.png and sub/TILE.png would be entries of one name\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Twice.oag"));
  // And a texture from the archive holds the same texels.
  CTexture* t = OrviTexture::CreateFromOAG("Tiles.oag", "Tile", 14);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetWidth(), 4u);
  EXPECT_EQ(Texel(t, 0, 0), 0xFF102030u);
  EXPECT_EQ(Texel(t, 1, 0), 0x80405060u);
  EXPECT_EQ(Texel(t, 3, 1), 0xFE010203u);
  OrviTexture::Release(t);
}

// The packer's LZSS keeps one chain link per place of its 4 KB window: data
// whose repeats lie just inside and just beyond the window's reach, and
// runs, decode back exactly through the engine's decoder.
// The tools write their output whole or not at all: on a disk that takes
// no more bytes each exits 1 with the reason, and a file written before
// keeps its bytes, with nothing left beside it. Two roads to a full disk:
// a limit on file size (any machine), and a small tmpfs (where the kernel
// lets a test mount one).
TEST_F(OrviOagTest, ToolsOnAFullDiskFailAndKeepTheEarlierFile) {
  orvi_test::WriteFile(dir_ / "Tile.png", GreyPng(3, 2));
  orvi_test::WriteFile(dir_ / "text.txt", "ABC");
  orvi_test::WriteFile(dir_ / "src/a.txt", "member");
  const std::string bin = std::string(TEST_BINARY_DIR) + "/tools/";
  const struct {
    std::string name, command;  // the command's output argument is OUT
  } tools[] = {
      {"oag_pack", bin + "orvi_assets/oag_pack OUT Tile.png"},
      {"ofd_make", bin + "orvi_assets/ofd_make /usr/share/fonts/opentype/ipafont-gothic/ipag.ttf 12 text.txt OUT "
                   "disk/other.oag 64"},
      {"tva_pack", bin + "tva_pack/tva_pack src OUT"},
      {"orvi_pack", bin + "orvi_pack src OUT"},
  };
  const struct {
    const char* name;
    std::string script;  // TOOL stands for the tool's command
    std::string reason;
  } roads[] = {
      {"file size limit",
       "mkdir -p disk && printf earlier > disk/out\n"
       "(trap '' XFSZ; ulimit -f 0; TOOL 2>&1; echo \"status $?\") | cat > result.txt\n"
       "cat disk/out > after.txt; ls -A disk > listing.txt\n",
       "File too large"},
      {"small tmpfs",
       "mkdir -p disk && mount -t tmpfs -o size=8k tmpfs disk || exit 99\n"
       "printf earlier > disk/out; head -c 65536 /dev/zero > disk/fill 2>/dev/null\n"
       "TOOL > result.txt 2>&1; echo \"status $?\" >> result.txt\n"
       "cat disk/out > after.txt; ls -A disk | grep -v '^fill$' > listing.txt\n",
       "No space left on device"},
  };
  for (const auto& road : roads) {
    for (const auto& tool : tools) {
      SCOPED_TRACE(std::string(road.name) + ": " + tool.name);
      std::filesystem::remove_all(dir_ / "disk");
      std::string command = tool.command;
      command.replace(command.find("OUT"), 3, "disk/out");
      std::string script = road.script;
      script.replace(script.find("TOOL"), 4, command);
      orvi_test::WriteFile(dir_ / "run.sh", script);
      const bool tmpfs = road.reason[0] == 'N';
      const int status = std::system(tmpfs ? "unshare -rm sh run.sh 2>/dev/null" : "sh run.sh");
      if (tmpfs && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        std::printf("[ note ] no tmpfs could be mounted here; the file size limit stands for a full disk\n");
        break;
      }
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_EQ(orvi_test::ReadFile(dir_ / "result.txt"),
                tool.name + ": cannot write disk/out: " + road.reason + "\nstatus 1\n");
      EXPECT_EQ(orvi_test::ReadFile(dir_ / "after.txt"), "earlier");
      EXPECT_EQ(orvi_test::ReadFile(dir_ / "listing.txt"), "out\n");
    }
  }
}

// ofd_make's font and texture archive go together: when the second cannot
// be written, the first keeps its earlier bytes too (or stays absent), and
// no temporary file is left beside either.
TEST_F(OrviOagTest, FontMakerReplacesNeitherFileWhenTheSecondFails) {
  orvi_test::WriteFile(dir_ / "text.txt", "ABC");
  const std::string tool = std::string(TEST_BINARY_DIR) +
                           "/tools/orvi_assets/ofd_make /usr/share/fonts/opentype/ipafont-gothic/ipag.ttf 12 text.txt "
                           "out/font.ofd out/";
  const struct {
    const char* name;
    std::string setup, oag, limit;  // oag: under out/; limit: a ulimit -f step, or empty
    const char* reason;
  } cases[] = {
      {"archive's folder missing", "", "none/tex.oag", "", "No such file or directory"},
      {"archive's name is a folder", "mkdir -p out/tex.oag", "tex.oag", "", "Is a directory"},
      // The font (about 25 KB) is far smaller than the 256 x 256 texture
      // (256 KB): only the second write meets the limit.
      {"disk full at the archive", "", "tex.oag", "ulimit -f 100;", "File too large"},
  };
  for (bool earlier : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (earlier ? ", earlier files" : ", no earlier files"));
      std::filesystem::remove_all(dir_ / "out");
      std::filesystem::create_directories(dir_ / "out");
      if (earlier) orvi_test::WriteFile(dir_ / "out/font.ofd", "earlier font");
      const std::string script = c.setup + "\n(trap '' XFSZ; " + c.limit + tool + c.oag + " 256 2>&1; echo \"status $?\") | cat > result.txt\n";
      orvi_test::WriteFile(dir_ / "run.sh", script);
      const int status = std::system("sh run.sh");
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_EQ(orvi_test::ReadFile(dir_ / "result.txt"),
                "ofd_make: cannot write out/" + c.oag + ": " + c.reason + "\nstatus 1\n");
      if (earlier)
        EXPECT_EQ(orvi_test::ReadFile(dir_ / "out/font.ofd"), "earlier font");
      else
        EXPECT_FALSE(std::filesystem::exists(dir_ / "out/font.ofd"));
      std::set<std::string> listing, expected;
      for (const auto& e : std::filesystem::directory_iterator(dir_ / "out")) listing.insert(e.path().filename().string());
      if (earlier) expected.insert("font.ofd");
      if (!c.setup.empty()) expected.insert("tex.oag");
      EXPECT_EQ(listing, expected);
    }
  }
  // Where both can be written both are replaced, and nothing is left beside them.
  std::filesystem::remove_all(dir_ / "out");
  std::filesystem::create_directories(dir_ / "out");
  orvi_test::WriteFile(dir_ / "out/font.ofd", "earlier font");
  orvi_test::WriteFile(dir_ / "out/tex.oag", "earlier textures");
  ASSERT_EQ(std::system((tool + "tex.oag 256 >/dev/null").c_str()), 0);
  std::set<std::string> listing;
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "out")) listing.insert(e.path().filename().string());
  EXPECT_EQ(listing, (std::set<std::string>{"font.ofd", "tex.oag"}));
  EXPECT_EQ(std::filesystem::file_size(dir_ / "out/tex.oag"), 262184u);
  EXPECT_NE(orvi_test::ReadFile(dir_ / "out/font.ofd"), "earlier font");
}

TEST_F(OrviOagTest, PackerLzssRoundTripsAcrossItsWindow) {
  for (std::size_t period : {1u, 7u, 4000u, 4077u, 4078u, 4096u, 5000u}) {
    SCOPED_TRACE(period);
    std::vector<unsigned char> data(200000);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < data.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      data[i] = i < period ? static_cast<unsigned char>(seed >> 24) : data[i - period];
      if (i % 997 == 0) data[i] = static_cast<unsigned char>(seed >> 16);  // breaks in the repeats
    }
    const std::vector<unsigned char> packed = orvi_assets::LzssEncode(data.data(), data.size());
    if (period <= 4077) EXPECT_LT(packed.size(), data.size() / 4);  // the repeats were found
    std::vector<unsigned char> back(data.size());
    COAGLoader loader;
    ASSERT_TRUE(loader.DecodeLZSS(packed.data(), packed.size(), back.data(), back.size()));
    EXPECT_TRUE(back == data);
  }
}

// Entry names of double-byte characters whose second byte is a letter's
// code (ア 83 41, ャ 83 61, カ 83 4A, ソ 83 5C): the packer keeps ア and ャ
// apart, and the loader must find each under its own name.
TEST_F(OrviOagTest, DoubleByteNamesAreFoundUnderTheirOwnName) {
  const char* const names[] = {"ア", "ャ", "カード", "ソ", "Ｂ", "ｂ", "abアZ"};
  std::vector<OagPicture> pictures;
  for (std::size_t i = 0; i < std::size(names); ++i) {
    OagPicture p;
    p.name = J(names[i]);
    p.width = static_cast<std::uint32_t>(i + 1);
    p.height = 1;
    p.format = 1;
    p.argb.assign(i + 1, 0xFF000000u | static_cast<std::uint32_t>(i));
    pictures.push_back(p);
  }
  std::vector<unsigned char> bytes;
  std::string error;
  ASSERT_TRUE(orvi_assets::BuildOag(pictures, &bytes, &error)) << error;
  orvi_test::WriteFile(dir_ / "Kana.oag", std::string(bytes.begin(), bytes.end()));
  struct Case {
    const char* asked;
    int entry;
  } cases[] = {{"ア", 0}, {"ャ", 1}, {"カード", 2}, {"ソ", 3}, {"Ｂ", 4}, {"ｂ", 5}, {"ABアz", 6}, {"abアZ", 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    COAGLoader loader;
    const char* error = loader.LoadImage("Kana.oag", J(c.asked).c_str());
    EXPECT_EQ(error, nullptr) << error;
    if (error) continue;
    std::uint32_t width = 0;
    loader.GetSize(&width, nullptr);
    EXPECT_EQ(width, static_cast<std::uint32_t>(c.entry + 1));
    EXPECT_EQ(Rd32(static_cast<const unsigned char*>(loader.GetImageData()) + 128),
              0xFF000000u | static_cast<std::uint32_t>(c.entry));
  }
}

TEST_F(OrviOagTest, HeadsNamesAndSkipping) {
  const std::string pixel("\x0F\xF8", 2);  // format 0: A 15, R 0, G 8, B 15
  struct Case {
    const char* name;
    std::string head;
    bool found;
  };
  const Case heads[] = {
      {"lower case", std::string("oag\0\0\0\0\0", 8), true},
      {"bytes after the zero ignored", std::string("OaG\0XYZW", 8), true},
      {"fourth letter", std::string("OAGX\0\0\0\0", 8), false},
      {"other magic", std::string("OAF\0\0\0\0\0", 8), false},
  };
  for (const Case& c : heads) {
    SCOPED_TRACE(c.name);
    orvi_test::WriteFile(dir_ / "Head.oag", c.head + Entry("DOT", 1, 1, 0, 2, pixel));
    COAGLoader loader;
    const char* error = loader.LoadImage("Head.oag", "dot");
    if (c.found) {
      ASSERT_EQ(error, nullptr);
      EXPECT_EQ(Rd32(static_cast<char*>(loader.GetImageData()) + 128), 0xFF0088FFu);
    } else {
      ASSERT_NE(error, nullptr);
      EXPECT_STREQ(error, "Can't Load OAG File");
    }
  }
  // A compressed first entry of 10000 stored bytes is skipped exactly; the
  // name is found in mixed case; a 16-byte name without terminator matches
  // only itself.
  std::string archive = std::string("OAG\0\0\0\0\0", 8) + Entry("FIRST", 100, 100, 4, 10000, std::string(10000, 'x')) +
                        Entry("SECOND", 1, 1, 0, 2, pixel) + Entry("SIXTEEN_BYTES_AB", 1, 1, 1, 4, "\x01\x02\x03\x04");
  orvi_test::WriteFile(dir_ / "Skip.oag", archive);
  COAGLoader loader;
  std::uint32_t w = 0, h = 0, f = 9;
  EXPECT_EQ(loader.FindEntry("Skip.oag", "sEcOnD", &w, &h, nullptr, &f), 2u);
  EXPECT_EQ(f, 0u);
  EXPECT_EQ(loader.FindEntry("Skip.oag", "first", nullptr, nullptr, nullptr, nullptr), 20000u);
  ASSERT_EQ(loader.LoadImage("Skip.oag", "Sixteen_Bytes_ab"), nullptr);
  EXPECT_EQ(Rd32(static_cast<char*>(loader.GetImageData()) + 128), 0x04030201u);
  EXPECT_NE(loader.LoadImage("Skip.oag", "SIXTEEN_BYTES_ABC"), nullptr);
  EXPECT_NE(loader.LoadImage("Skip.oag", "SIXTEEN_BYTES_A"), nullptr);
  EXPECT_NE(loader.LoadImage("Missing.oag", "second"), nullptr);
  EXPECT_STREQ(loader.LoadImage("Skip.oag", std::string(300, 'a').c_str()), "Can't Load OAG File");
  EXPECT_EQ(loader.GetImageData(), nullptr);
}

TEST_F(OrviOagTest, DamagedArchivesAreRefused) {
  const std::string head("OAG\0\0\0\0\0", 8);
  const std::string four("\x01\x02\x03\x04", 4);
  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"width above 65535", Entry("E", 65536, 1, 1, 4, four)},
      {"zero height", Entry("E", 1, 0, 1, 0, "")},
      {"format 8", Entry("E", 1, 1, 8, 4, four)},
      {"raw size smaller than the pixels", Entry("E", 2, 1, 1, 4, four)},
      {"raw size larger than the pixels", Entry("E", 1, 1, 1, 8, four + four)},
      {"stored size past the end", Entry("E", 1, 1, 5, 0xFFFFFFF0u, four)},
      {"decoded size beyond what the data can make", Entry("E", 65535, 65535, 7, 4, four)},
      {"sides whose product overflows 32 bits", Entry("E", 65535, 65535, 3, 16, std::string(16, 'a'))},
      {"header cut short", Entry("E", 1, 1, 1, 4, four).substr(0, 20)},
      {"data cut short", Entry("E", 1, 1, 1, 4, four).substr(0, 34)},
      {"a damaged entry before the one asked for", Entry("X", 1, 1, 1, 0x7FFFFFFF, four) + Entry("E", 1, 1, 1, 4, four)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orvi_test::WriteFile(dir_ / "Bad.oag", head + c.file);
    COAGLoader loader;
    EXPECT_EQ(loader.FindEntry("Bad.oag", "e", nullptr, nullptr, nullptr, nullptr), 0u);
    const char* error = loader.LoadImage("Bad.oag", "E");
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, "Can't Load OAG File");
    EXPECT_EQ(loader.GetImageData(), nullptr);
  }
  // A compressed entry whose data ends early decodes as far as it goes.
  std::string literals("\xFF" "ABCD", 5);  // four literal bytes, then the data ends
  orvi_test::WriteFile(dir_ / "Short.oag", head + Entry("E", 2, 1, 5, 5, literals));
  COAGLoader loader;
  ASSERT_EQ(loader.LoadImage("Short.oag", "E"), nullptr);
  const auto* px = static_cast<const unsigned char*>(loader.GetImageData()) + 128;
  EXPECT_EQ(Rd32(px), 0x44434241u);
  EXPECT_EQ(Rd32(px + 4), 0u);
}

TEST_F(OrviOagTest, ConversionDitherAndLzss) {
  COAGLoader loader;
  struct Case {
    const char* name;
    std::uint32_t format;
    std::string source;
    std::uint32_t argb;
  };
  auto floats = [](float b, float g, float r, float a) {
    float v[4] = {b, g, r, a};
    return std::string(reinterpret_cast<const char*>(v), 16);
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"format 0", 0, std::string("\x0F\xF8", 2), 0xFF0088FF},
      {"format 2", 2, std::string("\xFF\xFF\x00\x80\x01\x01\x00\x00", 8), 0x00017FFF},
      {"format 3", 3, floats(0.5f, 0.5f, 0.5f, 1.0f), 0xFF7F7F7F},
      {"format 3 outside 0..1", 3, floats(2.0f, -1.0f, nan, 1.0f), 0xFF0000FF},
      {"format 7 is read as 3", 7, floats(0.0f, 0.0f, 1.0f, 1.0f), 0xFFFF0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t out = 0xDEADBEEF;
    loader.ConvertPixels(1, 1, c.format, c.source.data(), 1, &out);
    EXPECT_EQ(out, c.argb);
  }
  // 8 bits to 4 and to float, and nothing for formats above 7.
  const std::uint32_t argb = 0xFF80FF00;
  std::uint16_t four = 0;
  loader.ConvertPixels(1, 1, 1, &argb, 0, &four);
  EXPECT_EQ(four, 0x0F7F);  // B 0, G 15, R 7, A 15
  float f[4] = {};
  loader.ConvertPixels(1, 1, 1, &argb, 3, f);
  EXPECT_EQ(f[1], 255 * 0.003921569f);
  EXPECT_EQ(f[2], 128 * 0.003921569f);
  std::uint32_t untouched = 7;
  loader.ConvertPixels(1, 1, 8, &argb, 1, &untouched);
  EXPECT_EQ(untouched, 7u);

  EXPECT_EQ(loader.Dither56Bit(255, 3, 3), 250);
  EXPECT_EQ(loader.Dither4Bit(255, 2, 1), 255);
  EXPECT_EQ(loader.Dither56Bit(0, 1, 0), 4);
  EXPECT_EQ(loader.Dither4Bit(0, 7, 5), 6);  // x and y taken modulo 4
  // Every cell of both tables, at the ends of the value range and in the
  // next 4 x 4 block (x and y modulo 4).
  const int d56[4][4] = {{0, 4, 1, 5}, {6, 2, 7, 3}, {1, 5, 0, 4}, {7, 3, 6, 2}};
  const int d4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {2, 10, 0, 8}, {14, 6, 12, 4}};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      for (int v : {0, 1, 128, 255}) {
        SCOPED_TRACE(::testing::Message() << x << "," << y << " value " << v);
        EXPECT_EQ(loader.Dither56Bit(v, x, y), d56[y % 4][x % 4] + (v * 249 >> 8));
        EXPECT_EQ(loader.Dither4Bit(v, x, y), d4[y % 4][x % 4] + (v * 242 >> 8));
      }

  // Literal "AB", then a reference of length 18 to position 4080: decoding
  // stops at the size asked for, also inside the reference.
  const unsigned char data[] = {0x03, 'A', 'B', 0xF0, 0xFF};
  char out[8] = {};
  EXPECT_TRUE(loader.DecodeLZSS(data, sizeof data, out, 5));
  EXPECT_EQ(std::string(out, 6), std::string("ABABA\0", 6));
  char none[2] = {'x', 'y'};
  EXPECT_TRUE(loader.DecodeLZSS(data, sizeof data, none, 0));
  EXPECT_EQ(none[0], 'x');
  char cut[8] = {};
  EXPECT_TRUE(loader.DecodeLZSS(data, 4, cut, 8));  // the reference's second byte is missing
  EXPECT_EQ(std::string(cut, 3), std::string("AB\0", 3));
}

TEST_F(OrviOagTest, WritingIntoSurfaceFormats) {
  Write("W.oag", {[] {
          OagPicture p;
          p.name = "W";
          p.width = 2;
          p.height = 2;
          p.format = 1;
          p.argb = {0xFFFFFFFF, 0x80FF8040, 0x7F000000, 0x00102030};
          return p;
        }()});
  COAGLoader loader;
  ASSERT_EQ(loader.LoadImage("W.oag", "w"), nullptr);
  struct Case {
    D3DFORMAT format;
    std::uint32_t first;  // pixel (0, 0): white, dither 0, 255 x 249 >> 8 = 248 (x 242 >> 8 = 241)
    std::uint32_t second; // pixel (1, 0): 0x80FF8040 with D56 4 / D4 8
  };
  const Case cases[] = {
      {D3DFMT_A8R8G8B8, 0xFFFFFFFF, 0x80FF8040},
      {D3DFMT_X8R8G8B8, 0xFFFFFFFF, 0x80FF8040},
      {D3DFMT_R5G6B5, 0xFFDF, (31u << 11) | (32u << 5) | 8u},
      {D3DFMT_X1R5G5B5, 0xFFFF, (1u << 15) | (31u << 10) | (16u << 5) | 8u},
      {D3DFMT_A1R5G5B5, 0xFFFF, (1u << 15) | (31u << 10) | (16u << 5) | 8u},
      {D3DFMT_A4R4G4B4, 0xFFFF, (8u << 12) | (15u << 8) | (8u << 4) | 4u},
      {D3DFMT_X4R4G4B4, 0xFFFF, (8u << 12) | (15u << 8) | (8u << 4) | 4u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const int bytes = (c.format == D3DFMT_A8R8G8B8 || c.format == D3DFMT_X8R8G8B8) ? 4 : 2;
    std::vector<unsigned char> dest(64 * 4, 0xAB);
    // Pitch 2 * bytes + 1 is rounded down to 2 * bytes.
    ASSERT_TRUE(loader.WritePixels(dest.data(), 2 * bytes + 1, c.format));
    std::uint32_t first = 0, second = 0;
    std::memcpy(&first, dest.data(), bytes);
    std::memcpy(&second, dest.data() + bytes, bytes);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
    EXPECT_EQ(dest[4 * bytes], 0xAB);  // nothing beyond the two rows
  }
  std::vector<unsigned char> dest(64, 0xAB);
  EXPECT_FALSE(loader.WritePixels(dest.data(), 8, D3DFMT_L8));
  EXPECT_FALSE(loader.WritePixelsRect(0, 0, 1, 1, 2, 1, dest.data(), 8, D3DFMT_A8R8G8B8));  // beyond the image
  EXPECT_FALSE(loader.WritePixelsRect(1, 0, 0, 0, 2, 2, dest.data(), 8, D3DFMT_A8R8G8B8));  // beyond the row
  EXPECT_FALSE(loader.WritePixelsRect(-1, 0, 0, 0, 1, 1, dest.data(), 8, D3DFMT_A8R8G8B8));
  EXPECT_EQ(dest, std::vector<unsigned char>(64, 0xAB));
  // The block at (1, 1) of the image written at (2, 0).
  ASSERT_TRUE(loader.WritePixelsRect(2, 0, 1, 1, 1, 1, dest.data(), 16, D3DFMT_A8R8G8B8));
  EXPECT_EQ(Rd32(dest.data() + 8), 0x00102030u);
}

TEST_F(OrviOagTest, TexturesFromEntriesAreSharedByName) {
  Write("Tex.oag", {Picture("ONE", 4, 4, 5), Picture("TWO", 2, 2, 1)});
  StartLog();
  CTexture* a = OrviTexture::CreateFromOAG("Tex.oag", "one", 14);
  CTexture* b = OrviTexture::CreateFromOAG("TEX.OAG", "one", 14);
  CTexture* missing = OrviTexture::CreateFromOAG("Tex.oag", "three", 14);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);  // the same resolved archive and member: one texture
  EXPECT_EQ(a->GetRefCount(), 2);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(Texel(a, 1, 0), Expected(Picture("ONE", 4, 4, 5).argb[1], 5));
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "<B><FONT color=\"BLUE\">CTexture::CreateFromOAG</FONT></B>: [ Tex.oag / one ] : "
            "SIZE [ 4 x 4 ] FORMAT [ A8R8G8B8 ] MIPMAP [ 1 ] : <B><FONT color=\"GREEN\">Success!</FONT></B>");
  EXPECT_EQ(lines[1], "<B><FONT color=\"BLUE\">CTexture::CreateFromOAG</FONT></B>: [ Tex.oag / three ] : "
                      "<B><FONT color=\"RED\">" +
                          J("ファイルの読み込みに失敗しました [ Can't Load OAG File ]") +
                          "</FONT></B><B><FONT color=\"RED\">Failed!</FONT></B>");
  OrviTexture::Release(a);
  OrviTexture::Release(b);
}

TEST_F(OrviOagTest, ArchivesInsidePackFiles) {
  // An archive stored in a pack: the search skips the first entry inside the
  // pack member, and a texture comes from the second.
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(orvi_assets::BuildOag({Picture("FIRST", 8, 8, 5), Picture("SECOND", 4, 2, 1)}, &bytes, nullptr));
  orvi_test::WriteFile(dir_ / "src/Font/a.oag", Bytes(bytes));
  ASSERT_EQ(orvi_test::RunPackTool(dir_ / "src " + dir_ / "Data.bin"), 0);
  std::filesystem::remove_all(dir_ / "src");
  OrviFileSystem::MountPack(0, "Data", "Data.bin");
  COAGLoader loader;
  ASSERT_EQ(loader.LoadImage("Font\\a.oag", "second"), nullptr);
  const auto* px = static_cast<const unsigned char*>(loader.GetImageData()) + 128;
  EXPECT_EQ(Rd32(px + 4), Picture("SECOND", 4, 2, 1).argb[1]);
  CTexture* t = OrviTexture::CreateFromOAG("Font\\a.oag", "second", 14);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Texel(t, 3, 1), Picture("SECOND", 4, 2, 1).argb[7]);
  OrviTexture::Release(t);
}

}  // namespace
