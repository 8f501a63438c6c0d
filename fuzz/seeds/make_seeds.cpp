// fuzz_seeds OUT: writes the seed inputs of every target under OUT/<target>/,
// all made here by the project's own code: pictures by the test fixtures'
// writers, archives by the TVA packer's writer, sounds and MIDI files built
// byte by byte or encoded at build time. Also OUT/_pack_source/, the folder
// the build packs into Orvi "PACK" seeds with orvi_pack.
#include <lame/lame.h>
#include <png.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/headless_device.h"
#include "orvi/graphics/shader_fx_text.h"
#include "platform/cp932.h"
#include "platform/d3d9/shader_tokens.h"
#include "platform/d3dx9.h"
#include "platform/testing.h"
#include "tarvo/core/archive.h"
#include "tarvo/image/picture_fixtures.h"
#include "tarvo/sound/theora_movie.h"
#include "tools/orvi_assets/oag_writer.h"
#include "tools/tva_pack/tva_writer.h"
#include "x_writer.h"

namespace fs = std::filesystem;
using fixtures::Bytes;

namespace {

// Root folder for every seed, taken from the one command-line argument; it must be set before any
// seed function runs, since Write and PackSource join their paths onto it.
fs::path g_out;
// Cleared by any failed write, builder error or shader compile failure; the remaining seeds are
// still written, and main only turns this into exit status 1 at the end.
bool g_ok = true;

// Writes the bytes as OUT/target/name, creating the target folder on first use; trunc makes a
// rerun replace an older seed of the same name instead of appending to it.
void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
  const fs::path path = g_out / target / name;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream's fail state is sticky, so this one test catches both a file that could not be
  // opened and a write that failed.
  if (!out) {
    std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
    g_ok = false;
  }
}
// Copies the string byte for byte using its length, so embedded NULs (the text_paths seeds) and
// the binary .x forms pass through intact.
void WriteText(const std::string& target, const std::string& name, const std::string& text) {
  Write(target, name, Bytes(text.begin(), text.end()));
}
// Joins the parts in order, e.g. Cat({{0}, {1, 2}}) gives 00 01 02; several layouts below are
// built as one Cat of a header, a length and a body.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Little-endian, low byte first, keeping only the lowest n bytes: Le(0x1234, 4) is 34 12 00 00,
// and Le(0x1234, 2) is 34 12.
Bytes Le(std::uint32_t v, int n) {
  Bytes b;
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}
// Big-endian counterpart used for the MIDI headers: Be(6, 4) is 00 00 00 06 and Be(480, 2) is 01
// E0.
Bytes Be(std::uint32_t v, int n) {
  Bytes b;
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}
// The string's bytes without any terminating NUL.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// ------------------------------------------------------------- pictures --

struct Picture {
  // Also names the per-format target folder: "bmp" seeds go to picture_bmp.
  std::string format;  // bmp, jpeg, png, tga, dds, bgra
  std::string name;
  Bytes bytes;
};

