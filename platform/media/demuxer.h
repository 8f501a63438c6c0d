// The file source's demuxer: one file (by path, or a byte stream behind an
// IAsyncReader) with the decoders of its best picture and best sound
// stream. It is opened here (demuxer.cpp), its streams' ends are measured
// by StreamEnds (stream_ends.cpp) from the file's last bytes up to where
// its data ends (data_end.cpp), it is sought in demuxer_seek.cpp, its
// packets go to the two streams' threads through PacketLanes
// (packet_lanes.cpp), decoded frames are converted by FrameConverter
// (frame_conversion.cpp), and MPEG audio takes a road of its own
// (mpeg_audio_road.cpp).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "media/frame_conversion.h"
#include "media/movie_streams.h"
#include "media/mpeg_audio_road.h"
#include "media/packet_lanes.h"
#include "platform/dshow.h"

namespace platform::media {

class Demuxer {
 public:
  Demuxer() = default;
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;
  ~Demuxer() { Close(); }

  // Opens by path, or through `reader` when the path is empty.
  // `format` names the demuxer to use (null: probe the data).
  bool Open(const std::string& path, IAsyncReader* reader, bool soundOnly, const char* format = nullptr);
  void Close();

  bool HasVideo() const { return streams_.video >= 0; }
  bool HasAudio() const { return streams_.audio >= 0; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Channels() const { return std::min(2, audioCodec_->ch_layout.nb_channels); }
  int Rate() const { return audioCodec_->sample_rate; }
  REFERENCE_TIME FrameTime() const { return streams_.FrameTime(); }
  // Where the last picture or block of sound ends, measured from the
  // streams themselves at open (a container's own figure is an estimate,
  // or missing, or short).
  REFERENCE_TIME Duration() const { return duration_; }
  // Where the played sound ends: the container's own figure where it keeps
  // one (an Ogg stream's last granule position; the lengths of its packets
  // may not add up to it), else the one measured; 0 when not known.
  REFERENCE_TIME SoundEnd() const { return soundStreamEnd_ > 0 ? soundStreamEnd_ : soundEnd_; }

  // Before the streams' threads run, or while none does (demuxer_seek.cpp).
  void Seek(REFERENCE_TIME t);

  // Sends the stream's next packet to its decoder; false at the end of the
  // data (the decoder is then drained). Each stream's thread feeds and
  // takes only its own.
  bool Feed(bool video);
  // Streams whose packets are kept for a thread of their own; the others'
  // are dropped.
  void SetTaken(bool video, bool audio) { lanes_.SetTaken(video, audio); }
  // Takes one decoded picture as bottom-up 24-bit rows of `pitch` bytes
  // into `out`; its stream time in *time. A picture whose size differs from
  // the movie's (a stream that changes size midway) is scaled to it.
  bool TakeVideo(BYTE* out, int pitch, REFERENCE_TIME* time);
  // Takes one decoded block of sound as interleaved 16-bit PCM; *stamped
  // says whether the file gave its time (else it follows the block before).
  bool TakeAudio(std::vector<BYTE>* out, REFERENCE_TIME* time, bool* stamped);

 private:
  bool OpenMpegAudio(std::vector<std::uint8_t> bytes);
  int OpenStream(AVMediaType kind, AVCodecContext** context);
  void CloseVideo();
  void CloseAudio();
  // A decoded frame's time; one without a stamp follows the frame before.
  REFERENCE_TIME TimeOf(int lane, int64_t stamp, int stream, REFERENCE_TIME length);

  // Seeking (demuxer_seek.cpp).
  void SeekToKeyPictureBefore(REFERENCE_TIME t, int64_t target);
  void SeekStart();
  bool LandedAtOrBefore(REFERENCE_TIME t);

  // The byte stream behind an IAsyncReader, as libavformat reads it.
  static int ReadPacket(void* opaque, uint8_t* buffer, int size);
  static int64_t SeekIo(void* opaque, int64_t offset, int whence);

  MovieStreams streams_;
  AVIOContext* io_ = nullptr;
  IAsyncReader* reader_ = nullptr;
  LONGLONG length_ = 0;
  LONGLONG at_ = 0;
  int width_ = 0, height_ = 0;  // the movie's picture size
  AVCodecContext* videoCodec_ = nullptr;
  AVCodecContext* audioCodec_ = nullptr;
  FrameConverter converter_;
  AVPacket* packet_ = nullptr;
  AVFrame* videoFrame_ = nullptr;
  AVFrame* audioFrame_ = nullptr;
  REFERENCE_TIME duration_ = 0;
  REFERENCE_TIME soundEnd_ = 0;        // where the played sound ends
  REFERENCE_TIME soundStreamEnd_ = 0;  // where the container says it ends (0: it does not)
  std::unique_ptr<MpegAudioRoad> mpeg_;
  int earliest_ = -1;  // the played stream whose first stamp comes first
  PacketLanes lanes_{streams_};  // pictures, sound
};

}  // namespace platform::media
