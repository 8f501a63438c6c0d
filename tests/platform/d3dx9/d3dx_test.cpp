// D3DX pictures (decode, load with scaling and colour key, save) and math.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/d3d9/d3d9_fixture.h"
#include "platform/d3dx9.h"

namespace d3d9_test {
namespace {

// Reads the surface back as packed 32-bit pixels, top row first. It copies four bytes a pixel, so
// it fits the A8R8G8B8 surfaces these tests make. The result has exactly Width x Height entries,
// so it compares directly with the vector a texture was made from.
std::vector<std::uint32_t> SurfacePixels(IDirect3DSurface9* s) {
  D3DSURFACE_DESC desc;
  s->GetDesc(&desc);
  D3DLOCKED_RECT lr;
  EXPECT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  std::vector<std::uint32_t> out(desc.Width * desc.Height);
  // Rows are copied one at a time because lr.Pitch may be wider than Width * 4, while the output
  // vector has no gap between rows.
  for (UINT y = 0; y < desc.Height; ++y)
    std::memcpy(&out[y * desc.Width], static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch, desc.Width * 4);
  s->UnlockRect();
  return out;
}

// Makes a system-memory A8R8G8B8 surface of the given size. A failed creation is recorded by
// EXPECT_EQ and returns null. The caller releases the surface.
IDirect3DSurface9* Plain(IDirect3DDevice9* device, UINT w, UINT h) {
  IDirect3DSurface9* s = nullptr;
  EXPECT_EQ(device->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr), D3D_OK);
  return s;
}

// Each pixel carries an alpha of 0x80 and distinct colour bytes. The test expects all of it, alpha
// included, to come back unchanged from both a PNG and a BMP after save and reload.
TEST_F(DeviceTest, SavedPngAndBmpLoadBackUnchanged) {
  std::vector<std::uint32_t> px(5 * 3);
  // i * 0x0a0b0c never carries between bytes for i up to 14, since 14 * 0x0c is 0xa8. Pixel 14 is
  // therefore 0x808c9aa8, and every pixel differs from the others.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = 0x80000000u | static_cast<std::uint32_t>(i * 0x0a0b0c);
  IDirect3DTexture9* t = MakeTexture(5, 3, px);
  for (D3DXIMAGE_FILEFORMAT fmt : {D3DXIFF_PNG, D3DXIFF_BMP}) {
    // The process id keeps parallel runs apart. The save is given the same path as C: with
    // backslashes, and the bytes are read back through the /tmp path, so the test expects the one
    // name to reach the other.
    std::string posix = "/tmp/d3dx_test_" + std::to_string(getpid()) + (fmt == D3DXIFF_PNG ? ".png" : ".bmp");
    std::string windows = "C:" + posix;
    for (char& c : windows)
      if (c == '/') c = '\\';
    ASSERT_EQ(D3DXSaveTextureToFileA(windows.c_str(), fmt, t, nullptr), D3D_OK);
    std::ifstream in(posix, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file is removed right after reading, before any ASSERT can leave the test early.
    unlink(posix.c_str());
    D3DXIMAGE_INFO info;
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(bytes.data(), static_cast<UINT>(bytes.size()), &info), D3D_OK);
    EXPECT_EQ(info.Width, 5u);
    EXPECT_EQ(info.Height, 3u);
    EXPECT_EQ(info.ImageFileFormat, fmt);
    IDirect3DSurface9* s = Plain(device, 5, 3);
    // Source and surface are both 5 x 3, so the triangle filter has nothing to scale and must
    // leave every pixel as saved.
    ASSERT_EQ(D3DXLoadSurfaceFromFileInMemory(s, nullptr, nullptr, bytes.data(), static_cast<UINT>(bytes.size()),
                                              nullptr, D3DX_FILTER_TRIANGLE, 0, nullptr),
              D3D_OK);
    EXPECT_EQ(SurfacePixels(s), px) << fmt;
    s->Release();
  }
  t->Release();
}

// A save that cannot be written whole (a disk that takes no more bytes,
// here a limit on file size) fails and leaves the earlier picture of that
// name as it was, with nothing beside it.
TEST_F(DeviceTest, AFailedSaveKeepsTheEarlierFile) {
  // At 24 bits a BMP of 64 x 64 holds 12288 bytes of pixels. That is well past the 4096-byte file
  // limit set below, so the write cannot finish.
  IDirect3DTexture9* t = MakeTexture(64, 64, std::vector<std::uint32_t>(64 * 64, 0xFF123456u));
  const std::filesystem::path dir = "/tmp/d3dx_save_" + std::to_string(getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "pic.bmp", std::ios::binary) << "earlier"; }
  std::string windows = "C:" + (dir / "pic.bmp").string();
  for (char& c : windows)
    if (c == '/') c = '\\';
  {
    // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of ending the
    // process. This lets the save report the failure.
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    // Only the soft limit is lowered, so restoring the old one below needs no privilege.
    limit.rlim_cur = 4096;  // the picture is 12 KB
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The limit and the signal are put back straight after the save and before any expectation, so
    // later writes in this process are not capped.
    const HRESULT saved = D3DXSaveTextureToFileA(windows.c_str(), D3DXIFF_BMP, t, nullptr);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, previous);
    EXPECT_NE(saved, D3D_OK);
  }
  std::ifstream in(dir / "pic.bmp", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "earlier");
  // The folder must hold only pic.bmp. Nothing written beside it may be left after the failed
  // save.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"pic.bmp"});
  // Unlimited, the same save replaces it.
  ASSERT_EQ(D3DXSaveTextureToFileA(windows.c_str(), D3DXIFF_BMP, t, nullptr), D3D_OK);
  // Larger than the 12288 bytes of pixels alone, so the file now holds the whole picture and not
  // "earlier".
  EXPECT_GT(std::filesystem::file_size(dir / "pic.bmp"), 64u * 64 * 3);
  std::filesystem::remove_all(dir);
  t->Release();
}

