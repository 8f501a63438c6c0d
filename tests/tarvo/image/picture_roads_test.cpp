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
#include <functional>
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

namespace {

// BMP, TGA and DDS pictures written here byte by byte, with the pixels each
// should load as.
struct Written {
  std::string name;
  Bytes file;
  Words want;  // empty: the load refuses the file
};

void Le16(Bytes& b, unsigned v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
void Le32(Bytes& b, std::uint32_t v) {
  b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
}

std::uint32_t PaletteColour(unsigned i) { return 0xFF000000u | ((i * 37 + 5) & 255) << 16 | ((i * 11 + 90) & 255) << 8 | ((i * 53) & 255); }

// A BMP of w x h (|h| rows; negative: stored top-down). `bits` 1, 4, 8 use a
// palette of 2^bits entries; 16 is 5-5-5; 24 and 32 are B, G, R (, X).
Written Bmp(int bits, int w, int h, std::uint32_t compression = 0) {
  const int rows = h < 0 ? -h : h;
  const std::size_t stride = (static_cast<std::size_t>(w) * bits + 31) / 32 * 4;
  const unsigned colours = bits <= 8 ? 1u << bits : 0;
  Written out{"BMP " + std::to_string(bits) + "-bit " + std::to_string(w) + "x" + std::to_string(h), {}, {}};
  Bytes& b = out.file;
  const std::uint32_t offset = 54 + colours * 4;
  b.insert(b.end(), {'B', 'M'});
  Le32(b, offset + static_cast<std::uint32_t>(stride * rows));
  Le32(b, 0);
  Le32(b, offset);
  Le32(b, 40);
  Le32(b, static_cast<std::uint32_t>(w));
  Le32(b, static_cast<std::uint32_t>(h));
  Le16(b, 1);
  Le16(b, static_cast<unsigned>(bits));
  Le32(b, compression);
  Le32(b, static_cast<std::uint32_t>(stride * rows));
  Le32(b, 2835);
  Le32(b, 2835);
  Le32(b, colours);
  Le32(b, 0);
  for (unsigned i = 0; i < colours; ++i) {
    const std::uint32_t c = PaletteColour(i);
    b.insert(b.end(), {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16), 0});
  }
  out.want.assign(static_cast<std::size_t>(w) * rows, 0);
  for (int stored = 0; stored < rows; ++stored) {
    const int y = h < 0 ? stored : rows - 1 - stored;  // row of the picture, top-down
    Bytes row(stride, 0);
    for (int x = 0; x < w; ++x) {
      const unsigned v = static_cast<unsigned>(x * 7 + y * 13 + 3);
      std::uint32_t& want = out.want[static_cast<std::size_t>(y) * w + x];
      if (bits <= 8) {
        const unsigned idx = v % colours;
        if (bits == 8) row[x] = std::uint8_t(idx);
        else if (bits == 4) row[x / 2] |= std::uint8_t(idx << (x % 2 ? 0 : 4));
        else row[x / 8] |= std::uint8_t(idx << (7 - x % 8));
        want = PaletteColour(idx);
      } else if (bits == 16) {
        const unsigned r = v % 32, g = (v * 3) % 32, bl = (v * 5) % 32;
        const unsigned p = r << 10 | g << 5 | bl;
        row[2 * x] = std::uint8_t(p), row[2 * x + 1] = std::uint8_t(p >> 8);
        auto up = [](unsigned c) { return (c * 255 + 15) / 31; };
        want = 0xFF000000u | up(r) << 16 | up(g) << 8 | up(bl);
      } else {
        const std::uint8_t r = std::uint8_t(v * 3), g = std::uint8_t(v * 5), bl = std::uint8_t(v * 7);
        const std::size_t at = static_cast<std::size_t>(x) * (bits / 8);
        row[at] = bl, row[at + 1] = g, row[at + 2] = r;
        if (bits == 32) row[at + 3] = 0x12;
        want = 0xFF000000u | std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | bl;
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  if (compression != 0) out.want.clear();  // run-length BMPs are refused
  return out;
}

// A TGA of w x h. `type` 2 (true colour), 3 (grey), 1 (mapped), or those
// plus 8 (run-length: a run of the first pixels, then raw packets).
Written Tga(int type, int bits, int w, int h, unsigned descriptor) {
  Written out{"TGA type " + std::to_string(type) + " " + std::to_string(bits) + "-bit " + std::to_string(w) + "x" +
                  std::to_string(h) + " descriptor " + std::to_string(descriptor),
              {}, {}};
  const bool mapped = type == 1 || type == 9, runs = type >= 9;
  const unsigned mapLength = 40, mapFirst = 3;
  Bytes& b = out.file;
  b.insert(b.end(), {2, std::uint8_t(mapped ? 1 : 0), std::uint8_t(type)});
  Le16(b, mapped ? mapFirst : 0);
  Le16(b, mapped ? mapLength : 0);
  b.push_back(mapped ? 24 : 0);
  Le16(b, 0);
  Le16(b, 0);
  Le16(b, static_cast<unsigned>(w));
  Le16(b, static_cast<unsigned>(h));
  b.push_back(std::uint8_t(bits));
  b.push_back(std::uint8_t(descriptor));
  b.insert(b.end(), {'i', 'd'});
  if (mapped)
    for (unsigned i = 0; i < mapLength; ++i) {
      const std::uint32_t c = PaletteColour(i);
      b.insert(b.end(), {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16)});
    }
  const std::size_t n = static_cast<std::size_t>(w) * h, pb = static_cast<std::size_t>(bits) / 8;
  std::vector<Bytes> stored(n);
  Words colour(n);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned v = i < 5 ? 9 : static_cast<unsigned>(i * 7 + 1);  // the first five alike: a run
    if (mapped) {
      stored[i] = {std::uint8_t(mapFirst + v % mapLength)};
      colour[i] = PaletteColour(v % mapLength);
    } else if (type == 3 || type == 11) {
      stored[i] = {std::uint8_t(v)};
      colour[i] = 0xFF000000u | (v & 255) * 0x010101u;
    } else {
      const std::uint8_t r = std::uint8_t(v * 3), g = std::uint8_t(v * 5), bl = std::uint8_t(v * 7), a = std::uint8_t(v * 11);
      stored[i] = {bl, g, r};
      if (bits == 32) stored[i].push_back(a);
      colour[i] = (bits == 32 ? std::uint32_t{a} << 24 : 0xFF000000u) | std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | bl;
    }
  }
  if (runs) {
    const std::size_t first = std::min<std::size_t>(5, n);
    b.push_back(std::uint8_t(0x80 | (first - 1)));
    b.insert(b.end(), stored[0].begin(), stored[0].end());
    for (std::size_t i = first; i < n;) {
      const std::size_t count = std::min<std::size_t>(3, n - i);  // raw packets of three, across rows
      b.push_back(std::uint8_t(count - 1));
      for (std::size_t k = 0; k < count; ++k) b.insert(b.end(), stored[i + k].begin(), stored[i + k].end());
      i += count;
    }
  } else {
    for (const Bytes& p : stored) b.insert(b.end(), p.begin(), p.end());
  }
  EXPECT_EQ(stored[0].size(), pb);
  const bool topDown = descriptor & 0x20, rightToLeft = descriptor & 0x10;
  out.want.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t sx = i % w, sy = i / w;
    const std::size_t x = rightToLeft ? w - 1 - sx : sx, y = topDown ? sy : h - 1 - sy;
    out.want[y * w + x] = colour[i];
  }
  return out;
}

Bytes DdsHeader(int w, int h, std::uint32_t pfFlags, std::uint32_t fourCc, std::uint32_t bits,
                const std::uint32_t masks[4]) {
  Bytes b = {'D', 'D', 'S', ' '};
  Le32(b, 124);
  Le32(b, 0x1007);
  Le32(b, static_cast<std::uint32_t>(h));
  Le32(b, static_cast<std::uint32_t>(w));
  for (int i = 0; i < 2 + 1 + 11; ++i) Le32(b, 0);  // pitch, depth, mips, reserved
  Le32(b, 32);
  Le32(b, pfFlags);
  Le32(b, fourCc);
  Le32(b, bits);
  for (int i = 0; i < 4; ++i) Le32(b, masks[i]);
  Le32(b, 0x1000);
  for (int i = 0; i < 4; ++i) Le32(b, 0);
  EXPECT_EQ(b.size(), 128u);
  return b;
}

// A DDS of 32-bit A8R8G8B8 pixels.
Written DdsArgb(int w, int h) {
  const std::uint32_t masks[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000u};
  Written out{"DDS A8R8G8B8 " + std::to_string(w) + "x" + std::to_string(h), DdsHeader(w, h, 0x41, 0, 32, masks), {}};
  for (int i = 0; i < w * h; ++i) {
    const std::uint32_t c = static_cast<std::uint32_t>(i) * 0x01030507u + 0x10203040u;
    Le32(out.file, c);
    out.want.push_back(c);
  }
  return out;
}

// A DXT1 DDS whose blocks are each one colour of five that 5-6-5 holds exactly.
Written DdsDxt1(int w, int h) {
  const std::uint32_t none[4] = {0, 0, 0, 0};
  Written out{"DDS DXT1 " + std::to_string(w) + "x" + std::to_string(h),
              DdsHeader(w, h, 0x4, '1' << 24 | 'T' << 16 | 'X' << 8 | 'D', 0, none), {}};
  const unsigned stored[5] = {0x0000, 0xF800, 0x07E0, 0x001F, 0xFFFF};
  const std::uint32_t shown[5] = {0xFF000000u, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
  const int bw = (w + 3) / 4, bh = (h + 3) / 4;
  out.want.assign(static_cast<std::size_t>(w) * h, 0);
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      const int k = (bx * 2 + by * 3) % 5;
      Le16(out.file, stored[k]);
      Le16(out.file, stored[k]);
      Le32(out.file, 0);  // every texel the first colour
      for (int y = by * 4; y < std::min(h, by * 4 + 4); ++y)
        for (int x = bx * 4; x < std::min(w, bx * 4 + 4); ++x) out.want[static_cast<std::size_t>(y) * w + x] = shown[k];
    }
  return out;
}

std::vector<Written> SmallRawPictures() {
  std::vector<Written> all;
  for (int bits : {1, 4, 8, 16, 24, 32})
    for (int h : {5, -5}) all.push_back(Bmp(bits, bits <= 4 ? 11 : 3, h));
  all.push_back(Bmp(1, 33, 2));
  all.push_back(Bmp(8, 5, 3, 1));  // run-length, 8-bit
  all.push_back(Bmp(4, 5, 3, 2));  // run-length, 4-bit
  {
    // rows that fit the file after an offset inside a palette running past
    // its end: the palette cannot be read, so the picture cannot be loaded
    Written odd = Bmp(8, 4, 2);
    odd.name = "BMP whose palette runs past its end";
    odd.file.resize(54 + 8);
    for (int i = 0; i < 4; ++i) odd.file[10 + i] = i == 0 ? 54 : 0;
    odd.want.clear();
    all.push_back(odd);
  }
  for (unsigned descriptor : {0x20u, 0x00u, 0x10u, 0x30u}) {
    all.push_back(Tga(2, 24, 5, 3, descriptor));
    all.push_back(Tga(10, 32, 5, 3, descriptor));
  }
  all.push_back(Tga(2, 32, 4, 4, 0x28));
  all.push_back(Tga(3, 8, 7, 2, 0x20));
  all.push_back(Tga(11, 8, 7, 2, 0x00));
  all.push_back(Tga(1, 8, 6, 3, 0x20));
  all.push_back(Tga(9, 8, 6, 3, 0x00));
  all.push_back(DdsArgb(3, 5));
  for (auto [w, h] : {std::pair{4, 4}, {5, 3}, {9, 10}, {1, 1}}) all.push_back(DdsDxt1(w, h));
  return all;
}

// Every small BMP, TGA and DDS, whole and cut at every byte: the
// information answers yes exactly when the load takes the file, with the
// picture's size; whole files load as written.
TEST_F(PictureRoadsAttack, RawPicturesCutAtEveryByteInformationAnswersAsTheLoad) {
  for (const Written& picture : SmallRawPictures())
    for (std::size_t cut = 0; cut <= picture.file.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << picture.name << ", " << cut << " of " << picture.file.size());
      const Bytes file(picture.file.begin(), picture.file.begin() + static_cast<std::ptrdiff_t>(cut));
      D3DXIMAGE_INFO info{};
      HRESULT infoResult = E_FAIL;
      const Road d3dx = ThroughD3dx(file, &info, &infoResult);
      EXPECT_EQ(infoResult == D3D_OK, d3dx.loaded);
      if (cut == picture.file.size()) {
        EXPECT_EQ(d3dx.loaded, !picture.want.empty());
        if (d3dx.loaded) EXPECT_EQ(d3dx.argb, picture.want);
      }
    }
}

