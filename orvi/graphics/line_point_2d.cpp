// 2D lines and points.
#include "orvi/graphics/line_point_2d.h"

#include <cmath>
#include <cstring>

#include "orvi/core/app.h"
#include "orvi/core/log.h"
#include "orvi/core/memory.h"
#include "orvi/graphics/orvi3d.h"
#include "platform/cp932.h"

namespace {

// Rejects a vertex whose position or rhw is NaN or infinite, so such lines and points never reach
// the store.
bool Finite(const Vertex2D& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.rhw);
}

}  // namespace

CLine2D::CLine2D(CResourceManager* owner) : CVertexObject2D(owner) {}

// A CPoint2D also runs this destructor; the flag stops a second log line.
CLine2D::~CLine2D() {
  // A point's own destructor has logged already.
  if (!isPoint_) {
    OrviLog::PrintRed("CLine2D Destruct");
    OrviLog::PrintLineBreak();
  }
}

void CLine2D::TransformSnapped(Vertex2D* d, const Vertex2D& s) const {
  *d = s;
  d->x = std::trunc(s.x + 0.5f);
  d->y = std::trunc(s.y + 0.5f);
  TransformVertex(d, s.z);
}

void CLine2D::TransformLine(Vertex2D* destination, const Vertex2D* source) {
  TransformSnapped(&destination[0], source[0]);
  TransformSnapped(&destination[1], source[1]);
}

// Edge 0 is left, 1 right, 2 top and 3 bottom. It finds t where the segment meets the limit and
// moves whichever endpoint lies outside to that point. For example, with the left limit at 0 and x
// running from -10 to 30, t = 10/40 = 0.25, so the first vertex becomes the blend at 0.25 with x
// at 0.
std::uint32_t CLine2D::ClipEdge(const Vertex2D* in, Vertex2D* out, int edge) {
  float limit = edge == 0 ? clipLeft_ : edge == 1 ? clipRight_ : edge == 2 ? clipTop_ : clipBottom_;
  auto coord = [edge](const Vertex2D& v) { return edge < 2 ? v.x : v.y; };
  auto outside = [&](const Vertex2D& v) { return (edge == 0 || edge == 2) ? coord(v) < limit : coord(v) > limit; };
  float c0 = coord(in[0]), c1 = coord(in[1]);
  float t = static_cast<float>((limit - c0) / (c1 - c0));
  Vertex2D a = in[0], b = in[1];
  if (outside(in[0])) LerpVertex(in[0], in[1], &a, t);
  if (outside(in[1])) LerpVertex(in[0], in[1], &b, t);
  out[0] = a;
  out[1] = b;
  return 2;
}

std::uint32_t CLine2D::ClipLeft(const Vertex2D* in, Vertex2D* out, std::uint32_t) { return ClipEdge(in, out, 0); }
std::uint32_t CLine2D::ClipRight(const Vertex2D* in, Vertex2D* out, std::uint32_t) { return ClipEdge(in, out, 1); }
std::uint32_t CLine2D::ClipTop(const Vertex2D* in, Vertex2D* out, std::uint32_t) { return ClipEdge(in, out, 2); }
std::uint32_t CLine2D::ClipBottom(const Vertex2D* in, Vertex2D* out, std::uint32_t) {
  return ClipEdge(in, out, 3);
}

// Gives 0 for a line with a non-finite vertex or one lying wholly beyond a single edge. Otherwise
// it gives 2. With clipping off, the vertices are copied unchanged.
std::uint32_t CLine2D::ClipLine(Vertex2D* destination, const Vertex2D* source) {
  if (!Finite(source[0]) || !Finite(source[1])) return 0;
  if (!clip_) {
    destination[0] = source[0];
    destination[1] = source[1];
    return 2;
  }
  const Vertex2D* s = source;
  // Rejects the line when both ends lie past the same edge.
  if ((s[0].x < clipLeft_ && s[1].x < clipLeft_) || (s[0].x > clipRight_ && s[1].x > clipRight_) ||
      (s[0].y < clipTop_ && s[1].y < clipTop_) || (s[0].y > clipBottom_ && s[1].y > clipBottom_))
    return 0;
  // The four passes alternate between a and b, so the final result lands back in a.
  Vertex2D a[2] = {source[0], source[1]}, b[2];
  ClipLeft(a, b, 2);
  ClipRight(b, a, 2);
  ClipTop(a, b, 2);
  ClipBottom(b, a, 2);
  destination[0] = a[0];
  destination[1] = a[1];
  return 2;
}

// Each line is two consecutive vertices at lines + i*2, transformed and then clipped. requested_
// counts the kept vertices even when they no longer fit. The store keeps one slot free: with
// capacity 10, the fifth line fails and 8 vertices stay. Lines pushed before a failure remain
// stored.
bool CLine2D::PushLines(const Vertex2D* lines, std::uint32_t count) {
  // A null array succeeds only for a count of zero.
  if (!lines) return count == 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    Vertex2D t[2], c[2];
    TransformLine(t, lines + i * 2);
    std::uint32_t n = ClipLine(c, t);
    requested_ += n;
    if (stored_ + n >= capacity_ || !store_) return false;
    for (std::uint32_t k = 0; k < n; ++k) {
      // 20 bytes is the D3DFVF_XYZRHW | D3DFVF_DIFFUSE (0x44) vertex: four floats and one colour.
      std::memcpy(store_ + bytesUsed_, &c[k], 20);
      bytesUsed_ += 20;
    }
    stored_ += n;
  }
  return true;
}

