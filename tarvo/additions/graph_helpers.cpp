#include "tarvo/additions/graph_helpers.h"

#include "tarvo/graphics/draw_target_access.h"
#include "tarvo/graphics/graph_handles.h"
#include "tarvo/graphics/graph_loading.h"
#include "tarvo/image/basic_image.h"
#include "tarvo/image/color_format.h"
#include "tarvo/image/pixel_convert.h"

int ReleaseGraphSourceImage(GraphSource* source) {
  if (!source || !source->kind.drawable) return 0;
  if (source->kind.hardware) {
    for (int i = 0; i < source->pieceCount; ++i) {
      TexturePiece& piece = source->pieces[i];
      if (piece.texture) piece.texture->Release();
      piece.texture = nullptr;
    }
  }
  // The software path keeps no picture by pointer beside the source's own
  // memory image, which the caller releases.
  return 0;
}

int RefillGraphFromImage(BasicImage* image, int graph) {
  if (!image) return -1;
  int width = 0, height = 0;
  if (GetGraphExtent(graph, &width, &height) != 0) return -1;
  if (width != image->width || height != image->height) return -1;
  UpdateColorFormatUnusedMask(&image->format);
  // The transfer reads the colour from the graph's source, which was made
  // with the setting: both take the pixel's colour for the transfer.
  GraphRecord* record = FindGraphRecord(graph);
  GraphSource* source = record ? record->source : nullptr;
  const unsigned savedSetting = g_graphCreate.transColor;
  const unsigned savedSource = source ? source->transColor : 0;
  if (g_graphCreate.topLeftTransColor) {
    g_graphCreate.transColor = ReadBasicImagePixelARGB(image, 0, 0) & 0xFFFFFFu;
    if (source) source->transColor = g_graphCreate.transColor;
  }
  const int result = TransferImageToGraphAt(image, nullptr, 0, 0, graph);
  g_graphCreate.transColor = savedSetting;
  if (source) source->transColor = savedSource;
  return result == 0 ? 0 : -1;
}
