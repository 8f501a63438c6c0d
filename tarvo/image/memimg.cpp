// Memory images: set-up, views, release, raw fills and the run table and
// pre-multiplied copy that whole-image writes rebuild.
#include "tarvo/image/memimg.h"

#include <cstdint>
#include <cstring>

#include "tarvo/core/geometry.h"
#include "tarvo/core/memory.h"
#include "tarvo/graphics/screen_mode.h"
#include "tarvo/image/color_format.h"
#include "tarvo/image/pixel_convert.h"
#include "tarvo/softrender/vector_rows.h"

namespace {

// Frees every buffer the store owns. Pixels handed in from outside are left alone, and palette2
// only points into the second half of the palette block, so it is cleared but not freed. The store
// struct itself is freed by the caller.
void FreeStoreBuffers(MemImgStore* store) {
  if (store->pixels && !store->externalPixels) FreeMemory(store->pixels);
  if (store->premul) FreeMemory(store->premul);
  if (store->MemImgRunTable) FreeMemory(store->MemImgRunTable);
  if (store->palette) FreeMemory(store->palette);
  store->pixels = nullptr;
  store->premul = nullptr;
  store->MemImgRunTable = nullptr;
  store->palette = nullptr;
  store->palette2 = nullptr;
}

// Bytes of pitch * rows, or -1 when that does not fit an allocation.
int BufferSize(int64_t pitch, int64_t rows) {
  // The product is taken in 64 bits, so it cannot wrap before the check. For example, pitch 40000
  // and 60000 rows give 2.4e9, which is above INT32_MAX, so the result is -1.
  const int64_t size = pitch * rows;
  if (pitch < 0 || rows < 0 || size > INT32_MAX) return -1;
  return static_cast<int>(size);
}

// Sorts one pixel into a run class for the run table. A palettized pixel is checked by its index
// byte against the low byte of the key. An alpha pixel is sorted by its alpha byte: 0 is
// transparent, 255 is opaque, anything else is alpha. Otherwise the whole pixel value is compared
// with the colour key.
int RunClass(const MemImgStore* store, const uint8_t* pixel) {
  if (store->palettized) {
    return pixel[0] == (store->transparentColor & 0xFF) ? kMemImgRunTransparent : kMemImgRunOpaque;
  }
  if (store->alpha) {
    // Alpha pixels take four bytes. The 16-bit kind keeps its alpha in the third byte, above the
    // 5-6-5 colour, and the 32-bit kind keeps it in the fourth.
    const uint8_t a = store->formatKind == MemImgKind32 ? pixel[3] : pixel[2];
    return a == 0 ? kMemImgRunTransparent : (a == 255 ? kMemImgRunOpaque : kMemImgRunAlpha);
  }
  uint32_t value, key = store->transparentColor;
  if (store->formatKind == MemImgKind32) {
    std::memcpy(&value, pixel, 4);
  } else {
    uint16_t v16;
    std::memcpy(&v16, pixel, 2);
    value = v16;
    key &= 0xFFFF;  // a 16-bit colour, as the kernels compare it
  }
  return value == key ? kMemImgRunTransparent : kMemImgRunOpaque;
}

}  // namespace