// A folder that takes no new file but lets its picture be written: the
// save goes over the old file. (Run as an ordinary user: a child gives up
// root first.)
TEST_F(DeviceTest, AFolderThatTakesNoNewFileStillGetsItsPictureSaved) {
  IDirect3DTexture9* t = MakeTexture(4, 4, std::vector<std::uint32_t>(16, 0xFF123456u));
  const std::filesystem::path dir = "/tmp/d3dx_locked_" + std::to_string(getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "pic.bmp", std::ios::binary) << "earlier"; }
  ::chmod((dir / "pic.bmp").c_str(), 0666);
  ::chmod(dir.c_str(), 0555);
  std::string windows = "C:" + (dir / "pic.bmp").string();
  for (char& c : windows)
    if (c == '/') c = '\\';
  // The save runs in a forked child so that dropping privileges does not touch the test process.
  // Root ignores folder permissions, so a root child switches to id 65534 first. The exit code is
  // 3 if that switch fails and 1 if the save fails.
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    ::_exit(D3DXSaveTextureToFileA(windows.c_str(), D3DXIFF_BMP, t, nullptr) == D3D_OK ? 0 : 1);
  }
  int status = 0;
  // The parent waits for the child, then restores 0755 so remove_all can delete the folder.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_GT(std::filesystem::file_size(dir / "pic.bmp"), 4u * 4 * 3);
  ::chmod(dir.c_str(), 0755);
  std::filesystem::remove_all(dir);
  t->Release();
}

// A 4 x 2 run-length TGA, bottom-up, 24 bits.
std::vector<std::uint8_t> TinyTga() {
  // Type 10 is run-length true colour. Width 4 and height 2 are at bytes 12 and 14, depth is 24 at
  // byte 16, and descriptor 0 stores rows bottom-up.
  std::vector<std::uint8_t> t = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 2, 0, 24, 0};
  // Bottom row: 4 x blue (run). Top row: red, green raw, then 2 x white run.
  t.insert(t.end(), {0x83, 0xff, 0x00, 0x00});
  // A packet header below 0x80 is raw with count low bits + 1, so 0x01 is two pixels in BGR order:
  // red, then green. 0x83 and 0x81 are runs of 4 and 2 pixels.
  t.insert(t.end(), {0x01, 0x00, 0x00, 0xff, 0x00, 0xff, 0x00});
  t.insert(t.end(), {0x81, 0xff, 0xff, 0xff});
  return t;
}

