// The shader pack, the programmable-path set-up, the constant mirror and
// shader handles.
#include "tarvo/graphics/shader_pack.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/cp932.h"
#include "tarvo/core/log.h"
#include "tarvo/core/memory.h"
#include "tarvo/graphics/device_state_cache.h"
#include "tarvo/graphics/draw_target_access.h"
#include "tarvo/graphics/graphics_device.h"
#include "tarvo/graphics/graphics_hooks.h"

ShaderPackState g_shaderPack;

namespace {

constexpr char kPackMember[] = "TvShaderPack.bin";
constexpr int kVertexSetupEntry = 32774;
constexpr int kPixelSetupEntry = 2454;

IDirect3DDevice9* Dev() { return g_graphics.device; }
bool Programmable() { return g_graphics.programmableShaders != 0 && Dev() != nullptr; }

HandleTable* Handles() {
  ShaderPackState& p = g_shaderPack;
  if (p.tableReady == 0) {
    InitHandleTable(&p.table, HANDLE_SHADER, p.slots, kShaderHandleCount, HANDLE_SLOT_HIGH_WATER, 0);
    p.tableReady = 1;
  }
  return &p.table;
}

template <typename T>
void ReleaseInto(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

std::uint16_t Read16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Read32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Whether an entry's code is a token stream of its kind (vertex or pixel) of
// shader model 2 or later that ends within the entry: the version token,
// then each instruction by its stated length (each comment by its own) up
// to the end token, which is the entry's last token. Declarations and
// definitions have their fixed lengths. The device is handed the code with
// no size and reads to its end token, so code that does not end inside its
// entry would be read past the member. (Shader model 1 states no lengths.)
bool CodeEndsInEntry(const unsigned char* code, std::size_t size, bool vertex) {
  // The end token, and the opcodes of comments, declarations and the integer, boolean and float
  // definitions whose lengths are checked below.
  constexpr std::uint32_t kEnd = 0x0000FFFFu;
  constexpr std::uint16_t kComment = 0xFFFE, kDcl = 31, kDefB = 47, kDefI = 48, kDef = 81;
  // A valid entry has at least the version token and the end token, so it is at least 8 bytes, in
  // whole 4-byte tokens.
  if (size % 4 != 0 || size < 8) return false;
  const std::size_t count = size / 4;
  const std::uint32_t version = Read32(code);
  // The high 16 bits must mark the kind asked for, and the major version byte must be at least 2,
  // because only from model 2 on does each instruction token state its own length.
  if ((version >> 16) != (vertex ? 0xFFFEu : 0xFFFFu) || ((version >> 8) & 0xFF) < 2) return false;
  // i is the index of the next token, and each pass steps over one instruction and its operands.
  // For example, with 4 tokens (version, an instruction of length 1, its operand, end): the
  // instruction at 1 takes i to 2, its length of 1 fits the 2 tokens left, so i becomes 3, and the
  // end token read there leaves i at 4, which equals count.
  for (std::size_t i = 1; i < count;) {
    const std::uint32_t token = Read32(code + 4 * i++);
    // An end token is accepted only as the last token. An end token found earlier means there are
    // trailing bytes, and the entry is rejected.
    if (token == kEnd) return i == count;
    const std::uint16_t op = static_cast<std::uint16_t>(token & 0xFFFF);
    // Bits 24 to 27 give the instruction's length in tokens. A comment instead keeps its length in
    // bits 16 to 30, which the next step reads.
    std::size_t length = (token >> 24) & 15;
    if (op == kComment) {
      length = (token >> 16) & 0x7FFF;
    } else if ((token & 0x80000000u) != 0 || ((op == kDcl || op == kDefB) && length != 2) ||
               ((op == kDef || op == kDefI) && length != 5)) {
      return false;
    }
    // Operands that would run past the entry fail here, before i moves beyond count.
    if (length > count - i) return false;
    i += length;
  }
  // Running out of tokens without meeting an end token fails the entry.
  return false;
}

// Spans are half-open [begin, end) and empty when begin equals end. For example, widening an empty
// span by 5 gives {5, 6}, and then widening by 2 gives {2, 6}.
void Widen(ShaderPackSpan& span, int entry) {
  if (span.begin == span.end) {
    span = {entry, entry + 1};
    return;
  }
  span.begin = std::min(span.begin, entry);
  span.end = std::max(span.end, entry + 1);
}

// Nulls the entries of a span and empties it.
template <typename T>
void ClearSpan(T* table, ShaderPackSpan& span) {
  // Only the entries inside the span are nulled, so entries outside it must already be null.
  if (span.end > span.begin) std::fill(table + span.begin, table + span.end, nullptr);
  span = {0, 0};
}

// Points the code tables into the member; false when a size runs past it
// or an entry's code does not end inside it. The tables are all null
// before (entries of size 0 stay so), and four sizes of 0 are passed over
// at once: most of a pack's entries have no code.
bool BuildCodeTables() {
  // Groups of four never straddle the boundary between vertex and pixel entries, and they never
  // read past the size table.
  static_assert(kVertexShaderEntries % 4 == 0 && kPixelShaderEntries % 4 == 0);
  ShaderPackState& p = g_shaderPack;
  // The member begins with one little-endian 16-bit size per entry: the vertex entries first, then
  // the pixel entries.
  const unsigned char* sizes = p.member;
  // Code is packed in entry order with no gaps, so each nonzero size moves the read position. For
  // example, sizes 0,0,0,0,12,0,8 put entry 4 at kShaderPackCodeStart and entry 6 twelve bytes
  // later.
  std::size_t position = kShaderPackCodeStart;
  const std::size_t end = static_cast<std::size_t>(p.memberSize);
  for (int i = 0; i < kVertexShaderEntries + kPixelShaderEntries; ++i) {
    if (i % 4 == 0) {
      std::uint64_t four = 0;
      // The eight bytes of four sizes are read at once. A zero result means all four are empty,
      // and i += 3 together with the loop's ++i skips to the next group.
      std::memcpy(&four, sizes + 2 * i, sizeof(four));
      if (four == 0) {
        i += 3;
        continue;
      }
    }
    const std::uint16_t size = Read16(sizes + 2 * i);
    if (size == 0) continue;
    const bool vertex = i < kVertexShaderEntries;
    // A single bad entry fails the whole table. LoadShaderPack then frees the pack, which nulls
    // the entries already set through their spans.
    if (position + size > end || !CodeEndsInEntry(p.member + position, size, vertex)) return false;
    // The code pointers point into p.member, so they stay valid only until FreeShaderPack frees
    // the member.
    const auto* code = reinterpret_cast<const DWORD*>(p.member + position);
    if (vertex) {
      p.vertexCode[i] = code;
      Widen(p.vertexCodeSpan, i);
    } else {
      p.pixelCode[i - kVertexShaderEntries] = code;
      Widen(p.pixelCodeSpan, i - kVertexShaderEntries);
    }
    position += size;
  }
  return true;
}

// A count of 0 or less, or no device, sends nothing. Both senders hand the device count whole
// float4 registers.
void SendVertexF(int start, const float (*values)[4], int count) {
  if (Dev() != nullptr && count > 0) Dev()->SetVertexShaderConstantF(start, &values[0][0], count);
}
void SendPixelF(int start, const float (*values)[4], int count) {
  if (Dev() != nullptr && count > 0) Dev()->SetPixelShaderConstantF(start, &values[0][0], count);
}

// Copies count float4 values into a mirror of `size` registers.
void Mirror(float (*mirror)[4], int size, int start, const float (*values)[4], int count) {
  // Bad input is dropped silently, and count is trimmed so the copy stays within the mirror's size
  // registers.
  if (values == nullptr || start < 0 || count <= 0 || start >= size) return;
  if (count > size - start) count = size - start;
  std::memcpy(mirror[start], values, static_cast<std::size_t>(count) * sizeof(float[4]));
}

}  // namespace

// Only the pointer is kept, so the image must stay readable until LoadShaderPack has decompressed
// it. A null image or a size of 0 or less is stored as a size of 0.
void SetShaderPackImage(const unsigned char* image, int size) {
  g_shaderPack.storedImage = image;
  g_shaderPack.storedImageSize = image != nullptr && size > 0 ? size : 0;
}

// This is the cleanup for every failure in LoadShaderPack. It empties the code tables and shader
// slots only within their spans.
int FreeShaderPack() {
  ShaderPackState& p = g_shaderPack;
  CloseArchive(&p.archive);
  if (p.image != nullptr) FreeMemory(p.image);
  if (p.member != nullptr) FreeMemory(p.member);
  p.image = nullptr;
  p.member = nullptr;
  p.memberSize = 0;
  ClearSpan(p.vertexCode, p.vertexCodeSpan);
  ClearSpan(p.pixelCode, p.pixelCodeSpan);
  // Shader objects still in the tables are forgotten, not released (the
  // device may be gone); ReleasePackShaders comes first.
  ClearSpan(p.vertexShaders, p.vertexShaderSpan);
  ClearSpan(p.pixelShaders, p.pixelShaderSpan);
  return 0;
}

// Returns 1 when the pack is loaded, including when it was loaded already, and 0 when there is no
// stored image or any step fails. A failure leaves nothing allocated.
int LoadShaderPack() {
  ShaderPackState& p = g_shaderPack;
  if (p.member != nullptr) return 1;
  ClearArchive(&p.archive);
  if (p.storedImage == nullptr) return 0;
  auto fail = [&]() {
    FreeShaderPack();
    return 0;
  };
  // Each decompression runs twice: first with no buffer to learn the size, then into a buffer of
  // that size, and the second result must equal the first.
  const int imageSize =
      DecompressArchiveDataChecked(p.storedImage, static_cast<std::size_t>(p.storedImageSize), nullptr, 0);
  if (imageSize <= 0) return fail();
  p.image = static_cast<unsigned char*>(TV_ALLOC(imageSize));
  if (p.image == nullptr ||
      DecompressArchiveDataChecked(p.storedImage, static_cast<std::size_t>(p.storedImageSize), p.image,
                                   static_cast<std::size_t>(imageSize)) != imageSize ||
      OpenArchiveFromMemory(&p.archive, p.image, imageSize, nullptr) != 0)
    return fail();
  int position = 0;
  int stored = 0;
  if (FindArchiveFile(&p.archive, kPackMember, &position, &stored) != 0) return fail();
  // The member's compressed bytes are taken to run at most to the end of the image.
  const std::size_t available = static_cast<std::size_t>(imageSize - position);
  const int memberSize = DecompressArchiveDataChecked(p.image + position, available, nullptr, 0);
  // The size tables alone take the bytes before the code.
  if (memberSize < kShaderPackCodeStart) return fail();
  p.member = static_cast<unsigned char*>(TV_ALLOC(memberSize));
  if (p.member == nullptr) return fail();
  if (DecompressArchiveDataChecked(p.image + position, available, p.member,
                                   static_cast<std::size_t>(memberSize)) != memberSize)
    return fail();
  p.memberSize = memberSize;
  if (!BuildCodeTables()) return fail();
  return 1;
}

// Unbinds both shaders and nulls the state cache's copies before releasing, so that neither the
// device nor the cache keeps a shader this releases. Only slots inside the spans are released.
int ReleasePackShaders() {
  ShaderPackState& p = g_shaderPack;
  if (Dev() != nullptr) {
    Dev()->SetVertexShader(nullptr);
    Dev()->SetPixelShader(nullptr);
    g_graphics.cache.vertexShader = nullptr;
    g_graphics.cache.pixelShader = nullptr;
  }
  for (int i = p.vertexShaderSpan.begin; i < p.vertexShaderSpan.end; ++i) ReleaseInto(p.vertexShaders[i]);
  for (int i = p.pixelShaderSpan.begin; i < p.pixelShaderSpan.end; ++i) ReleaseInto(p.pixelShaders[i]);
  p.vertexShaderSpan = {0, 0};
  p.pixelShaderSpan = {0, 0};
  return 0;
}

// Programmable shaders are used only when both model 2.0 flags are set, the pack loads, a device
// exists, and both setup shaders are created. Otherwise the flag stays 0.
int SetupProgrammableShaders() {
  GraphicsDeviceState& g = g_graphics;
  ShaderPackState& p = g_shaderPack;
  ReleasePackShaders();
  g.programmableShaders = 0;
  if (g.vertexShader20 != 0 && g.pixelShader20 != 0) {
    g.programmableShaders = 1;
    // Loading the pack is attempted only when it is not already loaded. A failed load is logged
    // and turns the programmable path off.
    if (p.member == nullptr && LoadShaderPack() == 0) {
      WriteLog(SJIS("シェーダーコードを展開するメモリ領域の確保に失敗しました\n"));
      g.programmableShaders = 0;
    } else if (Dev() != nullptr) {
      const DWORD* vs = p.vertexCode[kVertexSetupEntry];
      const DWORD* ps = p.pixelCode[kPixelSetupEntry];
      // The spans are widened before creation, so ReleasePackShaders covers these slots even when
      // a creation fails and leaves its slot null.
      Widen(p.vertexShaderSpan, kVertexSetupEntry);
      Widen(p.pixelShaderSpan, kPixelSetupEntry);
      if (vs == nullptr || FAILED(Dev()->CreateVertexShader(vs, &p.vertexShaders[kVertexSetupEntry])))
        g.programmableShaders = 0;
      if (ps == nullptr || FAILED(Dev()->CreatePixelShader(ps, &p.pixelShaders[kPixelSetupEntry])))
        g.programmableShaders = 0;
    } else {
      g.programmableShaders = 0;
    }
  }
  WriteLog(g.programmableShaders != 0 ? SJIS("プログラマブルシェーダーを使用します\n")
                                      : SJIS("プログラマブルシェーダーを使用しません\n"));
  static const float kVertexC0[1][4] = {{0.0f, 1.0f, 0.0f, 0.0f}};
  static const float kPixelC0[1][4] = {{0.0f, 0.5f, 1.0f, 2.0f}};
  // Register 0 is set even when programmable shaders are off. The values then go only to the
  // mirror, and FlushShaderConstants sends them later.
  SetVertexShaderConstants(1, 0, kVertexC0);
  SetPixelShaderConstants(1, 0, kPixelC0);
  return 0;
}

int CreateShaderVertexDeclarations() {
  ShaderPackState& p = g_shaderPack;
  ReleaseShaderDeclarations();
  if (Dev() == nullptr) return 0;
  struct Base {
    D3DVERTEXELEMENT9 elements[10];
    int count;
    int end;
  };
  auto e = [](WORD offset, BYTE type, BYTE usage, BYTE index) {
    return D3DVERTEXELEMENT9{0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index};
  };
  const BYTE F2 = D3DDECLTYPE_FLOAT2, F3 = D3DDECLTYPE_FLOAT3, F4 = D3DDECLTYPE_FLOAT4,
             C = D3DDECLTYPE_D3DCOLOR, U4 = D3DDECLTYPE_UBYTE4;
  const BYTE POS = D3DDECLUSAGE_POSITION, NRM = D3DDECLUSAGE_NORMAL, COL = D3DDECLUSAGE_COLOR,
             IDX = D3DDECLUSAGE_BLENDINDICES, WGT = D3DDECLUSAGE_BLENDWEIGHT, TEX = D3DDECLUSAGE_TEXCOORD;
  // Indexed as [s][k]. The first s set carries one normal and the second carries three. k selects
  // no blend data, one index and weight pair, or two pairs. count is the number of elements, and
  // end is the byte offset where texture coordinates begin.
  const Base bases[2][3] = {
      {{{e(0, F3, POS, 0), e(12, F3, NRM, 0), e(24, C, COL, 0), e(28, C, COL, 1)}, 4, 32},
       {{e(0, F3, POS, 0), e(12, U4, IDX, 0), e(16, F4, WGT, 0), e(32, F3, NRM, 0), e(44, C, COL, 0),
         e(48, C, COL, 1)},
        6,
        52},
       {{e(0, F3, POS, 0), e(12, U4, IDX, 0), e(16, U4, IDX, 1), e(20, F4, WGT, 0), e(36, F4, WGT, 1),
         e(52, F3, NRM, 0), e(64, C, COL, 0), e(68, C, COL, 1)},
        8,
        72}},
      {{{e(0, F3, POS, 0), e(12, F3, NRM, 0), e(24, F3, NRM, 1), e(36, F3, NRM, 2), e(48, C, COL, 0),
         e(52, C, COL, 1)},
        6,
        56},
       {{e(0, F3, POS, 0), e(12, U4, IDX, 0), e(16, F4, WGT, 0), e(32, F3, NRM, 0), e(44, F3, NRM, 1),
         e(56, F3, NRM, 2), e(68, C, COL, 0), e(72, C, COL, 1)},
        8,
        76},
       {{e(0, F3, POS, 0), e(12, U4, IDX, 0), e(16, U4, IDX, 1), e(20, F4, WGT, 0), e(36, F4, WGT, 1),
         e(52, F3, NRM, 0), e(64, F3, NRM, 1), e(76, F3, NRM, 2), e(88, C, COL, 0), e(92, C, COL, 1)},
        10,
        96}}};
  const D3DVERTEXELEMENT9 endElement = D3DDECL_END();
  for (int s = 0; s < 2; ++s) {
    for (int k = 0; k < 3; ++k) {
      // n float4 texture coordinates, from 0 to 8, follow each base at 16 bytes apiece. For
      // example, bases[0][1] with n = 2 puts TEXCOORD0 at 52 and TEXCOORD1 at 68. That makes 2 x 3
      // x 9 = 54 declarations, and the longest list is 10 + 8 + 1 = 19 elements, which fits in 24.
      for (int n = 0; n < 9; ++n) {
        const Base& b = bases[s][k];
        D3DVERTEXELEMENT9 list[24];
        int count = 0;
        for (int i = 0; i < b.count; ++i) list[count++] = b.elements[i];
        for (int i = 0; i < n; ++i)
          list[count++] = e(static_cast<WORD>(b.end + 16 * i), F4, TEX, static_cast<BYTE>(i));
        list[count] = endElement;
        Dev()->CreateVertexDeclaration(list, &p.declarations[s][k][n]);
      }
    }
  }
  const D3DVERTEXELEMENT9 extra[] = {e(0, F3, POS, 0), e(12, F3, NRM, 0), e(24, C, COL, 0),
                                     e(28, C, COL, 1), e(32, F2, TEX, 0), e(36, F2, TEX, 1),
                                     endElement};
  Dev()->CreateVertexDeclaration(extra, &p.extraDeclaration);
  return 0;
}

// Without a device nothing is released and the pointers are kept.
int ReleaseShaderDeclarations() {
  ShaderPackState& p = g_shaderPack;
  if (Dev() == nullptr) return 0;
  Dev()->SetVertexShader(nullptr);
  Dev()->SetPixelShader(nullptr);
  g_graphics.cache.vertexShader = nullptr;
  g_graphics.cache.pixelShader = nullptr;
  for (auto& bySkin : p.declarations)
    for (auto& byKind : bySkin)
      for (auto*& d : byKind) ReleaseInto(d);
  ReleaseInto(p.extraDeclaration);
  // The volume texture is made per device with the declarations.
  ReleaseInto(p.maxBrightness);
  return 0;
}

// Raises a colour to full brightness while keeping its hue. The channels are clamped to 0 to 255,
// the largest channel becomes 255, and the saturation (M - m) / M is kept. Integer division
// truncates, so 200, 100, 50 gives s = 150 * 255 / 200 = 191, blue 255 - 191 = 64, and green 255 -
// 191 * (255 - 85) / 255 = 128, for 255, 128, 64.
void ToMaxBrightnessColor(int r, int g, int b, std::uint8_t* outR, std::uint8_t* outG,
                          std::uint8_t* outB) {
  if (r > 255) r = 255;
  if (g > 255) g = 255;
  if (b > 255) b = 255;
  if (r < 0) r = 0;
  if (g < 0) g = 0;
  if (b < 0) b = 0;
  int c[3] = {r, g, b};
  const int M = std::max(r, std::max(g, b));
  const int m = std::min(r, std::min(g, b));
  // Black and greys become white before the divisions by M and M - m.
  if (M == 0 || M == m) {
    *outR = *outG = *outB = 255;
    return;
  }
  const int s = (M - m) * 255 / M;
  int out[3];
  for (int i = 0; i < 3; ++i) {
    if (c[i] == M) {
      out[i] = 255;
    } else if (c[i] == m) {
      out[i] = 255 - s;
    } else {
      // The middle channel's place between m and M is scaled to 0 to 255 and then mapped onto the
      // range from 255 - s to 255.
      out[i] = 255 - s * (255 - (c[i] - m) * 255 / (M - m)) / 255;
    }
  }
  *outR = static_cast<std::uint8_t>(out[0]);
  *outG = static_cast<std::uint8_t>(out[1]);
  *outB = static_cast<std::uint8_t>(out[2]);
}

// Builds a 128-cubed lookup in system memory and copies it to a default-pool texture with
// UpdateTexture. Any failure releases whatever was made. p.maxBrightness is set only on success
// and is released first, so a failed rebuild leaves it null.
int CreateMaxBrightnessVolumeTexture() {
  ShaderPackState& p = g_shaderPack;
  if (Dev() == nullptr) return -1;
  ReleaseInto(p.maxBrightness);
  IDirect3DVolumeTexture9* device = nullptr;
  IDirect3DVolumeTexture9* system = nullptr;
  // X8R8G8B8 is little-endian, so each texel is written in byte order B, G, R, X.
  if (FAILED(Dev()->CreateVolumeTexture(128, 128, 128, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &device,
                                        nullptr))) {
    return WriteLog(SJIS("RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しました\n"));
  }
  if (FAILED(Dev()->CreateVolumeTexture(128, 128, 128, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &system,
                                        nullptr))) {
    device->Release();
    return WriteLog(
        SJIS("RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャの作成に失敗しました\n"));
  }
  D3DLOCKED_BOX box{};
  if (FAILED(system->LockBox(0, &box, nullptr, 0)) || box.pBits == nullptr) {
    system->Release();
    device->Release();
    return WriteLog(
        SJIS("RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャのロックに失敗しました\n"));
  }
  for (int z = 0; z < 128; ++z) {
    for (int y = 0; y < 128; ++y) {
      auto* row = static_cast<std::uint8_t*>(box.pBits) + static_cast<std::size_t>(z) * box.SlicePitch +
                  static_cast<std::size_t>(y) * box.RowPitch;
      for (int x = 0; x < 128; ++x) {
        std::uint8_t r = 255, g = 255, b = 255;
        // x, y and z index red, green and blue at twice their value (0 to 254). The 8-cubed corner
        // of the darkest colours, each channel below 16, is written as white.
        if (!(x < 8 && y < 8 && z < 8)) ToMaxBrightnessColor(2 * x, 2 * y, 2 * z, &r, &g, &b);
        row[4 * x + 0] = b;
        row[4 * x + 1] = g;
        row[4 * x + 2] = r;
        row[4 * x + 3] = 255;
      }
    }
  }
  system->UnlockBox(0);
  const HRESULT updated = Dev()->UpdateTexture(system, device);
  system->Release();
  if (FAILED(updated)) {
    device->Release();
    return -1;
  }
  p.maxBrightness = device;
  return 0;
}

// p.userConstants records which set the device's registers hold: 0 for the engine mirror, any
// other value for the user's stores. Nothing is sent when the set asked for is already there or
// the programmable path is off.
int FlushShaderConstants(int user) {
  ShaderPackState& p = g_shaderPack;
  if (!Programmable() || user == p.userConstants) return 0;
  // Switching to the user set sends only each stored range, starting at its start register within
  // the store.
  if (user != 0) {
    auto sendF = [](bool vertex, const ShaderConstantRange& r, const float (*store)[4]) {
      if (r.count == 0) return;
      if (vertex) {
        Dev()->SetVertexShaderConstantF(r.start, &store[r.start][0], r.count);
      } else {
        Dev()->SetPixelShaderConstantF(r.start, &store[r.start][0], r.count);
      }
    };
    sendF(true, p.userVertexF, p.userVertexFStore);
    if (p.userVertexI.count != 0)
      Dev()->SetVertexShaderConstantI(p.userVertexI.start, &p.userVertexIStore[p.userVertexI.start][0],
                                      p.userVertexI.count);
    if (p.userVertexB.count != 0)
      Dev()->SetVertexShaderConstantB(p.userVertexB.start, &p.userVertexBStore[p.userVertexB.start],
                                      p.userVertexB.count);
    sendF(false, p.userPixelF, p.userPixelFStore);
    if (p.userPixelI.count != 0)
      Dev()->SetPixelShaderConstantI(p.userPixelI.start, &p.userPixelIStore[p.userPixelI.start][0],
                                     p.userPixelI.count);
    if (p.userPixelB.count != 0)
      Dev()->SetPixelShaderConstantB(p.userPixelB.start, &p.userPixelBStore[p.userPixelB.start],
                                     p.userPixelB.count);
  } else {
    // Switching back resends the whole engine mirror, because the user's values may have
    // overwritten any register.
    SendVertexF(0, p.vertexConstants, kVertexConstantCount);
    SendPixelF(0, p.pixelConstants, kPixelConstantCount);
  }
  p.userConstants = user;
  return 0;
}

// The count is trimmed to the registers left after start. If the device holds user constants, the
// engine mirror is restored first so that no register is left with a user value. The mirror is
// updated whether or not anything is sent.
void SetVertexShaderConstants(int count, int start, const float (*values)[4]) {
  ShaderPackState& p = g_shaderPack;
  if (values == nullptr || start < 0 || count <= 0 || start >= kVertexConstantCount) return;
  if (count > kVertexConstantCount - start) count = kVertexConstantCount - start;
  if (Programmable()) {
    if (p.userConstants != 0) FlushShaderConstants(0);
    SendVertexF(start, values, count);
  }
  Mirror(p.vertexConstants, kVertexConstantCount, start, values, count);
}

void SetPixelShaderConstants(int count, int start, const float (*values)[4]) {
  ShaderPackState& p = g_shaderPack;
  if (values == nullptr || start < 0 || count <= 0 || start >= kPixelConstantCount) return;
  if (count > kPixelConstantCount - start) count = kPixelConstantCount - start;
  if (Programmable()) {
    if (p.userConstants != 0) FlushShaderConstants(0);
    SendPixelF(start, values, count);
  }
  Mirror(p.pixelConstants, kPixelConstantCount, start, values, count);
}

// CreateShaderHandle allocates each record at sizeof(ShaderHandleRecord), so a record found in
// this table has that layout.
ShaderHandleRecord* FindShaderHandle(ObjectHandle handle) {
  return reinterpret_cast<ShaderHandleRecord*>(FindHandleRecord(Handles(), handle));
}

namespace {
void MakeShaderObject(ShaderHandleRecord* r) {
  // Does nothing without a device or code, or when an object already exists, so a recreate
  // rebuilds only the released objects. A failed creation leaves the object null.
  if (Dev() == nullptr || r->code == nullptr || r->object != nullptr) return;
  if (r->vertex != 0) {
    IDirect3DVertexShader9* s = nullptr;
    if (SUCCEEDED(Dev()->CreateVertexShader(r->code, &s))) r->object = s;
  } else {
    IDirect3DPixelShader9* s = nullptr;
    if (SUCCEEDED(Dev()->CreatePixelShader(r->code, &s))) r->object = s;
  }
}
}  // namespace

// The code is kept only by pointer and rebuilt from it on recreate, so it must stay valid for the
// handle's life. A handle is returned even when no object could be made yet.
ObjectHandle CreateShaderHandle(const DWORD* code, int vertex) {
  if (code == nullptr) return -1;
  HandleRecord* h = nullptr;
  const ObjectHandle handle =
      CreateHandleRecord(Handles(), static_cast<int>(sizeof(ShaderHandleRecord)), &h, nullptr);
  if (handle < 0) return -1;
  auto* r = reinterpret_cast<ShaderHandleRecord*>(h);
  r->vertex = vertex != 0 ? 1 : 0;
  r->code = code;
  MakeShaderObject(r);
  return handle;
}

int DeleteShaderHandle(ObjectHandle handle) {
  ShaderHandleRecord* r = FindShaderHandle(handle);
  if (r == nullptr) return -1;
  ReleaseInto(r->object);
  DetachHandleSlot(Handles(), HandleIndex(handle));
  FreeMemory(r);
  return 0;
}

int DeleteAllShaderHandles() {
  // Nothing is deleted before the graphics system has started. Each record in the table's slots up
  // to highWater is deleted.
  if (g_graphics.started == 0) return 0;
  HandleTable* t = Handles();
  for (int i = 0; i < t->highWater; ++i) {
    HandleRecord* h = t->slots[i];
    if (h != nullptr) DeleteShaderHandle(h->handle);
  }
  return 0;
}

// Keeps the records and their code but drops the device objects. RecreateShaderHandleObjects makes
// them again from that code.
int ReleaseShaderHandleObjects() {
  HandleTable* t = Handles();
  for (int i = 0; i < t->highWater; ++i)
    if (auto* r = reinterpret_cast<ShaderHandleRecord*>(t->slots[i])) ReleaseInto(r->object);
  return 0;
}

int RecreateShaderHandleObjects() {
  HandleTable* t = Handles();
  for (int i = 0; i < t->highWater; ++i)
    if (auto* r = reinterpret_cast<ShaderHandleRecord*>(t->slots[i])) MakeShaderObject(r);
  return 0;
}

// ---- The mirror of the fixed-function states --------------------------------

namespace {

constexpr int kShaderLights = 4;

// Every fixed-function mirror goes through these helpers, so the values are both mirrored and,
// when the programmable path is on, sent to the device.
void SetVertexRegister(int reg, float x, float y, float z, float w) {
  const float v[1][4] = {{x, y, z, w}};
  SetVertexShaderConstants(1, reg, v);
}
void SetPixelRegister(int reg, float x, float y, float z, float w) {
  const float v[1][4] = {{x, y, z, w}};
  SetPixelShaderConstants(1, reg, v);
}
void SetVertexRegister(int reg, const D3DCOLORVALUE& c) { SetVertexRegister(reg, c.r, c.g, c.b, c.a); }
void SetPixelRegister(int reg, const D3DCOLORVALUE& c) { SetPixelRegister(reg, c.r, c.g, c.b, c.a); }

// Four registers from a matrix, transposed (row i of the result is column i).
void SetTransposed(int reg, const Mat4* m) {
  float t[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) t[i][j] = m->m[j][i];
  SetVertexShaderConstants(4, reg, t);
}

// Only registers 0 to 15 are taken. A range that would pass 16 is dropped whole rather than
// trimmed.
void SetVertexBools(int start, const BOOL* values, int count) {
  ShaderPackState& p = g_shaderPack;
  if (start < 0 || count <= 0 || start + count > 16) return;
  if (Programmable()) {
    if (p.userConstants != 0) FlushShaderConstants(0);
    Dev()->SetVertexShaderConstantB(static_cast<UINT>(start), values, static_cast<UINT>(count));
  }
  std::memcpy(&p.vertexBools[start], values, static_cast<std::size_t>(count) * sizeof(BOOL));
}

// Position and direction of shader light i in view space.
void SetLightPlacement(int i, const D3DLIGHT9& light) {
  ShaderPackState& p = g_shaderPack;
  // An identity matrix stands in until a view matrix has been mirrored.
  Mat4 identity{};
  for (int k = 0; k < 4; ++k) identity.m[k][k] = 1.0f;
  const Mat4* view = p.viewSet != 0 ? &p.view : &identity;
  const Vector3 position{light.Position.x, light.Position.y, light.Position.z};
  const Vector3 direction{light.Direction.x, light.Direction.y, light.Direction.z};
  Vector3 pv{}, dv{};
  TransformPointByMatrix(&pv, &position, view);
  TransformDirectionByMatrix(&dv, &direction, view);
  // Light i takes vertex registers 14 + 7i to 20 + 7i: position with w = 1, then direction with w
  // = 0, so the direction ignores translation.
  SetVertexRegister(14 + 7 * i, pv.x, pv.y, pv.z, 1.0f);
  SetVertexRegister(15 + 7 * i, dv.x, dv.y, dv.z, 0.0f);
}

D3DCOLORVALUE Times(const D3DCOLORVALUE& a, const D3DCOLORVALUE& b) {
  return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a};
}

}  // namespace

