// Index and vertex buffer objects of the model meshes.
#include "orvi/graphics/model_buffers.h"

#include <cstring>

#include "orvi/core/log.h"
#include "orvi/core/memory.h"
#include "orvi/graphics/orvi3d.h"
#include "platform/cp932.h"

namespace {

// Aliases for the declaration types used in the table below. FLOAT1 to FLOAT3 take 4 bytes per
// component and D3DCOLOR takes 4 bytes in all, which is how each element's offset follows from the
// one before it.
constexpr BYTE F1 = D3DDECLTYPE_FLOAT1, F2 = D3DDECLTYPE_FLOAT2, F3 = D3DDECLTYPE_FLOAT3,
               COL = D3DDECLTYPE_D3DCOLOR;
// Usage aliases. A second position or normal is told apart from the first by usage index 1, passed
// as E's fourth argument.
constexpr BYTE POS = D3DDECLUSAGE_POSITION, NRM = D3DDECLUSAGE_NORMAL, BW = D3DDECLUSAGE_BLENDWEIGHT,
               BI = D3DDECLUSAGE_BLENDINDICES, CLR = D3DDECLUSAGE_COLOR, TEX = D3DDECLUSAGE_TEXCOORD;

// Builds one declaration element on stream 0 with the default method; the usage index defaults to
// 0.
constexpr D3DVERTEXELEMENT9 E(WORD offset, BYTE type, BYTE usage, BYTE index = 0) {
  return {0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index};
}
// Every element list below ends with this terminator. The longest list has 8 elements plus this
// one, which fits the 9 slots the header gives.
constexpr D3DVERTEXELEMENT9 kEnd = D3DDECL_END();

// The table is indexed by layout number, and each size is the last element's offset plus 8 for the
// two texture floats. For example, layout 3 is position 12 + normal 12 + two weights 8 + indices 4
// + colour 4 + uv 8 = 48. CVertexBuffer::Create writes the fields in exactly this order, so an
// offset changed here must be matched there.
const ModelVertexLayout kLayouts[ModelVertexLayout::kCount] = {
    {36, false, 0, {E(0, F3, POS), E(12, F3, NRM), E(24, COL, CLR), E(28, F2, TEX), kEnd}},
    {60, true, 0,
     {E(0, F3, POS), E(12, F3, NRM), E(24, F3, POS, 1), E(36, F3, NRM, 1), E(48, COL, CLR), E(52, F2, TEX), kEnd}},
    {44, false, 1,
     {E(0, F3, POS), E(12, F3, NRM), E(24, F1, BW), E(28, COL, BI), E(32, COL, CLR), E(36, F2, TEX), kEnd}},
    {48, false, 2,
     {E(0, F3, POS), E(12, F3, NRM), E(24, F2, BW), E(32, COL, BI), E(36, COL, CLR), E(40, F2, TEX), kEnd}},
    {52, false, 3,
     {E(0, F3, POS), E(12, F3, NRM), E(24, F3, BW), E(36, COL, BI), E(40, COL, CLR), E(44, F2, TEX), kEnd}},
    {68, true, 1,
     {E(0, F3, POS), E(12, F3, NRM), E(24, F3, POS, 1), E(36, F3, NRM, 1), E(48, F1, BW), E(52, COL, BI),
      E(56, COL, CLR), E(60, F2, TEX), kEnd}},
    {72, true, 2,
     {E(0, F3, POS), E(12, F3, NRM), E(24, F3, POS, 1), E(36, F3, NRM, 1), E(48, F2, BW), E(56, COL, BI),
      E(60, COL, CLR), E(64, F2, TEX), kEnd}},
    {76, true, 3,
     {E(0, F3, POS), E(12, F3, NRM), E(24, F3, POS, 1), E(36, F3, NRM, 1), E(48, F3, BW), E(60, COL, BI),
      E(64, COL, CLR), E(68, F2, TEX), kEnd}},
};

// Logs the message in red with the error text for hr in its %s, then ends the line. Every failure
// path of both Create methods goes through here.
void Failed(const char* text, HRESULT hr) {
  OrviLog::PrintRed(text, Orvi3D::GetErrorText(hr));
  OrviLog::PrintLineBreak();
}

}  // namespace

// The bounds check keeps a stored or passed layout from indexing past the eight entries; callers
// treat null as an invalid call.
const ModelVertexLayout* ModelVertexLayout::Get(std::uint32_t layout) {
  return layout < kCount ? &kLayouts[layout] : nullptr;
}

