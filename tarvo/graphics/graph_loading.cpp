// Loading pictures into graphs, transfers into existing graphs, colour
// fills, reload sources and the restore after a device restart.
#include "tarvo/graphics/graph_loading.h"

#include <cstring>

#include "platform/cp932.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/file_access.h"
#include "tarvo/core/log.h"
#include "tarvo/core/memory.h"
#include "tarvo/graphics/device_textures.h"
#include "tarvo/graphics/draw_target_access.h"
#include "tarvo/graphics/graph_handles.h"
#include "tarvo/graphics/graphics_device.h"
#include "tarvo/graphics/graphics_hooks.h"
#include "tarvo/graphics/screen_mode.h"
#include "tarvo/image/color_format.h"
#include "tarvo/image/picture_loader.h"
#include "tarvo/image/pixel_convert.h"
#include "tarvo/softrender/blit.h"

namespace {

// Graphs get their pixels here from picture files, pictures in memory or BasicImages. Each loader
// decodes into an image and optional alpha image, mirrors them if asked, writes them into a graph
// through TransferImageToGraphCore, and then records a GraphReloadSource so the same pixels can be
// written again later. Reload sources are reference-counted blocks that several graphs can share.
// RestoreGraphs runs after the device is rebuilt: it calls a registered handler, or else walks the
// graph table refilling every graph from its source, and then reloads model textures and rebuilds
// fonts. A file that does not decode as a picture is opened as a movie instead.
void (*g_restoreHandler)() = nullptr;
// Stays 1 once any handler was registered, even a null one; RestoreGraphs decides by the pointer,
// so a null handler still falls back to RestoreGraphsFromSources.
int g_restoreHandlerSet = 0;

// Copies an image record and its pixels into `at`; the bytes used.
int CopyImageInto(unsigned char* at, const BasicImage* image, BasicImage** out) {
  // The copy's record sits at `at` with its pixels directly after it, so the whole copy lives
  // inside the caller's block and is freed with it.
  auto* copy = reinterpret_cast<BasicImage*>(at);
  *copy = *image;
  int bytes = ComputeBasicImageByteSize(image);
  copy->pixels = at + sizeof(BasicImage);
  if (bytes > 0 && image->pixels) std::memcpy(copy->pixels, image->pixels, bytes);
  *out = copy;
  return static_cast<int>(sizeof(BasicImage)) + bytes;
}

// Room a CopyImageInto copy needs: the record plus its pixel bytes, or 0 for a null image.
int ImageBlockBytes(const BasicImage* image) {
  return image ? static_cast<int>(sizeof(BasicImage)) + ComputeBasicImageByteSize(image) : 0;
}

// Frees only images that hold pixels, so a zero-initialised pair, or one whose alpha was never
// loaded, can be passed safely.
void FreePair(BasicImage* image, BasicImage* alpha) {
  if (image->pixels) FreeBasicImage(image);
  if (alpha->pixels) FreeBasicImage(alpha);
}

// Mirrors a loaded picture (and its alpha picture) when the caller asked
// for flip 1.
void FlipPairIfAsked(BasicImage* image, BasicImage* alpha, int flip) {
  // Any flip value other than 1 leaves the pair as loaded.
  if (flip != 1) return;
  FlipBasicImageHorizontal(image);
  if (alpha->pixels) FlipBasicImageHorizontal(alpha);
}

// A picture in memory with its optional alpha picture, mirrored if asked.
bool LoadMemPicturePair(const void* picture, int size, const void* alphaPicture, int alphaSize, int flip,
                        BasicImage* image, BasicImage* alpha) {
  if (LoadPictureWithAlpha(nullptr, picture, size, 1, alphaPicture, alphaSize, kAlphaFromMemory, image, alpha, 0) < 0)
    return false;
  FlipPairIfAsked(image, alpha, flip);
  return true;
}

}  // namespace

// The pointer is cleared before the count drops, so the record never points at a freed block. The
// names and copies live in the same allocation, so one FreeMemory frees them all.
void DropGraphReloadSource(GraphRecord* record) {
  GraphReloadSource* r = record->reload;
  record->reload = nullptr;
  if (r && --r->refCount <= 0) FreeMemory(r);
}

