// Drawing: vertex fetch from FVFs and declarations, the fixed-function
// vertex stage (transforms, lighting, fog, texture coordinates), clipping,
// primitive assembly and the hand-over to the rasteriser.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "d3d9/device.h"
#include "d3d9/pixel_shader.h"
#include "d3d9/vertex_shader.h"

namespace platform::d3d9 {
namespace {

struct Vec4 {
  float x, y, z, w;
};

// Treats v as a row vector, so each output component is the dot product of v with one column of m,
// and the fourth row applies as a translation only when v.w is nonzero. Example: v = (1, 2, 3, 1)
// with an identity matrix whose _41 is 10 gives (11, 2, 3, 1); the same v with w = 0 gives (1, 2,
// 3, 0).
Vec4 Mul(const Vec4& v, const D3DMATRIX& m) {
  return {v.x * m._11 + v.y * m._21 + v.z * m._31 + v.w * m._41, v.x * m._12 + v.y * m._22 + v.z * m._32 + v.w * m._42,
          v.x * m._13 + v.y * m._23 + v.z * m._33 + v.w * m._43, v.x * m._14 + v.y * m._24 + v.z * m._34 + v.w * m._44};
}

// Row-by-column product a·b. Because vectors are multiplied as rows, Mul(Mul(v, a), b) equals
// Mul(v, MatMul(a, b)), which is why the combined matrices below are built left to right as world,
// then view, then projection.
D3DMATRIX MatMul(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
  return r;
}

// Used whenever a transform slot has never been set, so an unset slot leaves vertices unchanged.
D3DMATRIX IdentityMatrix() {
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1.0f;
  return m;
}

// The inverse transpose of a 4 x 4 matrix (the matrix itself when singular).
D3DMATRIX InverseTranspose(const D3DMATRIX& m) {
  double a[4][8];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) a[i][j] = j < 4 ? m.m[i][j] : (j - 4 == i ? 1.0 : 0.0);
  // Partial pivoting: the row with the largest magnitude in column c, among rows c and below,
  // becomes the pivot row. This keeps rounding small when a diagonal entry is tiny or zero.
  for (int c = 0; c < 4; ++c) {
    int p = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    // A pivot this small means no usable inverse exists. Returning m unchanged still gives the
    // normals a transform, only without the correction for scale or shear.
    if (std::fabs(a[p][c]) < 1e-30) return m;
    if (p != c)
      for (int j = 0; j < 8; ++j) std::swap(a[p][j], a[c][j]);
    double inv = 1.0 / a[c][c];
    // Scales the pivot row so that its pivot becomes exactly 1. The elimination that follows
    // depends on that unit pivot.
    for (int j = 0; j < 8; ++j) a[c][j] *= inv;
    // Clears column c from every other row, above as well as below the pivot. That is what leaves
    // the identity on the left instead of a triangular matrix.
    for (int r = 0; r < 4; ++r) {
      if (r == c || a[r][c] == 0) continue;
      double f = a[r][c];
      for (int j = 0; j < 8; ++j) a[r][j] -= f * a[c][j];
    }
  }
  // Reading a[j][4 + i] into out.m[i][j] swaps the indices, so the transpose of the inverse comes
  // out of this one pass.
  D3DMATRIX out{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out.m[i][j] = static_cast<float>(a[j][4 + i]);
  return out;
}

// Render and sampler states such as fog start, point size and depth bias hold floats stored as
// their bit patterns in a DWORD. memcpy reinterprets those four bytes without breaking aliasing
// rules.
float Bits(DWORD d) {
  float f;
  std::memcpy(&f, &d, 4);
  return f;
}

// Byte size of one element of the declaration type. Unknown types give 0, so elemPtr needs no
// bytes for them and ReadElement leaves them at (0, 0, 0, 1).
int TypeSize(BYTE type) {
  switch (type) {
    case D3DDECLTYPE_FLOAT1: return 4;
    case D3DDECLTYPE_FLOAT2: return 8;
    case D3DDECLTYPE_FLOAT3: return 12;
    case D3DDECLTYPE_FLOAT4: return 16;
    case D3DDECLTYPE_D3DCOLOR:
    case D3DDECLTYPE_UBYTE4:
    case D3DDECLTYPE_UBYTE4N:
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_UDEC3:
    case D3DDECLTYPE_DEC3N:
    case D3DDECLTYPE_FLOAT16_2: return 4;
    case D3DDECLTYPE_SHORT4:
    case D3DDECLTYPE_SHORT4N:
    case D3DDECLTYPE_USHORT4N:
    case D3DDECLTYPE_FLOAT16_4: return 8;
    default: return 0;
  }
}

// Reads one element as four floats (missing components 0, w 1). Colours
// come out on a 0..1 scale with red first.
Vec4 ReadElement(const std::uint8_t* p, BYTE type) {
  // The defaults make short types complete vectors. A FLOAT2 texture coordinate comes out as (u,
  // v, 0, 1), and a FLOAT3 position gets w = 1.
  Vec4 v{0, 0, 0, 1};
  // Components are copied out with memcpy because vertex data need not be aligned to four bytes.
  auto f = [&](int i) {
    float x;
    std::memcpy(&x, p + 4 * i, 4);
    return x;
  };
  switch (type) {
    case D3DDECLTYPE_FLOAT1: v.x = f(0); break;
    case D3DDECLTYPE_FLOAT2: v.x = f(0), v.y = f(1); break;
    case D3DDECLTYPE_FLOAT3: v.x = f(0), v.y = f(1), v.z = f(2); break;
    case D3DDECLTYPE_FLOAT4: v.x = f(0), v.y = f(1), v.z = f(2), v.w = f(3); break;
    // A D3DCOLOR is stored in memory as the bytes blue, green, red, alpha, so the bytes are
    // reordered to put red first. Example: bytes 0x10, 0x20, 0x30, 0xff read as (0.188, 0.125,
    // 0.063, 1).
    case D3DDECLTYPE_D3DCOLOR: v = {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, p[3] / 255.0f}; break;
    // UBYTE4 is not normalised: each byte comes through as a whole number from 0 to 255.
    case D3DDECLTYPE_UBYTE4: v = {float(p[0]), float(p[1]), float(p[2]), float(p[3])}; break;
    case D3DDECLTYPE_UBYTE4N: v = {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f}; break;
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_SHORT4:
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_SHORT4N: {
      // The two-component forms copy only four bytes, so v.z and v.w keep their defaults of 0 and
      // 1. The N forms divide by 32767, so 32767 reads as 1.0.
      std::int16_t s[4] = {0, 0, 0, 1};
      int n = (type == D3DDECLTYPE_SHORT2 || type == D3DDECLTYPE_SHORT2N) ? 2 : 4;
      std::memcpy(s, p, 2 * n);
      float scale = (type == D3DDECLTYPE_SHORT2N || type == D3DDECLTYPE_SHORT4N) ? 1.0f / 32767.0f : 1.0f;
      v.x = s[0] * scale, v.y = s[1] * scale;
      if (n == 4) v.z = s[2] * scale, v.w = s[3] * scale;
      break;
    }
    case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_USHORT4N: {
      // USHORT2N reads four bytes and forces w to 1.0. USHORT4N takes w from its fourth value,
      // divided by 65535.
      std::uint16_t s[4] = {0, 0, 0, 65535};
      std::memcpy(s, p, type == D3DDECLTYPE_USHORT2N ? 4 : 8);
      v = {s[0] / 65535.0f, s[1] / 65535.0f, s[2] / 65535.0f, type == D3DDECLTYPE_USHORT2N ? 1.0f : s[3] / 65535.0f};
      break;
    }
    default: break;
  }
  return v;
}

// One vertex after the vertex stage: its clip-space position and the varyings that the rasteriser
// interpolates. For pre-transformed vertices, process stores the screen x, y, z here and puts rhw
// in w.
struct ClipVertex {
  float x, y, z, w;
  float v[kNumVaryings];
};

// The x and y planes sit at ±4w instead of ±w. A triangle that reaches up to four half-viewports
// off centre therefore passes on without being cut geometrically, and only larger overhangs are
// clipped here.
constexpr float kGuard = 4.0f;

// Bit i is set when the vertex lies outside plane i of PlaneDist, which lets ClipPolygon test
// codes & (1 << plane). Bit 64 is also set for a NaN w, because the comparison fails. Example: (5,
// 0, 0.5, 1) gives 8, since x = 5 exceeds 4w = 4.
unsigned ClipCode(const ClipVertex& c) {
  unsigned code = 0;
  if (c.z < 0) code |= 1;
  if (c.z > c.w) code |= 2;
  if (c.x < -kGuard * c.w) code |= 4;
  if (c.x > kGuard * c.w) code |= 8;
  if (c.y < -kGuard * c.w) code |= 16;
  if (c.y > kGuard * c.w) code |= 32;
  if (!(c.w > 0)) code |= 64;
  return code;
}

// Signed distance to each plane, not negative on the inside. Plane 6 keeps w above 1e-6, so the
// 1/w in toScreen stays finite after clipping.
float PlaneDist(const ClipVertex& c, int plane) {
  switch (plane) {
    case 0: return c.z;
    case 1: return c.w - c.z;
    case 2: return c.x + kGuard * c.w;
    case 3: return kGuard * c.w - c.x;
    case 4: return c.y + kGuard * c.w;
    case 5: return kGuard * c.w - c.y;
    default: return c.w - 1e-6f;
  }
}

// Interpolates position and every varying in clip space, before the divide by w. Points made this
// way therefore keep perspective-correct values.
ClipVertex Lerp(const ClipVertex& a, const ClipVertex& b, float t) {
  ClipVertex r;
  r.x = a.x + (b.x - a.x) * t, r.y = a.y + (b.y - a.y) * t, r.z = a.z + (b.z - a.z) * t, r.w = a.w + (b.w - a.w) * t;
  for (int i = 0; i < kNumVaryings; ++i) r.v[i] = a.v[i] + (b.v[i] - a.v[i]) * t;
  return r;
}

// Sutherland-Hodgman against the planes a triangle crosses.
int ClipPolygon(std::vector<ClipVertex>& poly, unsigned codes) {
  // Each plane whose bit is set in codes gets one pass; a plane that no vertex crosses is skipped.
  // The result stays a convex polygon that the caller splits into a fan.
  std::vector<ClipVertex> out;
  for (int plane = 0; plane < 7; ++plane) {
    if (!(codes & (1u << plane))) continue;
    out.clear();
    for (std::size_t i = 0; i < poly.size(); ++i) {
      const ClipVertex& a = poly[i];
      const ClipVertex& b = poly[(i + 1) % poly.size()];
      float da = PlaneDist(a, plane), db = PlaneDist(b, plane);
      // An edge from a to b keeps a when a is inside. When a and b lie on opposite sides, the
      // crossing point at t = da / (da - db) is added. Example: da = 2 and db = -2 give t = 0.5,
      // the midpoint.
      if (da >= 0) out.push_back(a);
      if ((da >= 0) != (db >= 0)) out.push_back(Lerp(a, b, da / (da - db)));
    }
    poly.swap(out);
    // Fewer than three vertices cannot cover any area, so 0 tells the caller to drop the triangle.
    if (poly.size() < 3) return 0;
  }
  return static_cast<int>(poly.size());
}

// Pre-transformed vertices whose |x| or |y| exceeds 16000 pixels get kScreenCode and are cut in
// screen space by ClipScreen. Being 128, the code lies above the seven plane bits 1 to 64 used by
// ClipCode.
constexpr float kScreenGuard = 16000.0f;
constexpr unsigned kScreenCode = 128;

// Clips a screen-space polygon to the guard band, varyings linearly.
bool ClipScreen(std::vector<ScreenVertex>& poly) {
  std::vector<ScreenVertex> out;
  for (int plane = 0; plane < 4; ++plane) {
    auto dist = [&](const ScreenVertex& v) {
      // A non-finite coordinate counts as outside every plane, so that vertex is dropped from the
      // polygon.
      if (!std::isfinite(v.x) || !std::isfinite(v.y)) return -1.0f;
      switch (plane) {
        case 0: return v.x + kScreenGuard;
        case 1: return kScreenGuard - v.x;
        case 2: return v.y + kScreenGuard;
        default: return kScreenGuard - v.y;
      }
    };
    out.clear();
    for (std::size_t i = 0; i < poly.size(); ++i) {
      const ScreenVertex& a = poly[i];
      const ScreenVertex& b = poly[(i + 1) % poly.size()];
      float da = dist(a), db = dist(b);
      if (da >= 0) out.push_back(a);
      // An intersection is made only when the difference of the distances is finite, so t stays a
      // finite ratio.
      if ((da >= 0) != (db >= 0) && std::isfinite(da - db)) {
        float t = da / (da - db);
        ScreenVertex r;
        r.x = a.x + (b.x - a.x) * t, r.y = a.y + (b.y - a.y) * t, r.z = a.z + (b.z - a.z) * t;
        r.rhw = a.rhw + (b.rhw - a.rhw) * t;
        for (int k = 0; k < kNumVaryings; ++k) r.v[k] = a.v[k] + (b.v[k] - a.v[k]) * t;
        out.push_back(r);
      }
    }
    poly.swap(out);
    if (poly.size() < 3) return false;
  }
  return true;
}

// Where a shader input of the given usage lives: the declaration's element,
// or the FVF's part; none (stream -1) when the vertex lacks it.
VertexLayout::Elem FindShaderInput(const VertexDeclaration* decl, const VertexLayout& L, int usage, int index) {
  // With a declaration, the first element whose usage and usage index match wins. No match returns
  // the default Elem, which the caller treats as a missing input.
  if (decl) {
    for (const D3DVERTEXELEMENT9& e : decl->elements)
      if (e.Usage == usage && e.UsageIndex == index) return {e.Stream, e.Offset, e.Type};
    return {};
  }
  // Without a declaration, only the parts an FVF can hold are found: position, normal and point
  // size at index 0, colours 0 and 1, and texture sets 0 to 7. Any other usage, fog included,
  // comes back missing.
  switch (usage) {
    case D3DDECLUSAGE_POSITION: return index == 0 ? L.position : VertexLayout::Elem{};
    case D3DDECLUSAGE_NORMAL: return index == 0 ? L.normal : VertexLayout::Elem{};
    case D3DDECLUSAGE_PSIZE: return index == 0 ? L.psize : VertexLayout::Elem{};
    case D3DDECLUSAGE_COLOR: return index == 0 ? L.diffuse : index == 1 ? L.specular : VertexLayout::Elem{};
    case D3DDECLUSAGE_TEXCOORD: return index < 8 ? L.tex[index] : VertexLayout::Elem{};
    default: return {};
  }
}

}  // namespace

// Records where the fixed-function inputs live, from the declaration when one is set and otherwise
// from the FVF. It fails when there is no position, or when the FVF's position code is not one
// listed. stride0 is computed only on the FVF path; with a declaration it stays 0.
bool Device::BuildLayout(VertexLayout& L, UINT& stride0) {
  // Clears the layout first, so elements found for an earlier draw cannot remain.
  L = VertexLayout{};
  stride0 = 0;
  if (declaration_) {
    auto* d = static_cast<VertexDeclaration*>(declaration_);
    for (const D3DVERTEXELEMENT9& e : d->elements) {
      VertexLayout::Elem el{e.Stream, e.Offset, e.Type};
      switch (e.Usage) {
        case D3DDECLUSAGE_POSITION:
          // Only POSITION with usage index 0 counts as the position, while POSITIONT with any
          // index does and marks the vertices as pre-transformed. A later element of the same
          // usage replaces an earlier one.
          if (e.UsageIndex == 0) L.position = el;
          break;
        case D3DDECLUSAGE_POSITIONT:
          L.position = el, L.transformed = true;
          break;
        case D3DDECLUSAGE_NORMAL:
          if (e.UsageIndex == 0) L.normal = el;
          break;
        case D3DDECLUSAGE_PSIZE: L.psize = el; break;
        case D3DDECLUSAGE_COLOR:
          if (e.UsageIndex == 0) L.diffuse = el;
          else if (e.UsageIndex == 1) L.specular = el;
          break;
        case D3DDECLUSAGE_TEXCOORD:
          // Texture sets from index 8 up are ignored, because the layout holds eight.
          if (e.UsageIndex < 8) L.tex[e.UsageIndex] = el;
          break;
        case D3DDECLUSAGE_FOG: L.fog = el; break;
        default: break;
      }
    }
    // A declaration with no position element leaves the layout unusable, and Draw rejects the
    // call.
    L.ok = L.position.stream >= 0;
    return L.ok;
  }
  DWORD fvf = fvf_;
  UINT off = 0;
  // FVF parts are packed in a fixed order from offset 0 of stream 0: position, blend weights,
  // normal, point size, diffuse, specular, then texture sets. off advances past each part that is
  // present.
  DWORD pos = fvf & D3DFVF_POSITION_MASK;
  switch (pos) {
    case D3DFVF_XYZ: L.position = {0, off, D3DDECLTYPE_FLOAT3}; off += 12; break;
    case D3DFVF_XYZRHW: L.position = {0, off, D3DDECLTYPE_FLOAT4}; L.transformed = true; off += 16; break;
    case D3DFVF_XYZW: L.position = {0, off, D3DDECLTYPE_FLOAT4}; off += 16; break;
    case D3DFVF_XYZB1:
    case D3DFVF_XYZB2:
    case D3DFVF_XYZB3:
    case D3DFVF_XYZB4:
    case D3DFVF_XYZB5:
      L.position = {0, off, D3DDECLTYPE_FLOAT3};
      // The blend weights after the position are skipped, never read. Their space comes from the
      // position code.
      off += 12 + 4 * ((pos - D3DFVF_XYZ) / 2);
      break;
    default: return false;
  }
  if (fvf & D3DFVF_NORMAL) L.normal = {0, off, D3DDECLTYPE_FLOAT3}, off += 12;
  if (fvf & D3DFVF_PSIZE) L.psize = {0, off, D3DDECLTYPE_FLOAT1}, off += 4;
  if (fvf & D3DFVF_DIFFUSE) L.diffuse = {0, off, D3DDECLTYPE_D3DCOLOR}, off += 4;
  if (fvf & D3DFVF_SPECULAR) L.specular = {0, off, D3DDECLTYPE_D3DCOLOR}, off += 4;
  // The texture-set count comes from its field in the FVF and is capped at eight.
  int count = static_cast<int>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
  for (int i = 0; i < count && i < 8; ++i) {
    // Each set has a two-bit format code at bit 16 + 2i. Codes 0, 1, 2 and 3 mean two, three, four
    // and one floats, as kTypes maps them. Example: a count of 2 with both codes 0 gives two
    // FLOAT2 sets, at off and off + 8.
    int fmt = static_cast<int>((fvf >> (16 + 2 * i)) & 3);
    static const BYTE kTypes[4] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4, D3DDECLTYPE_FLOAT1};
    L.tex[i] = {0, off, kTypes[fmt]};
    off += static_cast<UINT>(TypeSize(kTypes[fmt]));
  }
  // The final offset is the size of one packed FVF vertex.
  stride0 = off;
  L.ok = true;
  return true;
}

