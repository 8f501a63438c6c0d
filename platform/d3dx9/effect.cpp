// D3DX buffers and effects: D3DXCreateEffect compiles the text with the
// layer's effect compiler and makes the device's vertex shaders; the effect
// keeps every parameter's value and writes those the pass's shader uses
// into the device's constant registers at BeginPass and CommitChanges.
#include <atomic>
#include <cmath>
#include <strings.h>
#include <cstring>
#include <string>
#include <vector>

#include "d3dx9/effect_compiler/fx_compiler.h"
#include "platform/d3dx9.h"

namespace {

using platform::d3d9::fx::Base;
using platform::d3d9::fx::CompiledEffect;
using platform::d3d9::fx::ParamInfo;
using platform::d3d9::fx::StateAssignment;

constexpr IID kIIDUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Reference-counted byte block. It starts with one reference owned by the creator and is freed
// when Release brings the count to zero; QueryInterface answers only kIIDUnknown.
class Buffer final : public ID3DXBuffer {
 public:
  // The vector is zero-filled, so a fresh buffer of any size reads as all zero bytes until
  // written.
  explicit Buffer(std::size_t size) : data_(size, 0) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == kIIDUnknown) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  void* GetBufferPointer() override { return data_.data(); }
  DWORD GetBufferSize() override { return static_cast<DWORD>(data_.size()); }

 private:
  std::vector<std::uint8_t> data_;
  std::atomic<ULONG> refs_{1};
};

// Copies the text together with its terminating null, so the buffer size is length plus one: "abc"
// yields a 4-byte buffer readable as a C string. The caller owns the single reference.
ID3DXBuffer* TextBuffer(const std::string& text) {
  auto* b = new Buffer(text.size() + 1);
  std::memcpy(b->GetBufferPointer(), text.c_str(), text.size() + 1);
  return b;
}