int SetGraphReloadSource(ObjectHandle handle, const char* fileName, const void* picture, int pictureSize,
                         const void* alphaPicture, int alphaSize, const BasicImage* image,
                         const BasicImage* alphaImage, int flip, ObjectHandle shareFrom) {
  GraphRecord* rec = FindGraphRecord(handle);
  if (!rec) return -1;
  // The old source is dropped first, so a failed allocation below leaves the graph with no reload
  // source at all.
  DropGraphReloadSource(rec);
  // A stale handle must not lend another graph's picture: full validation.
  if (shareFrom != -1) {
    GraphRecord* from = FindGraphRecord(shareFrom);
    // Sharing with itself or with an unknown handle falls through to the copy branches. Sharing
    // from a graph that has no source leaves this one without a source too.
    if (from && from != rec) {
      rec->reload = from->reload;
      if (rec->reload) rec->reload->refCount++;
      return 0;
    }
  }
  GraphReloadSource* r = nullptr;
  if (fileName) {
    char full[260];
    // When the name cannot be resolved, the given name is kept, cut to 259 characters.
    if (ResolveFullPath(fileName, full, nullptr) != 0) {
      std::strncpy(full, fileName, sizeof full - 1);
      full[sizeof full - 1] = 0;
    }
    int len = static_cast<int>(std::strlen(full));
    // One cleared block: the record, then the NUL-terminated full path.
    r = static_cast<GraphReloadSource*>(TV_ALLOC_CLEARED(static_cast<int>(sizeof *r) + len + 1));
    if (!r) {
      WriteLog(SJIS("転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n"));
      return -1;
    }
    r->fileName = reinterpret_cast<char*>(r + 1);
    std::memcpy(r->fileName, full, len + 1);
  } else if (picture) {
    // The alpha picture is kept only when both its pointer is given and its size is positive. It
    // is stored straight after the picture in the same block.
    int a = alphaPicture ? alphaSize : 0;
    r = static_cast<GraphReloadSource*>(TV_ALLOC_CLEARED(static_cast<int>(sizeof *r) + pictureSize + a));
    if (!r) {
      WriteLog(SJIS("転送する画像データを保存するメモリ領域の確保に失敗しました\n"));
      return -1;
    }
    r->picture = reinterpret_cast<unsigned char*>(r + 1);
    std::memcpy(r->picture, picture, pictureSize);
    r->pictureSize = pictureSize;
    if (a > 0) {
      r->alphaPicture = r->picture + pictureSize;
      std::memcpy(r->alphaPicture, alphaPicture, a);
      r->alphaPictureSize = a;
    }
  } else if (image) {
    int bytes = ImageBlockBytes(image) + ImageBlockBytes(alphaImage);
    // Keep the copied image records aligned.
    int head = (static_cast<int>(sizeof *r) + 15) & ~15;
    // The 16 spare bytes cover the padding inserted before the alpha copy. The header is rounded
    // up to a multiple of 16, so a 36-byte record would start the first copy at offset 48.
    r = static_cast<GraphReloadSource*>(TV_ALLOC_CLEARED(head + bytes + 16));
    if (!r) {
      WriteLog(SJIS("転送する基本イメージを保存するメモリ領域の確保に失敗しました\n"));
      return -1;
    }
    unsigned char* at = reinterpret_cast<unsigned char*>(r) + head;
    int used = CopyImageInto(at, image, &r->image);
    // The alpha copy starts at the next 16-byte boundary after the first copy, for example at
    // offset 112 when the first copy used 100 bytes.
    if (alphaImage) CopyImageInto(at + ((used + 15) & ~15), alphaImage, &r->alphaImage);
  } else {
    // None of the kinds was given, so the graph keeps no reload source. An unsuccessful
    // ShareGraphReloadSource ends here too.
    return 0;
  }
  r->flip = flip;
  r->refCount = 1;
  rec->reload = r;
  return 0;
}

int ShareGraphReloadSource(ObjectHandle handle, ObjectHandle shareFrom) {
  return SetGraphReloadSource(handle, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, shareFrom);
}

int TransferImageToGraphAt(BasicImage* image, BasicImage* alphaImage, int x, int y, ObjectHandle handle) {
  GraphRecord* rec = FindGraphRecord(handle);
  if (!g_graphics.started || !rec) return -1;
  // The offset is kept so that a restore repeats this same transfer.
  rec->reloadX = x;
  rec->reloadY = y;
  // The graph's rectangle is taken from the image at (x, y), sized to the graph.
  IntRect r = {x, y, x + rec->width, y + rec->height};
  return TransferImageToGraphCore(handle, nullptr, nullptr, nullptr, &r, 0, 0, 0, image, alphaImage,
                                  rec->source ? rec->source->kind.blendImage : 0,
                                  g_graphCreate.noImageAlphaOnTransfer ? 0 : 1, 0);
}

