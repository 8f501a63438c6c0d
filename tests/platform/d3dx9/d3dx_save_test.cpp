// Saving a texture to a file: through every kind of name the caller may
// give (a link, a pipe, a device, the longest name), and on a disk that
// refuses the bytes in each of its ways, the earlier picture kept whole.
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/cp932.h"
#include "platform/d3d9/d3d9_fixture.h"
#include "platform/d3dx9.h"
#include "platform/load_budget.h"
#include "platform/whole_file.h"
#include "platform/win32.h"
#include "support/output_kinds.h"

namespace d3d9_test {
namespace {

class D3dxSaveTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    std::vector<std::uint32_t> px(64 * 64);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 0x010203u);
    texture_ = MakeTexture(64, 64, px);  // 12 KB as a BMP
  }
  void TearDown() override {
    platform::files::FailStepForTesting(platform::files::Step::kClose, 0);
    if (texture_) texture_->Release();
    std::filesystem::remove_all(scratch_);
    DeviceTest::TearDown();
  }
  output_kinds::Writer Saver() {
    output_kinds::Writer w;
    w.name = "pic.bmp";
    w.nameFree = true;
    w.write = [this](const std::string& folder, const std::string& name) {
      // The caller's name is a Windows one, in CP932.
      std::string windows = "C:" + platform::Utf8ToCp932(folder + "/" + name);
      for (char& c : windows)
        if (c == '/') c = '\\';
      output_kinds::Outcome out;
      out.ok = D3DXSaveTextureToFileA(windows.c_str(), D3DXIFF_BMP, texture_, nullptr) == D3D_OK;
      return out;
    };
    w.says = [](const std::string&, const std::string&) { return std::string(); };
    return w;
  }
  IDirect3DTexture9* texture_ = nullptr;
  const std::string scratch_ = "/tmp/d3dx_save_test_" + std::to_string(::getpid());
};

TEST_F(D3dxSaveTest, SavesThroughEveryKindOfName) { output_kinds::CheckEveryKind(Saver(), scratch_); }

// A full disk, no free inode and a file-size limit fail the save and keep
// the earlier picture; so does a folder that takes no new file where the
// picture would pass the limit (its room is taken before it is written).
// A picture saved inside a load opens afterwards in that load, though its
// folder was read (and found without it) before the save.
TEST_F(D3dxSaveTest, APictureSavedInALoadOpensInIt) {
  std::filesystem::create_directories(scratch_);
  const std::string name = "C:" + scratch_ + "/Saved.bmp";
  auto opens = [&](const char* spelt) {
    HANDLE h = CreateFileA(spelt, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
  };
  platform::LoadScope load;
  EXPECT_FALSE(opens(name.c_str()));
  ASSERT_EQ(D3DXSaveTextureToFileA(name.c_str(), D3DXIFF_BMP, texture_, nullptr), D3D_OK);
  EXPECT_TRUE(opens(name.c_str()));
  EXPECT_TRUE(opens(("C:" + scratch_ + "/SAVED.BMP").c_str()));
}

TEST_F(D3dxSaveTest, AFullDiskInEveryFormKeepsTheEarlierPicture) {
  output_kinds::CheckFullDisks(Saver(), scratch_, true);
}

// A close that reports a lost write fails the save and keeps the earlier picture.
TEST_F(D3dxSaveTest, AFailedCloseKeepsTheEarlierPicture) {
  std::filesystem::create_directories(scratch_);
  output_kinds::Put(scratch_ + "/pic.bmp", "earlier");
  platform::files::FailStepForTesting(platform::files::Step::kClose, EIO);
  EXPECT_FALSE(Saver().write(scratch_, "pic.bmp").ok);
  platform::files::FailStepForTesting(platform::files::Step::kClose, 0);
  EXPECT_EQ(output_kinds::Read(scratch_ + "/pic.bmp"), "earlier");
  EXPECT_EQ(output_kinds::Listing(scratch_), std::set<std::string>{"pic.bmp"});
}

}  // namespace
}  // namespace d3d9_test
