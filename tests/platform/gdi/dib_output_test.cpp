// DIBs presented to a window and read back from the headless backend.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/whole_file.h"

#include "../user/user_test_support.h"

namespace platform_test {
namespace {

class DibOutputTest : public HeadlessWindowTest {
 protected:
  // A popup window's client area is the whole window.
  HWND Window(int w, int h) { return Make(WS_POPUP | WS_VISIBLE, w, h); }

  static std::vector<BYTE> Info(int w, int h, int bpp, DWORD compression,
                                std::initializer_list<DWORD> masks = {}) {
    std::vector<BYTE> buf(sizeof(BITMAPINFOHEADER) + 3 * sizeof(DWORD));
    BITMAPINFOHEADER hdr{};
    hdr.biSize = sizeof hdr;
    hdr.biWidth = w;
    hdr.biHeight = h;
    hdr.biPlanes = 1;
    hdr.biBitCount = static_cast<WORD>(bpp);
    hdr.biCompression = compression;
    std::memcpy(buf.data(), &hdr, sizeof hdr);
    std::size_t at = sizeof hdr;
    for (DWORD m : masks) {
      std::memcpy(buf.data() + at, &m, sizeof m);
      at += sizeof m;
    }
    return buf;
  }
  static const BITMAPINFO* As(const std::vector<BYTE>& b) {
    return reinterpret_cast<const BITMAPINFO*>(b.data());
  }
};

// 0x00RRGGBB rows, top row first, as they should appear.
const std::vector<std::uint32_t> kPicture = {
    0xFF0000, 0x00FF00, 0x0000FF,  //
    0x123456, 0xFFFFFF, 0x000000,
};

// Uncovered, the window shows its last picture again at once (a program
// that paints nothing on WM_PAINT keeps it), and is to paint.
TEST_F(DibOutputTest, AnExposedWindowShowsItsLastPictureAgain) {
  HWND h = Window(3, 2);
  Drain();  // the first paint
  HDC dc = GetDC(h);
  std::vector<DWORD> pixels(kPicture.begin(), kPicture.end());
  auto info = Info(3, -2, 32, BI_RGB);
  ASSERT_EQ(SetDIBitsToDevice(dc, 0, 0, 3, 2, 0, 0, 0, 2, pixels.data(), As(info), DIB_RGB_COLORS), 2);
  ReleaseDC(h, dc);
  const std::uint64_t drawn = platform::testing::LastFrame(h).serial;
  MSG m;
  ASSERT_FALSE(PeekMessageA(&m, h, WM_PAINT, WM_PAINT, PM_NOREMOVE));
  platform::testing::ExposeWindow(h);
  const auto f = platform::testing::LastFrame(h);
  EXPECT_EQ(f.serial, drawn + 1);
  EXPECT_EQ(f.pixels, kPicture);
  EXPECT_TRUE(PeekMessageA(&m, h, WM_PAINT, WM_PAINT, PM_NOREMOVE));
}

TEST_F(DibOutputTest, ThirtyTwoBitTopDownAndBottomUp) {
  HWND h = Window(3, 2);
  HDC dc = GetDC(h);
  // Top-down: rows in the order shown.
  std::vector<DWORD> topDown(kPicture.begin(), kPicture.end());
  topDown[0] |= 0xFF000000u;  // the unused byte is ignored
  auto info = Info(3, -2, 32, BI_RGB);
  EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 3, 2, 0, 0, 0, 2, topDown.data(), As(info), DIB_RGB_COLORS), 2);
  auto f = platform::testing::LastFrame(h);
  EXPECT_EQ(f.width, 3);
  EXPECT_EQ(f.height, 2);
  EXPECT_EQ(f.pixels, kPicture);
  std::uint64_t serial = f.serial;

