// The MPEG audio road of the file source: a file or byte stream of MPEG
// audio is read whole into memory and walked frame by frame by the
// platform's own frame walk (as every MPEG audio road of the platform walks
// it), each frame sent to the decoder alone and played for exactly its own
// length, the decoder's sound or silence where it makes none, so the length
// measured is the length that plays.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <vector>

#include "media/frame_conversion.h"
#include "platform/dshow.h"
#include "platform/mpeg_audio.h"

namespace platform::media {

// MPEG audio is read whole into memory; larger files are refused.
constexpr std::int64_t kMaxMpegAudioBytes = std::int64_t{1} << 30;

// Reads the whole of `length` bytes behind `reader`, or of the file behind
// `pb`, into `out`; false when it is larger than kMaxMpegAudioBytes or a
// read fails.
bool ReadWholeStream(IAsyncReader* reader, LONGLONG length, std::vector<std::uint8_t>* out);
bool ReadWholeFile(AVIOContext* pb, std::vector<std::uint8_t>* out);

class MpegAudioRoad {
 public:
  // Finds the frames in `bytes` and opens their decoder into *codec (left
  // null on failure); false when there are none or no decoder opens.
  bool Open(std::vector<std::uint8_t> bytes, AVCodecContext** codec);
  int Rate() const { return rate_; }
  // The sum of the frames' lengths.
  REFERENCE_TIME Duration() const { return duration_; }

  // Starts a few frames before the one that holds `t` (a frame's sound
  // draws on the frames before it), where the push trims to the start.
  void Seek(REFERENCE_TIME t, AVCodecContext* codec);
  // Sends the next frame to the decoder; false after the last.
  bool Feed(AVCodecContext* codec, AVPacket* packet);
  // The sound of the frame sent last, exactly its length, and its time.
  bool Take(AVCodecContext* codec, AVFrame* frame, FrameConverter& converter, int channels,
            std::vector<BYTE>* out, REFERENCE_TIME* time);

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<platform::audio::MpegAudioFrame> frames_;
  std::vector<int64_t> starts_;  // each frame's first sample
  std::size_t next_ = 0;
  int owed_ = 0;  // samples of the frame sent last, not yet taken
  int64_t owedStart_ = 0;
  int rate_ = 0;
  REFERENCE_TIME duration_ = 0;
  std::vector<BYTE> scratch_;
};

}  // namespace platform::media
