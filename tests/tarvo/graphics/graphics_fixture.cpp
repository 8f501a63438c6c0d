/*
 * Test fixture for graphics: SetUp resets the global graphics and system state and records the
 * memory block count. Start and End run the engine's start-up and shutdown on the parameter's
 * path, and TearDown compares the block count with the recorded one. ReadGraphPixel reads a
 * graph's pixel back from its memory image or from its Direct3D texture pieces. The mask helpers
 * build and activate a mask screen by hand and remove it again.
 */
#include "graphics_fixture.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "tarvo/graphics/device_textures.h"
#include "tarvo/graphics/graphics_device.h"
#include "tarvo/graphics/mask_screen.h"
#include "tarvo/core/memory.h"
#include "tarvo/image/basic_image.h"
#include "tarvo/image/color_format.h"

// Gives each instantiation a readable suffix: "Direct3D" for true, "Software" for false.
std::string HardwareName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Direct3D" : "Software";
}

void GraphicsFixture::SetUp() {
  // The virtual clock: vertical-blank measurements take no real time.
  platform::testing::UseHeadless();
  LogDirFixture::SetUp();
  platform::testing::ResetAbsences();
  StartLog();
  // Remembered so TearDown uninitialises COM only when this call succeeded.
  comInit_ = SUCCEEDED(CoInitialize(nullptr));
  g_graphics = GraphicsDeviceState{};
  g_system.windowed = 1;
  if (!g_system.mainWindow) g_system.mainWindow = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x5151));
  // The stand-in window never gets activated; an inactive one would hold
  // every call that waits for the window.
  g_system.active = 1;
  g_system.minimized = 0;
  g_system.started = 0;
  g_system.initialising = 0;
  // Taken last, after the log has started, so blocks made during SetUp are not counted as left
  // behind.
  blocksBefore_ = g_system.memory.count;
}

// Every row's first min(columns, width) bytes are set to 1: with columns 100 and width 640, bytes
// 0 to 99 of each row.
void GraphicsFixture::StartTestMask(int columns) {
  ASSERT_EQ(CreateMaskScreenBuffers(1), 0);
  g_maskScreen.created = 1;
  g_maskScreen.reverse = 0;
  for (int y = 0; y < g_maskScreen.height; ++y)
    std::memset(g_maskScreen.bitmap + static_cast<std::size_t>(y) * g_maskScreen.pitch, 1,
                static_cast<std::size_t>(std::min(columns, g_maskScreen.width)));
  ASSERT_EQ(ActivateMaskScreen(1), 0);
}

void GraphicsFixture::EndTestMask() {
  EndMaskScreen();
  ResetMaskScreenFlags();
}

// The flag is set first because it is refused once the system has started.
bool GraphicsFixture::Start() {
  SetHardwareRenderFlag(Hardware() ? 1 : 0);
  started_ = StartGraphicsSystem() == 0;
  return started_;
}

void GraphicsFixture::End() {
  EndGraphicsSystem();
  started_ = false;
}

// Graphics are ended before the block count is compared, so blocks freed at shutdown are not
// counted. End runs here even if the test already called it.
void GraphicsFixture::TearDown() {
  End();
  EXPECT_EQ(g_system.memory.count, blocksBefore_) << "blocks left after the end of graphics";
  platform::testing::ResetAbsences();
  platform::testing::ClearDisplayRefusals();
  if (comInit_) CoUninitialize();
  LogDirFixture::TearDown();
}

namespace {

// Returns 0 for any format that is not a DXT format, which makes the caller's block branch fall
// through to a plain pixel read.
std::uint32_t DxtKindOf(D3DFORMAT f) {
  switch (f) {
    case D3DFMT_DXT1: return kColorDataDxt1;
    case D3DFMT_DXT2: return kColorDataDxt2;
    case D3DFMT_DXT3: return kColorDataDxt3;
    case D3DFMT_DXT4: return kColorDataDxt4;
    case D3DFMT_DXT5: return kColorDataDxt5;
    default: return 0;
  }
}

}  // namespace

