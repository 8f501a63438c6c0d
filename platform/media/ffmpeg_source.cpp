// The graph's FFmpeg filters: the file source (a demuxer with decoders
// behind it, offering video as 24-bit RGB and sound as 16-bit PCM) and the
// stream decoder that sits behind a byte-stream pin (sound only). Both push
// samples from a thread of their own per stream while the graph is paused
// or running; the demuxer they push from is demuxer.h's.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "media/demuxer.h"
#include "media/media_internal.h"
#include "platform/win32.h"

namespace platform::media {
namespace {

T_CMediaType VideoType(int width, int height, REFERENCE_TIME frameTime) {
  T_CMediaType t(MEDIATYPE_Video, MEDIASUBTYPE_RGB24);
  VIDEOINFOHEADER v{};
  v.rcSource = RECT{0, 0, width, height};
  v.rcTarget = v.rcSource;
  v.AvgTimePerFrame = frameTime;
  v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  v.bmiHeader.biWidth = width;
  v.bmiHeader.biHeight = height;  // bottom-up
  v.bmiHeader.biPlanes = 1;
  v.bmiHeader.biBitCount = 24;
  v.bmiHeader.biSizeImage = static_cast<DWORD>(((width * 3 + 3) & ~3) * height);
  t.lSampleSize = v.bmiHeader.biSizeImage;
  t.SetFormat(FORMAT_VideoInfo, &v, sizeof v);
  return t;
}

T_CMediaType AudioType(int channels, int rate) {
  T_CMediaType t(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  WAVEFORMATEX w{};
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = static_cast<WORD>(channels);
  w.nSamplesPerSec = static_cast<DWORD>(rate);
  w.wBitsPerSample = 16;
  w.nBlockAlign = static_cast<WORD>(channels * 2);
  w.nAvgBytesPerSec = w.nSamplesPerSec * w.nBlockAlign;
  t.lSampleSize = w.nBlockAlign;
  t.SetFormat(FORMAT_WaveFormatEx, &w, sizeof w);
  return t;
}

// The threads and the play range shared by both filters: one thread per
// connected stream, each delivering its samples at its own pace (a renderer
// holds a sample until its time), so a stream stored far behind the other
// in the file still arrives in time.
class PushingFilter : public T_CBaseFilter, public SampleSource {
 public:
  PushingFilter(const char16_t* name) : T_CBaseFilter(GUID_NULL, name) {}
  ~PushingFilter() override { StopThreads(); }

  void SetPlayRange(REFERENCE_TIME start, REFERENCE_TIME stop) override {
    start_ = start;
    stop_.store(stop, std::memory_order_release);
  }
  REFERENCE_TIME Duration() const override { return demuxer_ ? demuxer_->Duration() : 0; }

  void OnStateChanged(FILTER_STATE from, FILTER_STATE to) override {
    if (to == State_Stopped) {
      StopThreads();
    } else if (from == State_Stopped && demuxer_ && !video_.joinable() && !audio_.joinable()) {
      stopRequest_.store(false, std::memory_order_release);
      const bool video = videoPin_ && videoPin_->Connected();
      const bool audio = audioPin_ && audioPin_->Connected();
      demuxer_->SetTaken(video, audio);
      demuxer_->Seek(start_);
      if (video) video_ = std::thread([this] { PushVideo(); });
      if (audio) audio_ = std::thread([this] { PushAudio(); });
    }
  }

 protected:
  T_CBasePin* videoPin_ = nullptr;
  T_CBasePin* audioPin_ = nullptr;
  Demuxer* demuxer_ = nullptr;  // owned

 private:
  void StopThreads() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopRequest_.store(true, std::memory_order_release);
    }
    changed_.notify_all();
    if (video_.joinable()) video_.join();
    if (audio_.joinable()) audio_.join();
  }

  bool Stopping() const { return stopRequest_.load(std::memory_order_acquire); }

