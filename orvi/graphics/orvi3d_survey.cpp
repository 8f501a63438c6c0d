// Orvi3D's survey of adapter 0 (identity, modes, usable formats,
// capabilities) with its log report, and the two text tables through which
// the engine names formats and results.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "orvi/core/app.h"
#include "orvi/core/log.h"
#include "orvi/graphics/orvi3d.h"
#include "platform/cp932.h"

namespace {

// Surveys Direct3D 9 adapter 0, storing what it finds in the shared Orvi3DState while writing a
// report to OrviLog. LogAdapterInfo stores the identity strings, the desktop mode and a
// deduplicated mode list. It then picks the modes that match the application's screen size and
// lists the texture, render-target and depth formats that the HAL device accepts. LogDeviceCaps
// reduces the HAL caps to a CapsSummary of 0/1 flags and limits, which GetCapsSummary hands out.
// GetFormatName and GetErrorText turn codes into text through the fixed tables below and return
// static buffers. The 56 texture candidates here are tried in the order listed, so the surveyed
// lists keep this order.
constexpr D3DFORMAT kTextureCandidates[] = {
    D3DFMT_R5G6B5,       D3DFMT_X1R5G5B5,     D3DFMT_A1R5G5B5,      D3DFMT_A4R4G4B4,     D3DFMT_R8G8B8,
    D3DFMT_A8R8G8B8,     D3DFMT_X8R8G8B8,     D3DFMT_R3G3B2,        D3DFMT_A8,           D3DFMT_A8R3G3B2,
    D3DFMT_X4R4G4B4,     D3DFMT_A2B10G10R10,  D3DFMT_A2R10G10B10,   D3DFMT_A16B16G16R16, D3DFMT_A8P8,
    D3DFMT_P8,           D3DFMT_L8,           D3DFMT_L16,           D3DFMT_A8L8,         D3DFMT_A4L4,
    D3DFMT_V8U8,         D3DFMT_Q8W8V8U8,     D3DFMT_V16U16,        D3DFMT_Q16W16V16U16, D3DFMT_CxV8U8,
    D3DFMT_L6V5U5,       D3DFMT_X8L8V8U8,     D3DFMT_A2W10V10U10,   D3DFMT_G8R8_G8B8,    D3DFMT_R8G8_B8G8,
    D3DFMT_DXT5,         D3DFMT_DXT4,         D3DFMT_DXT3,          D3DFMT_DXT2,         D3DFMT_DXT1,
    D3DFMT_UYVY,         D3DFMT_YUY2,         D3DFMT_D16_LOCKABLE,  D3DFMT_D32,          D3DFMT_D15S1,
    D3DFMT_D24S8,        D3DFMT_D24X8,        D3DFMT_D24X4S4,       D3DFMT_D32F_LOCKABLE, D3DFMT_D24FS8,
    D3DFMT_D16,          D3DFMT_VERTEXDATA,   D3DFMT_INDEX16,       D3DFMT_INDEX32,      D3DFMT_R16F,
    D3DFMT_G16R16F,      D3DFMT_A16B16G16R16F, D3DFMT_R32F,         D3DFMT_G32R32F,      D3DFMT_A32B32G32R32F,
    D3DFMT_G16R16};
// Pins the candidate count, so adding or dropping a format fails to compile until this number is
// changed too; the survey itself takes the size from std::size.
static_assert(sizeof kTextureCandidates / sizeof kTextureCandidates[0] == 56);
// Tried in this order against D3DUSAGE_DEPTHSTENCIL surfaces, so the depth list keeps this order.
constexpr D3DFORMAT kDepthCandidates[] = {D3DFMT_D16,     D3DFMT_D32,    D3DFMT_D24S8, D3DFMT_D24X8,
                                          D3DFMT_D24X4S4, D3DFMT_D24FS8, D3DFMT_D15S1};
// Only these three formats are enumerated for display modes, and their order decides which 16-bit
// record step 4 keeps.
constexpr D3DFORMAT kBackBufferFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5};