TEST_F(DeviceTest, LoadsTgaWithColourKeyAndTriangleFilter) {
  auto tga = TinyTga();
  D3DXIMAGE_INFO info;
  ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(tga.data(), static_cast<UINT>(tga.size()), &info), D3D_OK);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_TGA);
  IDirect3DSurface9* s = Plain(device, 4, 2);
  // Colour key 0xffffffff turns the two white pixels into 0. The top row comes first in the
  // surface because the file is bottom-up.
  ASSERT_EQ(D3DXLoadSurfaceFromFileInMemory(s, nullptr, nullptr, tga.data(), static_cast<UINT>(tga.size()), nullptr,
                                            D3DX_FILTER_NONE, 0xffffffff, nullptr),
            D3D_OK);
  auto px = SurfacePixels(s);
  EXPECT_EQ(px, (std::vector<std::uint32_t>{0xffff0000, 0xff00ff00, 0, 0, 0xff0000ff, 0xff0000ff, 0xff0000ff,
                                            0xff0000ff}));
  s->Release();
  // Halving the top-left 2 x 2 (red, green over blue, blue) averages them.
  IDirect3DSurface9* one = Plain(device, 1, 1);
  RECT src{0, 0, 2, 2};
  ASSERT_EQ(D3DXLoadSurfaceFromFileInMemory(one, nullptr, nullptr, tga.data(), static_cast<UINT>(tga.size()), &src,
                                            D3DX_FILTER_TRIANGLE, 0, nullptr),
            D3D_OK);
  // Averaging red, green, blue and blue gives red 255/4 = 0x40, green 0x40 and blue 510/4 = 0x80.
  EXPECT_EQ(SurfacePixels(one)[0], 0xff404080u);
  one->Release();
}

// A TGA's pixels land where its descriptor says, in all four orders, stored
// plain or in run-length packets.
TEST_F(DeviceTest, TgaPixelsInEveryOrder) {
  const std::uint32_t stored[6] = {0xff000001, 0xff000002, 0xff000003, 0xff000004, 0xff000005, 0xff000006};
  struct Order {
    std::uint8_t descriptor;
    int at[6];  // where stored pixel i lands, top-down, left to right
  };
  // Descriptor bit 0x10 stores rows right to left and bit 0x20 stores them top-down. With 0x00,
  // stored pixel 0 is the bottom-left, index 3 of the top-down 3 x 2 surface.
  const Order orders[] = {
      {0x00, {3, 4, 5, 0, 1, 2}}, {0x10, {5, 4, 3, 2, 1, 0}}, {0x20, {0, 1, 2, 3, 4, 5}}, {0x30, {2, 1, 0, 5, 4, 3}}};
  IDirect3DSurface9* s = Plain(device, 3, 2);
  for (const Order& order : orders)
    for (bool packed : {false, true}) {
      std::vector<std::uint8_t> t(18, 0);
      // Type 2 is plain and type 10 is run-length. Both describe 3 x 2 pixels at 32 bits.
      t[2] = packed ? 10 : 2;
      t[12] = 3, t[14] = 2, t[16] = 32, t[17] = order.descriptor;
      // The high bit is clear, so the packet is raw, and its count is 5 + 1 = 6 pixels.
      if (packed) t.push_back(0x05);  // one raw packet of six pixels
      for (std::uint32_t c : stored)
        for (int k = 0; k < 4; ++k) t.push_back(static_cast<std::uint8_t>(c >> (8 * k)));
      ASSERT_EQ(D3DXLoadSurfaceFromFileInMemory(s, nullptr, nullptr, t.data(), static_cast<UINT>(t.size()), nullptr,
                                                D3DX_FILTER_NONE, 0, nullptr),
                D3D_OK);
      const std::vector<std::uint32_t> got = SurfacePixels(s);
      for (int i = 0; i < 6; ++i) EXPECT_EQ(got[order.at[i]], stored[i]) << int(order.descriptor) << " " << packed << " " << i;
    }
  s->Release();
}

