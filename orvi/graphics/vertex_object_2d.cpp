// 2D vertex objects and the triangle primitive: transform, Sutherland-
// Hodgman clipping, flat and depth-sorted stores, flush and draw.
#include "orvi/graphics/vertex_object_2d.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "orvi/core/app.h"
#include "orvi/core/app_state.h"
#include "orvi/core/log.h"
#include "orvi/core/memory.h"
#include "orvi/graphics/orvi3d.h"
#include "platform/cp932.h"

namespace {

// Multiplies a depth in 0 to 65535 into about 0 to 1; TransformVertex, StorePlainQuad and
// SortedDropsDepths all scale by it, so the depths they store agree.
constexpr float kDepthScale = 1.52590219e-05f;  // the float nearest 1/65535
// Turns the sum of a triangle's three stored depths into a bucket key. For example, three depths
// of 0.5 sum to 1.5, which gives 4095.5 and key 4095. Three depths of 1.0 give about 8191.0, which
// is not below kBucketCount, so that triangle is dropped.
constexpr float kKeyScale = 2730.3335f;
// Dynamic write-only buffers go with the D3DLOCK_DISCARD locks in FlushBuffer, which rewrite the
// whole contents each flush.
constexpr std::uint32_t kUsage = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;

struct Format2D {
  std::uint32_t fvf, stride;
};
// Indexed by the format index (0 to 4 texture pairs). Each stride is 20 bytes plus 8 per pair, the
// leading bytes of a Vertex2D, so the stores copy only that prefix of each vertex.
constexpr Format2D kFormats[5] = {{0x044, 20}, {0x144, 28}, {0x244, 36}, {0x344, 44}, {0x444, 52}};

bool Finite(const Vertex2D& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.rhw);
}

// std::isfinite without a branch: the exponent bits are not all set.
inline bool FiniteBits(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  // A NaN also has every exponent bit set, so it fails here just as an infinity does.
  return (bits & 0x7F800000u) != 0x7F800000u;
}

}  // namespace

// ---- CVertexObject2D --------------------------------------------------------------

CVertexObject2D::CVertexObject2D(CResourceManager* owner) : CDeviceResource(owner) {}

// The buffer is released before the system-memory store is freed; either may already be null after
// a lost device or a failed Setup.
CVertexObject2D::~CVertexObject2D() {
  if (buffer_) {
    buffer_->Release();
    buffer_ = nullptr;
  }
  FreeStore();
}

// Both pointers are nulled so that the null tests in OnResetDevice, PushTriangles and FlushBuffer
// see that there is no store.
void CVertexObject2D::FreeStore() {
  OrviMemory::Free(store_);
  store_ = nullptr;
  OrviMemory::Free(buckets_);
  buckets_ = nullptr;
}

// Re-creates the buffer at length_ bytes with fvf_, so Setup or Resize must set those fields
// first. Any earlier buffer is released before the new one is made.
HRESULT CVertexObject2D::CreateBuffer() {
  IDirect3DDevice9* device = GetDevicePointer();
  if (!device) return D3DERR_INVALIDCALL;
  if (buffer_) {
    buffer_->Release();
    buffer_ = nullptr;
  }
  // A D3DPOOL_DEFAULT buffer does not survive a device reset, which is why OnLostDevice releases
  // it and OnResetDevice builds it again.
  HRESULT hr = device->CreateVertexBuffer(length_, kUsage, fvf_, D3DPOOL_DEFAULT, &buffer_, nullptr);
  if (FAILED(hr)) buffer_ = nullptr;
  return hr;
}

void CVertexObject2D::OnLostDevice() {
  if (buffer_) {
    buffer_->Release();
    buffer_ = nullptr;
  }
}

// Runs only for an object that has a store. It rebuilds the buffer and refills it from the
// system-memory copy, so pushed vertices outlive a device loss. If creation fails, buffer_ stays
// null and FlushBuffer returns at once.
void CVertexObject2D::OnResetDevice() {
  if (!store_) return;
  HRESULT hr = CreateBuffer();
  if (FAILED(hr)) {
    OrviLog::PrintRed(SJIS("頂点バッファのリストアに失敗 [ %s ]"), GetErrorText(hr));
    OrviLog::PrintLineBreak();
  }
  FlushBuffer();
}