struct FormatName {
  D3DFORMAT format;
  const char* name;
};
// GetFormatName scans this table linearly, so a format missing here prints as "UNKNOWN", exactly
// like D3DFMT_UNKNOWN itself.
constexpr FormatName kFormatNames[] = {
    {D3DFMT_UNKNOWN, "UNKNOWN"},
    {D3DFMT_R8G8B8, "R8G8B8"},
    {D3DFMT_A8R8G8B8, "A8R8G8B8"},
    {D3DFMT_X8R8G8B8, "X8R8G8B8"},
    {D3DFMT_R5G6B5, "R5G6B5"},
    {D3DFMT_X1R5G5B5, "X1R5G5B5"},
    {D3DFMT_A1R5G5B5, "A1R5G5B5"},
    {D3DFMT_A4R4G4B4, "A4R4G4B4"},
    {D3DFMT_R3G3B2, "R3G3B2"},
    {D3DFMT_A8, "A8"},
    {D3DFMT_A8R3G3B2, "A8R3G3B2"},
    {D3DFMT_X4R4G4B4, "X4R4G4B4"},
    {D3DFMT_A2B10G10R10, "A2B10G10R10"},
    {D3DFMT_A8B8G8R8, "A8B8G8R8"},
    {D3DFMT_X8B8G8R8, "X8B8G8R8"},
    {D3DFMT_G16R16, "G16R16"},
    {D3DFMT_A2R10G10B10, "A2R10G10B10"},
    {D3DFMT_A16B16G16R16, "A16B16G16R16"},
    {D3DFMT_A8P8, "A8P8"},
    {D3DFMT_P8, "P8"},
    {D3DFMT_L8, "L8"},
    {D3DFMT_A8L8, "A8L8"},
    {D3DFMT_A4L4, "A4L4"},
    {D3DFMT_V8U8, "V8U8"},
    {D3DFMT_L6V5U5, "L6V5U5"},
    {D3DFMT_X8L8V8U8, "X8L8V8U8"},
    {D3DFMT_Q8W8V8U8, "Q8W8V8U8"},
    {D3DFMT_V16U16, "V16U16"},
    {D3DFMT_A2W10V10U10, "A2W10V10U10"},
    {D3DFMT_UYVY, "UYVY"},
    {D3DFMT_R8G8_B8G8, "R8G8_B8G8"},
    {D3DFMT_YUY2, "YUY2"},
    {D3DFMT_G8R8_G8B8, "G8R8_G8B8"},
    {D3DFMT_DXT1, "DXT1"},
    {D3DFMT_DXT2, "DXT2"},
    {D3DFMT_DXT3, "DXT3"},
    {D3DFMT_DXT4, "DXT4"},
    {D3DFMT_DXT5, "DXT5"},
    {D3DFMT_D16_LOCKABLE, "D16_LOCKABLE"},
    {D3DFMT_D32, "D32"},
    {D3DFMT_D15S1, "D15S1"},
    {D3DFMT_D24S8, "D24S8"},
    {D3DFMT_D24X8, "D24X8"},
    {D3DFMT_D24X4S4, "D24X4S4"},
    {D3DFMT_D16, "D16"},
    {D3DFMT_D32F_LOCKABLE, "D32F_LOCKABLE"},
    {D3DFMT_D24FS8, "D24FS8"},
    {D3DFMT_L16, "L16"},
    {D3DFMT_VERTEXDATA, "VERTEXDATA"},
    {D3DFMT_INDEX16, "INDEX16"},
    {D3DFMT_INDEX32, "INDEX32"},
    {D3DFMT_Q16W16V16U16, "Q16W16V16U16"},
    {D3DFMT_R16F, "R16F"},
    {D3DFMT_G16R16F, "G16R16F"},
    {D3DFMT_A16B16G16R16F, "A16B16G16R16F"},
    {D3DFMT_R32F, "R32F"},
    {D3DFMT_G32R32F, "G32R32F"},
    {D3DFMT_A32B32G32R32F, "A32B32G32R32F"},
    {D3DFMT_CxV8U8, "CxV8U8"},
};
static_assert(sizeof kFormatNames / sizeof kFormatNames[0] == 59);

