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
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "media/media_internal.h"
#include "platform/mpeg_audio.h"
#include "platform/win32.h"

namespace platform::media {
namespace {

constexpr int kMaxSide = 16384;
constexpr int kIoBufferSize = 32768;
// MPEG audio is read whole into memory; larger files are refused.
constexpr std::int64_t kMaxMpegAudioBytes = std::int64_t{1} << 30;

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
    // A stream declared as MPEG audio is read by the platform's frame walk
    // from the first byte, however little of it FFmpeg would take for MPEG
    // audio; a file FFmpeg finds to be MPEG audio too.
    std::vector<std::uint8_t> bytes;
    if (reader && format && std::strcmp(format, "mp3") == 0) {
      avformat_free_context(format_);  // never opened: it leaves the reader's IO alone
      format_ = nullptr;
      return ReadFromReader(&bytes) && OpenMpegAudio(std::move(bytes));
    }
    if (!reader) path_ = path;
    // libavformat would read the end of an MPEG program or transport stream
    // for a length of its own (up to 16 MB where a stream is not found
    // there): the open measures the ends itself.
    format_->skip_estimate_duration_from_pts = 1;
    const AVInputFormat* forced = format ? av_find_input_format(format) : nullptr;
    if (avformat_open_input(&format_, reader ? nullptr : path.c_str(), forced, nullptr) < 0) {
      format_ = nullptr;  // freed by the failed open
      return false;
    }
    if (IsStillPictureFormat(format_->iformat)) return false;
    // An Ogg page stamps only some of its packets (from the page's granule
    // position); libavformat would stamp the others by counting on from the
    // time last sought, which is not where a page begins. Left unstamped,
    // they are placed from the next stamp the file gives.
    if (format_->iformat->name && std::strcmp(format_->iformat->name, "ogg") == 0)
      format_->flags |= AVFMT_FLAG_NOFILLIN;
    if (format_->iformat->name && std::strcmp(format_->iformat->name, "mp3") == 0) {
      if (!ReadFromFormat(&bytes)) return false;
      avformat_close_input(&format_);
      return OpenMpegAudio(std::move(bytes));
    }
    if (avformat_find_stream_info(format_, nullptr) < 0) return false;
    bool filled = false;
    if (!soundOnly) filled = FillMissingParameters(AVMEDIA_TYPE_VIDEO);
    filled = FillMissingParameters(AVMEDIA_TYPE_AUDIO) || filled;
    // Read again from the first packet.
    if (filled) av_seek_frame(format_, -1, 0, AVSEEK_FLAG_BYTE);
    if (!soundOnly) video_ = OpenStream(AVMEDIA_TYPE_VIDEO, &videoCodec_);
    audio_ = OpenStream(AVMEDIA_TYPE_AUDIO, &audioCodec_);
    if (video_ >= 0) {
      // The movie's size is fixed here: the decoder's own figure follows the
      // stream when its pictures change size midway.
      width_ = videoCodec_->width;
      height_ = videoCodec_->height;
      if (width_ <= 0 || height_ <= 0 || width_ > kMaxSide || height_ > kMaxSide) CloseVideo();
    }
    if (audio_ >= 0) {
      int ch = audioCodec_->ch_layout.nb_channels;
      if (ch <= 0 || audioCodec_->sample_rate <= 0) CloseAudio();
    }
    packet_ = av_packet_alloc();
    videoFrame_ = av_frame_alloc();
    audioFrame_ = av_frame_alloc();
    if (!packet_ || !videoFrame_ || !audioFrame_ || (video_ < 0 && audio_ < 0)) return false;
    Measure();
    // Taken here, before the streams' threads read the file on.
    if (audio_ >= 0) {
      const AVStream* st = format_->streams[audio_];
      REFERENCE_TIME end = 0;
      if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && st->start_time != AV_NOPTS_VALUE &&
          st->duration <= INT64_MAX - std::max<int64_t>(st->start_time, 0) &&
          StreamTime(st->start_time + st->duration, audio_, &end) && end > 0)
        soundStreamEnd_ = end;
    }
    Seek(0);
    return true;
  }

  void Close() {
    CloseVideo();
    CloseAudio();
    mpeg_.reset();
    for (Lane& lane : lanes_) {
      for (AVPacket* p : lane.queue) av_packet_free(&p);
      lane.queue.clear();
      ResetLane(lane);
    }
    if (packet_) av_packet_free(&packet_);
    if (videoFrame_) av_frame_free(&videoFrame_);
    if (audioFrame_) av_frame_free(&audioFrame_);
    if (format_) avformat_close_input(&format_);
    if (io_) {
      av_freep(&io_->buffer);
      avio_context_free(&io_);
    }
  }

  bool HasVideo() const { return video_ >= 0; }
  bool HasAudio() const { return audio_ >= 0; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Channels() const { return std::min(2, audioCodec_->ch_layout.nb_channels); }
  int Rate() const { return audioCodec_->sample_rate; }
  REFERENCE_TIME FrameTime() const {
    AVRational r = format_->streams[video_]->avg_frame_rate;
    if (r.num <= 0 || r.den <= 0) r = format_->streams[video_]->r_frame_rate;
    if (r.num <= 0 || r.den <= 0) return 400000;
    return av_rescale(10000000, r.den, r.num);
  }
  // Where the last picture or block of sound ends, measured from the
  // streams themselves at open (a container's own figure is an estimate,
  // or missing, or short).
  REFERENCE_TIME Duration() const { return duration_; }
  // Where the played sound ends: the container's own figure where it keeps
  // one (an Ogg stream's last granule position; the lengths of its packets
  // may not add up to it), else the one measured; 0 when not known.
  REFERENCE_TIME SoundEnd() const { return soundStreamEnd_ > 0 ? soundStreamEnd_ : soundEnd_; }
  REFERENCE_TIME StartOffset() const {
    if (!format_) return 0;
    return format_->start_time == AV_NOPTS_VALUE ? 0 : av_rescale(format_->start_time, 10, 1);
  }

  // Before the streams' threads run, or while none does.
  void Seek(REFERENCE_TIME t) {
    if (mpeg_) {
      SeekMpegAudio(t);
      return;
    }
    int64_t target = t / 10 + (format_->start_time == AV_NOPTS_VALUE ? 0 : format_->start_time);
    if (t <= 0) SeekStart();
    else SeekToKeyPictureBefore(t, target);
    if (videoCodec_) avcodec_flush_buffers(videoCodec_);
    if (audioCodec_) avcodec_flush_buffers(audioCodec_);
    for (Lane& lane : lanes_) {
      for (AVPacket* p : lane.queue) av_packet_free(&p);
      lane.queue.clear();
      lane.bytes = 0;
      lane.nextTime = std::max<REFERENCE_TIME>(t, 0);
      ResetLane(lane);
    }
    ended_ = false;
  }

  // A seek by time may land on the key picture after the time (an MPEG
  // transport stream is bisected by its stamps, which is no promise about
  // key pictures), or past sound stored apart from the pictures (a
  // container's index points at pictures): what lies between would never
  // be played. The time is sought again further back until the first key
  // picture read is at or before it, and so is the first block of sound
  // (where the sound lasts past it), or the seek comes to the start.
  void SeekToKeyPictureBefore(REFERENCE_TIME t, int64_t target) {
    const int64_t start = format_->start_time == AV_NOPTS_VALUE ? 0 : format_->start_time;
    for (int64_t back = 0;; back = back ? back * 2 : AV_TIME_BASE) {
      const int64_t at = target - back;
      if (at <= start) break;
      if (av_seek_frame(format_, -1, at, AVSEEK_FLAG_BACKWARD) < 0) continue;
      if (LandedAtOrBefore(t)) {
        // Read again from the same place.
        if (av_seek_frame(format_, -1, at, AVSEEK_FLAG_BACKWARD) >= 0) return;
      }
    }
    SeekStart();
  }

  // Back to the first packet. MPEG program and transport streams find a
  // time by bisecting the file, which can land past the first picture (its
  // stamp comes before the sound's): their start is their first byte. A
  // bare stream may not seek by time at all. Matroska drops every packet
  // stamped before the picture it seeks to, so its start is sought on the
  // stream that begins first (sound stored a few milliseconds before the
  // first picture is no longer lost).
  void SeekStart() {
    const int64_t start = format_->start_time == AV_NOPTS_VALUE ? 0 : format_->start_time;
    const bool mpeg = (format_->iformat->flags & AVFMT_TS_DISCONT) != 0;
    const bool matroska = std::strstr(format_->iformat->name, "matroska") != nullptr;
    int stream = -1;
    int64_t at = start;
    if (matroska && earliest_ >= 0) {
      stream = earliest_;
      at = av_rescale_q(start, AV_TIME_BASE_Q, format_->streams[stream]->time_base);
    }
    if (!(mpeg && av_seek_frame(format_, -1, 0, AVSEEK_FLAG_BYTE) >= 0) &&
        av_seek_frame(format_, stream, at, AVSEEK_FLAG_BACKWARD) < 0)
      av_seek_frame(format_, -1, 0, AVSEEK_FLAG_BYTE);
  }

  // Whether reading from here on comes to each played stream's first
  // packet at or before `t`: the first key picture, and the first block of
  // sound where the sound lasts past `t`. A stream whose packet has no
  // stamp, or does not come within a generous number of packets, is taken
  // as there; one the file ends before is not.
  bool LandedAtOrBefore(REFERENCE_TIME t) {
    bool needPicture = video_ >= 0 && lanes_[0].taken;
    bool needSound = audio_ >= 0 && lanes_[1].taken && t < soundEnd_;
    constexpr int kLook = 4096;  // packets
    for (int n = 0; n < kLook && (needPicture || needSound); ++n) {
      if (av_read_frame(format_, packet_) < 0) return false;
      REFERENCE_TIME when = 0;
      const int stream = packet_->stream_index;
      const bool stamped = StreamTime(packet_->pts, stream, &when) || StreamTime(packet_->dts, stream, &when);
      bool late = false;
      if (needPicture && stream == video_ && (packet_->flags & AV_PKT_FLAG_KEY)) {
        late = stamped && when > t;
        needPicture = false;
      } else if (needSound && stream == audio_) {
        late = stamped && when > t;
        needSound = false;
      }
      av_packet_unref(packet_);
      if (late) return false;
    }
    return true;
  }

  // Sends the stream's next packet to its decoder; false at the end of the
  // data (the decoder is then drained). The file is read in its own order
  // under one lock, and a packet of the other stream waits in that
  // stream's queue, so each stream goes at its own pace.
  bool Feed(bool video) {
    if (mpeg_) return FeedMpegAudio();
    AVCodecContext* codec = video ? videoCodec_ : audioCodec_;
    AVPacket* packet = NextPacket(video ? 0 : 1);
    if (!packet) {
      avcodec_send_packet(codec, nullptr);
      return false;
    }
    avcodec_send_packet(codec, packet);
    av_packet_free(&packet);
    return true;
  }

  // Streams whose packets are kept for a thread of their own; the others'
  // are dropped.
  void SetTaken(bool video, bool audio) {
    lanes_[0].taken = video && video_ >= 0;
    lanes_[1].taken = audio && audio_ >= 0;
  }

  // Takes one decoded picture as bottom-up 24-bit rows of `pitch` bytes
  // into `out`; its stream time in *time. A picture whose size differs from
  // the movie's (a stream that changes size midway) is scaled to it.
  bool TakeVideo(BYTE* out, int pitch, REFERENCE_TIME* time) {
    AVFrame* frame = videoFrame_;
    for (;;) {
      if (!videoCodec_ || avcodec_receive_frame(videoCodec_, frame) < 0) return false;
      const bool ok = frame->width > 0 && frame->height > 0 && frame->width <= kMaxSide &&
                      frame->height <= kMaxSide && ConvertPicture(frame, out, pitch);
      if (ok) *time = TimeOf(lanes_[0], frame->best_effort_timestamp, video_, FrameTime());
      av_frame_unref(frame);
      if (ok) return true;
    }
  }
  // Takes one decoded block of sound as interleaved 16-bit PCM; *stamped
  // says whether the file gave its time (else it follows the block before).
  bool TakeAudio(std::vector<BYTE>* out, REFERENCE_TIME* time, bool* stamped) {
    *stamped = true;
    if (mpeg_) return TakeMpegAudio(out, time);
    AVFrame* frame = audioFrame_;
    if (!audioCodec_ || avcodec_receive_frame(audioCodec_, frame) < 0) return false;
    REFERENCE_TIME given = 0;
    *stamped = StreamTime(frame->best_effort_timestamp, audio_, &given);
    *time = TimeOf(lanes_[1], frame->best_effort_timestamp, audio_,
                   frame->sample_rate > 0 ? av_rescale(frame->nb_samples, 10000000, frame->sample_rate) : 0);
    const bool ok = ConvertAudio(frame, out);
    av_frame_unref(frame);
    return ok;
  }

 private:
  // swscale's packed writers store whole groups of pixels, running past the
  // end of a row, and its fast paths want aligned rows: the picture is
  // converted into rows of its own, aligned and with room to spare after
  // each row and after the last, then copied row by row, bottom row first.
  bool ConvertPicture(const AVFrame* frame, BYTE* out, int pitch) {
    const int w = Width(), h = Height();
    if (!picture_) {
      constexpr int kAlign = 64, kSpare = 128;
      pictureStride_ = FFALIGN(w * 3, kAlign) + kSpare;
      picture_ = static_cast<uint8_t*>(av_mallocz(static_cast<std::size_t>(pictureStride_) * h + kSpare));
      if (!picture_) return false;
    }
    scaler_ = sws_getCachedContext(scaler_, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                   w, h, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler_) return false;
    uint8_t* dst[4] = {picture_, nullptr, nullptr, nullptr};
    int strides[4] = {pictureStride_, 0, 0, 0};
    if (sws_scale(scaler_, frame->data, frame->linesize, 0, frame->height, dst, strides) <= 0) return false;
    const std::size_t row = static_cast<std::size_t>(w) * 3;
    for (int y = 0; y < h; ++y) {
      BYTE* to = out + static_cast<std::ptrdiff_t>(h - 1 - y) * pitch;
      std::memcpy(to, picture_ + static_cast<std::ptrdiff_t>(y) * pictureStride_, row);
      std::memset(to + row, 0, static_cast<std::size_t>(pitch) - row);
    }
    return true;
  }

  // A decoded frame as interleaved 16-bit PCM at the stream's rate and
  // channels.
  bool ConvertAudio(AVFrame* frame, std::vector<BYTE>* out) {
    if (!resampler_) {
      AVChannelLayout layout;
      av_channel_layout_default(&layout, Channels());
      if (swr_alloc_set_opts2(&resampler_, &layout, AV_SAMPLE_FMT_S16, Rate(), &frame->ch_layout,
                              static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
          swr_init(resampler_) < 0) {
        swr_free(&resampler_);
        return false;
      }
    }
    int room = swr_get_out_samples(resampler_, frame->nb_samples);
    out->resize(static_cast<std::size_t>(std::max(room, 0)) * Channels() * 2);
    uint8_t* dst[1] = {out->data()};
    int n = room > 0 ? swr_convert(resampler_, dst, room, const_cast<const uint8_t**>(frame->extended_data),
                                   frame->nb_samples)
                     : 0;
    out->resize(static_cast<std::size_t>(std::max(n, 0)) * Channels() * 2);
    return true;
  }

  // MPEG audio: the frames the shared walk finds (as every MPEG audio road
  // of the platform finds them), each sent to the decoder alone and each
  // played for exactly its own length, the decoder's sound or silence where
  // it makes none, so the length measured is the length that plays.
  struct MpegAudio {
    std::vector<std::uint8_t> bytes;
    std::vector<platform::audio::MpegAudioFrame> frames;
    std::vector<int64_t> starts;  // each frame's first sample
    std::size_t next = 0;
    int owed = 0;  // samples of the frame sent last, not yet taken
    int64_t owedStart = 0;
  };

  bool ReadFromReader(std::vector<std::uint8_t>* out) {
    if (length_ > kMaxMpegAudioBytes) return false;
    out->resize(static_cast<std::size_t>(length_));
    for (LONGLONG at = 0; at < length_;) {
      const LONG n = static_cast<LONG>(std::min<LONGLONG>(1 << 20, length_ - at));
      if (reader_->SyncRead(at, n, out->data() + at) != S_OK) return false;
      at += n;
    }
    return true;
  }
  bool ReadFromFormat(std::vector<std::uint8_t>* out) {
    AVIOContext* pb = format_->pb;
    const int64_t size = pb ? avio_size(pb) : -1;
    if (size <= 0 || size > kMaxMpegAudioBytes || avio_seek(pb, 0, SEEK_SET) < 0) return false;
    out->resize(static_cast<std::size_t>(size));
    for (int64_t at = 0; at < size;) {
      const int n = avio_read(pb, out->data() + at, static_cast<int>(std::min<int64_t>(1 << 20, size - at)));
      if (n <= 0) return false;
      at += n;
    }
    return true;
  }

  bool OpenMpegAudio(std::vector<std::uint8_t> bytes) {
    std::size_t begin = 0, end = 0;
    if (!platform::audio::MpegAudioBody(bytes.data(), bytes.size(), &begin, &end)) return false;
    auto mpeg = std::make_unique<MpegAudio>();
    uint64_t total = 0;
    mpeg->frames = platform::audio::FindMpegAudioFrames(bytes.data() + begin, end - begin, &total);
    if (mpeg->frames.empty() || total > static_cast<uint64_t>(INT64_MAX / 10000000)) return false;
    int64_t at = 0;
    for (platform::audio::MpegAudioFrame& f : mpeg->frames) {
      f.offset += begin;
      mpeg->starts.push_back(at);
      at += f.header.samples;
    }
    mpeg->bytes = std::move(bytes);
    const platform::audio::MpegAudioHeader& kind = mpeg->frames.front().header;
    const AVCodecID id = kind.layer == 1 ? AV_CODEC_ID_MP1 : (kind.layer == 2 ? AV_CODEC_ID_MP2 : AV_CODEC_ID_MP3);
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec || !(audioCodec_ = avcodec_alloc_context3(codec))) return false;
    audioCodec_->sample_rate = kind.sampleRate;
    av_channel_layout_default(&audioCodec_->ch_layout, kind.channels);
    if (avcodec_open2(audioCodec_, codec, nullptr) < 0) {
      avcodec_free_context(&audioCodec_);
      return false;
    }
    audio_ = 0;
    packet_ = av_packet_alloc();
    videoFrame_ = av_frame_alloc();
    audioFrame_ = av_frame_alloc();
    if (!packet_ || !videoFrame_ || !audioFrame_) return false;
    mpegRate_ = kind.sampleRate;
    duration_ = av_rescale(static_cast<int64_t>(total), 10000000, kind.sampleRate);
    mpeg_ = std::move(mpeg);
    Seek(0);
    return true;
  }

  // Starts a few frames before the one that holds `t` (a frame's sound
  // draws on the frames before it), where the push trims to the start.
  void SeekMpegAudio(REFERENCE_TIME t) {
    MpegAudio& m = *mpeg_;
    const int64_t sample = av_rescale(std::max<REFERENCE_TIME>(t, 0), mpegRate_, 10000000);
    std::size_t k = static_cast<std::size_t>(std::upper_bound(m.starts.begin(), m.starts.end(), sample) - m.starts.begin());
    k = k > 0 ? k - 1 : 0;
    int64_t back = 0;
    for (int frames = 0; k > 0 && (frames < 2 || back < 1024); ++frames) {
      --k;
      back += m.frames[k].header.bytes;
    }
    m.next = k;
    m.owed = 0;
    avcodec_flush_buffers(audioCodec_);
  }

  bool FeedMpegAudio() {
    MpegAudio& m = *mpeg_;
    if (m.next >= m.frames.size()) return false;
    const platform::audio::MpegAudioFrame& f = m.frames[m.next];
    if (av_new_packet(packet_, f.header.bytes) == 0) {
      std::memcpy(packet_->data, m.bytes.data() + f.offset, static_cast<std::size_t>(f.header.bytes));
      avcodec_send_packet(audioCodec_, packet_);
      av_packet_unref(packet_);
    }
    m.owed = f.header.samples;
    m.owedStart = m.starts[m.next];
    ++m.next;
    return true;
  }

  bool TakeMpegAudio(std::vector<BYTE>* out, REFERENCE_TIME* time) {
    MpegAudio& m = *mpeg_;
    if (m.owed == 0) return false;
    const std::size_t want = static_cast<std::size_t>(m.owed) * Channels() * 2;
    *time = av_rescale(m.owedStart, 10000000, mpegRate_);
    m.owed = 0;
    out->clear();
    std::vector<BYTE>& pcm = scratch_;
    while (avcodec_receive_frame(audioCodec_, audioFrame_) == 0) {
      if (out->size() < want && ConvertAudio(audioFrame_, &pcm))
        out->insert(out->end(), pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(std::min(pcm.size(), want - out->size())));
      av_frame_unref(audioFrame_);
    }
    out->resize(want, 0);
    return true;
  }

  // A played stream's packets waiting for its thread, and the time its
  // next frame has when the file gives it none.
  struct Lane {
    std::deque<AVPacket*> queue;
    std::size_t bytes = 0;
    bool taken = false;
    REFERENCE_TIME nextTime = 0;
    // A lane whose queue outgrew its limit reads the file again through a
    // reader of its own, from the first packet it had not yet taken.
    bool detached = false;
    AVFormatContext* own = nullptr;
    bool ownEnded = false;
    bool skipping = false;  // packets before the resume point are passed over
    int64_t resumePos = -1;
    int64_t resumeStamp = AV_NOPTS_VALUE;
  };
  // Packets of one stream kept while the other's thread reads ahead of it
  // (an MPEG program stream stores the sound of a moment behind about a
  // second of pictures). Past this the stream is read again from the file
  // by a reader of its own (the oldest are dropped only where there is no
  // file to open again).
  static constexpr std::size_t kMaxQueuedBytes = std::size_t{64} << 20;
  // Stream times beyond this (about 3.5 years) are taken as missing.
  static constexpr REFERENCE_TIME kLatestTime = REFERENCE_TIME{1} << 60;

  // A time stamp in the stream's base as a stream time of the movie, or
  // false when there is none or it is out of all reason.
  bool StreamTime(int64_t value, int stream, REFERENCE_TIME* out) const {
    if (value == AV_NOPTS_VALUE) return false;
    AVRational base = format_->streams[stream]->time_base;
    if (base.num <= 0 || base.den <= 0) return false;
    // |value| * num / den * 10^7 must stay inside 64 bits.
    if (value > 0 ? av_rescale(value, base.num, base.den) > kLatestTime / 10000000
                  : av_rescale(-value, base.num, base.den) > kLatestTime / 10000000)
      return false;
    *out = av_rescale_q(value, base, AVRational{1, 10000000}) - StartOffset();
    return true;
  }

  // A decoded frame's time; one without a stamp follows the frame before.
  REFERENCE_TIME TimeOf(Lane& lane, int64_t stamp, int stream, REFERENCE_TIME length) {
    REFERENCE_TIME t = 0;
    if (!StreamTime(stamp, stream, &t)) t = lane.nextTime;
    lane.nextTime = std::min(kLatestTime, t + std::clamp<REFERENCE_TIME>(length, 0, kLatestTime));
    return t;
  }

  // Reads every packet once to find where the played streams end: the
  // latest stamp plus its length, or, where stamps are missing (bare
  // streams, pictures of an MPEG program stream), the first stamp plus the
  // lengths of all packets, whichever is later.
  void Measure() {
    Span spans[2];
    bool read = false;
    const bool measured = (format_->iformat->flags & AVFMT_TS_DISCONT) ? MeasureFromEnds(spans, &read)
                                                                       : MeasureHeadAndTail(spans, &read);
    if (!measured) {
      if (read) SeekStartForMeasure(spans);
      spans[0] = spans[1] = Span{};
      bool stampedAll = true;
      while (av_read_frame(format_, packet_) >= 0) {
        Account(packet_, spans, &stampedAll);
        av_packet_unref(packet_);
      }
    }
    // A bare stream stamps its pictures in decoding order; the decoder
    // shows each later by its reordering delay.
    if (video_ >= 0 && spans[0].any && !spans[0].reordered) {
      int delay = std::clamp(format_->streams[video_]->codecpar->video_delay, 0, 16);
      spans[0].latest = std::min(kLatestTime, spans[0].latest + delay * FrameTime());
      spans[0].sum = std::min(kLatestTime, spans[0].sum + delay * FrameTime());
    }
    earliest_ = -1;
    if (spans[0].any || spans[1].any)
      earliest_ = EarlierStream(spans);
    duration_ = 0;
    for (int i = 0; i < 2; ++i) {
      const Span& span = spans[i];
      const REFERENCE_TIME end =
          std::max(span.latest, std::min(kLatestTime, std::max<REFERENCE_TIME>(span.first, 0) + span.sum));
      duration_ = std::max(duration_, end);
      if (i == 1) soundEnd_ = span.any ? end : 0;
    }
  }

  struct Span {
    bool any = false;
    bool reordered = false;  // some packet's stamps differ
    REFERENCE_TIME first = 0, latest = 0, sum = 0;
    int64_t firstPos = -1;  // where the stream's first packet is stored
  };

  // The played stream that begins first: the one stored first where both
  // streams' first packets have a place in the file (a stream stored wholly
  // before the other begins there, however the two are stamped), else the
  // one stamped first.
  int EarlierStream(const Span* spans) const {
    if (!spans[1].any) return video_;
    if (!spans[0].any) return audio_;
    if (spans[0].firstPos >= 0 && spans[1].firstPos >= 0 && spans[0].firstPos != spans[1].firstPos)
      return spans[0].firstPos < spans[1].firstPos ? video_ : audio_;
    return spans[0].first <= spans[1].first ? video_ : audio_;
  }

  // A packet the file cuts short (its last, where the file ends early) or
  // the container marks as damaged: no picture or sound the movie lasts to.
  static bool Damaged(const AVPacket* packet) { return (packet->flags & AV_PKT_FLAG_CORRUPT) != 0; }

  // Adds one packet to its stream's span; *stamped goes false for a played
  // stream's packet without a stamp.
  void Account(const AVPacket* packet, Span* spans, bool* stamped) {
    int which = packet->stream_index == video_ ? 0 : (packet->stream_index == audio_ ? 1 : -1);
    if (which < 0 || Damaged(packet)) return;
    Span& span = spans[which];
    if (span.firstPos < 0) span.firstPos = packet->pos;
    const int stream = packet->stream_index;
    REFERENCE_TIME length = 0;
    if (packet->duration <= 0 || !StreamTime(packet->duration, stream, &length)) length = 0;
    else length += StartOffset();
    if (length <= 0 && which == 0) length = FrameTime();
    length = std::clamp<REFERENCE_TIME>(length, 0, kLatestTime);
    REFERENCE_TIME t = 0;
    bool has = StreamTime(packet->pts, stream, &t) || StreamTime(packet->dts, stream, &t);
    if (packet->pts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE && packet->pts != packet->dts)
      span.reordered = true;
    if (has) {
      if (!span.any) span.first = t;
      span.any = true;
      span.latest = std::max(span.latest, std::min(kLatestTime, t + length));
    } else {
      *stamped = false;
    }
    span.sum = std::min(kLatestTime, span.sum + length);
  }

  // Back to the first packet, sought on the stream stamped first (as a
  // seek to the start is, so nothing stored before the first picture is
  // passed over).
  void SeekStartForMeasure(const Span* head) {
    const int64_t start = format_->start_time == AV_NOPTS_VALUE ? 0 : format_->start_time;
    int stream = -1;
    if (head[0].any || head[1].any)
      stream = EarlierStream(head);
    const int64_t at = stream >= 0 ? av_rescale_q(start, AV_TIME_BASE_Q, format_->streams[stream]->time_base) : start;
    if (av_seek_frame(format_, stream, at, AVSEEK_FLAG_BACKWARD) < 0) av_seek_frame(format_, -1, 0, AVSEEK_FLAG_BYTE);
  }

  // Reads the file's last bytes in growing steps, each step twice as far
  // back from the end as the one before and on to the end (a transport
  // stream hands a stream's last packet on only at the end of the file, a
  // packet stored across where the step before began is read whole):
  // `begin` runs before each step, `take` sees each packet (and returns
  // true to end the reading), and steps go on until `done` says so after
  // one, or one has begun kMaxTailBytes from the end. False where the file
  // cannot seek by bytes.
  static constexpr int64_t kFirstTailBytes = int64_t{256} << 10;
  static constexpr int64_t kMaxTailBytes = int64_t{16} << 20;

  template <typename Begin, typename Take, typename Done>
  bool ReadBackFromEnd(AVPacket* packet, Begin begin, Take take, Done done) {
    AVIOContext* pb = format_->pb;
    const int64_t size = pb ? avio_size(pb) : -1;
    if (size <= 0 || !(pb->seekable & AVIO_SEEKABLE_NORMAL)) return false;
    int64_t from = size;
    for (int64_t back = kFirstTailBytes; from > 0 && size - from < kMaxTailBytes && !done(); back *= 2) {
      from = std::max<int64_t>(0, size - std::min(back, kMaxTailBytes));
      if (av_seek_frame(format_, -1, from, AVSEEK_FLAG_BYTE) < 0) return false;
      begin();
      while (av_read_frame(format_, packet) >= 0) {
        const bool enough = take(packet);
        av_packet_unref(packet);
        if (enough) return true;
      }
    }
    return true;
  }

  // A stream whose packets all lie beyond what libavformat reads at open (a
  // transport stream storing every picture before its sound) is found
  // without its sound's rate and channels, or its pictures' size. They come
  // from its packets near the file's end, read back from the end in growing
  // steps as the ends are, decoded until a frame comes. True when the file
  // was read for them.
  bool FillMissingParameters(AVMediaType kind) {
    // The library's choice of stream passes over one it knows too little of.
    int index = av_find_best_stream(format_, kind, -1, -1, nullptr, 0);
    for (unsigned i = 0; index < 0 && i < format_->nb_streams; ++i)
      if (format_->streams[i]->codecpar->codec_type == kind) index = static_cast<int>(i);
    if (index < 0) return false;
    AVCodecParameters* par = format_->streams[index]->codecpar;
    const bool missing = kind == AVMEDIA_TYPE_AUDIO ? par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0
                                                    : par->width <= 0 || par->height <= 0;
    AVIOContext* pb = format_->pb;
    const int64_t size = pb ? avio_size(pb) : -1;
    const AVCodec* codec = missing ? avcodec_find_decoder(par->codec_id) : nullptr;
    if (!codec || size <= 0 || !(pb->seekable & AVIO_SEEKABLE_NORMAL)) return false;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool found = false;
    if (c && frame && packet && avcodec_parameters_to_context(c, par) >= 0 && avcodec_open2(c, codec, nullptr) >= 0) {
      ReadBackFromEnd(
          packet, [&] { avcodec_flush_buffers(c); },
          [&](const AVPacket* p) {
            if (p->stream_index != index || avcodec_send_packet(c, p) < 0) return false;
            while (!found && avcodec_receive_frame(c, frame) == 0) {
              if (kind == AVMEDIA_TYPE_AUDIO && frame->sample_rate > 0 && frame->ch_layout.nb_channels > 0 &&
                  av_channel_layout_copy(&par->ch_layout, &frame->ch_layout) >= 0) {
                par->sample_rate = frame->sample_rate;
                par->format = frame->format;
                found = true;
              } else if (kind == AVMEDIA_TYPE_VIDEO && frame->width > 0 && frame->height > 0) {
                par->width = frame->width;
                par->height = frame->height;
                par->format = frame->format;
                found = true;
              }
              av_frame_unref(frame);
            }
            return found;
          },
          [&] { return found; });
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
    return true;
  }

  // Stamps that start again midway (two movies joined by their bytes) can
  // leave the last bytes' stamps short of the ones before them: a few
  // places in between are read, and each played stream's first stamp at
  // each must run on from the first packets' and the place before and not
  // pass the last bytes' end (within a second, for reordering and
  // interleaving). False where they do not or the file cannot be sought.
  bool StampsRunOn(const Span* head, const Span* tail) {
    const int64_t size = avio_size(format_->pb);
    constexpr int kPlaces = 4;
    constexpr REFERENCE_TIME kSlack = 10000000;
    REFERENCE_TIME floor[2] = {head[0].any ? head[0].first : 0, head[1].any ? head[1].first : 0};
    for (int k = 1; k < kPlaces; ++k) {
      const int64_t at = size / kPlaces * k;
      if (av_seek_frame(format_, -1, at, AVSEEK_FLAG_BYTE) < 0) return false;
      bool seen[2] = {video_ < 0, audio_ < 0};
      while (!(seen[0] && seen[1]) && avio_tell(format_->pb) - at < kFirstTailBytes &&
             av_read_frame(format_, packet_) >= 0) {
        const int which = packet_->stream_index == video_ ? 0 : (packet_->stream_index == audio_ ? 1 : -1);
        REFERENCE_TIME t = 0;
        const bool has = which >= 0 && !Damaged(packet_) &&
                         (StreamTime(packet_->pts, packet_->stream_index, &t) ||
                          StreamTime(packet_->dts, packet_->stream_index, &t));
        av_packet_unref(packet_);
        if (!has || seen[which]) continue;
        seen[which] = true;
        if (t < floor[which] - kSlack || (tail[which].any && t > tail[which].latest + kSlack)) return false;
        floor[which] = std::max(floor[which], t);
      }
    }
    return true;
  }

  // MPEG program and transport streams (and Ogg) keep no index, and their
  // stamps may jump: an open reads the file's first packets for the
  // streams' first stamps and its last bytes for their ends, in steps
  // further back from the end until every played stream shows up there (a
  // stream stored wholly before the other's end is not in the last bytes)
  // or a step begins kMaxTailBytes from the end; a stream not found by then
  // ends where the first packets saw it end. The rest of the file is read
  // as the movie plays. False (and the whole file is read) where the file
  // cannot seek by bytes or stamps nothing, or a stream's end comes before
  // its start (its stamps start again midway).
  bool MeasureFromEnds(Span* spans, bool* read) {
    AVIOContext* pb = format_->pb;
    if (!pb || avio_size(pb) <= 0 || !(pb->seekable & AVIO_SEEKABLE_NORMAL)) return false;
    auto complete = [&](const Span* s) { return (video_ < 0 || s[0].any) && (audio_ < 0 || s[1].any); };
    *read = true;
    bool stamped = true;
    constexpr int kHeadPackets = 1024;
    for (int n = 0; n < kHeadPackets && !complete(spans) && av_read_frame(format_, packet_) >= 0; ++n) {
      Account(packet_, spans, &stamped);
      av_packet_unref(packet_);
    }
    // A packet's end is its own stamp's, or the packet before it's plus its
    // length. A packet stamped only in decoding order (an MPEG stream's
    // picture without its own presentation stamp) shows as late after it as
    // the last one stamped both ways did.
    Span tail[2];
    bool running[2] = {false, false};
    REFERENCE_TIME next[2] = {0, 0};
    REFERENCE_TIME shownAfter[2] = {0, 0};
    const bool seekable = ReadBackFromEnd(
        packet_,
        [&] {
          running[0] = running[1] = false;
          shownAfter[0] = shownAfter[1] = 0;
        },
        [&](const AVPacket* p) {
          const int which = p->stream_index == video_ ? 0 : (p->stream_index == audio_ ? 1 : -1);
          if (which < 0 || Damaged(p)) return false;
          const int stream = p->stream_index;
          REFERENCE_TIME length = 0;
          if (p->duration <= 0 || !StreamTime(p->duration, stream, &length)) length = 0;
          else length += StartOffset();
          if (length <= 0 && which == 0) length = FrameTime();
          length = std::clamp<REFERENCE_TIME>(length, 0, kLatestTime);
          REFERENCE_TIME t = 0, decoded = 0;
          const bool shown = StreamTime(p->pts, stream, &t);
          const bool ordered = StreamTime(p->dts, stream, &decoded);
          if (shown && ordered) shownAfter[which] = std::clamp<REFERENCE_TIME>(t - decoded, 0, kLatestTime);
          if (!shown && ordered) t = std::min(kLatestTime, decoded + shownAfter[which]);
          if (shown || ordered) {
            running[which] = true;
            next[which] = std::min(kLatestTime, std::max<REFERENCE_TIME>(t, 0) + length);
            Span& span = tail[which];
            if (!span.any || t < span.first) span.first = t;
            span.any = true;
          } else if (running[which]) {
            next[which] = std::min(kLatestTime, next[which] + length);
          }
          if (p->pts != AV_NOPTS_VALUE && p->dts != AV_NOPTS_VALUE && p->pts != p->dts) tail[which].reordered = true;
          if (running[which]) tail[which].latest = std::max(tail[which].latest, next[which]);
          return false;
        },
        [&] { return complete(tail); });
    if (!seekable) return false;
    if (!tail[0].any && !tail[1].any) return false;
    if (!StampsRunOn(spans, tail)) return false;
    for (int i = 0; i < 2; ++i) {
      if (!tail[i].any) continue;
      if (spans[i].any && tail[i].latest < spans[i].first) return false;
      if (!spans[i].any) {
        spans[i].any = true;
        spans[i].first = tail[i].first;
      }
      spans[i].reordered = spans[i].reordered || tail[i].reordered;
      spans[i].latest = std::max(spans[i].latest, tail[i].latest);
    }
    for (int i = 0; i < 2; ++i) spans[i].sum = 0;
    return true;
  }

  // Where the container holds an index, an open costs the same for a long
  // movie as for a short one: the first stamps come from the file's first
  // packets, the ends from its packets from the last indexed key picture
  // on. Only when every played stream is stamped in both and shows up in
  // the end read (a stream stored wholly before the other's end is not in
  // it); otherwise false, and the whole file is read. MPEG program and
  // transport streams (their stamps may jump) are always read whole.
  bool MeasureHeadAndTail(Span* spans, bool* read) {
    if (format_->iformat->flags & (AVFMT_TS_DISCONT | AVFMT_NOTIMESTAMPS)) return false;
    const int reference = video_ >= 0 ? video_ : audio_;
    AVStream* st = format_->streams[reference];
    const int entries = avformat_index_get_entries_count(st);
    if (entries <= 0) return false;
    // The later of the last entry and the container's own length (some
    // containers load their index only when first sought): the seek lands
    // on the last key picture at or before it.
    const AVIndexEntry* last = avformat_index_get_entry(st, entries - 1);
    int64_t lastStamp = last ? last->timestamp : AV_NOPTS_VALUE;
    if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0 && st->time_base.num > 0 &&
        st->time_base.den > 0) {
      const int64_t start = format_->start_time == AV_NOPTS_VALUE ? 0 : format_->start_time;
      const int64_t end = av_rescale_q(start + format_->duration, AV_TIME_BASE_Q, st->time_base);
      lastStamp = lastStamp == AV_NOPTS_VALUE ? end : std::max(lastStamp, end);
    }
    if (lastStamp == AV_NOPTS_VALUE) return false;
    bool stamped = true;
    *read = true;
    auto complete = [&](const Span* s) { return (video_ < 0 || s[0].any) && (audio_ < 0 || s[1].any); };
    // Pictures that a decoder shows later than it reads them show it in
    // their stamps only from the first picture so reordered on (the first
    // pictures may lack one stamp or carry equal ones): the head is read on
    // over the first pictures until one does.
    const bool delayed = video_ >= 0 && format_->streams[video_]->codecpar->video_delay > 0;
    int pictures = 0;
    constexpr int kHeadPackets = 1024, kReorderPictures = 64;
    for (int n = 0; n < kHeadPackets &&
                    (!complete(spans) || (delayed && !spans[0].reordered && pictures < kReorderPictures)) &&
                    av_read_frame(format_, packet_) >= 0;
         ++n) {
      if (packet_->stream_index == video_) ++pictures;
      Account(packet_, spans, &stamped);
      av_packet_unref(packet_);
    }
    if (!stamped || !complete(spans)) return false;
    if (av_seek_frame(format_, reference, lastStamp, AVSEEK_FLAG_BACKWARD) < 0) return false;
    Span tail[2];
    while (av_read_frame(format_, packet_) >= 0) {
      Account(packet_, tail, &stamped);
      av_packet_unref(packet_);
    }
    if (!stamped || !complete(tail)) return false;
    for (int i = 0; i < 2; ++i) {
      spans[i].reordered = spans[i].reordered || tail[i].reordered;
      spans[i].latest = std::max(spans[i].latest, tail[i].latest);
      spans[i].sum = 0;  // every packet is stamped: the latest stamp says where it ends
    }
    return true;
  }

  // The next packet of lane `which`, or null at the end of the data.
  AVPacket* NextPacket(int which) {
    {
      std::lock_guard<std::mutex> hold(readLock_);
      Lane& lane = lanes_[which];
      if (!lane.queue.empty()) {
        AVPacket* p = lane.queue.front();
        lane.queue.pop_front();
        lane.bytes -= static_cast<std::size_t>(std::max(p->size, 0));
        return p;
      }
      if (!lane.detached) return NextSharedPacket(which);
    }
    // Only this lane's thread reads its own reader.
    return NextOwnPacket(which);
  }

  // Under the read lock: reads the shared reader on until a packet of lane
  // `which` comes, queueing the other played stream's.
  AVPacket* NextSharedPacket(int which) {
    while (!ended_) {
      AVPacket* p = av_packet_alloc();
      if (!p) return nullptr;
      if (av_read_frame(format_, p) < 0) {
        av_packet_free(&p);
        ended_ = true;
        break;
      }
      int to = p->stream_index == video_ ? 0 : (p->stream_index == audio_ ? 1 : -1);
      if (to == which) return p;
      if (to < 0 || !lanes_[to].taken || lanes_[to].detached) {
        av_packet_free(&p);
        continue;
      }
      Lane& other = lanes_[to];
      other.queue.push_back(p);
      other.bytes += static_cast<std::size_t>(std::max(p->size, 0));
      if (other.bytes > kMaxQueuedBytes && !path_.empty()) {
        Detach(other);
        continue;
      }
      while (other.bytes > kMaxQueuedBytes && other.queue.size() > 1) {
        AVPacket* old = other.queue.front();
        other.queue.pop_front();
        other.bytes -= static_cast<std::size_t>(std::max(old->size, 0));
        av_packet_free(&old);
      }
    }
    return nullptr;
  }

  // The lane lets its queue go and will read on from its oldest packet
  // through a reader of its own.
  static void Detach(Lane& lane) {
    const AVPacket* first = lane.queue.front();
    lane.resumePos = first->pos;
    lane.resumeStamp = first->dts != AV_NOPTS_VALUE ? first->dts : first->pts;
    for (AVPacket* p : lane.queue) av_packet_free(&p);
    lane.queue.clear();
    lane.bytes = 0;
    lane.detached = true;
    lane.skipping = true;
  }

  static void ResetLane(Lane& lane) {
    if (lane.own) avformat_close_input(&lane.own);
    lane.detached = lane.ownEnded = lane.skipping = false;
    lane.resumePos = -1;
    lane.resumeStamp = AV_NOPTS_VALUE;
  }

  // A packet is before the resume point when it is stored before it (or,
  // where the file gives no positions, stamped before it).
  static bool BeforeResume(const Lane& lane, const AVPacket* p) {
    if (lane.resumePos >= 0 && p->pos >= 0) return p->pos < lane.resumePos;
    if (lane.resumeStamp != AV_NOPTS_VALUE && p->dts != AV_NOPTS_VALUE) return p->dts < lane.resumeStamp;
    return false;
  }

  static bool AfterResume(const Lane& lane, const AVPacket* p) {
    if (lane.resumePos >= 0 && p->pos >= 0) return p->pos > lane.resumePos;
    if (lane.resumeStamp != AV_NOPTS_VALUE && p->dts != AV_NOPTS_VALUE) return p->dts > lane.resumeStamp;
    return true;
  }

  // Opens the lane's own reader near its resume point: sought by time to
  // at or before it, else from the start of the file.
  bool OpenOwn(Lane& lane, int stream) {
    AVFormatContext* f = nullptr;
    if (avformat_open_input(&f, path_.c_str(), format_->iformat, nullptr) < 0) return false;
    if (avformat_find_stream_info(f, nullptr) < 0 || f->nb_streams != format_->nb_streams) {
      avformat_close_input(&f);
      return false;
    }
    bool near = false;
    if (lane.resumeStamp != AV_NOPTS_VALUE && av_seek_frame(f, stream, lane.resumeStamp, AVSEEK_FLAG_BACKWARD) >= 0) {
      // Its first packet of the stream must be at the resume point or
      // before it; then it is sought there again to read from.
      AVPacket* p = av_packet_alloc();
      while (p && av_read_frame(f, p) >= 0) {
        const bool mine = p->stream_index == stream;
        near = mine && !AfterResume(lane, p);
        av_packet_unref(p);
        if (mine) break;
      }
      av_packet_free(&p);
      near = near && av_seek_frame(f, stream, lane.resumeStamp, AVSEEK_FLAG_BACKWARD) >= 0;
    }
    if (!near) {
      avformat_close_input(&f);
      if (avformat_open_input(&f, path_.c_str(), format_->iformat, nullptr) < 0) return false;
      if (avformat_find_stream_info(f, nullptr) < 0 || f->nb_streams != format_->nb_streams) {
        avformat_close_input(&f);
        return false;
      }
    }
    lane.own = f;
    return true;
  }

  AVPacket* NextOwnPacket(int which) {
    Lane& lane = lanes_[which];
    const int stream = which == 0 ? video_ : audio_;
    if (!lane.own && !lane.ownEnded && !OpenOwn(lane, stream)) lane.ownEnded = true;
    while (!lane.ownEnded) {
      AVPacket* p = av_packet_alloc();
      if (!p) return nullptr;
      if (av_read_frame(lane.own, p) < 0) {
        av_packet_free(&p);
        lane.ownEnded = true;
        break;
      }
      if (p->stream_index != stream || (lane.skipping && BeforeResume(lane, p))) {
        av_packet_free(&p);
        continue;
      }
      lane.skipping = false;
      return p;
    }
    return nullptr;
  }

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
    av_freep(&picture_);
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
  std::string path_;  // opened by path: where a lane's own reader reads it again
  LONGLONG length_ = 0;
  LONGLONG at_ = 0;
  int video_ = -1, audio_ = -1;
  int width_ = 0, height_ = 0;  // the movie's picture size
  AVCodecContext* videoCodec_ = nullptr;
  AVCodecContext* audioCodec_ = nullptr;
  SwsContext* scaler_ = nullptr;
  uint8_t* picture_ = nullptr;  // the converted picture, before its rows are copied out
  int pictureStride_ = 0;
  SwrContext* resampler_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* videoFrame_ = nullptr;
  AVFrame* audioFrame_ = nullptr;
  REFERENCE_TIME duration_ = 0;
  REFERENCE_TIME soundEnd_ = 0;  // where the played sound ends
  REFERENCE_TIME soundStreamEnd_ = 0;  // where the container says it ends (0: it does not)
  std::unique_ptr<MpegAudio> mpeg_;
  int mpegRate_ = 0;
  std::vector<BYTE> scratch_;
  int earliest_ = -1;  // the played stream whose first stamp comes first
  std::mutex readLock_;
  Lane lanes_[2];  // pictures, sound
  bool ended_ = false;  // the file is read to its end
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