// Builds the pictures in a fixed order that PictureSeeds relies on: index 0 is rgb24.bmp, 2 is
// palette8.bmp, 11 is rgb.png and 23 is dxt5.dds, so inserting or moving an entry changes which
// picture those seeds use.
std::vector<Picture> Pictures() {
  using namespace fixtures;
  std::vector<Picture> out;
  BmpPicture bmp;
  // 24 bytes fit 3x2 at 24 bits: each row is 9 bytes padded to 12 for the 4-byte BMP row
  // alignment, and 2 rows make 24.
  bmp.bits = 24, bmp.width = 3, bmp.height = 2, bmp.pixels = Bytes(24, 0x40);
  out.push_back({"bmp", "rgb24.bmp", MakeBmp(bmp)});
  // A negative height marks a top-down BMP; the same pixel bytes are reused, only the row order
  // changes.
  bmp.height = -2;
  out.push_back({"bmp", "top_down.bmp", MakeBmp(bmp)});
  BmpPicture p8;
  // Width 5 at 8 bits pads each row to 8 bytes, so 3 rows need 24; every pixel is 3, inside the
  // 4-entry palette.
  p8.bits = 8, p8.width = 5, p8.height = 3, p8.palette = std::vector<std::uint32_t>(4, 0x123456);
  p8.pixels = Bytes(24, 3);
  out.push_back({"bmp", "palette8.bmp", MakeBmp(p8)});
  // Compression 1 is BMP's RLE8, so the pixels now form a code stream: a run of 3 of index 1, an
  // absolute run of 4 literal indices, end of line (0 0), a delta move (0 2 1 1), a run of 5, and
  // end of bitmap (0 1).
  p8.compression = 1;
  p8.pixels = {3, 1, 0, 4, 1, 2, 3, 4, 0, 0, 0, 2, 1, 1, 5, 5, 0, 1};
  out.push_back({"bmp", "rle8.bmp", MakeBmp(p8)});
  // Copies the 8-bit picture, palette and code bytes included, and marks it 4-bit RLE4, so the
  // same codes are read as packed nibble indices.
  BmpPicture p4 = p8;
  p4.bits = 4, p4.compression = 2;
  out.push_back({"bmp", "rle4.bmp", MakeBmp(p4)});
  BmpPicture p1;
  // Width 9 at 1 bit needs 2 bytes a row, padded to 4, so 2 rows take 8 bytes; 0xA5 alternates the
  // two palette colours.
  p1.bits = 1, p1.width = 9, p1.height = 2, p1.palette = {0, 0xFFFFFF}, p1.pixels = Bytes(8, 0xA5);
  out.push_back({"bmp", "mono.bmp", MakeBmp(p1)});
  BmpPicture fields;
  // Bitfields with 5-6-5 masks; 3 pixels at 2 bytes are 6 bytes padded to 8, times 2 rows gives
  // 16.
  fields.bits = 16, fields.compression = 3, fields.masks = {0xF800, 0x7E0, 0x1F};
  fields.width = 3, fields.height = 2, fields.pixels = Bytes(16, 0x55);
  out.push_back({"bmp", "bitfields16.bmp", MakeBmp(fields)});
  BmpPicture v5;
  // An info header of 124 bytes is the BMP V5 header, here with a fourth mask for alpha; 2x2 at 4
  // bytes is 16.
  v5.bits = 32, v5.compression = 3, v5.infoSize = 124, v5.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  v5.width = 2, v5.height = 2, v5.pixels = Bytes(16, 0x99);
  out.push_back({"bmp", "v5_alpha.bmp", MakeBmp(v5)});

  // Sample counts equal width x height x components: 8x8x1 = 64, 16x8x3 = 384, 8x8x4 = 256.
  out.push_back({"jpeg", "grey.jpg", MakeJpeg(8, 8, 1, Bytes(64, 90))});
  out.push_back({"jpeg", "colour.jpg", MakeJpeg(16, 8, 3, Bytes(384, 120))});
  out.push_back({"jpeg", "cmyk.jpg", MakeJpeg(8, 8, 4, Bytes(256, 60))});

  // Pixel bytes match each layout: 4x4 RGB at 8 bits is 48; 2x2 RGBA at 16 bits is 2x2x4x2 = 32;
  // 8x2 grey at 2 bits is 2 bytes a row, 4 in all.
  out.push_back({"png", "rgb.png", MakePng({4, 4, PNG_COLOR_TYPE_RGB, 8, Bytes(48, 9)})});
  out.push_back({"png", "rgba16.png", MakePng({2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 16, Bytes(32, 0x70)})});
  out.push_back({"png", "grey2.png", MakePng({8, 2, PNG_COLOR_TYPE_GRAY, 2, Bytes(4, 0x1B)})});
  // 4-bit indices, 2 bytes a row for width 4; 0x12 selects entries 1 and 2 of the 3, and trns
  // gives only the first two entries alpha.
  PngPicture palette(4, 2, PNG_COLOR_TYPE_PALETTE, 4, Bytes(4, 0x12));
  palette.palette = {0xFF0000, 0x00FF00, 0x0000FF};
  palette.trns = {0, 128};
  out.push_back({"png", "palette_trns.png", MakePng(palette)});
  // Grey plus alpha at 8 bits is 2 bytes a pixel, 3x3x2 = 18, stored Adam7-interlaced.
  PngPicture grey(3, 3, PNG_COLOR_TYPE_GRAY_ALPHA, 8, Bytes(18, 0x80));
  grey.interlaced = true;
  out.push_back({"png", "grey_alpha_interlaced.png", MakePng(grey)});
  // The transparent grey key 7 equals every sample, so each pixel matches the key.
  PngPicture key(2, 2, PNG_COLOR_TYPE_GRAY, 8, Bytes(4, 7));
  key.trnsGray = 7;
  out.push_back({"png", "grey_key.png", MakePng(key)});

  TgaPicture tga;
  // 12 bytes are 3 per pixel for the 2x2 picture the name calls 24-bit.
  tga.width = 2, tga.height = 2, tga.data = Bytes(12, 0x33);
  out.push_back({"tga", "rgb24.tga", MakeTga(tga)});
  TgaPicture rle;
  // Type 10 is run-length true colour TGA; a packet header with bit 7 set repeats one pixel (low
  // bits + 1) times, so 0x83 gives 4 copies of 1 2 3 4, while 0x02 is a raw packet of 3 pixels (12
  // bytes).
  rle.type = 10, rle.width = 4, rle.height = 3, rle.pixelBits = 32, rle.footer = true;
  rle.data = {0x83, 1, 2, 3, 4, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x85, 0, 0, 0, 0};
  out.push_back({"tga", "rle32.tga", MakeTga(rle)});
  TgaPicture mapped;
  // Type 9 is run-length colour-mapped: 3 map entries of 24 bits make the 9 map bytes, and the
  // single packet 0x85 repeats index 1 six times, exactly filling 3x2.
  mapped.type = 9, mapped.pixelBits = 8, mapped.mapType = 1, mapped.mapLength = 3, mapped.mapEntryBits = 24;
  mapped.map = Bytes(9, 7), mapped.width = 3, mapped.height = 2, mapped.data = {0x85, 1};
  out.push_back({"tga", "mapped_rle.tga", MakeTga(mapped)});
  TgaPicture grey8;
  // Type 3 is uncompressed grey; descriptor 0 leaves the origin at the bottom, and the 3-byte
  // image ID sits between header and pixels, so a reader has to skip it.
  grey8.type = 3, grey8.pixelBits = 8, grey8.width = 3, grey8.height = 1, grey8.descriptor = 0, grey8.id = Bytes(3, 'i');
  grey8.data = {1, 2, 3};
  out.push_back({"tga", "grey_bottom_up.tga", MakeTga(grey8)});
  TgaPicture p16;
  // Two little-endian 16-bit pixels, 0x7FFF and 0x8000: only the second has the top bit set.
  p16.pixelBits = 16, p16.width = 2, p16.height = 1, p16.data = {0xFF, 0x7F, 0x00, 0x80};
  out.push_back({"tga", "rgb16.tga", MakeTga(p16)});

  DdsPicture dxt1;
  // DXT1 packs 4x4 pixels into 8 bytes, so 8x8 is 4 blocks, 32 bytes; the DXT5 picture below is
  // one 16-byte block.
  dxt1.width = 8, dxt1.height = 8, dxt1.data = Bytes(32, 0x3C);
  out.push_back({"dds", "dxt1.dds", MakeDds(dxt1)});
  DdsPicture dxt5;
  dxt5.fourCc = "DXT5", dxt5.width = 4, dxt5.height = 4, dxt5.data = Bytes(16, 0x5A);
  out.push_back({"dds", "dxt5.dds", MakeDds(dxt5)});
  DdsPicture dxt3 = dxt5;
  // Flag 0x20000 marks the mip count valid; 4x4, 2x2 and 1x1 levels each take one 16-byte block,
  // 48 bytes in all.
  dxt3.fourCc = "DXT3", dxt3.mipCount = 3, dxt3.flags |= 0x20000, dxt3.data = Bytes(48, 0x21);
  out.push_back({"dds", "dxt3_mips.dds", MakeDds(dxt3)});
  DdsPicture masks;
  // Pixel-format flags 0x41 are RGB with alpha pixels and no fourCC, so the four masks describe
  // 32-bit pixels; 2x2x4 = 16 bytes.
  masks.pfFlags = 0x41, masks.fourCc = "", masks.bitCount = 32, masks.width = 2, masks.height = 2;
  masks.masks[0] = 0xFF0000, masks.masks[1] = 0xFF00, masks.masks[2] = 0xFF, masks.masks[3] = 0xFF000000;
  masks.data = Bytes(16, 0xC3);
  out.push_back({"dds", "argb_masks.dds", MakeDds(masks)});
  DdsPicture r565 = masks;
  // Flag 0x40 alone is RGB without alpha, with 5-6-5 masks at 16 bits: 2x2x2 = 8 bytes.
  r565.pfFlags = 0x40, r565.bitCount = 16, r565.masks[0] = 0xF800, r565.masks[1] = 0x7E0, r565.masks[2] = 0x1F;
  r565.masks[3] = 0, r565.data = Bytes(8, 0xF0);
  out.push_back({"dds", "rgb565.dds", MakeDds(r565)});

  // 16 bytes for 2x2 and 6 bytes for 3x1, that is 4 and 2 bytes a pixel.
  out.push_back({"bgra", "argb.bgra", MakeBgra(0x08080808, 2, 2, Bytes(16, 9))});
  out.push_back({"bgra", "rgb565.bgra", MakeBgra(0x00050605, 3, 1, Bytes(6, 0x4C))});
  return out;
}

// Each picture feeds its own format target, the engine's picture entry, D3DX, and both graph
// targets; only the graph and with-alpha seeds carry a second picture.
void PictureSeeds() {
  const std::vector<Picture> pictures = Pictures();
  for (const Picture& p : pictures) {
    Write("picture_" + p.format, p.name, p.bytes);
    // The engine's entry: plain, mirrored, as a DIB; with an alpha picture.
    const Bytes colourOnly = Cat({Le(p.bytes.size(), 4), p.bytes});
    Write("picture_core", "plain_" + p.name, Cat({{0}, colourOnly}));
    Write("picture_core", "dib_mirror_" + p.name, Cat({{3}, colourOnly}));
    // D3DX seeds carry one option byte and then the bare picture, with no size field.
    Write("d3dx_image", p.name, Cat({{0}, p.bytes}));
  }
  const Bytes& alpha = pictures[2].bytes;  // an 8-bit palette BMP
  // Only PNG, JPEG and TGA colour pictures get the palette BMP appended; everything after the
  // sized colour picture is read as the alpha picture.
  for (const Picture& p : pictures)
    if (p.format == "png" || p.format == "jpeg" || p.format == "tga")
      Write("picture_core", "with_alpha_" + p.name, Cat({{0}, Le(p.bytes.size(), 4), p.bytes, alpha}));
  // Graphs on both paths: every format once, with and without alpha.
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const Picture& p = pictures[i];
    // i % 8 steps through all eight combinations of the three option bits; since alpha is appended
    // only for odd i, bit 0 is set whenever an alpha picture is present, e.g. picture 5 (mono.bmp)
    // gets options 5 and the alpha BMP.
    const std::uint8_t options = static_cast<std::uint8_t>(i % 8);
    // The same bytes go to both graph targets, which differ only in which graphics path they
    // start.
    for (const char* target : {"graph_direct3d", "graph_software"})
      Write(target, p.name, Cat({{options}, Le(p.bytes.size(), 4), p.bytes, i % 2 ? alpha : Bytes()}));
  }
  // D3DX with rectangles, filters and a colour key on a few surface formats.
  Write("d3dx_image", "rects_linear_key.png", Cat({{0xF0}, pictures[11].bytes}));
  // The indices rely on Pictures' order: 11 is rgb.png, 23 is dxt5.dds and 0 is rgb24.bmp,
  // matching the seed names.
  Write("d3dx_image", "dxt5_surface.dds", Cat({{6}, pictures[23].bytes}));
  Write("d3dx_image", "r5g6b5_point.bmp", Cat({{2 | 8}, pictures[0].bytes}));
}

