// The Theora reader: the video of an Ogg Theora file, walked and indexed
// once at open and decoded by a thread of its own into a small stock of YUV frames
// around the frame the game wants; the game's thread converts the wanted
// frame into a 32-bit image (or a YUV surface of the device).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include <ogg/ogg.h>
#include <theora/theora.h>

#include "platform/d3d9.h"
#include "platform/ogg_pages.h"
#include "platform/win32.h"
#include "tarvo/core/file_access.h"
#include "tarvo/image/basic_image.h"

struct TheoraStreamInfo {
  double fps;
  std::int32_t frameCount;
  std::int32_t width;   // coded size (a multiple of 16)
  std::int32_t height;
};

struct TheoraPageEntry {
  std::int32_t offset;
  std::int32_t firstFrame;
  std::int32_t keyFlag;
  std::int32_t frameCount;
  // 1 when the first frame counted here is a packet begun on an earlier
  // page: a seek that starts on this page loses that packet.
  std::int32_t partCounted;
};

struct TheoraFrame {
  std::atomic<std::int32_t> used;
  std::int32_t frameNumber;
  std::uint8_t* y;
  std::uint8_t* u;
  std::uint8_t* v;
  std::int32_t yWidth, yHeight, yStride;
  std::int32_t uvWidth, uvHeight, uvStride;
};

enum TheoraThreadState {
  THEORA_IDLE = 0,
  THEORA_DECODING = 1,
  THEORA_SEEKING = 2,
  THEORA_STOPPED = 3,
  THEORA_PAUSED = 4,
};

struct TheoraReader {
  // Shared with the decode thread: every word is atomic.
  std::atomic<std::int32_t> threadState;
  std::atomic<std::int32_t> pauseRequest;
  std::atomic<std::int32_t> stopRequest;
  std::atomic<std::int32_t> seekRequest;
  std::atomic<std::int32_t> seekTarget;
  std::atomic<std::int32_t> endFlag;
  HANDLE thread;
  DWORD threadId;
  FileFunctionTable file;  // a private copy
  FileHandle handle;
  // The file's whole pages, as the page walk took them at open: every read
  // goes through this view (offsets below are in it), so bytes that hold no
  // page never reach the Ogg layer.
  std::vector<platform::audio::OggSpan> view;
  std::uint64_t viewSize;
  std::uint64_t viewPosition;
  ogg_sync_state sync;
  ogg_page page;
  ogg_stream_state stream;
  ogg_packet packet;
  theora_info info;
  theora_comment comment;
  theora_state decoder;
  std::int32_t serial;
  std::int32_t streamReady;   // the stream state was initialised
  std::int32_t decoderReady;  // theora_decode_init succeeded
  std::int64_t lastPageNumber;  // of the last page the stream took since its reset, or -1
  // Offsets in the view of pages numbered ahead of their place (a page of
  // later pictures repeated early), in order: passed over, so the pages
  // between keep their pictures.
  std::vector<std::int64_t> strayPages;
  TheoraPageEntry* pages;
  std::int32_t pageCount;
  std::int32_t pageCapacity;
  std::uint8_t* keyFrames;  // per frame: 1 key frame, 0 not, 2 lost with its page (no packet)
  std::int32_t keyCapacity;
  std::int64_t frameCount;
  // The first frame a packet was found for: frames before it lie on pages
  // lost at the start and show black.
  std::int64_t firstPicture;
  std::atomic<std::int32_t> currentFrame;
  std::atomic<std::int32_t> decodedFrame;
  std::int32_t headerCount;
  TheoraFrame* stock;
  std::int32_t stockSize;
  // Held by the game's thread while it reads a stock slot and by the
  // decode thread while it frees slots: a slot being read is never refilled.
  std::mutex stockLock;
  BasicImage image;
  IDirect3DSurface9* yuvSurface;
  DWORD yuvFormat;  // FOURCC YV12, YUY2 or UYVY, or 0
  std::atomic<std::int32_t> imageConverted;
  std::atomic<std::int32_t> surfaceConverted;
};

int BuildYuvToRgbTables();
TheoraReader* OpenTheoraStream(const FileFunctionTable* file, FileHandle handle, int stockSize);
// The same over the pages of a walk already made of the file with `movie`
// set (a movie's one walk, whose sound's loader takes it too); null walks
// the file as OpenTheoraStream does.
TheoraReader* OpenTheoraStreamOverWalk(const FileFunctionTable* file, FileHandle handle, int stockSize,
                                       const platform::audio::OggPageWalk* walk);
int CloseTheoraStream(TheoraReader* reader);
int SeekTheoraFrame(TheoraReader* reader, int frame);
int SkipTheoraFrames(TheoraReader* reader, int count);
int ConvertTheoraFrame(TheoraReader* reader, int toImage, int toSurface);
BasicImage* GetTheoraImage(TheoraReader* reader);
IDirect3DSurface9* GetTheoraYuvSurface(TheoraReader* reader);
int GetTheoraInfo(TheoraReader* reader, TheoraStreamInfo* info);
int GetTheoraFrameNumber(TheoraReader* reader);
DWORD WINAPI TheoraWorkerThread(LPVOID reader);
int DecodeTheoraPackets(TheoraReader* reader, int count);
int FeedTheoraSync(TheoraReader* reader, int bytes);
int ReadTheoraHeaders(TheoraReader* reader);
int CreateTheoraYuvSurface(TheoraReader* reader);

// The surface writers and the colour conversion, by themselves: a 4:2:0
// picture of width x height (even) into locked YV12, YUY2 or UYVY rows.
void WriteTheoraYuvSurface(const TheoraFrame& frame, DWORD fourcc, std::uint8_t* bits, int pitch);
// One pixel through the fixed-point tables: blue, green, red.
void YuvToRgbByTables(int y, int u, int v, std::uint8_t bgr[3]);