struct ErrorText {
  HRESULT result;
  const char* utf8;
};
// GetErrorText compares these codes exactly with the HRESULT it is given; the texts are UTF-8 and
// are converted through SJIS on every lookup.
const ErrorText kErrorTexts[] = {
    {static_cast<HRESULT>(0x00000000), "エラーは発生していない。"},
    {static_cast<HRESULT>(0x80004005), "Direct3D サブシステム内で原因不明のエラーが発生した。"},
    {static_cast<HRESULT>(0x8007000E), "Direct3D が呼び出しを完了するための十分なメモリを割り当てることができなかった。"},
    {static_cast<HRESULT>(0x80070057), "無効なパラメータが戻ってくる関数に渡された。"},
    {static_cast<HRESULT>(0x8876017C), "Direct3D が処理を行うのに十分なディスプレイ メモリがない。"},
    {static_cast<HRESULT>(0x88760818), "テクスチャ サーフェスのピクセル フォーマットが有効でない。"},
    {static_cast<HRESULT>(0x88760819), "カラー値に対して指定されているテクスチャ ブレンディング処理を、デバイスがサポートしていない。"},
    {static_cast<HRESULT>(0x8876081A), "カラー値に対して指定されているテクスチャ ブレンディング引数を、デバイスがサポートしていない。"},
    {static_cast<HRESULT>(0x8876081B), "アルファ チャネルに対して指定されているテクスチャ ブレンディング処理を、デバイスがサポートしていない。"},
    {static_cast<HRESULT>(0x8876081C), "アルファ チャネルに対して指定されているテクスチャ ブレンディング引数を、デバイスがサポートしていない。"},
    {static_cast<HRESULT>(0x8876081D), "デバイスがサポートしている以上のテクスチャ フィルタリング処理を、アプリケーションが要求している。"},
    {static_cast<HRESULT>(0x8876081E), "現在のテクスチャ フィルタは一緒に使用できない。"},
    {static_cast<HRESULT>(0x8876081F), "デバイスが指定されたテクスチャ係数値をサポートしていない。"},
    {static_cast<HRESULT>(0x88760821), "現在設定されているレンダリング ステートは一緒に使用できない。"},
    {static_cast<HRESULT>(0x88760822), "デバイスが指定されたテクスチャ フィルタをサポートしていない。"},
    {static_cast<HRESULT>(0x88760826), "現在のテクスチャは同時に使用できない。一般にマルチテクスチャ デバイスにおいて、同時に有効にされたパレット化テクスチャで同じパレットを共有する必要がある場合に発生する。"},
    {static_cast<HRESULT>(0x88760827), "内部ドライバ エラー。"},
    {static_cast<HRESULT>(0x88760866), "要求された項目が見つからなかった。"},
    {static_cast<HRESULT>(0x88760867), "指定されたバッファ サイズに保持できる以上のデータが存在する。"},
    {static_cast<HRESULT>(0x88760868), "デバイスが失われていて、現時点では復元できないため、レンダリングは不可能である。"},
    {static_cast<HRESULT>(0x88760869), "デバイスはリセットできない。"},
    {static_cast<HRESULT>(0x8876086A), "このデバイスは、照会されたテクニックをサポートしていない。"},
    {static_cast<HRESULT>(0x8876086B), "要求されたデバイスの種類が有効でない。"},
    {static_cast<HRESULT>(0x8876086C), "メソッドの呼び出しが無効である。たとえば、メソッドのパラメータに無効な値が設定されている場合など。"},
    {static_cast<HRESULT>(0x88760B54), "インデックス バッファを変更できない。 "},
    {static_cast<HRESULT>(0x88760B55), "メッシュが無効である。 "},
    {static_cast<HRESULT>(0x88760B56), "最適化テクニックとして属性のソート (D3DXMESHOPT_ATTRSORT) はサポートされていない。 "},
    {static_cast<HRESULT>(0x88760B57), "スキニングはサポートされていない。 "},
    {static_cast<HRESULT>(0x88760B58), "指定された影響が多すぎる。 "},
    {static_cast<HRESULT>(0x88760B59), "データが無効である。"},
};

// Prints its text unchanged, so callers pass text that has already gone through SJIS; Heading and
// Bold take UTF-8 and convert it themselves.
void Line(const char* text) {
  OrviLog::Print("%s", text);
  OrviLog::PrintLineBreak();
}

void Heading(const char* utf8) {
  OrviLog::PrintBlue("%s", SJIS(utf8));
  OrviLog::PrintLineBreak();
}

void Bold(const char* utf8) {
  OrviLog::PrintBold("%s", SJIS(utf8));
  OrviLog::PrintLineBreak();
}

// "　　　[ ○ ] NAME" (○ when on).
void Flag(bool on, const char* nameUtf8) {
  // The format and the mark are both converted through SJIS, and the name goes through
  // platform::Utf8ToCp932. Its temporary std::string lives until the end of the full expression,
  // which is long enough for Print to read it.
  OrviLog::Print(SJIS("　　　[ %s ] "), on ? SJIS("○") : SJIS("×"));
  OrviLog::Print("%s", platform::Utf8ToCp932(nameUtf8).c_str());
  OrviLog::PrintLineBreak();
}

// Yields 1 when any bit of mask is set in value, so a multi-bit mask counts as present on a
// partial match; e.g. value 0x6 with mask 0x3 gives 1.
std::uint8_t Bit(DWORD value, DWORD mask) { return (value & mask) ? 1 : 0; }

}  // namespace