// ------------------------------------------------------------- archives --

tva::Node File(const std::string& name, const std::string& data) {
  tva::Node n;
  n.name = name;
  n.data.assign(data.begin(), data.end());
  // Fixed times, like fixed contents, make every run produce the same archive bytes.
  n.writeTime = n.creationTime = 133000000000000000ull;
  return n;
}
// Directory nodes keep Node's default times and carry children instead of data.
tva::Node Dir(const std::string& name, std::vector<tva::Node> children) {
  tva::Node n;
  n.name = name;
  n.directory = true;
  n.children = std::move(children);
  return n;
}
// Repeats "tarvo archive member K;" with K the length so far mod 97, then cuts to exactly n,
// possibly mid-piece: the first piece is 23 characters, the next uses K = 23; the repetition gives
// the compressor matches to find.
std::string Repetitive(std::size_t n) {
  std::string s;
  while (s.size() < n) s += "tarvo archive member " + std::to_string(s.size() % 97) + ";";
  s.resize(n);
  return s;
}

void ArchiveSeeds() {
  // The names the archive targets ask for; "\x83\x5C" has '\' as second byte.
  const tva::Node tree = Dir("", {File("A.PNG", "PNG-A"), File("README.TXT", Repetitive(700)),
                                  Dir("SUB", {File("B.BIN", Repetitive(200)), Dir("DEEP", {File("C", "ccc")})}),
                                  File("\x83\x5C.TXT", "sjis")});
  // One key is built once and applied to every archive image below.
  unsigned char key[kArchiveKeySize];
  BuildArchiveKey(nullptr, key);
  // Versions 0 to 4 are packed, but stored images only from version 2, giving 8 tva_memory seeds;
  // tva_disk gets only versions 3 and 4, 4 seeds.
  for (int version = 0; version <= 4; ++version) {
    for (bool compress : {true, false}) {
      if (!compress && version < 2) continue;
      tva::Options options;
      options.version = version;
      options.compress = compress;
      std::vector<unsigned char> image = tva::BuildArchive(tree, options);
      // Seeds are kept unscrambled; the targets scramble them.
      ScrambleArchiveBytes(static_cast<int>(image.size()), image.data(), 0, key);
      const std::string name = "v" + std::to_string(version) + (compress ? "_packed.tva" : "_stored.tva");
      Write("tva_memory", name, Bytes(image.begin(), image.end()));
      if (version == 3 || version == 4) Write("tva_disk", name, Bytes(image.begin(), image.end()));
    }
  }
  // Repetitive text around a run of 40 bytes of 0xF0 gives the compressor both back-references and
  // a long run of one non-ASCII byte.
  const std::string text = Repetitive(600) + std::string(40, '\xF0') + Repetitive(50);
  const std::vector<unsigned char> packed =
      tva::Compress(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // tva_packed seeds are bare compressed streams with no archive around them.
  Write("tva_packed", "text.bin", Bytes(packed.begin(), packed.end()));
  const std::vector<unsigned char> small = tva::Compress(reinterpret_cast<const unsigned char*>("abcabcabcabc"), 12);
  Write("tva_packed", "small.bin", Bytes(small.begin(), small.end()));
}

// The folder the build packs into Orvi pack seeds; the names are those the
// pack target asks for.
void PackSource() {
  // Written directly rather than through Write, since these are not seeds themselves.
  const fs::path root = g_out / "_pack_source";
  fs::create_directories(root / "Graph");
  fs::create_directories(root / "Sound");
  fs::create_directories(root / "Text");
  // Contents only need to exist; each temporary stream is closed at the end of its statement.
  std::ofstream(root / "Graph/Ball.png", std::ios::binary) << "not really a picture";
  std::ofstream(root / "Sound/Shot.wav", std::ios::binary) << "RIFF....WAVE";
  std::ofstream(root / "Text/Packed.txt", std::ios::binary) << Repetitive(900);
  // Opening and closing the stream leaves a zero-length file.
  std::ofstream(root / "Text/Empty.txt", std::ios::binary);
}

// --------------------------------------------------------------- sounds --

Bytes Chunk(const char* id, const Bytes& body) {
  // RIFF chunk: 4-byte id, little-endian body size, body, and a pad byte after an odd body that
  // the size leaves out; a 33-byte data chunk becomes 8 + 33 + 1 = 42 bytes.
  Bytes b = Cat({Text(std::string(id, 4)), Le(body.size(), 4), body});
  if (body.size() & 1) b.push_back(0);
  return b;
}
Bytes Riff(std::initializer_list<Bytes> chunks) {
  Bytes body = Text("WAVE");
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  // The RIFF size counts everything after itself: "WAVE" plus every chunk, padding included.
  return Cat({Text("RIFF"), Le(body.size(), 4), body});
}
Bytes Fmt(int tag, int channels, int rate, int bits, int align, int avg, std::vector<int> extra = {}) {
  // Fields are written in WAVEFORMATEX order (tag, channels, rate, average bytes per second, block
  // align, bits), not in the order of the parameters, so callers pass bits, then align, then avg.
  Bytes f = Cat({Le(tag, 2), Le(channels, 2), Le(rate, 4), Le(avg, 4), Le(align, 2), Le(bits, 2)});
  if (!extra.empty()) {
    // With extras, cbSize is 2 bytes per extra word: Fmt(..., {505}) appends 02 00 F9 01.
    f = Cat({f, Le((extra.size()) * 2, 2)});
    for (int e : extra) f = Cat({f, Le(e, 2)});
  }
  return f;
}

// 22050 Hz mono at 32 kbit/s without a VBR tag frame; each frame at this rate holds 576 samples,
// so n is a whole number of frames.
Bytes EncodeMp3(int frames) {
  lame_global_flags* gf = lame_init();
  lame_set_in_samplerate(gf, 22050);
  lame_set_out_samplerate(gf, 22050);
  lame_set_num_channels(gf, 1);
  lame_set_brate(gf, 32);
  lame_set_bWriteVbrTag(gf, 0);
  lame_init_params(gf);
  const int n = 576 * frames;
  std::vector<short> pcm(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) pcm[i] = static_cast<short>(6000 * std::sin(i * 0.11));
  // Output is sized generously, then trimmed to what the encode call and the flush (written after
  // the first a bytes) produced.
  Bytes out(static_cast<std::size_t>(n) + 8192);
  const int a = lame_encode_buffer(gf, pcm.data(), pcm.data(), n, out.data(), static_cast<int>(out.size()));
  const int b = lame_encode_flush(gf, out.data() + a, static_cast<int>(out.size()) - a);
  out.resize(static_cast<std::size_t>(a + b));
  lame_close(gf);
  return out;
}

// Quality 0.0 VBR with a fixed stream serial of 77; the three header packets are flushed onto
// their own pages before any audio, so they start the stream.
Bytes EncodeVorbis(int channels, long rate, int frames) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  vorbis_encode_init_vbr(&vi, channels, rate, 0.0f);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 77);
  Bytes out;
  auto put = [&](const ogg_page& page) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
  };
  ogg_packet header, comment, code;
  vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comment);
  ogg_stream_packetin(&os, &code);
  ogg_page page;
  while (ogg_stream_flush(&os, &page)) put(page);
  float** buffer = vorbis_analysis_buffer(&vd, frames);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) buffer[c][i] = 0.3f * static_cast<float>(std::sin(i * (0.05 + 0.02 * c)));
  vorbis_analysis_wrote(&vd, frames);
  // Writing zero samples marks end of stream, so the loop below also receives the final blocks;
  // the last flush emits the partial page left over.
  vorbis_analysis_wrote(&vd, 0);
  while (vorbis_analysis_blockout(&vd, &vb) == 1) {
    vorbis_analysis(&vb, nullptr);
    vorbis_bitrate_addblock(&vb);
    ogg_packet packet;
    while (vorbis_bitrate_flushpacket(&vd, &packet)) {
      ogg_stream_packetin(&os, &packet);
      while (ogg_stream_pageout(&os, &page)) put(page);
    }
  }
  while (ogg_stream_flush(&os, &page)) put(page);
  // Cleanup runs in the reverse order of setup.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