// The device, the compiled effect and one device shader per compiled shader are owned for the
// effect's lifetime. Parameter and technique handles are pointers into fx_'s name strings, so they
// stay valid until the last Release.
class Effect final : public ID3DXEffect {
 public:
  // shaders[k] must be the device shader made from fx.shaders[k]; BeginPass indexes shaders_ and
  // Upload indexes fx_.shaders with the same pass shader index. The effect takes over one
  // reference on each.
  Effect(IDirect3DDevice9* device, CompiledEffect fx, std::vector<IDirect3DVertexShader9*> shaders)
      : device_(device), fx_(std::move(fx)), shaders_(std::move(shaders)) {
    device_->AddRef();
    params_.resize(fx_.params.size());
    for (std::size_t i = 0; i < params_.size(); ++i) {
      const ParamInfo& p = fx_.params[i];
      // Only numeric parameters get storage, sized to Count() times ScalarsPerElement() and
      // zero-filled, so an unset parameter uploads as zeros. String and texture parameters keep an
      // empty values vector.
      if (p.base == Base::kBool || p.base == Base::kInt || p.base == Base::kFloat)
        params_[i].values.assign(static_cast<std::size_t>(p.Count() * p.ScalarsPerElement()), 0.0f);
    }
  }
  ~Effect() {
    // Releases the texture references taken by SetTexture, the shader references passed in at
    // creation, a shader still saved by a Begin that had no matching End, and finally the device
    // reference taken in the constructor.
    for (Param& p : params_)
      if (p.texture) p.texture->Release();
    for (IDirect3DVertexShader9* s : shaders_)
      if (s) s->Release();
    if (savedShader_) savedShader_->Release();
    device_->Release();
  }

  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == kIIDUnknown) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  // Creator points at a string literal, so it never dangles.
  HRESULT GetDesc(D3DXEFFECT_DESC* desc) override {
    if (!desc) return D3DERR_INVALIDCALL;
    desc->Creator = "platform effect compiler";
    desc->Parameters = static_cast<UINT>(fx_.params.size());
    desc->Techniques = static_cast<UINT>(fx_.techniques.size());
    desc->Functions = 0;
    return D3D_OK;
  }

  // Name and Semantic point into fx_ and remain valid while the effect lives; an empty semantic is
  // reported as null rather than as "".
  HRESULT GetParameterDesc(D3DXHANDLE h, D3DXPARAMETER_DESC* desc) override {
    int i = Resolve(h);
    if (i < 0 || !desc) return D3DERR_INVALIDCALL;
    const ParamInfo& p = fx_.params[static_cast<std::size_t>(i)];
    std::memset(desc, 0, sizeof *desc);
    desc->Name = p.name.c_str();
    desc->Semantic = p.semantic.empty() ? nullptr : p.semantic.c_str();
    switch (p.base) {
      case Base::kBool: desc->Type = D3DXPT_BOOL; break;
      case Base::kInt: desc->Type = D3DXPT_INT; break;
      case Base::kFloat: desc->Type = D3DXPT_FLOAT; break;
      case Base::kString: desc->Type = D3DXPT_STRING; break;
      case Base::kTexture: desc->Type = D3DXPT_TEXTURE; break;
      default: desc->Type = D3DXPT_VOID; break;
    }
    // Any parameter with more than one row is reported as column-major, matching how Upload lays
    // matrices out one register per column.
    if (!Numeric(p)) desc->Class = D3DXPC_OBJECT;
    else if (p.rows > 1) desc->Class = D3DXPC_MATRIX_COLUMNS;
    else desc->Class = p.cols > 1 ? D3DXPC_VECTOR : D3DXPC_SCALAR;
    desc->Rows = static_cast<UINT>(p.rows);
    desc->Columns = static_cast<UINT>(p.cols);
    desc->Elements = static_cast<UINT>(p.elements);
    // Four bytes per stored scalar, which equals the size of the values vector the constructor
    // allocated; non-numeric parameters report zero.
    desc->Bytes = Numeric(p) ? static_cast<UINT>(4 * p.Count() * p.ScalarsPerElement()) : 0;
    return D3D_OK;
  }

  D3DXHANDLE GetParameter(D3DXHANDLE parent, UINT index) override {
    // Only top-level parameters are reachable: any non-null parent yields null. The handle
    // returned is the parameter's own name pointer.
    if (parent || index >= fx_.params.size()) return nullptr;
    return fx_.params[index].name.c_str();
  }
  D3DXHANDLE GetParameterByName(D3DXHANDLE parent, LPCSTR name) override {
    if (parent || !name) return nullptr;
    for (const ParamInfo& p : fx_.params)
      if (p.name == name) return p.name.c_str();
    return nullptr;
  }
  D3DXHANDLE GetParameterBySemantic(D3DXHANDLE parent, LPCSTR semantic) override {
    if (parent || !semantic) return nullptr;
    for (const ParamInfo& p : fx_.params)
      if (!p.semantic.empty() && strcasecmp(p.semantic.c_str(), semantic) == 0) return p.name.c_str();
    return nullptr;
  }
  D3DXHANDLE GetTechnique(UINT index) override {
    return index < fx_.techniques.size() ? TechniqueHandle(index) : nullptr;
  }
  D3DXHANDLE GetTechniqueByName(LPCSTR name) override {
    if (!name) return nullptr;
    for (std::size_t i = 0; i < fx_.techniques.size(); ++i)
      if (fx_.techniques[i].name == name) return TechniqueHandle(i);
    return nullptr;
  }

  // ---- setters and getters
  HRESULT SetBool(D3DXHANDLE h, BOOL v) override { return SetScalar(h, v != 0 ? 1.0f : 0.0f); }
  HRESULT SetInt(D3DXHANDLE h, INT v) override { return SetScalar(h, static_cast<float>(v)); }
  HRESULT SetFloat(D3DXHANDLE h, float v) override { return SetScalar(h, v); }
  HRESULT GetBool(D3DXHANDLE h, BOOL* v) override {
    float f;
    HRESULT hr = GetScalar(h, &f);
    // *v is written only on success, so a failed call leaves the caller's variable untouched.
    if (SUCCEEDED(hr)) *v = f != 0 ? TRUE : FALSE;
    return hr;
  }
  HRESULT GetInt(D3DXHANDLE h, INT* v) override {
    float f;
    HRESULT hr = GetScalar(h, &f);
    if (SUCCEEDED(hr)) *v = static_cast<INT>(f);
    return hr;
  }
  HRESULT GetFloat(D3DXHANDLE h, float* v) override { return GetScalar(h, v); }

  HRESULT SetBoolArray(D3DXHANDLE h, const BOOL* v, UINT n) override {
    // The array setters and getters count scalars, not elements, and walk values in stored order.
    // Matrices are therefore read and written row by row here, whatever their reported class.
    return SetArray(h, n, v, [&](UINT i) { return v[i] != 0 ? 1.0f : 0.0f; });
  }
  HRESULT SetIntArray(D3DXHANDLE h, const INT* v, UINT n) override {
    return SetArray(h, n, v, [&](UINT i) { return static_cast<float>(v[i]); });
  }
  HRESULT SetFloatArray(D3DXHANDLE h, const float* v, UINT n) override {
    return SetArray(h, n, v, [&](UINT i) { return v[i]; });
  }
  HRESULT GetBoolArray(D3DXHANDLE h, BOOL* v, UINT n) override {
    return GetArray(h, n, v, [&](UINT i, float f) { v[i] = f != 0 ? TRUE : FALSE; });
  }
  HRESULT GetIntArray(D3DXHANDLE h, INT* v, UINT n) override {
    return GetArray(h, n, v, [&](UINT i, float f) { v[i] = static_cast<INT>(f); });
  }
  HRESULT GetFloatArray(D3DXHANDLE h, float* v, UINT n) override {
    return GetArray(h, n, v, [&](UINT i, float f) { v[i] = f; });
  }

  HRESULT SetVector(D3DXHANDLE h, const D3DXVECTOR4* v) override {
    int i = Resolve(h);
    // Arrays are refused, and only the first p.cols components are kept: SetVector on a float2
    // stores x and y and drops z and w.
    if (i < 0 || !v || !IsVectorLike(i) || fx_.params[static_cast<std::size_t>(i)].elements > 0)
      return D3DERR_INVALIDCALL;
    WriteVector(i, 0, *v);
    return D3D_OK;
  }
  HRESULT GetVector(D3DXHANDLE h, D3DXVECTOR4* v) override {
    int i = Resolve(h);
    if (i < 0 || !v || !IsVectorLike(i)) return D3DERR_INVALIDCALL;
    const ParamInfo& p = fx_.params[static_cast<std::size_t>(i)];
    float c[4] = {0, 0, 0, 0};
    // Components past p.cols read back as zero. An array parameter is not refused here and yields
    // its element 0.
    for (int k = 0; k < p.cols; ++k) c[k] = params_[static_cast<std::size_t>(i)].values[static_cast<std::size_t>(k)];
    *v = D3DXVECTOR4(c[0], c[1], c[2], c[3]);
    return D3D_OK;
  }
  HRESULT SetVectorArray(D3DXHANDLE h, const D3DXVECTOR4* v, UINT n) override {
    int i = Resolve(h);
    // n counts whole elements and may be less than the array length; elements from n onward keep
    // their earlier values.
    if (i < 0 || !v || !IsVectorLike(i) || n > static_cast<UINT>(fx_.params[static_cast<std::size_t>(i)].Count()))
      return D3DERR_INVALIDCALL;
    for (UINT e = 0; e < n; ++e) WriteVector(i, static_cast<int>(e), v[e]);
    return D3D_OK;
  }

  // single marks the non-array entry points, which SetMatrices uses to reject array parameters;
  // the array forms accept any n up to Count().
  HRESULT SetMatrix(D3DXHANDLE h, const D3DXMATRIX* m) override { return SetMatrices(h, m, 1, false, true); }
  HRESULT SetMatrixArray(D3DXHANDLE h, const D3DXMATRIX* m, UINT n) override { return SetMatrices(h, m, n, false, false); }
  HRESULT SetMatrixTranspose(D3DXHANDLE h, const D3DXMATRIX* m) override { return SetMatrices(h, m, 1, true, true); }
  HRESULT SetMatrixTransposeArray(D3DXHANDLE h, const D3DXMATRIX* m, UINT n) override {
    return SetMatrices(h, m, n, true, false);
  }
  HRESULT GetMatrix(D3DXHANDLE h, D3DXMATRIX* m) override {
    int i = Resolve(h);
    if (i < 0 || !m || !IsMatrix(i)) return D3DERR_INVALIDCALL;
    const ParamInfo& p = fx_.params[static_cast<std::size_t>(i)];
    D3DXMATRIX r;
    for (int row = 0; row < p.rows; ++row)
      for (int col = 0; col < p.cols; ++col)
        r.m[row][col] = params_[static_cast<std::size_t>(i)].values[static_cast<std::size_t>(row * p.cols + col)];
    *m = r;
    return D3D_OK;
  }

  HRESULT SetString(D3DXHANDLE h, LPCSTR text) override {
    int i = Resolve(h);
    if (i < 0 || !text || fx_.params[static_cast<std::size_t>(i)].base != Base::kString) return D3DERR_INVALIDCALL;
    // The text is copied into the effect, so the caller's string need not outlive the call.
    params_[static_cast<std::size_t>(i)].text = text;
    return D3D_OK;
  }
  HRESULT SetTexture(D3DXHANDLE h, IDirect3DBaseTexture9* texture) override {
    int i = Resolve(h);
    if (i < 0 || fx_.params[static_cast<std::size_t>(i)].base != Base::kTexture) return D3DERR_INVALIDCALL;
    Param& p = params_[static_cast<std::size_t>(i)];
    // The new texture is referenced before the old one is released. Setting the same texture again
    // therefore never drops its count to zero. Passing null clears the parameter.
    if (texture) texture->AddRef();
    if (p.texture) p.texture->Release();
    p.texture = texture;
    return D3D_OK;
  }

  // ---- techniques and passes
  HRESULT SetTechnique(D3DXHANDLE h) override {
    // The technique cannot change between Begin and End, since Begin saved state for the current
    // technique's passes. The handle may be a technique handle or any string equal to a technique
    // name.
    if (!h || inBegin_) return D3DERR_INVALIDCALL;
    for (std::size_t i = 0; i < fx_.techniques.size(); ++i)
      if (h == TechniqueHandle(i) || fx_.techniques[i].name == h) {
        technique_ = i;
        return D3D_OK;
      }
    return D3DERR_INVALIDCALL;
  }
  D3DXHANDLE GetCurrentTechnique() override { return TechniqueHandle(technique_); }

  HRESULT Begin(UINT* passes, DWORD flags) override {
    if (inBegin_) return D3DERR_INVALIDCALL;
    // technique_ starts at 0, so Begin uses the first technique when SetTechnique was never
    // called.
    const auto& tech = fx_.techniques[technique_];
    inBegin_ = true;
    saved_.clear();
    saveShader_ = !(flags & (D3DXFX_DONOTSAVESTATE | D3DXFX_DONOTSAVESHADERSTATE));
    // Every render and stage state assigned by any pass is read before any pass runs. End can then
    // put back the values from before Begin, even if several passes set the same state.
    if (!(flags & D3DXFX_DONOTSAVESTATE)) {
      for (const auto& pass : tech.passes)
        for (const StateAssignment& a : pass.states) {
          if (a.kind != StateAssignment::kRenderState && a.kind != StateAssignment::kStageState) continue;
          Saved s{a.kind, a.state, a.stage, 0};
          if (a.kind == StateAssignment::kRenderState)
            device_->GetRenderState(static_cast<D3DRENDERSTATETYPE>(a.state), &s.value);
          else
            device_->GetTextureStageState(a.stage, static_cast<D3DTEXTURESTAGESTATETYPE>(a.state), &s.value);
          saved_.push_back(s);
        }
    }
    // GetVertexShader hands back a counted reference; End or the destructor releases it.
    // D3DXFX_DONOTSAVESTATE also turns off shader saving.
    if (saveShader_) device_->GetVertexShader(&savedShader_);
    if (passes) *passes = static_cast<UINT>(tech.passes.size());
    return D3D_OK;
  }

  HRESULT BeginPass(UINT pass) override {
    const auto& tech = fx_.techniques[technique_];
    if (!inBegin_ || inPass_ || pass >= tech.passes.size()) return D3DERR_INVALIDCALL;
    inPass_ = true;
    pass_ = pass;
    // Reset so that a pass with no vertex shader assignment uploads no constants; otherwise Upload
    // would write the previous pass's bindings.
    shader_ = -1;
    for (const StateAssignment& a : tech.passes[pass].states) {
      switch (a.kind) {
        case StateAssignment::kRenderState:
          device_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(a.state), a.value);
          break;
        case StateAssignment::kStageState:
          device_->SetTextureStageState(a.stage, static_cast<D3DTEXTURESTAGESTATETYPE>(a.state), a.value);
          break;
        case StateAssignment::kVertexShader:
          shader_ = a.shader;
          // A negative shader index in the assignment unbinds the vertex shader.
          device_->SetVertexShader(a.shader >= 0 ? shaders_[static_cast<std::size_t>(a.shader)] : nullptr);
          break;
        // Every pixel shader assignment unbinds the pixel shader, whatever it names.
        case StateAssignment::kPixelShader: device_->SetPixelShader(nullptr); break;
        case StateAssignment::kTexture:
          // The texture is bound as the parameter holds it now. CommitChanges only re-uploads
          // constants, so a texture changed mid-pass takes effect at the next BeginPass.
          device_->SetTexture(a.stage, params_[static_cast<std::size_t>(a.param)].texture);
          break;
      }
    }
    // Constants are written after the states, so they go to whichever vertex shader this pass
    // selected.
    Upload();
    return D3D_OK;
  }

  // Pushes values set since BeginPass to the current shader's registers; render, stage and texture
  // assignments are not reapplied.
  HRESULT CommitChanges() override {
    if (!inPass_) return D3DERR_INVALIDCALL;
    Upload();
    return D3D_OK;
  }
  HRESULT EndPass() override {
    if (!inPass_) return D3DERR_INVALIDCALL;
    // Nothing is restored per pass; saved states come back only at End.
    inPass_ = false;
    return D3D_OK;
  }
  HRESULT End() override {
    if (!inBegin_) return D3DERR_INVALIDCALL;
    // Clearing inPass_ here lets End be called without a closing EndPass.
    inPass_ = false;
    inBegin_ = false;
    // Restores in capture order, so a state saved twice gets the same original value twice.
    for (const Saved& s : saved_) {
      if (s.kind == StateAssignment::kRenderState)
        device_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(s.state), s.value);
      else
        device_->SetTextureStageState(s.stage, static_cast<D3DTEXTURESTAGESTATETYPE>(s.state), s.value);
    }
    saved_.clear();
    if (saveShader_) {
      // Puts back the shader that was bound at Begin, possibly null, before dropping the reference
      // Begin took.
      device_->SetVertexShader(savedShader_);
      if (savedShader_) savedShader_->Release();
      savedShader_ = nullptr;
    }
    return D3D_OK;
  }

  HRESULT GetDevice(IDirect3DDevice9** device) override {
    // The caller receives its own reference and must release it.
    if (!device) return D3DERR_INVALIDCALL;
    *device = device_;
    device_->AddRef();
    return D3D_OK;
  }
  // Shaders and parameters live outside the default pool: nothing to give
  // back or remake around a reset.
  HRESULT OnLostDevice() override { return D3D_OK; }
  HRESULT OnResetDevice() override { return D3D_OK; }

 private:
  struct Param {
    // Empty for string and texture parameters; Bool and Int values are kept as floats normalized
    // by Stored.
    std::vector<float> values;  // declaration order, matrices row by row
    IDirect3DBaseTexture9* texture = nullptr;
    std::string text;
  };
  // One render or texture stage state captured by Begin: stage is meaningful only for stage
  // states.
  struct Saved {
    StateAssignment::Kind kind;
    std::uint32_t state, stage;
    DWORD value;
  };

  static bool Numeric(const ParamInfo& p) {
    return p.base == Base::kBool || p.base == Base::kInt || p.base == Base::kFloat;
  }
  // Scalars count as vector-like too, since they have one row.
  bool IsVectorLike(int i) const {
    const ParamInfo& p = fx_.params[static_cast<std::size_t>(i)];
    return Numeric(p) && p.rows == 1;
  }
  bool IsMatrix(int i) const {
    const ParamInfo& p = fx_.params[static_cast<std::size_t>(i)];
    return Numeric(p) && p.rows > 1;
  }

  D3DXHANDLE TechniqueHandle(std::size_t i) const { return fx_.techniques[i].name.c_str(); }

  // A handle is one of ours or a parameter's name.
  int Resolve(D3DXHANDLE h) const {
    if (!h) return -1;
    for (std::size_t i = 0; i < fx_.params.size(); ++i)
      if (h == fx_.params[i].name.c_str()) return static_cast<int>(i);
    for (std::size_t i = 0; i < fx_.params.size(); ++i)
      if (fx_.params[i].name == h) return static_cast<int>(i);
    return -1;
  }

  HRESULT SetScalar(D3DXHANDLE h, float v) {
    int i = Resolve(h);
    if (i < 0) return D3DERR_INVALIDCALL;
    const ParamInfo& p = fx_.params[static_cast<std::size_t>(i)];
    // Only a single non-array scalar qualifies: a float2, a matrix or a float[3] is refused.
    if (!Numeric(p) || p.rows != 1 || p.cols != 1 || p.elements > 0) return D3DERR_INVALIDCALL;
    params_[static_cast<std::size_t>(i)].values[0] = Stored(p, v);
    return D3D_OK;
  }
  HRESULT GetScalar(D3DXHANDLE h, float* v) {
    int i = Resolve(h);
    if (i < 0 || !v) return D3DERR_INVALIDCALL;
    const ParamInfo& p = fx_.params[static_cast<std::size_t>(i)];
    if (!Numeric(p) || p.rows != 1 || p.cols != 1 || p.elements > 0) return D3DERR_INVALIDCALL;
    *v = params_[static_cast<std::size_t>(i)].values[0];
    return D3D_OK;
  }
  // Keeps stored values in the parameter's domain: Bool becomes 1 or 0, Int is truncated toward
  // zero (2.7 gives 2, -2.7 gives -2), and Float is kept as given.
  static float Stored(const ParamInfo& p, float v) {
    if (p.base == Base::kBool) return v != 0 ? 1.0f : 0.0f;
    if (p.base == Base::kInt) return std::trunc(v);
    return v;
  }

  template <class T, class F>
  HRESULT SetArray(D3DXHANDLE h, UINT n, const T* v, F get) {
    int i = Resolve(h);
    if (i < 0 || !v) return D3DERR_INVALIDCALL;
    const ParamInfo& p = fx_.params[static_cast<std::size_t>(i)];
    std::vector<float>& values = params_[static_cast<std::size_t>(i)].values;
    // n may be smaller than the storage, leaving the tail unchanged; n larger than the stored
    // scalar count fails without writing anything.
    if (!Numeric(p) || n > values.size()) return D3DERR_INVALIDCALL;
    for (UINT k = 0; k < n; ++k) values[k] = Stored(p, get(k));
    return D3D_OK;
  }
  template <class T, class F>
  HRESULT GetArray(D3DXHANDLE h, UINT n, T* v, F put) {
    int i = Resolve(h);
    if (i < 0 || !v) return D3DERR_INVALIDCALL;
    const ParamInfo& p = fx_.params[static_cast<std::size_t>(i)];
    const std::vector<float>& values = params_[static_cast<std::size_t>(i)].values;
    if (!Numeric(p) || n > values.size()) return D3DERR_INVALIDCALL;
    for (UINT k = 0; k < n; ++k) put(k, values[k]);
    return D3D_OK;
  }

  void WriteVector(int i, int element, const D3DXVECTOR4& v) {
    const ParamInfo& p = fx_.params[static_cast<std::size_t>(i)];
    const float c[4] = {v.x, v.y, v.z, v.w};
    std::vector<float>& values = params_[static_cast<std::size_t>(i)].values;
    // Element e of a column-count c vector starts at e*c: for a float3 array, element 1's z lands
    // at index 5.
    for (int k = 0; k < p.cols; ++k) values[static_cast<std::size_t>(element * p.cols + k)] = Stored(p, c[k]);
  }

  HRESULT SetMatrices(D3DXHANDLE h, const D3DXMATRIX* m, UINT n, bool transpose, bool single) {
    int i = Resolve(h);
    if (i < 0 || !m || !IsMatrix(i)) return D3DERR_INVALIDCALL;
    const ParamInfo& p = fx_.params[static_cast<std::size_t>(i)];
    // n bounds the number of whole matrices; a single-matrix call on an array parameter fails
    // before anything is written.
    if ((single && p.elements > 0) || n > static_cast<UINT>(p.Count())) return D3DERR_INVALIDCALL;
    std::vector<float>& values = params_[static_cast<std::size_t>(i)].values;
    const int per = p.rows * p.cols;
    for (UINT e = 0; e < n; ++e)
      for (int row = 0; row < p.rows; ++row)
        for (int col = 0; col < p.cols; ++col)
          values[static_cast<std::size_t>(static_cast<int>(e) * per + row * p.cols + col)] =
              Stored(p, transpose ? m[e].m[col][row] : m[e].m[row][col]);
    return D3D_OK;
  }

  // The pass shader's parameters into the device's constant registers:
  // vectors and scalars one register each, matrices one register per column.
  void Upload() {
    // Nothing is uploaded when the current pass has no vertex shader.
    if (shader_ < 0) return;
    for (const auto& b : fx_.shaders[static_cast<std::size_t>(shader_)].bindings) {
      const ParamInfo& p = fx_.params[static_cast<std::size_t>(b.param)];
      const std::vector<float>& values = params_[static_cast<std::size_t>(b.param)].values;
      // Bool registers take one BOOL per register from the first b.count stored values, nonzero
      // becoming true.
      if (b.boolRegisters) {
        std::vector<BOOL> bools(static_cast<std::size_t>(b.count));
        for (int e = 0; e < b.count; ++e) bools[static_cast<std::size_t>(e)] = values[static_cast<std::size_t>(e)] != 0;
        device_->SetVertexShaderConstantB(static_cast<UINT>(b.start), bools.data(), static_cast<UINT>(b.count));
        continue;
      }
      // Each float register holds four floats, and unused components are zero: a float3 fills x, y
      // and z, with w zero.
      std::vector<float> regs(static_cast<std::size_t>(b.count) * 4, 0.0f);
      const int per = p.rows * p.cols;
      for (int e = 0; e < p.Count(); ++e) {
        // A matrix is transposed into registers, one column per register. For a 4x4 at element 0,
        // column 1, row 2 goes to regs[(0*4+1)*4+2]=regs[6] from values[2*4+1]=values[9].
        if (p.rows > 1) {
          for (int col = 0; col < p.cols; ++col)
            for (int row = 0; row < p.rows; ++row)
              regs[static_cast<std::size_t>((e * p.cols + col) * 4 + row)] =
                  values[static_cast<std::size_t>(e * per + row * p.cols + col)];
        } else {
          // A vector or scalar takes one register per element: element 1's z of a float3 array
          // goes to regs[6] from values[5].
          for (int k = 0; k < p.cols; ++k)
            regs[static_cast<std::size_t>(e * 4 + k)] = values[static_cast<std::size_t>(e * p.cols + k)];
        }
      }
      device_->SetVertexShaderConstantF(static_cast<UINT>(b.start), regs.data(), static_cast<UINT>(b.count));
    }
  }

  IDirect3DDevice9* device_;
  CompiledEffect fx_;
  std::vector<IDirect3DVertexShader9*> shaders_;
  std::vector<Param> params_;
  // Index of the current technique; Begin and BeginPass index fx_.techniques with it.
  std::size_t technique_ = 0;
  // inBegin_ spans Begin to End and inPass_ spans BeginPass to EndPass; BeginPass needs the first
  // and refuses while the second is set.
  bool inBegin_ = false, inPass_ = false;
  UINT pass_ = 0;
  // Index into both shaders_ and fx_.shaders for the current pass, or -1 when the pass set none.
  int shader_ = -1;
  std::vector<Saved> saved_;
  bool saveShader_ = false;
  // Holds a counted reference only between a saving Begin and its End.
  IDirect3DVertexShader9* savedShader_ = nullptr;
  std::atomic<ULONG> refs_{1};
};

}  // namespace