bool Orvi3D::LogAdapterInfo() {
  Orvi3DState& s = State();
  IDirect3D9* d3d = s.direct3d;
  // Every path returns true; with no IDirect3D9, nothing is logged or stored.
  if (!d3d) return true;

  // 1. Identity.
  Heading("アダプター情報");
  D3DADAPTER_IDENTIFIER9 id{};
  if (SUCCEEDED(d3d->GetAdapterIdentifier(0, 0, &id))) {
    std::uint32_t hi = static_cast<std::uint32_t>(id.DriverVersion.u.HighPart);
    std::uint32_t lo = id.DriverVersion.u.LowPart;
    // Forces the last byte of each fixed array to zero, so the %s reads below stop inside the
    // array even when the driver filled it completely.
    id.Description[sizeof id.Description - 1] = 0;
    id.Driver[sizeof id.Driver - 1] = 0;
    id.DeviceName[sizeof id.DeviceName - 1] = 0;
    std::snprintf(s.adapterDescription, sizeof s.adapterDescription, "%s", id.Description);
    std::snprintf(s.driverName, sizeof s.driverName, "%s", id.Driver);
    std::snprintf(s.driverVersion, sizeof s.driverVersion, "%u.%u.%u.%u", hi >> 16, hi & 0xFFFF, lo >> 16,
                  lo & 0xFFFF);
    OrviLog::Print(SJIS("　　　Name [ %s ]"), id.Description);
    OrviLog::PrintLineBreak();
    OrviLog::Print(SJIS("　　　Device [ %s ]"), id.DeviceName);
    OrviLog::PrintLineBreak();
    OrviLog::Print(SJIS("　　　Driver [ %s ]"), id.Driver);
    OrviLog::PrintLineBreak();
    OrviLog::Print(SJIS("　　　Product [ %u ]"), hi >> 16);
    OrviLog::PrintLineBreak();
    OrviLog::Print(SJIS("　　　Version [ %u.%u.%u ]"), hi & 0xFFFF, lo >> 16, lo & 0xFFFF);
    OrviLog::PrintLineBreak();
    Line(SJIS("　Windows Hardware Quality Lab (WHQL) 認証レベル"));
    // Values 0 and 1 have fixed texts. Any other value is printed as three fields taken from bits
    // 16–23, 8–11 and 0–3; e.g. 0x00120304 prints "18.3.4".
    if (id.WHQLLevel == 0) {
      Line(SJIS("　　　認証されていない。"));
    } else if (id.WHQLLevel == 1) {
      Line(SJIS("　　　WHQL の認証は受けているが、利用できる日付情報はない。"));
    } else {
      OrviLog::Print(SJIS("　　　%u.%u.%u"), (id.WHQLLevel >> 16) & 0xFF, (id.WHQLLevel >> 8) & 0x0F,
                     id.WHQLLevel & 0x0F);
      OrviLog::PrintLineBreak();
    }
  }
  OrviLog::PrintLineBreak();

  // 2. The desktop.
  Heading("現在の画面情報");
  // On failure nothing is printed and desktopMode keeps whatever it held; its Format can still
  // become the adapter format used by the surveys below.
  if (SUCCEEDED(d3d->GetAdapterDisplayMode(0, &s.desktopMode))) {
    OrviLog::Print(SJIS("　　　Width [ %u ]"), s.desktopMode.Width);
    OrviLog::PrintLineBreak();
    OrviLog::Print(SJIS("　　　Height [ %u ]"), s.desktopMode.Height);
    OrviLog::PrintLineBreak();
    OrviLog::Print(SJIS("　　　RefreshRate [ %u ]"), s.desktopMode.RefreshRate);
    OrviLog::PrintLineBreak();
    OrviLog::Print(SJIS("　　　Format [ %s ]"), GetFormatName(s.desktopMode.Format, nullptr));
    OrviLog::PrintLineBreak();
  }
  OrviLog::PrintLineBreak();

  // 3. Modes, one record per size and format with the highest refresh rate.
  Heading("使用可能な画面モードを列挙");
  // The list is rebuilt from empty on each call.
  s.modeCount = 0;
  for (D3DFORMAT f : kBackBufferFormats) {
    UINT count = d3d->GetAdapterModeCount(0, f);
    // A format with no modes prints no heading at all.
    if (count == 0) continue;
    OrviLog::PrintBold(SJIS("　BackBuffer Format [ %s ]"), GetFormatName(f, nullptr));
    OrviLog::PrintLineBreak();
    for (UINT i = 0; i < count; ++i) {
      D3DDISPLAYMODE m{};
      if (FAILED(d3d->EnumAdapterModes(0, f, i, &m))) continue;
      bool known = false;
      // Linear search for the same width, height and format. A repeat only raises the stored
      // refresh rate; e.g. 1024x768 X8R8G8B8 at 60 Hz, then at 75 Hz, leaves one record at 75 Hz,
      // while the log shows 60 Hz because printing happens only at insertion.
      for (int k = 0; k < s.modeCount; ++k) {
        DisplayModeRecord& r = s.modes[k];
        if (r.width == m.Width && r.height == m.Height && r.format == static_cast<std::uint32_t>(m.Format)) {
          if (m.RefreshRate > r.refreshRate) r.refreshRate = m.RefreshRate;
          known = true;
          break;
        }
      }
      if (known) continue;
      // Once kListSize records exist, new sizes are dropped without a log line, but the refresh
      // rates of records already stored are still raised above.
      if (s.modeCount >= Orvi3DState::kListSize) continue;  // the list is full
      s.modes[s.modeCount++] = {m.Width, m.Height, m.RefreshRate, static_cast<std::uint32_t>(m.Format)};
      OrviLog::Print(SJIS("　　　[ %u x %u ] [ %uHz ]"), m.Width, m.Height, m.RefreshRate);
      OrviLog::PrintLineBreak();
    }
  }
  OrviLog::PrintLineBreak();

  // 4. Full-screen modes of the application's screen size.
  Heading("フルスクリーン用ディスプレイモードの検索");
  int width = 0, height = 0;
  bool windowed = true;
  OrviApp::GetScreenInfo(&width, &height, &windowed);
  // Zeroed so that with no match the record's format is D3DFMT_UNKNOWN and prints as "UNKNOWN".
  s.fullScreen16 = {};
  s.fullScreen32 = {};
  // A later match overwrites an earlier one. Modes were collected in the order X8R8G8B8, X1R5G5B5,
  // R5G6B5, so when both 16-bit formats exist at this size, fullScreen16 ends as the R5G6B5
  // record. Each record carries the highest refresh rate seen.
  for (int k = 0; k < s.modeCount; ++k) {
    const DisplayModeRecord& r = s.modes[k];
    if (static_cast<int>(r.width) != width || static_cast<int>(r.height) != height) continue;
    if (r.format == D3DFMT_X8R8G8B8) s.fullScreen32 = r;
    if (r.format == D3DFMT_R5G6B5 || r.format == D3DFMT_X1R5G5B5) s.fullScreen16 = r;
  }
  OrviLog::Print(SJIS("　　　16BitColor [ %s ]"),
                 GetFormatName(static_cast<D3DFORMAT>(s.fullScreen16.format), nullptr));
  OrviLog::PrintLineBreak();
  OrviLog::Print(SJIS("　　　32BitColor [ %s ]"),
                 GetFormatName(static_cast<D3DFORMAT>(s.fullScreen32.format), nullptr));
  OrviLog::PrintLineBreak();
  OrviLog::PrintLineBreak();

  // 5-8. Usable formats.
  D3DFORMAT adapter = s.fullScreen32.format != D3DFMT_UNKNOWN ? static_cast<D3DFORMAT>(s.fullScreen32.format)
                                                               : s.desktopMode.Format;
  // Resets the count, then checks each candidate on the adapter-0 HAL device against the adapter
  // format chosen above: the 32-bit full-screen format if one was found, otherwise the desktop
  // format. Passing formats are appended and logged in candidate order. It captures d3d and
  // adapter by reference, so it reads the format fixed just before it.
  auto survey = [&](const char* heading, const D3DFORMAT* candidates, std::size_t n, DWORD usage,
                    D3DRESOURCETYPE type, D3DFORMAT* list, int* count) {
    Heading(heading);
    *count = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (FAILED(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapter, usage, type, candidates[i]))) continue;
      // Candidates that pass after kListSize entries are skipped silently.
      if (*count >= Orvi3DState::kListSize) continue;
      list[(*count)++] = candidates[i];
      OrviLog::Print(SJIS("　　　[ %s ]"), GetFormatName(candidates[i], nullptr));
      OrviLog::PrintLineBreak();
    }
    OrviLog::PrintLineBreak();
  };
  // The texture and render-target surveys share one candidate list and differ only in the usage
  // flag passed to CheckDeviceFormat.
  survey("使用可能なテクスチャフォーマットを列挙", kTextureCandidates, std::size(kTextureCandidates), 0,
         D3DRTYPE_TEXTURE, s.textureFormats, &s.textureFormatCount);
  survey("使用可能なレンダリングターゲットテクスチャフォーマットを列挙", kTextureCandidates,
         std::size(kTextureCandidates), D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, s.renderTargetFormats,
         &s.renderTargetFormatCount);
  // Depth formats are checked as surfaces, not textures.
  survey("使用可能な深度バッファフォーマットを列挙", kDepthCandidates, std::size(kDepthCandidates),
         D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, s.depthFormats, &s.depthFormatCount);
  return true;
}