void SoundSeeds() {
  Bytes samples;
  // 64 samples rising from -9000 by 300 to 9900; the cast to uint16 stores negatives in two's
  // complement, so Le writes proper 16-bit values.
  for (int i = 0; i < 64; ++i) samples = Cat({samples, Le(static_cast<std::uint16_t>(i * 300 - 9000), 2)});
  // Stereo 16-bit: block align 2 x 2 = 4, average 22050 x 4 = 88200; the 128 data bytes are 32
  // frames.
  const Bytes pcm16 = Riff({Chunk("fmt ", Fmt(1, 2, 22050, 16, 4, 88200)), Chunk("data", samples)});
  // 33 bytes of unsigned 8-bit silence (0x80); the odd size makes Chunk add a pad byte.
  const Bytes pcm8 = Riff({Chunk("fmt ", Fmt(1, 1, 11025, 8, 1, 11025)), Chunk("data", Bytes(33, 0x80))});
  // An unknown chunk before fmt, a cbSize of 2 with one zero word, and an odd 3-byte junk chunk
  // with its pad, all before data.
  const Bytes extras = Riff({Chunk("bext", Bytes(5, 1)), Chunk("fmt ", Fmt(1, 1, 22050, 16, 2, 44100, {0})),
                            Chunk("junk", Bytes(3, 9)), Chunk("data", samples)});
  // IMA ADPCM, tag 0x11: a 256-byte mono block is a 4-byte header plus 252 bytes of 2 samples
  // each, 504 + 1 header sample = 505.
  Bytes ima = Fmt(0x11, 1, 22050, 4, 256, 11100, {505});
  Bytes imaData(512);
  for (std::size_t i = 0; i < imaData.size(); ++i) imaData[i] = static_cast<std::uint8_t>(i * 37 + 11);
  // Bytes 2 and 3 of each block header are the step index and a reserved byte; zeroing them in
  // both 256-byte blocks keeps the step index inside its range.
  imaData[2] = imaData[3] = imaData[258] = imaData[259] = 0;
  const Bytes imaWave = Riff({Chunk("fmt ", ima), Chunk("data", imaData)});
  // Microsoft ADPCM: 7 coefficient pairs after the samples-per-block word.
  Bytes msFmt = Fmt(2, 1, 22050, 4, 256, 11155, {500, 7, 256, 0, 512, -256 & 0xFFFF, 0, 0, 192, 64, 240, 0, 460,
                                                 -208 & 0xFFFF, 392, -232 & 0xFFFF});
  // One 256-byte MS ADPCM block: (256 - 7 header bytes) x 2 + 2 header samples = 500 per block;
  // byte 0 is the predictor index, 0 here, below the 7 pairs.
  Bytes msData(256, 0x17);
  msData[0] = 0;
  const Bytes msWave = Riff({Chunk("fmt ", msFmt), Chunk("data", msData)});
  // Tags 6 and 7 are A-law and mu-law; 0xD5 and 0x7F are each coding's value for zero.
  const Bytes alaw = Riff({Chunk("fmt ", Fmt(6, 1, 8000, 8, 1, 8000)), Chunk("data", Bytes(40, 0xD5))});
  const Bytes mulaw = Riff({Chunk("fmt ", Fmt(7, 1, 8000, 8, 1, 8000)), Chunk("data", Bytes(40, 0x7F))});
  const Bytes mp3 = EncodeMp3(6);
  // MPEG audio in a WAVE: the MPEGLAYER3WAVEFORMAT fields after cbSize.
  Bytes mp3Fmt = Cat({Fmt(0x55, 1, 22050, 0, 1, 4000), Le(12, 2), Le(1, 2), Le(2, 4), Le(104, 2), Le(1, 2), Le(1393, 2)});
  // MPEG layer III in WAVE, tag 0x55: 4000 bytes a second is 32 kbit/s, and the block size 104 is
  // 72 x 32000 / 22050 rounded down.
  const Bytes mp3Wave = Riff({Chunk("fmt ", mp3Fmt), Chunk("data", mp3)});
  // An ID3v2.3 header with a syncsafe size of 10, padded to 20 bytes so the 10 body bytes exist;
  // the 128-byte ID3v1 "TAG" block goes at the end.
  Bytes id3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 10};
  id3.resize(20, 0);
  Bytes tag(128, 0);
  std::memcpy(tag.data(), "TAG", 3);
  const Bytes vorbisMono = EncodeVorbis(1, 11025, 700);
  const Bytes vorbisStereo = EncodeVorbis(2, 8000, 300);

  // The three plain WAVEs go to all four sound targets; the compressed WAVEs and MP3s only to
  // tarvo_sound, the Ogg files to all but orvi_wave.
  for (const char* target : {"tarvo_sound", "wavrel", "orvi_wave", "orvi_sound_file"}) {
    Write(target, "pcm16.wav", pcm16);
    Write(target, "pcm8.wav", pcm8);
    Write(target, "extra_chunks.wav", extras);
  }
  Write("tarvo_sound", "ima_adpcm.wav", imaWave);
  Write("tarvo_sound", "ms_adpcm.wav", msWave);
  Write("tarvo_sound", "alaw.wav", alaw);
  Write("tarvo_sound", "mulaw.wav", mulaw);
  Write("tarvo_sound", "mpeg.wav", mp3Wave);
  Write("tarvo_sound", "plain.mp3", mp3);
  Write("tarvo_sound", "tagged.mp3", Cat({id3, mp3, tag}));
  for (const char* target : {"tarvo_sound", "wavrel", "orvi_sound_file"}) {
    Write(target, "mono.ogg", vorbisMono);
    Write(target, "stereo.ogg", vorbisStereo);
  }
}

// ---------------------------------------------------------------- MIDI --

Bytes Track(const Bytes& events) { return Cat({Text("MTrk"), Be(events.size(), 4), events}); }