// ---- CIndexBuffer ------------------------------------------------------------------

CIndexBuffer::CIndexBuffer(std::uint32_t count) : count_(count) {
  // This is the system-memory copy of the indices, two bytes each, with the size computed in
  // size_t. If the allocation fails, count_ is zeroed, so GetCount reports an empty buffer and
  // Create refuses to build.
  indices_ = static_cast<std::uint16_t*>(OrviMemory::Alloc(static_cast<std::size_t>(count) * 2));
  if (!indices_) count_ = 0;
}

CIndexBuffer::~CIndexBuffer() {
  OrviMemory::Free(indices_);
  indices_ = nullptr;
  if (buffer_) buffer_->Release();
  buffer_ = nullptr;
}

// Only the device buffer is dropped. The system copy stays so that OnResetDevice can rebuild from
// it.
void CIndexBuffer::OnLostDevice() {
  if (buffer_) buffer_->Release();
  buffer_ = nullptr;
}

// Rebuilds with the shader version recorded by the last Create.
void CIndexBuffer::OnResetDevice() { Create(major_, minor_); }

// Any earlier device buffer is released first, so calling Create again rebuilds it. The shader
// version picks the pool: system memory when software vertex processing is needed, otherwise the
// default pool.
bool CIndexBuffer::Create(std::uint16_t shaderMajor, std::uint16_t shaderMinor) {
  if (buffer_) buffer_->Release();
  buffer_ = nullptr;
  major_ = shaderMajor;
  minor_ = shaderMinor;
  bool software = Orvi3D::NeedsSoftwareVertexProcessing(shaderMajor, shaderMinor);
  IDirect3DDevice9* device = Orvi3D::GetDevice();
  // Starts as an invalid call, so a skipped creation is reported through the same failure path
  // below.
  HRESULT hr = D3DERR_INVALIDCALL;
  // An empty array or one whose size leaves 32 bits cannot make a buffer.
  if (device && indices_ && count_ > 0 && count_ <= 0x7FFFFFFFu / 2)
    hr = device->CreateIndexBuffer(count_ * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                   software ? D3DPOOL_SYSTEMMEM : D3DPOOL_DEFAULT, &buffer_, nullptr);
  // A success code that leaves the buffer null is also treated as a failure and logged as an
  // invalid call.
  if (FAILED(hr) || !buffer_) {
    buffer_ = nullptr;
    Failed(SJIS("インデックスバッファの生成に失敗 [ %s ]"), FAILED(hr) ? hr : D3DERR_INVALIDCALL);
    return false;
  }
  void* p = nullptr;
  // Locks the whole buffer, count_ * 2 bytes, and copies the system indices into it.
  hr = buffer_->Lock(0, count_ * 2, &p, 0);
  if (FAILED(hr) || !p) {
    Failed(SJIS("インデックスバッファのロックに失敗 [ %s ]"), FAILED(hr) ? hr : D3DERR_INVALIDCALL);
    return false;
  }
  std::memcpy(p, indices_, static_cast<std::size_t>(count_) * 2);
  buffer_->Unlock();
  return true;
}

// Binds buffer_ as the device's index source; with no device the call is reported as invalid.
HRESULT CIndexBuffer::Apply() {
  IDirect3DDevice9* device = Orvi3D::GetDevice();
  return device ? device->SetIndices(buffer_) : D3DERR_INVALIDCALL;
}

// ---- CVertexBuffer -----------------------------------------------------------------

CVertexBuffer::CVertexBuffer(std::uint32_t count) : count_(count) {
  // Each source vertex is a full 76-byte ModelVertex whatever the layout; the layout only chooses
  // which fields reach the device buffer.
  vertices_ = static_cast<ModelVertex*>(OrviMemory::Alloc(static_cast<std::size_t>(count) * sizeof(ModelVertex)));
  if (!vertices_) count_ = 0;
}

CVertexBuffer::~CVertexBuffer() {
  OrviMemory::Free(vertices_);
  vertices_ = nullptr;
  if (declaration_) declaration_->Release();
  declaration_ = nullptr;
  if (buffer_) buffer_->Release();
  buffer_ = nullptr;
}

// Shared by OnLostDevice and Create; both the buffer and the declaration are device objects.
void CVertexBuffer::ReleaseObjects() {
  if (buffer_) buffer_->Release();
  buffer_ = nullptr;
  if (declaration_) declaration_->Release();
  declaration_ = nullptr;
}

