// Tarvo's shader pack: the program's packed archive image, unpacked by the
// programmable-path set-up on a device that reports shader model 2.0 (the
// member "TvShaderPack.bin", its size tables and code), the set-up shaders
// made, and shader handles made from the pack's code and deleted.
//   byte 0, bit 0 set: the rest is the image as the program carries it;
//   clear: the rest is the member's packed stream, which the target stores
//   in an archive as the packer does (so mutations reach the tables and the
//   code rather than the archive around them).
#include <algorithm>
#include <cstdint>
#include <cstring>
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

const DWORD* CodeOf(int entry) {
  const ShaderPackState& p = g_shaderPack;
  return entry < kVertexShaderEntries ? p.vertexCode[entry] : p.pixelCode[entry - kVertexShaderEntries];
}

// Whether `bytes` bytes from `at` are all zero (compared a page at a time:
// a loop over the entries would cost more than the engine's work).
bool AllZero(const void* at, std::size_t bytes) {
  static const unsigned char kZero[4096] = {};
  const auto* from = static_cast<const unsigned char*>(at);
  while (bytes > 0) {
    const std::size_t n = std::min(bytes, sizeof(kZero));
    if (std::memcmp(from, kZero, n) != 0) return false;
    from += n;
    bytes -= n;
  }
  return true;
}

// Whether a span lies in its table, and outside it the table is null and
// the sizes (from `first` on in the size table) are 0.
bool SpanHoldsTheCode(const ShaderPackSpan& span, const DWORD* const* table, int entries, int first) {
  if (span.begin < 0 || span.begin > span.end || span.end > entries) return false;
  const unsigned char* sizes = g_shaderPack.member + 2 * first;
  const auto count = [](int n) { return static_cast<std::size_t>(n); };
  return AllZero(table, count(span.begin) * sizeof(*table)) &&
         AllZero(table + span.end, count(entries - span.end) * sizeof(*table)) &&
         AllZero(sizes, 2 * count(span.begin)) && AllZero(sizes + 2 * span.end, 2 * count(entries - span.end));
}

// Every table entry with code lies inside the member, after the tables, in
// table order and without overlap; an entry of size 0 has none (nothing
// left from an earlier pack); outside the spans are only entries of size 0.
void CheckCodeTables() {
  const ShaderPackState& p = g_shaderPack;
  if (p.memberSize < kShaderPackCodeStart) fuzz::Fail("a pack was taken with a member shorter than its tables");
  if (!SpanHoldsTheCode(p.vertexCodeSpan, p.vertexCode, kVertexShaderEntries, 0) ||
      !SpanHoldsTheCode(p.pixelCodeSpan, p.pixelCode, kPixelShaderEntries, kVertexShaderEntries))
    fuzz::Fail("code or a size outside its table's span");
  const unsigned char* next = p.member + kShaderPackCodeStart;
  const unsigned char* end = p.member + p.memberSize;
  const ShaderPackSpan spans[2] = {p.vertexCodeSpan,
                                   {kVertexShaderEntries + p.pixelCodeSpan.begin,
                                    kVertexShaderEntries + p.pixelCodeSpan.end}};
  for (const ShaderPackSpan& span : spans) {
    for (int i = span.begin; i < span.end; ++i) {
      // Four sizes of 0 with four null entries at a time.
      if (i % 4 == 0 && i + 4 <= span.end && AllZero(p.member + 2 * i, 8) &&
          (reinterpret_cast<std::uintptr_t>(CodeOf(i)) | reinterpret_cast<std::uintptr_t>(CodeOf(i + 1)) |
           reinterpret_cast<std::uintptr_t>(CodeOf(i + 2)) | reinterpret_cast<std::uintptr_t>(CodeOf(i + 3))) == 0) {
        i += 3;
        continue;
      }
      const DWORD* code = CodeOf(i);
      const std::uint16_t size = SizeOf(i);
      if (code == nullptr) {
        if (size != 0) fuzz::Fail("an entry with a size and no code");
        continue;
      }
      const auto* at = reinterpret_cast<const unsigned char*>(code);
      if (size == 0 || at != next || size > end - at) fuzz::Fail("a code table entry outside its place in the member");
      next = at + size;
    }
  }
}

// After a pack is freed its spans are empty: with every entry set inside
// its span (checked above for every pack taken), the tables are null again.
// (Comparing the whole tables for every input would cost more than the
// rest of the target.)
void CheckTablesCleared() {
  const ShaderPackState& p = g_shaderPack;
  for (const ShaderPackSpan& span : {p.vertexCodeSpan, p.pixelCodeSpan, p.vertexShaderSpan, p.pixelShaderSpan})
    if (span.begin != span.end) fuzz::Fail("a table span left after the pack was freed");
}

void MakeHandles(int vertex) {
  const ShaderPackState& p = g_shaderPack;
  const ShaderPackSpan& span = vertex ? p.vertexCodeSpan : p.pixelCodeSpan;
  const DWORD* const* table = vertex ? p.vertexCode : p.pixelCode;
  int made = 0;
  for (int i = span.begin; i < span.end && made < kHandlesPerKind; ++i) {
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
  CheckTablesCleared();
  SetShaderPackImage(nullptr, 0);
  g_graphics.programmableShaders = 0;
  fuzz::CheckTarvoHeap(blocks);
  return 0;
}
