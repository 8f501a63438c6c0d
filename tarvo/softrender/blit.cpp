// The plain and the scaled blit: the checks, clipping and addressing made
// once per call, before the variant's loop runs (blit_loops.h).
#include "tarvo/softrender/blit.h"

#include <climits>
#include <cstring>

#include "tarvo/core/geometry.h"
#include "tarvo/image/memimg_tables.h"
#include "tarvo/softrender/blit_loops.h"
#include "tarvo/softrender/kernel_state.h"

KernelDrawState g_KernelDrawState = {0, 255, 0xFFFFFFu, {0, 0, 0, 0}};

namespace {

// The palette of a palettized source, copied at the start of each call.
alignas(4) uint8_t KernelPaletteCopy[1024];

int ClampInt(int64_t v) { return v < INT_MIN ? INT_MIN : (v > INT_MAX ? INT_MAX : static_cast<int>(v)); }

// The variant of a call, or false when the call draws nothing.
bool ChooseVariant(const MEMIMG* dest, const MEMIMG* src, int transFlag, const MEMIMG* blend,
                   BlitChoice* choice, BlitContext* ctx) {
  if (!IsMemImgValid(dest) || !IsMemImgValid(src)) return false;
  const MemImgStore* ds = dest->store;
  const MemImgStore* ss = src->store;
  if (ss->formatKind != ds->formatKind) return false;
  if (ds->palettized || ds->alpha) return false;
  if (ds->formatKind != MemImgKind16 && ds->formatKind != MemImgKind32) return false;
  const KernelDrawState& st = g_KernelDrawState;
  int mode = st.blendMode;
  if (!(mode >= 0 && mode <= 4) && mode != 10 && mode != 11) return false;
  const int p = st.blendParam < 0 ? 0 : (st.blendParam > 255 ? 255 : st.blendParam);
  const bool palettized = ss->palettized != 0;
  if ((mode == 1 || mode == 2) && p == 0) return false;
  if (mode == 3 && p == 0 && !palettized) return false;
  if (palettized && !ss->palette) return false;
  // The blend image is read one byte per source pixel: it has to cover the source.
  if (blend && (!IsMemImgValid(blend) || blend->width < src->width || blend->height < src->height)) return false;
  if (mode == 1 && p == 255) mode = 0;

  choice->kind = ds->formatKind;
  choice->src = palettized ? BlitSrcPalette : (ss->alpha == 1 ? BlitSrcAlpha : BlitSrcDirect);
  choice->mode = mode;
  choice->blend = blend != nullptr;
  choice->bright = !IsPlainBrightColor(st.brightColor);
  choice->trans = transFlag != 0;
  choice->fast = BlitFastNone;
  if (choice->src != BlitSrcAlpha && !choice->blend && !choice->bright) {
    if (mode == 1 && p == 128) choice->fast = BlitFastAverage;
    if ((mode == 2 || mode == 3) && p == 255) choice->fast = BlitFastFull;
  }

  ctx->p = p;
  ctx->product = MemImgProductTable[p];
  ctx->scale = MemImgScaleRow(p);
  ctx->mix = MemImgMixBlock(p);
  ctx->bright[0] = MemImgProductTable[st.brightColor & 0xFF];
  ctx->bright[1] = MemImgProductTable[(st.brightColor >> 8) & 0xFF];
  ctx->bright[2] = MemImgProductTable[(st.brightColor >> 16) & 0xFF];
  ctx->border = MemImgBorderTable;
  ctx->palette = KernelPaletteCopy;
  // An RGB565 source's transparent value is a 16-bit colour: bits above it
  // take no part, in the row forms as in the pixel loops.
  ctx->transparent = ss->transparentColor;
  if (!palettized && ds->formatKind == MemImgKind16) ctx->transparent &= 0xFFFF;
  if (palettized) {
    // All 256 entries: an index past the picture's own colours reads the
    // store's zeroed entries, not what an earlier call left here.
    std::memcpy(KernelPaletteCopy, ss->palette, ds->formatKind == MemImgKind32 ? 1024 : 512);
  }
  return true;
}

// Clips to the draw area and, so that a draw area larger than the
// destination cannot write outside it, to the destination itself.
IntRect ClipToTarget(IntRect r, const MEMIMG* dest) {
  ClipRect(&r, &g_KernelDrawState.drawArea);
  const IntRect bounds{0, 0, dest->width, dest->height};
  ClipRect(&r, &bounds);
  return r;
}

}  // namespace