// Zeroes the whole summary first, so any field not set below reads 0. Flags become 0/1 through
// Bit, and limits are copied as they are.
void Orvi3D::ReadDeviceCaps(const D3DCAPS9& c, CapsSummary& o) {
  std::memset(&o, 0, sizeof o);
  o.pureDevice = Bit(c.DevCaps, D3DDEVCAPS_PUREDEVICE);
  o.hwTransformAndLight = Bit(c.DevCaps, D3DDEVCAPS_HWTRANSFORMANDLIGHT);
  o.hwRasterization = Bit(c.DevCaps, D3DDEVCAPS_HWRASTERIZATION);
  o.deviceType = c.DeviceType;
  o.minAnisotropic = Bit(c.TextureFilterCaps, D3DPTFILTERCAPS_MINFANISOTROPIC);
  o.magAnisotropic = Bit(c.TextureFilterCaps, D3DPTFILTERCAPS_MAGFANISOTROPIC);
  o.dither = Bit(c.RasterCaps, D3DPRASTERCAPS_DITHER);
  o.depthBias = Bit(c.RasterCaps, D3DPRASTERCAPS_DEPTHBIAS);
  o.wBuffer = Bit(c.RasterCaps, D3DPRASTERCAPS_WBUFFER);
  o.autoGenMipmap = Bit(c.Caps2, D3DCAPS2_CANAUTOGENMIPMAP);
  o.zAlways = Bit(c.ZCmpCaps, D3DPCMPCAPS_ALWAYS);
  o.zEqual = Bit(c.ZCmpCaps, D3DPCMPCAPS_EQUAL);
  o.zGreater = Bit(c.ZCmpCaps, D3DPCMPCAPS_GREATER);
  o.zGreaterEqual = Bit(c.ZCmpCaps, D3DPCMPCAPS_GREATEREQUAL);
  o.zLess = Bit(c.ZCmpCaps, D3DPCMPCAPS_LESS);
  o.zLessEqual = Bit(c.ZCmpCaps, D3DPCMPCAPS_LESSEQUAL);
  o.zNever = Bit(c.ZCmpCaps, D3DPCMPCAPS_NEVER);
  o.zNotEqual = Bit(c.ZCmpCaps, D3DPCMPCAPS_NOTEQUAL);
  // The order here must match blendNames in LogDeviceCaps, because srcBlend[i] and destBlend[i]
  // are printed under blendNames[i]; reordering one array without the other mislabels the report.
  const DWORD blendBits[14] = {D3DPBLENDCAPS_BLENDFACTOR,  D3DPBLENDCAPS_BOTHINVSRCALPHA,
                               D3DPBLENDCAPS_BOTHSRCALPHA, D3DPBLENDCAPS_DESTALPHA,
                               D3DPBLENDCAPS_DESTCOLOR,    D3DPBLENDCAPS_INVDESTALPHA,
                               D3DPBLENDCAPS_INVDESTCOLOR, D3DPBLENDCAPS_INVSRCALPHA,
                               D3DPBLENDCAPS_INVSRCCOLOR,  D3DPBLENDCAPS_ONE,
                               D3DPBLENDCAPS_SRCALPHA,     D3DPBLENDCAPS_SRCALPHASAT,
                               D3DPBLENDCAPS_SRCCOLOR,     D3DPBLENDCAPS_ZERO};
  for (int i = 0; i < 14; ++i) {
    o.srcBlend[i] = Bit(c.SrcBlendCaps, blendBits[i]);
    o.destBlend[i] = Bit(c.DestBlendCaps, blendBits[i]);
  }
  o.cubeMap = Bit(c.TextureCaps, D3DPTEXTURECAPS_CUBEMAP);
  o.mipMap = Bit(c.TextureCaps, D3DPTEXTURECAPS_MIPMAP);
  o.perspective = Bit(c.TextureCaps, D3DPTEXTURECAPS_PERSPECTIVE);
  o.pow2 = Bit(c.TextureCaps, D3DPTEXTURECAPS_POW2);
  o.squareOnly = Bit(c.TextureCaps, D3DPTEXTURECAPS_SQUAREONLY);
  o.addressBorder = Bit(c.TextureAddressCaps, D3DPTADDRESSCAPS_BORDER);
  o.addressClamp = Bit(c.TextureAddressCaps, D3DPTADDRESSCAPS_CLAMP);
  o.addressIndependentUV = Bit(c.TextureAddressCaps, D3DPTADDRESSCAPS_INDEPENDENTUV);
  o.addressMirror = Bit(c.TextureAddressCaps, D3DPTADDRESSCAPS_MIRROR);
  o.addressMirrorOnce = Bit(c.TextureAddressCaps, D3DPTADDRESSCAPS_MIRRORONCE);
  o.addressWrap = Bit(c.TextureAddressCaps, D3DPTADDRESSCAPS_WRAP);
  o.maxAnisotropy = c.MaxAnisotropy;
  o.maxTextureWidth = c.MaxTextureWidth;
  o.maxTextureHeight = c.MaxTextureHeight;
  o.maxTextureRepeat = c.MaxTextureRepeat;
  o.maxTextureAspectRatio = c.MaxTextureAspectRatio;
  // Indexed together with stencilNames in LogDeviceCaps, so both arrays must keep the same order.
  const DWORD stencilBits[9] = {D3DSTENCILCAPS_KEEP,   D3DSTENCILCAPS_ZERO, D3DSTENCILCAPS_REPLACE,
                                D3DSTENCILCAPS_INCRSAT, D3DSTENCILCAPS_DECRSAT, D3DSTENCILCAPS_INVERT,
                                D3DSTENCILCAPS_INCR,   D3DSTENCILCAPS_DECR, D3DSTENCILCAPS_TWOSIDED};
  for (int i = 0; i < 9; ++i) o.stencil[i] = Bit(c.StencilCaps, stencilBits[i]);
  o.maxVertexW = c.MaxVertexW;
  o.guardBandLeft = c.GuardBandLeft;
  o.guardBandTop = c.GuardBandTop;
  o.guardBandRight = c.GuardBandRight;
  o.guardBandBottom = c.GuardBandBottom;
  o.maxPointSize = c.MaxPointSize;
  o.maxPrimitiveCount = c.MaxPrimitiveCount;
  o.maxVertexIndex = c.MaxVertexIndex;
  o.maxTextureBlendStages = c.MaxTextureBlendStages;
  o.maxSimultaneousTextures = c.MaxSimultaneousTextures;
  o.maxActiveLights = c.MaxActiveLights;
  o.maxVertexBlendMatrices = c.MaxVertexBlendMatrices;
  o.maxVertexBlendMatrixIndex = c.MaxVertexBlendMatrixIndex;
  o.vertexShaderVersion = c.VertexShaderVersion;
  o.pixelShaderVersion = c.PixelShaderVersion;
  o.maxVertexShaderConst = c.MaxVertexShaderConst;
  // The caps give these depths as signed values; they are stored unsigned to match the %u
  // printing.
  o.dynamicFlowControlDepth = static_cast<std::uint32_t>(c.VS20Caps.DynamicFlowControlDepth);
  o.staticFlowControlDepth = static_cast<std::uint32_t>(c.VS20Caps.StaticFlowControlDepth);
}

