// 3D lines and points.
#include "orvi/graphics/line_point_3d.h"

#include <cstring>

#include "orvi/core/app.h"
#include "orvi/core/log.h"
#include "orvi/graphics/orvi3d.h"

CLine3D::CLine3D(CResourceManager* owner) : CVertexObject3D(owner) {}

// Only a plain line logs its destruction here; for a point, isPoint_ is set by the CPoint3D
// constructor and stays set through this destructor.
CLine3D::~CLine3D() {
  // A point's own destructor has logged already.
  if (!isPoint_) {
    OrviLog::PrintRed("CLine3D Destruct");
    OrviLog::PrintLineBreak();
  }
}

bool CLine3D::Setup(std::uint32_t count) {
  OrviLog::PrintBlue("CLine3D::Create");
  return SetupStore(count, 0);
}

// Each line takes two vertices, from lines[i*2] and lines[i*2+1]. requested_ grows before the
// capacity test, so refused lines are counted too. A pair is taken only while stored_ + 2 stays
// below capacity_: with capacity_ 10, stored_ 6 takes a pair and reaches 8, then stored_ 8
// refuses. Lines appended before a refusal stay stored.
bool CLine3D::PushLines(const Vertex3D* lines, std::uint32_t count) {
  if (!lines) return count == 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    requested_ += 2;
    if (!store_ || stored_ + 2 >= capacity_) return false;
    Append(lines[i * 2]);
    Append(lines[i * 2 + 1]);
  }
  return true;
}

// Only the counts are reset. The device buffer keeps its old contents until the next FlushBuffer.
void CLine3D::ClearBuffer() {
  stored_ = 0;
  bytesUsed_ = 0;
}

void CLine3D::FlushBuffer() {
  if (!buffer_ || !store_) return;
  void* p = nullptr;
  // The whole buffer is locked with DISCARD and bytesUsed_ bytes are copied in. A failed lock
  // leaves the buffer unchanged, and no error is reported.
  if (FAILED(buffer_->Lock(0, 0, &p, D3DLOCK_DISCARD)) || !p) return;
  std::memcpy(p, store_, bytesUsed_);
  buffer_->Unlock();
}

void CLine3D::Draw(D3DPRIMITIVETYPE type, std::uint32_t primitives) {
  IDirect3DDevice9* device = GetDevicePointer();
  if (stored_ == 0 || !buffer_ || !device) return;
  Orvi3D::UpdateVertexProcessing(0, 0);
  D3DMATRIX world;
  std::memcpy(&world, posture_.world.Data(), sizeof world);
  device->SetTransform(D3DTS_WORLD, &world);
  device->SetFVF(0x42);
  // The stride of 16 matches the 16-byte vertex records.
  device->SetStreamSource(0, buffer_, 0, 16);
  device->DrawPrimitive(type, 0, primitives);
  OrviApp::AddPolygons3D(static_cast<int>(primitives));
}

// This draws stored_/2 lines, so an odd last vertex is left out.
void CLine3D::Render() { Draw(D3DPT_LINELIST, stored_ / 2); }

// ---- CPoint3D -------------------------------------------------------------------

CPoint3D::CPoint3D(CResourceManager* owner) : CLine3D(owner) { isPoint_ = true; }

CPoint3D::~CPoint3D() {
  OrviLog::PrintRed("CPoint3D Destruct [%s]", GetName());
  OrviLog::PrintLineBreak();
}

bool CPoint3D::Setup(std::uint32_t count) {
  OrviLog::PrintBlue("CPoint3D::Create");
  return SetupStore(count, 0);
}

bool CPoint3D::PushPoints(const Vertex3D* points, std::uint32_t count) {
  if (!points) return count == 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    requested_ += 1;
    if (!store_ || stored_ + 1 >= capacity_) return false;
    Append(points[i]);
  }
  return true;
}

void CPoint3D::Render() { Draw(D3DPT_POINTLIST, stored_); }
