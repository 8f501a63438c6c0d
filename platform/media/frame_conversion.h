// Decoded pictures and sound in the shapes the graph hands on: pictures as
// bottom-up 24-bit rows at the movie's size, sound as interleaved 16-bit
// PCM at the stream's rate and channels.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/macros.h>
}

#include <cstdint>
#include <vector>

#include "platform/dshow.h"

struct SwsContext;
struct SwrContext;

namespace platform::media {

class FrameConverter {
 public:
  FrameConverter() = default;
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;
  ~FrameConverter() {
    ClosePictures();
    CloseSound();
  }

  // One picture, scaled to `width` x `height` where its size differs, as
  // rows of `pitch` bytes into `out`, bottom row first.
  bool ConvertPicture(const AVFrame* frame, int width, int height, BYTE* out, int pitch);
  // One block of sound as interleaved 16-bit PCM at `channels` and `rate`.
  bool ConvertSound(AVFrame* frame, int channels, int rate, std::vector<BYTE>* out);

  void ClosePictures();
  void CloseSound();

 private:
  SwsContext* scaler_ = nullptr;
  std::uint8_t* picture_ = nullptr;  // the converted picture, before its rows are copied out
  int pictureStride_ = 0;
  SwrContext* resampler_ = nullptr;
};

}  // namespace platform::media
