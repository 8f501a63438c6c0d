// CShaderFx: the engine's effect object, owning one D3DX effect that is
// generated from a feature word or read from effect text. OrviShaderFx: the
// static interface that creates generated effects, keeps every live one in
// a list for device loss and shutdown, and forwards draws' calls to them.
#pragma once

#include <cstdint>

#include "orvi/graphics/ref_object.h"
#include "orvi/graphics/shader_fx_text.h"
#include "platform/d3dx9.h"

class CLock;
class CTexture;

class CShaderFx : public CRefObject {
 public:
  CShaderFx() = default;
  // Releases the effect.
  ~CShaderFx() override;

  virtual void OnLostDevice();
  virtual void OnResetDevice();
  // Composes the text for the feature word and compiles it through
  // LoadFromMemory; the parameter mask is written on success.
  virtual bool Generate(std::uint32_t features, std::uint32_t influences, std::uint32_t paletteSize,
                        std::uint32_t* mask);
  virtual bool LoadFromFile(const char* name);
  virtual bool LoadFromMemory(const void* source, std::uint32_t size);
  // Everything below does nothing while no effect was compiled: false, a
  // null handle or E_FAIL.
  virtual bool Begin(std::uint32_t* passes, std::uint32_t flags);
  virtual HRESULT End();
  virtual HRESULT BeginPass(std::uint32_t pass);
  virtual HRESULT EndPass();
  virtual HRESULT CommitChanges();
  virtual D3DXHANDLE GetParameterByName(const char* name);
  virtual D3DXHANDLE GetParameterBySemantic(const char* semantic);
  virtual HRESULT SetBool(D3DXHANDLE parameter, BOOL value);
  virtual HRESULT SetBoolArray(D3DXHANDLE parameter, const BOOL* values, std::uint32_t count);
  virtual HRESULT SetFloat(D3DXHANDLE parameter, float value);
  virtual HRESULT SetFloatArray(D3DXHANDLE parameter, const float* values, std::uint32_t count);
  virtual HRESULT SetInt(D3DXHANDLE parameter, INT value);
  virtual HRESULT SetIntArray(D3DXHANDLE parameter, const INT* values, std::uint32_t count);
  virtual HRESULT SetMatrix(D3DXHANDLE parameter, const D3DXMATRIX* matrix);
  virtual HRESULT SetMatrixArray(D3DXHANDLE parameter, const D3DXMATRIX* matrices, std::uint32_t count);
  virtual HRESULT SetMatrixTranspose(D3DXHANDLE parameter, const D3DXMATRIX* matrix);
  virtual HRESULT SetMatrixTransposeArray(D3DXHANDLE parameter, const D3DXMATRIX* matrices, std::uint32_t count);
  virtual HRESULT SetString(D3DXHANDLE parameter, const char* text);
  // The texture's Direct3D texture, referenced only for the call; a null
  // texture object sets no texture.
  virtual HRESULT SetTexture(D3DXHANDLE parameter, CTexture* texture);
  virtual HRESULT SetVector(D3DXHANDLE parameter, const D3DXVECTOR4* vector);
  virtual HRESULT SetVectorArray(D3DXHANDLE parameter, const D3DXVECTOR4* vectors, std::uint32_t count);

  ID3DXEffect* GetEffect() const { return effect_; }

 private:
  ID3DXEffect* effect_ = nullptr;
};

class OrviShaderFx {
 public:
  // Logs "OrviShaderFx::Create" and the result; the effect comes with one
  // reference for the caller, or null when it cannot be made.
  static CShaderFx* Create(std::uint32_t features, std::uint32_t influences, std::uint32_t paletteSize,
                           std::uint32_t* mask);
  // At the last reference the effect leaves the list (and the log says so).
  static void Release(CShaderFx* effect);
  // Shutdown: deletes every listed effect whatever its references.
  static void DestroyAll();
  static void OnLostDevice();
  static void OnResetDevice();

  // Forwarders; each does nothing for a null effect.
  static bool Begin(CShaderFx* effect, std::uint32_t* passes);
  // Also leaves the device without vertex and pixel shader.
  static void End(CShaderFx* effect);
  static void BeginPass(CShaderFx* effect, std::uint32_t pass);
  static void EndPass(CShaderFx* effect);
  static void CommitChanges(CShaderFx* effect);
  static HRESULT SetBoolArray(CShaderFx* effect, const char* name, const BOOL* values, std::uint32_t count);
  static HRESULT SetFloat(CShaderFx* effect, const char* name, float value);
  static HRESULT SetFloatArray(CShaderFx* effect, const char* name, const float* values, std::uint32_t count);
  static HRESULT SetInt(CShaderFx* effect, const char* name, INT value);
  static HRESULT SetMatrix(CShaderFx* effect, const char* name, const D3DXMATRIX* matrix);
  static HRESULT SetMatrixArray(CShaderFx* effect, const char* name, const D3DXMATRIX* matrices,
                                std::uint32_t count);
  static HRESULT SetTexture(CShaderFx* effect, const char* name, CTexture* texture);
  static HRESULT SetVector(CShaderFx* effect, const char* name, const D3DXVECTOR4* vector);
  static HRESULT SetVectorArray(CShaderFx* effect, const char* name, const D3DXVECTOR4* vectors,
                                std::uint32_t count);

  // The live effects in creation order (no references of its own).
  static CObjectList& List();
  static CLock& Lock();
};