// Copies the render, texture-stage and sampler states the rasteriser needs into r, once per draw.
// Draw has already checked that renderTargets_[0] is set. Prepare is called only after every field
// is filled.
void Device::BuildRasterState(RasterState& r, const VertexLayout& layout) {
  Surface* rt = static_cast<Surface*>(renderTargets_[0]);
  Surface* ds = static_cast<Surface*>(depthStencil_);
  r.target = &rt->image;
  r.depth = ds ? &ds->image : nullptr;
  // The viewport rectangle, narrowed by the scissor rectangle when the scissor test is on, then by
  // the target's size. Example: viewport (0, 0, 800, 600) with scissor (100, 100, 300, 300) gives
  // (100, 100, 300, 300); an 800×600 viewport on a 640×480 target gives right 640 and bottom 480.
  RECT clip{static_cast<LONG>(viewport_.X), static_cast<LONG>(viewport_.Y),
            static_cast<LONG>(viewport_.X + viewport_.Width), static_cast<LONG>(viewport_.Y + viewport_.Height)};
  if (rs_[D3DRS_SCISSORTESTENABLE]) {
    clip.left = std::max(clip.left, scissor_.left), clip.top = std::max(clip.top, scissor_.top);
    clip.right = std::min(clip.right, scissor_.right), clip.bottom = std::min(clip.bottom, scissor_.bottom);
  }
  clip.right = std::min<LONG>(clip.right, static_cast<LONG>(rt->image.width));
  clip.bottom = std::min<LONG>(clip.bottom, static_cast<LONG>(rt->image.height));
  r.clip = clip;
  r.viewportMinZ = viewport_.MinZ, r.viewportMaxZ = viewport_.MaxZ;
  r.zTest = rs_[D3DRS_ZENABLE] != D3DZB_FALSE;
  // Depth writes happen only while the depth test is on. With ZENABLE false, the depth buffer is
  // left untouched.
  r.zWrite = r.zTest && rs_[D3DRS_ZWRITEENABLE];
  r.zFunc = rs_[D3DRS_ZFUNC];
  r.stencil = rs_[D3DRS_STENCILENABLE] != 0;
  r.stencilFunc = rs_[D3DRS_STENCILFUNC], r.stencilFail = rs_[D3DRS_STENCILFAIL];
  r.stencilZFail = rs_[D3DRS_STENCILZFAIL], r.stencilPass = rs_[D3DRS_STENCILPASS];
  r.stencilRef = rs_[D3DRS_STENCILREF], r.stencilMask = rs_[D3DRS_STENCILMASK];
  r.stencilWriteMask = rs_[D3DRS_STENCILWRITEMASK];
  r.alphaTest = rs_[D3DRS_ALPHATESTENABLE] != 0;
  r.alphaFunc = rs_[D3DRS_ALPHAFUNC];
  // Only the low byte of the alpha reference is used, giving 0 to 255.
  r.alphaRef = static_cast<int>(rs_[D3DRS_ALPHAREF] & 255);
  r.blend = rs_[D3DRS_ALPHABLENDENABLE] != 0;
  r.srcBlend = rs_[D3DRS_SRCBLEND], r.destBlend = rs_[D3DRS_DESTBLEND], r.blendOp = rs_[D3DRS_BLENDOP];
  r.separateAlpha = rs_[D3DRS_SEPARATEALPHABLENDENABLE] != 0;
  r.srcBlendAlpha = rs_[D3DRS_SRCBLENDALPHA], r.destBlendAlpha = rs_[D3DRS_DESTBLENDALPHA];
  r.blendOpAlpha = rs_[D3DRS_BLENDOPALPHA];
  r.blendFactor = rs_[D3DRS_BLENDFACTOR];
  // The four colour-write bits of the first target are kept.
  r.colorWrite = rs_[D3DRS_COLORWRITEENABLE] & 0xf;
  r.flat = rs_[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
  bool lit = rs_[D3DRS_LIGHTING] && !layout.transformed;
  // Specular is added only when enabled and when something supplies it: a specular colour in the
  // vertices, or lighting that computes one.
  r.specular = rs_[D3DRS_SPECULARENABLE] && (layout.specular.stream >= 0 || lit);
  r.fog = rs_[D3DRS_FOGENABLE] != 0;
  r.fogTableMode = rs_[D3DRS_FOGTABLEMODE];
  r.fogColor = rs_[D3DRS_FOGCOLOR];
  r.fogStart = Bits(rs_[D3DRS_FOGSTART]), r.fogEnd = Bits(rs_[D3DRS_FOGEND]), r.fogDensity = Bits(rs_[D3DRS_FOGDENSITY]);
  {
    auto it = transforms_.find(D3DTS_PROJECTION);
    // Net result: fog depth comes from w only for untransformed vertices under a perspective
    // projection (_34 nonzero and _44 not 1). Pre-transformed vertices never take it from w.
    r.fogFromW = layout.transformed || (it != transforms_.end() && it->second._34 != 0 && it->second._44 != 1);
    if (layout.transformed) r.fogFromW = false;
  }
  r.tfactor = rs_[D3DRS_TEXTUREFACTOR];
  r.depthBias = Bits(rs_[D3DRS_DEPTHBIAS]);
  r.slopeScaleDepthBias = Bits(rs_[D3DRS_SLOPESCALEDEPTHBIAS]);
  r.fillMode = rs_[D3DRS_FILLMODE];
  r.lastPixel = rs_[D3DRS_LASTPIXEL] != 0;
  r.pixelShader = pixelShader_ ? &static_cast<PixelShader*>(pixelShader_)->program : nullptr;
  r.psConstF = psConstF_.data();
  r.numStages = 0;
  for (int s = 0; s < kMaxStages; ++s) {
    const DWORD* t = tss_[s];
    StageInfo& st = r.stages[s];
    st.colorOp = t[D3DTSS_COLOROP];
    st.alphaOp = t[D3DTSS_ALPHAOP];
    st.colorArg[0] = t[D3DTSS_COLORARG0], st.colorArg[1] = t[D3DTSS_COLORARG1], st.colorArg[2] = t[D3DTSS_COLORARG2];
    st.alphaArg[0] = t[D3DTSS_ALPHAARG0], st.alphaArg[1] = t[D3DTSS_ALPHAARG1], st.alphaArg[2] = t[D3DTSS_ALPHAARG2];
    st.resultArg = t[D3DTSS_RESULTARG];
    st.constant = t[D3DTSS_CONSTANT];
    st.texSet = s;  // each stage's coordinates are prepared in its own slot
    SamplerInfo& smp = r.samplers[s];
    BaseTexture* tex = textures_[s] ? textures_[s]->asBaseTexture() : nullptr;
    st.hasTexture = tex != nullptr;
    if (tex) {
      // At most 16 mip levels are recorded.
      smp.levelCount = static_cast<int>(std::min(16u, tex->levelCount()));
      for (int l = 0; l < smp.levelCount; ++l) smp.levels[l] = tex->levelImage(static_cast<unsigned>(l));
      DWORD lod = 0;
      if (tex->resourceType() == D3DRTYPE_TEXTURE) lod = static_cast<Texture*>(tex)->lod;
      else if (tex->resourceType() == D3DRTYPE_VOLUMETEXTURE) lod = static_cast<VolumeTexture*>(tex)->lod;
      // Without mip filtering the largest level is read, whatever MAXMIPLEVEL says.
      DWORD maxMip = ss_[s][D3DSAMP_MIPFILTER] == D3DTEXF_NONE ? 0 : ss_[s][D3DSAMP_MAXMIPLEVEL];
      // The first level sampled is the larger of the texture's LOD and MAXMIPLEVEL, clamped to the
      // last level. Example: 5 levels, LOD 0, MAXMIPLEVEL 7 gives level 4.
      smp.firstLevel = static_cast<int>(std::min<DWORD>(std::max(lod, maxMip), static_cast<DWORD>(smp.levelCount - 1)));
      smp.volume = tex->resourceType() == D3DRTYPE_VOLUMETEXTURE;
      const Image* l0 = smp.levels[0];
      // X8R8G8B8 has no alpha channel. ORing in 0xff000000 makes every sampled alpha opaque,
      // decided from level 0's format.
      smp.alphaOr = (l0->format == D3DFMT_X8R8G8B8) ? 0xff000000u : 0;
    }
    smp.addressU = ss_[s][D3DSAMP_ADDRESSU], smp.addressV = ss_[s][D3DSAMP_ADDRESSV];
    smp.addressW = ss_[s][D3DSAMP_ADDRESSW];
    smp.magFilter = ss_[s][D3DSAMP_MAGFILTER], smp.minFilter = ss_[s][D3DSAMP_MINFILTER];
    smp.mipFilter = ss_[s][D3DSAMP_MIPFILTER];
    smp.border = ss_[s][D3DSAMP_BORDERCOLOR];
    smp.lodBias = Bits(ss_[s][D3DSAMP_MIPMAPLODBIAS]);
    // A pixel shader reads the samplers whatever the stages say.
    if (st.colorOp == D3DTOP_DISABLE && !r.pixelShader) break;
    // numStages counts the stages up to the first disabled one, unless a pixel shader is bound.
    // The sampler of the stage that ends the loop is still filled.
    r.numStages = s + 1;
  }
  r.Prepare();
}

// Shared path of the four public draw calls. baseVertex is added to every index, or is the first
// vertex when there are no indices. minIndex and numVertices bound the vertex cache for indexed
// draws, indices already points at the first index, and upData with upStride replaces stream 0.
// Vertices that cannot be read are dropped silently rather than failing the call.
HRESULT Device::Draw(D3DPRIMITIVETYPE type, UINT primCount, INT baseVertex, UINT minIndex, UINT numVertices,
                     const void* indices, bool index32, const std::uint8_t* upData, UINT upStride) {
  // The range test relies on the primitive types from point list to triangle fan being contiguous
  // values.
  if (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN) return D3DERR_INVALIDCALL;
  if (primCount == 0) return D3D_OK;
  if (lost_) return D3D_OK;  // a lost device draws nothing but does not fail
  if (!renderTargets_[0]) return D3DERR_INVALIDCALL;
  VertexLayout L;
  UINT fvfStride = 0;
  if (!BuildLayout(L, fvfStride)) return D3DERR_INVALIDCALL;

  UINT vertexCount = 0;
  // The size is clamped by POINTSIZE_MIN and _MAX, then by the largest size
  // the device reports (one pixel: no point sprites or sizes are built).
  auto pointSize = [&](float size) {
    const float lo = Bits(rs_[D3DRS_POINTSIZE_MIN]), hi = Bits(rs_[D3DRS_POINTSIZE_MAX]);
    // Written as negated comparisons so a NaN size also takes the bound.
    if (!(size >= lo)) size = lo;
    if (!(size <= hi)) size = hi;
    return std::min(size, kMaxPointSize);
  };
  switch (type) {
    // Vertices used by primCount primitives of each type. Example: 10 strip or fan triangles use
    // 12 vertices, and 10 list triangles use 30.
    case D3DPT_POINTLIST: vertexCount = primCount; break;
    case D3DPT_LINELIST: vertexCount = primCount * 2; break;
    case D3DPT_LINESTRIP: vertexCount = primCount + 1; break;
    case D3DPT_TRIANGLELIST: vertexCount = primCount * 3; break;
    default: vertexCount = primCount + 2; break;
  }
  // Caps the primitive count so that the vertex count, at most 3·2^24, stays far inside a UINT and
  // the cache sizes below stay bounded. vertexCount is not used before this check.
  if (primCount > (1u << 24)) return D3DERR_INVALIDCALL;

  // Stream data with bounds.
  struct Src {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    UINT stride = 0;
  } src[16];
  if (upData) {
    // User memory has no known length, so its size is set to the largest size_t. elemPtr
    // recognises that value and skips its bounds test.
    src[0] = {upData, static_cast<std::size_t>(-1), upStride};
  } else {
    for (int s = 0; s < 16; ++s) {
      const StreamBinding& b = streams_[s];
      if (!b.buffer) continue;
      // A binding whose offset lies past its buffer leaves the stream empty, and its elements then
      // read as missing.
      if (b.offset > b.buffer->data.size()) continue;
      src[s] = {b.buffer->data.data() + b.offset, b.buffer->data.size() - b.offset, b.stride};
    }
  }
  // Address of element e of the given vertex, or null when the stream is unbound, the index is
  // negative, or the element would run past the stream's end. Example: size 100, stride 20, offset
  // 12, FLOAT2 (8 bytes): index 4 gives offset 92 and fits exactly; index 5 gives 112 and returns
  // null.
  auto elemPtr = [&](const VertexLayout::Elem& e, std::int64_t index) -> const std::uint8_t* {
    if (e.stream < 0) return nullptr;
    const Src& s = src[e.stream];
    if (!s.data || index < 0) return nullptr;
    std::size_t off = static_cast<std::size_t>(index) * s.stride + e.offset;
    std::size_t need = static_cast<std::size_t>(TypeSize(e.type));
    // The test is written as size - off < need, so off + need cannot overflow.
    if (s.size != static_cast<std::size_t>(-1) && (off > s.size || s.size - off < need)) return nullptr;
    return s.data + off;
  };

  RasterState rs;
  BuildRasterState(rs, L);

  // Fixed-function set-up for transformed vertices.
  auto matrixOf = [&](DWORD key) {
    // An unset transform reads as the identity.
    auto it = transforms_.find(key);
    return it == transforms_.end() ? IdentityMatrix() : it->second;
  };
  // Pre-transformed vertices use none of them (nor lights, which need
  // untransformed ones): a 2D draw skips the products and the inverse.
  D3DMATRIX view{}, worldView{}, wvp{}, normalMatrix{};
  if (!L.transformed) {
    // worldView combines the world and view matrices, and wvp adds the projection. A vertex then
    // needs two matrix products: one for eye space, one for clip space.
    const D3DMATRIX world = matrixOf(256), proj = matrixOf(D3DTS_PROJECTION);
    view = matrixOf(D3DTS_VIEW);
    worldView = MatMul(world, view);
    wvp = MatMul(worldView, proj);
    // Normals go through the inverse transpose of the world-view matrix, so
    // scaled and sheared worlds keep them perpendicular to their surfaces.
    normalMatrix = InverseTranspose(worldView);
  }
  // Lighting is computed only for untransformed vertices. Pre-transformed vertices keep the
  // colours they carry.
  const bool lighting = rs_[D3DRS_LIGHTING] && !L.transformed;
  const bool fogOn = rs_[D3DRS_FOGENABLE] != 0;
  const DWORD vertexFog = rs_[D3DRS_FOGVERTEXMODE];
  // Vertex fog runs only when table fog is off, a vertex fog mode is chosen, and the vertices are
  // untransformed.
  const bool useVertexFog = fogOn && rs.fogTableMode == D3DFOG_NONE && vertexFog != D3DFOG_NONE && !L.transformed;
  const bool colorVertex = rs_[D3DRS_COLORVERTEX] != 0;
  std::vector<std::pair<D3DLIGHT9, Vec4>> active;  // lights with direction/position in view space
  if (lighting) {
    // Each enabled light's direction (w = 0, so no translation) and position are moved into view
    // space once per draw. Per-vertex lighting then works entirely in eye space. At most eight
    // lights are used, in the order lights_ yields them.
    for (auto& [idx, slot] : lights_) {
      if (!slot.enabled) continue;
      D3DLIGHT9 l = slot.light;
      Vec4 dir = Mul({l.Direction.x, l.Direction.y, l.Direction.z, 0}, view);
      Vec4 pos = Mul({l.Position.x, l.Position.y, l.Position.z, 1}, view);
      l.Position = {pos.x, pos.y, pos.z};
      active.push_back({l, dir});
      if (active.size() >= 8) break;
    }
  }
  // Half the viewport's size, which maps normalised device coordinates from -1..1 onto pixels in
  // toScreen.
  const float vpW = static_cast<float>(viewport_.Width) * 0.5f, vpH = static_cast<float>(viewport_.Height) * 0.5f;
  const float vpX = static_cast<float>(viewport_.X), vpY = static_cast<float>(viewport_.Y);
  const float zScale = viewport_.MaxZ - viewport_.MinZ;

  // A vertex shader takes the place of the fixed-function vertex stage.
  VertexShader* shader = vertexShader_ && !L.transformed ? static_cast<VertexShader*>(vertexShader_) : nullptr;
  std::unique_ptr<VsBatchRunner> runner;
  // Each input the shader reads: where its elements lie and how they are
  // stored. An input the vertices lack enters as (0, 0, 0, 1), set once;
  // one whose stream has no data leaves every vertex unread.
  struct ShaderInput {
    int reg;
    VertexLayout::Elem e;
    bool missing;
  };
  std::vector<ShaderInput> shaderInputs;
  // The coordinate set each textured stage reads (-1 none).
  int stageSet[8];
  std::fill(std::begin(stageSet), std::end(stageSet), -1);
  if (shader) {
    // Only the outputs the pixels use are computed.
    unsigned needed = 1u | 8u | 16u;  // position and both colours
    if (shader->program.outputs & 4u) needed |= 4u;
    if (rs.activeVaryings & (1ull << kVarFog)) needed |= 2u;
    for (int s = 0; s < rs.numStages && s < 8; ++s) {
      if (!rs.stages[s].hasTexture && !rs.pixelShader) continue;
      // A pixel shader reads each output set in its own t register.
      stageSet[s] = rs.pixelShader ? s : static_cast<int>(tss_[s][D3DTSS_TEXCOORDINDEX] & 7);
      needed |= 1u << (5 + stageSet[s]);
    }
    // The batch is built for just the needed outputs, so outputs nothing reads are not computed.
    runner = std::make_unique<VsBatchRunner>(shader->program,
                                             shader->Batch(vsConstI_.data(), vsConstB_.data(), needed),
                                             vsConstF_.data(), vsConstI_.data(), vsConstB_.data());
    for (const VsProgram::Input& in : shader->program.inputs) {
      VertexLayout::Elem e = FindShaderInput(static_cast<VertexDeclaration*>(declaration_), L, in.usage, in.usageIndex);
      if (e.stream < 0) {
        const float one[4] = {0, 0, 0, 1};
        // A missing input's register is filled once for every lane. shadeBatch never writes that
        // register afterwards, so the value holds for every batch.
        for (int c = 0; c < 4; ++c) std::fill(runner->Input(in.reg, c), runner->Input(in.reg, c) + kVsLanes, one[c]);
        continue;
      }
      // An input whose stream has no data is marked missing here, and shadeBatch then reads no
      // vertex at all.
      shaderInputs.push_back({in.reg, e, src[e.stream].data == nullptr});
    }
  }
  // Colour bytes on the 0..1 scale, as ReadElement divides them.
  static const auto kByteUnit = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = static_cast<float>(i) / 255.0f;
    return t;
  }();
  // Runs the shader over up to kVsLanes vertices side by side: vertex
  // index[k] gives clip[k] and the rest; ok[k] is false for a vertex whose
  // data lies outside its stream or whose position is not finite.
  auto shadeBatch = [&](const std::int64_t* index, int count, ClipVertex* const* clip, unsigned* const* code,
                        float* const* psize, bool* const* ok) {
    bool read[kVsLanes];
    // Lanes start readable. An element that cannot be read clears its lane, and that vertex later
    // comes out with ok false.
    std::fill(read, read + count, true);
    // The lowest and highest index of the batch allow one bounds test for all its lanes.
    std::int64_t lo = index[0], hi = index[0];
    for (int k = 1; k < count; ++k) lo = std::min(lo, index[k]), hi = std::max(hi, index[k]);
    for (const ShaderInput& in : shaderInputs) {
      // One input on an unbound stream makes every vertex of the batch unreadable, so the
      // remaining inputs are not read.
      if (in.missing) {
        std::fill(read, read + count, false);
        break;
      }
      float* x[4];
      for (int c = 0; c < 4; ++c) x[c] = runner->Input(in.reg, c);
      const Src& s = src[in.e.stream];
      const std::size_t need = static_cast<std::size_t>(TypeSize(in.e.type));
      // Whole batches whose elements all lie inside the stream are read
      // column by column, by type; the others vertex by vertex.
      bool inside = lo >= 0;
      // Every index up to hi fits when hi·stride + offset + need ≤ size. The division form avoids
      // overflow. Example: size 1000, offset 8, need 12, stride 32 gives (1000 − 20) / 32 = 30, so
      // indices up to 30 take the column path. Stride 0 reads one element for every vertex.
      if (inside && s.size != static_cast<std::size_t>(-1))
        inside = s.size >= in.e.offset + need &&
                 (s.stride == 0 || static_cast<std::uint64_t>(hi) <= (s.size - in.e.offset - need) / s.stride);
      if (!inside) {
        for (int k = 0; k < count; ++k) {
          const std::uint8_t* p = elemPtr(in.e, index[k]);
          if (!p) {
            read[k] = false;
            continue;
          }
          const Vec4 v = ReadElement(p, in.e.type);
          x[0][k] = v.x, x[1][k] = v.y, x[2][k] = v.z, x[3][k] = v.w;
        }
        continue;
      }
      const std::uint8_t* base = s.data + in.e.offset;
      const std::size_t stride = s.stride;
      auto at = [&](int k) { return base + static_cast<std::size_t>(index[k]) * stride; };
      switch (in.e.type) {
        case D3DDECLTYPE_FLOAT1:
        case D3DDECLTYPE_FLOAT2:
        case D3DDECLTYPE_FLOAT3:
        case D3DDECLTYPE_FLOAT4: {
          const int n = static_cast<int>(need / 4);
          // Components the type lacks get 0, and w gets 1, matching what ReadElement gives.
          for (int c = n; c < 4; ++c) std::fill(x[c], x[c] + count, c == 3 ? 1.0f : 0.0f);
          for (int k = 0; k < count; ++k) {
            const std::uint8_t* p = at(k);
            for (int c = 0; c < n; ++c) std::memcpy(&x[c][k], p + 4 * c, 4);
          }
          break;
        }
        case D3DDECLTYPE_D3DCOLOR:
          for (int k = 0; k < count; ++k) {
            const std::uint8_t* p = at(k);
            // The same byte reorder and scale as ReadElement, done by table lookup.
            x[0][k] = kByteUnit[p[2]], x[1][k] = kByteUnit[p[1]], x[2][k] = kByteUnit[p[0]], x[3][k] = kByteUnit[p[3]];
          }
          break;
        default:
          for (int k = 0; k < count; ++k) {
            const Vec4 v = ReadElement(at(k), in.e.type);
            x[0][k] = v.x, x[1][k] = v.y, x[2][k] = v.z, x[3][k] = v.w;
          }
      }
    }
    runner->Run();
    // Clamps to 0..1. The comparisons are ordered so a NaN fails the first one and becomes 0.
    auto unit = [](float f) { return f > 0 ? (f < 1 ? f : 1.0f) : 0.0f; };  // NaN -> 0
    // Texture coordinates are kept finite and within ±65536, as process does.
    auto bound = [](float f) { return std::isfinite(f) ? std::clamp(f, -65536.0f, 65536.0f) : 0.0f; };
    const float* position[4];
    const float* colour[8];
    for (int i = 0; i < 4; ++i) {
      position[i] = runner->Output(0, i);
      colour[i] = runner->Output(3, i), colour[4 + i] = runner->Output(4, i);
    }
    const bool fogUsed = (rs.activeVaryings & (1ull << kVarFog)) != 0;
    const float* fogOut = runner->Output(1, 0);
    const float* sizeOut = (shader->program.outputs & 4u) ? runner->Output(2, 0) : nullptr;
    const float pointSize = Bits(rs_[D3DRS_POINTSIZE]);
    for (int k = 0; k < count; ++k) {
      *ok[k] = false;
      if (!read[k]) continue;
      const float x = position[0][k], y = position[1][k], z = position[2][k], w = position[3][k];
      if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(w)) continue;
      ClipVertex& out = *clip[k];
      out.x = x, out.y = y, out.z = z, out.w = w;
      *code[k] = ClipCode(out);
      std::fill(std::begin(out.v), std::end(out.v), 0.0f);
      // Both output colours fill the eight colour varyings from kVarDiffuse onward, scaled to
      // 0..255.
      for (int i = 0; i < 8; ++i) out.v[kVarDiffuse + i] = unit(colour[i][k]) * 255.0f;
      // An unused fog output is not computed; the pixels do not read it.
      const float fog = fogUsed ? fogOut[k] : 1.0f;
      // A NaN fog value means no fog (1.0). Other values are clamped to 0..1.
      out.v[kVarFog] = std::isnan(fog) ? 1.0f : unit(fog);
      *psize[k] = sizeOut ? sizeOut[k] : pointSize;
      for (int s = 0; s < rs.numStages && s < 8; ++s) {
        if (stageSet[s] < 0) continue;
        // Each textured stage gets three coordinates, in the varying slot of the stage, read from
        // the output set that stage uses.
        for (int i = 0; i < 3; ++i) out.v[kVarTex + 3 * s + i] = bound(runner->Output(5 + stageSet[s], i)[k]);
      }
      *ok[k] = true;
    }
  };

  // Pre-transformed vertices of float positions, D3DCOLOR colours and two
  // texture coordinates a set (what 2D drawing sends) are read straight
  // into their varyings, with the values the general reading gives.
  static const auto kColourUnit = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = std::clamp(i / 255.0f, 0.0f, 1.0f) * 255.0f;
    return t;
  }();
  // Only pre-transformed, unlit, unshaded vertices qualify, with FLOAT4 positions, D3DCOLOR or
  // absent colours, no point size or fog element, and the fast paths enabled.
  bool plain = FastPathsEnabled() && L.transformed && !shader && !lighting && !rs.pixelShader && L.position.type == D3DDECLTYPE_FLOAT4 &&
               (L.diffuse.stream < 0 || L.diffuse.type == D3DDECLTYPE_D3DCOLOR) &&
               (L.specular.stream < 0 || L.specular.type == D3DDECLTYPE_D3DCOLOR) && L.psize.stream < 0 &&
               L.fog.stream < 0;
  for (int s = 0; s < rs.numStages && plain; ++s) {
    if (!rs.stages[s].hasTexture) continue;
    const DWORD tci = tss_[s][D3DTSS_TEXCOORDINDEX];
    const VertexLayout::Elem& e = L.tex[tci & 7];
    // Each textured stage must read its set without coordinate generation, from a FLOAT2 element
    // or from no element at all.
    plain = (tci & 0xffff0000u) == 0 && (e.stream < 0 || e.type == D3DDECLTYPE_FLOAT2);
  }
  // Gives the values process gives for the plain layouts. Diffuse defaults to white (255),
  // specular to 0, and fog follows specular alpha when there is a specular colour; otherwise fog
  // stays 0, as process's zero specular gives. A missing texture set leaves zeros.
  auto processPlain = [&](std::int64_t index, ClipVertex& out, unsigned& code, float& psize) -> bool {
    const std::uint8_t* pp = elemPtr(L.position, index);
    if (!pp) return false;
    float p[4];
    std::memcpy(p, pp, sizeof p);
    out.x = p[0], out.y = p[1], out.z = p[2], out.w = p[3];
    // Pre-transformed vertices far outside the screen guard, or not finite, are marked for
    // screen-space clipping. All others get 0.
    code = (std::fabs(p[0]) > kScreenGuard || std::fabs(p[1]) > kScreenGuard || !std::isfinite(p[0]) ||
            !std::isfinite(p[1]))
               ? kScreenCode
               : 0;
    psize = Bits(rs_[D3DRS_POINTSIZE]);
    std::fill(std::begin(out.v), std::end(out.v), 0.0f);
    if (const std::uint8_t* d = elemPtr(L.diffuse, index)) {
      out.v[kVarDiffuse + 0] = kColourUnit[d[2]], out.v[kVarDiffuse + 1] = kColourUnit[d[1]];
      out.v[kVarDiffuse + 2] = kColourUnit[d[0]], out.v[kVarDiffuse + 3] = kColourUnit[d[3]];
    } else {
      for (int k = 0; k < 4; ++k) out.v[kVarDiffuse + k] = 255.0f;
    }
    if (const std::uint8_t* sp = elemPtr(L.specular, index)) {
      out.v[kVarSpecular + 0] = kColourUnit[sp[2]], out.v[kVarSpecular + 1] = kColourUnit[sp[1]];
      out.v[kVarSpecular + 2] = kColourUnit[sp[0]], out.v[kVarSpecular + 3] = kColourUnit[sp[3]];
      out.v[kVarFog] = std::clamp(sp[3] / 255.0f, 0.0f, 1.0f);
    }
    for (int s = 0; s < rs.numStages; ++s) {
      if (!rs.stages[s].hasTexture) continue;
      if (const std::uint8_t* t = elemPtr(L.tex[tss_[s][D3DTSS_TEXCOORDINDEX] & 7], index)) {
        float tc[2];
        std::memcpy(tc, t, sizeof tc);
        auto bound = [](float f) { return std::isfinite(f) ? std::clamp(f, -65536.0f, 65536.0f) : 0.0f; };
        out.v[kVarTex + 3 * s] = bound(tc[0]), out.v[kVarTex + 3 * s + 1] = bound(tc[1]);
      }
    }
    return true;
  };
  auto process = [&](std::int64_t index, ClipVertex& out, unsigned& code, float& psize) -> bool {
    // The plain layouts take the direct reader. Everything else goes through the general reading
    // below.
    if (plain) return processPlain(index, out, code, psize);
    const std::uint8_t* pp = elemPtr(L.position, index);
    if (!pp) return false;
    Vec4 p = ReadElement(pp, L.position.type);
    if (L.position.type == D3DDECLTYPE_FLOAT3) p.w = 1;
    std::fill(std::begin(out.v), std::end(out.v), 0.0f);
    // A vertex without colours is lit white, with no specular.
    Vec4 diffuse{1, 1, 1, 1}, specular{0, 0, 0, 0};
    if (const std::uint8_t* d = elemPtr(L.diffuse, index)) diffuse = ReadElement(d, L.diffuse.type);
    if (const std::uint8_t* s = elemPtr(L.specular, index)) specular = ReadElement(s, L.specular.type);
    psize = Bits(rs_[D3DRS_POINTSIZE]);
    if (const std::uint8_t* ps = elemPtr(L.psize, index)) psize = ReadElement(ps, L.psize.type).x;
    Vec4 eye{0, 0, 0, 1};
    Vec4 normal{0, 0, 0, 0};
    if (L.transformed) {
      out.x = p.x, out.y = p.y, out.z = p.z, out.w = p.w;  // w holds rhw here
      code = (std::fabs(p.x) > kScreenGuard || std::fabs(p.y) > kScreenGuard || !std::isfinite(p.x) ||
              !std::isfinite(p.y))
                 ? kScreenCode
                 : 0;
    } else {
      // The eye-space position feeds lighting, vertex fog and camera-space coordinate generation.
      // The clip-space position gets the clip code.
      eye = Mul(p, worldView);
      Vec4 c = Mul(p, wvp);
      out.x = c.x, out.y = c.y, out.z = c.z, out.w = c.w;
      code = ClipCode(out);
      if (const std::uint8_t* n = elemPtr(L.normal, index)) {
        Vec4 nn = ReadElement(n, L.normal.type);
        // The normal goes through the inverse transpose with w = 0, so only the linear part
        // applies. It is rescaled to unit length only when NORMALIZENORMALS is set and the length
        // is positive.
        normal = Mul({nn.x, nn.y, nn.z, 0}, normalMatrix);
        if (rs_[D3DRS_NORMALIZENORMALS]) {
          float len = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
          if (len > 0) normal.x /= len, normal.y /= len, normal.z /= len;
        }
      }
    }
    if (lighting) {
      // A material colour comes from a vertex colour only when COLORVERTEX is on and the vertex
      // has the colour named. Otherwise it comes from the material.
      auto source = [&](DWORD sel, const D3DCOLORVALUE& mat) -> Vec4 {
        if (colorVertex && sel == D3DMCS_COLOR1 && L.diffuse.stream >= 0) return diffuse;
        if (colorVertex && sel == D3DMCS_COLOR2 && L.specular.stream >= 0) return specular;
        return {mat.r, mat.g, mat.b, mat.a};
      };
      Vec4 md = source(rs_[D3DRS_DIFFUSEMATERIALSOURCE], material_.Diffuse);
      Vec4 ma = source(rs_[D3DRS_AMBIENTMATERIALSOURCE], material_.Ambient);
      Vec4 ms = source(rs_[D3DRS_SPECULARMATERIALSOURCE], material_.Specular);
      Vec4 me = source(rs_[D3DRS_EMISSIVEMATERIALSOURCE], material_.Emissive);
      DWORD amb = rs_[D3DRS_AMBIENT];
      // The AMBIENT state is a packed ARGB colour. Its red, green and blue bytes start the ambient
      // sum, and its alpha is unused.
      float ar = ((amb >> 16) & 255) / 255.0f, ag = ((amb >> 8) & 255) / 255.0f, ab = (amb & 255) / 255.0f;
      Vec4 accA{ar, ag, ab, 0}, accD{0, 0, 0, 0}, accS{0, 0, 0, 0};
      for (auto& [l, dir] : active) {
        float lx, ly, lz, atten = 1.0f;
        if (l.Type == D3DLIGHT_DIRECTIONAL) {
          // A directional light's vector toward the light is the negated direction, with no
          // attenuation.
          lx = -dir.x, ly = -dir.y, lz = -dir.z;
        } else {
          lx = l.Position.x - eye.x, ly = l.Position.y - eye.y, lz = l.Position.z - eye.z;
          float d = std::sqrt(lx * lx + ly * ly + lz * lz);
          // Beyond Range a light contributes nothing, not even its ambient part.
          if (d > l.Range) continue;
          if (d > 0) lx /= d, ly /= d, lz /= d;
          // Attenuation is 1 / (a0 + a1·d + a2·d²), or 1 when that sum is not positive. Example:
          // a0 = 1, a1 = 0, a2 = 0.25 at d = 2 gives 1/2.
          float den = l.Attenuation0 + l.Attenuation1 * d + l.Attenuation2 * d * d;
          atten = den > 0 ? 1.0f / den : 1.0f;
          if (l.Type == D3DLIGHT_SPOT) {
            float dl = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
            // rho is the cosine of the angle between the spot direction and the ray from the light
            // to the vertex. The cone limits are the cosines of half of Theta and half of Phi.
            float rho = dl > 0 ? -(lx * dir.x + ly * dir.y + lz * dir.z) / dl : 1.0f;
            float ct = std::cos(l.Theta * 0.5f), cp = std::cos(l.Phi * 0.5f);
            if (rho <= cp) continue;
            // Outside the outer cone the light is skipped. Between the cones it fades by ((rho −
            // cp) / (ct − cp)) raised to Falloff. Example: ct 0.9, cp 0.7, rho 0.8, Falloff 1
            // scales by 0.5.
            if (rho < ct) atten *= std::pow((rho - cp) / (ct - cp), l.Falloff);
          }
        }
        // Ambient is added whether or not the surface faces the light. Diffuse and specular need
        // n·l > 0.
        float ndl = normal.x * lx + normal.y * ly + normal.z * lz;
        accA.x += l.Ambient.r * atten, accA.y += l.Ambient.g * atten, accA.z += l.Ambient.b * atten;
        if (ndl > 0) {
          accD.x += l.Diffuse.r * ndl * atten, accD.y += l.Diffuse.g * ndl * atten, accD.z += l.Diffuse.b * ndl * atten;
          if (rs_[D3DRS_SPECULARENABLE]) {
            // A distant viewer looks along +z: the direction to it is -z.
            float vx = 0, vy = 0, vz = -1;
            if (rs_[D3DRS_LOCALVIEWER]) {
              float d = std::sqrt(eye.x * eye.x + eye.y * eye.y + eye.z * eye.z);
              if (d > 0) vx = -eye.x / d, vy = -eye.y / d, vz = -eye.z / d;
            }
            // Blinn-Phong: specular uses the normal against the half vector between the light and
            // viewer directions.
            float hx = lx + vx, hy = ly + vy, hz = lz + vz;
            float hl = std::sqrt(hx * hx + hy * hy + hz * hz);
            float ndh = hl > 0 ? (normal.x * hx + normal.y * hy + normal.z * hz) / hl : 0;
            // pow(x, 0) is 1 wherever the light reaches.
            if (ndh > 0 || material_.Power == 0) {
              float sp = (material_.Power == 0 ? 1.0f : std::pow(ndh, material_.Power)) * atten;
              accS.x += l.Specular.r * sp, accS.y += l.Specular.g * sp, accS.z += l.Specular.b * sp;
            }
          }
        }
      }
      // Diffuse = emissive + ambient material × (global plus light ambient) + diffuse material ×
      // light diffuse. Its alpha is the diffuse material's alpha, and specular alpha comes from
      // the specular material.
      diffuse = {me.x + ma.x * accA.x + md.x * accD.x, me.y + ma.y * accA.y + md.y * accD.y,
                 me.z + ma.z * accA.z + md.z * accD.z, md.w};
      specular = {ms.x * accS.x, ms.y * accS.y, ms.z * accS.z, ms.w};
    }
    // Colours leave the vertex stage clamped to 0..1 and scaled to the 0..255 range of the
    // varyings.
    auto to255 = [](float f) { return std::clamp(f, 0.0f, 1.0f) * 255.0f; };
    out.v[kVarDiffuse + 0] = to255(diffuse.x), out.v[kVarDiffuse + 1] = to255(diffuse.y);
    out.v[kVarDiffuse + 2] = to255(diffuse.z), out.v[kVarDiffuse + 3] = to255(diffuse.w);
    out.v[kVarSpecular + 0] = to255(specular.x), out.v[kVarSpecular + 1] = to255(specular.y);
    out.v[kVarSpecular + 2] = to255(specular.z), out.v[kVarSpecular + 3] = to255(specular.w);
    // Fog factor: vertex fog from eye depth, otherwise the specular alpha.
    float fog = 1.0f;
    if (useVertexFog) {
      // Fog distance is the eye-space range with RANGEFOGENABLE, otherwise |z|. Linear example:
      // start 10, end 110, d 35 gives (110 − 35) / 100 = 0.75. Equal start and end give a step at
      // end.
      float d = rs_[D3DRS_RANGEFOGENABLE] ? std::sqrt(eye.x * eye.x + eye.y * eye.y + eye.z * eye.z) : std::fabs(eye.z);
      if (vertexFog == D3DFOG_LINEAR)
        fog = rs.fogEnd == rs.fogStart ? (d < rs.fogEnd ? 1.0f : 0.0f) : (rs.fogEnd - d) / (rs.fogEnd - rs.fogStart);
      else if (vertexFog == D3DFOG_EXP) fog = std::exp(-d * rs.fogDensity);
      else fog = std::exp(-(d * rs.fogDensity) * (d * rs.fogDensity));
    } else if (const std::uint8_t* f = elemPtr(L.fog, index)) {
      fog = ReadElement(f, L.fog.type).x;
    } else {
      fog = specular.w;
    }
    out.v[kVarFog] = std::clamp(fog, 0.0f, 1.0f);
    // Texture coordinates of each stage.
    for (int s = 0; s < rs.numStages; ++s) {
      // Stages without a texture still get coordinates when a pixel shader is bound, since the
      // shader may read them.
      if (!rs.stages[s].hasTexture && !rs.pixelShader) continue;
      DWORD tci = tss_[s][D3DTSS_TEXCOORDINDEX];
      int set = static_cast<int>(tci & 7);
      Vec4 tc{0, 0, 0, 1};
      int comps = 2;
      bool given = true;  // a coordinate set the vertices lack enters as (0, 0, 0, 1)
      switch (tci & 0xffff0000u) {
        case D3DTSS_TCI_CAMERASPACEPOSITION: tc = {eye.x, eye.y, eye.z, 1}; comps = 3; break;
        case D3DTSS_TCI_CAMERASPACENORMAL: tc = {normal.x, normal.y, normal.z, 1}; comps = 3; break;
        default:
          if (const std::uint8_t* t = elemPtr(L.tex[set], index)) {
            tc = ReadElement(t, L.tex[set].type);
            // comps counts the floats in the set's type, e.g. 2 for FLOAT2, which decides where
            // the transform's 1 is placed.
            comps = TypeSize(L.tex[set].type) / 4;
          } else {
            given = false;
          }
      }
      DWORD ttf = tss_[s][D3DTSS_TEXTURETRANSFORMFLAGS];
      if ((ttf & 0xff) != D3DTTFF_DISABLE && !L.transformed) {
        // The component after the last one given is 1, so a 2D coordinate
        // is translated by the matrix's third row.
        Vec4 in{tc.x, comps >= 2 ? tc.y : 1.0f, comps >= 3 ? tc.z : (comps == 2 ? 1.0f : 0.0f),
                comps >= 4 ? tc.w : (comps == 3 ? 1.0f : 0.0f)};
        if (!given) in = {0, 0, 0, 1};
        tc = Mul(in, matrixOf(D3DTS_TEXTURE0 + static_cast<DWORD>(s)));
        if (ttf & D3DTTFF_PROJECTED) {
          // The divisor is the last coordinate the transform count names: y for a count of 2, z
          // for 3, w otherwise. A zero divisor leaves the coordinates undivided.
          float q = (ttf & 0xff) == 2 ? tc.y : ((ttf & 0xff) == 3 ? tc.z : tc.w);
          if (q != 0) tc.x /= q, tc.y /= q, tc.z /= q;
        }
      } else if ((ttf & D3DTTFF_PROJECTED) && given && comps >= 3) {
        // Projected without a transform (a count of 0, or pre-transformed
        // vertices): the coordinates are divided by their last component.
        float q = comps == 3 ? tc.z : tc.w;
        if (q != 0) tc.x /= q, tc.y /= q, tc.z /= q;
      }
      // Coordinates beyond 65536 repeats carry no meaning and would overflow
      // the rasteriser's fixed point.
      auto bound = [](float f) { return std::isfinite(f) ? std::clamp(f, -65536.0f, 65536.0f) : 0.0f; };
      // Three varyings per stage hold u, v and w, in the slot of the stage itself, not of the set
      // it reads.
      out.v[kVarTex + 3 * s] = bound(tc.x), out.v[kVarTex + 3 * s + 1] = bound(tc.y);
      out.v[kVarTex + 3 * s + 2] = bound(tc.z);
    }
    return true;
  };

  // Pre-transformed vertices without a vertex shader: what each stage's
  // coordinate set comes from is found once per draw, and the vertex goes
  // straight to its screen form (the same values as process and toScreen).
  struct ScreenStage {
    // Stages with no set to read are left out, so their coordinates stay at 0 from the fill.
    int slot;                 // varying of the stage's u
    VertexLayout::Elem elem;  // the coordinates read (stream -1: (0, 0, 0))
    bool projected;
  };
  ScreenStage screenStages[kMaxStages];
  int screenStageCount = 0;
  // Pre-transformed vertices without a shader can skip the clip form when the fast paths are
  // enabled.
  const bool screenFast = L.transformed && !shader && FastPathsEnabled();
  if (screenFast) {
    for (int s = 0; s < rs.numStages; ++s) {
      if (!rs.stages[s].hasTexture && !rs.pixelShader) continue;
      const DWORD tci = tss_[s][D3DTSS_TEXCOORDINDEX];
      const DWORD gen = tci & 0xffff0000u;
      // Eye-space positions and normals are 0 for pre-transformed vertices,
      // and a set the vertices lack enters as (0, 0, 0, 1): both give 0.
      if (gen == D3DTSS_TCI_CAMERASPACEPOSITION || gen == D3DTSS_TCI_CAMERASPACENORMAL) continue;
      const VertexLayout::Elem& e = L.tex[tci & 7];
      if (e.stream < 0) continue;
      const int comps = TypeSize(e.type) / 4;
      // Projected division needs three or more components, matching process, which divides by z
      // for three and by w for four.
      screenStages[screenStageCount++] = {kVarTex + 3 * s, e,
                                          (tss_[s][D3DTSS_TEXTURETRANSFORMFLAGS] & D3DTTFF_PROJECTED) != 0 && comps >= 3};
    }
  }
  // Read once per draw, not once per vertex.
  const float pointSizeState = Bits(rs_[D3DRS_POINTSIZE]);
  // A colour byte on the 0..255 scale of the varyings, as ReadElement and
  // process compute it.
  static const auto kColorTo255 = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = std::clamp(i / 255.0f, 0.0f, 1.0f) * 255.0f;
    return t;
  }();
  // Writes the screen form directly, equal to process followed by toScreen for pre-transformed
  // vertices: x, y, z copied and w stored as rhw. The clip form of the cache entry is not filled
  // on this path.
  auto processScreen = [&](std::int64_t index, ScreenVertex& out, unsigned& code, float& psize) -> bool {
    const std::uint8_t* pp = elemPtr(L.position, index);
    if (!pp) return false;
    Vec4 p;
    if (L.position.type == D3DDECLTYPE_FLOAT4) {
      std::memcpy(&p, pp, sizeof p);
    } else {
      p = ReadElement(pp, L.position.type);
      if (L.position.type == D3DDECLTYPE_FLOAT3) p.w = 1;
    }
    out.x = p.x, out.y = p.y, out.z = p.z, out.rhw = p.w;
    code = (std::fabs(p.x) > kScreenGuard || std::fabs(p.y) > kScreenGuard || !std::isfinite(p.x) ||
            !std::isfinite(p.y))
               ? kScreenCode
               : 0;
    std::fill(std::begin(out.v), std::end(out.v), 0.0f);
    Vec4 diffuse{1, 1, 1, 1}, specular{0, 0, 0, 0};
    auto to255 = [](float f) { return std::clamp(f, 0.0f, 1.0f) * 255.0f; };
    const std::uint8_t* d = elemPtr(L.diffuse, index);
    // D3DCOLOR diffuse goes through the table. Other types use ReadElement, and an absent colour
    // becomes white.
    if (d && L.diffuse.type == D3DDECLTYPE_D3DCOLOR) {
      out.v[kVarDiffuse + 0] = kColorTo255[d[2]], out.v[kVarDiffuse + 1] = kColorTo255[d[1]];
      out.v[kVarDiffuse + 2] = kColorTo255[d[0]], out.v[kVarDiffuse + 3] = kColorTo255[d[3]];
    } else {
      if (d) diffuse = ReadElement(d, L.diffuse.type);
      out.v[kVarDiffuse + 0] = to255(diffuse.x), out.v[kVarDiffuse + 1] = to255(diffuse.y);
      out.v[kVarDiffuse + 2] = to255(diffuse.z), out.v[kVarDiffuse + 3] = to255(diffuse.w);
    }
    if (const std::uint8_t* s = elemPtr(L.specular, index)) specular = ReadElement(s, L.specular.type);
    psize = pointSizeState;
    if (const std::uint8_t* ps = elemPtr(L.psize, index)) psize = ReadElement(ps, L.psize.type).x;
    out.v[kVarSpecular + 0] = to255(specular.x), out.v[kVarSpecular + 1] = to255(specular.y);
    out.v[kVarSpecular + 2] = to255(specular.z), out.v[kVarSpecular + 3] = to255(specular.w);
    // There is no vertex fog for pre-transformed vertices. Fog is the specular alpha unless the
    // vertex has its own fog element.
    float fog = specular.w;
    if (const std::uint8_t* f = elemPtr(L.fog, index)) fog = ReadElement(f, L.fog.type).x;
    out.v[kVarFog] = std::clamp(fog, 0.0f, 1.0f);
    auto bound = [](float f) { return std::isfinite(f) ? std::clamp(f, -65536.0f, 65536.0f) : 0.0f; };
    for (int k = 0; k < screenStageCount; ++k) {
      const ScreenStage& st = screenStages[k];
      const std::uint8_t* t = elemPtr(st.elem, index);
      if (!t) continue;
      Vec4 tc{0, 0, 0, 1};
      // A FLOAT2 set fills only u and v, leaving z = 0 and w = 1 as ReadElement would.
      if (st.elem.type == D3DDECLTYPE_FLOAT2) std::memcpy(&tc, t, 8);
      else tc = ReadElement(t, st.elem.type);
      if (st.projected) {
        const float q = st.elem.type == D3DDECLTYPE_FLOAT3 ? tc.z : tc.w;
        if (q != 0) tc.x /= q, tc.y /= q, tc.z /= q;
      }
      out.v[st.slot] = bound(tc.x), out.v[st.slot + 1] = bound(tc.y), out.v[st.slot + 2] = bound(tc.z);
    }
    return true;
  };
  // Lines clip pre-transformed vertices through their clip form.
  const bool screenOnly = screenFast && type != D3DPT_LINELIST && type != D3DPT_LINESTRIP;

  // Untransformed vertices are divided by w and mapped onto the viewport, with y flipped. Example:
  // Width 800, X 0, c.x = 0.5, w = 1 gives x = (1 + 0.5)·400 = 600. z maps from 0..1 onto
  // MinZ..MaxZ. Varyings are copied as they are.
  auto toScreen = [&](const ClipVertex& c, ScreenVertex& s) {
    if (L.transformed) {
      s.x = c.x, s.y = c.y, s.z = c.z, s.rhw = c.w;
    } else {
      float iw = 1.0f / c.w;
      s.x = vpX + (1.0f + c.x * iw) * vpW;
      s.y = vpY + (1.0f - c.y * iw) * vpH;
      s.z = viewport_.MinZ + c.z * iw * zScale;
      s.rhw = iw;
    }
    std::memcpy(s.v, c.v, sizeof s.v);
  };

  // Vertex cache over the referenced range.
  const std::int64_t rangeStart = static_cast<std::int64_t>(baseVertex) + minIndex;
  const std::size_t rangeSize = indices ? numVertices : vertexCount;
  struct Cached {
    ClipVertex clip;
    ScreenVertex screen;
    unsigned code;
    float psize;
    bool ok;
  };
  // The storage is kept between draws (up to a size) so that batches do not
  // map and unmap memory on every call; only the done flags start cleared.
  // Lists without indices use each vertex once: nothing to keep, and the
  // vertices go through a few slots that stay in the cache (a vertex
  // shader still runs over the whole range first).
  const bool usedOnce = !indices && !shader &&
                        (type == D3DPT_POINTLIST || type == D3DPT_LINELIST || type == D3DPT_TRIANGLELIST);
  // The cache holds at most 2^20 entries. Vertices beyond it are recomputed into scratch slots
  // each time they are used.
  const std::size_t cacheSize = usedOnce ? 0 : std::min<std::size_t>(rangeSize, 1u << 20);
  constexpr std::size_t kKeptCache = 1u << 16;
  thread_local std::vector<Cached> keptCache;
  thread_local std::vector<std::uint8_t> keptDone;
  std::vector<Cached> ownCache;
  std::vector<std::uint8_t> ownDone;
  // Caches of up to 65536 entries reuse per-thread storage, so draws on different threads never
  // share it. Larger ones are allocated for this call only.
  std::vector<Cached>& cacheStore = cacheSize <= kKeptCache ? keptCache : ownCache;
  std::vector<std::uint8_t>& done = cacheSize <= kKeptCache ? keptDone : ownDone;
  if (cacheStore.size() < cacheSize) cacheStore.resize(cacheSize);
  // Every done flag is cleared, so entries left from an earlier draw are never treated as
  // computed.
  done.assign(cacheSize, 0);
  // A view of exactly this draw's cacheSize entries. The kept storage may be larger, and size()
  // must still bound the local indices tested by fetch.
  struct CacheView {
    Cached* p;
    std::size_t n;
    std::size_t size() const { return n; }
    Cached& operator[](std::size_t i) { return p[i]; }
  } cache{cacheStore.data(), cacheSize};
  // One scratch entry per vertex position in a primitive, up to the six of a pair. Uncached
  // vertices fetched for the same primitive then never overwrite one another.
  Cached scratch[6];
  // The vertex index of the i-th vertex the primitives use.
  auto indexAt = [&](UINT i) -> std::int64_t {
    // Non-indexed draws number vertices from baseVertex. Indexed ones add baseVertex to the raw
    // index. Example: a 16-bit index 7 with baseVertex 100 gives vertex 107.
    if (!indices) return static_cast<std::int64_t>(baseVertex) + i;
    std::uint32_t raw;
    if (index32) std::memcpy(&raw, static_cast<const std::uint8_t*>(indices) + 4 * static_cast<std::size_t>(i), 4);
    else {
      std::uint16_t r16;
      std::memcpy(&r16, static_cast<const std::uint8_t*>(indices) + 2 * static_cast<std::size_t>(i), 2);
      raw = r16;
    }
    return static_cast<std::int64_t>(raw) + baseVertex;
  };
  // The vertex whose cache slot is 0.
  const std::int64_t cacheBase = indices ? rangeStart : static_cast<std::int64_t>(baseVertex);
  auto finish = [&](Cached* c) {
    // The screen form is made only for read vertices that lie wholly inside every plane, or that
    // are pre-transformed. drawTri and drawLine clip the others from their clip form.
    if (c->ok && (c->code == 0 || L.transformed)) toScreen(c->clip, c->screen);
  };
  auto shadeInto = [&](const std::int64_t* index, Cached* const* c, int count) {
    ClipVertex* clip[kVsLanes] = {};
    unsigned* code[kVsLanes] = {};
    float* psize[kVsLanes] = {};
    bool* ok[kVsLanes] = {};
    for (int k = 0; k < count; ++k) clip[k] = &c[k]->clip, code[k] = &c[k]->code, psize[k] = &c[k]->psize, ok[k] = &c[k]->ok;
    shadeBatch(index, count, clip, code, psize, ok);
    for (int k = 0; k < count; ++k) finish(c[k]);
  };
  // With a vertex shader every vertex of the cached range that the
  // primitives use is shaded first, a batch at a time.
  if (shader) {
    // Each distinct cached vertex is gathered into batches of kVsLanes, with the done flags
    // removing duplicates. Vertices outside the cache are shaded later, one at a time, in fetch.
    std::int64_t batchIndex[kVsLanes];
    Cached* batch[kVsLanes];
    int count = 0;
    for (UINT i = 0; i < vertexCount; ++i) {
      const std::int64_t index = indexAt(i), local = index - cacheBase;
      if (local < 0 || static_cast<std::size_t>(local) >= cache.size() || done[static_cast<std::size_t>(local)])
        continue;
      done[static_cast<std::size_t>(local)] = 1;
      batchIndex[count] = index;
      batch[count] = &cache[static_cast<std::size_t>(local)];
      if (++count == kVsLanes) {
        shadeInto(batchIndex, batch, count);
        count = 0;
      }
    }
    if (count) shadeInto(batchIndex, batch, count);
  }
  // Returns the cached entry when this draw has already computed it. Otherwise it computes into
  // the cache slot, or into scratch[slot] for a vertex outside the cache, by the shader, the
  // screen-only reader or the general reader.
  auto fetch = [&](UINT i, int slot) -> const Cached* {
    const std::int64_t index = indexAt(i), local = index - cacheBase;
    Cached* c;
    if (local >= 0 && static_cast<std::size_t>(local) < cache.size()) {
      c = &cache[static_cast<std::size_t>(local)];
      if (done[static_cast<std::size_t>(local)]) return c;
      done[static_cast<std::size_t>(local)] = 1;
    } else {
      c = &scratch[slot];
    }
    if (shader) {
      shadeInto(&index, &c, 1);
      return c;
    }
    if (screenOnly) {
      // The screen-only reader leaves the clip form unfilled. That is enough, since triangles from
      // pre-transformed vertices use only the screen form.
      c->ok = processScreen(index, c->screen, c->code, c->psize);
      return c;
    }
    c->ok = process(index, c->clip, c->code, c->psize);
    finish(c);
    return c;
  };

  const DWORD cull = rs_[D3DRS_CULLMODE];
  auto culledAt = [&](float px, float py, float qx, float qy, float rx, float ry) {
    // Twice the signed screen area. With y growing downward, a positive area is clockwise on
    // screen. Example: (0, 0), (10, 0), (0, 10) gives 100 and is culled under D3DCULL_CW.
    float area = (qx - px) * (ry - py) - (rx - px) * (qy - py);
    if (cull == D3DCULL_CW) return area > 0;
    if (cull == D3DCULL_CCW) return area < 0;
    return false;
  };
  auto culled = [&](const ScreenVertex& p, const ScreenVertex& q, const ScreenVertex& r) {
    return culledAt(p.x, p.y, q.x, q.y, r.x, r.y);
  };

  // Lists of pre-transformed quads (sprites, pictures drawn one to one):
  // each pair of triangles is read straight from its six vertices (the
  // values processScreen gives) and drawn at once when it maps texels one
  // to one onto pixels; any other pair goes the general way. Only where no
  // varying but the diffuse colour and stage 0's coordinates is in use, and
  // every vertex of the draw lies inside its buffer.
  const VertexLayout::Elem* quadTex = nullptr;
  // Varying slot of the coordinates that stage 0 reads.
  const int quadSlot = kVarTex + 3 * rs.stages[0].texSet;
  // The quad path needs a non-indexed triangle list of pre-transformed vertices, solid fill, a
  // textured stage 0 with no pixel shader, and only the diffuse colour and stage 0's u and v in
  // use.
  if (screenOnly && usedOnce && type == D3DPT_TRIANGLELIST && primCount >= 2 && rs.fillMode == D3DFILL_SOLID &&
      rs.numStages > 0 && rs.stages[0].hasTexture && !rs.pixelShader &&
      (rs.activeVaryings & ~((0xfull << kVarDiffuse) | (3ull << quadSlot))) == 0 &&
      L.position.type == D3DDECLTYPE_FLOAT4 && (L.diffuse.stream < 0 || L.diffuse.type == D3DDECLTYPE_D3DCOLOR)) {
    for (int k = 0; k < screenStageCount; ++k)
      if (screenStages[k].slot == quadSlot && screenStages[k].elem.type == D3DDECLTYPE_FLOAT2 &&
          !screenStages[k].projected)
        quadTex = &screenStages[k].elem;
    // Non-indexed vertices are consecutive, so checking the first and the last vertex of each
    // element's stream covers all of them. That lets quadPair read without per-vertex bounds
    // tests.
    const std::int64_t firstVertex = baseVertex, lastVertex = firstVertex + vertexCount - 1;
    auto inside = [&](const VertexLayout::Elem& e) { return elemPtr(e, firstVertex) && elemPtr(e, lastVertex); };
    if (quadTex && !(inside(L.position) && inside(*quadTex) && (L.diffuse.stream < 0 || inside(L.diffuse))))
      quadTex = nullptr;
  }
  auto quadPair = [&](UINT first) -> bool {
    const std::size_t index = static_cast<std::size_t>(static_cast<std::int64_t>(baseVertex) + first);
    // Addresses are formed directly, relying on the check made when quadTex was chosen.
    auto at = [&](const VertexLayout::Elem& e) { return src[e.stream].data + index * src[e.stream].stride + e.offset; };
    const std::uint8_t* pos = at(L.position);
    const std::uint8_t* tex = at(*quadTex);
    const std::uint8_t* col = L.diffuse.stream >= 0 ? at(L.diffuse) : nullptr;
    const std::size_t posStride = src[L.position.stream].stride, texStride = src[quadTex->stream].stride;
    const std::size_t colStride = col ? src[L.diffuse.stream].stride : 0;
    OneToOneQuad q;
    float p0[4];
    std::memcpy(p0, pos, sizeof p0);
    std::uint32_t colour = 0xffffffffu;
    if (col) std::memcpy(&colour, col, 4);
    // One test for the six vertices: any off the guard band (or not finite:
    // clipped) or differing in depth, rhw or colour goes the general way.
    bool alike = true, finite = true;
#if defined(__SSE2__)
    if (col) {
      // The same tests a vertex at a time in one register: |x|, |y| within
      // the band and z, rhw equal to the first vertex's (each false for a
      // value not a number, as the comparisons below); texel coordinates
      // finite and clamped.
      const __m128 first = _mm_loadu_ps(p0), band = _mm_set1_ps(kScreenGuard);
      // The mask clears the sign bit, giving |x| and |y| for the comparison against the band.
      const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
      const __m128 lo = _mm_set1_ps(-65536.0f), hi = _mm_set1_ps(65536.0f);
      int all = 15, fin = 3;
      for (int k = 0; k < 6; ++k, pos += posStride, tex += texStride, col += colStride) {
        const __m128 p = _mm_loadu_ps(reinterpret_cast<const float*>(pos));
        const __m128 inBand = _mm_cmple_ps(_mm_and_ps(p, magnitude), band), same = _mm_cmpeq_ps(p, first);
        // Lanes 0 and 1 pass when x and y lie within the band, lanes 2 and 3 when z and rhw equal
        // the first vertex's. The six vertices agree only if all four bits stay set.
        all &= (_mm_movemask_ps(inBand) & 3) | (_mm_movemask_ps(same) & 12);
        const __m128 t = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(tex)));  // u, v
        // t − t is 0 only for a finite value. An infinity or a NaN gives NaN, which fails the
        // comparison.
        fin &= _mm_movemask_ps(_mm_cmpeq_ps(_mm_sub_ps(t, t), _mm_setzero_ps()));
        std::uint32_t c;
        std::memcpy(&c, col, 4);
        alike &= c == colour;
        q.x[k] = _mm_cvtss_f32(p), q.y[k] = _mm_cvtss_f32(_mm_shuffle_ps(p, p, 1));
        const __m128 tc = _mm_min_ps(_mm_max_ps(t, lo), hi);
        q.u[k] = _mm_cvtss_f32(tc), q.v[k] = _mm_cvtss_f32(_mm_shuffle_ps(tc, tc, 1));
      }
      alike &= all == 15;
      finite = (fin & 3) == 3;
    } else
