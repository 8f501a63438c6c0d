// Graphics start-up and shut-down as the engine runs them: through
// InitEngine and EndEngine, on each path start-up can take.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../core/child_process.h"
#include "../core/log_fixture.h"
#include "../image/picture_fixtures.h"
#include "platform/cp932.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/main_window.h"
#include "tarvo/core/screen_log.h"
#include "tarvo/core/system_state.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/draw_target.h"
#include "tarvo/graphics/graph_drawing.h"
#include "tarvo/graphics/graph_handles.h"
#include "tarvo/graphics/graph_loading.h"
#include "tarvo/graphics/graphics_device.h"
#include "tarvo/graphics/screen_mode.h"
#include "tarvo/image/font_handles.h"
#include "tarvo/image/text_drawing.h"

namespace {

std::string Sj(const char* utf8) { return platform::Utf8ToCp932(utf8); }

enum class StartPath { kDirect3D, kSoftwareOnly, kNoD3d9 };

std::string PathName(const ::testing::TestParamInfo<StartPath>& info) {
  switch (info.param) {
    case StartPath::kDirect3D: return "Direct3D";
    case StartPath::kSoftwareOnly: return "SoftwareOnly";
    case StartPath::kNoD3d9: return "NoD3d9";
  }
  return "Unknown";
}

void ResetEngineState() {
  static SystemState fresh;
  fresh = SystemState{};
  fresh.memory = g_system.memory;  // other tests' blocks may still be linked in
  g_system = fresh;
  g_graphics = GraphicsDeviceState{};
}

// Sets up the path of a parameter before start-up: the d3d9 module made
// absent, or Direct3D forbidden by the hardware flag.
void PreparePath(StartPath path) {
  platform::testing::ResetAbsences();
  if (path == StartPath::kNoD3d9) platform::testing::SetModuleAbsent("d3d9.dll", true);
  if (path == StartPath::kSoftwareOnly) SetHardwareRenderFlag(0);
}

class EngineGraphics : public LogDirFixture, public ::testing::WithParamInterface<StartPath> {
 protected:
  void SetUp() override {
    platform::testing::UseHeadless();
    LogDirFixture::SetUp();
    ResetEngineState();
    MSG msg{};
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    PreparePath(GetParam());
    blocksBefore_ = g_system.memory.count;
  }
  void TearDown() override {
    EndEngine();
    FreeDisplayModeList();
    platform::testing::ResetAbsences();
    ResetEngineState();
    LogDirFixture::TearDown();
  }

