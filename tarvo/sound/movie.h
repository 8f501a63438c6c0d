// Movie handles: an Ogg Theora file played by the engine's own reader with
// its Vorbis sound as an engine sound, or any other file through a
// DirectShow graph that renders into the engine's MovieRenderer. Movies
// open halted on their first picture; only the resume after re-activation
// sets one running, and only one that was running when it was halted.
#pragma once

#include <cstdint>

#include "platform/dshow.h"
#include "platform/win32_wide.h"
#include "tarvo/core/file_access.h"
#include "tarvo/core/handles.h"
#include "tarvo/image/basic_image.h"
#include "tarvo/sound/movie_renderer.h"
#include "tarvo/sound/theora.h"

struct MovieRecord;
using MovieFrameCallback = int (*)(MovieRecord* record, std::int32_t user);

struct MovieRecord {
  std::int32_t checkId;
  std::int32_t playType;  // 1; bit value 2 loops
  std::int32_t theora;
  TheoraReader* reader;
  std::int64_t startTime;  // GetClockUs of frame 0
  FileHandle file;
  std::int32_t sound;  // engine sound handle or -1
  IGraphBuilder* graph;
  IMediaControl* control;
  IMediaSeeking* seeking;
  IBasicAudio* audio;
  MovieRenderer* renderer;  // borrowed: the graph owns it
  std::int32_t tempFile;
  WCHAR path[260];
  std::int64_t stopPosition;  // 100 ns
  std::int32_t width, height;
  std::int32_t alphaHalf;
  std::int32_t keepPlaying;
  std::int32_t halted;
  std::int32_t overlayMode;
  BasicImage frameImage;
  std::int32_t frameImageBorrowed;
  BasicImage* currentImage;
  MovieFrameCallback callback;
  std::int32_t callbackUser;
  // Theora: 1 once the movie's sound has played out; the picture then goes
  // on by the clock from the frame it showed, and a resume leaves the
  // sound alone (it would start over).
  std::int32_t soundPlayedOut;
};

inline constexpr int kMaxMovies = 100;

ObjectHandle OpenMovie(const char* path, int* width, int* height, int mode);
int DisposeMovie(ObjectHandle handle);
MovieRecord* LookupMovieRecord(ObjectHandle handle);
int AdvanceMovieFrame(ObjectHandle handle);
int SetMovieFrameCallback(ObjectHandle handle, MovieFrameCallback callback, int user);
int HaltMovie(ObjectHandle handle, int keepPlayingState);
int HaltAllMovies();
int ResumeMoviesAfterActivation();
int PaintAllWindowMovies();
int PaintMovieToWindow(MovieRecord* record);
int OpenDirectShowMovie(MovieRecord* record, const char* path, int* width, int* height);
