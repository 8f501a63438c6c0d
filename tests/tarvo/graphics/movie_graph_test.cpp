// Movie graphs on both paths: a Theora file that no picture loader takes
// becomes a graph of the movie's size, and every draw of it first writes the
// movie's current frame into it.
#include <gtest/gtest.h>

#include "../sound/theora_movie.h"
#include "graphics_fixture.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/draw_target.h"
#include "tarvo/graphics/draw_target_access.h"
#include "tarvo/graphics/graph_drawing.h"
#include "tarvo/graphics/graph_loading.h"
#include "tarvo/sound/movie.h"

namespace {

using movie_test::FrameLuma;

// 16-bit screens keep 5-6-5 bits: compare the bits both paths keep.
bool SameColour(std::uint32_t a, std::uint32_t b) { return (a & 0xF8F8F8) == (b & 0xF8F8F8); }

// A frame of the test movies is one flat grey: luma FrameLuma(k), neutral chroma.
std::uint32_t FrameColour(int k) {
  std::uint8_t bgr[3];
  YuvToRgbByTables(FrameLuma(k), 128, 128, bgr);
  return (static_cast<std::uint32_t>(bgr[2]) << 16) | (static_cast<std::uint32_t>(bgr[1]) << 8) | bgr[0];
}

class MovieGraphs : public GraphicsFixture {
 protected:
  void TearDown() override {
    g_system.started = 0;
    GraphicsFixture::TearDown();
  }
};

TEST_P(MovieGraphs, EachDrawShowsTheMoviesCurrentFrame) {
  ASSERT_TRUE(Start());
  g_system.started = 1;
  ASSERT_EQ(SetDrawTarget(BackScreen), 0);
  movie_test::TheoraMovieShape shape;
  shape.width = 48;
  shape.height = 32;
  shape.frames = 12;
  WriteFile("clip.ogv", movie_test::MakeTheoraMovie(shape));
  ObjectHandle g = LoadPictureToGraph("clip.ogv", 0);
  ASSERT_NE(g, -1);
  int w = 0, h = 0;
  ASSERT_EQ(GetGraphExtent(g, &w, &h), 0);
  EXPECT_EQ(w, 48);
  EXPECT_EQ(h, 32);
  GraphRecord* rec = FindGraphRecord(g);
  MovieRecord* movie = LookupMovieRecord(rec->movie);
  ASSERT_NE(movie, nullptr);
  ASSERT_EQ(movie->theora, 1);
  // Frames far enough apart to differ in the 5 bits a 16-bit screen keeps.
  for (int frame : {0, 5, 11}) {
    SeekTheoraFrame(movie->reader, frame);
    ASSERT_EQ(DrawGraphAt(0, 0, g, 0), 0) << frame;
    int wrong = 0;
    for (int y = 0; y < h; y += 5)
      for (int x = 0; x < w; x += 3)
        if (!SameColour(ReadGraphPixel(g, x, y), FrameColour(frame)) && ++wrong < 4)
          ADD_FAILURE() << "frame " << frame << " at " << x << "," << y << ": " << std::hex << ReadGraphPixel(g, x, y)
                        << " want " << FrameColour(frame);
    EXPECT_EQ(wrong, 0) << frame;
  }
  // The graph's deletion closes its movie.
  ObjectHandle movieHandle = rec->movie;
  EXPECT_EQ(FreeGraphHandle(g), 0);
  EXPECT_EQ(LookupMovieRecord(movieHandle), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Paths, MovieGraphs, ::testing::Values(true, false), HardwareName);

}  // namespace
