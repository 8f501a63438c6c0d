// Decoded pictures and sound in the shapes the graph hands on: see
// frame_conversion.h. The scaler and the resampler are made at the first
// frame and kept.
#include "media/frame_conversion.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

namespace platform::media {

// swscale's packed writers store whole groups of pixels, running past the
// end of a row, and its fast paths want aligned rows: the picture is
// converted into rows of its own, aligned and with room to spare after
// each row and after the last, then copied row by row, bottom row first.
bool FrameConverter::ConvertPicture(const AVFrame* frame, int w, int h, BYTE* out, int pitch) {
  if (!picture_) {
    constexpr int kAlign = 64, kSpare = 128;
    pictureStride_ = FFALIGN(w * 3, kAlign) + kSpare;
    picture_ = static_cast<uint8_t*>(av_mallocz(static_cast<std::size_t>(pictureStride_) * h + kSpare));
    if (!picture_) return false;
  }
  scaler_ = sws_getCachedContext(scaler_, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), w,
                                 h, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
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

bool FrameConverter::ConvertSound(AVFrame* frame, int channels, int rate, std::vector<BYTE>* out) {
  if (!resampler_) {
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    if (swr_alloc_set_opts2(&resampler_, &layout, AV_SAMPLE_FMT_S16, rate, &frame->ch_layout,
                            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
        swr_init(resampler_) < 0) {
      swr_free(&resampler_);
      return false;
    }
  }
  int room = swr_get_out_samples(resampler_, frame->nb_samples);
  out->resize(static_cast<std::size_t>(std::max(room, 0)) * channels * 2);
  uint8_t* dst[1] = {out->data()};
  int n = room > 0 ? swr_convert(resampler_, dst, room, const_cast<const uint8_t**>(frame->extended_data),
                                 frame->nb_samples)
                   : 0;
  out->resize(static_cast<std::size_t>(std::max(n, 0)) * channels * 2);
  return true;
}

void FrameConverter::ClosePictures() {
  if (scaler_) sws_freeContext(scaler_);
  scaler_ = nullptr;
  av_freep(&picture_);
}

void FrameConverter::CloseSound() {
  if (resampler_) swr_free(&resampler_);
}

}  // namespace platform::media
