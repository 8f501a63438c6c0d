// Every road that reads a picture gives its own samples: Tarvo's picture
// loader, D3DX's information and load, and oag_pack's archive entries, for
// PNGs of every colour type and depth, plain and interlaced, with and
// without the chunks that would ask a viewer for colour conversion, and
// for JPEGs in grey, YCbCr, CMYK and YCCK. What each road should give is
// worked out from the samples the test wrote.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9_fixture.h"
#include "platform/d3dx9.h"
#include "support/jpeg_encode.h"
#include "support/png_samples.h"
#include "tarvo/core/memory.h"
#include "tarvo/image/picture_loader.h"
#include "tarvo/image/pixel_convert.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;

struct Road {
  bool loaded = false;
  Words argb;
  bool hasAlpha = false;
};

// Tarvo's loader from memory, every pixel as 0xAARRGGBB; alpha 255 where the
// image's format has none.
Road ThroughTarvo(const Bytes& file) {
  Road road;
  BasicImage image{};
  if (LoadPictureToBasicImage(nullptr, file.data(), static_cast<int>(file.size()), 1, &image, 0) != 0) return road;
  road.loaded = true;
  road.hasAlpha = image.format.alphaWidth != 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const std::uint32_t c = ReadBasicImagePixelARGB(&image, x, y);
      road.argb.push_back(road.hasAlpha ? c : (c | 0xFF000000u));
    }
  FreeMemory(image.pixels);
  return road;
}

class PictureRoads : public d3d9_test::DeviceTest {
 protected:
  // D3DX's information, then its load into an A8R8G8B8 surface of the
  // picture's size without filtering.
  Road ThroughD3dx(const Bytes& file, D3DXIMAGE_INFO* info, HRESULT* infoResult) {
    Road road;
    *infoResult = D3DXGetImageInfoFromFileInMemory(file.data(), static_cast<UINT>(file.size()), info);
    const UINT w = *infoResult == D3D_OK ? info->Width : 1, h = *infoResult == D3D_OK ? info->Height : 1;
    IDirect3DSurface9* surface = nullptr;
    EXPECT_EQ(device->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &surface, nullptr), D3D_OK);
    if (!surface) return road;
    road.loaded = D3DXLoadSurfaceFromFileInMemory(surface, nullptr, nullptr, file.data(), static_cast<UINT>(file.size()),
                                                  nullptr, D3DX_FILTER_NONE, 0, nullptr) == D3D_OK;
    if (road.loaded) {
      D3DLOCKED_RECT lr;
      EXPECT_EQ(surface->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
      road.argb.resize(std::size_t{w} * h);
      for (UINT y = 0; y < h; ++y)
        std::memcpy(&road.argb[std::size_t{y} * w], static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch, w * 4);
      surface->UnlockRect();
      road.hasAlpha = true;
    }
    surface->Release();
    return road;
  }
};

// oag_pack over the pictures, storing raw B, G, R, A bytes (format 1): the
// entries' pixels by name, read from the archive's bytes.
std::vector<std::pair<std::string, Words>> ThroughOagPack(const std::vector<std::pair<std::string, Bytes>>& pictures) {
  std::vector<std::pair<std::string, Words>> out;
  char dirTemplate[] = "/tmp/picture_roads_XXXXXX";
  const char* dir = mkdtemp(dirTemplate);
  EXPECT_NE(dir, nullptr);
  if (!dir) return out;
  std::string command = std::string(TEST_BINARY_DIR) + "/tools/orvi_assets/oag_pack -f 1 " + dir + "/all.oag";
  for (const auto& [name, file] : pictures) {
    const std::string path = std::string(dir) + "/" + name + ".png";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                 static_cast<std::streamsize>(file.size()));
    command += " " + path;
  }
  EXPECT_EQ(std::system((command + " 2>/dev/null").c_str()), 0);
  std::ifstream in(std::string(dir) + "/all.oag", std::ios::binary);
  const Bytes archive{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto u32 = [&](std::size_t at) {
    return archive[at] | (std::uint32_t{archive[at + 1]} << 8) | (std::uint32_t{archive[at + 2]} << 16) |
           (std::uint32_t{archive[at + 3]} << 24);
  };
  for (std::size_t at = 8; at + 32 <= archive.size();) {
    const std::string name(reinterpret_cast<const char*>(&archive[at]), strnlen(reinterpret_cast<const char*>(&archive[at]), 16));
    const std::uint32_t w = u32(at + 16), h = u32(at + 20), stored = u32(at + 28);
    EXPECT_EQ(u32(at + 24), 1u);
    EXPECT_EQ(stored, w * h * 4);
    Words px;
    for (std::size_t i = 0; i < std::size_t{w} * h && at + 32 + i * 4 + 4 <= archive.size(); ++i) px.push_back(u32(at + 32 + i * 4));
    out.emplace_back(name, px);
    at += 32 + stored;
  }
  std::filesystem::remove_all(dir);
  return out;
}