  // Bottom-up: the last row in memory is the top of the picture.
  std::vector<DWORD> bottomUp = {0x123456, 0xFFFFFF, 0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  info = Info(3, 2, 32, BI_RGB);
  std::vector<DWORD> black(6, 0);
  SetDIBitsToDevice(dc, 0, 0, 3, 2, 0, 0, 0, 2, black.data(), As(info), DIB_RGB_COLORS);
  EXPECT_EQ(StretchDIBits(dc, 0, 0, 3, 2, 0, 0, 3, 2, bottomUp.data(), As(info), DIB_RGB_COLORS,
                          SRCCOPY),
            2);
  f = platform::testing::LastFrame(h);
  EXPECT_EQ(f.pixels, kPicture);
  EXPECT_GT(f.serial, serial);
  ReleaseDC(h, dc);
}

TEST_F(DibOutputTest, SixteenBitFiveFiveFiveAndBitFieldMasksWithRowPadding) {
  HWND h = Window(3, 2);
  HDC dc = GetDC(h);
  // Width 3 at 16 bits: rows are padded to 8 bytes.
  std::vector<WORD> rgb555 = {0x7C00, 0x03E0, 0x001F, 0xBEEF,  // top row + padding
                              0x4210, 0x7FFF, 0x0000, 0xBEEF};
  auto info = Info(3, -2, 16, BI_RGB);
  SetDIBitsToDevice(dc, 0, 0, 3, 2, 0, 0, 0, 2, rgb555.data(), As(info), DIB_RGB_COLORS);
  EXPECT_EQ(platform::testing::LastFrame(h).pixels,
            (std::vector<std::uint32_t>{0xFF0000, 0x00FF00, 0x0000FF, 0x848484, 0xFFFFFF, 0}));

  // 5-6-5 masks given as bit fields, bottom-up.
  std::vector<WORD> rgb565 = {0x0410, 0xFFFF, 0x0000, 0xBEEF,  // bottom row
                              0xF800, 0x07E0, 0x001F, 0xBEEF};
  info = Info(3, 2, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F});
  SetDIBitsToDevice(dc, 0, 0, 3, 2, 0, 0, 0, 2, rgb565.data(), As(info), DIB_RGB_COLORS);
  EXPECT_EQ(platform::testing::LastFrame(h).pixels,
            (std::vector<std::uint32_t>{0xFF0000, 0x00FF00, 0x0000FF, 0x008284, 0xFFFFFF, 0}));

  // 32-bit with masks in another order.
  std::vector<DWORD> bgr = {0x0000FF, 0x00FF00, 0xFF0000};
  info = Info(3, -1, 32, BI_BITFIELDS, {0x0000FF, 0x00FF00, 0xFF0000});
  SetDIBitsToDevice(dc, 0, 0, 3, 1, 0, 0, 0, 1, bgr.data(), As(info), DIB_RGB_COLORS);
  auto px = platform::testing::LastFrame(h).pixels;
  EXPECT_EQ(px[0], 0xFF0000u);
  EXPECT_EQ(px[2], 0x0000FFu);
  ReleaseDC(h, dc);
}

TEST_F(DibOutputTest, BandsOffsetsAndClipping) {
  HWND h = Window(4, 4);
  HDC dc = GetDC(h);
  // A 4x4 bottom-up DIB given in two bands of two scan lines each.
  auto info = Info(4, 4, 32, BI_RGB);
  std::vector<DWORD> bottomBand(8, 0x0000AA), topBand(8, 0x00BB00);
  EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 4, 4, 0, 0, 0, 2, bottomBand.data(), As(info), DIB_RGB_COLORS), 2);
  EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 4, 4, 0, 0, 2, 2, topBand.data(), As(info), DIB_RGB_COLORS), 2);
  auto f = platform::testing::LastFrame(h);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(f.pixels[y * 4 + x], y < 2 ? 0x00BB00u : 0x0000AAu) << x << "," << y;

  // Drawn partly outside the window: only the inside changes.
  auto small = Info(2, -2, 32, BI_RGB);
  std::vector<DWORD> red(4, 0xFF0000);
  SetDIBitsToDevice(dc, 3, -1, 2, 2, 0, 0, 0, 2, red.data(), As(small), DIB_RGB_COLORS);
  f = platform::testing::LastFrame(h);
  EXPECT_EQ(f.pixels[0 * 4 + 3], 0xFF0000u);
  EXPECT_EQ(f.pixels[0 * 4 + 2], 0x00BB00u);
  EXPECT_EQ(f.pixels[1 * 4 + 3], 0x00BB00u);
  ReleaseDC(h, dc);
}

// A 16-bit row clipped at both ends: a source offset and a destination left
// of the window take the same columns as pixel by pixel.
TEST_F(DibOutputTest, SixteenBitRowsClipAtBothEnds) {
  HWND h = Window(4, 1);
  HDC dc = GetDC(h);
  std::vector<WORD> white(4, 0xFFFF);
  auto info = Info(4, -1, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F});
  SetDIBitsToDevice(dc, 0, 0, 4, 1, 0, 0, 0, 1, white.data(), As(info), DIB_RGB_COLORS);
  std::vector<WORD> row = {0xF800, 0x07E0, 0x001F, 0x0000};
  SetDIBitsToDevice(dc, -1, 0, 4, 1, 1, 0, 0, 1, row.data(), As(info), DIB_RGB_COLORS);
  EXPECT_EQ(platform::testing::LastFrame(h).pixels,
            (std::vector<std::uint32_t>{0x0000FF, 0x000000, 0xFFFFFF, 0xFFFFFF}));
  ReleaseDC(h, dc);
}

