// Movie handles and playback: the handle table, opening through the Theora
// reader or a DirectShow graph (with a temporary copy for files DirectShow
// cannot open by path), frame timing from the sound or the clock, halting
// and resuming around deactivation, and disposal.
#include "tarvo/sound/movie.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/cp932.h"
#include "platform/ogg_pages.h"
#include "tarvo/core/clock.h"
#include "tarvo/core/log.h"
#include "tarvo/core/memory.h"
#include "tarvo/image/color_format.h"
#include "tarvo/sound/sound.h"
#include "tarvo/sound/sound_internal.h"

namespace {

constexpr int kCopyChunk = 1048576;
constexpr int kStockSize = 10;

MovieRecord* g_movies[kMaxMovies];
int g_movieCheck = 0;
// Whether movies carry their alpha in the right half of each frame; no
// operation of the engine sets it.
int g_movieAlphaHalf = 0;

template <typename T>
void ReleaseAndClear(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

void ReleaseGraph(MovieRecord* r) {
  if (r->control) r->control->Stop();
  ReleaseAndClear(r->audio);
  ReleaseAndClear(r->seeking);
  ReleaseAndClear(r->control);
  ReleaseAndClear(r->graph);
  r->renderer = nullptr;
}

int SlotOf(ObjectHandle h) {
  if (h < 0 || HandleKind(h) != HANDLE_MOVIE || HandleIndex(h) >= kMaxMovies) return -1;
  MovieRecord* r = g_movies[HandleIndex(h)];
  if (!r || r->checkId != HandleCheckId(h)) return -1;
  return HandleIndex(h);
}

HRESULT CreateFilterGraph(IGraphBuilder** graph) {
  using CoCreateFn = HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
  auto fn = reinterpret_cast<CoCreateFn>(reinterpret_cast<void*>(g_system.ole32.pCoCreateInstance));
  if (!fn) fn = &CoCreateInstance;
  return fn(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IGraphBuilder,
            reinterpret_cast<void**>(graph));
}

// Copies the file through the engine's file layer into a new temporary
// file whose path goes to the record. False, with the copy deleted, when
// anything is short.
bool CopyToTemporaryFile(MovieRecord* r, const char* path) {
  FileHandle in = OpenEngineFile(path, 0, 0, 0);
  if (!in) return false;
  SeekEngineFile(in, 0, 2);
  int size = TellEngineFile(in);
  SeekEngineFile(in, 0, 0);
  auto* buffer = static_cast<std::uint8_t*>(TV_ALLOC(kCopyChunk));
  if (!buffer || size < 0) {
    if (buffer) FreeMemory(buffer);
    CloseEngineFile(in);
    return false;
  }
  char tempPath[260] = {};
  HANDLE out = static_cast<HANDLE>(CreateTempWriteFile(tempPath));
  if (out && MultiByteToWideChar(932, 0, tempPath, -1, r->path, 260) == 0) {
    CloseHandle(out);
    DeleteFileA(tempPath);
    out = nullptr;
  }
  if (!out) {
    CloseEngineFile(in);
    FreeMemory(buffer);
    return false;
  }
  r->tempFile = 1;
  bool whole = true;
  for (int copied = 0; copied < size;) {
    int chunk = std::min(kCopyChunk, size - copied);
    std::size_t got = ReadEngineFile(buffer, 1, static_cast<std::size_t>(chunk), in);
    DWORD written = 0;
    if (got != static_cast<std::size_t>(chunk) || !WriteFile(out, buffer, static_cast<DWORD>(chunk), &written, nullptr) ||
        written != static_cast<DWORD>(chunk)) {
      whole = false;
      break;
    }
    copied += chunk;
  }
  CloseEngineFile(in);
  CloseHandle(out);
  FreeMemory(buffer);
  if (!whole) DeleteFileW(r->path);
  return whole;
}

// The clock time of a frame from frame 0. Rounded up: a truncated time
// gives back the frame before (1/30 s is no whole number of microseconds),
// which the next advance would reach by going round the whole movie.
std::int64_t FrameTimeUs(double fps, std::int64_t frame) {
  return fps > 0 ? static_cast<std::int64_t>(std::ceil(1000000.0 / fps * static_cast<double>(frame))) : 0;
}

// The play type of a Theora movie's sound for movie play type t. A looping
// movie whose sound is shorter than its pictures plays that sound once a
// round: looped on its own it would start over while the pictures are
// half-way, and they would follow it back to frame 0 every time.
int SoundPlayType(const MovieRecord* r, const TheoraStreamInfo& info, int t) {
  if (!(t & 2) || r->sound == -1 || info.fps <= 0) return t;
  const double picturesMs = static_cast<double>(info.frameCount) * 1000.0 / info.fps;
  return GetSoundTotalTime(r->sound) < picturesMs ? 1 : t;
}

// The one page walk of a file that begins as Ogg, refusing nothing (see
// OggPageWalk's `movie`); null for any other file, which goes to DirectShow
// unread.
std::unique_ptr<platform::audio::OggPageWalk> WalkMovieFile(const FileFunctionTable& table, FileHandle file) {
  char magic[4] = {};
  const bool ogg = table.read(magic, 1, 4, file) == 4 && std::memcmp(magic, "OggS", 4) == 0;
  if (!ogg || table.seek(file, 0, 0) != 0) return nullptr;
  auto walk = std::make_unique<platform::audio::OggPageWalk>(true, false, false, true);
  std::vector<std::uint8_t> chunk(1 << 16);
  for (;;) {
    const std::size_t n = table.read(chunk.data(), 1, chunk.size(), file);
    if (n == 0 || n > chunk.size()) break;
    if (!walk->Feed(chunk.data(), n)) return nullptr;
  }
  if (!walk->Finish() || table.seek(file, 0, 0) != 0) return nullptr;
  return walk;
}

}  // namespace

int OpenDirectShowMovie(MovieRecord* r, const char* path, int* width, int* height) {
  const char* failure = nullptr;
  bool pathFailure = false;
  HRESULT hr = S_OK;
  MovieRenderer* renderer = nullptr;
  do {
    if (FAILED(CreateFilterGraph(&r->graph))) {
      failure = "CLSID_FilterGraph の作成に失敗しました";
      break;
    }
    renderer = CreateMovieRenderer(nullptr, &hr);
    if (!renderer || FAILED(r->graph->AddFilter(renderer, u"MovieRenderer"))) {
      failure = "Could not add renderer filter to graph!";
      break;
    }
    r->renderer = renderer;
    renderer = nullptr;  // the graph holds it now
    if (FAILED(r->graph->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&r->audio)))) {
      failure = "BasicAudio インターフェースの取得に失敗しました";
      break;
    }
    if (FAILED(r->graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&r->control)))) {
      failure = "IID_IMediaControlインターフェイスの取得に失敗しました";
      break;
    }
    if (FAILED(r->graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&r->seeking)))) {
      failure = "IID_IMediaSeekingインターフェイスの取得に失敗しました";
      break;
    }
    bool converted = MultiByteToWideChar(CP_ACP, 0, path, -1, r->path, 260) > 0;
    if (converted && SUCCEEDED(r->graph->RenderFile(r->path, nullptr))) break;
    // Not by its path: through a temporary copy made with the file layer.
    pathFailure = true;
    if (r->tempFile || !CopyToTemporaryFile(r, path)) break;
    if (FAILED(r->graph->RenderFile(r->path, nullptr))) {
      DeleteFileW(r->path);
      break;
    }
    pathFailure = false;
  } while (false);
  if (failure || pathFailure) {
    if (failure) WriteLog(SJIS(failure));
    else WriteLogFormat(SJIS("ファイル:%s が開けませんでした"), path);
    ReleaseGraph(r);
    if (renderer) {
      // Never added: no graph will free it.
      renderer->AddRef();
      renderer->Release();
    }
    return -1;
  }
  int pictureWidth = 0, pictureHeight = 0;
  {
    std::lock_guard<std::mutex> hold(r->renderer->frameLock);
    pictureWidth = r->renderer->width;
    pictureHeight = r->renderer->height;
  }
  if (pictureWidth <= 0 || pictureHeight <= 0) {
    // Sound alone (an audio-only Ogg, say): the renderer was never
    // connected, and a 0 x 0 movie graph would show nothing.
    WriteLogFormat(SJIS("ファイル:%s が開けませんでした"), path);
    ReleaseGraph(r);
    if (r->tempFile) {
      DeleteFileW(r->path);
      r->tempFile = 0;
    }
    return -1;
  }
  LONGLONG stop = 0;
  r->seeking->GetStopPosition(&stop);
  r->stopPosition = stop;
  {
    std::lock_guard<std::mutex> hold(r->renderer->frameLock);
    if (width) *width = r->renderer->width;
    if (height) *height = r->renderer->height;
  }
  return 0;
}