// The information on a large BMP, TGA or DDS decodes its rows as the load
// would but keeps none of them: with the room of the picture's pixels out
// of reach, it still answers.
TEST_F(PictureRoadsAttack, InformationOnLargeRawPicturesKeepsNoRows) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address limits do not hold under the address sanitizer";
#else
  struct Large {
    const char* name;
    Bytes file;
    UINT side;
  };
  std::vector<Large> files;
  {
    // 1-bit, 16384 x 16384: 32 MB of rows, a gigabyte of pixels
    Bytes b = Bmp(1, 1, 1).file;
    b.resize(54 + 8);
    for (int i = 0; i < 4; ++i) b[18 + i] = std::uint8_t(16384u >> (8 * i)), b[22 + i] = std::uint8_t(16384u >> (8 * i));
    b.resize(b.size() + 2048u * 16384u, 0x5A);
    files.push_back({"1-bit BMP", std::move(b), 16384});
  }
  {
    // run-length 24-bit, 16384 x 16384 in runs of 128: 8 MB of runs
    Bytes b = Tga(10, 24, 1, 1, 0x20).file;
    b.resize(18 + 2);
    b[12] = 0, b[13] = 0x40, b[14] = 0, b[15] = 0x40;
    for (std::size_t i = 0; i < 16384u * 16384u / 128; ++i) b.insert(b.end(), {0xFF, std::uint8_t(i), 0x22, 0x33});
    files.push_back({"run-length TGA", std::move(b), 16384});
  }
  {
    // DXT1, 8192 x 8192: 32 MB of blocks, 256 MB of pixels
    Bytes b = DdsDxt1(8192, 1).file;
    b.resize(128);
    for (int i = 0; i < 4; ++i) b[12 + i] = std::uint8_t(8192u >> (8 * i));
    b.resize(128 + 2048u * 2048u * 8u, 0x3C);
    files.push_back({"DXT1 DDS", std::move(b), 8192});
  }
  for (const Large& large : files) {
    SCOPED_TRACE(large.name);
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
      const HRESULT hr =
          D3DXGetImageInfoFromFileInMemory(large.file.data(), static_cast<UINT>(large.file.size()), &info);
      _exit(hr == D3D_OK && info.Width == large.side && info.Height == large.side ? 0 : 1);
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

// Whole files load (as `want` when it is given); cut at every byte, the information answers yes
// exactly when the load takes the cut file.
void ExpectLoadsAndAgreesWhenCut(const std::function<Road(const Bytes&, HRESULT*)>& through, const Written& picture) {
  for (std::size_t cut = 0; cut <= picture.file.size(); ++cut) {
    SCOPED_TRACE(testing::Message() << picture.name << ", " << cut << " of " << picture.file.size());
    const Bytes file(picture.file.begin(), picture.file.begin() + static_cast<std::ptrdiff_t>(cut));
    HRESULT infoResult = E_FAIL;
    const Road d3dx = through(file, &infoResult);
    EXPECT_EQ(infoResult == D3D_OK, d3dx.loaded);
    if (cut == picture.file.size()) {
      EXPECT_TRUE(d3dx.loaded);
      if (d3dx.loaded && !picture.want.empty()) EXPECT_EQ(d3dx.argb, picture.want);
    }
  }
}

// A DXT1-5 DDS of w x h whose texels differ within every block, row and
// column: colours that 5-6-5 holds exactly, ends chosen per row of blocks,
// DXT1's transparent texel on odd columns of blocks, alpha per texel.
Written DdsBlocks(char digit, int w, int h) {
  const std::uint32_t none[4] = {0, 0, 0, 0};
  Written out{std::string("DDS DXT") + digit + " " + std::to_string(w) + "x" + std::to_string(h),
              DdsHeader(w, h, 0x4, std::uint32_t(digit) << 24 | 'T' << 16 | 'X' << 8 | 'D', 0, none), {}};
  const unsigned ends[3] = {0xF800, 0x07E0, 0xFFFF};  // red, green, white; each above blue
  const std::uint32_t endColour[3] = {0xFF0000u, 0x00FF00u, 0xFFFFFFu};
  const bool dxt1 = digit == '1';
  out.want.assign(static_cast<std::size_t>(w) * h, 0);
  for (int by = 0; by < (h + 3) / 4; ++by)
    for (int bx = 0; bx < (w + 3) / 4; ++bx) {
      const bool threeColour = dxt1 && bx % 2 == 1;  // first end not above the second
      const unsigned hi = ends[by % 3];
      std::uint32_t indices = 0;
      std::uint8_t alpha4[8] = {};
      std::uint64_t alpha3 = 0;
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          const int X = bx * 4 + x, Y = by * 4 + y, i = y * 4 + x;
          unsigned idx = ((X * 7 + Y * Y * 3 + Y) / 2) & 1;  // 0: first end, 1: second
          if (threeColour && (X + Y) % 3 == 0) idx = 3;         // transparent black
          indices |= idx << (2 * i);
          const unsigned a4 = static_cast<unsigned>(X * 3 + Y * 5) & 15;
          alpha4[i / 2] |= std::uint8_t(a4 << (4 * (i & 1)));
          const unsigned a3 = (X + 2 * Y) % 3 == 0;  // 0: 255, 1: 0
          alpha3 |= std::uint64_t{a3} << (3 * i);
          if (X >= w || Y >= h) continue;
          std::uint32_t rgb = idx == 3 ? 0 : (idx == 0) != threeColour ? endColour[by % 3] : 0x0000FFu;
          std::uint32_t a = 255;
          if (idx == 3) a = 0;
          if (digit == '2' || digit == '3') a = a4 * 17;
          if (digit == '4' || digit == '5') a = a3 ? 0 : 255;
          out.want[static_cast<std::size_t>(Y) * w + X] = a << 24 | rgb;
        }
      if (digit == '2' || digit == '3') out.file.insert(out.file.end(), alpha4, alpha4 + 8);
      if (digit == '4' || digit == '5') {
        out.file.insert(out.file.end(), {255, 0});
        for (int i = 0; i < 6; ++i) out.file.push_back(std::uint8_t(alpha3 >> (8 * i)));
      }
      Le16(out.file, threeColour ? 0x001F : hi);
      Le16(out.file, threeColour ? hi : 0x001F);
      Le32(out.file, indices);
    }
  return out;
}