// A null out is ignored. The copy is whatever State().caps holds, which LogDeviceCaps fills.
void Orvi3D::GetCapsSummary(CapsSummary* out) {
  if (out) *out = State().caps;
}

bool Orvi3D::LogDeviceCaps() {
  Orvi3DState& s = State();
  Heading("デバイス能力の取得");
  D3DCAPS9 caps;
  // With no IDirect3D9, or when GetDeviceCaps fails, s.caps is not refreshed and the report below
  // prints its current contents.
  if (s.direct3d && SUCCEEDED(s.direct3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps))) ReadDeviceCaps(caps, s.caps);
  const CapsSummary& c = s.caps;
  Bold("　デバイス能力");
  Flag(c.pureDevice, "ピュアデバイス");
  Flag(c.hwTransformAndLight, "ハードウェアＴｎＬ");
  Flag(c.hwRasterization, "ハードウェアラスタライズ");
  Flag(c.minAnisotropic, "縮小異方性フィルタリング");
  Flag(c.magAnisotropic, "拡大異方性フィルタリング");
  Flag(c.dither, "ディザリング");
  Flag(c.depthBias, "深度バイアス");
  Flag(c.wBuffer, "Ｗバッファ");
  Flag(c.autoGenMipmap, "ミップマップ自動生成");
  Bold("　深度テスト能力");
  Flag(c.zAlways, "深度テスト ALWAYS");
  Flag(c.zEqual, "深度テスト EQUAL");
  Flag(c.zGreater, "深度テスト GREATER");
  Flag(c.zGreaterEqual, "深度テスト GREATER EQUA");
  Flag(c.zLess, "深度テスト LESS");
  Flag(c.zLessEqual, "深度テスト LESS EQUAL");
  Flag(c.zNever, "深度テスト NEVER");
  Flag(c.zNotEqual, "深度テスト NOT EQUAL");
  const char* blendNames[14] = {"BLEND FACTOR",   "BOTH INVSRC",    "BOTH SRC",      "DEST ALPHA",
                                "DEST COLOR",     "INV DEST ALPHA", "INV DEST COLOR", "INV SRC ALPHA",
                                "INV SRC COLOR",  "ONE",            "SRC ALPHA",     "SRC ALPHA SAT",
                                "SRC COLOR",      "ZERO"};
  Bold("　ソースブレンド能力");
  for (int i = 0; i < 14; ++i)
    Flag(c.srcBlend[i], (std::string("ソースブレンド ") + blendNames[i]).c_str());
  Bold("　デストブレンド能力");
  for (int i = 0; i < 14; ++i)
    Flag(c.destBlend[i], (std::string("デストブレンド ") + blendNames[i]).c_str());
  Bold("　テクスチャ能力");
  Flag(c.cubeMap, "キューブマップ");
  Flag(c.mipMap, "ミップマップ");
  Flag(c.perspective, "パースペクティブコレクト");
  // pow2 and squareOnly are restrictions, so they are inverted: ○ means non-power-of-two or
  // non-square textures are allowed.
  Flag(!c.pow2, "２のべき乗以外のテクスチャ");
  Flag(!c.squareOnly, "正方形以外のテクスチャ");
  Flag(c.addressBorder, "テクスチャ BORDER");
  Flag(c.addressClamp, "テクスチャ CLAMP");
  Flag(c.addressIndependentUV, "テクスチャ INDEPENDENT");
  Flag(c.addressMirror, "テクスチャ MIRROR");
  Flag(c.addressMirrorOnce, "テクスチャ MIRROR RONCE");
  Flag(c.addressWrap, "テクスチャ WRAP");
  OrviLog::Print(SJIS("　　　テクスチャ最大横幅 [ %u ]"), c.maxTextureWidth);
  OrviLog::PrintLineBreak();
  OrviLog::Print(SJIS("　　　テクスチャ最大縦幅 [ %u ]"), c.maxTextureHeight);
  OrviLog::PrintLineBreak();
  OrviLog::Print(SJIS("　　　テクスチャ最大リピート数 [ %u ]"), c.maxTextureRepeat);
  OrviLog::PrintLineBreak();
  OrviLog::Print(SJIS("　　　テクスチャ最大アスペクト [ %u ]"), c.maxTextureAspectRatio);
  OrviLog::PrintLineBreak();
  OrviLog::Print(SJIS("　　　テクスチャ異方性の次数 [ %u ]"), c.maxAnisotropy);
  OrviLog::PrintLineBreak();
  Bold("　ステンシル能力");
  const char* stencilNames[9] = {"KEEP", "ZERO", "REPLACE", "INCRSAT", "DECRSAT",
                                 "INVERT", "INCR", "DECR", "TWO SIDED"};
  for (int i = 0; i < 9; ++i) Flag(c.stencil[i], (std::string("ステンシル ") + stencilNames[i]).c_str());
  Bold("　その他");
  // The float values are widened to double for %lf.
  OrviLog::Print(SJIS("　　　最大ｗ値 [ %lf ]"), static_cast<double>(c.maxVertexW));
  OrviLog::PrintLineBreak();
  OrviLog::Print(SJIS("　　　ガードバンド　左 [ %.3lf ]"), static_cast<double>(c.guardBandLeft));
  OrviLog::PrintLineBreak();
  OrviLog::Print(SJIS("　　　ガードバンド　上 [ %.3lf ]"), static_cast<double>(c.guardBandTop));
  OrviLog::PrintLineBreak();
  OrviLog::Print(SJIS("　　　ガードバンド　右 [ %.3lf ]"), static_cast<double>(c.guardBandRight));
  OrviLog::PrintLineBreak();
  OrviLog::Print(SJIS("　　　ガードバンド　下 [ %.3lf ]"), static_cast<double>(c.guardBandBottom));
  OrviLog::PrintLineBreak();
  // The remaining counts and shader versions are printed from the same summary by
  // LogDeviceInfoBlock.
  LogDeviceInfoBlock(c);
  OrviLog::PrintLineBreak();
  return true;
}

