// Graph steps of this build: releasing the pixels a draw-target source
// holds when its last graph goes, and refilling a graph from a picture of
// its own size.
#pragma once

struct GraphSource;
struct BasicImage;

// Draw-target sources only: every piece's texture is released and cleared,
// so the texture list's own release skips it. Always 0.
int ReleaseGraphSourceImage(GraphSource* source);

// Writes the whole image into the graph at (0, 0). -1, with the graph and
// the settings untouched, for a bad handle or an image of another size.
// With the top-left-pixel setting on, the image's pixel (0, 0) is the
// transparent colour for this transfer only.
int RefillGraphFromImage(BasicImage* image, int graph);
