// The graph's FFmpeg filters: the file source (a demuxer with decoders
// behind it, offering video as 24-bit RGB and sound as 16-bit PCM) and the
// stream decoder that sits behind a byte-stream pin (sound only). Both push
// samples from a thread of their own while the graph is paused or running.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "media/media_internal.h"
#include "platform/win32.h"

namespace platform::media {
namespace {

constexpr int kMaxSide = 16384;
constexpr int kIoBufferSize = 32768;

REFERENCE_TIME ToReference(int64_t value, AVRational base) {
  if (value == AV_NOPTS_VALUE) return 0;
  return av_rescale_q(value, base, AVRational{1, 10000000});
}

// FFmpeg's own remarks about the files it reads (a damaged picture gets
// several) are the library's, not the game's: they go to the debugger output,
// which GAMES_DEBUG_OUTPUT=1 shows, at the level FFmpeg would print them.
void OnFfmpegLog(void* context, int level, const char* format, va_list args) {
  if (level > av_log_get_level()) return;
  thread_local int printPrefix = 1;
  char line[1024];
  va_list copy;
  va_copy(copy, args);
  av_log_format_line2(context, level, format, copy, line, sizeof line, &printPrefix);
  va_end(copy);
  OutputDebugStringA(line);
}

void RouteFfmpegLog() {
  static std::once_flag routed;
  std::call_once(routed, [] { av_log_set_callback(&OnFfmpegLog); });
}

// FFmpeg reads single pictures through demuxers of their own ("image2" and
// one "..._pipe" per picture format). A picture is not a movie: one that
// the engines' picture loaders refused is damaged, and a decoder that shows
// what it could of it would hide that.
bool IsStillPictureFormat(const AVInputFormat* format) {
  if (!format || !format->name) return false;
  const std::string name = format->name;
  const std::string pipe = "_pipe";
  return name.rfind("image2", 0) == 0 ||
         (name.size() > pipe.size() && name.compare(name.size() - pipe.size(), pipe.size(), pipe) == 0);
}

// One demuxer with the decoders of its best video and best sound stream.
class Demuxer {
 public:
  ~Demuxer() { Close(); }

  // Opens by path, or through `reader` when the path is empty.
  // `format` names the demuxer to use (null: probe the data).
  bool Open(const std::string& path, IAsyncReader* reader, bool soundOnly, const char* format = nullptr) {
    RouteFfmpegLog();
    format_ = avformat_alloc_context();
    if (!format_) return false;
    if (reader) {
      reader_ = reader;
      LONGLONG available = 0;
      if (FAILED(reader->Length(&length_, &available)) || length_ <= 0) return false;
      auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
      if (!buffer) return false;
      io_ = avio_alloc_context(buffer, kIoBufferSize, 0, this, &Demuxer::ReadPacket, nullptr, &Demuxer::SeekIo);
      if (!io_) {
        av_free(buffer);
        return false;
      }
      format_->pb = io_;
    }
    const AVInputFormat* forced = format ? av_find_input_format(format) : nullptr;
    if (avformat_open_input(&format_, reader ? nullptr : path.c_str(), forced, nullptr) < 0) {
      format_ = nullptr;  // freed by the failed open
      return false;
    }
    if (IsStillPictureFormat(format_->iformat)) return false;
    if (avformat_find_stream_info(format_, nullptr) < 0) return false;
    if (!soundOnly) video_ = OpenStream(AVMEDIA_TYPE_VIDEO, &videoCodec_);
    audio_ = OpenStream(AVMEDIA_TYPE_AUDIO, &audioCodec_);
    if (video_ >= 0) {
      int w = videoCodec_->width, h = videoCodec_->height;
      if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) CloseVideo();
    }
    if (audio_ >= 0) {
      int ch = audioCodec_->ch_layout.nb_channels;
      if (ch <= 0 || audioCodec_->sample_rate <= 0) CloseAudio();
    }
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    return packet_ && frame_ && (video_ >= 0 || audio_ >= 0);
  }

  void Close() {
    CloseVideo();
    CloseAudio();
    if (packet_) av_packet_free(&packet_);
    if (frame_) av_frame_free(&frame_);
    if (format_) avformat_close_input(&format_);
    if (io_) {
      av_freep(&io_->buffer);
      avio_context_free(&io_);
    }
  }

  bool HasVideo() const { return video_ >= 0; }
  bool HasAudio() const { return audio_ >= 0; }
  int Width() const { return videoCodec_->width; }
  int Height() const { return videoCodec_->height; }
  int Channels() const { return std::min(2, audioCodec_->ch_layout.nb_channels); }
  int Rate() const { return audioCodec_->sample_rate; }
  REFERENCE_TIME FrameTime() const {
    AVRational r = format_->streams[video_]->avg_frame_rate;
    if (r.num <= 0 || r.den <= 0) r = format_->streams[video_]->r_frame_rate;
    if (r.num <= 0 || r.den <= 0) return 400000;
    return av_rescale(10000000, r.den, r.num);
  }
  REFERENCE_TIME Duration() const {
    if (format_->duration > 0) return av_rescale(format_->duration, 10, 1);
    return 0;
  }
  REFERENCE_TIME StartOffset() const {
    return format_->start_time == AV_NOPTS_VALUE ? 0 : av_rescale(format_->start_time, 10, 1);
  }

