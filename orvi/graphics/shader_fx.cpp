// CShaderFx and OrviShaderFx.
#include "orvi/graphics/shader_fx.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "orvi/core/file_system.h"
#include "orvi/core/lock.h"
#include "orvi/core/log.h"
#include "orvi/core/memory.h"
#include "orvi/core/pending_services.h"
#include "orvi/graphics/orvi3d.h"
#include "orvi/graphics/texture.h"
#include "platform/cp932.h"

// ---- CShaderFx ---------------------------------------------------------------------------------------
CShaderFx::~CShaderFx() {
  if (effect_) effect_->Release();
}

// The calls pass straight to the D3DX effect around a device reset; with no compiled effect, both
// do nothing.
void CShaderFx::OnLostDevice() {
  if (effect_) effect_->OnLostDevice();
}

void CShaderFx::OnResetDevice() {
  if (effect_) effect_->OnResetDevice();
}

bool CShaderFx::Generate(std::uint32_t features, std::uint32_t influences, std::uint32_t paletteSize,
                         std::uint32_t* mask) {
  using namespace orvi::effect_text;
  // Normalising first means the composer sees exactly one input kind, one coordinate kind and one
  // lighting choice; the block is freed on every path once it was allocated.
  std::uint32_t normalised = NormalizeFeatures(features, influences, paletteSize);
  char* block = static_cast<char*>(OrviMemory::Alloc(kTextBlockSize));
  if (!block) return false;
  std::uint32_t m = 0;
  // ComposeText fails when the text would not fit in kTextBlockSize bytes; *mask is written only
  // when both composing and compiling succeed, and is left untouched otherwise.
  bool ok = ComposeText(normalised, influences, paletteSize, block, kTextBlockSize, &m);
  // The terminator is part of the compiled bytes.
  if (ok) ok = LoadFromMemory(block, static_cast<std::uint32_t>(std::strlen(block) + 1));
  OrviMemory::Free(block);
  if (ok && mask) *mask = m;
  return ok;
}

bool CShaderFx::LoadFromFile(const char* name) {
  void* buffer = nullptr;
  unsigned size = 0;
  // A null name fails without reaching the file system and is logged as an empty name; a loaded
  // buffer is freed whether compiling succeeds or not.
  if (!name || !OrviFileSystem::LoadFile(name, &buffer, &size)) {
    OrviLog::PrintRed(SJIS("エフェクトファイルの読み込みに失敗しました [ %s ]"), name ? name : "");
    OrviLog::PrintLineBreak();
    return false;
  }
  bool ok = LoadFromMemory(buffer, size);
  OrviMemory::Free(buffer);
  return ok;
}

bool CShaderFx::LoadFromMemory(const void* source, std::uint32_t size) {
  // The previous effect is dropped before compiling, so a failed load leaves no effect, and every
  // call below then returns false, null or E_FAIL.
  if (effect_) {
    effect_->Release();
    effect_ = nullptr;
  }
  ID3DXBuffer* errors = nullptr;
  // Compiles against Orvi3D's device, not a manager's, with no macros, include handler, flags or
  // effect pool.
  HRESULT hr = D3DXCreateEffect(Orvi3D::GetDevice(), source, size, nullptr, nullptr, 0, nullptr, &effect_, &errors);
  if (SUCCEEDED(hr) && effect_) {
    if (errors) errors->Release();
    return true;
  }
  // Cleared again so that a failed create can leave no pointer behind in effect_.
  effect_ = nullptr;
  OrviLog::PrintRed("%s", SJIS("エフェクトの読み込みに失敗しました。"));
  OrviLog::PrintLineBreak();
  if (errors) {
    // The compiler's messages are copied into a buffer one byte longer and terminated before
    // logging, since the raw bytes are not assumed to end in a terminator; if that allocation
    // fails, only the general message is logged.
    DWORD n = errors->GetBufferSize();
    char* text = static_cast<char*>(OrviMemory::Alloc(static_cast<std::size_t>(n) + 1));
    if (text) {
      std::memcpy(text, errors->GetBufferPointer(), n);
      text[n] = '\0';
      OrviLog::PrintRed("  -> Shader Compile Error [ %s ]", text);
      OrviLog::PrintLineBreak();
      OrviMemory::Free(text);
    }
    errors->Release();
  }
  return false;
}

bool CShaderFx::Begin(std::uint32_t* passes, std::uint32_t flags) {
  if (!effect_) return false;
  UINT n = 0;
  bool ok = SUCCEEDED(effect_->Begin(&n, flags));
  // passes gets 0 when Begin fails, so a caller looping over passes draws nothing.
  if (passes) *passes = ok ? n : 0;
  return ok;
}

HRESULT CShaderFx::End() { return effect_ ? effect_->End() : E_FAIL; }
HRESULT CShaderFx::BeginPass(std::uint32_t pass) { return effect_ ? effect_->BeginPass(pass) : E_FAIL; }
HRESULT CShaderFx::EndPass() { return effect_ ? effect_->EndPass() : E_FAIL; }
HRESULT CShaderFx::CommitChanges() { return effect_ ? effect_->CommitChanges() : E_FAIL; }