// A null rect turns clipping off. The edges are read by ClipTriangle when a push happens, so a new
// rectangle applies only to later pushes, never to vertices already stored.
void CVertexObject2D::SetClipRect(const RECT* rect) {
  if (!rect) {
    clip_ = false;
    return;
  }
  clip_ = true;
  clipLeft_ = static_cast<float>(rect->left);
  clipTop_ = static_cast<float>(rect->top);
  clipRight_ = static_cast<float>(rect->right);
  clipBottom_ = static_cast<float>(rect->bottom);
}

// Only stored here. TransformVertex reads these values during a push, so a change affects later
// pushes and leaves stored vertices alone.
void CVertexObject2D::SetPerspective(bool enable, float centerX, float centerY, float depth) {
  perspective_ = enable;
  perspectiveX_ = centerX;
  perspectiveY_ = centerY;
  perspectiveDepth_ = depth;
}

void CVertexObject2D::SetScaling(bool enable, float centerX, float centerY, float scale) {
  scaling_ = enable;
  scalingX_ = centerX;
  scalingY_ = centerY;
  scale_ = scale;
}

// The result is built in a local and copied out at the end, so out may point at a or b.
void CVertexObject2D::LerpVertex(const Vertex2D& a, const Vertex2D& b, Vertex2D* out, float t) {
  Vertex2D r;
  r.x = a.x + (b.x - a.x) * t;
  r.y = a.y + (b.y - a.y) * t;
  r.z = a.z + (b.z - a.z) * t;
  r.rhw = a.rhw + (b.rhw - a.rhw) * t;
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 2; ++k) r.uv[i][k] = a.uv[i][k] + (b.uv[i][k] - a.uv[i][k]) * t;
  std::uint32_t color = 0;
  // Each of the four colour bytes, from the top byte down, is blended on its own. For example, 16
  // and 48 at t 0.5 give 32; the value is truncated, then clamped to 0 to 255.
  for (int shift = 24; shift >= 0; shift -= 8) {
    int ca = static_cast<int>((a.color >> shift) & 0xFF);
    int cb = static_cast<int>((b.color >> shift) & 0xFF);
    float c = static_cast<float>(ca) + t * static_cast<float>(cb - ca);
    // If t is infinite or NaN, the blend is not finite, and the channel of a is kept instead.
    int v = std::isfinite(c) ? static_cast<int>(c) : ca;
    if (v < 0) v = 0;
    if (v > 255) v = 255;
    color |= static_cast<std::uint32_t>(v) << shift;
  }
  r.color = color;
  *out = r;
}

void CVertexObject2D::TransformVertex(Vertex2D* v, float z) const {
  if (perspective_) {
    // At z 32767 the factor is about 1, so that depth is not displaced. A larger z with a positive
    // depth makes f smaller and pulls the point toward the centre. A depth of 0 gives f of about 1
    // for any z.
    float f = 1.0f / (((z - 32767.0f) * perspectiveDepth_ + 65535.0f) * kDepthScale);
    v->x = (v->x - perspectiveX_) * f + perspectiveX_;
    v->y = (v->y - perspectiveY_) * f + perspectiveY_;
    // Dividing by f with perspective, and scaling by kDepthScale alone without it, both keep the
    // stored z near the 0 to 1 range. rhw follows z only in the perspective branch; otherwise the
    // source rhw is kept.
    v->z = (z * kDepthScale) / f;
    v->rhw = 1.0f / v->z;
  } else {
    v->z = z * kDepthScale;
  }
  if (scaling_) {
    v->x = (v->x - scalingX_) * scale_ + scalingX_;
    v->y = (v->y - scalingY_) * scale_ + scalingY_;
  }
  // Mapping to the screen comes last, after perspective and scaling, so both work in
  // virtual-screen pixels around their centres.
  v->x = OrviApp::VirtualToScreenX(v->x) - 0.5f;
  v->y = OrviApp::VirtualToScreenY(v->y) - 0.5f;
}