int SetupMemImg(MEMIMG* image, int width, int height, int pitch, uint32_t transparentColor,
                int formatKind, int palettized, int alpha, int workBuffers, void* externalPixels) {
  // An image already marked valid is refused, so a live store is never overwritten and lost.
  if (image->valid == kMemImgValid) return -1;
  if (width < 0 || height < 0 || formatKind < 0 || formatKind > MemImgKindChannel16) return -1;
  // Everything allocated here is freed again on failure, so a failed set-up
  // leaves nothing attached to the image.
  MemImgStore* store = static_cast<MemImgStore*>(TV_ALLOC_CLEARED(sizeof(MemImgStore)));
  if (!store) return -1;
  // Channel kinds take neither a palette nor alpha, and a palette rules out alpha. The flags are
  // then forced to 0 or 1 because they index the format table.
  if (formatKind == MemImgKindChannel8 || formatKind == MemImgKindChannel16) {
    palettized = 0;
    alpha = 0;
  }
  if (palettized) alpha = 0;
  palettized = palettized ? 1 : 0;
  alpha = alpha ? 1 : 0;

  store->refCount = 1;
  store->width = width;
  store->height = height;
  store->transparentColor = transparentColor;
  store->formatKind = formatKind;
  store->palettized = palettized;
  store->alpha = alpha;
  if (palettized) {
    // The 2048 bytes hold two 1024-byte palettes, and palette2 is the second half.
    store->palette = static_cast<uint8_t*>(TV_ALLOC_CLEARED(2048));
    if (!store->palette) {
      FreeMemory(store);
      return -1;
    }
    store->palette2 = store->palette + 1024;
  }
  const int bpp = MemImgBytesPerPixel(formatKind, palettized, alpha);
  const int64_t rowBytes = static_cast<int64_t>(width) * bpp;
  int64_t actualPitch = pitch;
  // A pitch of -1 asks for the row bytes rounded up to a multiple of 16. For example, width 10 at
  // 2 bytes gives 20, which rounds up to 32.
  if (pitch == -1) actualPitch = (rowBytes + 15) & ~int64_t{15};
  const int64_t r = pitch == -1 ? rowBytes : pitch;
  // This finds the smallest power of two that is not below r. The exponent is kept only when the
  // pitch equals that power. Width 10 at 2 bytes gives pitch 32, which equals 2^5, so the exponent
  // is 5. Width 24 gives 48 against 64, so the exponent is -1.
  int64_t power = 1;
  int n = 0;
  while (power < r) {
    power <<= 1;
    ++n;
  }
  const int pixelBytes = BufferSize(actualPitch, height);
  // This refuses a pitch shorter than one row, and a buffer too big for a single allocation.
  if (actualPitch < rowBytes || pixelBytes < 0) {
    FreeStoreBuffers(store);
    FreeMemory(store);
    return -1;
  }
  store->pitch = static_cast<int>(actualPitch);
  store->pitchExponent = actualPitch == power ? n : -1;
  store->colorFormat = GetMemImgColorFormat(formatKind, alpha, palettized);

  if (externalPixels) {
    store->pixels = static_cast<uint8_t*>(externalPixels);
    store->externalPixels = 1;
  } else {
    // At least one byte is asked for, so an empty image still gets its own buffer.
    store->pixels = static_cast<uint8_t*>(TV_ALLOC(pixelBytes > 0 ? pixelBytes : 1));
    if (!store->pixels) {
      FreeStoreBuffers(store);
      FreeMemory(store);
      return -1;
    }
  }
  if (workBuffers) {
    bool ok = true;
    // The premultiplied copy mirrors the pixel buffer byte for byte, so it has the same size and
    // pitch.
    if (alpha) {
      store->premul = static_cast<uint8_t*>(TV_ALLOC(pixelBytes > 0 ? pixelBytes : 1));
      ok = store->premul != nullptr;
    }
    if (ok && formatKind != MemImgKindChannel8) {
      // A row of the run table needs at most width run bytes plus its end byte. The extra room per
      // row covers that.
      const int runBytes = BufferSize(static_cast<int64_t>(width) + 5, height);
      store->MemImgRunTable = runBytes < 0 ? nullptr : static_cast<uint8_t*>(TV_ALLOC(runBytes > 0 ? runBytes : 1));
      ok = store->MemImgRunTable != nullptr;
    }
    if (!ok) {
      FreeStoreBuffers(store);
      FreeMemory(store);
      return -1;
    }
  }

  // The image is marked valid and linked to its store only after every allocation has succeeded.
  image->valid = kMemImgValid;
  image->width = width;
  image->height = height;
  image->pixels = store->pixels;
  image->premulPixels = store->premul;
  image->store = store;
  return 0;
}