// An unknown handle gives 0xDEADBEEF instead of a pixel. On the software path the value comes from
// the memory image view. On the hardware path the pixel is found in the draw entry whose rectangle
// holds (x, y).
std::uint32_t GraphicsFixture::ReadGraphPixel(ObjectHandle graph, int x, int y) {
  GraphRecord* rec = FindGraphRecord(graph);
  if (!rec) return 0xDEADBEEF;
  GraphSource* s = rec->source;
  int r = 0, g = 0, b = 0, a = 0;
  if (!s->kind.hardware) {
    const MemImgStore* st = rec->view.store;
    // Byte offset is y times pitch plus x times bytes per pixel: for y 2, pitch 256, x 3 and 4
    // bytes, that is 524.
    const std::uint8_t* p = rec->view.pixels + y * st->pitch + x * MemImgBytesPerPixel(st);
    std::uint32_t v = 0;
    // Only 16-bit without alpha reads 2 bytes. 16-bit with alpha reads 4 bytes so that byte 2 is
    // included.
    std::memcpy(&v, p, st->formatKind == MemImgKind16 && !st->alpha ? 2 : 4);
    if (st->formatKind == MemImgKind16 && st->alpha) {
      // 16-bit with alpha: colour in the low half, alpha in byte 2.
      DecodeColorForFormat(st->colorFormat, v & 0xFFFF, &r, &g, &b, nullptr);
      a = (v >> 16) & 255;
    } else {
      DecodeColorForFormat(st->colorFormat, v, &r, &g, &b, &a);
    }
    // Without alpha in the store, the top byte of the result is 0.
    if (!st->alpha) a = 0;
  } else {
    for (int i = 0; i < rec->entryCount; ++i) {
      const GraphDrawEntry& e = rec->entries[i];
      if (x < e.xOffset || y < e.yOffset || x >= e.xOffset + e.width || y >= e.yOffset + e.height) continue;
      const ColorFormat* cf = GetD3DFormatColorFormat(g_graphics.textureFormats[s->formatCode]);
      IDirect3DSurface9* sys = nullptr;
      TexturePiece* piece = e.piece;
      D3DSURFACE_DESC desc{};
      piece->surface->GetDesc(&desc);
      std::uint32_t v = 0;
      // Texel coordinates inside the piece: entry texture origin plus the offset of (x, y) from
      // the entry's screen position.
      int tx = e.texX + x - e.xOffset, ty = e.texY + y - e.yOffset;
      // A drawable piece is copied into a system-memory surface with GetRenderTargetData, and that
      // copy is locked for reading.
      if (s->kind.drawable) {
        g_graphics.device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &sys,
                                                       nullptr);
        g_graphics.device->GetRenderTargetData(piece->surface, sys);
        D3DLOCKED_RECT lr{};
        sys->LockRect(&lr, nullptr, D3DLOCK_READONLY);
        std::memcpy(&v, static_cast<std::uint8_t*>(lr.pBits) + ty * lr.Pitch + tx * cf->bytesPerPixel,
                    cf->bytesPerPixel);
        sys->UnlockRect();
        sys->Release();
      } else if (const std::uint32_t kind = DxtKindOf(desc.Format)) {
        // Blocks, not pixels: the level goes through the engine's decoder.
        IDirect3DTexture9* t = piece->staging ? piece->staging : piece->texture;
        D3DLOCKED_RECT lr{};
        if (FAILED(t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY))) return 0xDEADBEEF;
        BasicImage blocks{};
        InitColorFormatFromMasks(&blocks.format, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
        const bool dxt1 = kind == kColorDataDxt1;
        blocks.format.dataKind = kind;
        blocks.format.bitDepth = dxt1 ? 4 : 8;
        blocks.width = static_cast<int>(desc.Width);
        blocks.height = static_cast<int>(desc.Height);
        // A 48 x 32 DXT1 level has 12 blocks of 8 bytes per row (96 bytes) and 8 block rows. Other
        // DXT kinds use 16 bytes per block. The copy goes row by row because the lock pitch may
        // exceed rowBytes.
        const int rowBytes = static_cast<int>((desc.Width + 3) / 4) * (dxt1 ? 8 : 16);
        const int blockRows = static_cast<int>((desc.Height + 3) / 4);
        blocks.pixels = static_cast<std::uint8_t*>(TV_ALLOC(rowBytes * blockRows));
        for (int row = 0; row < blockRows; ++row)
          std::memcpy(blocks.pixels + row * rowBytes, static_cast<std::uint8_t*>(lr.pBits) + row * lr.Pitch,
                      static_cast<std::size_t>(rowBytes));
        t->UnlockRect(0);
        const int read = ReadBasicImagePixel(&blocks, tx, ty, &r, &g, &b, &a);
        FreeBasicImage(&blocks);
        if (read != 0) return 0xDEADBEEF;
        // The channels are already decoded here, so the shared decode below is skipped.
        break;
      } else {
        IDirect3DTexture9* t = piece->staging ? piece->staging : piece->texture;
        D3DLOCKED_RECT lr{};
        if (FAILED(t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY))) return 0xDEADBEEF;
        std::memcpy(&v, static_cast<std::uint8_t*>(lr.pBits) + ty * lr.Pitch + tx * cf->bytesPerPixel,
                    cf->bytesPerPixel);
        t->UnlockRect(0);
      }
      DecodeColorForFormat(cf, v, &r, &g, &b, &a);
      // A texture format with no alpha bits reports alpha 0, like the software path.
      if (!cf->alphaWidth) a = 0;
      break;
    }
  }
  // Packs the result as 0xAARRGGBB from the decoded channels.
  return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(r) << 16) |
         (static_cast<std::uint32_t>(g) << 8) | static_cast<std::uint32_t>(b);
}

// Returns the full path under the test directory, so callers can pass it on or use the bare name
// there.
std::string GraphicsFixture::WriteFile(const char* name, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(dir_ + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return dir_ + "/" + name;
}