void MidiSeeds() {
  // Every track ends with delta 0 and the end-of-track meta event FF 2F 00.
  const Bytes end = {0x00, 0xFF, 0x2F, 0x00};
  // A set-tempo meta event with 3 data bytes: 0x07A120 = 500000 microseconds per quarter note.
  const Bytes tempo = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
  // Notes with running status, a long delta, a program change, SysEx and text.
  const Bytes notes = Cat({tempo, {0x00, 0xC0, 0x05, 0x00, 0x90, 0x3C, 0x64, 0x60, 0x3C, 0x00, 0x81, 0x40, 0x90, 0x40,
                                   0x50, 0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7, 0x00, 0xFF, 0x01, 0x02, 'h', 'i',
                                   0x83, 0x60, 0x80, 0x40, 0x00, 0x00, 0xE0, 0x00, 0x40, 0x00, 0xB0, 0x07, 0x64},
                           end});
  // Format 0 with one track at 96 ticks per quarter; the track length comes from Track's
  // big-endian size.
  Write("midi_file", "format0.mid", Cat({Text("MThd"), Be(6, 4), Be(0, 2), Be(1, 2), Be(96, 2), Track(notes)}));
  // Note on channel 2, a channel-pressure event after a 0x40 delta, then a note off, so this track
  // uses other status bytes than the notes track.
  const Bytes second = Cat({{0x00, 0x91, 0x30, 0x40, 0x40, 0xD1, 0x20, 0x40, 0x81, 0x30, 0x00}, end});
  // Format 1 with 3 tracks at 480 ticks; the first holds only the tempo, as a conductor track.
  Write("midi_file", "format1.mid",
        Cat({Text("MThd"), Be(6, 4), Be(1, 2), Be(3, 2), Be(480, 2), Track(Cat({tempo, end})), Track(notes),
             Track(second)}));
  // SMPTE division (25 frames of 40 ticks) and a format 2 pair.
  Write("midi_file", "smpte.mid",
        Cat({Text("MThd"), Be(6, 4), Be(0, 2), Be(1, 2), {0xE7, 0x28}, Track(notes)}));
  // Format 2 declares independent sequences; the second track carries no tempo of its own.
  Write("midi_file", "format2.mid",
        Cat({Text("MThd"), Be(6, 4), Be(2, 2), Be(2, 2), Be(96, 2), Track(notes), Track(second)}));
}

// ----------------------------------------------------- text and ranking --

void TextSeeds() {
  // Ten well-formed "rank : metres" lines with CRLF endings, in descending order.
  WriteText("ranking", "written.dat",
            "1 : 2000m\r\n2 : 1800m\r\n3 : 1600m\r\n4 : 1400m\r\n5 : 1200m\r\n6 : 1000m\r\n7 : 800m\r\n"
            "8 : 600m\r\n9 : 400m\r\n10 : 200m\r\n");
  // Edge cases: a negative score, a value beyond 32 bits, a line with no colon, missing spaces, a
  // lone LF, and a last line with no terminator and no "m".
  WriteText("ranking", "odd.dat", "1 : -5m\n2 : 99999999999m\nbroken\n4:7m\r\n5 : 12");

  // In CP932 both of these characters have '\' as their second byte, so a byte-by-byte search for
  // separators finds false ones inside them.
  const std::string sjis = platform::Utf8ToCp932("画像\\ソ表.png");
  const std::string names[] = {
      "graph\\ball.png", "C:\\home\\me\\game\\graph\\bg.png", "data/image/ika.bmp", "..\\up\\.\\x",
      "\\\\server\\share\\f", sjis, platform::Utf8ToCp932("ソ\\ソ.TVA\\表"), "noext", std::string("\x81", 1),
  };
  int i = 0;
  for (const std::string& n : names) {
    std::string input(1, static_cast<char>(i % 4));
    input += n;
    input += '\0';
    input += i % 2 ? "*.png" : "C:\\BASE\\DIR";
    WriteText("text_paths", "path" + std::to_string(i++), input);
  }
}

// ------------------------------------------------------------- network --

// Segments as the network target sends them: a length byte, then the bytes.
Bytes Segments(std::initializer_list<Bytes> segments) {
  // One length byte per segment, so each segment must stay under 256 bytes or its length wraps;
  // Segments({{6, 0}}) gives 02 06 00.
  Bytes out;
  for (const Bytes& s : segments) out = Cat({out, {static_cast<std::uint8_t>(s.size())}, s});
  return out;
}

void NetworkSeeds() {
  const Bytes hello = Cat({Le(5, 4), Text("hello")});
  const Bytes abc = Cat({Le(3, 4), Text("abc")});
  // One segment carrying two messages (4-byte length then body) and a final zero-length message.
  Write("tarvo_network", "two_messages", Segments({Cat({hello, abc, Le(0, 4)})}));
  // The length word 6 arrives split, 06 00 then 00 00, and its 6 body bytes are spread across two
  // segments.
  Write("tarvo_network", "split_word", Segments({{6, 0}, Cat({{0, 0}, Text("abc")}), Text("def")}));
  Write("tarvo_network", "negative_length", Segments({Le(0xFFFFFFFFu, 4), Text("xyz")}));
  // Only the length word, 64 MiB + 1, with no body after it.
  Write("tarvo_network", "too_long", Segments({Le(64 * 1024 * 1024 + 1, 4)}));
  // A 300-byte body arriving as 200 bytes alongside the length, then the final 100.
  Write("tarvo_network", "long_message", Segments({Cat({Le(300, 4), Bytes(200, 'q')}), Bytes(100, 'r')}));
}

// ---------------------------------------------- models, OAG and OFD files --

void ModelSeeds() {
  // Each model goes out in text and binary form; the cube alone also gets both forms compressed
  // and one more binary form, named bin64.
  const std::vector<std::vector<xmodel::Node>> models = {xmodel::TexturedCube(), xmodel::SkinnedArm(),
                                                          xmodel::FieldGrid(2)};
  const char* const names[] = {"cube", "arm", "field"};
  for (std::size_t i = 0; i < models.size(); ++i) {
    const std::string text = xmodel::WriteText(models[i]);
    const std::string binary = xmodel::WriteBinary(models[i]);
    // The reader's own target, and Orvi's model loader over it.
    for (const char* target : {"xfile", "orvi_model"}) {
      WriteText(target, std::string(names[i]) + ".x", text);
      WriteText(target, std::string(names[i]) + "_bin.x", binary);
      if (i == 0) {
        WriteText(target, "cube_zip.x", xmodel::Compress(text));
        WriteText(target, "cube_bin_zip.x", xmodel::Compress(binary));
        WriteText(target, "cube_bin64.x", xmodel::WriteBinary(models[i], true));
      }
    }
  }
}

// Height is side + 1 so width and height always differ (side 3 gives 3x4 = 12 pixels); every pixel
// has the top bit set and the rest of i x 0x00251709 mod 2^32.
orvi_assets::OagPicture OagPicture(const std::string& name, std::uint32_t side, std::uint32_t format) {
  orvi_assets::OagPicture p;
  p.name = name;
  p.width = side;
  p.height = side + 1;
  p.format = format;
  for (std::uint32_t i = 0; i < p.width * p.height; ++i) p.argb.push_back(0x80000000u | (i * 0x00251709u));
  return p;
}

void OrviAssetSeeds() {
  // The loader looks up "pic0" and "TILE"; the other entries are stepped over.
  for (std::uint32_t format = 0; format < 8; ++format) {
    std::vector<unsigned char> bytes;
    std::string error;
    const std::vector<orvi_assets::OagPicture> pictures = {OagPicture("other", 2, (format + 1) % 8),
                                                           OagPicture(format % 2 ? "pic0" : "TILE", 3, format)};
    if (!orvi_assets::BuildOag(pictures, &bytes, &error)) {
      std::fprintf(stderr, "fuzz_seeds: %s\n", error.c_str());
      g_ok = false;
    }
    Write("orvi_oag", "format" + std::to_string(format) + ".oag", Bytes(bytes.begin(), bytes.end()));
  }
  orvi_assets::OfdFont font;
  font.fontSize = 12;
  font.textureWidth = 64;
  font.textureHeight = 32;
  font.textureNames = {"tex0", "tex1"};
  // Codes with no slot map to 0xFFFF and are skipped, so the font may end up with fewer than four
  // glyphs; codeMap points each slot at its glyph's position in glyphs.
  for (std::uint16_t code : {0x41, 0x42, 0x82A0, 0x889F}) {
    const std::uint16_t index = orvi_assets::CodeToIndex(code);
    if (index == 0xFFFF) continue;
    font.codeMap[index] = static_cast<std::uint16_t>(font.glyphs.size());
    orvi_assets::OfdGlyph glyph;
    // Glyphs alternate between the two textures named above.
    glyph.texture = static_cast<std::uint8_t>(font.glyphs.size() % 2);
    glyph.cellWidth = 9;
    glyph.x1 = 9, glyph.y1 = 14;
    font.glyphs.push_back(glyph);
  }
  std::vector<unsigned char> bytes;
  std::string error;
  if (!orvi_assets::BuildOfd(font, &bytes, &error)) {
    std::fprintf(stderr, "fuzz_seeds: %s\n", error.c_str());
    g_ok = false;
  }
  Write("orvi_ofd", "font.ofd", Bytes(bytes.begin(), bytes.end()));
}