// A null parent handle looks the name up among the effect's top-level parameters.
D3DXHANDLE CShaderFx::GetParameterByName(const char* name) {
  return effect_ ? effect_->GetParameterByName(nullptr, name) : nullptr;
}
D3DXHANDLE CShaderFx::GetParameterBySemantic(const char* semantic) {
  return effect_ ? effect_->GetParameterBySemantic(nullptr, semantic) : nullptr;
}

HRESULT CShaderFx::SetBool(D3DXHANDLE p, BOOL v) { return effect_ ? effect_->SetBool(p, v) : E_FAIL; }
HRESULT CShaderFx::SetBoolArray(D3DXHANDLE p, const BOOL* v, std::uint32_t n) {
  return effect_ ? effect_->SetBoolArray(p, v, n) : E_FAIL;
}
HRESULT CShaderFx::SetFloat(D3DXHANDLE p, float v) { return effect_ ? effect_->SetFloat(p, v) : E_FAIL; }
HRESULT CShaderFx::SetFloatArray(D3DXHANDLE p, const float* v, std::uint32_t n) {
  return effect_ ? effect_->SetFloatArray(p, v, n) : E_FAIL;
}
HRESULT CShaderFx::SetInt(D3DXHANDLE p, INT v) { return effect_ ? effect_->SetInt(p, v) : E_FAIL; }
HRESULT CShaderFx::SetIntArray(D3DXHANDLE p, const INT* v, std::uint32_t n) {
  return effect_ ? effect_->SetIntArray(p, v, n) : E_FAIL;
}
HRESULT CShaderFx::SetMatrix(D3DXHANDLE p, const D3DXMATRIX* m) { return effect_ ? effect_->SetMatrix(p, m) : E_FAIL; }
HRESULT CShaderFx::SetMatrixArray(D3DXHANDLE p, const D3DXMATRIX* m, std::uint32_t n) {
  return effect_ ? effect_->SetMatrixArray(p, m, n) : E_FAIL;
}
HRESULT CShaderFx::SetMatrixTranspose(D3DXHANDLE p, const D3DXMATRIX* m) {
  return effect_ ? effect_->SetMatrixTranspose(p, m) : E_FAIL;
}
HRESULT CShaderFx::SetMatrixTransposeArray(D3DXHANDLE p, const D3DXMATRIX* m, std::uint32_t n) {
  return effect_ ? effect_->SetMatrixTransposeArray(p, m, n) : E_FAIL;
}
HRESULT CShaderFx::SetString(D3DXHANDLE p, const char* text) { return effect_ ? effect_->SetString(p, text) : E_FAIL; }

HRESULT CShaderFx::SetTexture(D3DXHANDLE p, CTexture* texture) {
  if (!effect_) return E_FAIL;
  // A null texture object clears the parameter instead of failing.
  if (!texture) return effect_->SetTexture(p, nullptr);
  IDirect3DTexture9* d3d = nullptr;
  texture->GetTexture(&d3d);
  HRESULT hr = effect_->SetTexture(p, d3d);
  if (d3d) d3d->Release();
  return hr;
}

HRESULT CShaderFx::SetVector(D3DXHANDLE p, const D3DXVECTOR4* v) { return effect_ ? effect_->SetVector(p, v) : E_FAIL; }
HRESULT CShaderFx::SetVectorArray(D3DXHANDLE p, const D3DXVECTOR4* v, std::uint32_t n) {
  return effect_ ? effect_->SetVectorArray(p, v, n) : E_FAIL;
}

// ---- OrviShaderFx ------------------------------------------------------------------------------------
namespace {

// Only the low 32 bits of the address are kept, to fill the log's eight-digit hex field.
unsigned Address(const void* p) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p)); }

}  // namespace

// A function-local static is built on first use, so it does not depend on the order in which
// static objects in other files are built; it lives until program exit.
CObjectList& OrviShaderFx::List() {
  static CObjectList list;
  return list;
}

CLock& OrviShaderFx::Lock() {
  static CLock lock;
  return lock;
}

CShaderFx* OrviShaderFx::Create(std::uint32_t features, std::uint32_t influences, std::uint32_t paletteSize,
                                std::uint32_t* mask) {
  OrviLog::PrintBlue("OrviShaderFx::Create");
  // A new object starts with a count of 1, which is the reference handed to the caller.
  CShaderFx* fx = new (std::nothrow) CShaderFx();
  if (!fx) {
    OrviLog::Print(" : ");
    OrviLog::PrintRed("%s", SJIS("エフェクトの作成に失敗しました。"));
    OrviLog::PrintLineBreak();
    return nullptr;
  }
  if (!fx->Generate(features, influences, paletteSize, mask)) {
    // The effect is not listed yet, so this Release, which drops its only reference, is all the
    // cleanup it needs.
    fx->Release();
    return nullptr;
  }
  OrviLog::Print(" : ");
  OrviLog::Print("[ 0x%08X ] : ", Address(fx));
  OrviLog::PrintGreen("Complete");
  OrviLog::PrintLineBreak();
  // Only successfully generated effects are listed, so OnLostDevice, OnResetDevice and DestroyAll
  // never see an effect that failed.
  List().Append(fx);
  return fx;
}