// Resets only the CPU store's counters. The device buffer and requested_ stay as they are.
void CLine2D::ClearBuffer() {
  stored_ = 0;
  bytesUsed_ = 0;
}

// Copies the store into the device buffer with a discard lock. If the lock fails, the buffer keeps
// its old contents. It must run after the pushes and before Render.
void CLine2D::FlushBuffer() {
  if (!buffer_ || !store_) return;
  void* p = nullptr;
  if (FAILED(buffer_->Lock(0, 0, &p, D3DLOCK_DISCARD)) || !p) return;
  std::memcpy(p, store_, bytesUsed_);
  buffer_->Unlock();
}

void CLine2D::Render() {
  IDirect3DDevice9* device = GetDevicePointer();
  if (stored_ == 0 || !buffer_ || !device) return;
  Orvi3D::UpdateVertexProcessing(0, 0);
  device->SetFVF(0x44);
  device->SetStreamSource(0, buffer_, 0, 20);
  // Each line uses two stored vertices, so stored_ / 2 lines are drawn and counted as polygons.
  device->DrawPrimitive(D3DPT_LINELIST, 0, stored_ / 2);
  OrviApp::AddPolygons(static_cast<int>(stored_ / 2));
}

// Creates the device vertex buffer, then a CPU store one byte larger than count vertices. The old
// store is freed only after the device buffer is made.
bool CLine2D::SetupStore(const char* className, std::uint32_t count) {
  OrviLog::PrintBlue("%s", className);
  OrviLog::Print("%s", SJIS("描画用頂点バッファ生成 : "));
  // 0x7FFFFFFF / 20 is 107374182, so the byte length stays within a signed 32-bit range.
  if (count > 0x7FFFFFFFu / 20) return false;
  formatIndex_ = 0;
  fvf_ = 0x44;
  stride_ = 20;
  length_ = count * 20;
  HRESULT hr = CreateBuffer();
  if (FAILED(hr)) {
    OrviLog::PrintRed(SJIS("頂点バッファの生成に失敗 [ %s ]"), GetErrorText(hr));
    OrviLog::PrintLineBreak();
    return false;
  }
  OrviLog::Print("%s", SJIS("頂点保存用バッファ生成 { "));
  OrviLog::PrintLineBreak();
  OrviLog::Print("%s", SJIS("　　"));
  FreeStore();
  store_ = static_cast<unsigned char*>(OrviMemory::Alloc(static_cast<std::size_t>(count) * 20 + 1));
  OrviLog::Print(" } ");
  if (!store_) {
    OrviLog::PrintRed("%s", SJIS("頂点用メモリの確保に失敗"));
    OrviLog::PrintLineBreak();
    return false;
  }
  // The capacity is set only after both allocations succeed. If the store allocation fails, store_
  // is null, so every later push returns false.
  capacity_ = count;
  stored_ = bytesUsed_ = 0;
  OrviLog::Print(" VERTEX COUNT [ %4d ] : VERTEX SIZE [ %3dBYTE ] : ", static_cast<int>(count), 20);
  OrviLog::PrintGreen("Success!");
  OrviLog::PrintLineBreak();
  return true;
}

bool CLine2D::Setup(std::uint32_t count) { return SetupStore("CLine2D::Create", count); }

// ---- CPoint2D -------------------------------------------------------------------

CPoint2D::CPoint2D(CResourceManager* owner) : CLine2D(owner) { isPoint_ = true; }

CPoint2D::~CPoint2D() {
  OrviLog::PrintRed("CPoint2D Destruct [%s]", GetName());
  OrviLog::PrintLineBreak();
}

// Points get the same rounding and transform as line ends.
void CPoint2D::TransformPoint(Vertex2D* destination, const Vertex2D* source) {
  TransformSnapped(destination, *source);
}

// Unlike lines, a non-finite or clipped point is skipped, not counted, and does not stop the push.
// Failure comes only when the store is full.
bool CPoint2D::PushPoints(const Vertex2D* points, std::uint32_t count) {
  if (!points) return count == 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    Vertex2D v;
    TransformPoint(&v, points + i);
    if (!Finite(v)) continue;
    if (clip_ && (v.x < clipLeft_ || v.x > clipRight_ || v.y < clipTop_ || v.y > clipBottom_)) continue;
    requested_ += 1;
    // The same spare slot applies here: a capacity of 10 holds at most 9 points.
    if (stored_ + 1 >= capacity_ || !store_) return false;
    std::memcpy(store_ + bytesUsed_, &v, 20);
    bytesUsed_ += 20;
    stored_ += 1;
  }
  return true;
}

void CPoint2D::Render() {
  IDirect3DDevice9* device = GetDevicePointer();
  if (stored_ == 0 || !buffer_ || !device) return;
  Orvi3D::UpdateVertexProcessing(0, 0);
  device->SetFVF(0x44);
  device->SetStreamSource(0, buffer_, 0, 20);
  // One point is drawn and counted per stored vertex.
  device->DrawPrimitive(D3DPT_POINTLIST, 0, stored_);
  OrviApp::AddPolygons(static_cast<int>(stored_));
}

bool CPoint2D::Setup(std::uint32_t count) { return SetupStore("CPoint2D::Create", count); }