// Hands back a zero-filled buffer of size bytes with one reference owned by the caller.
HRESULT WINAPI D3DXCreateBuffer(DWORD size, ID3DXBuffer** buffer) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = new Buffer(size);
  return D3D_OK;
}

HRESULT WINAPI D3DXCreateEffect(IDirect3DDevice9* device, LPCVOID source, UINT length, const D3DXMACRO* defines,
                                ID3DXInclude*, DWORD, ID3DXEffectPool*, ID3DXEffect** effect, ID3DXBuffer** errors) {
  // Outputs are cleared first, so on every failure *effect is null and *errors is either null or a
  // message buffer.
  if (errors) *errors = nullptr;
  if (!effect) return D3DERR_INVALIDCALL;
  *effect = nullptr;
  if (!device || !source || length == 0) return D3DERR_INVALIDCALL;
  // Every compile-side failure returns E_FAIL, with the message in a new buffer when the caller
  // asked for errors.
  auto failWith = [&](const std::string& text) {
    if (errors) *errors = TextBuffer(text);
    return E_FAIL;
  };
  // A define list is accepted only when its first entry already has a null Name, that is, when the
  // list is empty.
  if (defines && defines[0].Name) return failWith("(1,1): error: macros are not supported");
  CompiledEffect fx;
  std::string error;
  if (!platform::d3d9::fx::Compile(static_cast<const char*>(source), length, fx, error)) return failWith(error);
  std::vector<IDirect3DVertexShader9*> shaders;
  for (const auto& s : fx.shaders) {
    IDirect3DVertexShader9* vs = nullptr;
    // Shaders are made in fx.shaders order, keeping the index match Effect relies on. If any one
    // is refused, the ones already made are released so nothing leaks.
    if (FAILED(device->CreateVertexShader(reinterpret_cast<const DWORD*>(s.tokens.data()), &vs))) {
      for (IDirect3DVertexShader9* made : shaders) made->Release();
      return failWith("(1,1): error: the device refused a compiled vertex shader");
    }
    shaders.push_back(vs);
  }
  *effect = new Effect(device, std::move(fx), std::move(shaders));
  return D3D_OK;
}
