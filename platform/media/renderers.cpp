// The graph's own renderers: the null renderer (takes anything, shows
// nothing), the default video renderer (no window here: frames are
// discarded) and the sound renderer, which plays 8- or 16-bit PCM through
// the platform mixer.
#include <algorithm>
#include <cstring>
#include <deque>
#include <new>

#include "audio/mixer.h"
#include "media/media_internal.h"

namespace platform::media {
namespace {

class NullRenderer final : public T_CBaseRenderer {
 public:
  NullRenderer() : T_CBaseRenderer(CLSID_NullRenderer, u"Null Renderer", nullptr, nullptr) {}
  HRESULT CheckMediaType(const T_CMediaType* type) override { return type ? S_OK : E_POINTER; }
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
};

class DefaultVideoRenderer final : public T_CBaseVideoRenderer {
 public:
  DefaultVideoRenderer() : T_CBaseVideoRenderer(GUID_NULL, u"Video Renderer", nullptr, nullptr) {}
  HRESULT CheckMediaType(const T_CMediaType* type) override {
    if (!type) return E_POINTER;
    return type->majortype == MEDIATYPE_Video ? S_OK : E_FAIL;
  }
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
};

// Queues the stream's frames as 16-bit stereo and steps through them at the
// stream's rate for the mixer's 44100 Hz.
class AudioRenderer final : public T_CBaseRenderer, public audio::MixSource, public SoundOutput {
 public:
  AudioRenderer() : T_CBaseRenderer(GUID_NULL, u"DirectSound Renderer", nullptr, nullptr) {}
  ~AudioRenderer() override { Detach(); }

  HRESULT CheckMediaType(const T_CMediaType* type) override {
    if (!type) return E_POINTER;
    if (!(type->majortype == MEDIATYPE_Audio) || !(type->subtype == MEDIASUBTYPE_PCM)) return E_FAIL;
    if (!(type->formattype == FORMAT_WaveFormatEx) || type->cbFormat < 16 || !type->pbFormat) return E_INVALIDARG;
    WAVEFORMATEX f{};
    std::memcpy(&f, type->pbFormat, std::min<std::size_t>(type->cbFormat, sizeof f));
    if (f.wFormatTag != WAVE_FORMAT_PCM || f.nChannels < 1 || f.nChannels > 2) return E_FAIL;
    if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return E_FAIL;
    if (f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8) return E_FAIL;
    if (f.nSamplesPerSec < 1000 || f.nSamplesPerSec > 384000) return E_FAIL;
    return S_OK;
  }
  HRESULT SetMediaType(const T_CMediaType* type) override {
    std::lock_guard<std::recursive_mutex> hold(audio::MixerLock());
    std::memcpy(&format_, type->pbFormat, std::min<std::size_t>(type->cbFormat, sizeof format_));
    step_ = (static_cast<std::uint64_t>(format_.nSamplesPerSec) << 16) / audio::kOutputRate;
    queue_.clear();
    phase_ = 0;
    return S_OK;
  }
  REFERENCE_TIME RenderLead() const override { return 2000000; }  // 200 ms

  HRESULT DoRenderSample(IMediaSample* sample) override {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data) return S_OK;
    LONG length = std::clamp<LONG>(sample->GetActualDataLength(), 0, sample->GetSize());
    std::lock_guard<std::recursive_mutex> hold(audio::MixerLock());
    int align = format_.nBlockAlign ? format_.nBlockAlign : 1;
    int frames = length / align;
    for (int i = 0; i < frames; ++i) {
      const BYTE* p = data + static_cast<std::size_t>(i) * align;
      std::int16_t l, r;
      if (format_.wBitsPerSample == 16) {
        l = static_cast<std::int16_t>(p[0] | (p[1] << 8));
        r = format_.nChannels == 2 ? static_cast<std::int16_t>(p[2] | (p[3] << 8)) : l;
      } else {
        l = static_cast<std::int16_t>((p[0] - 128) << 8);
        r = format_.nChannels == 2 ? static_cast<std::int16_t>((p[1] - 128) << 8) : l;
      }
      queue_.push_back({l, r});
    }
    // Ten seconds at most wait in the queue (a graph without a clock).
    std::size_t cap = static_cast<std::size_t>(format_.nSamplesPerSec) * 10;
    while (queue_.size() > cap) queue_.pop_front();
    return S_OK;
  }

  void OnStateChanged(FILTER_STATE from, FILTER_STATE to) override {
    T_CBaseRenderer::OnStateChanged(from, to);
    if (to == State_Stopped) {
      Detach();
      std::lock_guard<std::recursive_mutex> hold(audio::MixerLock());
      queue_.clear();
    } else if (!attached_) {
      audio::EnsureOutput();
      audio::AddSource(this);
      attached_ = true;
    }
  }
  void BeginFlushing(T_CBasePin* pin) override {
    T_CBaseRenderer::BeginFlushing(pin);
    std::lock_guard<std::recursive_mutex> hold(audio::MixerLock());
    queue_.clear();
  }

  bool MixInto(std::int32_t* acc, int frames) override {
    if (State() != State_Running) return true;
    std::int32_t gainL = audio::GainOfHundredthsDb(volume_);
    std::int32_t gainR = gainL;
    if (balance_ > 0) gainL = static_cast<std::int32_t>((static_cast<std::int64_t>(gainL) * audio::GainOfHundredthsDb(-balance_)) >> 16);
    if (balance_ < 0) gainR = static_cast<std::int32_t>((static_cast<std::int64_t>(gainR) * audio::GainOfHundredthsDb(balance_)) >> 16);
    for (int i = 0; i < frames && !queue_.empty(); ++i) {
      const Frame& f = queue_.front();
      acc[2 * i] += static_cast<std::int32_t>((static_cast<std::int64_t>(f.l) * gainL) >> 16);
      acc[2 * i + 1] += static_cast<std::int32_t>((static_cast<std::int64_t>(f.r) * gainR) >> 16);
      phase_ += step_;
      std::size_t whole = static_cast<std::size_t>(phase_ >> 16);
      phase_ &= 0xFFFF;
      for (std::size_t k = 0; k < whole && !queue_.empty(); ++k) queue_.pop_front();
    }
    return true;
  }

  void SetVolume(LONG volume) override { volume_ = volume; }
  void SetBalance(LONG balance) override { balance_ = balance; }
  LONG Volume() const override { return volume_; }
  LONG Balance() const override { return balance_; }

 private:
  struct Frame {
    std::int16_t l, r;
  };
  void Detach() {
    if (!attached_) return;
    audio::RemoveSource(this);
    attached_ = false;
  }
  WAVEFORMATEX format_{};
  std::uint64_t step_ = 1 << 16;
  std::uint64_t phase_ = 0;
  std::deque<Frame> queue_;
  bool attached_ = false;
  std::atomic<LONG> volume_{0};
  std::atomic<LONG> balance_{0};
};

}  // namespace

T_CBaseFilter* CreateNullRenderer() { return new (std::nothrow) NullRenderer(); }
T_CBaseFilter* CreateDefaultVideoRenderer() { return new (std::nothrow) DefaultVideoRenderer(); }
T_CBaseFilter* CreateAudioRenderer() { return new (std::nothrow) AudioRenderer(); }

HRESULT CreateNullRendererObject(REFIID iid, void** out) {
  T_CBaseFilter* filter = CreateNullRenderer();
  if (!filter) return E_OUTOFMEMORY;
  filter->AddRef();
  HRESULT hr = filter->QueryInterface(iid, out);
  filter->Release();
  return hr;
}

}  // namespace platform::media