// ---- CPrimitive2D ---------------------------------------------------------------

CPrimitive2D::CPrimitive2D(CResourceManager* owner) : CVertexObject2D(owner) {}

CPrimitive2D::~CPrimitive2D() {
  OrviLog::PrintRed("CPrimitive2D Destruct");
  OrviLog::PrintLineBreak();
}

// Copies are transformed and the source is left untouched. z is taken from the source vertex
// because TransformVertex overwrites the destination's z.
void CPrimitive2D::TransformTriangle(Vertex2D* destination, const Vertex2D* source) {
  for (int i = 0; i < 3; ++i) {
    destination[i] = source[i];
    TransformVertex(&destination[i], source[i].z);
  }
}

// One Sutherland-Hodgman pass. A vertex on the limit counts as inside. Each edge from i to j keeps
// an inside i and adds the crossing point whenever exactly one end is outside.
std::uint32_t CPrimitive2D::ClipEdge(const Vertex2D* in, Vertex2D* out, std::uint32_t count, int edge) {
  // edge 0 left, 1 right, 2 top, 3 bottom.
  float limit = edge == 0 ? clipLeft_ : edge == 1 ? clipRight_ : edge == 2 ? clipTop_ : clipBottom_;
  auto coord = [edge](const Vertex2D& v) { return edge < 2 ? v.x : v.y; };
  auto outside = [&](const Vertex2D& v) {
    float c = coord(v);
    return (edge == 0 || edge == 2) ? c < limit : c > limit;
  };
  // The inside/outside test is done once per vertex, so the loop below checks each vertex twice
  // without recomputing it.
  bool flags[16];
  for (std::uint32_t i = 0; i < count; ++i) flags[i] = outside(in[i]);
  std::uint32_t n = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t j = (i + 1) % count;
    auto cut = [&] {
      float ci = coord(in[i]), cj = coord(in[j]);
      // The two ends lie on opposite sides of the limit, so cj differs from ci. For example, with
      // a left limit of 0 and x values of -10 and 30, t is 0.25 and the new vertex lands at x 0.
      float t = static_cast<float>((limit - ci) / (cj - ci));
      LerpVertex(in[i], in[j], &out[n++], t);
    };
    if (flags[i]) {
      if (!flags[j]) cut();
    } else {
      out[n++] = in[i];
      if (flags[j]) cut();
    }
    if (n > 14) break;  // a triangle against four edges never comes near this
  }
  return n;
}

std::uint32_t CPrimitive2D::ClipLeft(const Vertex2D* in, Vertex2D* out, std::uint32_t count) {
  return ClipEdge(in, out, count, 0);
}
std::uint32_t CPrimitive2D::ClipRight(const Vertex2D* in, Vertex2D* out, std::uint32_t count) {
  return ClipEdge(in, out, count, 1);
}
std::uint32_t CPrimitive2D::ClipTop(const Vertex2D* in, Vertex2D* out, std::uint32_t count) {
  return ClipEdge(in, out, count, 2);
}
std::uint32_t CPrimitive2D::ClipBottom(const Vertex2D* in, Vertex2D* out, std::uint32_t count) {
  return ClipEdge(in, out, count, 3);
}