  // After a stream's last sample: its end, then idle until the graph stops.
  void Finish(T_CBasePin* pin) {
    if (Stopping()) return;
    pin->DeliverEndOfStream();
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return Stopping(); });
  }

  void PushVideo() {
    Demuxer& d = *demuxer_;
    const REFERENCE_TIME start = start_;
    const int pitch = (d.Width() * 3 + 3) & ~3;
    const LONG frameBytes = pitch * d.Height();
    const REFERENCE_TIME frameTime = d.FrameTime();
    bool more = true;
    bool ended = false;
    while (!Stopping() && !ended) {
      auto* sample = new (std::nothrow) T_CMediaSample(frameBytes);
      if (!sample) break;
      BYTE* p = nullptr;
      sample->GetPointer(&p);
      REFERENCE_TIME t = 0;
      bool got = p && d.TakeVideo(p, pitch, &t);
      if (got) {
        if (t >= stop_.load(std::memory_order_acquire)) {
          ended = true;
        } else if (t + frameTime > start) {
          REFERENCE_TIME at = std::max<REFERENCE_TIME>(0, t - start);
          sample->SetTime(at, at + frameTime);
          videoPin_->Deliver(sample);
        }
      }
      sample->Release();
      if (!p) break;
      if (got) continue;
      if (!more) break;  // drained
      more = d.Feed(true);
    }
    Finish(videoPin_);
  }

  // Sound after a start or a seek may begin with blocks the file does not
  // stamp (an Ogg page stamps only some of its packets): they are held until
  // the first stamped block and placed back from it, so the sound before
  // the start is cut away and the rest plays with its pictures; held up to
  // the end of the stream, they are placed back from where the sound was
  // measured to end. Held sound beyond this limit keeps the times it was
  // given.
  static constexpr std::size_t kMaxHeldBytes = std::size_t{32} << 20;

  void PushAudio() {
    Demuxer& d = *demuxer_;
    const REFERENCE_TIME start = start_;
    const int align = d.Channels() * 2;
    // Hands one block on, the part before the start cut away; false once
    // the stop is reached or a sample cannot be made.
    auto deliver = [&](const std::vector<BYTE>& pcm, REFERENCE_TIME t) {
      if (pcm.empty()) return true;
      if (t >= stop_.load(std::memory_order_acquire)) return false;
      // A block that begins before the start plays only from the start.
      std::size_t skip = 0;
      if (t < start) {
        REFERENCE_TIME early = start - t;
        skip = static_cast<std::size_t>(std::min<REFERENCE_TIME>(
                   early * d.Rate() / 10000000, static_cast<REFERENCE_TIME>(pcm.size() / align))) *
               align;
        t = start;
      }
      if (skip >= pcm.size()) return true;
      const std::size_t bytes = pcm.size() - skip;
      REFERENCE_TIME length = static_cast<REFERENCE_TIME>(bytes / align) * 10000000 / d.Rate();
      auto* sample = new (std::nothrow) T_CMediaSample(static_cast<LONG>(bytes));
      if (!sample) return false;
      if (sample->Valid()) {
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        std::memcpy(p, pcm.data() + skip, bytes);
        REFERENCE_TIME at = t - start;
        sample->SetTime(at, at + length);
        audioPin_->Deliver(sample);
      }
      sample->Release();
      return true;
    };
    std::vector<BYTE> pcm;
    std::deque<std::vector<BYTE>> held;
    REFERENCE_TIME heldFrom = 0;  // the time the first held block was given
    std::size_t heldBytes = 0;
    bool placed = false;  // the sound's times are known
    // Hands the held blocks on, one after another from `from`.
    auto release = [&](REFERENCE_TIME from) {
      bool going = true;
      for (const std::vector<BYTE>& block : held) {
        if (going && !Stopping()) going = deliver(block, from);
        from += static_cast<REFERENCE_TIME>(block.size() / align) * 10000000 / d.Rate();
      }
      held.clear();
      heldBytes = 0;
      placed = true;
      return going;
    };
    bool more = true;
    bool ended = false;
    while (!Stopping() && !ended) {
      REFERENCE_TIME t = 0;
      bool stamped = true;
      if (!d.TakeAudio(&pcm, &t, &stamped)) {
        if (!more) break;  // drained
        more = d.Feed(false);
        continue;
      }
      if (pcm.empty()) continue;
      if (!placed) {
        if (!stamped && heldBytes + pcm.size() <= kMaxHeldBytes) {
          if (held.empty()) heldFrom = t;
          heldBytes += pcm.size();
          held.push_back(std::move(pcm));
          pcm.clear();
          continue;
        }
        REFERENCE_TIME from = heldFrom;
        if (stamped) {
          from = t;
          for (const std::vector<BYTE>& block : held)
            from -= static_cast<REFERENCE_TIME>(block.size() / align) * 10000000 / d.Rate();
        }
        if (!release(from)) break;
      }
      if (!deliver(pcm, t)) ended = true;
    }
    if (!held.empty() && !Stopping()) {
      REFERENCE_TIME from = heldFrom;
      if (d.SoundEnd() > 0) {
        from = d.SoundEnd();
        for (const std::vector<BYTE>& block : held)
          from -= static_cast<REFERENCE_TIME>(block.size() / align) * 10000000 / d.Rate();
      }
      release(from);
    }
    Finish(audioPin_);
  }

  std::thread video_, audio_;
  std::atomic<bool> stopRequest_{false};
  REFERENCE_TIME start_ = 0;
  std::atomic<REFERENCE_TIME> stop_{INT64_MAX};
};