// A TGA of 3 x 4 whose packets cross rows: runs of four and raw packets of
// two (run-length types) in 16-bit colour, grey, or 8-bit indices into a map
// of 15-bit entries.
Written TgaCrossing(int type, unsigned descriptor) {
  const int w = 3, h = 4, n = w * h;
  const bool mapped = type == 1 || type == 9, grey = type == 3 || type == 11, runs = type >= 9;
  const int bits = mapped || grey ? 8 : 16;
  Written out{"TGA type " + std::to_string(type) + " crossing rows, descriptor " + std::to_string(descriptor), {}, {}};
  Bytes& b = out.file;
  const unsigned mapLength = 8;
  b.insert(b.end(), {0, std::uint8_t(mapped ? 1 : 0), std::uint8_t(type)});
  Le16(b, 0);
  Le16(b, mapped ? mapLength : 0);
  b.push_back(mapped ? 15 : 0);
  Le16(b, 0);
  Le16(b, 0);
  Le16(b, w);
  Le16(b, h);
  b.push_back(std::uint8_t(bits));
  b.push_back(std::uint8_t(descriptor));
  auto five = [](unsigned c) { return (c << 3) | (c >> 2); };  // 5 bits to 8 by repeating the top bits
  auto from16 = [&](unsigned v, bool attribute) {
    const std::uint32_t a = attribute && !(v & 0x8000) ? 0 : 0xFF000000u;
    return a | five((v >> 10) & 31) << 16 | five((v >> 5) & 31) << 8 | five(v & 31);
  };
  std::vector<unsigned> map(mapLength);
  for (unsigned i = 0; i < mapLength; ++i) {
    map[i] = (i * 4513 + 777) & 0x7FFF;
    if (mapped) Le16(b, map[i]);
  }
  // stored values, the runs' pixels alike
  std::vector<unsigned> value(n);
  for (int i = 0; i < n; ++i) {
    const int packet = i / 6, inPacket = i % 6;
    const unsigned v = static_cast<unsigned>(packet * 6 + (runs && inPacket < 4 ? 0 : inPacket)) * 2741u + 4099u;
    value[i] = mapped ? v % mapLength : grey ? v & 255 : v & 0xFFFF;
  }
  auto write = [&](unsigned v) {
    if (bits == 16) Le16(b, v);
    else b.push_back(std::uint8_t(v));
  };
  for (int i = 0; i < n;) {
    if (runs && i % 6 == 0) {
      b.push_back(0x80 | 3);
      write(value[i]);
      i += 4;
    } else {
      if (runs) b.push_back(1);
      write(value[i]);
      write(value[i + 1]);
      i += 2;
    }
  }
  const bool topDown = descriptor & 0x20, rightToLeft = descriptor & 0x10;
  out.want.assign(n, 0);
  for (int i = 0; i < n; ++i) {
    const int sx = i % w, sy = i / w, x = rightToLeft ? w - 1 - sx : sx, y = topDown ? sy : h - 1 - sy;
    out.want[static_cast<std::size_t>(y) * w + x] =
        mapped ? from16(map[value[i]], false) : grey ? 0xFF000000u | value[i] * 0x010101u : from16(value[i], true);
  }
  return out;
}