int TransferImageRectToGraph(BasicImage* image, BasicImage* alphaImage, const IntRect* rect, int destX, int destY,
                             ObjectHandle handle) {
  GraphRecord* rec = FindGraphRecord(handle);
  if (!g_graphics.started || !rec || !image) return -1;
  IntRect whole = {0, 0, image->width, image->height};
  const IntRect* r = rect ? rect : &whole;
  // Records where the image origin lies relative to the graph: a rect starting at left 10 drawn at
  // destX 4 gives reloadX 6. With no rect, the whole image goes in and the offset is 0.
  rec->reloadX = rect ? rect->left - destX : 0;
  rec->reloadY = rect ? rect->top - destY : 0;
  return TransferImageToGraphCore(handle, nullptr, nullptr, nullptr, r, destX, destY, 0, image, alphaImage,
                                  rec->source ? rec->source->kind.blendImage : 0,
                                  g_graphCreate.noImageAlphaOnTransfer ? 0 : 1, 0);
}

int TransferImageToGraph(BasicImage* image, BasicImage* alphaImage, ObjectHandle handle) {
  int w = 0, h = 0;
  if (!image || GetGraphExtent(handle, &w, &h) != 0) return -1;
  // Plain transfers require the image, and the alpha image if given, to match the graph's size
  // exactly.
  if (image->width != w || image->height != h) return -1;
  if (alphaImage && (alphaImage->width != w || alphaImage->height != h)) return -1;
  UpdateColorFormatUnusedMask(&image->format);
  if (alphaImage) UpdateColorFormatUnusedMask(&alphaImage->format);
  return TransferImageToGraphAt(image, alphaImage, 0, 0, handle);
}

ObjectHandle MakeGraphFromImage(BasicImage* image, BasicImage* alphaImage) {
  if (!image) return -1;
  UpdateColorFormatUnusedMask(&image->format);
  if (alphaImage) UpdateColorFormatUnusedMask(&alphaImage->format);
  ObjectHandle h = MakeGraphForImage(image, alphaImage);
  if (h == -1) return -1;
  // A graph whose first fill fails is freed, so the caller never receives an empty graph.
  if (TransferImageToGraphAt(image, alphaImage, 0, 0, h) != 0) {
    FreeGraphHandle(h);
    return -1;
  }
  return h;
}

ObjectHandle LoadPictureCoreToGraph(const char* path, int, int flip) {
  if (!g_graphics.started || !path) return -1;
  WaitWhileInactive();
  BasicImage image{}, alpha{};
  // The second argument is ignored. A negative result means the file is not a picture, and the
  // movie path below is tried.
  int loaded = LoadPictureWithAlpha(path, nullptr, 0, 0, nullptr, 0, kAlphaFromFile, &image, &alpha, 0);
  if (loaded >= 0) {
    FlipPairIfAsked(&image, &alpha, flip);
    ObjectHandle h = MakeGraphFromImage(&image, alpha.pixels ? &alpha : nullptr);
    // The reload source is recorded only for a graph that was made. The decoded pair is freed in
    // both cases, since the graph holds its own pixels.
    if (h != -1) SetGraphReloadSource(h, path, nullptr, 0, nullptr, 0, nullptr, nullptr, flip, -1);
    FreePair(&image, &alpha);
    return h;
  }
  // Opening the file only tells a missing file apart from one that failed to decode, so each gets
  // its own log line.
  FileHandle f = OpenEngineFile(path, 0, 0, 0);
  if (!f) {
    WriteLogFormat(SJIS("グラフィックファイル %s がありません"), path);
    return -1;
  }
  CloseEngineFile(f);
  // Movie graphs need their own creation settings. The caller's settings are saved here and put
  // back after the graph is made.
  GraphCreateSettings saved = g_graphCreate;
  int w = 0, hgt = 0, rightAlpha = 0, own = 0;
  int movie = OpenMovieForGraph(path, &w, &hgt, &rightAlpha, &own);
  if (movie == -1) {
    WriteLogFormat(SJIS("右記のグラフィックファイルのロードに失敗しました：%s "), path);
    return -1;
  }
  int depth = GetScreenDepthBits();
  // The screen's depth, or 16 bits when it is unknown. The movie graph is dynamic and has no
  // transparent colour, and it is drawable only when `own` is set and the movie carries no
  // right-half alpha.
  g_graphCreate.colorDepth = depth ? depth : 16;
  g_graphCreate.movie = 1;
  g_graphCreate.transColorFlag = 0;
  g_graphCreate.dynamic = 1;
  g_graphCreate.drawable = own && !rightAlpha ? 1 : 0;
  g_graphCreate.wholeTextureMode = 1;
  ObjectHandle h = AllocGraphRecord();
  // A movie with its alpha in the right half makes a graph half its width, for example 320 wide
  // for a 640-wide frame, and with alpha.
  int ok = SetupGraphImage(1, h, rightAlpha ? w / 2 : w, hgt, rightAlpha, 0, 0) == 0;
  // The whole-texture mode is the one setting that survives the restore, so it stays on after the
  // first movie graph.
  int whole = g_graphCreate.wholeTextureMode;
  g_graphCreate = saved;
  g_graphCreate.wholeTextureMode = whole;
  if (!ok) {
    WriteLogFormat(SJIS("右記のグラフィックファイルの格納用グラフィック領域の作成に失敗しました：%s"), path);
    CloseMovieOfGraph(movie);
    return -1;
  }
  // Movie graphs get no reload source; their pixels come from the movie's frame callback.
  FindGraphRecord(h)->movie = movie;
  SetMovieFrameCallbackForGraph(movie, h);
  return h;
}