void MirrorProjectionMatrix(const Mat4* matrix) {
  // The projection matrix fills vertex registers 2 to 5.
  if (matrix != nullptr) SetTransposed(2, matrix);
}

void MirrorViewMatrix(const Mat4* matrix) {
  if (matrix == nullptr) return;
  ShaderPackState& p = g_shaderPack;
  p.view = *matrix;
  p.viewSet = 1;
  // The view matrix fills vertex registers 6 to 9. All four lights are placed again, because their
  // view-space position and direction depend on it.
  SetTransposed(6, matrix);
  for (int i = 0; i < kShaderLights; ++i) SetLightPlacement(i, g_graphics.cache.lights[i]);
}

void MirrorFogConstant() {
  float fog[1][4];
  ComputeFogConstant(fog[0]);
  SetVertexShaderConstants(1, 10, fog);
}

void MirrorFogMode(int mode) {
  // Fog mode goes to vertex bools 0 to 3: linear, exponential, squared exponential, and any fog.
  // For example, the exponential mode gives 0, 1, 0, 1.
  const BOOL modes[4] = {mode == D3DFOG_LINEAR, mode == D3DFOG_EXP, mode == D3DFOG_EXP2, mode != D3DFOG_NONE};
  SetVertexBools(0, modes, 4);
}