struct PngForm {
  unsigned depth, colourType;
};
constexpr PngForm kForms[] = {{1, 0}, {2, 0}, {4, 0}, {8, 0}, {16, 0}, {8, 2}, {16, 2}, {1, 3},
                              {2, 3}, {4, 3}, {8, 3}, {8, 4}, {16, 4}, {8, 6}, {16, 6}};
constexpr std::pair<unsigned, unsigned> kSides[] = {{1, 1}, {2, 1}, {1, 3}, {3, 2}, {5, 9}, {9, 5}, {17, 11}, {33, 3}};
constexpr unsigned kExtras[] = {0,
                                test_support::kPngGamma,
                                test_support::kPngGammaLow | test_support::kPngChrm,
                                test_support::kPngSrgb,
                                test_support::kPngIccp,
                                test_support::kPngTransparency,
                                test_support::kPngGamma | test_support::kPngSrgb | test_support::kPngIccp |
                                    test_support::kPngChrm | test_support::kPngTransparency};

TEST_F(PictureRoads, EveryPngGivesItsOwnSamplesOnEveryRoad) {
  for (const PngForm& form : kForms) {
    std::vector<std::pair<std::string, Bytes>> packed;
    std::vector<Words> packedWant;
    for (bool interlaced : {false, true})
      for (const auto& [w, h] : kSides)
        for (unsigned extras : kExtras) {
          SCOPED_TRACE(testing::Message() << w << " x " << h << " depth " << form.depth << " type " << form.colourType
                                          << (interlaced ? " interlaced" : "") << " extras " << extras);
          const test_support::SamplePng png =
              test_support::MakeSamplePng(w, h, form.depth, form.colourType, interlaced, extras, w * 31 + h);
          const Road tarvo = ThroughTarvo(png.file);
          ASSERT_TRUE(tarvo.loaded);
          // Tarvo keeps alpha only where the picture has some.
          EXPECT_EQ(tarvo.hasAlpha, png.alpha);
          EXPECT_EQ(tarvo.argb, png.argb);
          D3DXIMAGE_INFO info{};
          HRESULT infoResult = E_FAIL;
          const Road d3dx = ThroughD3dx(png.file, &info, &infoResult);
          ASSERT_EQ(infoResult, D3D_OK);
          EXPECT_EQ(info.Width, w);
          EXPECT_EQ(info.Height, h);
          EXPECT_EQ(info.Format, png.alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8);
          ASSERT_TRUE(d3dx.loaded);
          EXPECT_EQ(d3dx.argb, png.argb);
          if (extras == 0 || extras == kExtras[6]) {
            packed.emplace_back("p" + std::to_string(packed.size()), png.file);
            packedWant.push_back(png.argb);
          }
        }
    SCOPED_TRACE(testing::Message() << "oag_pack, depth " << form.depth << " type " << form.colourType);
    const auto entries = ThroughOagPack(packed);
    ASSERT_EQ(entries.size(), packed.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].first, packed[i].first);
      EXPECT_EQ(entries[i].second, packedWant[i]) << packed[i].first;
    }
  }
}

