// The graph's own renderers: the null renderer (takes anything, shows
// nothing), the default video renderer (no window here: frames are
// discarded) and the sound renderer, which plays 8- or 16-bit PCM through
// the platform mixer.
#include <algorithm>
#include <cstdlib>
#include <vector>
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

// Keeps the stream's samples as 16-bit stereo, each block at the place its
// time gives it, and plays them at the stream's rate for the mixer's
// 44100 Hz when the clock says they are due: a block that comes early waits
// in silence, one that comes late starts partway through. Without a clock
// the blocks play one after another as they come.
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
    Clear();
    return S_OK;
  }
  REFERENCE_TIME RenderLead() const override { return 2000000; }  // 200 ms

  HRESULT DoRenderSample(IMediaSample* sample) override {
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data) return S_OK;
    LONG length = std::clamp<LONG>(sample->GetActualDataLength(), 0, sample->GetSize());
    REFERENCE_TIME begin = 0, end = 0;
    const bool timed = sample->GetTime(&begin, &end) == S_OK;
    std::lock_guard<std::recursive_mutex> hold(audio::MixerLock());
    // A block let through just before a stop or a flush (the wait for its
    // time had ended) is from before it: kept, it would stand in the queue
    // where the next run's blocks go and have them all taken as covered.
    // The stop and the flush empty the queue under this lock after the
    // state has changed, so a block seen here as still running is emptied
    // with the rest.
    if (State() == State_Stopped || inFlush_) return S_OK;
    const int align = format_.nBlockAlign ? format_.nBlockAlign : 1;
    const std::int64_t frames = length / align;
    if (frames == 0) return S_OK;
    // Where the block belongs, in frames of the stream; a block that meets
    // the one before within the slack follows it seamlessly.
    std::int64_t at = timed ? FrameOfTime(begin) : queuedEnd_;
    if (!chunks_.empty() && at < queuedEnd_ + Slack() && at > queuedEnd_ - Slack()) at = queuedEnd_;
    std::int64_t skip = chunks_.empty() ? 0 : std::max<std::int64_t>(0, queuedEnd_ - at);  // already covered
    if (skip >= frames) return S_OK;
    Chunk chunk;
    chunk.start = at + skip;
    chunk.frames.reserve(static_cast<std::size_t>(frames - skip));
    for (std::int64_t i = skip; i < frames; ++i) {
      const BYTE* p = data + static_cast<std::size_t>(i) * align;
      std::int16_t l, r;
      if (format_.wBitsPerSample == 16) {
        l = static_cast<std::int16_t>(p[0] | (p[1] << 8));
        r = format_.nChannels == 2 ? static_cast<std::int16_t>(p[2] | (p[3] << 8)) : l;
      } else {
        l = static_cast<std::int16_t>((p[0] - 128) << 8);
        r = format_.nChannels == 2 ? static_cast<std::int16_t>((p[1] - 128) << 8) : l;
      }
      chunk.frames.push_back({l, r});
    }
    queued_ += chunk.frames.size();
    queuedEnd_ = chunk.start + static_cast<std::int64_t>(chunk.frames.size());
    chunks_.push_back(std::move(chunk));
    // Ten seconds at most wait (a graph without a clock, a block far ahead).
    const std::size_t cap = static_cast<std::size_t>(format_.nSamplesPerSec) * 10;
    while (queued_ > cap && chunks_.size() > 1) {
      queued_ -= chunks_.front().frames.size();
      chunks_.pop_front();
    }
    return S_OK;
  }

  // The stream has ended once its last block has played.
  HRESULT ReceiveEndOfStream(T_CBasePin* pin) override {
    REFERENCE_TIME end = 0;
    {
      std::lock_guard<std::recursive_mutex> hold(audio::MixerLock());
      end = TimeOfFrame(queuedEnd_);
    }
    if (State() != State_Stopped && !WaitForTime(end)) return S_FALSE;
    return T_CBaseRenderer::ReceiveEndOfStream(pin);
  }

  void OnStateChanged(FILTER_STATE from, FILTER_STATE to) override {
    T_CBaseRenderer::OnStateChanged(from, to);
    if (to == State_Stopped) {
      Detach();
      std::lock_guard<std::recursive_mutex> hold(audio::MixerLock());
      Clear();
    } else if (!attached_) {
      audio::EnsureOutput();
      audio::AddSource(this);
      attached_ = true;
    }
  }
  void BeginFlushing(T_CBasePin* pin) override {
    T_CBaseRenderer::BeginFlushing(pin);
    std::lock_guard<std::recursive_mutex> hold(audio::MixerLock());
    inFlush_ = true;
    Clear();
  }
  void EndFlushing(T_CBasePin* pin) override {
    {
      std::lock_guard<std::recursive_mutex> hold(audio::MixerLock());
      inFlush_ = false;
    }
    T_CBaseRenderer::EndFlushing(pin);
  }

  bool MixInto(std::int32_t* acc, int frames) override {
    if (State() != State_Running) return true;
    std::int32_t gainL = audio::GainOfHundredthsDb(volume_);
    std::int32_t gainR = gainL;
    if (balance_ > 0) gainL = static_cast<std::int32_t>((static_cast<std::int64_t>(gainL) * audio::GainOfHundredthsDb(-balance_)) >> 16);
    if (balance_ < 0) gainR = static_cast<std::int32_t>((static_cast<std::int64_t>(gainR) * audio::GainOfHundredthsDb(balance_)) >> 16);
    // The clock says where the stream stands; playing goes on smoothly
    // while it agrees within the slack, and jumps when it does not.
    if (Clock()) {
      REFERENCE_TIME due = static_cast<REFERENCE_TIME>(audio::MixTimeUs()) * 10 - StartTime();
      std::int64_t wanted = due <= 0 ? -FrameOfTime(-due) : FrameOfTime(due);
      if (!placed_ || std::abs(wanted - (position_ >> 16)) > Slack()) {
        position_ = wanted * 65536;
        placed_ = true;
      }
    } else if (!chunks_.empty() && (position_ >> 16) < chunks_.front().start) {
      position_ = chunks_.front().start * 65536;
    }
    for (int i = 0; i < frames; ++i, position_ += static_cast<std::int64_t>(step_)) {
      const std::int64_t at = position_ >> 16;
      while (!chunks_.empty() && chunks_.front().start + static_cast<std::int64_t>(chunks_.front().frames.size()) <= at) {
        queued_ -= chunks_.front().frames.size();
        chunks_.pop_front();
      }
      if (chunks_.empty()) {
        if (!Clock()) break;  // nothing to play: the stream waits for more
        continue;
      }
      if (at < chunks_.front().start) continue;  // not yet due: silence
      const Frame& f = chunks_.front().frames[static_cast<std::size_t>(at - chunks_.front().start)];
      acc[2 * i] += static_cast<std::int32_t>((static_cast<std::int64_t>(f.l) * gainL) >> 16);
      acc[2 * i + 1] += static_cast<std::int32_t>((static_cast<std::int64_t>(f.r) * gainR) >> 16);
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
  struct Chunk {
    std::int64_t start = 0;  // in frames of the stream
    std::vector<Frame> frames;
  };
  // Stream times far beyond any movie's are held at a bound, so the
  // arithmetic below cannot overflow.
  static constexpr REFERENCE_TIME kLatest = REFERENCE_TIME{1} << 50;
  std::int64_t FrameOfTime(REFERENCE_TIME t) const {
    t = std::clamp<REFERENCE_TIME>(t, 0, kLatest);
    return static_cast<std::int64_t>(static_cast<__int128>(t) * format_.nSamplesPerSec / 10000000);
  }
  REFERENCE_TIME TimeOfFrame(std::int64_t frame) const {
    if (format_.nSamplesPerSec == 0) return 0;
    return static_cast<REFERENCE_TIME>(static_cast<__int128>(std::max<std::int64_t>(frame, 0)) * 10000000 /
                                       format_.nSamplesPerSec);
  }
  // 20 ms: less than a picture, more than any rounding of block times.
  std::int64_t Slack() const { return std::max<std::int64_t>(1, format_.nSamplesPerSec / 50); }
  void Clear() {
    chunks_.clear();
    queued_ = 0;
    queuedEnd_ = 0;
    position_ = 0;
    placed_ = false;
  }
  void Detach() {
    if (!attached_) return;
    audio::RemoveSource(this);
    attached_ = false;
  }
  WAVEFORMATEX format_{};
  std::uint64_t step_ = 1 << 16;
  std::deque<Chunk> chunks_;   // in order of time, none overlapping
  std::size_t queued_ = 0;     // frames in chunks_
  std::int64_t queuedEnd_ = 0;  // where the last chunk ends
  std::int64_t position_ = 0;  // playing position, 1/65536 frames of the stream
  bool placed_ = false;
  bool inFlush_ = false;  // between BeginFlushing and EndFlushing; mixer lock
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
