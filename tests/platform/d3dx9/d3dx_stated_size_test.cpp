// D3DX's picture information and loading, and files whose headers state
// more than their data holds: the information call answers for a picture
// that is there (a caller sizes its surfaces from it), and neither call
// makes room for the stated picture before refusing it. Honest pictures of
// every size answer and load as before.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9_fixture.h"
#include "platform/d3dx9.h"
#include "support/picture_kinds.h"
#include "support/stated_size_pictures.h"

namespace d3d9_test {
namespace {

using stated_size::Bytes;

class StatedSizes : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_EQ(device->CreateOffscreenPlainSurface(64, 64, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &surface, nullptr), D3D_OK);
  }
  void TearDown() override {
    if (surface) surface->Release();
    DeviceTest::TearDown();
  }
  HRESULT Info(const Bytes& file, D3DXIMAGE_INFO* info) {
    return D3DXGetImageInfoFromFileInMemory(file.data(), static_cast<UINT>(file.size()), info);
  }
  HRESULT Load(const Bytes& file) {
    return D3DXLoadSurfaceFromFileInMemory(surface, nullptr, nullptr, file.data(), static_cast<UINT>(file.size()),
                                           nullptr, D3DX_DEFAULT, 0, nullptr);
  }
  IDirect3DSurface9* surface = nullptr;
};

struct Hostile {
  const char* name;
  Bytes file;
};

// Each states a picture of 64 MB of pixels or more and holds a sliver of
// it. Both calls refuse it as bad data, in a child process whose address
// space grows by less than an eighth of the stated gigabyte.
TEST_F(StatedSizes, FilesHoldingLessThanTheirHeadersStateAreRefusedByInformationAndLoad) {
  const std::vector<Hostile> files = {
      {"PNG of stored blocks holding a row", stated_size::Png(16384, 16384, Bytes(16385, 0), true)},
      {"interlaced PNG of stored blocks holding 1 MB", stated_size::Png(16384, 16384, Bytes(1 << 20, 0), true, true)},
      {"PNG padded with 2 MB of another chunk, rows cut",
       stated_size::Png(16384, 16384, stated_size::GreyRows(16384, 64), false, false, 2 << 20)},
      {"PNG whose rows come in 1-byte IDAT chunks, cut",
       stated_size::Png(16384, 16384, stated_size::GreyRows(16384, 2), false, false, 0, 1)},
      {"JPEG whose scan holds 256 of 16384 rows", stated_size::Jpeg(16384, 256, 16384)},
      {"arithmetic JPEG whose scan holds 256 of 16384 rows", stated_size::Jpeg(16384, 256, 16384, true)},
      {"progressive JPEG whose scans hold 256 of 16384 rows", stated_size::Jpeg(16384, 256, 16384, false, true)},
      {"JPEG padded with 600 KB of application data", stated_size::Jpeg(2048, 16, 16384, false, false, 600 << 10)},
      {"run-length TGA whose runs make half its pixels", stated_size::Tga(16384, 16384, 16384ull * 8192)},
      {"TGA cut in its first run", stated_size::Tga(16384, 16384, 100)},
      {"BMP holding a row", stated_size::Bmp(16384, 16384, 16384 * 3)},
      {"DDS holding a row", stated_size::Dds(16384, 16384, 16384 * 4)},
  };
  for (const Hostile& h : files) {
    SCOPED_TRACE(h.name);
    const stated_size::ChildLoad info = stated_size::LoadInChild([&] {
      D3DXIMAGE_INFO got{};
      return static_cast<int>(Info(h.file, &got));
    });
    EXPECT_EQ(info.result, static_cast<int>(D3DXERR_INVALIDDATA));
    EXPECT_LT(info.peakGrowth, 128ll << 20) << "file of " << h.file.size() << " bytes";
    const stated_size::ChildLoad load = stated_size::LoadInChild([&] { return static_cast<int>(Load(h.file)); });
    EXPECT_EQ(load.result, static_cast<int>(D3DXERR_INVALIDDATA));
    EXPECT_LT(load.peakGrowth, 128ll << 20) << "file of " << h.file.size() << " bytes";
  }
}