// Returns the number of vertices written to destination: 0 when the triangle is dropped, otherwise
// a multiple of 3.
std::uint32_t CPrimitive2D::ClipTriangle(Vertex2D* destination, const Vertex2D* source) {
  // A vertex the transform made non-finite (perspective at depth 0, ...)
  // cannot be drawn: the triangle is dropped.
  if (!Finite(source[0]) || !Finite(source[1]) || !Finite(source[2])) return 0;
  if (!clip_) {
    for (int i = 0; i < 3; ++i) destination[i] = source[i];
    return 3;
  }
  const Vertex2D* s = source;
  // If all three vertices lie beyond the same edge, nothing can remain, so the four passes are
  // skipped.
  if ((s[0].x < clipLeft_ && s[1].x < clipLeft_ && s[2].x < clipLeft_) ||
      (s[0].x > clipRight_ && s[1].x > clipRight_ && s[2].x > clipRight_) ||
      (s[0].y < clipTop_ && s[1].y < clipTop_ && s[2].y < clipTop_) ||
      (s[0].y > clipBottom_ && s[1].y > clipBottom_ && s[2].y > clipBottom_))
    return 0;
  // The passes alternate between a and b, so after the fourth pass the polygon is in a. A triangle
  // clipped by four edges has at most 7 vertices.
  Vertex2D a[16], b[16];
  std::uint32_t n = 3;
  for (int i = 0; i < 3; ++i) a[i] = source[i];
  n = ClipLeft(a, b, n);
  if (n) n = ClipRight(b, a, n);
  if (n) n = ClipTop(a, b, n);
  if (n) n = ClipBottom(b, a, n);
  // Fewer than three vertices means the triangle was cut away entirely.
  if (n < 3) return 0;
  std::uint32_t out = 0;
  // Fans from a[0]: n vertices become n − 2 triangles. For example, a triangle cut at one corner
  // has 4 vertices and yields 6. At most 15 are written, which fits the 32 slots in PushTriangles.
  for (std::uint32_t k = 1; k + 1 < n; ++k) {
    destination[out++] = a[0];
    destination[out++] = a[k];
    destination[out++] = a[k + 1];
  }
  return out;
}

bool CPrimitive2D::PushTriangles(const Vertex2D* triangles, std::uint32_t count) {
  // A null array is accepted only when zero triangles are asked for.
  if (!triangles) return count == 0;
  for (std::uint32_t t = 0; t < count; ++t) {
    Vertex2D transformed[3];
    Vertex2D clipped[32];
    TransformTriangle(transformed, triangles + t * 3);
    std::uint32_t d = ClipTriangle(clipped, transformed);
    // Counted before the capacity test, so GetVertexCount also includes vertices that did not fit.
    // Triangles pushed before an overflow stay stored.
    requested_ += d;
    // The test uses every vertex the clipper produced, including triangles the sorted path may
    // later skip for an out-of-range key.
    if (stored_ + d > capacity_ || !store_) return false;
    if (!sorted_) {
      for (std::uint32_t i = 0; i < d; ++i) {
        // Only stride_ bytes are copied, dropping the texture pairs the format does not keep.
        std::memcpy(store_ + bytesUsed_, &clipped[i], stride_);
        bytesUsed_ += stride_;
      }
      stored_ += d;
      continue;
    }
    for (std::uint32_t k = 0; k < d; k += 3) {
      float sum = clipped[k].z + clipped[k + 1].z + clipped[k + 2].z;
      float product = sum * kKeyScale;
      // The negated range test also rejects NaN. A product in (−1, 0) truncates to key 0.
      if (!(product > -1.0f && product < static_cast<float>(kBucketCount))) continue;
      std::uint32_t key = static_cast<std::uint32_t>(static_cast<std::int32_t>(product));
      if (key >= static_cast<std::uint32_t>(kBucketCount)) continue;
      // The store holds capacity / 3 records; the capacity test above keeps
      // this one inside it.
      unsigned char* record = store_ + bytesUsed_;
      for (int i = 0; i < 3; ++i) std::memcpy(record + i * stride_, &clipped[k + i], stride_);
      // Pushes the record onto the front of its bucket's chain: the old head goes into next, and
      // the new head is stored as offset + 1, keeping 0 free as the end marker. Within a bucket,
      // the newest triangle therefore flushes first.
      std::memcpy(record + offsetof(SortedTriangle, next), &buckets_[key], sizeof(std::uint32_t));
      buckets_[key] = bytesUsed_ + 1;
      bytesUsed_ += kRecordSize;
      stored_ += 3;
    }
  }
  return true;
}

