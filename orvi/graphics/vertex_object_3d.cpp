// 3D vertex objects and the triangle primitive.
#include "orvi/graphics/vertex_object_3d.h"

#include <cstring>

#include "orvi/core/app.h"
#include "orvi/core/log.h"
#include "orvi/core/memory.h"
#include "orvi/graphics/orvi3d.h"
#include "platform/cp932.h"

namespace {

// Dynamic write-only, matching the discard lock in FlushBuffer.
constexpr std::uint32_t kUsage = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;

struct Format3D {
  std::uint32_t fvf, stride;
};
// Each stride is 16 bytes plus 8 per texture pair, for format indices 0 to 4.
constexpr Format3D kFormats[5] = {{0x042, 16}, {0x142, 24}, {0x242, 32}, {0x342, 40}, {0x442, 48}};

}  // namespace

// ---- CVertexObject3D ---------------------------------------------------------------

bool CVertexObject3D::FormatOf(std::uint32_t formatIndex, std::uint32_t* fvf, std::uint32_t* stride) {
  // Either output pointer may be null when only one value is needed.
  if (formatIndex > 4) return false;
  if (fvf) *fvf = kFormats[formatIndex].fvf;
  if (stride) *stride = kFormats[formatIndex].stride;
  return true;
}

CVertexObject3D::CVertexObject3D(CResourceManager* owner) : CDeviceResource(owner) {}

CVertexObject3D::~CVertexObject3D() {
  if (buffer_) {
    buffer_->Release();
    buffer_ = nullptr;
  }
  OrviMemory::Free(store_);
  store_ = nullptr;
}

// Reads length_ and fvf_, so SetupStore sets them first. Any old buffer is released before a new
// one is created.
HRESULT CVertexObject3D::CreateBuffer() {
  IDirect3DDevice9* device = GetDevicePointer();
  if (!device) return D3DERR_INVALIDCALL;
  if (buffer_) {
    buffer_->Release();
    buffer_ = nullptr;
  }
  HRESULT hr = device->CreateVertexBuffer(length_, kUsage, fvf_, D3DPOOL_DEFAULT, &buffer_, nullptr);
  if (FAILED(hr)) buffer_ = nullptr;
  return hr;
}

// The default-pool buffer must go before a device reset. The store keeps the vertices so
// OnResetDevice can refill the buffer.
void CVertexObject3D::OnLostDevice() {
  if (buffer_) {
    buffer_->Release();
    buffer_ = nullptr;
  }
}

// Skipped when nothing has been set up. A failed re-creation leaves buffer_ null, so FlushBuffer
// does nothing.
void CVertexObject3D::OnResetDevice() {
  if (!store_) return;
  HRESULT hr = CreateBuffer();
  if (FAILED(hr)) {
    OrviLog::PrintRed(SJIS("頂点バッファのリストアに失敗 [ %s ]"), GetErrorText(hr));
    OrviLog::PrintLineBreak();
  }
  FlushBuffer();
}

