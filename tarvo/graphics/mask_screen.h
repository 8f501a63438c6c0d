// Mask screens: while one is active every draw lands on a work surface, and
// after the draw the touched rectangle is copied back into the real draw
// target only where a screen-sized byte mask lets it through. This engine
// makes no mask screen and no mask handle, so the hooks stay inert; they keep
// their meaning for the callers around every draw, target change, device
// restart and shut-down.
#pragma once

#include <cstdint>

#include "platform/d3d9.h"
#include "tarvo/core/geometry.h"
#include "tarvo/core/handles.h"
#include "tarvo/image/memimg.h"

inline constexpr int kMaskHandleCount = 512;

struct MaskScreenState {
  int created;       // a mask screen exists
  int requested;     // masked drawing is asked for (1 after the draw-settings reset)
  int active;        // requested and created: what the drawing paths test
  int flushPending;  // compose the whole draw area before the next change
  int nesting;       // BeginMaskedDraw calls not yet ended
  int reverse;       // pass where the mask byte is non-zero instead of zero
  unsigned char* bitmap;
  int pitch;
  int width, height;
  // Software path.
  MEMIMG workImage;
  int workImageMade;
  MEMIMG* realTargetImage;
  // Direct3D path.
  IDirect3DTexture9* maskTexture;
  int maskTextureWidth, maskTextureHeight;
  IDirect3DTexture9* screenTexture;
  IDirect3DSurface9* screenSurface;
  IDirect3DSurface9* realTargetSurface;
};

struct MaskHandleRecord {
  int checkId;
  void* data;
  int used;
};

extern MaskScreenState g_maskScreen;
extern MaskHandleRecord g_maskHandles[kMaskHandleCount];

int IsMaskScreenActive();
int ActivateMaskScreen(int flag);
int BeginMaskedDraw(const IntRect* rect);
int EndMaskedDraw(const IntRect* rect);
int CreateMaskScreenBuffers(int createdFlag);
int ReleaseMaskScreenBuffers();
int RestoreMaskScreen();
int EndMaskScreen();
int DeleteMaskHandle(ObjectHandle handle);
int DeleteAllMaskHandles();
// The draw-settings reset: masked drawing requested, nothing active.
void ResetMaskScreenFlags();
