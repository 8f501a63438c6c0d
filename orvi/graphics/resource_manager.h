// The manager bases (a member list plus one device reference) and
// CDeviceResource, the base of every object a manager hands out: it joins
// its manager's list when built and leaves it when destroyed.
#pragma once

#include <cstdint>

#include "orvi/graphics/ref_object.h"
#include "platform/d3d9.h"

class CTexture;

class CResourceManager : public CObjectList {
 public:
  explicit CResourceManager(IDirect3DDevice9* device);
  // Releases one reference of each member; members still held elsewhere
  // are detached so that their later release never reaches this manager.
  ~CResourceManager() override;

  // The device with a reference added; false (nothing written) without one.
  virtual bool GetDevice(IDirect3DDevice9** out);
  virtual IDirect3DDevice9* GetDevicePointer() { return device_; }
  virtual HWND GetFocusWindow();
  virtual void OnLostDevice() {}
  virtual void OnResetDevice() {}

 private:
  IDirect3DDevice9* device_ = nullptr;
};

class CDeviceResourceManager : public CResourceManager {
 public:
  using CResourceManager::CResourceManager;
  // Every member's OnLostDevice / OnResetDevice, in list order.
  void OnLostDevice() override;
  void OnResetDevice() override;
};

class CManager2D : public CDeviceResourceManager {
 public:
  using CDeviceResourceManager::CDeviceResourceManager;
  virtual void SetClipRect(const RECT* rect);
  virtual void SetScaling(bool enable, float centerX, float centerY, float scale);
  virtual void SetPerspective(bool enable, float centerX, float centerY, float depth);
};

class CManager3D : public CDeviceResourceManager {
 public:
  using CDeviceResourceManager::CDeviceResourceManager;
};

class CDeviceResource : public CRefObject {
 public:
  explicit CDeviceResource(CResourceManager* owner);
  ~CDeviceResource() override;

  virtual void OnLostDevice() = 0;
  virtual void OnResetDevice() = 0;
  // SetTexture on the owner's device, no stage check and no cache.
  virtual HRESULT SetTextureStage(std::uint32_t stage, CTexture* texture);
  // The engine's text for a result, in a buffer of this class's own.
  virtual const char* GetErrorText(HRESULT result);
  virtual IDirect3DDevice9* GetDevicePointer();
  virtual HWND GetFocusWindow();

  CResourceManager* GetOwner() const { return owner_; }
  // Called by a dying manager for a member that is still referenced.
  void DetachOwner() { owner_ = nullptr; }

 private:
  CResourceManager* owner_ = nullptr;
};