// A BMP with bit fields: 16-bit 5-6-5 (masks after a 40-byte header) or
// 32-bit with alpha (masks in a 108-byte header), of w x h (negative h:
// stored top-down).
Written BmpFields(int bits, int w, int h) {
  const int rows = h < 0 ? -h : h;
  const std::uint32_t hsize = bits == 16 ? 40 : 108;
  const std::uint32_t masks[4] = {bits == 16 ? 0xF800u : 0x0000FF00u, bits == 16 ? 0x07E0u : 0x00FF0000u,
                                  bits == 16 ? 0x001Fu : 0xFF000000u, bits == 16 ? 0u : 0x000000FFu};
  const std::size_t stride = (static_cast<std::size_t>(w) * bits + 31) / 32 * 4;
  const std::uint32_t offset = 14 + hsize + (bits == 16 ? 12 : 0);
  Written out{"BMP bit fields " + std::to_string(bits) + "-bit " + std::to_string(w) + "x" + std::to_string(h), {}, {}};
  Bytes& b = out.file;
  b.insert(b.end(), {'B', 'M'});
  Le32(b, offset + static_cast<std::uint32_t>(stride * rows));
  Le32(b, 0);
  Le32(b, offset);
  Le32(b, hsize);
  Le32(b, static_cast<std::uint32_t>(w));
  Le32(b, static_cast<std::uint32_t>(h));
  Le16(b, 1);
  Le16(b, static_cast<unsigned>(bits));
  Le32(b, 3);
  Le32(b, static_cast<std::uint32_t>(stride * rows));
  for (int i = 0; i < 4; ++i) Le32(b, 0);
  for (int i = 0; i < (bits == 16 ? 3 : 4); ++i) Le32(b, masks[i]);
  b.resize(offset, 0);
  out.want.assign(static_cast<std::size_t>(w) * rows, 0);
  auto scale = [](unsigned v, unsigned max) { return (v * 255 + max / 2) / max; };
  for (int stored = 0; stored < rows; ++stored) {
    const int y = h < 0 ? stored : rows - 1 - stored;
    for (int x = 0; x < w; ++x) {
      const unsigned v = static_cast<unsigned>(x * 977 + y * 6133 + 17);
      std::uint32_t& want = out.want[static_cast<std::size_t>(y) * w + x];
      if (bits == 16) {
        const unsigned r = v % 32, g = (v / 32) % 64, bl = (v / 7) % 32;
        Le16(b, r << 11 | g << 5 | bl);
        want = 0xFF000000u | scale(r, 31) << 16 | scale(g, 63) << 8 | scale(bl, 31);
      } else {
        const std::uint8_t r = std::uint8_t(v), g = std::uint8_t(v >> 3), bl = std::uint8_t(v >> 5), a = std::uint8_t(v * 3);
        b.insert(b.end(), {a, r, g, bl});  // alpha in the low byte, blue in the high
        want = std::uint32_t{a} << 24 | std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | bl;
      }
    }
    b.resize(b.size() + (stride - static_cast<std::size_t>(w) * bits / 8), 0);
  }
  return out;
}