// A JPEG of flat 8 x 8 blocks of the colours `colour(block x, block y)`
// gives (samples of the file's components), at the best quality.
struct JpegCase {
  const char* name;
  int components;
  J_COLOR_SPACE space;  // as stored
  bool adobe;
};

TEST_F(PictureRoads, JpegsOfEveryColourSpaceLoadWithTheirColours) {
  const JpegCase cases[] = {{"grey", 1, JCS_GRAYSCALE, false},
                            {"YCbCr", 3, JCS_YCbCr, false},
                            {"CMYK, Adobe's inverted form", 4, JCS_CMYK, true},
                            {"CMYK without an Adobe marker", 4, JCS_CMYK, false},
                            {"YCCK", 4, JCS_YCCK, true}};
  const std::pair<int, int> sides[] = {{1, 1}, {13, 7}, {48, 32}};
  for (const JpegCase& c : cases)
    for (const auto& [w, h] : sides) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << w << " x " << h);
      auto sample = [](int x, int y, int ch) {
        return static_cast<std::uint8_t>((x / 16 * 70 + y / 16 * 110 + ch * 60 + 20) % 256);
      };
      const Bytes file = test_support::EncodeJpeg(
          w, h, c.components,
          [&](jpeg_compress_struct& cc) {
            if (c.components == 4) jpeg_set_colorspace(&cc, c.space);
            cc.write_Adobe_marker = c.adobe ? TRUE : FALSE;
            jpeg_set_quality(&cc, 100, TRUE);
            for (int i = 0; i < cc.num_components; ++i) cc.comp_info[i].h_samp_factor = cc.comp_info[i].v_samp_factor = 1;
          },
          [&](unsigned y, std::uint8_t* row) {
            for (int x = 0; x < w; ++x)
              for (int ch = 0; ch < c.components; ++ch) row[x * c.components + ch] = sample(x, static_cast<int>(y), ch);
          });
      // the colours written: CMYK by the rule of the form stored
      Words want;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          int r, g, b;
          if (c.components == 1) {
            r = g = b = sample(x, y, 0);
          } else if (c.components == 3) {
            r = sample(x, y, 0), g = sample(x, y, 1), b = sample(x, y, 2);
          } else {
            const double k = sample(x, y, 3);
            auto ink = [&](int ch) {
              const double v = sample(x, y, ch);
              return static_cast<int>(c.adobe ? v * k / 255 + 0.5 : (255 - v) * (255 - k) / 255 + 0.5);
            };
            r = ink(0), g = ink(1), b = ink(2);
          }
          want.push_back(0xFF000000u | static_cast<std::uint32_t>(r << 16 | g << 8 | b));
        }
      const Road tarvo = ThroughTarvo(file);
      D3DXIMAGE_INFO info{};
      HRESULT infoResult = E_FAIL;
      const Road d3dx = ThroughD3dx(file, &info, &infoResult);
      ASSERT_TRUE(tarvo.loaded);
      ASSERT_EQ(infoResult, D3D_OK);
      EXPECT_EQ(info.Width, static_cast<UINT>(w));
      EXPECT_EQ(info.Height, static_cast<UINT>(h));
      ASSERT_TRUE(d3dx.loaded);
      EXPECT_EQ(d3dx.argb, tarvo.argb);
      int worst = 0;
      for (std::size_t i = 0; i < want.size() && i < tarvo.argb.size(); ++i)
        for (int shift : {0, 8, 16})
          worst = std::max(worst, std::abs(static_cast<int>((want[i] >> shift) & 255) -
                                           static_cast<int>((tarvo.argb[i] >> shift) & 255)));
      EXPECT_LE(worst, 3);
    }
}

}  // namespace