// A progressive picture of one colour (every block costs its bits) whose
// data ends after its first scan, closed with an end marker: its other
// coefficients never come, which the scan headers tell before the
// coefficient arrays of the whole picture (48 MB) are made.
TEST_F(StatedSizes, ProgressivePicturesLackingScansAreRefusedBeforeTheirCoefficients) {
  Bytes file = stated_size::Jpeg(4096, 4096, 4096, false, true);
  std::vector<std::size_t> scans;
  for (std::size_t i = 2; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == 0xDA) scans.push_back(i);
  ASSERT_GE(scans.size(), 3u);
  D3DXIMAGE_INFO info{};
  ASSERT_EQ(Info(file, &info), D3D_OK);  // whole, it answers
  for (std::size_t kept : {std::size_t{1}, scans.size() - 1}) {
    SCOPED_TRACE(std::to_string(kept) + " of " + std::to_string(scans.size()) + " scans");
    Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(scans[kept]));
    cut.insert(cut.end(), {0xFF, 0xD9});
    const stated_size::ChildLoad answer = stated_size::LoadInChild([&] {
      D3DXIMAGE_INFO got{};
      return static_cast<int>(Info(cut, &got));
    });
    EXPECT_EQ(answer.result, static_cast<int>(D3DXERR_INVALIDDATA));
    EXPECT_LT(answer.peakGrowth, 24ll << 20);
    const stated_size::ChildLoad load = stated_size::LoadInChild([&] { return static_cast<int>(Load(cut)); });
    EXPECT_EQ(load.result, static_cast<int>(D3DXERR_INVALIDDATA));
    EXPECT_LT(load.peakGrowth, 24ll << 20);
  }
}

// A small JPEG padded with application data: the segments before its scan
// pay for no blocks, so the information of a picture its scan cannot hold
// is refused from the header, however small the picture.
TEST_F(StatedSizes, SegmentsBeforeTheScanPayForNoBlocks) {
  const Bytes bare = stated_size::Jpeg(256, 8, 8192);
  const Bytes padded = stated_size::Jpeg(256, 8, 8192, false, false, 64 << 10);
  const std::size_t blocks = (256 / 8) * (8192 / 8);
  ASSERT_LT(bare.size(), blocks / 8);    // its scan cannot hold the stated blocks
  ASSERT_GT(padded.size(), blocks / 8);  // the padded file's bytes could
  D3DXIMAGE_INFO info{};
  EXPECT_EQ(Info(bare, &info), D3DXERR_INVALIDDATA);
  EXPECT_EQ(Info(padded, &info), D3DXERR_INVALIDDATA);
  EXPECT_EQ(Load(padded), D3DXERR_INVALIDDATA);
  // Padded and whole, the picture answers and loads.
  const Bytes whole = stated_size::Jpeg(256, 8, 8, false, false, 64 << 10);
  ASSERT_EQ(Info(whole, &info), D3D_OK);
  EXPECT_EQ(info.Width, 256u);
  EXPECT_EQ(info.Height, 8u);
  EXPECT_EQ(Load(whole), D3D_OK);
}

// Honest pictures of every shape and format answer with their sides and
// load: single pixels, odd sides, the longest sides the reader takes, and
// a JPEG large enough that its information waits for its rows.
TEST_F(StatedSizes, HonestPicturesOfEverySizeAnswerAndLoad) {
  struct Side {
    std::uint32_t w, h;
  };
  for (const Side s : {Side{1, 1}, Side{3, 1}, Side{1, 3}, Side{17, 5}, Side{16384, 1}, Side{1, 16384}}) {
    const int w = static_cast<int>(s.w), h = static_cast<int>(s.h);
    const std::vector<Hostile> files = {
        {"PNG", stated_size::Png(s.w, s.h, stated_size::GreyRows(s.w, s.h), false)},
        {"PNG of stored blocks", stated_size::Png(s.w, s.h, stated_size::GreyRows(s.w, s.h), true)},
        {"PNG in 1-byte IDAT chunks", stated_size::Png(s.w, s.h, stated_size::GreyRows(s.w, s.h), false, false, 0, 1)},
        {"interlaced PNG", stated_size::Png(s.w, s.h, stated_size::InterlacedGreyRows(s.w, s.h), false, true)},
        {"JPEG", stated_size::Jpeg(w, h, h)},
        {"arithmetic JPEG", stated_size::Jpeg(w, h, h, true)},
        {"progressive JPEG", stated_size::Jpeg(w, h, h, false, true)},
        {"run-length TGA", stated_size::Tga(s.w, s.h, std::uint64_t{s.w} * s.h)},
        {"BMP", stated_size::Bmp(s.w, s.h, (s.w * 3 + 3) / 4 * 4 * std::size_t{s.h})},
        {"DDS", stated_size::Dds(s.w, s.h, std::size_t{s.w} * s.h * 4)},
    };
    for (const Hostile& f : files) {
      SCOPED_TRACE(std::string(f.name) + " " + std::to_string(w) + " x " + std::to_string(h));
      D3DXIMAGE_INFO info{};
      ASSERT_EQ(Info(f.file, &info), D3D_OK);
      EXPECT_EQ(info.Width, s.w);
      EXPECT_EQ(info.Height, s.h);
      EXPECT_EQ(Load(f.file), D3D_OK);
    }
  }
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind == 0 ? "Huffman" : kind == 1 ? "arithmetic" : "progressive");
    const Bytes large = stated_size::Jpeg(8200, 2100, 2100, kind == 1, kind == 2);  // past 64 MB of pixels
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(Info(large, &info), D3D_OK);
    EXPECT_EQ(info.Width, 8200u);
    EXPECT_EQ(info.Height, 2100u);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_JPG);
  }
}

