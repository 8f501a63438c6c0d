// The file source's demuxer: the open of a file or byte stream (probing,
// the parameters a stream lacks, the decoders, the measurement of the
// ends), the feeding of each stream's decoder from its packet lane, the
// taking of decoded pictures and sound with their times, and the byte
// stream behind an IAsyncReader.
#include "media/demuxer.h"

#include <cstdarg>
#include <cstring>
#include <mutex>

#include "media/data_end.h"
#include "media/stream_ends.h"
#include "platform/win32.h"

namespace platform::media {
namespace {

constexpr int kMaxSide = 16384;
constexpr int kIoBufferSize = 32768;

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

}  // namespace

bool Demuxer::Open(const std::string& path, IAsyncReader* reader, bool soundOnly, const char* format) {
  RouteFfmpegLog();
  AVFormatContext*& file = streams_.format;
  file = avformat_alloc_context();
  if (!file) return false;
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
    file->pb = io_;
  }
  // A stream declared as MPEG audio is read by the platform's frame walk
  // from the first byte, however little of it FFmpeg would take for MPEG
  // audio; a file FFmpeg finds to be MPEG audio too.
  std::vector<std::uint8_t> bytes;
  if (reader && format && std::strcmp(format, "mp3") == 0) {
    avformat_free_context(file);  // never opened: it leaves the reader's IO alone
    file = nullptr;
    return ReadWholeStream(reader_, length_, &bytes) && OpenMpegAudio(std::move(bytes));
  }
  if (!reader) lanes_.SetPath(path);
  // libavformat would read the end of an MPEG program or transport stream
  // for a length of its own (up to 16 MB where a stream is not found
  // there): the open measures the ends itself.
  file->skip_estimate_duration_from_pts = 1;
  const AVInputFormat* forced = format ? av_find_input_format(format) : nullptr;
  if (avformat_open_input(&file, reader ? nullptr : path.c_str(), forced, nullptr) < 0) {
    file = nullptr;  // freed by the failed open
    return false;
  }
  if (IsStillPictureFormat(file->iformat)) return false;
  // An Ogg page stamps only some of its packets (from the page's granule
  // position); libavformat would stamp the others by counting on from the
  // time last sought, which is not where a page begins. Left unstamped,
  // they are placed from the next stamp the file gives.
  if (file->iformat->name && std::strcmp(file->iformat->name, "ogg") == 0) file->flags |= AVFMT_FLAG_NOFILLIN;
  if (file->iformat->name && std::strcmp(file->iformat->name, "mp3") == 0) {
    if (!ReadWholeFile(file->pb, &bytes)) return false;
    avformat_close_input(&file);
    return OpenMpegAudio(std::move(bytes));
  }
  if (avformat_find_stream_info(file, nullptr) < 0) return false;
  // The reads of the file's last bytes stop where its data ends, before
  // any padding after it.
  const int64_t dataEnd = DataEnd(file);
  bool filled = false;
  if (!soundOnly) filled = FillMissingParameters(file, AVMEDIA_TYPE_VIDEO, dataEnd);
  filled = FillMissingParameters(file, AVMEDIA_TYPE_AUDIO, dataEnd) || filled;
  // Read again from the first packet.
  if (filled) av_seek_frame(file, -1, 0, AVSEEK_FLAG_BYTE);
  if (!soundOnly) streams_.video = OpenStream(AVMEDIA_TYPE_VIDEO, &videoCodec_);
  streams_.audio = OpenStream(AVMEDIA_TYPE_AUDIO, &audioCodec_);
  if (streams_.video >= 0) {
    // The movie's size is fixed here: the decoder's own figure follows the
    // stream when its pictures change size midway.
    width_ = videoCodec_->width;
    height_ = videoCodec_->height;
    if (width_ <= 0 || height_ <= 0 || width_ > kMaxSide || height_ > kMaxSide) CloseVideo();
  }
  if (streams_.audio >= 0) {
    int ch = audioCodec_->ch_layout.nb_channels;
    if (ch <= 0 || audioCodec_->sample_rate <= 0) CloseAudio();
  }
  packet_ = av_packet_alloc();
  videoFrame_ = av_frame_alloc();
  audioFrame_ = av_frame_alloc();
  if (!packet_ || !videoFrame_ || !audioFrame_ || (streams_.video < 0 && streams_.audio < 0)) return false;
  StreamEnds ends(streams_, packet_, dataEnd);
  ends.Measure();
  duration_ = ends.Duration();
  soundEnd_ = ends.SoundEnd();
  earliest_ = ends.Earliest();
  // Taken here, before the streams' threads read the file on.
  if (streams_.audio >= 0) {
    const AVStream* st = file->streams[streams_.audio];
    REFERENCE_TIME end = 0;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && st->start_time != AV_NOPTS_VALUE &&
        st->duration <= INT64_MAX - std::max<int64_t>(st->start_time, 0) &&
        streams_.StreamTime(st->start_time + st->duration, streams_.audio, &end) && end > 0)
      soundStreamEnd_ = end;
  }
  Seek(0);
  return true;
}