namespace {

// D3DX's information answers yes exactly when its load of the same data
// succeeds: damaged pictures whose headers and sizes look whole (a PNG
// whose pixel data fails its CRC or holds an unknown filter, a JPEG cut in
// its scan, a BMP whose palette lies past its end) are refused by both,
// their honest twins taken by both.
TEST_F(PictureRoads, InformationAnswersAsTheLoadDoes) {
  const test_support::SamplePng png = test_support::MakeSamplePng(9, 7, 8, 2, false, 0);
  // the first IDAT chunk's CRC, and the first row's filter byte
  std::size_t idat = 0;
  for (std::size_t at = 8; at + 8 <= png.file.size();) {
    const std::uint32_t length = std::uint32_t{png.file[at]} << 24 | png.file[at + 1] << 16 | png.file[at + 2] << 8 | png.file[at + 3];
    if (std::memcmp(&png.file[at + 4], "IDAT", 4) == 0) {
      idat = at;
      break;
    }
    at += 12 + length;
  }
  ASSERT_NE(idat, 0u);
  Bytes badCrc = png.file;
  const std::uint32_t idatLength = std::uint32_t{badCrc[idat]} << 24 | badCrc[idat + 1] << 16 | badCrc[idat + 2] << 8 | badCrc[idat + 3];
  badCrc[idat + 8 + idatLength + 3] ^= 1;
  // A picture whose one IDAT chunk holds rows whose first filter byte is 5.
  Bytes badFilter = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  {
    using namespace test_support::png_samples_detail;
    Bytes ihdr;
    Be32(ihdr, 2), Be32(ihdr, 2);
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    Chunk(badFilter, "IHDR", ihdr);
    Chunk(badFilter, "IDAT", Deflate({5, 1, 2, 0, 3, 4}));
    Chunk(badFilter, "IEND", {});
  }
  const Bytes jpeg = test_support::EncodeJpeg(
      64, 64, 3, [](jpeg_compress_struct&) {},
      [](unsigned y, std::uint8_t* row) { test_support::DetailedJpegRow(y, row, 64, 3); });
  const Bytes cutJpeg(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() * 2 / 3));
  // An 8-bit BMP of 4 x 4 whose pixels start right after its header, over a
  // palette of 256 entries that the file does not hold.
  Bytes bmp(54 + 16, 0);
  bmp[0] = 'B', bmp[1] = 'M';
  auto le = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  le(2, static_cast<std::uint32_t>(bmp.size())), le(10, 54), le(14, 40), le(18, 4), le(22, 4);
  bmp[26] = 1, bmp[28] = 8;
  Bytes wholeBmp = bmp;
  wholeBmp.insert(wholeBmp.begin() + 54, 1024, 0x40);
  {
    const std::uint32_t size = static_cast<std::uint32_t>(wholeBmp.size());
    for (int i = 0; i < 4; ++i) wholeBmp[2 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    const std::uint32_t offset = 54 + 1024;
    for (int i = 0; i < 4; ++i) wholeBmp[10 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
  }
  const struct {
    const char* name;
    Bytes file;
    bool loads;
  } cases[] = {{"PNG", png.file, true},           {"PNG with a bad IDAT CRC", badCrc, false},
               {"PNG with filter 5", badFilter, false}, {"JPEG", jpeg, true},
               {"JPEG cut in its scan", cutJpeg, false}, {"BMP", wholeBmp, true},
               {"BMP without its palette", bmp, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    D3DXIMAGE_INFO info{};
    HRESULT infoResult = E_FAIL;
    const Road d3dx = ThroughD3dx(c.file, &info, &infoResult);
    EXPECT_EQ(d3dx.loaded, c.loads);
    EXPECT_EQ(infoResult == D3D_OK, c.loads);
  }
}

}  // namespace

namespace {

// A file that ends right after its last chunk of pixel data holds every
// pixel and lacks only its end chunk: every road takes it whole. One byte
// less (the chunk's CRC cut) is refused by every road.
TEST_F(PictureRoads, APngLackingOnlyItsEndChunkLoadsWholeOnEveryRoad) {
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "plain");
    const test_support::SamplePng png = test_support::MakeSamplePng(11, 6, 16, 6, interlaced, test_support::kPngGamma);
    const Bytes noEnd(png.file.begin(), png.file.end() - 12);
    const Bytes cut(noEnd.begin(), noEnd.end() - 1);
    const Road tarvo = ThroughTarvo(noEnd);
    D3DXIMAGE_INFO info{};
    HRESULT infoResult = E_FAIL;
    const Road d3dx = ThroughD3dx(noEnd, &info, &infoResult);
    ASSERT_TRUE(tarvo.loaded);
    EXPECT_EQ(tarvo.argb, png.argb);
    EXPECT_EQ(infoResult, D3D_OK);
    ASSERT_TRUE(d3dx.loaded);
    EXPECT_EQ(d3dx.argb, png.argb);
    EXPECT_FALSE(ThroughTarvo(cut).loaded);
    EXPECT_FALSE(ThroughD3dx(cut, &info, &infoResult).loaded);
    EXPECT_NE(infoResult, D3D_OK);
  }
}

}  // namespace