void MirrorMaterial(const D3DMATERIAL9* material) {
  if (material == nullptr) return;
  // The material fills vertex registers 11 to 13 and pixel registers 2 to 4, with the specular
  // power in x.
  SetVertexRegister(11, material->Diffuse);
  SetVertexRegister(12, material->Specular);
  SetVertexRegister(13, material->Power, 0.0f, 0.0f, 0.0f);
  SetPixelRegister(2, material->Diffuse);
  SetPixelRegister(3, material->Specular);
  SetPixelRegister(4, material->Power, 0.0f, 0.0f, 0.0f);
}

void MirrorLight(int index, const D3DLIGHT9* light) {
  if (light == nullptr || index < 0 || index >= kShaderLights) return;
  const int base = 14 + 7 * index;
  SetLightPlacement(index, *light);
  SetVertexRegister(base + 2, light->Diffuse);
  SetVertexRegister(base + 3, light->Specular);
  SetVertexRegister(base + 4, light->Ambient);
  // Range is stored squared. For example, a range of 10 gives 100.
  SetVertexRegister(base + 5, light->Range * light->Range, light->Falloff, light->Attenuation0,
                    light->Attenuation1);
  // The cosines of the half cone angles feed spot falloff. Theta = pi/2 and Phi = pi give cosTheta
  // 0.7071 and cosPhi 0, so z holds 1 / 0.7071 = 1.414.
  const float cosPhi = std::cos(light->Phi / 2.0f);
  const float cosTheta = std::cos(light->Theta / 2.0f);
  SetVertexRegister(base + 6, light->Attenuation2, cosPhi, 1.0f / (cosTheta - cosPhi), 0.0f);
  SetPixelRegister(9 + 3 * index, light->Diffuse);
  SetPixelRegister(10 + 3 * index, light->Specular);
  // Bools 5 + 3i and 6 + 3i mark a light that has a position (point or spot) and a spot light.
  const BOOL kinds[2] = {light->Type == D3DLIGHT_POINT || light->Type == D3DLIGHT_SPOT,
                         light->Type == D3DLIGHT_SPOT};
  SetVertexBools(5 + 3 * index, kinds, 2);
}