// Effect texts from Orvi's generator and two written here, and the vertex
// shader tokens our compiler makes of them (read back from a headless
// device), with a small vs_1_1 program.
void ShaderSeeds() {
  using namespace orvi::effect_text;
  std::vector<std::string> texts;
  const std::uint32_t inputs[] = {kEffectInputPlain, kEffectInputMorph, kEffectInputSkin};
  const std::uint32_t lights[] = {kEffectLightNone, kEffectLight1, kEffectLight4};
  const std::uint32_t coords[] = {kEffectCoordPlain, kEffectCoordToon, kEffectCoordReflection, kEffectCoordScreen};
  std::vector<char> block(kTextBlockSize);
  for (std::uint32_t input : inputs)
    for (std::uint32_t light : lights)
      for (std::uint32_t coord : coords) {
        // Morph and skin inputs only with plain coordinates, and one light only with plain
        // coordinates: 9 + 3 + 3 = at most 15 generated texts.
        if ((input != kEffectInputPlain && coord != kEffectCoordPlain) || (light == kEffectLight1 && coord != kEffectCoordPlain))
          continue;
        // Skinned texts use 2 influences, or 4 with kEffectLight4; the others use none.
        const std::uint32_t influences = input == kEffectInputSkin ? 2 + (light == kEffectLight4 ? 2 : 0) : 0;
        const std::uint32_t word = NormalizeFeatures(input | light | coord, influences, influences ? 8 : 0);
        std::uint32_t mask = 0;
        if (!ComposeText(word, influences, influences ? 8 : 0, block.data(), block.size(), &mask)) {
          std::fprintf(stderr, "fuzz_seeds: no effect text for 0x%X\n", word);
          g_ok = false;
          continue;
        }
        // Copies up to the first NUL, so the composed text must be terminated inside block.
        texts.emplace_back(block.data());
      }
  texts.push_back(
      "float4x4 m;\nfloat4 k[3];\nbool on;\n"
      "struct I { float4 p : POSITION; float3 n : NORMAL; float2 t : TEXCOORD0; };\n"
      "struct O { float4 p : POSITION; float4 c : COLOR0; float2 t : TEXCOORD0; };\n"
      "float4 Sum(float3 n) { float4 s = 0; for (int i = 0; i < 3; i++) s += k[i] * max(0, dot(n, k[i].xyz)); return s; }\n"
      "O F(const I i) { O o = (O)0; o.p = mul(i.p, m); if (on) o.c = Sum(normalize(i.n)); else o.c = k[0];\n"
      "  o.t = frac(i.t * 2) + lerp(i.t, i.t.yx, 0.5); o.c.a = saturate(length(i.n)); return o; }\n"
      "technique T { pass P { VertexShader = compile vs_2_0 F(); PixelShader = NULL; ZEnable = true;"
      " CullMode = None; } }\n");
  texts.push_back("float4 F(float4 p : POSITION) : POSITION { return p.wzyx * -1; }\n"
                  "technique A { pass B { VertexShader = compile vs_2_0 F(); } }\n");
  // text<i>.fx and, below, text<i>.vs use the same index, so each vertex shader seed can be traced
  // to its effect text.
  for (std::size_t i = 0; i < texts.size(); ++i) WriteText("effect_text", "text" + std::to_string(i) + ".fx", texts[i]);

  platform::testing::UseHeadless();
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  IDirect3DDevice9* device = fuzz::MakeHeadlessDevice(d3d, 16, false);
  // Without a device the effect texts are already written, but no vertex_shader seed is made, the
  // v11 program included.
  if (!device) {
    std::fprintf(stderr, "fuzz_seeds: no headless device for the shader seeds\n");
    g_ok = false;
    if (d3d) d3d->Release();
    return;
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ID3DXEffect* effect = nullptr;
    // The length counts the terminating NUL.
    if (FAILED(D3DXCreateEffect(device, texts[i].c_str(), static_cast<UINT>(texts[i].size() + 1), nullptr, nullptr, 0,
                                nullptr, &effect, nullptr))) {
      std::fprintf(stderr, "fuzz_seeds: effect text %zu does not compile\n", i);
      g_ok = false;
      continue;
    }
    UINT passes = 0;
    IDirect3DVertexShader9* shader = nullptr;
    // Starting pass 0 makes the effect set its vertex shader on the device, which is read back
    // here; passes without a vertex shader give no .vs seed.
    if (SUCCEEDED(effect->Begin(&passes, 0)) && SUCCEEDED(effect->BeginPass(0))) {
      device->GetVertexShader(&shader);
      effect->EndPass();
    }
    UINT bytes = 0;
    // The first call only reports the size in bytes, the second fills the buffer of that size.
    if (shader && SUCCEEDED(shader->GetFunction(nullptr, &bytes))) {
      Bytes tokens(bytes);
      shader->GetFunction(tokens.data(), &bytes);
      Write("vertex_shader", "text" + std::to_string(i) + ".vs", tokens);
    }
    if (shader) shader->Release();
    effect->End();
    effect->Release();
  }
  device->Release();
  d3d->Release();
  // vs_1_1: dcl v0 position, v1 normal; m4x4 oPos, v0, c0; dp3 r0.x, v1, c4; mov a0.x, r0.x;
  // mov oD0, c[a0.x + 5]; end
  Bytes v11;
  // Each token goes out little-endian, starting with the vs_1_1 version token and ending with
  // 0x0000FFFF.
  for (std::uint32_t t : {0xFFFE0101u, 0x0000001Fu, 0x80000000u, 0x900F0000u, 0x0000001Fu, 0x80000003u, 0x900F0001u,
                          0x00000014u, 0xC00F0000u, 0x90E40000u, 0xA0E40000u, 0x00000008u, 0x80010000u, 0x90E40001u,
                          0xA0E40004u, 0x00000001u, 0xB0010000u, 0x80000000u, 0x00000001u, 0xD00F0000u, 0xA0E42005u,
                          0x0000FFFFu})
    for (int k = 0; k < 4; ++k) v11.push_back(static_cast<std::uint8_t>(t >> (8 * k)));
  Write("vertex_shader", "v11.vs", v11);
}

// ------------------------------------------------------ pixel shaders --

using Tokens = std::vector<std::uint32_t>;

// Each token as 4 little-endian bytes: 0xFFFF0200 becomes 00 02 FF FF.
Bytes TokenBytes(const Tokens& tokens) {
  Bytes out;
  for (std::uint32_t t : tokens) {
    const Bytes word = Le(t, 4);
    out.insert(out.end(), word.begin(), word.end());
  }
  return out;
}