// Returns a pointer into a static table, so callers share it and must not free it. Kinds outside
// the range give null.
const ColorFormat* GetMemImgColorFormat(int formatKind, int alpha, int palettized) {
  if (formatKind < 0 || formatKind > MemImgKindChannel16) return nullptr;
  // One static format per kind, alpha and palette combination, built on first use.
  static ColorFormat formats[4][2][2];
  static bool built = false;
  if (!built) {
    for (int a = 0; a < 2; ++a) {
      for (int pal = 0; pal < 2; ++pal) {
        // With a palette the colour formats describe 8-bit indices. A 16-bit kind with alpha
        // becomes a 32-bit pixel, with the alpha in bits 16 to 23.
        const int depth16 = pal ? 8 : (a ? 32 : 16);
        InitColorFormatFromMasks(&formats[MemImgKind16][a][pal], depth16, 0xF800, 0x7E0, 0x1F, a ? 0xFF0000u : 0);
        InitColorFormatFromMasks(&formats[MemImgKind32][a][pal], pal ? 8 : 32, 0xFF0000, 0xFF00, 0xFF,
                                 a ? 0xFF000000u : 0);
      }
    }
    for (int a = 0; a < 2; ++a) {
      for (int pal = 0; pal < 2; ++pal) {
        // The channel formats do not depend on the alpha or palette flags. Every channel mask
        // covers the whole 8- or 16-bit value.
        for (int kind = MemImgKindChannel8; kind <= MemImgKindChannel16; ++kind) {
          ColorFormat& f = formats[kind][a][pal];
          const int bits = kind == MemImgKindChannel8 ? 8 : 16;
          const uint32_t mask = kind == MemImgKindChannel8 ? 0xFFu : 0xFFFFu;
          f = ColorFormat{};
          f.bitDepth = static_cast<uint16_t>(bits);
          f.bytesPerPixel = static_cast<uint16_t>(bits / 8);
          f.redWidth = f.greenWidth = f.blueWidth = f.alphaWidth = static_cast<uint8_t>(bits);
          f.redMask = f.greenMask = f.blueMask = f.alphaMask = mask;
          f.unusedMask = 0;
        }
      }
    }
    built = true;
  }
  return &formats[formatKind][alpha ? 1 : 0][palettized ? 1 : 0];
}

int SetupScreenMemImg(MEMIMG* image, int width, int height, int formatKind) {
  // Clearing first drops any earlier valid mark, so SetupMemImg accepts the image. Any screen
  // depth other than 16 picks the 32-bit kind.
  std::memset(image, 0, sizeof *image);
  if (formatKind == -1) formatKind = GetScreenDepthBits() == 16 ? MemImgKind16 : MemImgKind32;
  return SetupMemImg(image, width, height, -1, 0, formatKind, 0, 0, 0, nullptr);
}

// A view shares the source store and adds one reference, which ReleaseMemImg later gives back. A
// rectangle not wholly inside the source leaves dest untouched.
void MakeMemImgView(MEMIMG* dest, const MEMIMG* src, int x, int y, int width, int height) {
  if (!IsMemImgValid(src)) return;
  // An empty or negative size would give a view the kernels walk backwards.
  if (x < 0 || y < 0 || width <= 0 || height <= 0) return;
  if (static_cast<int64_t>(x) + width > src->width || static_cast<int64_t>(y) + height > src->height) return;
  MemImgStore* store = src->store;
  // For example, x 3 and y 2 at 4 bytes per pixel with pitch 64 give an offset of 12 + 128 = 140
  // bytes.
  const int64_t offset =
      static_cast<int64_t>(x) * MemImgBytesPerPixel(store) + static_cast<int64_t>(y) * store->pitch;
  dest->valid = kMemImgValid;
  dest->width = width;
  dest->height = height;
  dest->pixels = src->pixels + offset;
  // A view gets a premultiplied pointer only when both the store and the source view have one.
  dest->premulPixels = store->premul && src->premulPixels ? src->premulPixels + offset : nullptr;
  dest->store = store;
  store->refCount += 1;
}

int IsMemImgValid(const MEMIMG* image) {
  return image && image->valid == kMemImgValid && image->store ? 1 : 0;
}

// Each image and view holds one reference. The buffers go when the last one is released. The image
// is then marked invalid, so a second release does nothing and set-up may run on it again.
void ReleaseMemImg(MEMIMG* image) {
  if (!image || image->valid != kMemImgValid) return;
  MemImgStore* store = image->store;
  if (store) {
    store->refCount -= 1;
    if (store->refCount <= 0) {
      FreeStoreBuffers(store);
      FreeMemory(store);
    }
  }
  image->store = nullptr;
  image->valid = 0;
}

void FillMemImgRect(MEMIMG* image, const IntRect* rect, uint32_t value) {
  if (!IsMemImgValid(image)) return;
  // A null rectangle means the whole image. Any rectangle is clipped to the image before filling.
  IntRect area = rect ? *rect : IntRect{0, 0, image->width, image->height};
  const IntRect bounds{0, 0, image->width, image->height};
  ClipRect(&area, &bounds);
  const int w = area.right - area.left;
  const int h = area.bottom - area.top;
  if (w <= 0 || h <= 0) return;
  const MemImgStore* store = image->store;
  const int bpp = MemImgBytesPerPixel(store);
  if (bpp != 1 && bpp != 2 && bpp != 4) return;
  uint8_t* row = image->pixels + static_cast<int64_t>(area.top) * store->pitch +
                 static_cast<int64_t>(area.left) * bpp;
  if (bpp == 1) {
    for (int y = 0; y < h; ++y, row += store->pitch) std::memset(row, static_cast<int>(value & 0xFF), w);
    return;
  }
  if (bpp == 4) {
    FillRows32(row, store->pitch, w, h, value);
    return;
  }
  // 16-bit pixels two at a time, the odd last one of a row on its own.
  const uint16_t v = static_cast<uint16_t>(value);
  // Multiplying by 0x10001 puts the 16-bit pixel in both halves of a word, and w/2 words cover the
  // even part of each row. With w 5, two words fill four pixels and the loop below writes the
  // fifth.
  FillRows32(row, store->pitch, w / 2, h, v * 0x10001u);
  if (w & 1) {
    for (int y = 0; y < h; ++y, row += store->pitch) std::memcpy(row + (w - 1) * 2, &v, 2);
  }
}