void CVertexBuffer::OnLostDevice() { ReleaseObjects(); }

// Rebuilds with the shader version and layout recorded by the last Create.
void CVertexBuffer::OnResetDevice() { Create(major_, minor_, layout_); }

bool CVertexBuffer::Create(std::uint16_t shaderMajor, std::uint16_t shaderMinor, std::uint32_t layout) {
  // Layout and version are stored before the layout is checked, so a later reset retries with the
  // same arguments even after a failure.
  ReleaseObjects();
  layout_ = layout;
  major_ = shaderMajor;
  minor_ = shaderMinor;
  // The layout is checked before anything is looked up or made.
  const ModelVertexLayout* L = ModelVertexLayout::Get(layout);
  if (!L) {
    Failed(SJIS("頂点シェーダ宣言の生成に失敗 [ %s ]"), D3DERR_INVALIDCALL);
    return false;
  }
  bool software = Orvi3D::NeedsSoftwareVertexProcessing(shaderMajor, shaderMinor);
  IDirect3DDevice9* device = Orvi3D::GetDevice();
  HRESULT hr = D3DERR_INVALIDCALL;
  // The limit keeps count_ * size within 31 bits. For the 76-byte layout, at most 28256363
  // vertices pass.
  if (device && vertices_ && count_ > 0 && count_ <= 0x7FFFFFFFu / L->size) {
    // Software processing adds the software-processing flag. The hardware path uses a dynamic
    // write-only buffer in the default pool.
    DWORD usage = software ? (D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING)
                           : (D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY);
    hr = device->CreateVertexBuffer(count_ * L->size, usage, 0, software ? D3DPOOL_SYSTEMMEM : D3DPOOL_DEFAULT,
                                    &buffer_, nullptr);
  }
  if (FAILED(hr) || !buffer_) {
    buffer_ = nullptr;
    Failed(SJIS("頂点バッファの生成に失敗 [ %s ]"), FAILED(hr) ? hr : D3DERR_INVALIDCALL);
    return false;
  }
  void* p = nullptr;
  // A size of 0 locks the whole buffer.
  hr = buffer_->Lock(0, 0, &p, 0);
  if (FAILED(hr) || !p) {
    Failed(SJIS("頂点バッファのロックに失敗 [ %s ]"), FAILED(hr) ? hr : D3DERR_INVALIDCALL);
    return false;
  }
  unsigned char* out = static_cast<unsigned char*>(p);
  for (std::uint32_t i = 0; i < count_; ++i) {
    const ModelVertex& v = vertices_[i];
    // Each output vertex starts at i * size, and put advances o by each field it writes, so the
    // fields are packed with no gaps.
    unsigned char* o = out + static_cast<std::size_t>(i) * L->size;
    auto put = [&o](const void* src, std::size_t n) {
      std::memcpy(o, src, n);
      o += n;
    };
    // This order must match the layout's element offsets: position, normal, the optional second
    // pair, weights then indices, colour, uv.
    put(v.position, 12);
    put(v.normal, 12);
    if (L->morph) {
      put(v.position2, 12);
      put(v.normal2, 12);
    }
    if (L->weightCount > 0) {
      // Only the first weightCount weights are written, 4 bytes each. The four blend index bytes
      // follow as one 4-byte element.
      put(v.weights, 4 * L->weightCount);
      put(v.indices, 4);
    }
    put(&v.color, 4);
    put(v.uv, 8);
  }
  buffer_->Unlock();
  // The declaration is made from the same layout's elements after the buffer is filled. If it
  // fails, Create returns false and the vertex buffer made above is kept.
  hr = device->CreateVertexDeclaration(L->elements, &declaration_);
  if (FAILED(hr) || !declaration_) {
    declaration_ = nullptr;
    Failed(SJIS("頂点シェーダ宣言の生成に失敗 [ %s ]"), FAILED(hr) ? hr : D3DERR_INVALIDCALL);
    return false;
  }
  return true;
}

// Looks the layout up again to get the stride. An out-of-range layout, possible after a rejected
// Create, fails here before any device state is set.
HRESULT CVertexBuffer::Apply() {
  IDirect3DDevice9* device = Orvi3D::GetDevice();
  const ModelVertexLayout* L = ModelVertexLayout::Get(layout_);
  if (!device || !L) return D3DERR_INVALIDCALL;
  device->SetVertexDeclaration(declaration_);
  return device->SetStreamSource(0, buffer_, 0, L->size);
}
