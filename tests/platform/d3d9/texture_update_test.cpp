// UpdateTexture after locks of a few rows: the destination that still holds
// the source's last copy takes only the changed rows, and shows exactly what
// a whole copy would have given; a destination changed otherwise, or
// another one, gets the whole source.
#include "d3d9_fixture.h"

namespace d3d9_test {
namespace {

constexpr int kSide = 8;

// 5:6:5 colours whose channels are all-on or off, so they read back exactly.
constexpr std::uint16_t kColours[5] = {0x0000, 0xF800, 0x07E0, 0x001F, 0xFFFF};

std::uint32_t Expand(std::uint16_t c) {
  return ((c & 0xF800) ? 0xFF0000u : 0) | ((c & 0x07E0) ? 0x00FF00u : 0) | ((c & 0x001F) ? 0x0000FFu : 0);
}

class TextureUpdate : public DeviceTest {
 protected:
  // Writes rows [top, bottom) of the system-memory texture through a lock
  // of just those rows; texel (x, y) becomes colour (x + y + seed) % 5.
  void WriteRows(IDirect3DTexture9* sys, int top, int bottom, int seed) {
    RECT r{0, top, kSide, bottom};
    D3DLOCKED_RECT lr;
    ASSERT_EQ(sys->LockRect(0, &lr, &r, 0), D3D_OK);
    for (int y = top; y < bottom; ++y)
      for (int x = 0; x < kSide; ++x) {
        auto* row = reinterpret_cast<std::uint16_t*>(static_cast<std::uint8_t*>(lr.pBits) + (y - top) * lr.Pitch);
        row[x] = kColours[(x + y + seed) % 5];
        expected_[y * kSide + x] = Expand(row[x]);
      }
    sys->UnlockRect(0);
  }
  // Draws the texture 1:1 at the top-left corner and compares every texel.
  void ExpectShown(IDirect3DTexture9* tex, const char* what) {
    ClearTo(0xff000000);
    device->SetTexture(0, tex);
    device->SetFVF(kTLFvf);
    const float e = kSide - 0.5f;
    TLVertex v[4] = {{-0.5f, -0.5f, 0, 1, 0xffffffff, 0, 0}, {e, -0.5f, 0, 1, 0xffffffff, 1, 0},
                     {-0.5f, e, 0, 1, 0xffffffff, 0, 1}, {e, e, 0, 1, 0xffffffff, 1, 1}};
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex));
    device->SetTexture(0, nullptr);
    auto px = ReadBack();
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x)
        EXPECT_EQ(Pixel(px, x, y), expected_[y * kSide + x]) << what << " at " << x << "," << y;
  }
  std::uint32_t expected_[kSide * kSide] = {};
};

TEST_F(TextureUpdate, ChangedRowsReachTheDestinationAsAWholeCopyWould) {
  IDirect3DTexture9* sys = nullptr;
  IDirect3DTexture9* gpu = nullptr;
  IDirect3DTexture9* other = nullptr;
  ASSERT_EQ(device->CreateTexture(kSide, kSide, 1, 0, D3DFMT_R5G6B5, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  // A render target, so that ColorFill may fill it below.
  ASSERT_EQ(device->CreateTexture(kSide, kSide, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, &gpu, nullptr),
            D3D_OK);
  ASSERT_EQ(device->CreateTexture(kSide, kSide, 1, 0, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, &other, nullptr), D3D_OK);
  WriteRows(sys, 0, kSide, 0);
  ASSERT_EQ(device->UpdateTexture(sys, gpu), D3D_OK);
  ExpectShown(gpu, "first copy");
  // Two locks of a few rows each, one update: both reach the texture that
  // has already been sampled.
  WriteRows(sys, 2, 4, 1);
  WriteRows(sys, 6, 7, 2);
  ASSERT_EQ(device->UpdateTexture(sys, gpu), D3D_OK);
  ExpectShown(gpu, "changed rows");
  // The destination filled by other means takes the whole source again.
  IDirect3DSurface9* level = nullptr;
  ASSERT_EQ(gpu->GetSurfaceLevel(0, &level), D3D_OK);
  ASSERT_EQ(device->ColorFill(level, nullptr, 0xffffffff), D3D_OK);
  level->Release();
  WriteRows(sys, 5, 6, 3);
  ASSERT_EQ(device->UpdateTexture(sys, gpu), D3D_OK);
  ExpectShown(gpu, "after a fill");
  // Another destination gets everything, and the first one still only
  // what changed after that.
  ASSERT_EQ(device->UpdateTexture(sys, other), D3D_OK);
  ExpectShown(other, "second destination");
  WriteRows(sys, 0, 1, 4);
  ASSERT_EQ(device->UpdateTexture(sys, gpu), D3D_OK);
  ExpectShown(gpu, "after the other copy");
  sys->Release(), gpu->Release(), other->Release();
}

}  // namespace
}  // namespace d3d9_test