// Each row becomes a series of run bytes followed by kMemImgRunEnd. The class sits in the top two
// bits and the length minus one in the low six, so a run is cut at 64 pixels. A row of 100 opaque
// pixels gives runs of 64 and 36.
void BuildMemImgRunTable(MemImgStore* store) {
  if (!store->MemImgRunTable) return;
  const int bpp = MemImgBytesPerPixel(store);
  uint8_t* out = store->MemImgRunTable;
  for (int y = 0; y < store->height; ++y) {
    const uint8_t* row = store->pixels + static_cast<int64_t>(y) * store->pitch;
    int x = 0;
    while (x < store->width) {
      const int type = RunClass(store, row + x * bpp);
      int length = 1;
      while (length < 64 && x + length < store->width && RunClass(store, row + (x + length) * bpp) == type) {
        ++length;
      }
      *out++ = static_cast<uint8_t>((type << 6) | (length - 1));
      x += length;
    }
    *out++ = kMemImgRunEnd;
  }
}

// Each colour channel is multiplied by alpha and shifted right by 8, and alpha itself is kept. For
// 32-bit, a channel of 255 at alpha 255 becomes 254.
void BuildMemImgPremul(MemImgStore* store) {
  if (!store->premul || !store->alpha) return;
  for (int y = 0; y < store->height; ++y) {
    const uint8_t* src = store->pixels + static_cast<int64_t>(y) * store->pitch;
    uint8_t* dst = store->premul + static_cast<int64_t>(y) * store->pitch;
    for (int x = 0; x < store->width; ++x) {
      uint32_t v;
      std::memcpy(&v, src + x * 4, 4);
      uint32_t out;
      if (store->formatKind == MemImgKind32) {
        const uint32_t a = v >> 24;
        out = (v & 0xFF000000u) | ((((v >> 16) & 0xFF) * a >> 8) << 16) |
              ((((v >> 8) & 0xFF) * a >> 8) << 8) | ((v & 0xFF) * a >> 8);
      } else {
        const uint32_t a = (v >> 16) & 0xFF;
        const uint32_t c = v & 0xFFFF;
        // Each 5-6-5 field is multiplied in place and masked eight bits higher, so the shift keeps
        // the field's top bits. Full green (63) at alpha 128 gives 0x3F000, which masks to 0x3E000
        // and shifts to 0x3E0, so green becomes 31.
        const uint32_t m = (((c & 0xF800) * a) & 0xF80000) | (((c & 0x7E0) * a) & 0x7E000) |
                           (((c & 0x1F) * a) & 0x1F00);
        out = (v & 0xFFFF0000u) | (m >> 8);
      }
      std::memcpy(dst + x * 4, &out, 4);
    }
  }
}

