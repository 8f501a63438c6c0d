// Manager bases and device resources.
#include "orvi/graphics/resource_manager.h"

#include <cstdio>
#include <cstring>

#include "orvi/graphics/orvi3d.h"
#include "orvi/graphics/texture.h"
#include "orvi/graphics/vertex_object_2d.h"

// The manager keeps one device reference of its own for its whole life; the destructor drops it
// after every member has been dealt with.
CResourceManager::CResourceManager(IDirect3DDevice9* device) : device_(device) {
  if (device_) device_->AddRef();
}

CResourceManager::~CResourceManager() {
  // Each member's next link is read before its Release, because a release that reaches zero
  // destroys the member, and a CDeviceResource destructor unlinks itself from this list.
  CRefObject* m = GetTop();
  while (m) {
    CRefObject* next = GetNext(m);
    m->Release();
    m = next;
  }
  // Survivors are held by someone else: they keep living without an owner.
  for (CRefObject* s = GetTop(); s; s = GetTop()) {
    // Detaching first means the survivor's later destructor finds no owner, so it neither touches
    // this list nor releases this manager; Remove then unlinks it, so GetTop moves on and the loop
    // ends on an empty list.
    static_cast<CDeviceResource*>(s)->DetachOwner();
    Remove(s);
  }
  if (device_) {
    device_->Release();
    device_ = nullptr;
  }
}

// Each successful call adds one device reference, which the caller must release.
bool CResourceManager::GetDevice(IDirect3DDevice9** out) {
  if (!device_ || !out) return false;
  device_->AddRef();
  *out = device_;
  return true;
}

HWND CResourceManager::GetFocusWindow() {
  if (!device_) return nullptr;
  D3DDEVICE_CREATION_PARAMETERS p{};
  // Null both without a device and when the creation parameters cannot be read.
  if (FAILED(device_->GetCreationParameters(&p))) return nullptr;
  return p.hFocusWindow;
}

void CDeviceResourceManager::OnLostDevice() {
  // The cast relies on every member being a CDeviceResource, so only such objects may be appended
  // to this list.
  for (CRefObject* m = GetTop(); m; m = GetNext(m)) static_cast<CDeviceResource*>(m)->OnLostDevice();
}

void CDeviceResourceManager::OnResetDevice() {
  for (CRefObject* m = GetTop(); m; m = GetNext(m)) static_cast<CDeviceResource*>(m)->OnResetDevice();
}

void CManager2D::SetClipRect(const RECT* rect) {
  // Members are cast to CVertexObject2D, so a CManager2D's list must hold only such objects.
  for (CRefObject* m = GetTop(); m; m = GetNext(m)) static_cast<CVertexObject2D*>(m)->SetClipRect(rect);
}

void CManager2D::SetScaling(bool enable, float centerX, float centerY, float scale) {
  for (CRefObject* m = GetTop(); m; m = GetNext(m))
    static_cast<CVertexObject2D*>(m)->SetScaling(enable, centerX, centerY, scale);
}

void CManager2D::SetPerspective(bool enable, float centerX, float centerY, float depth) {
  for (CRefObject* m = GetTop(); m; m = GetNext(m))
    static_cast<CVertexObject2D*>(m)->SetPerspective(enable, centerX, centerY, depth);
}

// The owner reference keeps the manager alive while this member points at it; Append puts the
// member last, so the walks above go in creation order.
CDeviceResource::CDeviceResource(CResourceManager* owner) : owner_(owner) {
  if (owner_) {
    owner_->AddRef();
    owner_->Append(this);
  }
}

CDeviceResource::~CDeviceResource() {
  if (owner_) {
    CResourceManager* owner = owner_;
    // owner_ is cleared before Remove and Release, so nothing reached from those calls sees this
    // object as still attached.
    owner_ = nullptr;
    owner->Remove(this);
    owner->Release();
  }
}

HRESULT CDeviceResource::SetTextureStage(std::uint32_t stage, CTexture* texture) {
  IDirect3DDevice9* device = GetDevicePointer();
  if (!device) return D3DERR_INVALIDCALL;
  if (!texture) return device->SetTexture(stage, nullptr);
  IDirect3DTexture9* t = nullptr;
  // The texture is treated as handed out with a reference, dropped right after SetTexture; if none
  // comes back, the stage gets no texture.
  texture->GetTexture(&t);
  HRESULT hr = device->SetTexture(stage, t);
  if (t) t->Release();
  return hr;
}

const char* CDeviceResource::GetErrorText(HRESULT result) {
  // One buffer serves every call, so each call overwrites the text an earlier call returned;
  // snprintf cuts longer text at 511 bytes.
  static char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%s", Orvi3D::GetErrorText(result));
  return buffer;
}

IDirect3DDevice9* CDeviceResource::GetDevicePointer() {
  // Without an owner (none given, or detached by a dying manager), no device is reachable and null
  // is returned.
  return owner_ ? owner_->GetDevicePointer() : nullptr;
}

HWND CDeviceResource::GetFocusWindow() { return owner_ ? owner_->GetFocusWindow() : nullptr; }