// A DDS of 3 x 5 in each of the uncompressed forms, pixels from a pattern.
std::vector<Written> DdsEveryForm() {
  struct Form {
    const char* name;
    std::uint32_t flags, fourCc, bits, masks[4];
  };
  const Form forms[] = {
      {"A8R8G8B8", 0x41, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000u}},
      {"X8R8G8B8", 0x40, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0}},
      {"A8B8G8R8", 0x41, 0, 32, {0xFF, 0xFF00, 0xFF0000, 0xFF000000u}},
      {"R8G8B8", 0x40, 0, 24, {0xFF0000, 0xFF00, 0xFF, 0}},
      {"R5G6B5", 0x40, 0, 16, {0xF800, 0x7E0, 0x1F, 0}},
      {"A1R5G5B5", 0x41, 0, 16, {0x7C00, 0x3E0, 0x1F, 0x8000}},
      {"X1R5G5B5", 0x40, 0, 16, {0x7C00, 0x3E0, 0x1F, 0}},
      {"A4R4G4B4", 0x41, 0, 16, {0xF00, 0xF0, 0xF, 0xF000}},
      {"A8", 0x2, 0, 8, {0, 0, 0, 0xFF}},
      {"L8", 0x20000, 0, 8, {0xFF, 0, 0, 0}},
      {"R3G3B2", 0x40, 0, 8, {0xE0, 0x1C, 0x3, 0}},
      {"A16B16G16R16", 0x4, 36, 0, {0, 0, 0, 0}},
      {"A16B16G16R16F", 0x4, 113, 0, {0, 0, 0, 0}},
      {"A32B32G32R32F", 0x4, 116, 0, {0, 0, 0, 0}},
  };
  std::vector<Written> all;
  for (const Form& f : forms) {
    const int w = 3, h = 5;
    Written out{std::string("DDS ") + f.name, DdsHeader(w, h, f.flags, f.fourCc, f.bits, f.masks), {}};
    const std::size_t bytes = f.fourCc == 36 || f.fourCc == 113 ? 8 : f.fourCc == 116 ? 16 : f.bits / 8;
    for (std::size_t i = 0; i < w * h * bytes; ++i) out.file.push_back(std::uint8_t(i * 29 + 7));
    out.want = {};
    all.push_back(out);
  }
  return all;
}