namespace {

using test_support::png_samples_detail::Be32;
using test_support::png_samples_detail::Chunk;

// The chunks of `png` (after the signature) as type and data.
std::vector<std::pair<std::string, Bytes>> Chunks(const Bytes& png) {
  std::vector<std::pair<std::string, Bytes>> out;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = std::uint32_t{png[at]} << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    out.emplace_back(std::string(reinterpret_cast<const char*>(&png[at + 4]), 4),
                     Bytes(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                           png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length)));
    at += 12 + length;
  }
  return out;
}

Bytes Inflate(const Bytes& z) {
  Bytes out(1 << 20);
  uLongf size = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &size, z.data(), static_cast<uLong>(z.size())), Z_OK);
  out.resize(size);
  return out;
}

Bytes DeflateWith(const Bytes& raw, int level, int strategy) {
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, 15, 9, strategy);
  Bytes out(deflateBound(&s, static_cast<uLong>(raw.size())) + 64);
  s.next_in = const_cast<Bytef*>(raw.data());
  s.avail_in = static_cast<uInt>(raw.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// A PNG of `chunks` between the signature and IEND.
Bytes Assemble(const std::vector<std::pair<std::string, Bytes>>& chunks, bool end = true) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const auto& [type, data] : chunks) Chunk(png, type.c_str(), data);
  if (end) Chunk(png, "IEND", {});
  return png;
}

// What every road gives; the information's answer and sizes.
struct AllRoads {
  Road tarvo, d3dx;
  HRESULT info = E_FAIL;
  UINT w = 0, h = 0;
};

class PictureRoadsAttack : public PictureRoads {
 protected:
  AllRoads Through(const Bytes& file) {
    AllRoads all;
    all.tarvo = ThroughTarvo(file);
    D3DXIMAGE_INFO info{};
    all.d3dx = ThroughD3dx(file, &info, &all.info);
    all.w = info.Width, all.h = info.Height;
    return all;
  }
};