ObjectHandle OpenMovie(const char* path, int* width, int* height, int) {
  if (!path) return -1;
  int slot = -1;
  for (int i = 0; i < kMaxMovies && slot < 0; ++i)
    if (!g_movies[i]) slot = i;
  if (slot < 0) return -1;
  auto* r = static_cast<MovieRecord*>(TV_ALLOC_CLEARED(static_cast<int>(sizeof(MovieRecord))));
  if (!r) return WriteLog(SJIS("メモリの確保に失敗しました in OpenMovie"));
  g_movies[slot] = r;
  r->alphaHalf = g_movieAlphaHalf;
  r->sound = -1;

  FileHandle file = OpenEngineFile(path, 0, 0, 0);
  FileFunctionTable table = *GetFileFunctionTable();
  // One walk of an Ogg file serves its pictures' reader and its sound's
  // loader alike.
  std::unique_ptr<platform::audio::OggPageWalk> walk = file ? WalkMovieFile(table, file) : nullptr;
  TheoraReader* reader = walk ? OpenTheoraStreamOverWalk(&table, file, kStockSize, walk.get()) : nullptr;
  if (reader) {
    r->reader = reader;
    r->file = file;
    int mode = GetSoundLoadMode();
    SetTheoraSoundFlag(1);
    SetSoundLoadMode(3);
    int mask = GetPcmConverterMask();
    SetPcmConverterMask(-5);
    g_sound.movieWalk = walk.get();
    r->sound = LoadSoundFromFile(path, 1, -1);
    g_sound.movieWalk = nullptr;
    if (r->sound != -1 && GetSoundTotalSamples(r->sound) <= 0) {
      // A sound that decodes to nothing cannot time the pictures: the
      // movie is timed by the clock, as one without sound.
      DestroySoundHandle(r->sound);
      r->sound = -1;
    }
    SetPcmConverterMask(mask);
    SetTheoraSoundFlag(0);
    SetSoundLoadMode(mode);
    TheoraStreamInfo info{};
    GetTheoraInfo(reader, &info);
    if (width) *width = info.width;
    if (height) *height = info.height;
    r->width = info.width;
    r->height = info.height;
    r->theora = 1;
    r->currentImage = GetTheoraImage(reader);
  } else {
    if (file) CloseEngineFile(file);
    if (OpenDirectShowMovie(r, path, width, height) != 0) {
      FreeMemory(r);
      g_movies[slot] = nullptr;
      WriteLog(SJIS("ムービーファイルオープン処理時にエラーが発生しました"));
      return -1;
    }
    r->currentImage = &r->frameImage;
  }
  r->halted = 1;
  r->keepPlaying = 0;
  r->playType = 1;
  r->checkId = g_movieCheck;
  g_movieCheck = g_movieCheck >= kHandleCheckMask ? 0 : g_movieCheck + 1;
  return MakeObjectHandle(slot, r->checkId, HANDLE_MOVIE);
}

