// Tarvo's picture loader and files whose headers state more than their data
// holds: each is refused before room is made for the stated picture, while
// honest pictures of every size load.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/picture_kinds.h"
#include "support/stated_size_pictures.h"
#include "tarvo/image/basic_image.h"
#include "tarvo/image/picture_loader.h"

namespace {

using stated_size::Bytes;

int Load(const Bytes& file, BasicImage* image) {
  return LoadPictureToBasicImage(nullptr, file.data(), static_cast<int>(file.size()), 1, image, 0);
}

// Loads in a child process: the result, and how far the address space grew.
stated_size::ChildLoad LoadAlone(const Bytes& file) {
  return stated_size::LoadInChild([&] {
    BasicImage image{};
    const int result = Load(file, &image);
    FreeBasicImage(&image);
    return result;
  });
}

struct Hostile {
  const char* name;
  Bytes file;
};

// Every one states a picture of 48 MB or more (within the loader's caps)
// and holds a sliver of it: refused, having grown the address space by far
// less than the stated picture.
TEST(PictureStatedSizes, FilesHoldingLessThanTheirHeadersStateAreRefusedBeforeTheirPixels) {
  const std::vector<Hostile> files = {
      {"PNG of stored blocks holding a row", stated_size::Png(16384, 4096, Bytes(16385, 0), true)},
      {"interlaced PNG of stored blocks holding 64 KB", stated_size::Png(16384, 4096, Bytes(65536, 0), true, true)},
      {"PNG padded with 2 MB of another chunk, rows cut",
       stated_size::Png(16384, 4096, stated_size::GreyRows(16384, 64), false, false, 2 << 20)},
      {"PNG whose rows come in 1-byte IDAT chunks, cut",
       stated_size::Png(16384, 4096, stated_size::GreyRows(16384, 2), false, false, 0, 1)},
      {"JPEG whose scan holds 128 of 8192 rows", stated_size::Jpeg(8192, 128, 8192)},
      {"arithmetic JPEG whose scan holds 128 of 8192 rows", stated_size::Jpeg(8192, 128, 8192, true)},
      {"progressive JPEG whose scans hold 128 of 8192 rows", stated_size::Jpeg(8192, 128, 8192, false, true)},
      {"JPEG padded with 600 KB of application data", stated_size::Jpeg(2048, 16, 8192, false, false, 600 << 10)},
      {"run-length TGA whose runs make half its pixels", stated_size::Tga(8192, 8192, 8192ull * 4096)},
      {"TGA cut in its first run", stated_size::Tga(8192, 8192, 100)},
      {"run-length BMP whose runs stop after 16 rows", stated_size::BmpRle8(8192, 8192, 16)},
      {"BMP holding a row", stated_size::Bmp(8192, 8192, 8192 * 3)},
      {"DDS holding a row", stated_size::Dds(8192, 4096, 8192 * 4)},
  };
  for (const Hostile& h : files) {
    SCOPED_TRACE(h.name);
    const stated_size::ChildLoad load = LoadAlone(h.file);
    EXPECT_EQ(load.result, -1);
    EXPECT_GE(load.peakGrowth, 0);
    EXPECT_LT(load.peakGrowth, 16ll << 20) << "file of " << h.file.size() << " bytes";
  }
}

// Honest pictures of every shape load whole: single pixels, odd sides, the
// longest sides and the largest grey PNG the cap takes (64 MB, costing what
// its pixels cost).
TEST(PictureStatedSizes, HonestPicturesOfEverySizeLoad) {
  struct Side {
    std::uint32_t w, h;
  };
  for (const Side s : {Side{1, 1}, Side{3, 1}, Side{1, 3}, Side{17, 5}, Side{16384, 1}, Side{1, 16384}}) {
    SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h));
    const std::vector<Bytes> files = {
        stated_size::Png(s.w, s.h, stated_size::GreyRows(s.w, s.h), false),
        stated_size::Png(s.w, s.h, stated_size::GreyRows(s.w, s.h), true),
        stated_size::Png(s.w, s.h, stated_size::InterlacedGreyRows(s.w, s.h), false, true),
        stated_size::Jpeg(static_cast<int>(s.w), static_cast<int>(s.h), static_cast<int>(s.h)),
        stated_size::Jpeg(static_cast<int>(s.w), static_cast<int>(s.h), static_cast<int>(s.h), true),
        stated_size::Jpeg(static_cast<int>(s.w), static_cast<int>(s.h), static_cast<int>(s.h), false, true),
        stated_size::Tga(std::min(s.w, 8192u), std::min(s.h, 8192u),
                         std::uint64_t{std::min(s.w, 8192u)} * std::min(s.h, 8192u)),
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
      BasicImage image{};
      EXPECT_EQ(Load(files[i], &image), 0) << "file " << i;
      const bool tga = i + 1 == files.size();
      EXPECT_EQ(image.width, static_cast<int>(tga ? std::min(s.w, 8192u) : s.w)) << "file " << i;
      EXPECT_EQ(image.height, static_cast<int>(tga ? std::min(s.h, 8192u) : s.h)) << "file " << i;
      FreeBasicImage(&image);
    }
  }

  const Bytes largest = stated_size::Png(16384, 4096, stated_size::GreyRows(16384, 4096), false);
  const stated_size::ChildLoad load = LoadAlone(largest);
  EXPECT_EQ(load.result, 0);
  EXPECT_GE(load.peakGrowth, 64ll << 20);  // its pixels, made
  const Bytes largestTga = stated_size::Tga(8192, 8192, 8192ull * 8192);
  EXPECT_EQ(LoadAlone(largestTga).result, 0);
}