class FileSource final : public PushingFilter {
 public:
  FileSource(const char16_t* name) : PushingFilter(name) {}
  ~FileSource() override {
    OnStateChanged(State_Paused, State_Stopped);
    delete demuxer_;
  }

  HRESULT Open(const std::string& path) {
    demuxer_ = new (std::nothrow) Demuxer();
    if (!demuxer_) return E_OUTOFMEMORY;
    if (!demuxer_->Open(path, nullptr, false)) return VFW_E_UNKNOWN_FILE_TYPE;
    if (demuxer_->HasVideo()) {
      videoPin_ = new T_CBasePin(this, PINDIR_OUTPUT, u"Video");
      videoPin_->offered.push_back(VideoType(demuxer_->Width(), demuxer_->Height(), demuxer_->FrameTime()));
      AddPin(videoPin_);
    }
    if (demuxer_->HasAudio()) {
      audioPin_ = new T_CBasePin(this, PINDIR_OUTPUT, u"Audio");
      audioPin_->offered.push_back(AudioType(demuxer_->Channels(), demuxer_->Rate()));
      AddPin(audioPin_);
    }
    return S_OK;
  }
};

class StreamDecoder final : public PushingFilter {
 public:
  StreamDecoder() : PushingFilter(u"Stream Decoder") {
    input_ = new T_CBasePin(this, PINDIR_INPUT, u"In");
    AddPin(input_);
    audioPin_ = new T_CBasePin(this, PINDIR_OUTPUT, u"Out");
    AddPin(audioPin_);
  }
  ~StreamDecoder() override {
    OnStateChanged(State_Paused, State_Stopped);
    delete demuxer_;
  }

  HRESULT CheckInputType(T_CBasePin* pin, const AM_MEDIA_TYPE* type) override {
    return pin == input_ && type->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CompleteConnect(T_CBasePin* pin, const AM_MEDIA_TYPE* type) override {
    if (pin != input_) return S_OK;
    // A stream declared as MPEG audio is parsed as nothing else.
    const char* format = type->subtype == MEDIASUBTYPE_MPEG1Audio ? "mp3" : nullptr;
    void* reader = nullptr;
    if (FAILED(input_->Connected()->QueryInterface(IID_IAsyncReader, &reader))) return VFW_E_TYPE_NOT_ACCEPTED;
    reader_ = static_cast<IAsyncReader*>(reader);
    reader_->Release();  // the connection holds the reader's filter
    demuxer_ = new (std::nothrow) Demuxer();
    if (!demuxer_ || !demuxer_->Open(std::string(), reader_, true, format)) {
      delete demuxer_;
      demuxer_ = nullptr;
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    audioPin_->offered.clear();
    audioPin_->offered.push_back(AudioType(demuxer_->Channels(), demuxer_->Rate()));
    return S_OK;
  }
  void BreakConnect(T_CBasePin* pin) override {
    if (pin != input_) return;
    delete demuxer_;
    demuxer_ = nullptr;
    audioPin_->offered.clear();
  }

 private:
  T_CBasePin* input_;
  IAsyncReader* reader_ = nullptr;
};

}  // namespace

T_CBaseFilter* CreateFileSource(const std::string& posixPath, const char16_t* name, HRESULT* result) {
  auto* source = new (std::nothrow) FileSource(name);
  if (!source) {
    *result = E_OUTOFMEMORY;
    return nullptr;
  }
  *result = source->Open(posixPath);
  if (FAILED(*result)) {
    delete source;
    return nullptr;
  }
  return source;
}

T_CBaseFilter* CreateStreamDecoder() { return new (std::nothrow) StreamDecoder(); }

}  // namespace platform::media
