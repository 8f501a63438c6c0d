// The blend tables of the software kernels: built once at graphics start-up
// (and the border table whenever a blend graph is selected), then only read.
// Every kernel addresses a scale-table row through its entry for a
// difference of 0 (MemImgScaleRow), so it indexes it with the signed
// difference itself.
#pragma once

#include <cstdint>

// [p][j] = p * (j - 255) / 255, truncated toward zero; entry 511 unused.
extern int32_t MemImgScaleTable[256][512];
// [a][b] = a * b / 255, truncated.
extern int32_t MemImgProductTable[256][256];
// [k * 4096 + m * 64 + c] = (k * m + (63 - k) * c) / 63, truncated.
extern uint8_t MemImgMixTable[64 * 64 * 64];
// The threshold a blend image's byte is read through (its weight).
extern uint8_t MemImgBorderTable[256];

int BuildMemImgBlendTables();
void SetMemImgBlendImageBorder(int parameter, int range);

// Row p of the scale table, pointing at difference 0: row[d] for -255..255.
inline const int32_t* MemImgScaleRow(int p) { return &MemImgScaleTable[p][255]; }
// Block p >> 2 of the mix table: block[s * 64 + d].
inline const uint8_t* MemImgMixBlock(int p) { return &MemImgMixTable[(p >> 2) * 4096]; }
