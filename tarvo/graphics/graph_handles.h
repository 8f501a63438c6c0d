// Graph handles and graph sources. A graph is the engine's drawable image,
// named by an ObjectHandle of kind graph. Its GraphRecord shows a rectangle
// of a shared, reference-counted GraphSource that owns the pixels: device
// textures (a grid of texture pieces) on the Direct3D path, one MEMIMG on
// the software path. Also the graph-creation settings and the split of
// large images into several textures.
#pragma once

#include <cstdint>

#include "platform/d3d9.h"
#include "tarvo/core/handles.h"
#include "tarvo/image/basic_image.h"
#include "tarvo/image/memimg.h"

struct GraphReloadSource;

struct GraphImageKind {
  std::uint8_t hardware;     // pixels in device textures
  std::uint8_t alpha;
  std::uint8_t drawable;     // may become the draw target
  std::uint8_t memImage;     // software path
  std::uint8_t dynamic;      // default pool, filled through a system-memory twin
  std::uint8_t compressed;   // 0 plain, 1-5 DXT1-5, 6-7 float kinds
  std::uint8_t mipLevels;
  std::uint8_t transColor;   // a format with 1-bit alpha for the transparent colour
  std::uint8_t colorBits;    // 16 or 32
  std::uint8_t blendImage;   // always 0 here
  std::uint8_t palette;      // 8-bit palettized memory image
  std::uint8_t msType, msQuality;  // always 0
};

// One cell of a source's texture grid.
struct TexturePiece {
  IDirect3DTexture9* texture;
  IDirect3DTexture9* staging;  // system-memory twin of a dynamic source
  IDirect3DSurface9* surface;  // level 0 of the texture
  IDirect3DSurface9* msTarget;  // always null here
  IDirect3DSurface9* depth;     // always null here
  int x, y;                     // place in the source image
  int width, height;            // image pixels the piece holds
  int textureWidth, textureHeight;
};

// Which part of which piece a graph shows.
struct GraphDrawCorner {
  float x, y, u, v;
};
struct GraphDrawEntry {
  int xOffset, yOffset;  // inside the graph
  int texX, texY;        // inside the piece's texture
  int width, height;
  GraphDrawCorner corners[4];   // top-left, top-right, bottom-left, bottom-right
  std::uint8_t onDiagonal[4];   // corner on or above the bottom-left/top-right diagonal
  TexturePiece* piece;
};

struct GraphSource {
  int refCount;
  int formatCode;  // TextureFormatIndex, or 18-21 on the software path
  GraphImageKind kind;
  std::uint32_t transColor;  // 0x00RRGGBB
  int width, height;
  MEMIMG image;      // software path
  int mipCount;      // Direct3D path
  int pieceCount;
  TexturePiece* pieces;  // in the same block, after the record
};

struct GraphRecord {
  HandleRecord record;  // handle and check id
  int* lostFlag;        // set to 1 when the graph is deleted
  int movie;            // -1 when none
  GraphReloadSource* reload;
  int reloadX, reloadY;
  GraphSource* source;
  int srcX, srcY;       // place in the source
  int width, height;
  MEMIMG view;          // software path: the source's MEMIMG over this rectangle
  int entryCount;       // Direct3D path
  GraphDrawEntry* entries;
};

constexpr int kGraphTableSize = 32768;
extern HandleTable GraphTable;

// Graph-creation settings (reset with the draw settings).
struct GraphCreateSettings {
  int colorDepth;    // 0 = the screen's
  int drawable;
  int transColorFlag;
  int alpha;
  int dynamic;
  std::uint32_t transColor;  // 0x00RRGGBB
  int noImageAlphaOnTransfer;
  int movie;
  int wholeTextureMode;  // on for good once a movie graph was made
  int topLeftTransColor;  // a refilled picture's pixel (0, 0) is its transparent colour
};
extern GraphCreateSettings g_graphCreate;
void ResetGraphCreateSettings();  // keeps the whole-texture mode

int SetGraphCreateColorDepth(int bits);
int GetGraphCreateColorDepth();
int SetGraphCreateDrawableFlag(int flag);
int GetGraphCreateDrawableFlag();
int SetGraphCreateTransColorFlag(int flag);
int GetGraphCreateTransColorFlag();
int SetGraphCreateAlphaFlag(int flag);
int GetGraphCreateAlphaFlag();
int SetGraphCreateDynamicFlag(int flag);
int GetGraphCreateDynamicFlag();
int SetGraphCreateTransColor(int r, int g, int b);
int SetUseImageAlphaOnTransfer(int flag);
int GetGraphCreateMovieFlag();

ObjectHandle AllocGraphRecord();
GraphRecord* FindGraphRecord(ObjectHandle handle);
int IsGraphHandleValid(ObjectHandle handle);
int SetupGraphImage(int mipLevels, ObjectHandle handle, int width, int height, int alpha,
                    int palette, int compressedKind);
ObjectHandle MakeBlankGraph(int width, int height);
ObjectHandle MakeGraphForImage(const BasicImage* image, const BasicImage* alphaImage);
ObjectHandle DeriveSubGraph(int x, int y, int width, int height, ObjectHandle handle);
int FreeGraphHandle(ObjectHandle handle);
int DeleteAllGraphs();
int SetGraphLostFlagPointer(ObjectHandle handle, int* flag);
// TextureFormatIndex for a kind; *is32 (may be null) = depth not 16.
int SelectTextureFormatIndex(const GraphImageKind* kind, int* is32);
const ColorFormat* GetGraphTextureColorFormat(int alpha, int transColor, int is32Bit, int drawable);
// Texture sizes along one axis; the count. `sizes` holds at least 32.
int SplitTextureSize(int size, int single, int* sizes);

int EndGraphicsSystem();
int ReleaseDeviceResources();
