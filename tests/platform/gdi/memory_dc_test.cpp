// Memory DCs over DIB sections: pixel layouts, selection rules, fills,
// pixels, copies between DCs and onto a window, DIB input of every depth.
#include <cstring>
#include <vector>

#include "../user/user_test_support.h"

namespace platform_test {
namespace {

// A BITMAPINFO with room for masks or a 256-entry palette.
struct Info {
  std::vector<BYTE> bytes = std::vector<BYTE>(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
  Info(int w, int h, int bpp, DWORD compression = BI_RGB, std::vector<DWORD> extra = {}) {
    BITMAPINFOHEADER hdr{};
    hdr.biSize = sizeof hdr;
    hdr.biWidth = w;
    hdr.biHeight = h;
    hdr.biPlanes = 1;
    hdr.biBitCount = static_cast<WORD>(bpp);
    hdr.biCompression = compression;
    std::memcpy(bytes.data(), &hdr, sizeof hdr);
    if (!extra.empty()) std::memcpy(bytes.data() + sizeof hdr, extra.data(), extra.size() * sizeof(DWORD));
  }
  const BITMAPINFO* get() const { return reinterpret_cast<const BITMAPINFO*>(bytes.data()); }
};

struct Section {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  BYTE* bits = nullptr;
  explicit Section(const Info& info) {
    dc = CreateCompatibleDC(nullptr);
    void* p = nullptr;
    bitmap = CreateDIBSection(dc, info.get(), DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<BYTE*>(p);
    old = SelectObject(dc, bitmap);
  }
  ~Section() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
};

DWORD Word(const BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, 4);
  return v;
}

TEST(MemoryDcTest, PixelLayoutsOfEachDepth) {
  struct Case {
    const char* name;
    int bpp;
    DWORD compression;
    std::vector<DWORD> masks;
    std::vector<BYTE> expected;  // bytes of pixel (1, 0) after SetPixel(RGB(0xFF, 0x80, 0x08))
    COLORREF readBack;
  };
  const Case cases[] = {
      {"32 bits", 32, BI_RGB, {}, {0x08, 0x80, 0xFF, 0x00}, RGB(0xFF, 0x80, 0x08)},
      {"24 bits", 24, BI_RGB, {}, {0x08, 0x80, 0xFF}, RGB(0xFF, 0x80, 0x08)},
      // 5-5-5: 31, 16, 1 -> 0x7E01; read back widened by repeating bits.
      {"16 bits 555", 16, BI_RGB, {}, {0x01, 0x7E}, RGB(0xFF, 0x84, 0x08)},
      // 5-6-5: 31, 32, 1 -> 0xFC01.
      {"16 bits 565", 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, {0x01, 0xFC}, RGB(0xFF, 0x82, 0x08)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Section s(Info(3, -2, c.bpp, c.compression, c.masks));
    ASSERT_NE(s.bitmap, nullptr);
    EXPECT_EQ(SetPixel(s.dc, 1, 0, RGB(0xFF, 0x80, 0x08)), c.readBack);
    std::size_t bytes = static_cast<std::size_t>(c.bpp / 8);
    EXPECT_EQ(std::vector<BYTE>(s.bits + bytes, s.bits + 2 * bytes), c.expected);
    EXPECT_EQ(GetPixel(s.dc, 1, 0), c.readBack);
    EXPECT_EQ(GetPixel(s.dc, 0, 0), RGB(0, 0, 0));  // sections start cleared
    // Outside the bitmap nothing is read or written.
    EXPECT_EQ(SetPixel(s.dc, 3, 0, RGB(1, 2, 3)), CLR_INVALID);
    EXPECT_EQ(GetPixel(s.dc, 0, -1), CLR_INVALID);
  }
}

TEST(MemoryDcTest, BottomUpRowsAndFillRect) {
  Section s(Info(4, 3, 32));
  ASSERT_NE(s.bitmap, nullptr);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  // Right and bottom edges are outside; the part beyond the bitmap is cut.
  RECT r{2, 1, 9, 9};
  EXPECT_EQ(FillRect(s.dc, &r, red), 1);
  SetPixel(s.dc, 0, 0, RGB(0, 0, 255));
  std::size_t stride = 16;
  // The top row is stored last.
  EXPECT_EQ(Word(s.bits + 2 * stride), 0x0000FFu);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      bool filled = x >= 2 && y >= 1;
      DWORD expect = filled ? 0xFF0000u : (x == 0 && y == 0 ? 0x0000FFu : 0u);
      EXPECT_EQ(Word(s.bits + (2 - y) * stride + x * 4), expect) << x << "," << y;
    }
  DeleteObject(red);
}

TEST(MemoryDcTest, SelectionAndObjectRules) {
  Info info(5, 7, 24);
  HDC a = CreateCompatibleDC(nullptr);
  HDC b = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  HBITMAP bm = CreateDIBSection(a, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bm, nullptr);
  EXPECT_EQ(GetObjectType(a), static_cast<DWORD>(OBJ_MEMDC));
  EXPECT_EQ(GetObjectType(bm), static_cast<DWORD>(OBJ_BITMAP));

  HGDIOBJ stock = SelectObject(a, bm);
  ASSERT_NE(stock, nullptr);  // the one-pixel bitmap a new DC starts with
  BITMAP plain{};
  EXPECT_EQ(GetObjectA(stock, sizeof plain, &plain), static_cast<int>(sizeof plain));
  EXPECT_EQ(plain.bmWidth, 1);
  EXPECT_EQ(plain.bmBitsPixel, 1);
  // A bitmap is in one DC at a time and cannot be deleted while there.
  EXPECT_EQ(SelectObject(b, bm), nullptr);
  EXPECT_FALSE(DeleteObject(bm));

  DIBSECTION ds{};
  EXPECT_EQ(GetObjectA(bm, sizeof ds, &ds), static_cast<int>(sizeof ds));
  EXPECT_EQ(ds.dsBm.bmWidth, 5);
  EXPECT_EQ(ds.dsBm.bmHeight, 7);
  EXPECT_EQ(ds.dsBm.bmWidthBytes, 16);  // 15 bytes rounded up to 4
  EXPECT_EQ(ds.dsBm.bmBitsPixel, 24);
  EXPECT_EQ(ds.dsBm.bmBits, bits);
  EXPECT_EQ(ds.dsBmih.biHeight, 7);

  EXPECT_EQ(SelectObject(a, stock), static_cast<HGDIOBJ>(bm));
  EXPECT_NE(SelectObject(b, bm), nullptr);
  SelectObject(b, stock);
  EXPECT_TRUE(DeleteObject(bm));
  EXPECT_EQ(GetObjectType(bm), 0u);
  EXPECT_EQ(SelectObject(a, bm), nullptr);
  EXPECT_TRUE(DeleteDC(a));
  EXPECT_TRUE(DeleteDC(b));
  EXPECT_FALSE(DeleteDC(a));

  // Refused: a section in a file mapping, a palette of indices, bad headers.
  Info bad(0, 4, 32);
  EXPECT_EQ(CreateDIBSection(nullptr, bad.get(), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(bits, nullptr);
  EXPECT_EQ(CreateDIBSection(nullptr, info.get(), DIB_PAL_COLORS, &bits, nullptr, 0), nullptr);
}

TEST(MemoryDcTest, DeletingASelectedFontOrBrushLeavesTheDcUsable) {
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = CreateFontA(16, 0, 0, 0, 0, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, 0, "");
  HGDIOBJ oldFont = SelectObject(dc, font);
  EXPECT_EQ(oldFont, GetStockObject(SYSTEM_FONT));
  EXPECT_TRUE(DeleteObject(font));
  TEXTMETRICA tm{};
  EXPECT_TRUE(GetTextMetricsA(dc, &tm));  // back on the system font
  DeleteDC(dc);
}

TEST(MemoryDcTest, BitBltCopiesClipsAndOverlaps) {
  Section src(Info(4, -4, 32));
  Section dst(Info(4, -4, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) SetPixel(src.dc, x, y, RGB(x * 64, y * 64, 255));
  // Source starting left of the bitmap: the missing column stays untouched.
  SetPixel(dst.dc, 0, 0, RGB(255, 255, 255));
  EXPECT_TRUE(BitBlt(dst.dc, 0, 0, 3, 2, src.dc, -1, 1, SRCCOPY));
  EXPECT_EQ(GetPixel(dst.dc, 0, 0), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dst.dc, 1, 0), RGB(0, 65, 255));   // 64 in 6 bits, widened
  EXPECT_EQ(GetPixel(dst.dc, 2, 1), RGB(66, 130, 255));  // 64 in 5 bits, 128 in 6
  EXPECT_EQ(GetPixel(dst.dc, 3, 0), RGB(0, 0, 0));

  // Within one DC, shifting right by one copies as if all at once.
  EXPECT_TRUE(BitBlt(src.dc, 1, 0, 3, 1, src.dc, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(src.dc, 1, 0), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(src.dc, 3, 0), RGB(128, 0, 255));

  EXPECT_TRUE(BitBlt(dst.dc, 0, 0, 4, 4, nullptr, 0, 0, BLACKNESS));
  EXPECT_EQ(GetPixel(dst.dc, 0, 0), RGB(0, 0, 0));
  EXPECT_FALSE(BitBlt(dst.dc, 0, 0, 4, 4, src.dc, 0, 0, 0x00EE0086u));  // SRCPAINT: not done
}

TEST(MemoryDcTest, PalettedAndTwentyFourBitDibsDrawIntoASection) {
  // A 24-bit top-down section takes what other depths give it, as pictures
  // of unusual depths are converted.
  Section s(Info(8, -2, 24));
  // 1 bit, bottom-up, palette black / green: rows 0b10100000, 0b01000000.
  Info mono(8, 2, 1);
  RGBQUAD pal1[2] = {{0, 0, 0, 0}, {0, 255, 0, 0}};
  std::memcpy(mono.bytes.data() + sizeof(BITMAPINFOHEADER), pal1, sizeof pal1);
  BYTE monoBits[8] = {0x40, 0, 0, 0, 0xA0, 0, 0, 0};  // stored bottom row first
  EXPECT_EQ(SetDIBitsToDevice(s.dc, 0, 0, 8, 2, 0, 0, 0, 2, monoBits, mono.get(), DIB_RGB_COLORS), 2);
  EXPECT_EQ(GetPixel(s.dc, 0, 0), RGB(0, 255, 0));
  EXPECT_EQ(GetPixel(s.dc, 1, 0), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(s.dc, 2, 0), RGB(0, 255, 0));
  EXPECT_EQ(GetPixel(s.dc, 1, 1), RGB(0, 255, 0));
  // 4 bits with a two-entry palette given by biClrUsed; index 3 is beyond it.
  Info nib(4, -1, 4);
  reinterpret_cast<BITMAPINFOHEADER*>(nib.bytes.data())->biClrUsed = 2;
  RGBQUAD pal4[2] = {{0, 0, 0, 0}, {0x30, 0x20, 0x10, 0}};
  std::memcpy(nib.bytes.data() + sizeof(BITMAPINFOHEADER), pal4, sizeof pal4);
  BYTE nibBits[4] = {0x13, 0x01, 0, 0};
  EXPECT_EQ(SetDIBitsToDevice(s.dc, 4, 1, 4, 1, 0, 0, 0, 1, nibBits, nib.get(), DIB_RGB_COLORS), 1);
  EXPECT_EQ(GetPixel(s.dc, 4, 1), RGB(0x10, 0x20, 0x30));
  EXPECT_EQ(GetPixel(s.dc, 5, 1), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(s.dc, 7, 1), RGB(0x10, 0x20, 0x30));
  // 24 bits, rows padded to 4 bytes.
  Info rgb(2, -1, 24);
  BYTE rgbBits[8] = {1, 2, 3, 4, 5, 6, 0, 0};
  EXPECT_EQ(SetDIBitsToDevice(s.dc, 6, 0, 2, 1, 0, 0, 0, 1, rgbBits, rgb.get(), DIB_RGB_COLORS), 1);
  EXPECT_EQ(std::vector<BYTE>(s.bits + 18, s.bits + 24), std::vector<BYTE>({1, 2, 3, 4, 5, 6}));
  // Compressed palettised input is refused.
  Info rle(8, 2, 8, BI_RLE8);
  EXPECT_EQ(SetDIBitsToDevice(s.dc, 0, 0, 8, 2, 0, 0, 0, 2, monoBits, rle.get(), DIB_RGB_COLORS), 0);
}

class MemoryDcWindowTest : public HeadlessWindowTest {};

TEST_F(MemoryDcWindowTest, BitBltOntoAWindowIsShown) {
  HWND h = Make(WS_POPUP | WS_VISIBLE, 4, 2);
  Section s(Info(4, -2, 32));
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  RECT r{0, 0, 2, 2};
  FillRect(s.dc, &r, blue);
  HDC wdc = GetDC(h);
  EXPECT_TRUE(BitBlt(wdc, 1, 0, 4, 2, s.dc, 0, 0, SRCCOPY));
  auto f = platform::testing::LastFrame(h);
  ASSERT_EQ(f.pixels.size(), 8u);
  EXPECT_EQ(f.pixels[1], 0x0000FFu);
  EXPECT_EQ(f.pixels[2], 0x0000FFu);
  EXPECT_EQ(f.pixels[3], 0x000000u);
  // And the window's pixels can be read back into memory.
  Section back(Info(4, -2, 32));
  EXPECT_TRUE(BitBlt(back.dc, 0, 0, 4, 2, wdc, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(back.dc, 2, 1), RGB(0, 0, 255));
  ReleaseDC(h, wdc);
  DeleteObject(blue);
}

}  // namespace
}  // namespace platform_test
