// The played streams of an open movie file (its best picture stream and its
// best sound stream) and what their stamps mean as stream times of the
// movie: shared by the open, the measurement of the ends, the seeks and the
// packet lanes.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>

#include "platform/dshow.h"

namespace platform::media {

// Stream times beyond this (about 3.5 years) are taken as missing.
constexpr REFERENCE_TIME kLatestTime = REFERENCE_TIME{1} << 60;

struct MovieStreams {
  AVFormatContext* format = nullptr;
  int video = -1, audio = -1;

  // The file's first stamp in libavformat's base (0 when it gives none).
  int64_t StartStamp() const {
    return format && format->start_time != AV_NOPTS_VALUE ? format->start_time : 0;
  }
  REFERENCE_TIME StartOffset() const {
    if (!format) return 0;
    return format->start_time == AV_NOPTS_VALUE ? 0 : av_rescale(format->start_time, 10, 1);
  }
  // 0 for the picture stream, 1 for the sound stream, -1 for any other.
  int Which(int stream) const { return stream == video ? 0 : (stream == audio ? 1 : -1); }

  REFERENCE_TIME FrameTime() const {
    AVRational r = format->streams[video]->avg_frame_rate;
    if (r.num <= 0 || r.den <= 0) r = format->streams[video]->r_frame_rate;
    if (r.num <= 0 || r.den <= 0) return 400000;
    return av_rescale(10000000, r.den, r.num);
  }

  // A time stamp in the stream's base as a stream time of the movie, or
  // false when there is none or it is out of all reason.
  bool StreamTime(int64_t value, int stream, REFERENCE_TIME* out) const {
    if (value == AV_NOPTS_VALUE) return false;
    AVRational base = format->streams[stream]->time_base;
    if (base.num <= 0 || base.den <= 0) return false;
    // |value| * num / den * 10^7 must stay inside 64 bits.
    if (value > 0 ? av_rescale(value, base.num, base.den) > kLatestTime / 10000000
                  : av_rescale(-value, base.num, base.den) > kLatestTime / 10000000)
      return false;
    *out = av_rescale_q(value, base, AVRational{1, 10000000}) - StartOffset();
    return true;
  }
};

}  // namespace platform::media