// Every 5-6-5 value, in rows converted eight pixels at a time with the rest
// one by one: each channel is widened by repeating its top bits.
TEST_F(DibOutputTest, EverySixteenBitValueWidensByRepeatingItsTopBits) {
  HWND h = Window(256, 256);
  HDC dc = GetDC(h);
  std::vector<WORD> all(65536);
  for (std::uint32_t v = 0; v < 65536; ++v) all[v] = static_cast<WORD>(v);
  auto info = Info(256, -256, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F});
  auto widened = [](std::uint32_t v) {
    const std::uint32_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
    return (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
  };
  SetDIBitsToDevice(dc, 0, 0, 256, 256, 0, 0, 0, 256, all.data(), As(info), DIB_RGB_COLORS);
  auto f = platform::testing::LastFrame(h);
  ASSERT_EQ(f.pixels.size(), 65536u);
  for (std::uint32_t v = 0; v < 65536; ++v) ASSERT_EQ(f.pixels[v], widened(v)) << v;

  // Runs that start and end between steps: 13 columns from column 5.
  SetDIBitsToDevice(dc, 0, 0, 256, 256, 0, 0, 0, 256, std::vector<WORD>(65536, 0).data(), As(info),
                    DIB_RGB_COLORS);
  SetDIBitsToDevice(dc, 2, 0, 13, 256, 5, 0, 0, 256, all.data(), As(info), DIB_RGB_COLORS);
  f = platform::testing::LastFrame(h);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const bool inside = x >= 2 && x < 15;
      ASSERT_EQ(f.pixels[y * 256 + x], inside ? widened(y * 256 + x + 3) : 0u) << x << "," << y;
    }
  ReleaseDC(h, dc);
}

TEST_F(DibOutputTest, StretchScalesAndMirrors) {
  HWND h = Window(4, 4);
  HDC dc = GetDC(h);
  // 2x2 top-down: A B / C D.
  const DWORD A = 0x110000, B = 0x002200, C = 0x000033, D = 0x444444;
  std::vector<DWORD> src = {A, B, C, D};
  auto info = Info(2, -2, 32, BI_RGB);
  StretchDIBits(dc, 0, 0, 4, 4, 0, 0, 2, 2, src.data(), As(info), DIB_RGB_COLORS, SRCCOPY);
  auto f = platform::testing::LastFrame(h);
  const std::vector<std::uint32_t> doubled = {A, A, B, B, A, A, B, B, C, C, D, D, C, C, D, D};
  EXPECT_EQ(f.pixels, doubled);
  // A negative destination height turns it upside down; the rectangle runs
  // from y = 4 up to y = 0.
  StretchDIBits(dc, 0, 4, 4, -4, 0, 0, 2, 2, src.data(), As(info), DIB_RGB_COLORS, SRCCOPY);
  f = platform::testing::LastFrame(h);
  EXPECT_EQ(f.pixels[0], C);
  EXPECT_EQ(f.pixels[15], B);
  // A source rectangle of a bottom-up DIB counts rows from the bottom.
  std::vector<DWORD> bottomUp = {C, D, A, B};  // shows A B / C D
  auto infoUp = Info(2, 2, 32, BI_RGB);
  StretchDIBits(dc, 0, 0, 4, 4, 0, 0, 2, 1, bottomUp.data(), As(infoUp), DIB_RGB_COLORS, SRCCOPY);
  f = platform::testing::LastFrame(h);
  EXPECT_EQ(f.pixels[0], C);
  EXPECT_EQ(f.pixels[15], D);
  // So does that of a top-down one: y 1 of height 1 is the top row.
  StretchDIBits(dc, 0, 0, 4, 4, 0, 1, 2, 1, src.data(), As(info), DIB_RGB_COLORS, SRCCOPY);
  f = platform::testing::LastFrame(h);
  EXPECT_EQ(f.pixels, (std::vector<std::uint32_t>{A, A, B, B, A, A, B, B, A, A, B, B, A, A, B, B}));
  StretchDIBits(dc, 0, 0, 4, 4, 0, 0, 2, 1, src.data(), As(info), DIB_RGB_COLORS, SRCCOPY);
  EXPECT_EQ(platform::testing::LastFrame(h).pixels[0], C);
  ReleaseDC(h, dc);
}