TEST_F(DeviceTest, TgaSizesAndMapEntriesAreCheckedBeforeUse) {
  IDirect3DSurface9* s = Plain(device, 4, 2);
  // Builds an 18-byte header with no pixel data. Descriptor 0x20 makes it top-down.
  auto header = [](unsigned type, unsigned w, unsigned h, unsigned bpp) {
    std::vector<std::uint8_t> t(18, 0);
    t[2] = static_cast<std::uint8_t>(type);
    t[12] = w & 255, t[13] = w >> 8, t[14] = h & 255, t[15] = h >> 8;
    t[16] = static_cast<std::uint8_t>(bpp);
    t[17] = 0x20;
    return t;
  };
  D3DXIMAGE_INFO info{};
  // Larger than any picture may be, or more pixels than the data can hold.
  for (const auto& t : {header(2, 20000, 4, 24), header(10, 16384, 16384, 32), header(2, 64, 64, 32)}) {
    EXPECT_NE(D3DXLoadSurfaceFromFileInMemory(s, nullptr, nullptr, t.data(), static_cast<UINT>(t.size()), nullptr,
                                              D3DX_FILTER_NONE, 0, nullptr),
              D3D_OK);
  }
  EXPECT_NE(D3DXGetImageInfoFromFileInMemory(header(2, 20000, 4, 24).data(), 18, &info), D3D_OK);
  // A map of 17-bit entries (three bytes each) is no map a colour is read from.
  for (unsigned bits : {17u, 8u, 24u}) {
    // Type 1 with t[1] = 1 is a colour-mapped 2 x 1 picture of 8-bit indices. Its map of two
    // entries takes (bits + 7) / 8 bytes each, which is 3 bytes for 17 bits. The pixels that
    // follow are indices 0 and 1.
    std::vector<std::uint8_t> t = header(1, 2, 1, 8);
    t[1] = 1;
    t[5] = 2;  // two entries
    t[7] = static_cast<std::uint8_t>(bits);
    for (int i = 0; i < 2 * static_cast<int>((bits + 7) / 8); ++i) t.push_back(0x40);
    t.push_back(0);
    t.push_back(1);
    HRESULT hr = D3DXLoadSurfaceFromFileInMemory(s, nullptr, nullptr, t.data(), static_cast<UINT>(t.size()), nullptr,
                                                 D3DX_FILTER_NONE, 0, nullptr);
    // Of the three entry widths, only 24 bits loads here. 8 and 17 bits are refused.
    if (bits == 24) EXPECT_EQ(hr, D3D_OK);
    else EXPECT_NE(hr, D3D_OK) << bits;
  }
  // A bottom-up BMP whose height is the most negative int has no height.
  std::vector<std::uint8_t> bmp(80, 0);
  // Data starts at offset 54 with a 40-byte info header, width 1 and 24 bits. Bytes 22 to 25 hold
  // the height 0x80000000, the most negative int.
  bmp[0] = 'B', bmp[1] = 'M', bmp[10] = 54, bmp[14] = 40, bmp[18] = 1, bmp[28] = 24;
  bmp[22] = 0, bmp[23] = 0, bmp[24] = 0, bmp[25] = 0x80;
  EXPECT_NE(D3DXGetImageInfoFromFileInMemory(bmp.data(), static_cast<UINT>(bmp.size()), &info), D3D_OK);
  s->Release();
}

