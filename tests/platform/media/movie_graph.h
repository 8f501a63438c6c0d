// What the movie tests share around the filter graph: a renderer that takes
// 24-bit RGB pictures and keeps their header, QueryInterface by type, and a
// fixture that runs each test in COM, headless, with a folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>

#include "platform/dshow.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace movie_test {

// Accepts only RGB24 video; what it does with each picture is its own.
class Rgb24Renderer : public T_CBaseVideoRenderer {
 public:
  explicit Rgb24Renderer(const char16_t* name) : T_CBaseVideoRenderer(GUID_NULL, name, nullptr, nullptr) {}
  HRESULT CheckMediaType(const T_CMediaType* type) override {
    if (!type) return E_POINTER;
    return type->majortype == MEDIATYPE_Video && type->subtype == MEDIASUBTYPE_RGB24 ? S_OK : E_FAIL;
  }
  HRESULT SetMediaType(const T_CMediaType* type) override {
    header = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
    return S_OK;
  }
  BITMAPINFOHEADER header{};
};

template <typename T>
T* Query(IUnknown* from, const IID& iid) {
  void* p = nullptr;
  EXPECT_EQ(S_OK, from->QueryInterface(iid, &p));
  return static_cast<T*>(p);
}

// Each test under COM with a fresh folder dir_, named from `prefix`, this
// process and the test, removed after it.
class MovieFolderTest : public ::testing::Test {
 protected:
  explicit MovieFolderTest(std::string prefix) : prefix_(std::move(prefix)) {}
  static void SetUpTestSuite() { platform::testing::UseHeadless(); }
  void SetUp() override {
    CoInitialize(nullptr);
    dir_ = std::filesystem::temp_directory_path() /
           (prefix_ + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    CoUninitialize();
  }
  std::filesystem::path dir_;

 private:
  std::string prefix_;
};

}  // namespace movie_test