#endif
    for (int k = 0; k < 6; ++k, pos += posStride, tex += texStride, col += colStride) {
      float p[4], t[2];
      std::memcpy(p, pos, sizeof p);
      std::memcpy(t, tex, sizeof t);
      std::uint32_t c = colour;
      if (col) std::memcpy(&c, col, 4);
      alike = alike && std::fabs(p[0]) <= kScreenGuard && std::fabs(p[1]) <= kScreenGuard && p[2] == p0[2] &&
              p[3] == p0[3] && c == colour;
      finite = finite && t[0] - t[0] == 0.0f && t[1] - t[1] == 0.0f;
      q.x[k] = p[0], q.y[k] = p[1];
      q.u[k] = std::clamp(t[0], -65536.0f, 65536.0f), q.v[k] = std::clamp(t[1], -65536.0f, 65536.0f);
    }
    // Texel coordinates not finite: the general way reads them as 0.
    if (!alike || !finite) return false;
    // A pair with either triangle culled goes the general way, which culls each triangle on its
    // own.
    if (culledAt(q.x[0], q.y[0], q.x[1], q.y[1], q.x[2], q.y[2]) ||
        culledAt(q.x[3], q.y[3], q.x[4], q.y[4], q.x[5], q.y[5]))
      return false;
    if (L.diffuse.stream >= 0) {
      // The packed colour is ARGB, so red is the byte at bits 16..23. It is scaled as
      // processScreen scales it.
      q.diffuse[0] = kColorTo255[colour >> 16 & 255], q.diffuse[1] = kColorTo255[colour >> 8 & 255];
      q.diffuse[2] = kColorTo255[colour & 255], q.diffuse[3] = kColorTo255[colour >> 24];
    } else {
      for (float& d : q.diffuse) d = kColorTo255[255];
    }
    // When this returns false, the caller draws the same pair through drawPair.
    return DrawOneToOneQuad(rs, q);
  };
  auto drawTri = [&](const Cached* a, const Cached* b, const Cached* c) {
    // A vertex that could not be read drops the whole triangle.
    if (!a->ok || !b->ok || !c->ok) return;
    // All three vertices outside the same plane: nothing of the triangle can show. Example: codes
    // 8, 8 and 12 share bit 8.
    if (!L.transformed && (a->code & b->code & c->code) != 0) return;  // wholly outside one plane
    auto emit = [&](const ScreenVertex& p, const ScreenVertex& q, const ScreenVertex& r) {
      if (rs.fillMode == D3DFILL_POINT) {
        DrawPoint(rs, p, 1), DrawPoint(rs, q, 1), DrawPoint(rs, r, 1);
      } else if (rs.fillMode == D3DFILL_WIREFRAME) {
        DrawLine(rs, p, q, false), DrawLine(rs, q, r, false), DrawLine(rs, r, p, false);
      } else {
        DrawTriangle(rs, p, q, r);
      }
    };
    // Codes of 0 mean every screen form is ready, and the triangle is culled and drawn without
    // clipping.
    if ((a->code | b->code | c->code) == 0) {
      if (culled(a->screen, b->screen, c->screen)) return;
      emit(a->screen, b->screen, c->screen);
      return;
    }
    if (L.transformed) {
      // Pre-transformed vertices far off screen: cut in screen space.
      std::vector<ScreenVertex> sv = {a->screen, b->screen, c->screen};
      // Flat shading copies the first vertex's eight colour varyings to all three before cutting,
      // so every piece keeps that colour.
      if (rs.flat)
        for (auto& v : sv) std::memcpy(v.v, a->screen.v, 8 * sizeof(float));
      if (!ClipScreen(sv)) return;
      if (culled(sv[0], sv[1], sv[2])) return;
      // ClipScreen returns a convex polygon, drawn as a fan around its first vertex.
      for (std::size_t i = 1; i + 1 < sv.size(); ++i) emit(sv[0], sv[i], sv[i + 1]);
      return;
    }
    std::vector<ClipVertex> poly = {a->clip, b->clip, c->clip};
    // Bit 64 is always included, so the w > 1e-6 plane is applied before the divide in toScreen
    // even when no vertex has a non-positive w.
    int n = ClipPolygon(poly, a->code | b->code | c->code | 64u);
    if (n < 3) return;
    std::vector<ScreenVertex> sv(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) toScreen(poly[static_cast<std::size_t>(i)], sv[static_cast<std::size_t>(i)]);
    // Flat shading keeps the first vertex's colours on every piece.
    for (int i = 1; i < n; ++i)
      for (int k = 0; k < 8; ++k) sv[static_cast<std::size_t>(i)].v[k] = rs.flat ? a->clip.v[k] : sv[static_cast<std::size_t>(i)].v[k];
    if (rs.flat)
      for (int k = 0; k < 8; ++k) sv[0].v[k] = a->clip.v[k];
    // The whole polygon's area, summed over the fan, decides culling once for all its pieces.
    float area = 0;
    for (int i = 1; i + 1 < n; ++i)
      area += (sv[i].x - sv[0].x) * (sv[i + 1].y - sv[0].y) - (sv[i + 1].x - sv[0].x) * (sv[i].y - sv[0].y);
    if ((cull == D3DCULL_CW && area > 0) || (cull == D3DCULL_CCW && area < 0)) return;
    for (int i = 1; i + 1 < n; ++i) emit(sv[0], sv[static_cast<std::size_t>(i)], sv[static_cast<std::size_t>(i) + 1]);
  };
  // Two triangles in a row, both whole on screen and facing the viewer, go
  // to the rasteriser together (an upright quad is drawn as one rectangle).
  auto drawPair = [&](const Cached* a, const Cached* b, const Cached* c, const Cached* d, const Cached* e,
                      const Cached* f) {
    auto whole = [&](const Cached* p, const Cached* q, const Cached* r) {
      // A triangle is whole when all three vertices are readable, inside every plane and not
      // culled.
      return p->ok && q->ok && r->ok && (p->code | q->code | r->code) == 0 && !culled(p->screen, q->screen, r->screen);
    };
    // Only solid fill can hand the two triangles over together. Otherwise each goes through
    // drawTri, which clips and culls it on its own.
    if (rs.fillMode == D3DFILL_SOLID && whole(a, b, c) && whole(d, e, f)) {
      const ScreenVertex* first[3] = {&a->screen, &b->screen, &c->screen};
      const ScreenVertex* second[3] = {&d->screen, &e->screen, &f->screen};
      DrawTrianglePair(rs, first, second);
      return;
    }
    drawTri(a, b, c);
    drawTri(d, e, f);
  };
  auto drawLine = [&](const Cached* a, const Cached* b, bool last) {
    if (!a->ok || !b->ok) return;
    // A segment crossing planes is cut against each plane in turn. Both ends outside one plane
    // reject it. Example: da = 3 and db = −1 move the outside end to t = 3/4 of the way toward it.
    if (a->code | b->code) {
      if (a->code & b->code) return;
      std::vector<ClipVertex> seg = {a->clip, b->clip};
      for (int plane = 0; plane < 7; ++plane) {
        float da = PlaneDist(seg[0], plane), db = PlaneDist(seg[1], plane);
        if (da < 0 && db < 0) return;
        if (da < 0) seg[0] = Lerp(seg[0], seg[1], da / (da - db));
        else if (db < 0) seg[1] = Lerp(seg[0], seg[1], da / (da - db));
      }
      ScreenVertex p, q;
      toScreen(seg[0], p), toScreen(seg[1], q);
      DrawLine(rs, p, q, last);
      return;
    }
    DrawLine(rs, a->screen, b->screen, last);
  };

  switch (type) {
    case D3DPT_POINTLIST:
      for (UINT i = 0; i < primCount; ++i) {
        const Cached* a = fetch(i, 0);
        // Points are not clipped: only vertices inside every plane are drawn, at the size clamped
        // by pointSize.
        if (a->ok && a->code == 0) DrawPoint(rs, a->screen, pointSize(a->psize));
      }
      break;
    case D3DPT_LINELIST:
      // Every segment of a list ends on its last pixel when LASTPIXEL is set. In a strip, only the
      // final segment does.
      for (UINT i = 0; i < primCount; ++i) drawLine(fetch(2 * i, 0), fetch(2 * i + 1, 1), rs.lastPixel);
      break;
    case D3DPT_LINESTRIP:
      for (UINT i = 0; i < primCount; ++i) drawLine(fetch(i, 0), fetch(i + 1, 1), rs.lastPixel && i + 1 == primCount);
      break;
    case D3DPT_TRIANGLELIST:
      for (UINT i = 0; i < primCount; ++i) {
        // Triangles are taken two at a time. A matching quad is tried first, then the pair path.
        // An odd last triangle is drawn alone.
        if (i + 1 < primCount) {
          if (quadTex && quadPair(3 * i)) {
            ++i;
            continue;
          }
          drawPair(fetch(3 * i, 0), fetch(3 * i + 1, 1), fetch(3 * i + 2, 2), fetch(3 * i + 3, 3),
                   fetch(3 * i + 4, 4), fetch(3 * i + 5, 5));
          ++i;
          continue;
        }
        drawTri(fetch(3 * i, 0), fetch(3 * i + 1, 1), fetch(3 * i + 2, 2));
      }
      break;
    case D3DPT_TRIANGLESTRIP:
      for (UINT i = 0; i < primCount; ++i) {
        const Cached* a = fetch(i, 0);
        const Cached* b = fetch(i + 1, 1);
        const Cached* c = fetch(i + 2, 2);
        if (i + 1 < primCount) {
          // Triangle i and the next, (b, d, c) or (b, c, d) by turn.
          const Cached* d = fetch(i + 3, 3);
          // Odd triangles of a strip swap their last two vertices so all keep the same winding.
          // From i even, triangle i is (a, b, c) and triangle i + 1 is (b, d, c). From i odd, they
          // are (a, c, b) and (b, c, d).
          if (i & 1) drawPair(a, c, b, b, c, d);
          else drawPair(a, b, c, b, d, c);
          ++i;
          continue;
        }
        if (i & 1) drawTri(a, c, b);
        else drawTri(a, b, c);
      }
      break;
    case D3DPT_TRIANGLEFAN:
      for (UINT i = 0; i < primCount; ++i) {
        if (i + 1 < primCount) {
          const Cached* hub = fetch(0, 0);
          // Fan triangle k is drawn as vertices k + 1, k + 2 and the hub 0, with the hub last. The
          // shared vertex is fetched into two scratch slots so an uncached copy is not
          // overwritten.
          drawPair(fetch(i + 1, 1), fetch(i + 2, 2), hub, fetch(i + 2, 3), fetch(i + 3, 4), hub);
          ++i;
          continue;
        }
        drawTri(fetch(i + 1, 1), fetch(i + 2, 2), fetch(0, 0));
      }
      break;
    default: break;
  }
  return D3D_OK;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT count) {
  // The start vertex acts as the base vertex. There are no indices and no index range.
  return Draw(type, count, static_cast<INT>(startVertex), 0, 0, nullptr, false, nullptr, 0);
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT numVertices,
                                     UINT startIndex, UINT count) {
  auto* ib = static_cast<IndexBuffer*>(indices_);
  if (!ib) return D3DERR_INVALIDCALL;
  // The index buffer's format decides between 16-bit and 32-bit indices.
  bool i32 = ib->format == D3DFMT_INDEX32;
  UINT n = 0;
  switch (type) {
    case D3DPT_POINTLIST: n = count; break;
    case D3DPT_LINELIST: n = count * 2; break;
    case D3DPT_LINESTRIP: n = count + 1; break;
    case D3DPT_TRIANGLELIST: n = count * 3; break;
    default: n = count + 2; break;
  }
  std::size_t size = i32 ? 4 : 2;
  // Every index the primitives read must lie inside the buffer. Example: 16-bit indices,
  // startIndex 6, four list triangles need (6 + 12)·2 = 36 bytes.
  if ((static_cast<std::size_t>(startIndex) + n) * size > ib->data.size()) return D3DERR_INVALIDCALL;
  return Draw(type, count, baseVertex, minIndex, numVertices, ib->data.data() + startIndex * size, i32, nullptr, 0);
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride) {
  // Null data or a zero stride is rejected before any state changes.
  if (!data || stride == 0) return D3DERR_INVALIDCALL;
  // The user-memory draw forgets stream 0, as on Windows.
  SetStreamSource(0, nullptr, 0, 0);
  return Draw(type, count, 0, 0, 0, nullptr, false, static_cast<const std::uint8_t*>(data), stride);
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT count,
                                       const void* indices, D3DFORMAT indexFormat, const void* data, UINT stride) {
  // Besides the checks of the non-indexed form, the index pointer must be set and the format must
  // be 16-bit or 32-bit.
  if (!data || !indices || stride == 0) return D3DERR_INVALIDCALL;
  if (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
  SetStreamSource(0, nullptr, 0, 0);
  // The bound index buffer is also cleared. The indices are read from the caller's memory with no
  // bound.
  SetIndices(nullptr);
  return Draw(type, count, 0, minIndex, numVertices, indices, indexFormat == D3DFMT_INDEX32,
              static_cast<const std::uint8_t*>(data), stride);
}

}  // namespace platform::d3d9