  int Start(int windowed = 1) {
    ChangeWindowMode(windowed);
    title_ = UniqueTitle();
    SetWindowTitle(title_.c_str());
    return InitEngine();
  }
  static std::string UniqueTitle() {
    return "EngineGraphics " + std::to_string(::getpid()) + " " +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  // Each line in order, at or after `from`; the position of the last.
  std::size_t ExpectLinesInOrder(const std::string& log, std::initializer_list<const char*> lines,
                                 std::size_t from = 0) {
    for (const char* line : lines) {
      const std::size_t at = log.find(Sj(line), from);
      EXPECT_NE(at, std::string::npos) << line << "\n" << platform::Cp932ToUtf8(log);
      if (at == std::string::npos) return from;
      from = at;
    }
    return from;
  }

  std::string title_;
  int blocksBefore_ = 0;
};

TEST_P(EngineGraphics, StartUpTakesItsPathAndLogsIt) {
  const StartPath path = GetParam();
  if (path == StartPath::kNoD3d9) {
    // No fall-back without the module: start-up fails and is undone.
    EXPECT_EQ(Start(), -1);
    EXPECT_EQ(g_system.started, 0);
    EXPECT_EQ(g_graphics.started, 0);
    EXPECT_EQ(g_graphics.directDraw, nullptr);
    EXPECT_EQ(g_system.memory.count, blocksBefore_);
    const std::string log = Log();
    ExpectLinesInOrder(log, {"T:ウインドウの作成に成功しました\r\n", "T:d3d9.dll の読み込みに失敗しました\r\n"});
    EXPECT_EQ(log.find(Sj("DirectDraw オブジェクトの取得")), std::string::npos);
    return;
  }
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(g_graphics.started, 1);
  EXPECT_NE(g_graphics.directDraw, nullptr) << "DirectDraw is kept on both paths";
  EXPECT_EQ(SetHardwareRenderFlag(1), -1) << "too late after start-up";
  const std::string log = Log();
  const std::size_t ddraw = ExpectLinesInOrder(
      log, {"T:DirectDraw オブジェクトの取得を行います....  成功\r\n", "T:引き続き初期化処理... 初期化に成功しました\r\n"});
  if (path == StartPath::kDirect3D) {
    EXPECT_EQ(g_graphics.hardware, 1);
    ASSERT_NE(g_graphics.device, nullptr);
    EXPECT_NE(g_graphics.direct3dEx, nullptr) << "the 9Ex object is tried first";
    EXPECT_NE(g_graphics.deviceEx, nullptr);
    // The platform's desktop is 32-bit: a windowed screen follows it.
    EXPECT_EQ(GetScreenDepthBits(), 32);
    EXPECT_EQ(g_graphics.backBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(IsMemImgValid(&g_graphics.screenImage), 0);
    ExpectLinesInOrder(log,
                       {"IDirect3D9Ex オブジェクトを取得します.... 成功\r\n",
                        "IDirect3DDevice9Ex オブジェクトを取得します.... ハードウエア頂点演算を使用します\r\n",
                        "T:成功\r\n", "T:Driver:", "T:画面のフォーマットは D3DFMT_X8R8G8B8 です\r\n",
                        "T:Ｚバッファのフォーマットは D3DFMT_D16 です\r\n",
                        "T:16bit カラーフォーマットは T_D3DFMT_R5G6B5 です\r\n",
                        "T:32bit カラーフォーマットは T_D3DFMT_X8R8G8B8 です\r\n",
                        "T:ＤＸＴ１テクスチャフォーマットは T_D3DFMT_DXT1 です\r\n",
                        "T:最大テクスチャサイズ　幅:", "T:Ｚバッファを作成します.... 成功\r\n"},
                       ddraw);
    // Whole lines, one after the other: each format line ends once, and the
    // five compressed kinds are named each by its own name.
    ExpectLinesInOrder(log,
                       {"T:16bit カラーフォーマットは T_D3DFMT_R5G6B5 です\r\n"
                        "T:32bit カラーフォーマットは T_D3DFMT_X8R8G8B8 です\r\n",
                        "T:ＤＸＴ１テクスチャフォーマットは T_D3DFMT_DXT1 です\r\n"
                        "T:ＤＸＴ２テクスチャフォーマットは T_D3DFMT_DXT2 です\r\n"
                        "T:ＤＸＴ３テクスチャフォーマットは T_D3DFMT_DXT3 です\r\n"
                        "T:ＤＸＴ４テクスチャフォーマットは T_D3DFMT_DXT4 です\r\n"
                        "T:ＤＸＴ５テクスチャフォーマットは T_D3DFMT_DXT5 です\r\n",
                        "T:最大テクスチャサイズ　幅:8192 高さ:8192\r\n"
                        "T:テクスチャステージテンポラリレジスタ："},
                       ddraw);
  } else {
    EXPECT_EQ(g_graphics.hardware, 0);
    EXPECT_EQ(g_graphics.device, nullptr);
    EXPECT_EQ(g_graphics.direct3d, nullptr);
    EXPECT_EQ(GetScreenDepthBits(), 16) << "the software screen keeps the setting";
    ASSERT_EQ(IsMemImgValid(&g_graphics.screenImage), 1);
    EXPECT_EQ(g_graphics.screenImage.store->width, 640);
    EXPECT_EQ(g_graphics.drawTargetImage, &g_graphics.screenImage);
    EXPECT_EQ(log.find(Sj("IDirect3D9Ex オブジェクトを取得します")), std::string::npos);
  }
}

// A 24-bit PNG of w x h with a colour that changes along both axes.
fixtures::Bytes Png(int w, int h) {
  fixtures::Bytes rows;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      rows.push_back(static_cast<std::uint8_t>(x * 8));
      rows.push_back(static_cast<std::uint8_t>(y * 8));
      rows.push_back(0x80);
    }
  return fixtures::MakePng(fixtures::PngPicture(w, h, 2, 8, rows));
}

fixtures::Bytes Bmp(int w, int h) {
  fixtures::BmpPicture s;
  s.width = w;
  s.height = h;
  const int pitch = (w * 3 + 3) & ~3;
  s.pixels.assign(static_cast<std::size_t>(pitch) * h, 0x40);
  return fixtures::MakeBmp(s);
}

void WriteBytes(const std::string& path, const fixtures::Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

INSTANTIATE_TEST_SUITE_P(Paths, EngineGraphics,
                         ::testing::Values(StartPath::kDirect3D, StartPath::kSoftwareOnly, StartPath::kNoD3d9),
                         PathName);

// The paths on which the engine starts.
using RunningEngine = EngineGraphics;

TEST_P(RunningEngine, EndEngineReleasesEveryGraphAndTheDevice) {
  ASSERT_EQ(Start(), 0);
  WriteBytes(dir_ + "/a.png", Png(300, 200));  // more than one texture piece
  WriteBytes(dir_ + "/b.bmp", Bmp(64, 32));
  const ObjectHandle a = LoadPictureToGraph("a.png", 0);
  const ObjectHandle b = LoadPictureToGraph("b.bmp", 0);
  ASSERT_NE(a, -1);
  ASSERT_NE(b, -1);
  const ObjectHandle sub = DeriveSubGraph(10, 10, 50, 40, a);
  ASSERT_NE(sub, -1);
  ASSERT_EQ(FreeGraphHandle(b), 0);
  ASSERT_NE(LoadPictureToGraph("b.bmp", 0), -1);
  int deleted = 0;
  SetGraphLostFlagPointer(a, &deleted);
  // On the Direct3D path the default font's glyph cache is a graph too.
  EXPECT_EQ(GraphTable.usedCount, 3 + (g_graphics.hardware ? 1 : 0));

  // Held references: each must be the last one once the engine has ended,
  // so the engine released its own and every texture and surface (they
  // hold the device).
  IDirect3DDevice9* device = g_graphics.device;
  IDirect3D9* d3d = g_graphics.direct3d;
  IDirectDraw7* ddraw = g_graphics.directDraw;
  if (device) device->AddRef();
  if (d3d) d3d->AddRef();
  ddraw->AddRef();
  ASSERT_EQ(EndEngine(), 0);
  if (device) {
    EXPECT_EQ(device->Release(), 0u) << "a device object was left";
  }
  if (d3d) {
    EXPECT_EQ(d3d->Release(), 0u);
  }
  EXPECT_EQ(ddraw->Release(), 0u);

  EXPECT_EQ(deleted, 1) << "the graph's deletion flag is set";
  EXPECT_EQ(GraphTable.usedCount, 0);
  EXPECT_EQ(IsGraphHandleValid(a), 0);
  EXPECT_EQ(IsGraphHandleValid(sub), 0);
  EXPECT_EQ(g_graphics.started, 0);
  EXPECT_EQ(g_graphics.device, nullptr);
  EXPECT_EQ(g_graphics.d3d9Module, nullptr);
  EXPECT_EQ(IsMemImgValid(&g_graphics.screenImage), 0);
  EXPECT_EQ(IsMemImgValid(&g_graphics.TextWorkImage), 0);
  EXPECT_EQ(g_system.memory.count, blocksBefore_);

  const std::string log = Log();
  const std::size_t end = ExpectLinesInOrder(log, {"T:Direct3D9 DLL の解放 4\r\n", "T:Alloc memory dump\r\n"});
  char totals[64];
  std::snprintf(totals, sizeof totals, "  Alloc num:%d\r\n", blocksBefore_);
  EXPECT_NE(log.find(totals, end), std::string::npos) << platform::Cp932ToUtf8(log.substr(end));
  if (blocksBefore_ == 0) {
    EXPECT_EQ(log.find("\tsize:", end), std::string::npos) << "a leaked block was dumped";
  }
}

// The on-screen log goes over the whole screen at each flip, in plain white
// with a black edge whatever draw area, blend mode and bright colour the
// game has set, one line every 16 pixels as far as the screen reaches; the
// game has its settings back after the flip.
TEST_P(RunningEngine, TheScreenLogIsDrawnOverTheWholeScreenAtEachFlip) {
  // 488 rows hold 30 whole lines of 16: lines 0-29 are drawn, line 30 would
  // show only its top.
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(ApplyScreenMode(640, 488, 32, 0, -1), 0);
  int width = 0, height = 0;
  GetScreenDimensions(&width, &height);
  ASSERT_EQ(height, 488);
  ASSERT_EQ(SetDrawTarget(BackScreen), 0);
  const struct {
    int line;
    const char* text;
  } lines[] = {{0, "Log 1: 0x7F"}, {1, "[frame 20]"}, {29, "last: 29"}, {30, "hidden"}};
  const unsigned white = MakeScreenColor(255, 255, 255), black = MakeScreenColor(0, 0, 0);
  // The picture the log must give: its font, the lines drawn plainly.
  const int font = CreateFontToHandle(nullptr, 16, 4, 1, -1, -1, 0, -1, -1);
  ASSERT_NE(font, -1);
  ASSERT_EQ(ClearDrawTarget(nullptr), 0);
  for (const auto& l : lines) {
    if (l.line >= 30) continue;
    ASSERT_EQ(DrawTextWithHandle(0, l.line * 16, l.text, white, font, black, 0), 0);
  }
  ASSERT_EQ(FlipScreen(), 0);
  const platform::testing::Frame expected = platform::testing::LastFrame(g_system.mainWindow);
  DestroyFontHandle(font);
  ASSERT_NE(std::count(expected.pixels.begin(), expected.pixels.end(), 0xFFFFFFu), 0);

  ASSERT_EQ(ClearDrawTarget(nullptr), 0);
  ASSERT_EQ(SetDrawClipRect(200, 100, 300, 150), 0);
  ASSERT_EQ(ChangeBlendMode(kBlendAlpha, 128), 0);
  ASSERT_EQ(SetBrightColor(255, 0, 0), 0);
  for (const auto& l : lines) ASSERT_EQ(SetScreenLogLine(l.line, l.text), 0);
  EXPECT_EQ(SetScreenLogLine(80, "x"), -1);
  SetScreenLogShown(1);
  EXPECT_EQ(IsScreenLogShown(), 1);
  EXPECT_EQ(FlipScreen(), 0);
  const platform::testing::Frame shown = platform::testing::LastFrame(g_system.mainWindow);
  SetScreenLogShown(0);
  for (const auto& l : lines) SetScreenLogLine(l.line, "");
  EXPECT_EQ(shown.width, expected.width);
  EXPECT_EQ(shown.height, expected.height);
  EXPECT_TRUE(shown.pixels == expected.pixels) << "the log is not its lines drawn plainly";
  const IntRect area = g_drawSettings.drawArea;
  EXPECT_EQ((std::vector<int>{area.left, area.top, area.right, area.bottom}),
            (std::vector<int>{200, 100, 300, 150}));
  EXPECT_EQ(g_drawSettings.blendMode, kBlendAlpha);
  EXPECT_EQ(g_drawSettings.blendParam, 128);
  EXPECT_EQ(g_drawSettings.brightColor, 0xFF0000u);

  // Hidden again, the flip shows the screen alone.
  ASSERT_EQ(ClearDrawTarget(nullptr), 0);
  ASSERT_EQ(FlipScreen(), 0);
  const platform::testing::Frame hidden = platform::testing::LastFrame(g_system.mainWindow);
  EXPECT_EQ(std::count(hidden.pixels.begin(), hidden.pixels.end(), 0u),
            static_cast<std::ptrdiff_t>(hidden.pixels.size()));
}

// Full screen keeps a size the display lists and falls back to a window
// for one it does not; 320 x 240 runs on a 640 x 480 screen.
TEST_P(RunningEngine, FullScreenSizeIsCheckedAgainstTheDisplayModes) {
  struct Case {
    int width, height;
    int windowed;     // after start-up
    int deviceWidth;  // the screen the engine runs
    int reportWidth;  // QueryScreenMode
    int exclusive;    // a full-screen device of its own: desktop composition off
  };
  const Case cases[] = {
      {800, 600, 0, 800, 800, 1},
      {1000, 700, 1, 1000, 1000, 0},
      {320, 240, 0, 640, 320, 0},  // a window over the changed display mode
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    g_graphics.screenWidth = c.width;
    g_graphics.screenHeight = c.height;
    ASSERT_EQ(Start(0), 0);
    EXPECT_EQ(IsWindowed(), c.windowed);
    EXPECT_EQ(IsFullScreenMode(), c.windowed ? 0 : 1);
    int w = 0, h = 0, bits = 0;
    GetScreenDimensions(&w, &h);
    EXPECT_EQ(w, c.deviceWidth);
    QueryScreenMode(&w, &h, &bits);
    EXPECT_EQ(w, c.reportWidth);
    const bool hardware = GetParam() == StartPath::kDirect3D;
    EXPECT_EQ(g_graphics.hardware, hardware ? 1 : 0);
    EXPECT_EQ(g_system.compositionDisabled, hardware ? c.exclusive : 0);
    if (!c.windowed) {
      EXPECT_EQ(bits, 16) << "full screen keeps the requested depth";
      // Back to a window while running: returns, whether or not the display
      // mode had to change.
      EXPECT_EQ(ChangeWindowMode(1), 0);
      EXPECT_EQ(IsWindowed(), 1);
    }
    ASSERT_EQ(EndEngine(), 0);
    const StartPath path = GetParam();
    ResetEngineState();
    PreparePath(path);
  }
}

TEST_P(RunningEngine, GraphHandleExhaustionIsFatal) {
  const std::string childDir = dir_ + "/child";
  std::filesystem::create_directory(childDir);
  const int code = RunTestInChild(
      "EngineGraphicsChild.DISABLED_ExhaustGraphHandles",
      {"TARVO_CHILD_DIR=" + childDir, "TARVO_CHILD_TITLE=" + UniqueTitle(),
       std::string("TARVO_CHILD_SOFTWARE=") + (GetParam() == StartPath::kSoftwareOnly ? "1" : "0")});
  EXPECT_EQ(code, 255);
  std::ifstream in(childDir + "/Log.txt", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string log = ss.str();
  const std::size_t fatal = log.find(Sj("グラフィックの数が許容量を越えました終了します\r\n"));
  EXPECT_NE(fatal, std::string::npos) << platform::Cp932ToUtf8(log);
  EXPECT_NE(log.find(Sj("Direct3D9 DLL の解放 4\r\n"), fatal), std::string::npos) << "the engine was ended";
  EXPECT_EQ(log.find(Sj("CHILD SURVIVED")), std::string::npos);
}

// A device that cannot be made again after a loss: drawing and flips
// refuse, and each flip tries the restart again until it works.
TEST_P(RunningEngine, ADeviceThatCannotComeBackIsRetriedOnLaterFlips) {
  if (GetParam() != StartPath::kDirect3D) GTEST_SKIP() << "Direct3D only";
  ASSERT_EQ(Start(), 0);
  WriteBytes(dir_ + "/a.png", Png(32, 32));
  const ObjectHandle a = LoadPictureToGraph("a.png", 0);
  ASSERT_NE(a, -1);
  platform::testing::LoseD3D9Devices();
  platform::testing::SetExportAbsent("d3d9.dll", "Direct3DCreate9Ex", true);
  platform::testing::SetExportAbsent("d3d9.dll", "Direct3DCreate9", true);
  ASSERT_EQ(RecoverGraphicsDevice(), 0);
  EXPECT_EQ(g_graphics.device, nullptr);
  EXPECT_EQ(DrawGraphAt(0, 0, a, 0), -1);
  EXPECT_EQ(FlipScreen(), -1);
  EXPECT_EQ(FlipScreen(), -1) << "still no device";
  EXPECT_EQ(IsGraphHandleValid(a), 1) << "graphs wait for the device";
  platform::testing::ResetAbsences();
  EXPECT_EQ(FlipScreen(), 0);
  EXPECT_EQ(g_graphics.hardware, 1);
  ASSERT_EQ(DrawGraphAt(0, 0, a, 0), 0);
  ASSERT_EQ(FlipScreen(), 0);
  const platform::testing::Frame frame = platform::testing::LastFrame(GetMainWindow());
  ASSERT_GE(frame.width, 32);
  EXPECT_EQ(frame.pixels[5 * frame.width + 7] & 0xF8F8F8u, ((7u * 8) << 16 | (5u * 8) << 8 | 0x80u) & 0xF8F8F8u)
      << "the picture came back with the device";
}

INSTANTIATE_TEST_SUITE_P(Paths, RunningEngine, ::testing::Values(StartPath::kDirect3D, StartPath::kSoftwareOnly),
                         PathName);

// Run only as a child process of the test above.
TEST(EngineGraphicsChild, DISABLED_ExhaustGraphHandles) {
  platform::testing::UseHeadless();
  const char* dir = std::getenv("TARVO_CHILD_DIR");
  ASSERT_NE(dir, nullptr);
  std::filesystem::current_path(dir);
  const char* software = std::getenv("TARVO_CHILD_SOFTWARE");
  if (software && software[0] == '1') SetHardwareRenderFlag(0);
  ChangeWindowMode(1);
  SetWindowTitle(std::getenv("TARVO_CHILD_TITLE"));
  ASSERT_EQ(InitEngine(), 0);
  // Sub-graphs share one source, so the table fills without a texture each.
  const ObjectHandle parent = MakeBlankGraph(8, 8);
  ASSERT_NE(parent, -1);
  for (int i = 0; i < kGraphTableSize; ++i) DeriveSubGraph(0, 0, 1, 1, parent);
  WriteLog("CHILD SURVIVED\n");
  EndEngine();
}

}  // namespace