  void Seek(REFERENCE_TIME t) {
    int64_t target = t / 10 + (format_->start_time == AV_NOPTS_VALUE ? 0 : format_->start_time);
    av_seek_frame(format_, -1, target, AVSEEK_FLAG_BACKWARD);
    if (videoCodec_) avcodec_flush_buffers(videoCodec_);
    if (audioCodec_) avcodec_flush_buffers(audioCodec_);
  }

  // Reads one packet into the decoders; false at the end of the data (the
  // decoders are then drained).
  bool Feed() {
    int r = av_read_frame(format_, packet_);
    if (r < 0) {
      if (videoCodec_) avcodec_send_packet(videoCodec_, nullptr);
      if (audioCodec_) avcodec_send_packet(audioCodec_, nullptr);
      return false;
    }
    if (packet_->stream_index == video_) avcodec_send_packet(videoCodec_, packet_);
    else if (packet_->stream_index == audio_) avcodec_send_packet(audioCodec_, packet_);
    av_packet_unref(packet_);
    return true;
  }

  // Takes one decoded picture as bottom-up 24-bit rows of `pitch` bytes
  // into `out`; its stream time in *time.
  bool TakeVideo(BYTE* out, int pitch, REFERENCE_TIME* time) {
    if (!videoCodec_ || avcodec_receive_frame(videoCodec_, frame_) < 0) return false;
    bool ok = frame_->width == Width() && frame_->height == Height();
    if (ok) {
      *time = ToReference(frame_->best_effort_timestamp, format_->streams[video_]->time_base) - StartOffset();
      scaler_ = sws_getCachedContext(scaler_, frame_->width, frame_->height, static_cast<AVPixelFormat>(frame_->format),
                                     Width(), Height(), AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
      ok = scaler_ != nullptr;
    }
    if (ok) {
      // Written bottom row first by pointing at the last row with a
      // negative stride.
      uint8_t* dst[4] = {out + static_cast<std::ptrdiff_t>(Height() - 1) * pitch, nullptr, nullptr, nullptr};
      int strides[4] = {-pitch, 0, 0, 0};
      sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, dst, strides);
    }
    av_frame_unref(frame_);
    return ok || TakeVideo(out, pitch, time);
  }

  // Takes one decoded block of sound as interleaved 16-bit PCM.
  bool TakeAudio(std::vector<BYTE>* out, REFERENCE_TIME* time) {
    if (!audioCodec_ || avcodec_receive_frame(audioCodec_, frame_) < 0) return false;
    *time = ToReference(frame_->best_effort_timestamp, format_->streams[audio_]->time_base) - StartOffset();
    if (!resampler_) {
      AVChannelLayout layout;
      av_channel_layout_default(&layout, Channels());
      if (swr_alloc_set_opts2(&resampler_, &layout, AV_SAMPLE_FMT_S16, Rate(), &frame_->ch_layout,
                              static_cast<AVSampleFormat>(frame_->format), frame_->sample_rate, 0, nullptr) < 0 ||
          swr_init(resampler_) < 0) {
        swr_free(&resampler_);
        av_frame_unref(frame_);
        return false;
      }
    }
    int room = swr_get_out_samples(resampler_, frame_->nb_samples);
    out->resize(static_cast<std::size_t>(std::max(room, 0)) * Channels() * 2);
    uint8_t* dst[1] = {out->data()};
    int n = room > 0 ? swr_convert(resampler_, dst, room, const_cast<const uint8_t**>(frame_->extended_data),
                                   frame_->nb_samples)
                     : 0;
    out->resize(static_cast<std::size_t>(std::max(n, 0)) * Channels() * 2);
    av_frame_unref(frame_);
    return true;
  }

 private:
  int OpenStream(AVMediaType kind, AVCodecContext** context) {
    const AVCodec* codec = nullptr;
    int index = av_find_best_stream(format_, kind, -1, -1, &codec, 0);
    if (index < 0 || !codec) return -1;
    *context = avcodec_alloc_context3(codec);
    if (!*context) return -1;
    if (avcodec_parameters_to_context(*context, format_->streams[index]->codecpar) < 0 ||
        avcodec_open2(*context, codec, nullptr) < 0) {
      avcodec_free_context(context);
      return -1;
    }
    return index;
  }
  void CloseVideo() {
    if (videoCodec_) avcodec_free_context(&videoCodec_);
    if (scaler_) sws_freeContext(scaler_);
    scaler_ = nullptr;
    video_ = -1;
  }
  void CloseAudio() {
    if (audioCodec_) avcodec_free_context(&audioCodec_);
    if (resampler_) swr_free(&resampler_);
    audio_ = -1;
  }