void OrviShaderFx::Release(CShaderFx* effect) {
  CLockScope scope(Lock());
  if (!effect) return;
  // A count of 1 means the coming Release destroys the effect, so it is unlinked first; with more
  // references it stays listed and only the count drops.
  if (effect->GetRefCount() == 1) {
    List().Remove(effect);
    OrviLog::PrintRed("OrviShaderFx::Release");
    OrviLog::Print(" : [ 0x%08X ] [Reference %u]", Address(effect), 1u);
    OrviLog::PrintLineBreak();
  }
  effect->Release();
}

void OrviShaderFx::DestroyAll() {
  orvi::pending::Step("OrviShaderFx::DestroyAll");
  CObjectList& list = List();
  // next is read before delete, since a deleted object's links can no longer be followed; deleting
  // ignores reference counts, so every pointer to a listed effect is invalid afterwards.
  for (CRefObject* o = list.GetTop(); o;) {
    CRefObject* next = list.GetNext(o);
    delete o;  // the destructor takes it out of the list
    o = next;
  }
}

void OrviShaderFx::OnLostDevice() {
  CLockScope scope(Lock());
  // The lock keeps Release from unlinking an effect while the list is being walked.
  for (CRefObject* o = List().GetTop(); o; o = List().GetNext(o)) static_cast<CShaderFx*>(o)->OnLostDevice();
}

void OrviShaderFx::OnResetDevice() {
  CLockScope scope(Lock());
  for (CRefObject* o = List().GetTop(); o; o = List().GetNext(o)) static_cast<CShaderFx*>(o)->OnResetDevice();
}

bool OrviShaderFx::Begin(CShaderFx* effect, std::uint32_t* passes) {
  // With this flag the effect does not save or restore shader state, which is why End below clears
  // the device's shaders itself.
  return effect ? effect->Begin(passes, D3DXFX_DONOTSAVESHADERSTATE) : false;
}

void OrviShaderFx::End(CShaderFx* effect) {
  if (!effect) return;
  effect->End();
  // Without this, a draw after End would still use the effect's shaders, because Begin told the
  // effect not to restore them.
  if (IDirect3DDevice9* device = Orvi3D::GetDevice()) {
    device->SetPixelShader(nullptr);
    device->SetVertexShader(nullptr);
  }
}

void OrviShaderFx::BeginPass(CShaderFx* effect, std::uint32_t pass) {
  if (effect) effect->BeginPass(pass);
}
void OrviShaderFx::EndPass(CShaderFx* effect) {
  if (effect) effect->EndPass();
}
void OrviShaderFx::CommitChanges(CShaderFx* effect) {
  if (effect) effect->CommitChanges();
}
HRESULT OrviShaderFx::SetBoolArray(CShaderFx* effect, const char* name, const BOOL* values, std::uint32_t count) {
  // The name is passed where a handle is expected; D3DX accepts a parameter's name string as its
  // handle.
  return effect ? effect->SetBoolArray(name, values, count) : E_FAIL;
}
HRESULT OrviShaderFx::SetFloat(CShaderFx* effect, const char* name, float value) {
  return effect ? effect->SetFloat(name, value) : E_FAIL;
}
HRESULT OrviShaderFx::SetFloatArray(CShaderFx* effect, const char* name, const float* values, std::uint32_t count) {
  return effect ? effect->SetFloatArray(name, values, count) : E_FAIL;
}
HRESULT OrviShaderFx::SetInt(CShaderFx* effect, const char* name, INT value) {
  return effect ? effect->SetInt(name, value) : E_FAIL;
}
HRESULT OrviShaderFx::SetMatrix(CShaderFx* effect, const char* name, const D3DXMATRIX* matrix) {
  return effect ? effect->SetMatrix(name, matrix) : E_FAIL;
}
HRESULT OrviShaderFx::SetMatrixArray(CShaderFx* effect, const char* name, const D3DXMATRIX* matrices,
                                     std::uint32_t count) {
  return effect ? effect->SetMatrixArray(name, matrices, count) : E_FAIL;
}
HRESULT OrviShaderFx::SetTexture(CShaderFx* effect, const char* name, CTexture* texture) {
  return effect ? effect->SetTexture(name, texture) : E_FAIL;
}
HRESULT OrviShaderFx::SetVector(CShaderFx* effect, const char* name, const D3DXVECTOR4* vector) {
  return effect ? effect->SetVector(name, vector) : E_FAIL;
}
HRESULT OrviShaderFx::SetVectorArray(CShaderFx* effect, const char* name, const D3DXVECTOR4* vectors,
                                     std::uint32_t count) {
  return effect ? effect->SetVectorArray(name, vectors, count) : E_FAIL;
}