// An arithmetic-coded JPEG of one grey level: its coder leaves out the zero
// bytes at the end of its data, so its scan is a few bytes whatever its
// size.
Bytes FlatArithmeticJpeg(int width, int height, std::uint8_t level) {
  return test_support::EncodeJpeg(
      width, height, 1, [](jpeg_compress_struct& c) { c.arith_code = TRUE; },
      [&](unsigned, std::uint8_t* row) { std::fill(row, row + width, level); });
}

// Such pictures of the largest sides answer: their whole file pays for
// their blocks, as their scans hold next to nothing.
TEST_F(StatedSizes, ArithmeticPicturesOfOneLevelAnswerAtEverySize) {
  for (const std::uint8_t level : {0, 128, 255}) {
    for (const int height : {64, 16384}) {
      SCOPED_TRACE("level " + std::to_string(level) + ", 16384 x " + std::to_string(height));
      const Bytes file = FlatArithmeticJpeg(16384, height, level);
      ASSERT_LT(file.size(), 512u);
      D3DXIMAGE_INFO info{};
      ASSERT_EQ(Info(file, &info), D3D_OK);
      EXPECT_EQ(info.Width, 16384u);
      EXPECT_EQ(info.Height, static_cast<UINT>(height));
    }
  }
  EXPECT_EQ(Load(FlatArithmeticJpeg(16384, 64, 128)), D3D_OK);
}

// The information of a large JPEG waits for its rows, decoded in the
// colours the picture holds: it answers for a grey or CMYK picture of any
// size as for a small one, and both load.
TEST_F(StatedSizes, LargeJpegsOfEveryColourSpaceAnswerAsSmallOnes) {
  for (const int components : {1, 4}) {  // colour: above
    for (const bool progressive : {false, true}) {
      for (const int height : {8, 2100}) {  // 2100 rows: past 64 MB of pixels
        SCOPED_TRACE(std::to_string(components) + " components, " + (progressive ? "progressive, " : "") +
                     std::to_string(height) + " rows");
        const Bytes file = stated_size::Jpeg(8200, height, height, false, progressive, 0, components);
        D3DXIMAGE_INFO info{};
        ASSERT_EQ(Info(file, &info), D3D_OK);
        EXPECT_EQ(info.Width, 8200u);
        EXPECT_EQ(info.Height, static_cast<UINT>(height));
        EXPECT_EQ(info.Format, D3DFMT_X8R8G8B8);
        if (height == 8) {
          EXPECT_EQ(Load(file), D3D_OK);
        }
      }
    }
  }
}

// The information inflates a PNG's data and measures a JPEG's scans before
// it answers: every kind of PNG, and every coding, sampling and scan script
// of JPEG (CMYK too), answers and loads.
TEST_F(StatedSizes, PicturesOfEveryKindAnswerAndLoad) {
  struct Side {
    std::uint32_t w, h;
  };
  for (const Side s : {Side{1, 1}, Side{17, 5}, Side{129, 65}, Side{1, 300}}) {
    const int w = static_cast<int>(s.w), h = static_cast<int>(s.h);
    std::vector<Hostile> files;
    for (const bool interlaced : {false, true})
      for (const picture_kinds::PngKind& kind : picture_kinds::PngKinds(interlaced))
        files.push_back({"PNG", picture_kinds::Png(s.w, s.h, kind)});
    for (const picture_kinds::JpegKind& kind : picture_kinds::JpegKinds())
      files.push_back({"JPEG", picture_kinds::Jpeg(w, h, kind)});
    for (const auto script : {picture_kinds::JpegScript::kBaseline, picture_kinds::JpegScript::kSuccessive})
      files.push_back({"CMYK JPEG", picture_kinds::Jpeg(w, h, {4, false, script, 0, 1, 1, false})});
    for (std::size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(std::string(files[i].name) + " " + std::to_string(i) + ", " + std::to_string(w) + " x " +
                   std::to_string(h));
      D3DXIMAGE_INFO info{};
      ASSERT_EQ(Info(files[i].file, &info), D3D_OK);
      EXPECT_EQ(info.Width, s.w);
      EXPECT_EQ(info.Height, s.h);
      EXPECT_EQ(Load(files[i].file), D3D_OK);
    }
  }
}

}  // namespace
}  // namespace d3d9_test