void Demuxer::Close() {
  CloseVideo();
  CloseAudio();
  mpeg_.reset();
  lanes_.Clear();
  if (packet_) av_packet_free(&packet_);
  if (videoFrame_) av_frame_free(&videoFrame_);
  if (audioFrame_) av_frame_free(&audioFrame_);
  if (streams_.format) avformat_close_input(&streams_.format);
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

bool Demuxer::OpenMpegAudio(std::vector<std::uint8_t> bytes) {
  auto mpeg = std::make_unique<MpegAudioRoad>();
  if (!mpeg->Open(std::move(bytes), &audioCodec_)) return false;
  streams_.audio = 0;
  packet_ = av_packet_alloc();
  videoFrame_ = av_frame_alloc();
  audioFrame_ = av_frame_alloc();
  if (!packet_ || !videoFrame_ || !audioFrame_) return false;
  duration_ = mpeg->Duration();
  mpeg_ = std::move(mpeg);
  Seek(0);
  return true;
}

int Demuxer::OpenStream(AVMediaType kind, AVCodecContext** context) {
  const AVCodec* codec = nullptr;
  int index = av_find_best_stream(streams_.format, kind, -1, -1, &codec, 0);
  if (index < 0 || !codec) return -1;
  *context = avcodec_alloc_context3(codec);
  if (!*context) return -1;
  if (avcodec_parameters_to_context(*context, streams_.format->streams[index]->codecpar) < 0 ||
      avcodec_open2(*context, codec, nullptr) < 0) {
    avcodec_free_context(context);
    return -1;
  }
  return index;
}

void Demuxer::CloseVideo() {
  if (videoCodec_) avcodec_free_context(&videoCodec_);
  converter_.ClosePictures();
  streams_.video = -1;
}

void Demuxer::CloseAudio() {
  if (audioCodec_) avcodec_free_context(&audioCodec_);
  converter_.CloseSound();
  streams_.audio = -1;
}

// The file is read in its own order under one lock, and a packet of the
// other stream waits in that stream's lane, so each stream goes at its own
// pace.
bool Demuxer::Feed(bool video) {
  if (mpeg_) return mpeg_->Feed(audioCodec_, packet_);
  AVCodecContext* codec = video ? videoCodec_ : audioCodec_;
  AVPacket* packet = lanes_.Next(video ? 0 : 1);
  if (!packet) {
    avcodec_send_packet(codec, nullptr);
    return false;
  }
  avcodec_send_packet(codec, packet);
  av_packet_free(&packet);
  return true;
}

bool Demuxer::TakeVideo(BYTE* out, int pitch, REFERENCE_TIME* time) {
  AVFrame* frame = videoFrame_;
  for (;;) {
    if (!videoCodec_ || avcodec_receive_frame(videoCodec_, frame) < 0) return false;
    const bool ok = frame->width > 0 && frame->height > 0 && frame->width <= kMaxSide &&
                    frame->height <= kMaxSide && converter_.ConvertPicture(frame, Width(), Height(), out, pitch);
    if (ok) *time = TimeOf(0, frame->best_effort_timestamp, streams_.video, FrameTime());
    av_frame_unref(frame);
    if (ok) return true;
  }
}

bool Demuxer::TakeAudio(std::vector<BYTE>* out, REFERENCE_TIME* time, bool* stamped) {
  *stamped = true;
  if (mpeg_) return mpeg_->Take(audioCodec_, audioFrame_, converter_, Channels(), out, time);
  AVFrame* frame = audioFrame_;
  if (!audioCodec_ || avcodec_receive_frame(audioCodec_, frame) < 0) return false;
  REFERENCE_TIME given = 0;
  *stamped = streams_.StreamTime(frame->best_effort_timestamp, streams_.audio, &given);
  *time = TimeOf(1, frame->best_effort_timestamp, streams_.audio,
                 frame->sample_rate > 0 ? av_rescale(frame->nb_samples, 10000000, frame->sample_rate) : 0);
  const bool ok = converter_.ConvertSound(frame, Channels(), Rate(), out);
  av_frame_unref(frame);
  return ok;
}

REFERENCE_TIME Demuxer::TimeOf(int lane, int64_t stamp, int stream, REFERENCE_TIME length) {
  REFERENCE_TIME& next = lanes_.NextTime(lane);
  REFERENCE_TIME t = 0;
  if (!streams_.StreamTime(stamp, stream, &t)) t = next;
  next = std::min(kLatestTime, t + std::clamp<REFERENCE_TIME>(length, 0, kLatestTime));
  return t;
}

int Demuxer::ReadPacket(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<Demuxer*>(opaque);
  if (self->at_ >= self->length_) return AVERROR_EOF;
  LONG n = static_cast<LONG>(std::min<LONGLONG>(size, self->length_ - self->at_));
  if (FAILED(self->reader_->SyncRead(self->at_, n, buffer))) return AVERROR(EIO);
  self->at_ += n;
  return n;
}

int64_t Demuxer::SeekIo(void* opaque, int64_t offset, int whence) {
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

}  // namespace platform::media