TEST_F(PictureRoadsAttack, RawPicturesOfEveryFormLoadAsWrittenAndInformationAgreesWhenCut) {
  auto through = [&](const Bytes& file, HRESULT* infoResult) {
    D3DXIMAGE_INFO info{};
    return ThroughD3dx(file, &info, infoResult);
  };
  std::vector<Written> all;
  for (char digit : {'1', '2', '3', '4', '5'})
    for (int w = 1; w <= 9; ++w)
      for (int h = 1; h <= 9; ++h) all.push_back(DdsBlocks(digit, w, h));
  for (int type : {2, 10, 3, 11, 1, 9})
    for (unsigned descriptor : {0x00u, 0x10u, 0x20u, 0x30u}) all.push_back(TgaCrossing(type, descriptor));
  for (int bits : {16, 32})
    for (int h : {3, -3}) all.push_back(BmpFields(bits, bits == 16 ? 5 : 3, h));
  for (const Written& picture : all) {
    SCOPED_TRACE(picture.name);
    HRESULT infoResult = E_FAIL;
    const Road d3dx = through(picture.file, &infoResult);
    EXPECT_EQ(infoResult, D3D_OK);
    ASSERT_TRUE(d3dx.loaded);
    EXPECT_EQ(d3dx.argb, picture.want);
  }
  // cut at every byte: blocks of one to three rows and of several, each form
  std::vector<Written> cut;
  for (char digit : {'1', '3', '5'})
    for (auto [w, h] : {std::pair{5, 1}, {5, 2}, {5, 3}, {6, 7}}) cut.push_back(DdsBlocks(digit, w, h));
  for (int type : {10, 11, 9}) cut.push_back(TgaCrossing(type, 0x10));
  for (int bits : {16, 32}) cut.push_back(BmpFields(bits, 3, -2));
  for (Written& picture : DdsEveryForm()) cut.push_back(picture);
  for (const Written& picture : cut) ExpectLoadsAndAgreesWhenCut(through, picture);  // DDS forms: answers only
}

}  // namespace