// The flag only changes an argument that LoadPictureCoreToGraph ignores; pictures loaded this way
// are never mirrored.
ObjectHandle LoadPictureToGraph(const char* path, int flag) { return LoadPictureCoreToGraph(path, flag ? 0 : 1, 0); }

ObjectHandle LoadMemPictureToGraph(const void* picture, int size, const void* alphaPicture, int alphaSize, int,
                                   int flip) {
  if (!g_graphics.started || !picture) return -1;
  BasicImage image{}, alpha{};
  if (!LoadMemPicturePair(picture, size, alphaPicture, alphaSize, flip, &image, &alpha)) return -1;
  ObjectHandle h = MakeGraphFromImage(&image, alpha.pixels ? &alpha : nullptr);
  if (h != -1) SetGraphReloadSource(h, nullptr, picture, size, alphaPicture, alphaSize, nullptr, nullptr, flip, -1);
  FreePair(&image, &alpha);
  return h;
}

int ReloadMemPictureToGraph(const void* picture, int size, ObjectHandle handle, const void* alphaPicture,
                            int alphaSize, int, int flip) {
  if (!g_graphics.started || !picture) return -1;
  BasicImage image{}, alpha{};
  if (!LoadMemPicturePair(picture, size, alphaPicture, alphaSize, flip, &image, &alpha)) return -1;
  // Reloading writes into an existing graph, so the picture must be the graph's size. The reload
  // source changes only when the transfer succeeded.
  int result = TransferImageToGraph(&image, alpha.pixels ? &alpha : nullptr, handle);
  if (result == 0) SetGraphReloadSource(handle, nullptr, picture, size, alphaPicture, alphaSize, nullptr, nullptr, flip, -1);
  FreePair(&image, &alpha);
  return result;
}

int ReloadImageToGraph(BasicImage* image, ObjectHandle handle) {
  int result = TransferImageToGraph(image, nullptr, handle);
  // A copy of the image is stored, so the caller may free its image afterwards.
  if (result == 0) SetGraphReloadSource(handle, nullptr, nullptr, 0, nullptr, 0, image, nullptr, 0, -1);
  return result;
}

int FillGraphWithColor(ObjectHandle handle, int r, int g, int b, int a) {
  GraphRecord* rec = FindGraphRecord(handle);
  if (!rec || !rec->source) return -1;
  // Each channel is clamped to 0..255: (300, -5, 128, 255) becomes 0xFFFF0080 in the D3DCOLOR
  // below.
  auto clamp = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
  r = clamp(r);
  g = clamp(g);
  b = clamp(b);
  a = clamp(a);
  if (!rec->source->kind.hardware) {
    IntRect all = {0, 0, rec->width, rec->height};
    // The software path paints the graph's view of the source with the screen colour; the alpha
    // value is not used there.
    PaintMemImgRect(&rec->view, &all, MakeScreenColor(r, g, b));
    return 0;
  }
  IDirect3DDevice9* d = g_graphics.device;
  if (!d) return -1;
  // A device graph that cannot be drawn to is left unchanged, and 0 is still returned.
  if (!rec->source->kind.drawable) return 0;
  D3DCOLOR color = (static_cast<D3DCOLOR>(a) << 24) | (static_cast<D3DCOLOR>(r) << 16) |
                   (static_cast<D3DCOLOR>(g) << 8) | static_cast<D3DCOLOR>(b);
  for (int i = 0; i < rec->entryCount; ++i) {
    const GraphDrawEntry& e = rec->entries[i];
    // Each entry fills only the part of its piece's level-0 surface that this graph shows, so
    // other graphs sharing the source keep their pixels.
    RECT rc = {e.texX, e.texY, e.texX + e.width, e.texY + e.height};
    d->ColorFill(e.piece->surface, &rc, color);
  }
  return 0;
}