namespace {

// Whether a rectangle of w x h at (x, y) lies inside an area of the size.
bool RectInside(int64_t x, int64_t y, int64_t w, int64_t h, int64_t areaW, int64_t areaH) {
  return x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= areaW && y + h <= areaH;
}

// The transparent colour as the converter reads it, 0x00RRGGBB. A 16-bit
// store holds it as a 5-6-5 value; its channels are widened by repeating
// their top bits, so the pure colours (0 and 255 channels) come back exactly.
uint32_t TransparentAsRgb(const MemImgStore* store) {
  const uint32_t t = store->transparentColor;
  // For example, the key 0xF800 gives red 31, which widens to 248 | 7 = 255, and the result is
  // 0xFF0000.
  if (store->formatKind != MemImgKind16 || store->palettized) return t & 0xFFFFFF;
  const uint32_t r = (t >> 11) & 31, g = (t >> 5) & 63, b = t & 31;
  return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

}  // namespace

int WriteBasicImageToMemImg(const BasicImage* image, const BasicImage* alphaImage, MEMIMG* target, int srcX,
                            int srcY, int width, int height, int destX, int destY, int transparentToAlpha) {
  if (!image || !IsMemImgValid(target)) return -1;
  MemImgStore* store = target->store;
  // The converter does not clip: both rectangles must lie inside their images.
  if (!RectInside(srcX, srcY, width, height, image->width, image->height) ||
      !RectInside(destX, destY, width, height, target->width, target->height)) {
    return -1;
  }
  if (alphaImage && !RectInside(srcX, srcY, width, height, alphaImage->width, alphaImage->height)) return -1;
  const IntRect srcRect{srcX, srcY, srcX + width, srcY + height};
  int result;
  if (store->formatKind == MemImgKindChannel8 || store->formatKind == MemImgKindChannel16) {
    // Channel stores are filled by a plain conversion, with no alpha source and no colour key.
    result = ConvertPixelRect(target->pixels, store->pitch, store->colorFormat, image->pixels, image->pitch,
                              &image->format, nullptr, 0, nullptr, destX, destY, &srcRect, 0, 0, 0, 0, 1, 1, 0, 0);
  } else {
    result = ConvertPixelRect(target->pixels, store->pitch, store->colorFormat, image->pixels, image->pitch,
                              &image->format, alphaImage ? alphaImage->pixels : nullptr,
                              alphaImage ? alphaImage->pitch : 0, alphaImage ? &alphaImage->format : nullptr, destX,
                              destY, &srcRect, 0, transparentToAlpha, TransparentAsRgb(store), 0, 0, 0, 0, 0);
  }
  if (result < 0) return result;
  // Without an alpha image, a palettized store takes its entry count from the converter's result
  // plus one.
  if (!alphaImage && store->palettized) store->paletteEntryCount = result + 1;
  if (store->palettized && store->palette) {
    for (int i = 0; i < 256; ++i) {
      const uint8_t* e = &image->format.palette[i * 4];  // blue, green, red, alpha
      if (store->formatKind == MemImgKind32) {
        const uint32_t v = e[0] | e[1] << 8 | e[2] << 16;
        std::memcpy(store->palette + i * 4, &v, 4);
      } else {
        // The source palette is stored as blue, green, red. A 16-bit store packs it to 5-6-5: red
        // 0xFF, green 0x80 and blue 0x40 give 0xF800 | 0x400 | 8 = 0xFC08.
        const uint16_t v = static_cast<uint16_t>((e[2] >> 3) << 11 | (e[1] >> 2) << 5 | e[0] >> 3);
        std::memcpy(store->palette + i * 2, &v, 2);
      }
    }
    std::memcpy(store->palette2, store->palette, 1024);
  }
  // Every write marks the run table and the premultiplied copy stale. They are rebuilt only when
  // the write covers the whole image, which with the inside check means a write at 0, 0. After a
  // partial write they stay invalid.
  store->runTableValid = 0;
  store->premulValid = 0;
  if (width != target->width || height != target->height) return 0;
  if ((store->formatKind == MemImgKind16 || store->formatKind == MemImgKind32) && store->MemImgRunTable) {
    BuildMemImgRunTable(store);
    store->runTableValid = 1;
  }
  if (store->alpha && store->premul) {
    BuildMemImgPremul(store);
    store->premulValid = 1;
  }
  return 0;
}

int CopyMemImgRect(MEMIMG* dest, const MEMIMG* src, const IntRect* srcRect, int destX, int destY) {
  if (!IsMemImgValid(dest) || !IsMemImgValid(src)) return -1;
  const IntRect r = srcRect ? *srcRect : IntRect{0, 0, src->width, src->height};
  // The sizes are taken in 64 bits, so right minus left cannot wrap. The copy does not clip and
  // does not touch the cache flags of dest.
  const int64_t w = static_cast<int64_t>(r.right) - r.left, h = static_cast<int64_t>(r.bottom) - r.top;
  if (!RectInside(r.left, r.top, w, h, src->width, src->height) ||
      !RectInside(destX, destY, w, h, dest->width, dest->height)) {
    return -1;
  }
  return ConvertPixelRect(dest->pixels, dest->store->pitch, dest->store->colorFormat, src->pixels,
                          src->store->pitch, src->store->colorFormat, nullptr, 0, nullptr, destX, destY, &r, 0, 0, 0,
                          0, 0, 0, 0, 0);
}