void RenderMemImg(MEMIMG* dest, const MEMIMG* src, int x, int y, int transFlag, const MEMIMG* blend) {
  BlitChoice choice;
  BlitJob job{};
  if (!ChooseVariant(dest, src, transFlag, blend, &choice, &job.ctx)) return;
  const IntRect r = ClipToTarget(
      IntRect{x, y, ClampInt(static_cast<int64_t>(x) + src->width), ClampInt(static_cast<int64_t>(y) + src->height)},
      dest);
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return;
  const int64_t skipX = static_cast<int64_t>(r.left) - x;
  const int64_t skipY = static_cast<int64_t>(r.top) - y;
  const MemImgStore* ss = src->store;
  const MemImgStore* ds = dest->store;
  const int srcBpp = MemImgBytesPerPixel(ss);
  job.src = src->pixels + skipY * ss->pitch + skipX * srcBpp;
  job.srcPitch = ss->pitch;
  job.dst = dest->pixels + static_cast<int64_t>(r.top) * ds->pitch + static_cast<int64_t>(r.left) * MemImgBytesPerPixel(ds);
  job.dstPitch = ds->pitch;
  if (blend) {
    job.blend = blend->pixels + skipY * blend->store->pitch + skipX;
    job.blendPitch = blend->store->pitch;
  }
  job.w = w;
  job.h = h;
  // The run table describes the whole store, so only a view of the whole
  // store drawn unclipped may walk it.
  const bool runs = transFlag == 1 && ss->runTableValid == 1 && ss->MemImgRunTable && w == src->width &&
                    h == src->height && src->pixels == ss->pixels && src->width == ss->width &&
                    src->height == ss->height;
  const bool k32 = choice.kind == MemImgKind32;
  if (runs) {
    job.runs = ss->MemImgRunTable;
    if (k32) RunBlitRuns32(choice, job);
    else RunBlitRuns16(choice, job);
  } else {
    if (k32) RunBlitPlain32(choice, job);
    else RunBlitPlain16(choice, job);
  }
}

void RenderMemImgStretched(MEMIMG* dest, const MEMIMG* src, const IntRect* rect, int transFlag,
                           const MEMIMG* blend) {
  if (!rect) return;
  const IntRect given = *rect;
  const int left = given.left < given.right ? given.left : given.right;
  const int right = given.left < given.right ? given.right : given.left;
  const int top = given.top < given.bottom ? given.top : given.bottom;
  const int bottom = given.top < given.bottom ? given.bottom : given.top;
  const int dirX = given.left > given.right ? -1 : 1;
  const int dirY = given.top > given.bottom ? -1 : 1;
  const int64_t W = static_cast<int64_t>(right) - left;
  const int64_t H = static_cast<int64_t>(bottom) - top;
  if (W == 0 || H == 0) return;
  if (!IsMemImgValid(src) || src->width <= 0 || src->height <= 0) return;
  if (W == src->width && H == src->height && dirX == 1 && dirY == 1) {
    RenderMemImg(dest, src, left, top, transFlag, blend);
    return;
  }
  BlitChoice choice;
  BlitJob job{};
  if (!ChooseVariant(dest, src, transFlag, blend, &choice, &job.ctx)) return;
  // Of the parameter classes only the full-strength subtract has a variant
  // of its own here (it steps by the plain-copy rule).
  if (!(choice.fast == BlitFastFull && choice.mode == 3)) choice.fast = BlitFastNone;

  // 16.16 steps in 64 bits: no overflow for large rectangles, and never 0.
  int64_t stepX = (W << 16) / src->width;
  int64_t stepY = (H << 16) / src->height;
  if (stepX < 1) stepX = 1;
  if (stepY < 1) stepY = 1;
  const IntRect r = ClipToTarget(IntRect{left, top, right, bottom}, dest);
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return;
  const int64_t skipX16 = (static_cast<int64_t>(r.left) - left) << 16;
  const int64_t skipY16 = (static_cast<int64_t>(r.top) - top) << 16;
  const int64_t colSkip = skipX16 / stepX;
  const int64_t rowSkip = skipY16 / stepY;
  job.cntX0 = stepX - skipX16 % stepX;
  job.cntY0 = stepY - skipY16 % stepY;
  job.stepX = stepX;
  job.stepY = stepY;
  int64_t col = dirX > 0 ? colSkip : src->width - colSkip - 1;
  int64_t row = dirY > 0 ? rowSkip : src->height - rowSkip - 1;
  job.col0 = static_cast<int>(col < 0 ? 0 : (col >= src->width ? src->width - 1 : col));
  job.row0 = static_cast<int>(row < 0 ? 0 : (row >= src->height ? src->height - 1 : row));
  job.dirX = dirX;
  job.dirY = dirY;
  job.srcW = src->width;
  job.srcH = src->height;
  const MemImgStore* ds = dest->store;
  job.src = src->pixels;
  job.srcPitch = src->store->pitch;
  if (blend) {
    job.blend = blend->pixels;
    job.blendPitch = blend->store->pitch;
  }
  job.dst = dest->pixels + static_cast<int64_t>(r.top) * ds->pitch + static_cast<int64_t>(r.left) * MemImgBytesPerPixel(ds);
  job.dstPitch = ds->pitch;
  job.w = w;
  job.h = h;
  if (choice.kind == MemImgKind32) RunBlitStretch32(choice, job);
  else RunBlitStretch16(choice, job);
}