bool CPrimitive2D::SortedDropsDepths(float lowest, float highest) const {
  // With perspective, a stored z is no longer depth × kDepthScale, so no bound can be given and
  // the answer is false.
  if (!sorted_ || perspective_) return false;
  // A key grows with each depth: the keys of all such triangles lie between
  // those of three lowest and three highest depths, summed as PushTriangles
  // sums them.
  auto product = [](float z) {
    const float t = z * kDepthScale;
    return (t + t + t) * kKeyScale;
  };
  const float low = product(lowest), high = product(highest);
  if (!std::isfinite(low) || !std::isfinite(high)) return false;
  // True when even the highest key stays at or below −1, or the lowest key reaches kBucketCount.
  // For example, depths of 65535 give about 8191.0, so the result is true.
  return !(high > -1.0f) || !(low < static_cast<float>(kBucketCount));
}

// Turns the run-time format into a template argument, so the loop over texture pairs has a fixed
// count. Setup rejects any index above 4, so the default case is index 4.
bool CPrimitive2D::PushPlainQuad(const float corners[4][3], const QuadCoords stages[4], std::uint32_t color) {
  switch (formatIndex_) {
    case 0: return StorePlainQuad<0>(corners, stages, color);
    case 1: return StorePlainQuad<1>(corners, stages, color);
    case 2: return StorePlainQuad<2>(corners, stages, color);
    case 3: return StorePlainQuad<3>(corners, stages, color);
    default: return StorePlainQuad<4>(corners, stages, color);
  }
}

template <std::uint32_t Pairs>
bool CPrimitive2D::StorePlainQuad(const float corners[4][3], const QuadCoords stages[4], std::uint32_t color) {
  // Each corner transformed once (the general path transforms each of the
  // six vertices alike; without perspective or scaling TransformVertex is
  // this), then stored as PushTriangles stores an unclipped triangle: a
  // triangle with a corner that is not finite is dropped, and a triangle
  // that does not fit ends the push. A stored vertex is the first
  // 20 + 8 x pairs bytes of a Vertex2D, written field by field into the
  // store (a vertex assembled in memory and copied whole would be read
  // back before its separate writes have settled). The counters stay in
  // locals: a store through the byte pointer could change any member as
  // far as the compiler knows.
  constexpr std::uint32_t kBytes = 20 + 8 * Pairs;
  static_assert(kBytes == offsetof(Vertex2D, uv) + 8 * Pairs);
  const AppState& app = OrviApp::State();
  const float ratioX = app.ratioX, ratioY = app.ratioY;
  float x[4], y[4], z[4];
  bool finite[4];
  for (int i = 0; i < 4; ++i) {
    x[i] = corners[i][0] * ratioX - 0.5f;
    y[i] = corners[i][1] * ratioY - 0.5f;
    z[i] = corners[i][2] * kDepthScale;
    finite[i] = FiniteBits(x[i]) & FiniteBits(y[i]) & FiniteBits(z[i]);
  }
  const float rhw = 1.0f;
  // The quad's two triangles share corners 0 and 2, so a non-finite corner 1 drops only the first
  // triangle and a non-finite corner 3 drops only the second.
  const bool keep[2] = {(finite[0] & finite[1] & finite[2]) != 0, (finite[2] & finite[3] & finite[0]) != 0};
  static constexpr int kTriangles[2][3] = {{0, 1, 2}, {2, 3, 0}};
  const std::uint32_t capacity = capacity_;
  std::uint32_t stored = stored_, requested = requested_, used = bytesUsed_;
  unsigned char* const store = store_;
  bool fits = true;
  for (int k = 0; k < 2; ++k) {
    if (!keep[k]) continue;
    requested += 3;
    if (stored + 3 > capacity) {
      fits = false;
      break;
    }
    for (int n : kTriangles[k]) {
      unsigned char* out = store + used;
      std::memcpy(out + offsetof(Vertex2D, x), &x[n], 4);
      std::memcpy(out + offsetof(Vertex2D, y), &y[n], 4);
      std::memcpy(out + offsetof(Vertex2D, z), &z[n], 4);
      std::memcpy(out + offsetof(Vertex2D, rhw), &rhw, 4);
      std::memcpy(out + offsetof(Vertex2D, color), &color, 4);
      for (std::uint32_t i = 0; i < Pairs; ++i) {
        // Corners 0 and 3 take the left u, corners 1 and 2 the right u; corners 0 and 1 take the
        // top v, corners 2 and 3 the bottom v. For example, corner 2 gets (r, b).
        const float uv[2] = {(n == 0 || n == 3) ? stages[i].l : stages[i].r,
                             (n == 0 || n == 1) ? stages[i].t : stages[i].b};
        std::memcpy(out + offsetof(Vertex2D, uv) + 8 * i, uv, 8);
      }
      used += kBytes;
    }
    stored += 3;
  }
  stored_ = stored;
  requested_ = requested;
  bytesUsed_ = used;
  return fits;
}