MovieRecord* LookupMovieRecord(ObjectHandle handle) {
  int slot = SlotOf(handle);
  return slot < 0 ? nullptr : g_movies[slot];
}

int SetMovieFrameCallback(ObjectHandle handle, MovieFrameCallback callback, int user) {
  MovieRecord* r = LookupMovieRecord(handle);
  if (!r) return -1;
  r->callback = callback;
  r->callbackUser = user;
  return 0;
}

int AdvanceMovieFrame(ObjectHandle handle) {
  MovieRecord* r = LookupMovieRecord(handle);
  if (!r) return -1;
  if (r->theora) {
    TheoraStreamInfo info{};
    GetTheoraInfo(r->reader, &info);
    const std::int64_t total = info.frameCount;
    if (!r->halted && total > 0 && info.fps > 0) {
      // Frame numbers from 64-bit microseconds.
      const std::int64_t c = GetTheoraFrameNumber(r->reader);
      if (r->sound != -1 && !r->soundPlayedOut && HasStreamSoundEnded(r->sound)) {
        // The sound has played out and rewound to 0. The picture does not
        // follow it back to the start: it goes on by the clock from the
        // frame it shows (a sound shorter than the pictures) and stays on
        // the last frame.
        r->soundPlayedOut = 1;
        r->startTime = static_cast<std::int64_t>(GetClockUs(0)) - FrameTimeUs(info.fps, c);
      }
      std::int64_t f;
      if (r->sound != -1 && !r->soundPlayedOut) {
        std::int64_t us = static_cast<std::int64_t>(std::max(GetSoundPlayPosition(r->sound), 0)) * 1000;
        f = static_cast<std::int64_t>(static_cast<double>(us) * info.fps / 1000000.0);
        if (f >= total) f = total - 1;
      } else {
        const std::int64_t now = static_cast<std::int64_t>(GetClockUs(0));
        std::int64_t e = now - r->startTime;
        f = static_cast<std::int64_t>(static_cast<double>(std::max<std::int64_t>(e, 0)) * info.fps / 1000000.0);
        if (f >= total && (r->playType & 2) && r->sound != -1) {
          // The round of a sound shorter than the pictures is over: both
          // start over, the pictures timed by the sound again.
          r->soundPlayedOut = 0;
          r->startTime = now;
          StartSoundPlayback(r->sound, SoundPlayType(r, info, r->playType), 1);
          f = 0;
        } else if (f >= total) {
          f = (r->playType & 2) ? f % total : total - 1;
        }
      }
      if (f > c) {
        SkipTheoraFrames(r->reader, static_cast<int>(f - c));
      } else if (f < c) {
        SkipTheoraFrames(r->reader, static_cast<int>(total - c + f));
      } else if (f == total - 1 && !(r->playType & 2) && r->sound == -1) {
        r->halted = 1;
        r->keepPlaying = 0;
      }
    }
    if (r->callback) r->callback(r, r->callbackUser);
    return 0;
  }
  MovieRenderer* renderer = r->renderer;
  if (renderer && renderer->newFrame.exchange(0, std::memory_order_acq_rel) && r->callback) {
    // The frame is read under the renderer's lock: a new frame or a new
    // media type waits until the callback has taken it.
    std::lock_guard<std::mutex> hold(renderer->frameLock);
    if (renderer->frameBuffer) {
      InitColorFormatRGB24(&r->frameImage.format);
      r->frameImage.width = renderer->width;
      r->frameImage.height = renderer->height;
      r->frameImage.pitch = renderer->pitch;
      r->frameImage.pixels = renderer->frameBuffer;
      r->frameImage.mipCount = 0;
      r->frameImageBorrowed = 1;
      r->currentImage = &r->frameImage;
      r->callback(r, r->callbackUser);
    }
  }
  if (r->seeking && r->control) {
    LONGLONG current = 0;
    if (SUCCEEDED(r->seeking->GetCurrentPosition(&current)) && current >= r->stopPosition) {
      if (r->playType & 2) {
        LONGLONG zero = 0;
        r->seeking->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        r->control->Run();
      } else {
        r->halted = 1;
        r->keepPlaying = 0;
      }
    }
  }
  return 0;
}