  static int ReadPacket(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<Demuxer*>(opaque);
    if (self->at_ >= self->length_) return AVERROR_EOF;
    LONG n = static_cast<LONG>(std::min<LONGLONG>(size, self->length_ - self->at_));
    if (FAILED(self->reader_->SyncRead(self->at_, n, buffer))) return AVERROR(EIO);
    self->at_ += n;
    return n;
  }
  static int64_t SeekIo(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<Demuxer*>(opaque);
    if (whence & AVSEEK_SIZE) return self->length_;
    LONGLONG base = 0;
    switch (whence & 3) {
      case SEEK_SET: base = 0; break;
      case SEEK_CUR: base = self->at_; break;
      case SEEK_END: base = self->length_; break;
      default: return -1;
    }
    LONGLONG to = base + offset;
    if (to < 0 || to > self->length_) return -1;
    self->at_ = to;
    return to;
  }

  AVFormatContext* format_ = nullptr;
  AVIOContext* io_ = nullptr;
  IAsyncReader* reader_ = nullptr;
  LONGLONG length_ = 0;
  LONGLONG at_ = 0;
  int video_ = -1, audio_ = -1;
  AVCodecContext* videoCodec_ = nullptr;
  AVCodecContext* audioCodec_ = nullptr;
  SwsContext* scaler_ = nullptr;
  SwrContext* resampler_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
};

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

// The thread and the play range shared by both filters.
class PushingFilter : public T_CBaseFilter, public SampleSource {
 public:
  PushingFilter(const char16_t* name) : T_CBaseFilter(GUID_NULL, name) {}
  ~PushingFilter() override { StopThread(); }

  void SetPlayRange(REFERENCE_TIME start, REFERENCE_TIME stop) override {
    start_ = start;
    stop_.store(stop, std::memory_order_release);
  }
  REFERENCE_TIME Duration() const override { return demuxer_ ? demuxer_->Duration() : 0; }

  void OnStateChanged(FILTER_STATE from, FILTER_STATE to) override {
    if (to == State_Stopped) StopThread();
    else if (from == State_Stopped && demuxer_ && !thread_.joinable()) {
      stopRequest_.store(false, std::memory_order_release);
      thread_ = std::thread([this] { Push(); });
    }
  }

 protected:
  T_CBasePin* videoPin_ = nullptr;
  T_CBasePin* audioPin_ = nullptr;
  Demuxer* demuxer_ = nullptr;  // owned

 private:
  void StopThread() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopRequest_.store(true, std::memory_order_release);
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  bool Stopping() const { return stopRequest_.load(std::memory_order_acquire); }

  void Push() {
    Demuxer& d = *demuxer_;
    d.Seek(start_);
    const REFERENCE_TIME start = start_;
    const bool video = videoPin_ && videoPin_->Connected();
    const bool audio = audioPin_ && audioPin_->Connected();
    int pitch = video ? (d.Width() * 3 + 3) & ~3 : 0;
    LONG frameBytes = video ? pitch * d.Height() : 0;
    REFERENCE_TIME frameTime = video ? d.FrameTime() : 0;
    std::vector<BYTE> pcm;
    bool more = true;
    bool ended = false;
    while (!Stopping() && !ended) {
      if (more) more = d.Feed();
      bool took = false;
      REFERENCE_TIME t = 0;
      for (;;) {
        auto* sample = video ? new (std::nothrow) T_CMediaSample(frameBytes) : nullptr;
        if (!sample) break;
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        bool got = p && d.TakeVideo(p, pitch, &t);
        if (got) {
          took = true;
          if (t >= stop_.load(std::memory_order_acquire)) ended = true;
          else if (t + frameTime > start) {
            sample->SetTime(std::max<REFERENCE_TIME>(0, t - start), std::max<REFERENCE_TIME>(0, t - start) + frameTime);
            videoPin_->Deliver(sample);
          }
        }
        sample->Release();
        if (!got || ended || Stopping()) break;
      }
      while (audio && !ended && !Stopping() && d.TakeAudio(&pcm, &t)) {
        took = true;
        if (pcm.empty()) continue;
        REFERENCE_TIME length = static_cast<REFERENCE_TIME>(pcm.size() / (d.Channels() * 2)) * 10000000 / d.Rate();
        if (t >= stop_.load(std::memory_order_acquire)) {
          ended = true;
          break;
        }
        if (t + length <= start) continue;
        auto* sample = new (std::nothrow) T_CMediaSample(static_cast<LONG>(pcm.size()));
        if (!sample) break;
        if (sample->Valid()) {
          BYTE* p = nullptr;
          sample->GetPointer(&p);
          std::memcpy(p, pcm.data(), pcm.size());
          REFERENCE_TIME at = std::max<REFERENCE_TIME>(0, t - start);
          sample->SetTime(at, at + length);
          audioPin_->Deliver(sample);
        }
        sample->Release();
      }
      if (!more && !took) ended = true;
    }
    if (Stopping()) return;
    if (video) videoPin_->DeliverEndOfStream();
    if (audio) audioPin_->DeliverEndOfStream();
    // Idle until the graph stops.
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return Stopping(); });
  }

  std::thread thread_;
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