int RegisterGraphRestoreHandler(void (*handler)()) {
  g_restoreHandler = handler;
  g_restoreHandlerSet = 1;
  return 0;
}

int HasGraphRestoreHandler() { return g_restoreHandlerSet; }

int RestoreGraphs() {
  if (g_restoreHandler) {
    g_restoreHandler();
  } else {
    RestoreGraphsFromSources();
  }
  // Model textures and fonts are rebuilt after the graphs in every case, even when a registered
  // handler did the graphs.
  ReloadModelTextures();
  RecreateAllFonts();
  return 0;
}

void RestoreGraphsFromSources() {
  WriteLog(SJIS("グラフィックを復帰します\n"));
  BasicImage image{}, alpha{};
  // The last decoded picture pair is kept across iterations, so graphs sharing one reload source
  // decode it only once.
  int held = 0;
  const GraphReloadSource* heldFrom = nullptr;  // the file or memory source whose pictures are held
  for (int i = 0; i < GraphTable.highWater; ++i) {
    auto* rec = reinterpret_cast<GraphRecord*>(GraphTable.slots[i]);
    if (!rec || !rec->reload) continue;
    GraphReloadSource* r = rec->reload;
    BasicImage* use = nullptr;
    BasicImage* useAlpha = nullptr;
    if (r->fileName || r->picture) {
      // A held picture is reused when the file name is the same (by strcmp), or the memory picture
      // and alpha pointers are the same, and the flip also matches. Image-kind sources in between
      // do not reset what is held.
      bool same = held && heldFrom &&
                  ((r->fileName && heldFrom->fileName && std::strcmp(r->fileName, heldFrom->fileName) == 0) ||
                   (r->picture && heldFrom->picture == r->picture && heldFrom->alphaPicture == r->alphaPicture)) &&
                  heldFrom->flip == r->flip;
      if (!same) {
        FreePair(&image, &alpha);
        held = 0;
        heldFrom = nullptr;
        int loaded = r->fileName
                         ? LoadPictureWithAlpha(r->fileName, nullptr, 0, 0, nullptr, 0, kAlphaFromFile, &image, &alpha,
                                                0)
                         : LoadPictureWithAlpha(nullptr, r->picture, r->pictureSize, 1, r->alphaPicture,
                                                r->alphaPictureSize, kAlphaFromMemory, &image, &alpha, 0);
        if (loaded < 0) {
          if (r->fileName) {
            WriteLogFormat(SJIS("ファイル:%s がロードできませんでした"), r->fileName);
          } else {
            WriteLogFormat(SJIS("メモリからの画像データのローができませんでした"));
          }
          // A source that no longer loads skips only this graph. Nothing is held afterwards, so
          // the next file source decodes afresh.
          continue;
        }
        if (r->flip == 1) {
          FlipBasicImageHorizontal(&image);
          if (alpha.pixels) FlipBasicImageHorizontal(&alpha);
        }
        held = 1;
        heldFrom = r;
      }
      use = &image;
      useAlpha = alpha.pixels ? &alpha : nullptr;
    } else {
      use = r->image;
      useAlpha = r->alphaImage;
    }
    // The handle is rebuilt from the slot index and the record's check id, and the stored offset
    // repeats the graph's last transfer.
    if (use)
      TransferImageToGraphAt(use, useAlpha, rec->reloadX, rec->reloadY,
                             MakeObjectHandle(i, rec->record.checkId, HANDLE_GRAPH));
  }
  // Frees the last held pair. Image-kind sources were used in place and stay with their reload
  // blocks.
  FreePair(&image, &alpha);
  WriteLog(SJIS("グラフィックの復帰が完了しました\n"));
}