int HaltMovie(ObjectHandle handle, int keep) {
  MovieRecord* r = LookupMovieRecord(handle);
  if (!r) return -1;
  if (r->halted) return 0;
  if (r->theora) {
    StopSoundPlayback(r->sound);
    AdvanceMovieFrame(handle);
  } else {
    if (!r->control) return 0;
    r->control->Pause();
  }
  r->halted = 1;
  if (!keep) r->keepPlaying = 0;
  return 0;
}

int HaltAllMovies() {
  for (int i = 0; i < kMaxMovies; ++i)
    if (MovieRecord* r = g_movies[i]) HaltMovie(MakeObjectHandle(i, r->checkId, HANDLE_MOVIE), 1);
  return 0;
}

int ResumeMoviesAfterActivation() {
  for (int i = 0; i < kMaxMovies; ++i) {
    MovieRecord* r = g_movies[i];
    if (!r || !r->halted || !r->keepPlaying) continue;
    int t = r->playType ? r->playType : 1;
    if (r->theora) {
      TheoraStreamInfo info{};
      GetTheoraInfo(r->reader, &info);
      r->startTime = static_cast<std::int64_t>(GetClockUs(0)) - FrameTimeUs(info.fps, GetTheoraFrameNumber(r->reader));
      // The sound goes on from where it stopped; a sound that has played
      // out stays silent, and the picture keeps to the clock.
      if (!r->soundPlayedOut) StartSoundPlayback(r->sound, SoundPlayType(r, info, t), 0);
    } else if (r->control) {
      r->control->Run();
    }
    r->halted = 0;
    r->playType = t;
    r->keepPlaying = 1;
  }
  return 0;
}

int PaintMovieToWindow(MovieRecord*) { return 0; }

int PaintAllWindowMovies() {
  for (MovieRecord* r : g_movies)
    if (r && r->overlayMode) PaintMovieToWindow(r);
  return 0;
}

int DisposeMovie(ObjectHandle handle) {
  int slot = SlotOf(handle);
  if (slot < 0) return -1;
  MovieRecord* r = g_movies[slot];
  if (r->theora) {
    CloseTheoraStream(r->reader);
    r->reader = nullptr;
    CloseEngineFile(r->file);
    DestroySoundHandle(r->sound);
    r->theora = 0;
  }
  // The graph goes first: it still reads the temporary copy.
  ReleaseGraph(r);
  if (r->tempFile) DeleteFileW(r->path);
  if (r->frameImage.pixels && !r->frameImageBorrowed) FreeMemory(r->frameImage.pixels);
  r->frameImage.pixels = nullptr;
  FreeMemory(r);
  g_movies[slot] = nullptr;
  return 0;
}