// ps_2_0 programs written token by token with the device's own token
// helpers: every instruction the device runs, both kinds of sampler, defined
// constants, comments, swizzles, negation, saturation and write masks.
std::vector<std::pair<std::string, Tokens>> PixelPrograms() {
  namespace vs = platform::d3d9::vs;
  const auto kR = vs::kTemp, kV = vs::kInput, kC = vs::kConst;
  const auto kT = static_cast<vs::RegFile>(3), kOut = static_cast<vs::RegFile>(8), kS = static_cast<vs::RegFile>(10);
  constexpr std::uint16_t kTexKill = 65, kTexLd = 66, kCmp = 88, kDp2Add = 90;
  const std::uint8_t xyzw = vs::kNoSwizzle;
  auto op = [](std::uint16_t code, unsigned length) { return vs::InstructionToken(code, length); };
  auto dst = [](vs::RegFile f, unsigned i, unsigned mask = 15, bool sat = false) { return vs::DestToken(f, i, mask, sat); };
  auto src = [&](vs::RegFile f, unsigned i, std::uint8_t swz = vs::kNoSwizzle, unsigned mod = 0) {
    return vs::SourceToken(f, i, swz, mod);
  };
  // A declaration is the instruction, a usage token with bit 31 set, then the register; for
  // samplers the texture type sits at bit 27, 2 for the 2D and 4 for the volume seeds, as their
  // names show.
  auto dcl = [&](vs::RegFile f, unsigned i) { return Tokens{op(vs::kDcl, 2), 0x80000000u, dst(f, i)}; };
  auto sampler = [&](unsigned i, unsigned type) {
    return Tokens{op(vs::kDcl, 2), 0x80000000u | (type << 27), dst(kS, i)};
  };
  // A def carries its four floats as raw bit patterns: 1.0f is 0x3F800000, as in the hand-written
  // vs2 below.
  auto def = [&](unsigned reg, float x, float y, float z, float w) {
    Tokens t{op(vs::kDef, 5), dst(kC, reg)};
    for (float f : {x, y, z, w}) {
      std::uint32_t d;
      std::memcpy(&d, &f, 4);
      t.push_back(d);
    }
    return t;
  };
  // Wraps the parts in the ps_2_0 version token and the end token.
  auto shader = [](std::initializer_list<Tokens> parts) {
    Tokens t{0xFFFF0200u};
    for (const Tokens& p : parts) t.insert(t.end(), p.begin(), p.end());
    t.push_back(0x0000FFFFu);
    return t;
  };
  // Copies r0 to colour output 0; most programs end with it so their result reaches the output.
  const Tokens toColour = {op(vs::kMov, 2), dst(kOut, 0), src(kR, 0)};
  std::vector<std::pair<std::string, Tokens>> out;
  out.push_back({"diffuse", shader({dcl(kV, 0), {op(vs::kMov, 2), dst(kOut, 0), src(kV, 0)}})});
  out.push_back({"specular_times_constant",
                 shader({dcl(kV, 1), {op(vs::kMul, 3), dst(kR, 0), src(kV, 1), src(kC, 0)}, toColour})});
  out.push_back({"coordinates_swizzled_saturated",
                 shader({dcl(kT, 0), {op(vs::kAdd, 3), dst(kOut, 0, 15, true), src(kT, 0, vs::Swizzle(1, 0, 3, 3)),
                                      src(kC, 0, xyzw, 1)}})});
  // cmp takes src1 where src0 >= 0, else src2; with c1 = (-1, 1, 0, 1), x comes from c3 and y, z,
  // w from c2, so r0 = (0, 0.5, 0.25, 1) before lrp writes only xyz (mask 7).
  out.push_back({"defs_cmp_lrp", shader({def(1, -1, 1, 0, 1), def(2, 1, 0.5f, 0.25f, 1), def(3, 0, 0, 0, 0),
                                          {op(kCmp, 4), dst(kR, 0), src(kC, 1), src(kC, 2), src(kC, 3)},
                                          {op(vs::kLrp, 4), dst(kR, 0, 7), src(kC, 0), src(kR, 0), src(kC, 2)},
                                          toColour})});
  out.push_back({"texld_2d", shader({dcl(kT, 0), sampler(0, 2), {op(kTexLd, 3), dst(kR, 0), src(kT, 0), src(kS, 0)},
                                     toColour})});
  out.push_back({"texld_volume_dependent",
                 shader({dcl(kV, 0), dcl(kT, 3), sampler(2, 4), sampler(5, 2),
                         {op(vs::kMad, 4), dst(kR, 1), src(kV, 0), src(kC, 4), src(kT, 3, vs::Swizzle(2, 1, 0, 3))},
                         {op(kTexLd, 3), dst(kR, 0), src(kR, 1), src(kS, 2)},
                         {op(kTexLd, 3), dst(kR, 2), src(kR, 0), src(kS, 5)},
                         {op(vs::kMul, 3), dst(kR, 0), src(kR, 0), src(kR, 2)}, toColour})});
  // texkill discards the pixel when any of x, y, z is below 0; r0 is set to c1, whose y is -1, so
  // the second texkill always discards.
  out.push_back({"texkill", shader({dcl(kT, 1), def(1, 1, -1, 1, 1), {op(kTexKill, 1), dst(kT, 1)},
                                    {op(vs::kMov, 2), dst(kR, 0), src(kC, 1)}, {op(kTexKill, 1), dst(kR, 0)},
                                    toColour})});
  // Each scalar op writes one component (masks 1, 2, 4, 8 are x, y, z, w) from a
  // replicated-swizzle source; pow then reads r0.x.
  out.push_back({"scalar_ops", shader({dcl(kT, 0), {op(vs::kRcp, 2), dst(kR, 0, 1), src(kT, 0, vs::Swizzle(0, 0, 0, 0))},
                                       {op(vs::kRsq, 2), dst(kR, 0, 2), src(kT, 0, vs::Swizzle(1, 1, 1, 1))},
                                       {op(vs::kExp, 2), dst(kR, 0, 4), src(kC, 3, vs::Swizzle(2, 2, 2, 2))},
                                       {op(vs::kLog, 2), dst(kR, 0, 8), src(kC, 3, vs::Swizzle(3, 3, 3, 3))},
                                       {op(vs::kPow, 3), dst(kR, 1), src(kR, 0, vs::Swizzle(0, 0, 0, 0)), src(kC, 2)},
                                       {op(vs::kAdd, 3), dst(kR, 0), src(kR, 0), src(kR, 1)}, toColour})});
  // Uses r11, the highest ps_2_0 temporary, a nop with length 0, and a saturated final move.
  out.push_back({"vector_ops", shader({dcl(kT, 0), dcl(kT, 7), dcl(kV, 0),
                                       {op(vs::kDp3, 3), dst(kR, 0, 1), src(kT, 0), src(kT, 7)},
                                       {op(vs::kDp4, 3), dst(kR, 0, 2), src(kV, 0), src(kC, 5)},
                                       {op(kDp2Add, 4), dst(kR, 0, 4), src(kT, 0), src(kC, 6), src(kC, 7)},
                                       {op(vs::kCrs, 3), dst(kR, 1, 7), src(kT, 0), src(kT, 7)},
                                       {op(vs::kNrm, 2), dst(kR, 2), src(kR, 1)},
                                       {op(vs::kMin, 3), dst(kR, 3), src(kR, 2), src(kC, 8)},
                                       {op(vs::kMax, 3), dst(kR, 3), src(kR, 3), src(kC, 9, xyzw, 1)},
                                       {op(vs::kAbs, 2), dst(kR, 4), src(kR, 3)},
                                       {op(vs::kFrc, 2), dst(kR, 5), src(kR, 4)},
                                       {op(vs::kSub, 3), dst(kR, 11), src(kR, 5), src(kR, 0)},
                                       {op(vs::kNop, 0)},
                                       {op(vs::kMov, 2), dst(kOut, 0, 15, true), src(kR, 11)}})});
  // A comment token spanning 2 words whose body holds 0x0000FFFF, so a reader that does not skip
  // comments by length stops at a false end token.
  out.push_back({"comment", shader({{0x0002FFFEu, 0x12345678u, 0x0000FFFFu}, dcl(kV, 0),
                                    {op(vs::kMov, 2), dst(kOut, 0), src(kV, 0)}})});
  // The brightest-colour shader the engine's pack sets up.
  out.push_back({"pack_setup", shader({dcl(kV, 0), sampler(0, 4), {op(vs::kMov, 2), dst(kR, 0), src(kV, 0)},
                                       {op(kTexLd, 3), dst(kR, 1), src(kR, 0), src(kS, 0)},
                                       {op(vs::kMov, 2), dst(kOut, 0), src(kR, 1)}})});
  // ShaderPackSeeds takes pixels.back() as the pixel setup program, so pack_setup must stay last.
  return out;
}

