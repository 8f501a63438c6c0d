// Tarvo's shader pack: the program's packed archive image, unpacked by the
// programmable-path set-up on a device that reports shader model 2.0 (the
// member "TvShaderPack.bin", its size tables and code), the set-up shaders
// made, and shader handles made from the pack's code and deleted.
//   byte 0, bit 0 set: the rest is the image as the program carries it;
//   clear: the rest is the member's packed stream, which the target stores
//   in an archive as the packer does (so mutations reach the tables and the
//   code rather than the archive around them).
#include <cstdint>
#include <vector>

#include "fuzz/graph_target.h"
#include "tarvo/graphics/shader_pack.h"
#include "tools/tva_pack/tva_writer.h"

namespace {

// Shader handles made from the first entries of each kind that have code.
constexpr int kHandlesPerKind = 24;

std::uint16_t SizeOf(int entry) {
  const unsigned char* sizes = g_shaderPack.member + 2 * entry;
  return static_cast<std::uint16_t>(sizes[0] | (sizes[1] << 8));
}

// Every table entry with code lies inside the member, after the tables, in
// table order and without overlap.
void CheckCodeTables() {
  const ShaderPackState& p = g_shaderPack;
  if (p.memberSize < kShaderPackCodeStart) fuzz::Fail("a pack was taken with a member shorter than its tables");
  const unsigned char* next = p.member + kShaderPackCodeStart;
  const unsigned char* end = p.member + p.memberSize;
  for (int i = 0; i < kVertexShaderEntries + kPixelShaderEntries; ++i) {
    const DWORD* code = i < kVertexShaderEntries ? p.vertexCode[i] : p.pixelCode[i - kVertexShaderEntries];
    const std::uint16_t size = SizeOf(i);
    if (code == nullptr) continue;
    const auto* at = reinterpret_cast<const unsigned char*>(code);
    if (size == 0 || at != next || size > end - at) fuzz::Fail("a code table entry outside its place in the member");
    next = at + size;
  }
}

void MakeHandles(int vertex) {
  const ShaderPackState& p = g_shaderPack;
  const int entries = vertex ? kVertexShaderEntries : kPixelShaderEntries;
  const DWORD* const* table = vertex ? p.vertexCode : p.pixelCode;
  int made = 0;
  for (int i = 0; i < entries && made < kHandlesPerKind; ++i) {
    if (table[i] == nullptr) continue;
    const ObjectHandle handle = CreateShaderHandle(table[i], vertex);
    if (handle == -1) fuzz::Fail("no shader handle for pack code");
    ++made;
  }
}

// The archive as a packed stream of literals only (the packer's search
// would cost more than everything the engine does with the input): the
// decoded and stored sizes, the escape byte (the rarest one), then every
// byte, the escape twice.
std::vector<unsigned char> PackLiterally(const std::vector<unsigned char>& bytes) {
  std::size_t counts[256] = {};
  for (unsigned char b : bytes) ++counts[b];
  unsigned escape = 0;
  for (unsigned b = 1; b < 256; ++b)
    if (counts[b] < counts[escape]) escape = b;
  std::vector<unsigned char> out(kArchivePackHeaderSize);
  out.reserve(kArchivePackHeaderSize + bytes.size() + counts[escape]);
  for (unsigned char b : bytes) {
    out.push_back(b);
    if (b == escape) out.push_back(b);
  }
  const std::uint32_t decoded = static_cast<std::uint32_t>(bytes.size());
  const std::uint32_t stored = static_cast<std::uint32_t>(out.size());
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<unsigned char>(decoded >> (8 * i));
    out[4 + i] = static_cast<unsigned char>(stored >> (8 * i));
  }
  out[8] = static_cast<unsigned char>(escape);
  return out;
}

}  // namespace

FUZZ_TARGET(shader_pack) {
  static const bool ready = [] {
    // Shader model 2.0 reported from the start, with no pack to unpack.
    platform::testing::SetD3D9PixelShaderCaps(true);
    SetShaderPackImage(nullptr, 0);
    fuzz::StartGraphics(1);
    g_system.logOff = 1;
    if (g_graphics.vertexShader20 == 0 || g_graphics.pixelShader20 == 0) fuzz::Fail("no shader model 2.0");
    return true;
  }();
  (void)ready;
  if (size == 0 || size > 0x7FFFFFFF) return 0;
  const int blocks = fuzz::TarvoBlocks();
  std::vector<unsigned char> image;
  if (data[0] & 1) {
    image.assign(data + 1, data + size);
  } else {
    tva::Node member;
    member.name = "TvShaderPack.bin";
    member.data.assign(data + 1, data + size);
    tva::Node root;
    root.directory = true;
    root.children.push_back(member);
    tva::Options options;
    options.compress = false;  // the member holds its own packed stream
    image = PackLiterally(tva::BuildArchive(root, options));
  }
  SetShaderPackImage(image.empty() ? nullptr : image.data(), static_cast<int>(image.size()));
  SetupProgrammableShaders();
  if (g_shaderPack.member != nullptr) {
    CheckCodeTables();
    MakeHandles(1);
    MakeHandles(0);
    DeleteAllShaderHandles();
  } else if (g_graphics.programmableShaders != 0) {
    fuzz::Fail("programmable shaders without a pack");
  }
  ReleasePackShaders();
  FreeShaderPack();
  SetShaderPackImage(nullptr, 0);
  g_graphics.programmableShaders = 0;
  fuzz::CheckTarvoHeap(blocks);
  return 0;
}