// Files as encoders write them: the same samples whatever the deflate
// strategy, stored blocks, empty or one-byte IDAT chunks, sBIT, an iCCP
// before the palette: every road gives the samples the file holds.
TEST_F(PictureRoadsAttack, EncodersWaysOfWritingTheSameSamplesAllLoad) {
  for (const PngForm& form : kForms)
    for (bool interlaced : {false, true}) {
      const test_support::SamplePng png =
          test_support::MakeSamplePng(7, 5, form.depth, form.colourType, interlaced, test_support::kPngTransparency,
                                      form.depth * 5 + form.colourType);
      const auto chunks = Chunks(png.file);
      Bytes z;
      std::vector<std::pair<std::string, Bytes>> head;
      for (const auto& c : chunks)
        if (c.first == "IDAT")
          z.insert(z.end(), c.second.begin(), c.second.end());
        else if (c.first != "IEND")
          head.push_back(c);
      const Bytes raw = Inflate(z);
      const unsigned channels = form.colourType == 2 ? 3 : form.colourType == 4 ? 2 : form.colourType == 6 ? 4 : 1;
      Bytes sbit(form.colourType == 3   ? 3
                 : form.colourType == 0 ? 1
                 : form.colourType == 4 ? 2
                                        : channels,
                 static_cast<std::uint8_t>(form.colourType == 3 ? 8
                                           : form.depth == 16   ? 12
                                                                : form.depth));
      struct Way {
        const char* name;
        std::vector<std::pair<std::string, Bytes>> chunks;
      };
      std::vector<Way> ways;
      for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
        auto c = head;
        c.emplace_back("IDAT", DeflateWith(raw, 9, strategy));
        ways.push_back({"a strategy", c});
      }
      {
        auto c = head;
        c.emplace_back("IDAT", DeflateWith(raw, 0, Z_DEFAULT_STRATEGY));
        ways.push_back({"stored blocks", c});
      }
      {
        auto c = head;
        c.emplace_back("IDAT", Bytes{});
        for (std::uint8_t b : z) c.emplace_back("IDAT", Bytes{b}), c.emplace_back("IDAT", Bytes{});
        ways.push_back({"one byte an IDAT, empty ones between", c});
      }
      {
        // sBIT and an iCCP before everything else
        std::vector<std::pair<std::string, Bytes>> c = {head[0], {"sBIT", sbit}};
        Bytes iccp = {'x', 0, 0};
        const Bytes profile = test_support::png_samples_detail::Deflate(Bytes(132, 0));
        iccp.insert(iccp.end(), profile.begin(), profile.end());
        c.emplace_back("iCCP", iccp);
        c.insert(c.end(), head.begin() + 1, head.end());
        c.emplace_back("IDAT", z);
        c.emplace_back("tEXt", Bytes{'a', 0, 'b'});
        ways.push_back({"sBIT, iCCP, text after the data", c});
      }
      for (const Way& way : ways) {
        SCOPED_TRACE(testing::Message() << "depth " << form.depth << " type " << form.colourType
                                        << (interlaced ? " interlaced, " : ", ") << way.name);
        const AllRoads all = Through(Assemble(way.chunks));
        ASSERT_TRUE(all.tarvo.loaded);
        EXPECT_EQ(all.tarvo.argb, png.argb);
        ASSERT_EQ(all.info, D3D_OK);
        ASSERT_TRUE(all.d3dx.loaded);
        EXPECT_EQ(all.d3dx.argb, png.argb);
      }
    }
}

// Palettes that do not cover the indexes used, transparency chunks shorter
// or longer than the palette: every road agrees with the others and with
// the entries the file holds (an index past the palette black).
TEST_F(PictureRoadsAttack, PalettesShortOfTheirIndexesAgreeOnEveryRoad) {
  Bytes ihdr;
  Be32(ihdr, 4), Be32(ihdr, 2);
  ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0});
  const Bytes raw = {0, 0, 1, 2, 3, 0, 3, 2, 1, 0};
  const Bytes plte = {10, 20, 30, 40, 50, 60};  // two entries: indexes 2 and 3 lie past it
  const struct {
    const char* name;
    Bytes trns;
    bool loads;
  } cases[] = {{"no tRNS", {}, true},
               {"tRNS of one entry", {128}, true},
               {"tRNS as long as the palette", {128, 7}, true},
               {"tRNS longer than the palette", {128, 7, 9}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, Bytes>> chunks = {{"IHDR", ihdr}, {"PLTE", plte}};
    if (!c.trns.empty()) chunks.emplace_back("tRNS", c.trns);
    chunks.emplace_back("IDAT", test_support::png_samples_detail::Deflate(raw));
    const AllRoads all = Through(Assemble(chunks));
    EXPECT_EQ(all.tarvo.loaded, c.loads);
    EXPECT_EQ(all.d3dx.loaded, c.loads);
    EXPECT_EQ(all.info == D3D_OK, c.loads);
    if (!c.loads) continue;
    // tRNS longer than the palette is not a valid chunk: it is left out
    const bool trns = !c.trns.empty() && c.trns.size() <= 2;
    Words want;
    for (unsigned y = 0; y < 2; ++y)
      for (unsigned x = 0; x < 4; ++x) {
        const unsigned i = raw[y * 5 + 1 + x];
        std::uint32_t a = trns && i < c.trns.size() ? c.trns[i] : 255;
        std::uint32_t rgb = i < 2 ? std::uint32_t{plte[i * 3]} << 16 | plte[i * 3 + 1] << 8 | plte[i * 3 + 2] : 0;
        want.push_back(a << 24 | rgb);
      }
    EXPECT_EQ(all.tarvo.argb, want);
    EXPECT_EQ(all.d3dx.argb, want);
  }
}