void CPrimitive2D::ClearBuffer() {
  stored_ = 0;
  bytesUsed_ = 0;
  requested_ = 0;
  // The bucket heads are cleared so that no old chain points into store bytes that are about to be
  // reused.
  if (sorted_ && buckets_) std::memset(buckets_, 0, kBucketCount * sizeof(std::uint32_t));
}

void CPrimitive2D::FlushBuffer() {
  if (stored_ == 0 || !buffer_ || !store_) return;
  void* p = nullptr;
  if (!sorted_) {
    // Only the bytes in use are locked and copied; in the flat store they are already in draw
    // order.
    if (FAILED(buffer_->Lock(0, bytesUsed_, &p, D3DLOCK_DISCARD)) || !p) return;
    std::memcpy(p, store_, bytesUsed_);
    buffer_->Unlock();
    return;
  }
  // The whole buffer is locked, because the records are gathered from chains and are not
  // contiguous.
  if (FAILED(buffer_->Lock(0, 0, &p, D3DLOCK_DISCARD)) || !p) return;
  unsigned char* out = static_cast<unsigned char*>(p);
  std::uint32_t written = 0;
  // Buckets are walked from the highest key down, so triangles with a larger summed depth go into
  // the buffer first.
  for (int key = kBucketCount - 1; key >= 0; --key) {
    std::uint32_t link = buckets_[key];
    while (link != 0) {
      const unsigned char* record = store_ + (link - 1);
      // Every record is the same size, so once one no longer fits, none of the later chains can
      // add any either.
      if (written + 3 * stride_ > length_) break;
      std::memcpy(out + written, record, 3 * stride_);
      written += 3 * stride_;
      std::memcpy(&link, record + offsetof(SortedTriangle, next), sizeof link);
    }
  }
  buffer_->Unlock();
}

void CPrimitive2D::Render() {
  IDirect3DDevice9* device = GetDevicePointer();
  if (stored_ == 0 || !buffer_ || !device) return;
  Orvi3D::UpdateVertexProcessing(0, 0);
  device->SetFVF(fvf_);
  device->SetStreamSource(0, buffer_, 0, stride_);
  // In the sorted store, stored_ counts only triangles that got a bucket, so it matches the
  // records FlushBuffer writes.
  device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, stored_ / 3);
  OrviApp::AddPolygons(static_cast<int>(stored_ / 3));
}