// The rows of a picture in order take room as they arrive; an interlaced
// picture's buffer is made whole once its data is known to hold it. Each
// kind of PNG, in sides from a pixel to odd widths and tall sliver, loads
// to the same bytes both ways.
TEST(PictureStatedSizes, PngsOfEveryKindLoadAsTheirInterlacedTwins) {
  struct Side {
    std::uint32_t w, h;
  };
  const std::vector<picture_kinds::PngKind> kinds = picture_kinds::PngKinds(false);
  for (const Side s : {Side{1, 1}, Side{3, 1}, Side{1, 3}, Side{17, 5}, Side{257, 3}, Side{2, 300}}) {
    for (picture_kinds::PngKind kind : kinds) {
      SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h) + ", colour type " +
                   std::to_string(kind.colourType) + ", depth " + std::to_string(kind.depth) +
                   (kind.trns ? ", tRNS" : ""));
      const Bytes plain = picture_kinds::Png(s.w, s.h, kind);
      kind.interlaced = true;
      const Bytes interlaced = picture_kinds::Png(s.w, s.h, kind);
      BasicImage a{}, b{};
      ASSERT_EQ(Load(plain, &a), 0);
      ASSERT_EQ(Load(interlaced, &b), 0);
      EXPECT_EQ(a.width, static_cast<int>(s.w));
      EXPECT_EQ(a.height, static_cast<int>(s.h));
      ASSERT_EQ(a.pitch, b.pitch);
      EXPECT_EQ(std::memcmp(a.pixels, b.pixels, static_cast<std::size_t>(a.pitch) * s.h), 0);
      FreeBasicImage(&a);
      FreeBasicImage(&b);
    }
  }
}

// Multi-scan pictures have their scans measured before decoding: every
// coding, sampling and scan script an encoder writes, with restart
// intervals, loads.
TEST(PictureStatedSizes, JpegsOfEveryScanScriptLoad) {
  struct Side {
    int w, h;
  };
  for (const Side s : {Side{1, 1}, Side{17, 5}, Side{129, 65}, Side{1, 300}}) {
    for (const picture_kinds::JpegKind& kind : picture_kinds::JpegKinds()) {
      SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h) + ", " + picture_kinds::Name(kind));
      BasicImage image{};
      EXPECT_EQ(Load(picture_kinds::Jpeg(s.w, s.h, kind), &image), 0);
      EXPECT_EQ(image.width, s.w);
      EXPECT_EQ(image.height, s.h);
      FreeBasicImage(&image);
    }
  }
}

}  // namespace