TEST_F(DibOutputTest, BadInputIsRefusedAndDrawsNothing) {
  HWND h = Window(2, 2);
  HDC dc = GetDC(h);
  std::vector<DWORD> px(16, 0xFFFFFF);
  auto good = Info(2, 2, 32, BI_RGB);
  std::uint64_t serial = platform::testing::LastFrame(h).serial;
  EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 2, 2, 0, 0, 0, 2, nullptr, As(good), DIB_RGB_COLORS), 0);
  EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 2, 2, 0, 0, 0, 2, px.data(), nullptr, DIB_RGB_COLORS), 0);
  EXPECT_EQ(SetDIBitsToDevice(nullptr, 0, 0, 2, 2, 0, 0, 0, 2, px.data(), As(good), DIB_RGB_COLORS), 0);
  EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 2, 2, 0, 0, 5, 2, px.data(), As(good), DIB_RGB_COLORS), 0);
  const std::vector<BYTE> bad[] = {
      Info(2, 2, 2, BI_RGB),                              // no such depth
      Info(2, 2, 8, BI_RLE8),                             // compressed
      Info(0, 2, 32, BI_RGB),                             // no width
      Info(2, 0, 32, BI_RGB),                             // no height
      Info(1 << 20, 2, 32, BI_RGB),                       // absurd size
      Info(2, 2, 16, BI_BITFIELDS, {0xF00F, 0x0F00, 0x00F0}),  // split mask
      Info(2, 2, 16, BI_BITFIELDS, {0, 0x07E0, 0x001F}),       // empty mask
  };
  for (const auto& info : bad) {
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 2, 2, 0, 0, 0, 2, px.data(), As(info), DIB_RGB_COLORS), 0);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 2, 2, 0, 0, 2, 2, px.data(), As(info), DIB_RGB_COLORS, SRCCOPY), 0);
  }
  EXPECT_EQ(StretchDIBits(dc, 0, 0, 2, 2, 0, 0, 2, 2, px.data(), As(good), DIB_RGB_COLORS, 0x00EE0086), 0);
  EXPECT_EQ(platform::testing::LastFrame(h).serial, serial);
  ReleaseDC(h, dc);
}

TEST_F(DibOutputTest, BrushesFillAndTheFrameSavesAsPng) {
  HWND h = Window(5, 3);
  HDC dc = GetDC(h);
  RECT all{0, 0, 5, 3};
  EXPECT_EQ(FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))), 1);
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  RECT one{1, 1, 2, 2};
  EXPECT_EQ(FillRect(dc, &one, blue), 1);
  EXPECT_TRUE(DeleteObject(blue));
  auto f = platform::testing::LastFrame(h);
  EXPECT_EQ(f.pixels[1 * 5 + 1], 0x0000FFu);
  EXPECT_EQ(f.pixels[0], 0xFFFFFFu);
  ReleaseDC(h, dc);

  std::string path = ::testing::TempDir() + "frame_" + std::to_string(getpid()) + ".png";
  ASSERT_TRUE(platform::testing::SaveLastFrame(path.c_str(), h));
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(bytes.size(), 24u);
  EXPECT_EQ(std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8), 0);
  EXPECT_EQ(bytes[19], 5);  // IHDR width
  EXPECT_EQ(bytes[23], 3);  // IHDR height
  std::remove(path.c_str());
  EXPECT_FALSE(platform::testing::SaveLastFrame(path.c_str(), reinterpret_cast<HWND>(0x999990)));

  // A write that fails, or a close that reports a lost write, fails the
  // save and leaves an earlier picture as it was.
  using platform::files::Step;
  for (Step step : {Step::kWrite, Step::kClose}) {
    SCOPED_TRACE(step == Step::kWrite ? "write" : "close");
    std::ofstream(path, std::ios::binary) << "earlier";
    platform::files::FailStepForTesting(step, EIO);
    const bool saved = platform::testing::SaveLastFrame(path.c_str(), h);
    platform::files::FailStepForTesting(step, 0);
    EXPECT_FALSE(saved);
    std::ifstream earlier(path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(earlier)), {}), "earlier");
  }
  std::remove(path.c_str());
  // A disk that takes nothing: the save fails.
  EXPECT_FALSE(platform::testing::SaveLastFrame("/dev/full", h));
}

}  // namespace
}  // namespace platform_test