// fvf_, stride_ and formatIndex_ are set before the buffer is created, because CreateBuffer reads
// them.
bool CPrimitive2D::Setup(std::uint32_t count, std::uint32_t formatIndex, bool sorted) {
  if (formatIndex > 4) return false;
  fvf_ = kFormats[formatIndex].fvf;
  stride_ = kFormats[formatIndex].stride;
  formatIndex_ = formatIndex;
  // Keeps count × kRecordSize below 2^31. Every stride is smaller than a record, so length_ fits
  // as well.
  if (count > 0x7FFFFFFFu / kRecordSize) return false;  // sizes must stay in 32 bits
  length_ = count * stride_;
  OrviLog::Print("%s", SJIS(" : 描画用頂点バッファ生成 : "));
  HRESULT hr = CreateBuffer();
  if (FAILED(hr)) {
    OrviLog::PrintRed(SJIS("頂点バッファの生成に失敗 [ %s ]"), GetErrorText(hr));
    OrviLog::PrintLineBreak();
    return false;
  }
  // The old store is freed only after the new buffer exists. If the allocation below fails, store_
  // stays null and OnResetDevice will skip this object.
  FreeStore();
  if (sorted) {
    OrviLog::Print("%s", SJIS("頂点ソート用バッファ生成 : "));
    // One 160-byte record per three vertices, plus one spare record. For example, a count of 300
    // gives 100 × 160 + 160 = 16160 bytes.
    store_ = static_cast<unsigned char*>(OrviMemory::Alloc(count * kRecordSize / 3 + kRecordSize));
    if (!store_) {
      OrviLog::PrintRed("%s", SJIS("頂点ソート用メモリの確保に失敗"));
      OrviLog::PrintLineBreak();
      return false;
    }
    OrviLog::Print("%s", SJIS("頂点ソート用リストバッファ生成 : "));
    buckets_ = static_cast<std::uint32_t*>(OrviMemory::Alloc(kBucketCount * sizeof(std::uint32_t)));
    if (!buckets_) {
      OrviLog::PrintRed("%s", SJIS("頂点ソート用リストメモリの確保に失敗"));
      OrviLog::PrintLineBreak();
      return false;
    }
  } else {
    OrviLog::Print("%s", SJIS("頂点保存用バッファ生成 : "));
    store_ = static_cast<unsigned char*>(OrviMemory::Alloc(static_cast<std::size_t>(count) * stride_ + 1));
    if (!store_) {
      OrviLog::PrintRed("%s", SJIS("頂点用メモリの確保に失敗"));
      OrviLog::PrintLineBreak();
      return false;
    }
  }
  // Capacity and sorting are recorded only once every allocation has succeeded.
  capacity_ = count;
  stored_ = 0;
  bytesUsed_ = 0;
  sorted_ = sorted;
  OrviLog::Print("VERTEX COUNT [ %4d ] : VERTEX SIZE [ %3dBYTE ] : ", static_cast<int>(count),
                 static_cast<int>(stride_));
  return true;
}

// Reuses the format and the sorted mode chosen in Setup. Everything pushed so far is discarded.
bool CPrimitive2D::Resize(std::uint32_t count) {
  // The stride is kept in its own field, so an earlier capacity of 0 does
  // not matter here.
  if (buffer_) {
    buffer_->Release();
    buffer_ = nullptr;
  }
  FreeStore();
  capacity_ = 0;
  stored_ = bytesUsed_ = requested_ = 0;
  if (count > 0x7FFFFFFFu / kRecordSize) return false;
  length_ = count * stride_;
  HRESULT hr = CreateBuffer();
  if (FAILED(hr)) {
    OrviLog::PrintBlue("CPrimitive2D::Resize");
    OrviLog::Print(" : ");
    OrviLog::PrintRed(SJIS("頂点バッファの生成に失敗 [ %s ]"), GetErrorText(hr));
    OrviLog::PrintLineBreak();
    return false;
  }
  // Allocates the same sizes as Setup for the mode that is kept.
  if (sorted_) {
    store_ = static_cast<unsigned char*>(OrviMemory::Alloc(count * kRecordSize / 3 + kRecordSize));
    buckets_ = static_cast<std::uint32_t*>(OrviMemory::Alloc(kBucketCount * sizeof(std::uint32_t)));
  } else {
    store_ = static_cast<unsigned char*>(OrviMemory::Alloc(static_cast<std::size_t>(count) * stride_ + 1));
  }
  if (!store_ || (sorted_ && !buckets_)) {
    // No store: the object stays empty and takes nothing.
    FreeStore();
    if (buffer_) {
      buffer_->Release();
      buffer_ = nullptr;
    }
    return false;
  }
  capacity_ = count;
  // Zeroes the counters and bucket heads. FlushBuffer then returns at once, since nothing is
  // stored.
  ClearBuffer();
  FlushBuffer();
  return true;
}