TEST_F(DeviceTest, DamagedPicturesAreRefused) {
  auto tga = TinyTga();
  IDirect3DSurface9* s = Plain(device, 4, 2);
  // Every prefix of the TGA, from zero bytes up to one byte short of the whole file, must be
  // refused.
  for (std::size_t cut = 0; cut < tga.size(); ++cut)
    EXPECT_NE(D3DXLoadSurfaceFromFileInMemory(s, nullptr, nullptr, tga.data(), static_cast<UINT>(cut), nullptr,
                                              D3DX_FILTER_NONE, 0, nullptr),
              D3D_OK)
        << cut;
  // The IHDR length says 13 bytes, but only one byte follows. Even with a null info pointer the
  // call returns D3DXERR_INVALIDDATA.
  const std::uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0xff};
  EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(png, sizeof png, nullptr), D3DXERR_INVALIDDATA);
  std::vector<std::uint8_t> bmp(60, 0);
  bmp[0] = 'B', bmp[1] = 'M', bmp[14] = 40, bmp[18] = 0xff, bmp[19] = 0xff, bmp[22] = 0xff, bmp[23] = 0xff,
  bmp[28] = 24, bmp[10] = 54;  // a 65535 x 65535 picture in 60 bytes
  EXPECT_NE(D3DXLoadSurfaceFromFileInMemory(s, nullptr, nullptr, bmp.data(), static_cast<UINT>(bmp.size()), nullptr,
                                            D3DX_FILTER_NONE, 0, nullptr),
            D3D_OK);
  s->Release();
}

TEST_F(DeviceTest, DdsWithMipsReportsItsFormatAndCopiesBlocks) {
  std::vector<std::uint8_t> dds(128 + 16 + 16 + 16, 0);
  std::memcpy(dds.data(), "DDS ", 4);
  auto w32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&dds[at], &v, 4); };
  // The header states height and width 4, three mip levels, a 32-byte pixel format with flag 4 (a
  // four-character code) and DXT5 as that code. 48 bytes follow, one 16-byte block for each of the
  // 4 x 4, 2 x 2 and 1 x 1 levels.
  w32(4, 124), w32(8, 0x000A1007), w32(12, 4), w32(16, 4), w32(28, 3), w32(76, 32), w32(80, 4);
  w32(84, D3DFMT_DXT5);
  // Distinct byte values in the top block let the comparison below catch any byte that is moved or
  // changed.
  for (int i = 0; i < 16; ++i) dds[128 + i] = static_cast<std::uint8_t>(i * 7);
  D3DXIMAGE_INFO info;
  ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(dds.data(), static_cast<UINT>(dds.size()), &info), D3D_OK);
  EXPECT_EQ(info.Format, D3DFMT_DXT5);
  EXPECT_EQ(info.MipLevels, 3u);
  IDirect3DSurface9* s = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(4, 4, D3DFMT_DXT5, D3DPOOL_SYSTEMMEM, &s, nullptr), D3D_OK);
  ASSERT_EQ(D3DXLoadSurfaceFromFileInMemory(s, nullptr, nullptr, dds.data(), static_cast<UINT>(dds.size()), nullptr,
                                            D3DX_FILTER_NONE, 0, nullptr),
            D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  // The surface is also DXT5, so the load is expected to copy the block as raw bytes, not decode
  // it.
  EXPECT_EQ(std::memcmp(lr.pBits, &dds[128], 16), 0);
  s->UnlockRect();
  s->Release();
}

// One byte a pixel of R3G3B2 masks: the format reported and the colours
// the bytes hold loaded onto an A8R8G8B8 surface.
TEST_F(DeviceTest, DdsOfEightBitMasksLoadsItsColours) {
  std::vector<std::uint8_t> dds(128 + 4, 0);
  std::memcpy(dds.data(), "DDS ", 4);
  auto w32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&dds[at], &v, 4); };
  // The header describes a 4 x 1 picture with RGB flag 0x40 and 8 bits a pixel. Its masks are 0xE0
  // for red, 0x1C for green and 0x03 for blue.
  w32(4, 124), w32(8, 0x1007), w32(12, 1), w32(16, 4), w32(76, 32), w32(80, 0x40), w32(88, 8);
  w32(92, 0xE0), w32(96, 0x1C), w32(100, 0x3);
  const std::uint8_t px[4] = {0xE0, 0x1C, 0x03, 0x49};
  std::memcpy(&dds[128], px, 4);
  D3DXIMAGE_INFO info;
  ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(dds.data(), static_cast<UINT>(dds.size()), &info), D3D_OK);
  EXPECT_EQ(info.Format, D3DFMT_R3G3B2);
  IDirect3DSurface9* s = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(4, 1, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr), D3D_OK);
  ASSERT_EQ(D3DXLoadSurfaceFromFileInMemory(s, nullptr, nullptr, dds.data(), static_cast<UINT>(dds.size()), nullptr,
                                            D3DX_FILTER_NONE, 0, nullptr),
            D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  std::uint32_t got[4];
  std::memcpy(got, lr.pBits, 16);
  s->UnlockRect();
  s->Release();
  // 0x49 splits into red 2/7, green 2/7 and blue 1/3. Scaled to 255 these give 0x49, 0x49 and
  // 0x55.
  const std::uint32_t expected[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF494955};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], expected[i]) << i;
}

