// Vertex and index buffer handles, and the inert mask screens, on both paths.
#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "graphics_fixture.h"
#include "tarvo/graphics/buffer_handles.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/graphics_hooks.h"
#include "tarvo/graphics/mask_screen.h"

namespace {

// Each test runs once per bool parameter, which the fixture's Hardware() reports.
class BufferHandles : public GraphicsFixture {};

// Byte i is seed + 7*i cut to 8 bits, so seed 3 gives 3, 10, 17 and neighbouring elements differ.
std::vector<std::uint8_t> Pattern(int bytes, int seed) {
  std::vector<std::uint8_t> v(static_cast<std::size_t>(bytes));
  for (int i = 0; i < bytes; ++i) v[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(seed + i * 7);
  return v;
}

// The device buffer's bytes, read back through a lock.
std::vector<std::uint8_t> DeviceBytes(const BufferRecord* r, bool vertex) {
  // Locks the whole buffer read-only; if the lock fails it returns an empty vector, which then
  // fails every comparison with expected bytes.
  const std::size_t n = static_cast<std::size_t>(r->elementCount) * r->elementSize;
  std::vector<std::uint8_t> out(n);
  void* p = nullptr;
  if (vertex) {
    auto* b = static_cast<IDirect3DVertexBuffer9*>(r->deviceBuffer);
    if (FAILED(b->Lock(0, 0, &p, D3DLOCK_READONLY))) return {};
    std::memcpy(out.data(), p, n);
    b->Unlock();
  } else {
    auto* b = static_cast<IDirect3DIndexBuffer9*>(r->deviceBuffer);
    if (FAILED(b->Lock(0, 0, &p, D3DLOCK_READONLY))) return {};
    std::memcpy(out.data(), p, n);
    b->Unlock();
  }
  return out;
}

TEST_P(BufferHandles, WritesStayInsideTheBuffer) {
  ASSERT_TRUE(Start());
  const ObjectHandle vb = MakeVertexBuffer(100);
  const ObjectHandle ib = MakeIndexBuffer(100);
  ASSERT_GE(vb, 0);
  ASSERT_GE(ib, 0);
  EXPECT_EQ(HandleKind(vb), HANDLE_VERTEX_BUFFER);
  EXPECT_EQ(HandleKind(ib), HANDLE_INDEX_BUFFER);
  struct Case {
    int first, count, result;
  };
  // Each case gives first, count and the expected result: 95+10 runs past 100 elements, 95+5 ends
  // exactly at the end, 100+0 is an empty write at the end and is accepted, 101+0 starts past the
  // end, and 1+INT_MAX makes first+count overflow an int.
  const Case cases[] = {
      {95, 10, -1}, {95, 5, 0},        {0, 100, 0}, {-1, 1, -1},
      {0, -1, -1},  {1, INT_MAX, -1},  {100, 0, 0}, {101, 0, -1},
  };
  // The source buffer is sized with the standard vertex element size for 100 elements.
  const std::vector<std::uint8_t> data = Pattern(100 * kStandardVertexSize, 3);
  for (const Case& c : cases) {
    for (bool vertex : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.first << "+" << c.count << (vertex ? " vertex" : " index"));
      BufferRecord* r = vertex ? FindVertexBuffer(vb) : FindIndexBuffer(ib);
      // Filling the system copy with 0xEE shows any element that a write touched by mistake.
      std::memset(r->systemCopy, 0xEE, static_cast<std::size_t>(r->elementCount) * r->elementSize);
      const int result = vertex ? WriteVertexBuffer(c.first, data.data(), c.count, vb)
                                : WriteIndexBuffer(c.first, data.data(), c.count, ib);
      EXPECT_EQ(result, c.result);
      const std::size_t size = static_cast<std::size_t>(r->elementSize);
      for (int e = 0; e < r->elementCount; ++e) {
        // Element e must equal source element e-first only when the write was accepted and e falls
        // in its range; every other element keeps 0xEE in its first byte.
        const bool written = c.result == 0 && e >= c.first && e < c.first + c.count;
        const std::uint8_t* at = r->systemCopy + e * size;
        if (written) {
          ASSERT_EQ(std::memcmp(at, data.data() + (e - c.first) * size, size), 0) << e;
        } else {
          ASSERT_EQ(at[0], 0xEE) << e;
        }
      }
    }
  }
  // Wrong kinds and stale handles.
  EXPECT_EQ(WriteVertexBuffer(0, data.data(), 1, ib), -1);
  // A handle of the other kind is refused, a second delete of the same handle fails, and so does a
  // write through a deleted handle.
  EXPECT_EQ(WriteIndexBuffer(0, data.data(), 1, vb), -1);
  EXPECT_EQ(DeleteVertexBuffer(vb), 0);
  EXPECT_EQ(DeleteVertexBuffer(vb), -1);
  EXPECT_EQ(WriteVertexBuffer(0, data.data(), 1, vb), -1);
  EXPECT_EQ(DeleteIndexBuffer(ib), 0);
  EXPECT_EQ(DeleteIndexBuffer(ib), -1);
}

TEST_P(BufferHandles, DeviceBuffersOnlyOnShaderCapableAdaptersAndRefilledAfterARestart) {
  ASSERT_TRUE(Start());
  // The software device reports no pixel shaders: no device buffer.
  const ObjectHandle plain = MakeVertexBuffer(4);
  ASSERT_GE(plain, 0);
  EXPECT_EQ(FindVertexBuffer(plain)->deviceBuffer, nullptr);
  // On the software path the test ends here.
  if (!Hardware()) return;

  // Set by hand so that the buffers made next get device buffers; it is cleared again at the end
  // of the test.
  g_graphics.shaderCapableAdapter = 1;
  const ObjectHandle vb = MakeVertexBuffer(8);
  const ObjectHandle ib = MakeIndexBuffer(8);
  ASSERT_NE(FindVertexBuffer(vb)->deviceBuffer, nullptr);
  ASSERT_NE(FindIndexBuffer(ib)->deviceBuffer, nullptr);
  const std::vector<std::uint8_t> v = Pattern(8 * kStandardVertexSize, 1);
  const std::vector<std::uint8_t> i = Pattern(8 * kStandardIndexSize, 9);
  ASSERT_EQ(WriteVertexBuffer(0, v.data(), 8, vb), 0);
  ASSERT_EQ(WriteIndexBuffer(0, i.data(), 8, ib), 0);
  EXPECT_EQ(DeviceBytes(FindVertexBuffer(vb), true), v);
  EXPECT_EQ(DeviceBytes(FindIndexBuffer(ib), false), i);

  // Releasing drops the device buffers, and recreating refills them from the system copies, so the
  // same bytes read back afterwards.
  ReleaseBufferDeviceObjects();
  EXPECT_EQ(FindVertexBuffer(vb)->deviceBuffer, nullptr);
  RecreateBufferDeviceObjects();
  ASSERT_NE(FindVertexBuffer(vb)->deviceBuffer, nullptr);
  EXPECT_EQ(DeviceBytes(FindVertexBuffer(vb), true), v);
  EXPECT_EQ(DeviceBytes(FindIndexBuffer(ib), false), i);

  // A write into the middle lands there in the device buffer too.
  const std::vector<std::uint8_t> pv = Pattern(2 * kStandardVertexSize, 101);
  const std::vector<std::uint8_t> pi = Pattern(2 * kStandardIndexSize, 55);
  // Writes elements 5 and 6; the expected vectors splice the new bytes in at those offsets.
  ASSERT_EQ(WriteVertexBuffer(5, pv.data(), 2, vb), 0);
  ASSERT_EQ(WriteIndexBuffer(5, pi.data(), 2, ib), 0);
  std::vector<std::uint8_t> wantV = v, wantI = i;
  std::copy(pv.begin(), pv.end(), wantV.begin() + 5 * kStandardVertexSize);
  std::copy(pi.begin(), pi.end(), wantI.begin() + 5 * kStandardIndexSize);
  EXPECT_EQ(DeviceBytes(FindVertexBuffer(vb), true), wantV);
  EXPECT_EQ(DeviceBytes(FindIndexBuffer(ib), false), wantI);
  g_graphics.shaderCapableAdapter = 0;
}

TEST_P(BufferHandles, SlotsFollowTheHighWaterRule) {
  ASSERT_TRUE(Start());
  const ObjectHandle a = MakeIndexBuffer(1);
  const ObjectHandle b = MakeIndexBuffer(1);
  const ObjectHandle c = MakeIndexBuffer(1);
  // Three creations in a row take three consecutive slots.
  ASSERT_EQ(HandleIndex(c), HandleIndex(a) + 2);
  ASSERT_EQ(DeleteIndexBuffer(c), 0);
  EXPECT_EQ(HandleIndex(MakeIndexBuffer(1)), HandleIndex(c));  // the top slot again
  ASSERT_EQ(DeleteIndexBuffer(b), 0);
  EXPECT_EQ(HandleIndex(MakeIndexBuffer(1)), HandleIndex(c) + 1);  // a hole below stays
  // A negative element count is refused.
  EXPECT_EQ(MakeIndexBuffer(-1), -1);
}

INSTANTIATE_TEST_SUITE_P(Paths, BufferHandles, ::testing::Bool(), HardwareName);

class MaskScreens : public GraphicsFixture {};

TEST_P(MaskScreens, WithoutAMaskScreenEverythingIsRefusedAndTheRequestStays) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(IsMaskScreenActive(), 1);
  // IsMaskScreenActive reports 1 while g_maskScreen.active stays 0, and refused activations change
  // neither.
  EXPECT_EQ(g_maskScreen.active, 0);
  EXPECT_EQ(ActivateMaskScreen(0), -1);
  EXPECT_EQ(ActivateMaskScreen(1), -1);
  EXPECT_EQ(IsMaskScreenActive(), 1);
  for (ObjectHandle h : {-1, MakeObjectHandle(0, 0, HANDLE_MASK), MakeObjectHandle(511, 7, HANDLE_MASK),
                         MakeObjectHandle(512, 0, HANDLE_MASK), MakeObjectHandle(0, 0, HANDLE_GRAPH)})
    EXPECT_EQ(DeleteMaskHandle(h), -1) << h;
  // The draw hooks leave an inactive mask screen's target alone.
  MEMIMG* before = g_graphics.drawTargetImage;
  const IntRect rect{0, 0, 64, 64};
  // Without an active mask screen, both hooks return 0, keep the draw target and leave nesting at
  // 0.
  EXPECT_EQ(BeginMaskedDraw(&rect), 0);
  EXPECT_EQ(EndMaskedDraw(&rect), 0);
  EXPECT_EQ(g_graphics.drawTargetImage, before);
  EXPECT_EQ(g_maskScreen.nesting, 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, MaskScreens, ::testing::Values(false, true), HardwareName);

// The software compose, with a mask screen made by hand (nothing in the
// engine makes one).
class MaskCompose : public GraphicsFixture {};

// For each reverse setting the test clears the screen, sets up mask buffers by hand, marks columns
// 0-3 of rows 0-3, and activates the mask screen, which sends drawing to its work image. It then
// fills an 8x4 rect and ends the masked draw. With reverse 0 the fill must reach the screen only
// in columns 4-7, where the mask bytes stay zero; with reverse 1 it must reach only columns 0-3.
TEST_P(MaskCompose, DrawsPassOnlyWhereTheMaskLetsThem) {
  ASSERT_TRUE(Start());
  MEMIMG* screen = g_graphics.drawTargetImage;
  ASSERT_NE(screen, nullptr);
  for (int reverse : {0, 1}) {
    SCOPED_TRACE(reverse);
    FillMemImgRect(screen, nullptr, 0);
    ASSERT_EQ(CreateMaskScreenBuffers(1), 0);
    // The test sets the created and reverse flags itself before it activates the mask screen.
    g_maskScreen.created = 1;
    g_maskScreen.reverse = reverse;
    // Mask bytes non-zero on the left half of rows 0-3.
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) g_maskScreen.bitmap[y * g_maskScreen.pitch + x] = 1;
    ASSERT_EQ(ActivateMaskScreen(1), 0);
    ASSERT_EQ(g_graphics.drawTargetImage, &g_maskScreen.workImage);
    const IntRect rect{0, 0, 8, 4};
    ASSERT_EQ(BeginMaskedDraw(&rect), 0);
    FillMemImgRect(&g_maskScreen.workImage, &rect, 0x1234);  // the draw
    ASSERT_EQ(EndMaskedDraw(&rect), 0);
    ASSERT_EQ(ActivateMaskScreen(0), 0);
    EXPECT_EQ(g_graphics.drawTargetImage, screen);
    // A formatKind of 0 means 2-byte pixels and any other value means 4-byte pixels; the check
    // covers 10x6 pixels, so pixels outside the rect must stay 0.
    const int bytes = screen->store->formatKind == 0 ? 2 : 4;
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 10; ++x) {
        std::uint32_t v = 0;
        std::memcpy(&v, screen->pixels + y * screen->store->pitch + x * bytes, static_cast<std::size_t>(bytes));
        const bool drawn = y < 4 && x < 8 && ((x < 4) == (reverse == 1));
        EXPECT_EQ(v, drawn ? 0x1234u : 0u) << x << "," << y;
      }
    }
    // EndMaskScreen frees the bitmap, and resetting the flags lets the next reverse pass start
    // from scratch.
    EndMaskScreen();
    EXPECT_EQ(g_maskScreen.bitmap, nullptr);
    ResetMaskScreenFlags();
  }
}

// Only the software path runs this test.
INSTANTIATE_TEST_SUITE_P(Paths, MaskCompose, ::testing::Values(false), HardwareName);

}  // namespace
