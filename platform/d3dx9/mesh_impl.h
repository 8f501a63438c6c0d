// Inside the D3DX mesh pieces: the vertex-format layout, the buffer and
// mesh objects the loader and the skin conversion build directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/d3dx9mesh.h"
#include "platform/load_budget.h"

namespace platform::d3dx {

// The mesh loader's table of (position, normal) corners, keyed by the pair
// as position << 32 | normal. The file chooses those pairs: they are hashed
// with a secret chosen per process (and mixed), so that it cannot choose
// pairs that share one bucket, as it could under the identity hash or the
// mix alone.
struct KeyedCornerHash {
  std::size_t operator()(std::uint64_t key) const noexcept {
    static const std::uint64_t secret = [] {
      std::random_device device;
      return (std::uint64_t{device()} << 32) ^ device();
    }();
    std::uint64_t z = key ^ secret;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::size_t>(z ^ (z >> 31));
  }
};

// The table's comparison of two pairs, counted per thread: the probes a
// load took, for tests to hold against the corners it read (pairs sharing
// a bucket make each insertion walk all of them). With a hash that cannot
// throw the table keeps no hash in its entries, so every entry a lookup
// walks past is compared, and counted.
std::uint64_t& CornerProbes();
struct CountedCornerEqual {
  bool operator()(std::uint64_t a, std::uint64_t b) const noexcept {
    ++CornerProbes();
    return a == b;
  }
};

// What a mesh stage holds while it runs (its scratch arrays), charged to
// the load running on this thread before it is made and given back when
// the stage ends; outside a load nothing is charged. A stage that cannot
// have its scratch, or its steps (platform::ChargeWork), is refused with
// E_OUTOFMEMORY before it allocates.
class ScratchCharge {
 public:
  ScratchCharge() : budget_(LoadBudget::Current()) {}
  ~ScratchCharge() {
    if (budget_) budget_->GiveBack(held_);
  }
  ScratchCharge(const ScratchCharge&) = delete;
  ScratchCharge& operator=(const ScratchCharge&) = delete;
  // count items of size bytes each.
  bool Take(std::uint64_t count, std::size_t size) {
    if (!budget_) return true;
    if (!budget_->ChargeArray(count, size)) return false;
    held_ += static_cast<std::size_t>(count) * size;
    return true;
  }

 private:
  LoadBudget* budget_;
  std::size_t held_ = 0;
};

// The steps a pass over a mesh's corners or vertices charges: a pass costs
// a few nanoseconds an element (a counted placement, a copy), a step of the
// budget up to 60 ns (the dearest step), so a step for every sixteen
// elements, and one for the pass itself.
inline std::uint64_t PassSteps(std::uint64_t elements) { return elements / 16 + 1; }

// Where each part of a flexible vertex format lies (-1: absent).
struct FvfLayout {
  bool valid = false;
  std::uint32_t size = 0;
  int position = -1;
  std::uint32_t betas = 0;    // floats after the position
  bool lastBetaIndices = false;  // the last beta holds four byte indices
  int normal = -1;
  int diffuse = -1;
  int specular = -1;
  std::uint32_t texCount = 0;
  int tex[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  std::uint32_t texSize[8] = {};
  // Weights that are blend weights (the betas without the index beta).
  std::uint32_t WeightCount() const { return lastBetaIndices && betas > 0 ? betas - 1 : betas; }
};
FvfLayout LayoutOf(std::uint32_t fvf);

class BufferImpl final : public ID3DXBuffer {
 public:
  explicit BufferImpl(std::size_t size) : bytes_(size, 0) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  void* GetBufferPointer() override { return bytes_.data(); }
  DWORD GetBufferSize() override { return static_cast<DWORD>(bytes_.size()); }

 private:
  ULONG refs_ = 1;
  std::vector<std::uint8_t> bytes_;
};

class MeshImpl final : public ID3DXMesh {
 public:
  // Null when the format is not one the layer knows or counts are too large.
  static MeshImpl* Create(DWORD faces, DWORD vertices, DWORD options, DWORD fvf, IDirect3DDevice9* device);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  DWORD GetNumFaces() override { return faces_; }
  DWORD GetNumVertices() override { return vertices_; }
  DWORD GetFVF() override { return fvf_; }
  DWORD GetNumBytesPerVertex() override { return layout_.size; }
  DWORD GetOptions() override { return options_; }
  HRESULT CloneMeshFVF(DWORD options, DWORD fvf, IDirect3DDevice9* device, ID3DXMesh** out) override;
  HRESULT LockVertexBuffer(DWORD flags, LPVOID* data) override;
  HRESULT UnlockVertexBuffer() override { return S_OK; }
  HRESULT LockIndexBuffer(DWORD flags, LPVOID* data) override;
  HRESULT UnlockIndexBuffer() override { return S_OK; }
  HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* size) override;
  HRESULT GenerateAdjacency(FLOAT epsilon, DWORD* adjacency) override;
  HRESULT LockAttributeBuffer(DWORD flags, DWORD** data) override;
  HRESULT UnlockAttributeBuffer() override { return S_OK; }
  HRESULT OptimizeInplace(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut, DWORD* faceRemap,
                          ID3DXBuffer** vertexRemap) override;
  HRESULT SetAttributeTable(const D3DXATTRIBUTERANGE* table, DWORD size) override;

  // Direct access for the layer's own builders.
  std::uint8_t* Vertex(std::uint32_t i) { return vertexData_.data() + static_cast<std::size_t>(i) * layout_.size; }
  std::uint32_t Index(std::size_t corner) const;
  void SetIndex(std::size_t corner, std::uint32_t v);
  std::vector<DWORD>& Attributes() { return attributes_; }
  const FvfLayout& Layout() const { return layout_; }
  bool Wide() const { return (options_ & D3DXMESH_32BIT) != 0; }

 private:
  MeshImpl() = default;
  ~MeshImpl();

  ULONG refs_ = 1;
  IDirect3DDevice9* device_ = nullptr;
  DWORD faces_ = 0, vertices_ = 0, options_ = 0, fvf_ = 0;
  FvfLayout layout_;
  std::vector<std::uint8_t> vertexData_;
  std::vector<std::uint8_t> indexData_;
  std::vector<DWORD> attributes_;
  std::vector<D3DXATTRIBUTERANGE> table_;
};

// Skin information for that many vertices and bones (identity offsets).
ID3DXSkinInfo* CreateSkinInfo(DWORD vertices, DWORD bones);

}  // namespace platform::d3dx
