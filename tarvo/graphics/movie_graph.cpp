// Graphs that show a movie: opening the movie for the picture loader, the
// frame callback that writes each new frame into the graph, and the advance
// every draw of such a graph makes first.
#include "tarvo/graphics/device_textures.h"
#include "tarvo/graphics/graph_handles.h"
#include "tarvo/graphics/graphics_device.h"
#include "tarvo/graphics/graphics_hooks.h"
#include "tarvo/sound/movie.h"

int UpdateMovieGraph(MovieRecord* movie, int graph) {
  GraphRecord* rec = FindGraphRecord(graph);
  if (!rec || !rec->source || !movie) return -1;
  BasicImage* frame = movie->currentImage;
  if (movie->theora) {
    TheoraReader* reader = movie->reader;
    IDirect3DSurface9* yuv = GetTheoraYuvSurface(reader);
    TexturePiece* piece = rec->source->pieceCount > 0 ? &rec->source->pieces[0] : nullptr;
    if (rec->source->kind.hardware && yuv && !movie->alphaHalf && piece && piece->surface && g_graphics.device) {
      if (ConvertTheoraFrame(reader, 0, 1) == 0 && !reader->surfaceConverted.load()) return 0;
      RECT area = {0, 0, movie->width, movie->height};
      g_graphics.device->StretchRect(yuv, &area, piece->surface, nullptr, D3DTEXF_NONE);
      return 0;
    }
    // No frame, no update (a frame converted earlier is still the image).
    if (ConvertTheoraFrame(reader, 1, 0) == 0 && !reader->imageConverted.load()) return 0;
    frame = GetTheoraImage(reader);
  }
  if (!frame || !frame->pixels) return -1;
  if (movie->alphaHalf) {
    // Colour in the left half, its alpha in the right half.
    BasicImage colour = *frame, alpha = *frame;
    colour.width = alpha.width = frame->width / 2;
    alpha.pixels = frame->pixels + static_cast<std::ptrdiff_t>(colour.width) * (frame->format.bitDepth / 8);
    IntRect r = {0, 0, rec->width, rec->height};
    return TransferImageToGraphCore(graph, nullptr, nullptr, nullptr, &r, 0, 0, 0, &colour, &alpha, 0, 0, 0);
  }
  IntRect r = {0, 0, rec->width, rec->height};
  return TransferImageToGraphCore(graph, nullptr, nullptr, nullptr, &r, 0, 0, 0, frame, nullptr, 0, 0, 0);
}

int OpenMovieForGraph(const char* path, int* width, int* height, int* rightHalfAlpha, int* ownDecoder) {
  ObjectHandle movie = OpenMovie(path, width, height, 0);
  MovieRecord* r = LookupMovieRecord(movie);
  if (!r) return -1;
  if (rightHalfAlpha) *rightHalfAlpha = r->alphaHalf;
  if (ownDecoder) *ownDecoder = r->theora;
  return movie;
}

int SetMovieFrameCallbackForGraph(int movie, int graph) {
  return SetMovieFrameCallback(movie, &UpdateMovieGraph, graph);
}

int CloseMovieOfGraph(int movie) { return DisposeMovie(movie); }

int AdvanceMovieOfGraph(int movie) { return AdvanceMovieFrame(movie); }