void UpdateLightShaderConstants() {
  const DeviceStateCache& c = g_graphics.cache;
  const D3DMATERIAL9& m = c.material;
  // Scene ambient x material ambient + material emissive.
  const D3DCOLORVALUE scene{c.ambient[0], c.ambient[1], c.ambient[2], c.ambient[3]};
  const D3DCOLORVALUE a = Times(scene, m.Ambient);
  const D3DCOLORVALUE term{a.r + m.Emissive.r, a.g + m.Emissive.g, a.b + m.Emissive.b, a.a + m.Emissive.a};
  // The term goes to register 1 of both kinds. For example, scene ambient 0.2 times material
  // ambient 0.5 plus emissive 0.1 gives 0.2.
  SetVertexRegister(1, term);
  SetPixelRegister(1, term);
  for (int i = 0; i < kShaderLights; ++i) {
    const D3DLIGHT9& light = c.lights[i];
    // A light that is off gives no colour to the shaders.
    const D3DCOLORVALUE none{0.0f, 0.0f, 0.0f, 0.0f};
    const bool on = c.lightEnabled[i] != 0;
    const D3DCOLORVALUE ambient = on ? Times(light.Ambient, m.Ambient) : none;
    // These writes replace the colours MirrorLight set, so a disabled light sends zeros, and its
    // ambient register holds the light's ambient times the material's.
    SetVertexRegister(16 + 7 * i, on ? light.Diffuse : none);
    SetVertexRegister(17 + 7 * i, on ? light.Specular : none);
    SetVertexRegister(18 + 7 * i, ambient);
    SetPixelRegister(9 + 3 * i, on ? light.Diffuse : none);
    SetPixelRegister(10 + 3 * i, on ? light.Specular : none);
    SetPixelRegister(11 + 3 * i, ambient);
  }
}