void PixelShaderSeeds() {
  // Tokens only, without a D3DX assembler round trip.
  for (const auto& [name, tokens] : PixelPrograms()) Write("pixel_shader", name + ".ps", TokenBytes(tokens));
}

// Shader packs: the member "TvShaderPack.bin" (size tables, then code) in a
// packed archive, as the program carries it. Seeds with byte 0 = 1 hold
// the whole image; with byte 0 = 0 only the member's packed stream (the
// target makes the archive around it).
void ShaderPackSeeds() {
  // 16384 x 6 = 98304 vertex entries; the 2-byte size table fills the first 279552 bytes, that is
  // 139776 entries, leaving 41472 for pixel shaders.
  constexpr int kVertexEntries = 16384 * 6, kCodeStart = 279552, kVertexSetup = 32774, kPixelSetup = 2454;
  const Tokens vs = {0xFFFE0200u, 0x0200001Fu, 0x80000000u, 0x900F0000u,  // dcl_position v0
                     0x0200001Fu, 0x8000000Au, 0x900F0001u,               // dcl_color v1
                     0x02000001u, 0xC00F0000u, 0x90E40000u,               // mov oPos, v0
                     0x02000001u, 0xD00F0000u, 0x90E40001u,               // mov oD0, v1
                     0x0000FFFFu};
  // A transform by c0-c3 and a defined colour.
  const Tokens vs2 = {0xFFFE0200u, 0x0200001Fu, 0x80000000u, 0x900F0000u,               // dcl_position v0
                      0x05000051u, 0xA00F0004u, 0x3F800000u, 0u, 0u, 0x3F800000u,     // def c4, 1, 0, 0, 1
                      0x03000014u, 0xC00F0000u, 0x90E40000u, 0xA0E40000u,             // m4x4 oPos, v0, c0
                      0x02000001u, 0xD00F0000u, 0xA0E40004u,                          // mov oD0, c4
                      0x0000FFFFu};
  const auto pixels = PixelPrograms();
  struct Entry {
    // Pixel entry p sits at kVertexEntries + p: the pixel setup at 98304 + 2454 = 100758, with its
    // size at bytes 201516 and 201517.
    int index;  // into the whole table: vertex entries first
    Tokens code;
  };
  auto pack = [&](const std::string& name, const std::vector<Entry>& entries) {
    Bytes member(kCodeStart, 0);
    for (const Entry& e : entries) {
      // Sizes are 16-bit little-endian byte counts; a 14-token program stores 56 00.
      const std::uint32_t bytes = static_cast<std::uint32_t>(e.code.size() * 4);
      member[2 * e.index] = static_cast<std::uint8_t>(bytes);
      member[2 * e.index + 1] = static_cast<std::uint8_t>(bytes >> 8);
    }
    // The code in table order.
    std::vector<Entry> ordered = entries;
    // Code must follow in table order, so the entries are sorted by index whatever order the
    // caller gave.
    std::sort(ordered.begin(), ordered.end(), [](const Entry& a, const Entry& b) { return a.index < b.index; });
    for (const Entry& e : ordered) {
      const Bytes code = TokenBytes(e.code);
      member.insert(member.end(), code.begin(), code.end());
    }
    const std::vector<unsigned char> stream = tva::Compress(member.data(), member.size());
    // Byte 0 = 0: only the member's packed stream follows.
    Bytes plain{0};
    plain.insert(plain.end(), stream.begin(), stream.end());
    Write("shader_pack", name + "_member.bin", plain);
    tva::Node file;
    file.name = "TvShaderPack.bin";
    file.data = stream;
    tva::Node root;
    root.directory = true;
    root.children.push_back(file);
    tva::Options options;
    options.compress = false;  // the member holds its own packed stream
    const std::vector<unsigned char> archive = tva::BuildArchive(root, options);
    // The stored archive is then packed as a whole; byte 0 = 1 marks this form.
    const std::vector<unsigned char> image = tva::Compress(archive.data(), archive.size());
    Bytes whole{1};
    whole.insert(whole.end(), image.begin(), image.end());
    Write("shader_pack", name + "_image.bin", whole);
  };
  // Only the vertex and pixel setup entries are filled.
  pack("setup", {{kVertexSetup, vs}, {kVertexEntries + kPixelSetup, pixels.back().second}});
  // The first and last vertex slots bracket the vertex table; pixel program i goes to every
  // seventh pixel slot, e.g. i = 2 at 98304 + 14 = 98318.
  std::vector<Entry> many = {{0, vs2}, {5, vs}, {kVertexSetup, vs}, {kVertexEntries - 1, vs2}};
  for (std::size_t i = 0; i < pixels.size(); ++i)
    many.push_back({kVertexEntries + static_cast<int>(i) * 7, pixels[i].second});
  many.push_back({kVertexEntries + kPixelSetup, pixels.back().second});
  pack("many", many);
  // No code at all: the member is the size table alone, 279552 zero bytes.
  pack("tables_only", {});
}

}  // namespace

// ------------------------------------------------------------- movies --

// Ogg Theora movies by the tests' encoder: plain grey frames, a textured and
// coloured one, one with its Vorbis sound, one of key frames only, and an
// Ogg file holding sound alone.
void MovieSeeds() {
  using movie_test::TheoraMovieShape;
  auto movie = [](const std::string& name, const TheoraMovieShape& shape) {
    // Written directly under theora_movie.
    Write("theora_movie", name, movie_test::MakeTheoraMovie(shape));
  };
  // Default shape as the encoder defines it.
  TheoraMovieShape plain;
  movie("plain.ogv", plain);
  TheoraMovieShape textured;
  textured.width = 40;
  textured.height = 24;
  textured.frames = 6;
  textured.textured = textured.coloured = true;
  movie("textured.ogv", textured);
  TheoraMovieShape sound;
  sound.frames = 5;
  sound.vorbis = true;
  movie("with_sound.ogv", sound);
  TheoraMovieShape keys;
  keys.frames = 3;
  // Every frame is a key frame.
  keys.keyEvery = 1;
  keys.fpsNum = 25;
  movie("keys_only.ogv", keys);
  TheoraMovieShape soundOnly;
  // No video stream, only 0.2 seconds of Vorbis sound.
  soundOnly.theora = false;
  soundOnly.vorbis = true;
  soundOnly.soundSeconds = 0.2;
  movie("sound_only.ogg", soundOnly);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds OUT\n");
    return 2;
  }
  // Set before any seed function, since each joins its paths onto it.
  g_out = argv[1];
  PictureSeeds();
  ArchiveSeeds();
  PackSource();
  SoundSeeds();
  MidiSeeds();
  TextSeeds();
  NetworkSeeds();
  ModelSeeds();
  OrviAssetSeeds();
  MovieSeeds();
  // Runs after all file seeds, so a missing device affects only the shader seeds.
  ShaderSeeds();
  PixelShaderSeeds();
  ShaderPackSeeds();
  // Every section has run; any single failure makes the exit status 1.
  return g_ok ? 0 : 1;
}
