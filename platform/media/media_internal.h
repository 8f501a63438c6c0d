// What the files of the DirectShow stand-in share: the graph's own filters
// (the FFmpeg file source and stream decoder, the default renderers) and
// the factories the COM class table calls.
#pragma once

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/dshow.h"

namespace platform::media {

// A COM enumerator over a snapshot of interface pointers (pins, filters),
// each held for the enumerator's life.
template <typename Interface, typename Item, const IID& kIid>
class ComEnumerator final : public Interface {
 public:
  explicit ComEnumerator(std::vector<Item*> items) : items_(std::move(items)) {
    for (Item* i : items_) i->AddRef();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == kIid || iid == IID_IUnknown) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, Item** items, ULONG* fetched) override {
    if (!items) return E_POINTER;
    ULONG n = 0;
    while (n < count && at_ < items_.size()) {
      items[n] = items_[at_++];
      items[n]->AddRef();
      ++n;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    at_ = std::min<std::size_t>(items_.size(), at_ + count);
    return at_ < items_.size() ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    at_ = 0;
    return S_OK;
  }

 private:
  ~ComEnumerator() {
    for (Item* i : items_) i->Release();
  }
  std::atomic<ULONG> refs_{1};
  std::vector<Item*> items_;
  std::size_t at_ = 0;
};

// A filter that produces samples from its own thread (file source, stream
// decoder): the graph tells it where to start and where to stop.
class SampleSource {
 public:
  virtual void SetPlayRange(REFERENCE_TIME start, REFERENCE_TIME stop) = 0;
  virtual REFERENCE_TIME Duration() const = 0;

 protected:
  ~SampleSource() = default;
};

// Volume and balance of a renderer that plays sound.
class SoundOutput {
 public:
  virtual void SetVolume(LONG volume) = 0;
  virtual void SetBalance(LONG balance) = 0;
  virtual LONG Volume() const = 0;
  virtual LONG Balance() const = 0;

 protected:
  ~SoundOutput() = default;
};

// Opens a file by its POSIX path; null with the failure in *result.
T_CBaseFilter* CreateFileSource(const std::string& posixPath, const char16_t* name, HRESULT* result);
// A decoder for a byte-stream pin (a memory reader): sound only.
T_CBaseFilter* CreateStreamDecoder();
// Renderers the graph puts at the end of streams nobody takes.
T_CBaseFilter* CreateDefaultVideoRenderer();
T_CBaseFilter* CreateAudioRenderer();
T_CBaseFilter* CreateNullRenderer();

// The reference clock graphs use by default (the platform clock).
IReferenceClock* SystemClock();

HRESULT CreateFilterGraphObject(REFIID iid, void** out);
HRESULT CreateNullRendererObject(REFIID iid, void** out);

}  // namespace platform::media
