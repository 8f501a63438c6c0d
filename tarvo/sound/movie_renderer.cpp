// The movie renderer filter. The streaming thread copies each sample into
// the frame buffer under the frame lock; the movie layer reads the buffer
// under the same lock, so a media-type change never frees a buffer that is
// being read.
#include "tarvo/sound/movie_renderer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "tarvo/core/memory.h"

const CLSID CLSID_MovieRenderer = {0x71771540, 0x2017, 0x11CF, {0xAE, 0x26, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};

namespace {
constexpr int kMaxSide = 16384;
}

MovieRenderer::MovieRenderer(HRESULT* result) : T_CBaseVideoRenderer(CLSID_MovieRenderer, nullptr, nullptr, result) {}

MovieRenderer::~MovieRenderer() {
  if (frameBuffer) FreeMemory(frameBuffer);
  frameBuffer = nullptr;
}

HRESULT MovieRenderer::CheckMediaType(const T_CMediaType* type) {
  if (!type) return E_POINTER;
  if (!(type->formattype == FORMAT_VideoInfo)) return E_INVALIDARG;
  if (!(type->majortype == MEDIATYPE_Video) || !(type->subtype == MEDIASUBTYPE_RGB24)) return E_FAIL;
  return S_OK;
}

HRESULT MovieRenderer::SetMediaType(const T_CMediaType* type) {
  // The header is checked before its sizes are used.
  if (!type || !type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER)) return VFW_E_TYPE_NOT_ACCEPTED;
  BITMAPINFOHEADER h;
  std::memcpy(&h, type->pbFormat + offsetof(VIDEOINFOHEADER, bmiHeader), sizeof h);
  if (h.biWidth <= 0 || h.biWidth > kMaxSide || h.biHeight == 0 || h.biHeight < -kMaxSide ||
      h.biHeight > kMaxSide || h.biBitCount != 24)
    return VFW_E_TYPE_NOT_ACCEPTED;
  std::int32_t w = h.biWidth;
  std::int32_t rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  std::int32_t rowBytes = (w * 3 + 3) & ~3;
  std::lock_guard<std::mutex> hold(frameLock);
  if (frameBuffer) FreeMemory(frameBuffer);
  frameBuffer = static_cast<std::uint8_t*>(TV_ALLOC(rowBytes * rows));
  width = w;
  height = rows;
  pitch = rowBytes;
  bottomUp = h.biHeight > 0 ? 1 : 0;
  newFrame.store(0, std::memory_order_release);
  return frameBuffer ? S_OK : E_OUTOFMEMORY;
}

HRESULT MovieRenderer::DoRenderSample(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  std::lock_guard<std::mutex> hold(frameLock);
  if (!frameBuffer) return S_OK;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return S_OK;
  // Only the bytes the sample holds are read.
  std::int64_t available = std::clamp<std::int64_t>(sample->GetActualDataLength(), 0, sample->GetSize());
  for (std::int32_t row = 0; row < height; ++row) {
    std::int64_t from = static_cast<std::int64_t>(row) * pitch;
    if (from >= available) break;
    std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(pitch, available - from));
    std::int32_t to = bottomUp ? height - 1 - row : row;
    std::memcpy(frameBuffer + static_cast<std::ptrdiff_t>(to) * pitch, data + from, n);
  }
  newFrame.store(1, std::memory_order_release);
  return S_OK;
}

MovieRenderer* CreateMovieRenderer(IUnknown*, HRESULT* result) {
  auto* renderer = new (std::nothrow) MovieRenderer(result);
  if (renderer && result) *result = S_OK;
  return renderer;
}
