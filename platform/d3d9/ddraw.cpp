// DirectDraw 7: kept by the engines for its vertical-blank wait.
#include "platform/ddraw.h"

#include "d3d9/objects.h"
#include "d3d9/present.h"

namespace platform::d3d9 {
namespace {

// A DirectDraw object that keeps only what its callers use: a reference count, an initialised flag
// and vertical-blank queries answered from the 60 Hz timing shared with the Direct3D code; the
// display-mode calls succeed without changing anything.
class DirectDraw final : public IDirectDraw7 {
 public:
  // Answers for IUnknown and IDirectDraw7 with this same object, adding a reference that the
  // caller must release.
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknownLayer() || riid == IID_IDirectDraw7) {
      *out = static_cast<IDirectDraw7*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is read into n before any delete, so the return never touches the freed object.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT Initialize(GUID*) override {
    if (initialized_) return DDERR_ALREADYINITIALIZED;
    initialized_ = true;
    return DD_OK;
  }
  // Only the flags are checked: exactly one of the two levels must be given, and exclusive mode
  // needs DDSCL_FULLSCREEN; the window is not used.
  HRESULT SetCooperativeLevel(HWND, DWORD flags) override {
    if (!initialized_) return DDERR_NOTINITIALIZED;
    bool normal = (flags & DDSCL_NORMAL) != 0, exclusive = (flags & DDSCL_EXCLUSIVE) != 0;
    if (normal == exclusive) return DDERR_INVALIDPARAMS;  // exactly one of them
    if (exclusive && !(flags & DDSCL_FULLSCREEN)) return DDERR_INVALIDPARAMS;
    return DD_OK;
  }
  // Both accepted wait kinds sleep to the start of the next vertical blank.
  HRESULT WaitForVerticalBlank(DWORD flags, HANDLE) override {
    if (!initialized_) return DDERR_NOTINITIALIZED;
    if (flags != DDWAITVB_BLOCKBEGIN && flags != DDWAITVB_BLOCKEND) return DDERR_UNSUPPORTED;
    WaitForNextVBlank(1);
    return DD_OK;
  }
  HRESULT GetVerticalBlankStatus(BOOL* inVBlank) override {
    if (!inVBlank) return DDERR_INVALIDPARAMS;
    D3DRASTER_STATUS s;
    ReadRasterStatus(&s, CurrentDisplayMode().Height);
    *inVBlank = s.InVBlank;
    return DD_OK;
  }
  HRESULT GetScanLine(DWORD* line) override {
    if (!line) return DDERR_INVALIDPARAMS;
    D3DRASTER_STATUS s;
    ReadRasterStatus(&s, CurrentDisplayMode().Height);
    *line = s.ScanLine;
    return s.InVBlank ? MAKE_DDHRESULT(537) : DD_OK;  // vertical blank in progress
  }
  // Always 60, the refresh rate that the timing code models.
  HRESULT GetMonitorFrequency(DWORD* hz) override {
    if (!hz) return DDERR_INVALIDPARAMS;
    *hz = 60;
    return DD_OK;
  }
  HRESULT RestoreDisplayMode() override { return DD_OK; }
  HRESULT TestCooperativeLevel() override { return DD_OK; }

 private:
  ULONG refs_ = 1;
  bool initialized_ = false;
};

}  // namespace

// The object starts with one reference. QueryInterface adds one for the caller and Release drops
// the first, so on success the caller holds the only reference, and on failure the object is
// deleted here.
HRESULT CreateDirectDraw7Object(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  auto* dd = new DirectDraw();
  HRESULT hr = dd->QueryInterface(iid, out);
  dd->Release();
  return hr;
}

}  // namespace platform::d3d9

// Aggregation is refused. The new object is initialised before it is handed back, so a later
// Initialize call gets DDERR_ALREADYINITIALIZED.
HRESULT WINAPI DirectDrawCreateEx(GUID* driver, void** out, REFIID iid, IUnknown* outer) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  HRESULT hr = platform::d3d9::CreateDirectDraw7Object(iid, out);
  if (FAILED(hr)) return hr;
  return static_cast<IDirectDraw7*>(*out)->Initialize(driver);
}
