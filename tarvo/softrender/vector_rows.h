// Whole rows of the blit and fill variants that have a vector form: the
// plain copy, the constant-weight blends of modes 1, 2 and 3 with an opaque
// source, sprites with alpha, and the solid and mode-1 fills. Each row is
// built for the processor's widest vector unit and for the baseline, and the
// loader picks one once per process; both compute exactly what the
// single-pixel code does (the tables' values, the packed carries).
#pragma once

#include <cstddef>
#include <cstdint>

// Copies `bytes` from s to d; the two must not overlap.
void CopyPixelRow(uint8_t* d, const uint8_t* s, size_t bytes);
// The same for h rows at once (pitches in bytes).
void CopyPixelRows(uint8_t* d, int64_t dPitch, const uint8_t* s, int64_t sPitch, size_t bytes, int h);
// d[i] = s[i / 2] for n pixels (a row stretched to twice its width); s and d
// must not overlap.
void DoubleRow32(uint8_t* d, const uint8_t* s, int n);
void DoubleRow16(uint8_t* d, const uint8_t* s, int n);

// 32-bit pixels. A pixel equal to `key` is left alone when `trans` is set.
// Mode 1: d + floor((c - d) * p / 256) per channel, the fourth byte kept.
void BlendRow32(const uint8_t* s, uint8_t* d, int w, int p, bool trans, uint32_t key);
// Mode 10: the same step towards the inverted source, 255 - c.
void InvertedBlendRow32(const uint8_t* s, uint8_t* d, int w, int p, bool trans, uint32_t key);
// Mode 11: the same step towards d * c >> 8.
void ProductBlendRow32(const uint8_t* s, uint8_t* d, int w, int p, bool trans, uint32_t key);
// Mode 1 with a source with alpha: d + floor((c - d) * p * a / 65536), an
// alpha of 255 taken as 256 when `trans` is set; the fourth byte kept.
void AlphaBlendRow32(const uint8_t* s, uint8_t* d, int w, int p, bool trans);
// Whole-word forms: the average, the full-strength packed add and subtract.
enum WordRowOp : int { kWordAverage = 0, kWordAdd = 1, kWordSub = 2 };
// h rows at once (pitches in bytes).
void WordRows32(const uint8_t* s, int64_t sPitch, uint8_t* d, int64_t dPitch, int w, int h, int op, bool trans,
                uint32_t key);
// Modes 2 and 3: the packed add (or subtract) of the source weighed by the
// product table, p * c / 255.
void ScaledAddRow32(const uint8_t* s, uint8_t* d, int w, int p, bool sub, bool trans, uint32_t key);
// Sprites with alpha: alpha 255 copies the word, anything else is
// d + floor((c - d) * a / 256) per channel with the fourth byte kept.
void AlphaOverRow32(const uint8_t* s, uint8_t* d, int w);
// The same without the copy of opaque pixels: d + floor((c - d) * a / 256)
// for every pixel (an alpha of 255 included), the fourth byte kept.
void AlphaWeighRow32(const uint8_t* s, uint8_t* d, int w);
void FillRow32(uint8_t* d, int w, uint32_t color);
void FillRows32(uint8_t* d, int64_t pitch, int w, int h, uint32_t color);
// The mode-1 fill: (c * p + d * (256 - p)) >> 8 per channel, the fourth byte kept.
void BlendFillRow32(uint8_t* d, int w, uint32_t color, int p);
// The mode-11 fill: ((d * c >> 8) * p + d * (256 - p)) >> 8 per channel.
void ProductFillRow32(uint8_t* d, int w, uint32_t color, int p);

// RGB565 pixels; `key` is the 16-bit transparent colour.
// Mode 1 through the mix table: (k * c + (63 - k) * d) / 63 with k = p >> 2.
void MixRow16(const uint8_t* s, uint8_t* d, int w, int p, bool trans, uint32_t key);
// Modes 10 and 11 through the scale table: df + trunc(p * (x - df) / 255)
// with x = max - c or x = df * c >> bits per field.
void InvertedBlendRow16(const uint8_t* s, uint8_t* d, int w, int p, bool trans, uint32_t key);
void ProductBlendRow16(const uint8_t* s, uint8_t* d, int w, int p, bool trans, uint32_t key);
// The mode-11 fill: the same step towards df * c >> bits.
void ProductFillRow16(uint8_t* d, int w, uint32_t color, int p);
void ScaledAddRow16(const uint8_t* s, uint8_t* d, int w, int p, bool sub, bool trans, uint32_t key);
// The mode-1 fill through the scale table: d + trunc(p * (c - d) / 255).
void BlendFillRow16(uint8_t* d, int w, uint32_t color, int p);