bool CVertexObject3D::SetupStore(std::uint32_t count, std::uint32_t formatIndex) {
  std::uint32_t fvf = 0, stride = 0;
  if (!FormatOf(formatIndex, &fvf, &stride)) return false;
  OrviLog::Print("%s", SJIS("描画用頂点バッファ生成 : "));
  // Sizes stay within 32 bits.
  if (count == 0 || count > 0x7FFFFFFFu / stride) {
    OrviLog::PrintRed(SJIS("頂点バッファの生成に失敗 [ %s ]"), GetErrorText(D3DERR_INVALIDCALL));
    OrviLog::PrintLineBreak();
    return false;
  }
  fvf_ = fvf;
  stride_ = stride;
  formatIndex_ = formatIndex;
  length_ = count * stride;
  HRESULT hr = CreateBuffer();
  if (FAILED(hr)) {
    OrviLog::PrintRed(SJIS("頂点バッファの生成に失敗 [ %s ]"), GetErrorText(hr));
    OrviLog::PrintLineBreak();
    return false;
  }
  OrviLog::Print("%s", SJIS("頂点保存用バッファ生成 { "));
  OrviLog::PrintLineBreak();
  OrviLog::Print("%s", SJIS("　　"));
  // The previous store is freed only after the new buffer has been created; earlier vertices are
  // lost either way.
  OrviMemory::Free(store_);
  store_ = static_cast<unsigned char*>(OrviMemory::Alloc(static_cast<std::size_t>(count) * stride));
  OrviLog::Print(" } ");
  if (!store_) {
    OrviLog::PrintRed("%s", SJIS("頂点用メモリの確保に失敗"));
    OrviLog::PrintLineBreak();
    return false;
  }
  capacity_ = count;
  stored_ = bytesUsed_ = 0;
  OrviLog::Print(" VERTEX COUNT [ %4d ] : VERTEX SIZE [ %3dBYTE ] : ", static_cast<int>(count),
                 static_cast<int>(stride));
  OrviLog::PrintGreen("Success!");
  OrviLog::PrintLineBreak();
  return true;
}

// Does no bounds check; PushTriangles checks capacity before each triangle. Only stride_ bytes of
// the vertex are copied.
void CVertexObject3D::Append(const Vertex3D& v) {
  std::memcpy(store_ + bytesUsed_, &v, stride_);
  bytesUsed_ += stride_;
  stored_ += 1;
}

// ---- CPrimitive3D ---------------------------------------------------------------

CPrimitive3D::CPrimitive3D(CResourceManager* owner) : CVertexObject3D(owner) {}

CPrimitive3D::~CPrimitive3D() {
  OrviLog::PrintRed("CPrimitive3D Destruct [%s]", GetName());
  OrviLog::PrintLineBreak();
}

bool CPrimitive3D::Setup(std::uint32_t count, std::uint32_t formatIndex) {
  OrviLog::PrintBlue("CPrimitive3D::Create");
  return SetupStore(count, formatIndex);
}

bool CPrimitive3D::PushTriangles(const Vertex3D* triangles, std::uint32_t count) {
  if (!triangles) return count == 0;
  for (std::uint32_t t = 0; t < count; ++t) {
    // Counted before the test, so the requested total includes a triangle that did not fit.
    // Earlier triangles stay stored.
    requested_ += 3;
    if (!store_ || stored_ + 3 > capacity_) return false;
    for (int i = 0; i < 3; ++i) Append(triangles[t * 3 + i]);
  }
  return true;
}

void CPrimitive3D::ClearBuffer() {
  stored_ = 0;
  bytesUsed_ = 0;
  requested_ = 0;
}

void CPrimitive3D::FlushBuffer() {
  if (!buffer_ || !store_) return;
  void* p = nullptr;
  // Copies the store as it is into the locked range, with no reordering.
  if (FAILED(buffer_->Lock(0, bytesUsed_, &p, D3DLOCK_DISCARD)) || !p) return;
  std::memcpy(p, store_, bytesUsed_);
  buffer_->Unlock();
}

void CPrimitive3D::DrawStored() {
  IDirect3DDevice9* device = GetDevicePointer();
  if (stored_ == 0 || !buffer_ || !device) return;
  Orvi3D::UpdateVertexProcessing(0, 0);
  D3DMATRIX world;
  // sizeof(D3DMATRIX) bytes are read from Data(), so the world matrix must be laid out as
  // D3DMATRIX expects.
  std::memcpy(&world, posture_.world.Data(), sizeof world);
  device->SetTransform(D3DTS_WORLD, &world);
  device->SetFVF(fvf_);
  device->SetStreamSource(0, buffer_, 0, stride_);
  // stored_ is always a multiple of 3, since PushTriangles appends whole triangles.
  device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, stored_ / 3);
  OrviApp::AddPolygons3D(static_cast<int>(stored_ / 3));
}

void CPrimitive3D::Render() { DrawStored(); }