// Every size up to 9 x 9, interlaced (so some passes are empty) and plain,
// in every form: the samples on every road.
TEST_F(PictureRoadsAttack, SmallInterlacedPicturesWithEmptyPasses) {
  for (const PngForm& form : kForms)
    for (unsigned w = 1; w <= 9; ++w)
      for (unsigned h = 1; h <= 9; ++h) {
        SCOPED_TRACE(testing::Message() << w << " x " << h << " depth " << form.depth << " type " << form.colourType);
        const test_support::SamplePng png =
            test_support::MakeSamplePng(w, h, form.depth, form.colourType, true, test_support::kPngTransparency, w * h);
        const AllRoads all = Through(png.file);
        ASSERT_TRUE(all.tarvo.loaded);
        EXPECT_EQ(all.tarvo.argb, png.argb);
        ASSERT_EQ(all.info, D3D_OK);
        ASSERT_TRUE(all.d3dx.loaded);
        EXPECT_EQ(all.d3dx.argb, png.argb);
      }
}

// A small picture cut at every byte, and padded: every road takes it or
// refuses it alike, the information with them.
TEST_F(PictureRoadsAttack, CutAtEveryByteEveryRoadAgrees) {
  const PngForm forms[] = {{8, 2}, {16, 0}, {2, 3}, {16, 6}};
  for (const PngForm& form : forms)
    for (bool interlaced : {false, true}) {
      const test_support::SamplePng png =
          test_support::MakeSamplePng(5, 4, form.depth, form.colourType, interlaced, test_support::kPngTransparency);
      for (std::size_t cut = 0; cut <= png.file.size() + 3; ++cut) {
        Bytes file(png.file.begin(), png.file.begin() + static_cast<std::ptrdiff_t>(std::min(cut, png.file.size())));
        if (cut > png.file.size()) file.insert(file.end(), cut - png.file.size(), 0);
        SCOPED_TRACE(testing::Message() << "depth " << form.depth << " type " << form.colourType
                                        << (interlaced ? " interlaced" : "") << ", " << cut << " of "
                                        << png.file.size());
        const AllRoads all = Through(file);
        EXPECT_EQ(all.tarvo.loaded, all.d3dx.loaded);
        EXPECT_EQ(all.info == D3D_OK, all.d3dx.loaded);
        if (all.tarvo.loaded) {
          EXPECT_EQ(all.tarvo.argb, png.argb);
        }
        if (all.d3dx.loaded) {
          EXPECT_EQ(all.d3dx.argb, png.argb);
        }
      }
    }
}

}  // namespace