void Orvi3D::LogDeviceInfoBlock(const CapsSummary& c) {
  // Converts the UTF-8 format through SJIS, prints one unsigned value and ends the line.
  auto u = [](const char* utf8, std::uint32_t v) {
    OrviLog::Print(SJIS(utf8), v);
    OrviLog::PrintLineBreak();
  };
  OrviLog::Print(SJIS("　　　ポイントサイズ [ %.3lf ]"), static_cast<double>(c.maxPointSize));
  OrviLog::PrintLineBreak();
  u("　　　最大プリミティブ数 [ %u ]", c.maxPrimitiveCount);
  u("　　　最大インデックス数 [ %u ]", c.maxVertexIndex);
  u("　　　最大テクスチャステージ数 [ %u ]", c.maxTextureBlendStages);
  u("　　　最大マルチテクスチャ数 [ %u ]", c.maxSimultaneousTextures);
  u("　　　最大ハードウェアライト数 [ %u ]", c.maxActiveLights);
  u("　　　最大ブレンドマトリックス数 [ %u ]", c.maxVertexBlendMatrices);
  u("　　　最大ブレンドインデックス数 [ %u ]", c.maxVertexBlendMatrixIndex);
  u("　　　最大頂点シェーダー定数数 [ %u ]", c.maxVertexShaderConst);
  // The low word carries the major version in bits 8–15 and the minor in bits 0–7, and the high
  // word is ignored; e.g. 0xFFFE0300 prints "3.0".
  OrviLog::Print(SJIS("　　　頂点シェーダーバージョン [ %u.%u ]"), (c.vertexShaderVersion >> 8) & 0xFF,
                 c.vertexShaderVersion & 0xFF);
  OrviLog::PrintLineBreak();
  OrviLog::Print(SJIS("　　　ピクセルシェーダーバージョン[ %u.%u ]"), (c.pixelShaderVersion >> 8) & 0xFF,
                 c.pixelShaderVersion & 0xFF);
  OrviLog::PrintLineBreak();
  u("　　　動的フロー制御命令のネスティング [ %u ]", c.dynamicFlowControlDepth);
  u("　　　静的フロー制御命令のネスティング [ %u ]", c.staticFlowControlDepth);
}

// Scans kFormatNames linearly, falling back to "UNKNOWN". The result points into one static
// 32-byte buffer that the next call overwrites. A non-null copyTo must hold at least 16 bytes and
// receives at most 15 characters plus the terminator.
const char* Orvi3D::GetFormatName(D3DFORMAT format, char* copyTo) {
  static char buffer[32];
  const char* name = "UNKNOWN";
  for (const FormatName& f : kFormatNames) {
    if (f.format == format) {
      name = f.name;
      break;
    }
  }
  std::snprintf(buffer, sizeof buffer, "%s", name);
  if (copyTo) std::snprintf(copyTo, 16, "%s", name);
  return buffer;
}

// Exact match on the HRESULT, with a fallback text for unlisted codes. The text is converted
// through SJIS into a static 512-byte buffer that every call reuses; snprintf truncates anything
// longer.
const char* Orvi3D::GetErrorText(HRESULT result) {
  static char buffer[512];
  const char* utf8 = "未知のエラー。";
  for (const ErrorText& e : kErrorTexts) {
    if (e.result == result) {
      utf8 = e.utf8;
      break;
    }
  }
  std::snprintf(buffer, sizeof buffer, "%s", SJIS(utf8));
  return buffer;
}