TEST(D3DXMath, InverseQuaternionsAndPlanes) {
  D3DXMATRIX rot, trans, m, inv, id;
  D3DXMatrixRotationYawPitchRoll(&rot, 0.3f, -0.7f, 1.1f);
  D3DXMatrixTranslation(&trans, 3, -2, 5);
  // A rotation has determinant 1 and a translation leaves it unchanged, so det must come back as
  // 1.
  D3DXMatrixMultiply(&m, &rot, &trans);
  float det = 0;
  ASSERT_NE(D3DXMatrixInverse(&inv, &det, &m), nullptr);
  EXPECT_NEAR(det, 1.0f, 1e-5f);
  D3DXMatrixMultiply(&id, &m, &inv);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(id.m[i][j], i == j ? 1.0f : 0.0f, 1e-5f);
  D3DXMATRIX zero;
  EXPECT_EQ(D3DXMatrixInverse(&inv, nullptr, &zero), nullptr);

  // The matrix of a quaternion gives the quaternion back; halfway slerp halves the angle.
  D3DXQUATERNION q, back, a, b, half;
  D3DXQuaternionRotationMatrix(&q, &rot);
  D3DXMATRIX again;
  D3DXMatrixRotationQuaternion(&again, &q);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(again.m[i][j], rot.m[i][j], 1e-5f);
  D3DXVECTOR3 axis(0, 1, 0);
  D3DXQuaternionIdentity(&a);
  D3DXQuaternionRotationAxis(&b, &axis, 1.0f);
  // Slerp halfway from the identity to 1 radian about y must equal a 0.5-radian turn. x and z are
  // zero in both, so only y and w are compared.
  D3DXQuaternionSlerp(&half, &a, &b, 0.5f);
  D3DXQuaternionRotationAxis(&back, &axis, 0.5f);
  EXPECT_NEAR(half.y, back.y, 1e-6f);
  EXPECT_NEAR(half.w, back.w, 1e-6f);

  // The plane is z = 0, through the origin with normal +z. The segment from (1,2,-3) to (1,2,1)
  // crosses it at (1,2,0).
  D3DXVECTOR3 p(0, 0, 0), n(0, 0, 1), from(1, 2, -3), to(1, 2, 1), hit;
  D3DXPLANE plane;
  D3DXPlaneFromPointNormal(&plane, &p, &n);
  ASSERT_NE(D3DXPlaneIntersectLine(&hit, &plane, &from, &to), nullptr);
  EXPECT_NEAR(hit.z, 0.0f, 1e-6f);
  EXPECT_NEAR(hit.x, 1.0f, 1e-6f);
  // Both points have z = -3, so the line runs parallel to the plane and no hit point is returned.
  D3DXVECTOR3 parallel(2, 2, -3);
  EXPECT_EQ(D3DXPlaneIntersectLine(&hit, &plane, &from, &parallel), nullptr);

  D3DXVECTOR3 v(1, 0, 0), out;
  D3DXMATRIX persp;
  // This is a left-handed projection with a 90-degree view, aspect 1, near 1 and far 100. A point
  // on the far plane must map to depth 1 after the divide by w.
  D3DXMatrixPerspectiveFovLH(&persp, D3DX_PI / 2, 1.0f, 1.0f, 100.0f);
  D3DXVECTOR3 far(0, 0, 100);
  D3DXVec3TransformCoord(&out, &far, &persp);
  EXPECT_NEAR(out.z, 1.0f, 1e-5f);
  (void)v;
}

}  // namespace
}  // namespace d3d9_test
