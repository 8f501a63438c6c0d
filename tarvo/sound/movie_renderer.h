// The engine's DirectShow video renderer: takes 24-bit RGB with a
// VIDEOINFOHEADER format, keeps the last frame top row first in a buffer of
// its own and raises a new-frame flag for the movie layer.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/dshow.h"

extern const CLSID CLSID_MovieRenderer;

class MovieRenderer : public T_CBaseVideoRenderer {
 public:
  explicit MovieRenderer(HRESULT* result);
  ~MovieRenderer() override;

  HRESULT SetMediaType(const T_CMediaType* type) override;
  HRESULT DoRenderSample(IMediaSample* sample) override;
  HRESULT CheckMediaType(const T_CMediaType* type) override;

  // Held by DoRenderSample, SetMediaType and whoever reads the buffer.
  std::mutex frameLock;
  std::uint8_t* frameBuffer = nullptr;
  std::atomic<std::int32_t> newFrame{0};
  std::int32_t bottomUp = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t pitch = 0;
};

// Null when it cannot be allocated (the result is then left as it was);
// else the result is set to 0. The new filter has no references.
MovieRenderer* CreateMovieRenderer(IUnknown* outer, HRESULT* result);
