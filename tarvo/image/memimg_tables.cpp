// Blend tables of the software kernels (see memimg_tables.h).
#include "tarvo/image/memimg_tables.h"

int32_t MemImgScaleTable[256][512];
int32_t MemImgProductTable[256][256];
uint8_t MemImgMixTable[64 * 64 * 64];
uint8_t MemImgBorderTable[256];

int BuildMemImgBlendTables() {
  for (int p = 0; p < 256; ++p) {
    for (int j = 0; j < 511; ++j) {
      MemImgScaleTable[p][j] = p * (j - 255) / 255;  // C++ division truncates toward zero
    }
    MemImgScaleTable[p][511] = 0;
    for (int b = 0; b < 256; ++b) {
      MemImgProductTable[p][b] = p * b / 255;
    }
  }
  for (int k = 0; k < 64; ++k) {
    for (int m = 0; m < 64; ++m) {
      for (int c = 0; c < 64; ++c) {
        MemImgMixTable[k * 4096 + m * 64 + c] = static_cast<uint8_t>((k * m + (63 - k) * c) / 63);
      }
    }
  }
  return 0;
}

void SetMemImgBlendImageBorder(int parameter, int range) {
  // The callers clamp both to 0-255; clamp again so the table stays sane.
  parameter = parameter < 0 ? 0 : (parameter > 255 ? 255 : parameter);
  range = range < 0 ? 0 : (range > 255 ? 255 : range);
  const int r = range + 1;
  const int q = 65536 / r;
  const int a = ((q + 256) * parameter) / 256;
  const int s = 256 - a;
  for (int i = 0; i < 256; ++i) {
    int value = (i * 256) / r + s;
    value = value < 0 ? 0 : (value > 255 ? 255 : value);
    MemImgBorderTable[i] = static_cast<uint8_t>(value);
  }
}