namespace {

// The information on a large JPEG decodes its rows as the load would but
// keeps none of them: with the room of the picture's pixels out of reach,
// it still answers.
TEST_F(PictureRoadsAttack, InformationOnALargeJpegKeepsNoRows) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address limits do not hold under the address sanitizer";
#else
  const int side = 8192;  // 256 MB of pixels
  for (int components : {3, 4}) {
    SCOPED_TRACE(components == 3 ? "YCbCr" : "CMYK");
    const Bytes file = test_support::EncodeJpeg(
        side, side, components,
        [&](jpeg_compress_struct& c) {
          if (components == 4) jpeg_set_colorspace(&c, JCS_CMYK);
        },
        [&](unsigned y, std::uint8_t* row) {
          for (int i = 0; i < side * components; ++i)
            row[i] = static_cast<std::uint8_t>(y / 64 * 9 + i % components * 50);
        });
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // the address space in use, and 96 MB more
      long pages = 0;
      if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
      }
      const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (96u << 20);
      const rlimit r{limit, limit};
      if (pages == 0 || setrlimit(RLIMIT_AS, &r) != 0) _exit(2);
      D3DXIMAGE_INFO info{};
      const HRESULT hr = D3DXGetImageInfoFromFileInMemory(file.data(), static_cast<UINT>(file.size()), &info);
      _exit(hr == D3D_OK && info.Width == static_cast<UINT>(side) && info.Height == static_cast<UINT>(side) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
#endif
}

}  // namespace

namespace {

// JPEGs cut at every byte, of one scan and of several, in colour and in
// inks: D3DX's information answers as its load does, and Tarvo's loader
// takes or refuses each as D3DX does.
TEST_F(PictureRoadsAttack, JpegsCutAtEveryByteEveryRoadAgrees) {
  const struct {
    const char* name;
    int components;
    J_COLOR_SPACE space;
    bool progressive, arithmetic,
        separate = false;  // separate: one scan a component
  } cases[] = {{"YCbCr arithmetic, one scan a component", 3, JCS_YCbCr, false, true, true},
               {"YCbCr", 3, JCS_YCbCr, false, false},
               {"YCbCr progressive", 3, JCS_YCbCr, true, false},
               {"CMYK", 4, JCS_CMYK, false, false},
               {"YCCK progressive", 4, JCS_YCCK, true, false},
               {"CMYK arithmetic", 4, JCS_CMYK, false, true},
               {"grey arithmetic progressive", 1, JCS_GRAYSCALE, true, true},
               {"YCbCr arithmetic progressive", 3, JCS_YCbCr, true, true},
               {"CMYK arithmetic progressive", 4, JCS_CMYK, true, true}};
  for (const auto& c : cases) {
    const int w = 24, h = 20;
    const Bytes file = test_support::EncodeJpeg(
        w, h, c.components,
        [&](jpeg_compress_struct& cc) {
          if (c.components == 4) jpeg_set_colorspace(&cc, c.space);
          if (c.progressive) jpeg_simple_progression(&cc);
          cc.arith_code = c.arithmetic ? TRUE : FALSE;
          static jpeg_scan_info scans[3];
          if (c.separate) {
            for (int i = 0; i < 3; ++i) scans[i] = {1, {i, 0, 0, 0}, 0, 63, 0, 0};
            cc.scan_info = scans;
            cc.num_scans = 3;
          }
        },
        [&](unsigned y, std::uint8_t* row) {
          for (int i = 0; i < w * c.components; ++i) row[i] = static_cast<std::uint8_t>((y * 37 + i * 11) % 251);
        });
    // cut, and cut then closed with an end marker (a common repair)
    for (std::size_t cut = 2; cut <= file.size(); ++cut)
      for (bool closed : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << cut << " of " << file.size()
                                        << (closed ? ", closed" : ""));
        Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
        if (closed) part.insert(part.end(), {0xFF, 0xD9});
        const AllRoads all = Through(part);
        EXPECT_EQ(all.info == D3D_OK, all.d3dx.loaded);
        EXPECT_EQ(all.tarvo.loaded, all.d3dx.loaded);
        if (all.tarvo.loaded && all.d3dx.loaded) {
          EXPECT_EQ(all.tarvo.argb, all.d3dx.argb);
        }
      }
  }
}

}  // namespace
