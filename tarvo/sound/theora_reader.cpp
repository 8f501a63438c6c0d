// The Theora reader and its decode thread. The file is walked once at open
// by the shared Ogg page walk, and read from then on through the view of the
// whole pages it took, so that bytes holding no page (false captures, tags,
// padding) neither stall the Ogg layer's page search nor shift the index.
// The view is indexed once (page offsets, first frames, key frames) so seeks
// start at the nearest key-frame page; the thread keeps a stock of decoded frames around the
// current one and the game's thread converts the current frame on request.
//
// The two threads meet through atomic words and the stock lock: the thread
// writes its state, the decoded frame, the end flag and the stock; the
// game's thread writes the requests, the seek target, the current frame and
// the converted flags. A stock slot is filled while its used flag is 0 and
// read while it is 1. The game's thread finds and reads a slot under the
// stock lock, and the thread frees slots only under it: the thread may
// judge a slot out of use by a current frame it read before the game's
// thread moved it, and must not refill that slot while it is being read.
// Every wait of the game's thread also ends when the thread has stopped. Waits nap on real time, so a decode never moves the headless
// clock.
#include "tarvo/sound/theora.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/cp932.h"
#include "tarvo/core/log.h"
#include "tarvo/core/memory.h"
#include "tarvo/graphics/graphics_device.h"

namespace {

constexpr int kFeedBytes = 4096;
constexpr int kGrowStep = 1000;
constexpr int kMaxSide = 16384;
// Key-frame flag of a frame whose packet was lost with its page.
constexpr std::uint8_t kLostFrame = 2;

// YUV-to-RGB tables in 14-bit fixed point.
std::int32_t g_yTable[256], g_vToR[256], g_uToG[256], g_vToG[256], g_uToB[256];
std::uint8_t g_clampTable[1280];  // index v + 512 for v in -512..767
bool g_tablesBuilt = false;

inline std::uint8_t Clamp(std::int32_t v) { return g_clampTable[v + 512]; }

void Nap(int ms) {
  if (ms <= 0) std::this_thread::yield();
  else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::int32_t State(const TheoraReader* r) { return r->threadState.load(std::memory_order_acquire); }
void SetState(TheoraReader* r, std::int32_t s) { r->threadState.store(s, std::memory_order_release); }

bool IsKey(const TheoraReader* r, std::int64_t frame) {
  return frame >= 0 && frame < r->frameCount && frame < r->keyCapacity && r->keyFrames[frame] == 1;
}

void FreeSlotPlanes(TheoraFrame& f, bool luma, bool chroma) {
  if (luma && f.y) {
    FreeMemory(f.y);
    f.y = nullptr;
  }
  if (chroma) {
    if (f.u) FreeMemory(f.u);
    if (f.v) FreeMemory(f.v);
    f.u = f.v = nullptr;
  }
}

// Copies a plane row by row: libtheora's strides may be negative.
void CopyPlane(std::uint8_t* to, int toStride, const unsigned char* from, int fromStride, int width, int height) {
  for (int row = 0; row < height; ++row)
    std::memcpy(to + static_cast<std::ptrdiff_t>(row) * toStride, from + static_cast<std::ptrdiff_t>(row) * fromStride,
                static_cast<std::size_t>(width));
}

// Stores the decoder's picture in the first free slot; false when there is
// none or a plane cannot be allocated (the slot stays free).
bool StorePicture(TheoraReader* r) {
  TheoraFrame* slot = nullptr;
  for (int i = 0; i < r->stockSize && !slot; ++i)
    if (r->stock[i].used.load(std::memory_order_acquire) == 0) slot = &r->stock[i];
  if (!slot) return false;
  yuv_buffer yuv{};
  std::vector<std::uint8_t> blank;
  if (r->decodedFrame.load(std::memory_order_relaxed) < r->firstPicture) {
    // A frame lost before any picture: black of the coded size.
    const int w = static_cast<int>(r->info.width), h = static_cast<int>(r->info.height);
    const int cw = r->info.pixelformat == OC_PF_444 ? w : w / 2, ch = r->info.pixelformat == OC_PF_420 ? h / 2 : h;
    blank.assign(static_cast<std::size_t>(w) * h + 2 * static_cast<std::size_t>(cw) * ch, 128);
    std::fill(blank.begin(), blank.begin() + static_cast<std::ptrdiff_t>(w) * h, 16);
    yuv = {w, h, w, cw, ch, cw, blank.data(), blank.data() + static_cast<std::size_t>(w) * h,
           blank.data() + static_cast<std::size_t>(w) * h + static_cast<std::size_t>(cw) * ch};
  } else if (theora_decode_YUVout(&r->decoder, &yuv) != 0) {
    return false;
  }
  int yw = yuv.y_width, yh = yuv.y_height, uvw = yuv.uv_width, uvh = yuv.uv_height;
  if (yw <= 0 || yh <= 0 || yw > kMaxSide || yh > kMaxSide || uvw <= 0 || uvh <= 0 || uvw > yw || uvh > yh ||
      std::abs(yuv.y_stride) < yw || std::abs(yuv.uv_stride) < uvw || !yuv.y || !yuv.u || !yuv.v)
    return false;
  if (slot->yWidth != yw || slot->yHeight != yh || slot->yStride != yw) FreeSlotPlanes(*slot, true, false);
  if (slot->uvWidth != uvw || slot->uvHeight != uvh || slot->uvStride != uvw) FreeSlotPlanes(*slot, false, true);
  slot->yWidth = yw;
  slot->yHeight = yh;
  slot->yStride = yw;
  slot->uvWidth = uvw;
  slot->uvHeight = uvh;
  slot->uvStride = uvw;
  if (!slot->y) slot->y = static_cast<std::uint8_t*>(TV_ALLOC(yw * yh));
  if (!slot->u) slot->u = static_cast<std::uint8_t*>(TV_ALLOC(uvw * uvh));
  if (!slot->v) slot->v = static_cast<std::uint8_t*>(TV_ALLOC(uvw * uvh));
  if (!slot->y || !slot->u || !slot->v) return false;
  CopyPlane(slot->y, yw, yuv.y, yuv.y_stride, yw, yh);
  CopyPlane(slot->u, uvw, yuv.u, yuv.uv_stride, uvw, uvh);
  CopyPlane(slot->v, uvw, yuv.v, yuv.uv_stride, uvw, uvh);
  slot->frameNumber = r->decodedFrame.load(std::memory_order_relaxed);
  slot->used.store(1, std::memory_order_release);
  return true;
}

// Moves the reader to `at` in the view of pages.
void SeekView(TheoraReader* r, std::uint64_t at) { r->viewPosition = std::min(at, r->viewSize); }

void ResetOgg(TheoraReader* r) {
  ogg_sync_reset(&r->sync);
  if (r->streamReady) ogg_stream_reset(&r->stream);
  r->lastPageNumber = -1;
}

// The view offset of the page just taken out of the sync layer.
std::int64_t PageOffset(const TheoraReader* r) {
  return static_cast<std::int64_t>(r->viewPosition) - (r->sync.fill - r->sync.returned) -
         (r->page.header_len + r->page.body_len);
}

// Gives the current page to the Theora stream. A page of the stream whose
// number is not past the last one given since the reset is a repeat (or
// out of its order) and is passed over: the Ogg layer would hand its
// packets out again, as later pictures. So is a page the index found
// stray (`strays`: the page came out of the sync layer; the index, which
// gives some pages from copies, passes strays over itself). False when the
// page is not taken.
bool FeedPage(TheoraReader* r, bool strays = true) {
  if (ogg_page_serialno(&r->page) != r->stream.serialno) return false;
  const std::int64_t number = static_cast<std::uint32_t>(ogg_page_pageno(&r->page));
  if (r->lastPageNumber >= 0 && number <= r->lastPageNumber) return false;
  if (strays && number > r->lastPageNumber + 1 && !r->strayPages.empty() &&
      std::binary_search(r->strayPages.begin(), r->strayPages.end(), PageOffset(r)))
    return false;
  if (ogg_stream_pagein(&r->stream, &r->page) != 0) return false;
  r->lastPageNumber = number;
  return true;
}

// Decodes from frame 0 up to and including `last` after rewinding the file.
void DecodeFromStart(TheoraReader* r, int last) {
  ResetOgg(r);
  SeekView(r, r->pageCount ? static_cast<std::uint64_t>(r->pages[0].offset) : 0);
  r->decodedFrame.store(-1, std::memory_order_relaxed);
  for (int f = 0; f <= last; ++f)
    if (DecodeTheoraPackets(r, 1) < 0) break;
  r->decodedFrame.store(last, std::memory_order_release);
}

void SeekPass(TheoraReader* r) {
  SetState(r, THEORA_SEEKING);
  int target = r->seekTarget.load(std::memory_order_acquire);
  int e = -1;
  for (int i = 0; i < r->pageCount; ++i)
    if (r->pages[i].firstFrame + r->pages[i].frameCount > target) {
      e = i;
      break;
    }
  if (e < 0) {
    SetState(r, THEORA_STOPPED);
    return;
  }
  if (e > 0) {
    --e;
    while (e > 0 && !r->pages[e].keyFlag) --e;
    if (e > 0) --e;
  }
  ResetOgg(r);
  SeekView(r, static_cast<std::uint64_t>(r->pages[e].offset));
  int next = r->pages[e].firstFrame;
  if (e > 0) {
    for (;;) {
      int got = ogg_sync_pageout(&r->sync, &r->page);
      if (got == 1) break;
      if (got == 0 && FeedTheoraSync(r, kFeedBytes) == 0) break;
    }
    // The packet begun before this page is lost to the reset; it was
    // counted here only when the index had its start.
    if (r->pages[e].partCounted) ++next;
    FeedPage(r);
  }
  r->decodedFrame.store(next - 1, std::memory_order_relaxed);
  for (int f = next; f <= target; ++f)
    if (DecodeTheoraPackets(r, 1) < 0) break;
  {
    std::lock_guard guard(r->stockLock);
    for (int i = 0; i < r->stockSize; ++i) r->stock[i].used.store(0, std::memory_order_release);
  }
  r->decodedFrame.store(target, std::memory_order_release);
  r->seekRequest.store(0, std::memory_order_release);
  r->endFlag.store(0, std::memory_order_release);
}

void DecodePass(TheoraReader* r) {
  const std::int64_t total = r->frameCount;
  const int n = r->stockSize;
  int c = r->currentFrame.load(std::memory_order_acquire);
  int d = r->decodedFrame.load(std::memory_order_relaxed);
  // The decoded frame more than a stock ahead of the current one: the game
  // went round the end while the thread had not (skipping from frame 20 of
  // 30 to frame 0 with frames 20-29 in stock). The frames in stock then lie
  // behind the game, and decoding goes on through the end to the current
  // frame; otherwise the full stock would wait for a frame it never frees.
  const bool wentRound = c < d && d - c > n;
  if (!r->endFlag.load(std::memory_order_acquire)) {
    std::lock_guard guard(r->stockLock);
    for (int i = 0; i < n; ++i) {
      TheoraFrame& s = r->stock[i];
      if (!s.used.load(std::memory_order_acquire)) continue;
      int f = s.frameNumber;
      bool out;
      if (f < c) out = c + n < total ? true : f > c + n - total;
      else out = (f > d || wentRound) && f > c + n;
      if (out) s.used.store(0, std::memory_order_release);
    }
  }
  bool anyFree = false, holdsD = false, holdsC = false;
  for (int i = 0; i < n; ++i) {
    const TheoraFrame& s = r->stock[i];
    if (!s.used.load(std::memory_order_acquire)) anyFree = true;
    else if (s.frameNumber == d) holdsD = true;
    if (s.used.load(std::memory_order_acquire) && s.frameNumber == c) holdsC = true;
  }
  if (!anyFree) {
    SetState(r, THEORA_IDLE);
    Nap(0);
    return;
  }
  SetState(r, THEORA_DECODING);
  if (holdsD || c > d || wentRound) {
    const bool behind = c > d || wentRound;  // the current frame lies past the decoded one
    int a = (!holdsC && behind) ? static_cast<int>(c > d ? c - d : c + total - d) : 1;
    if (d + a < total) {
      if (DecodeTheoraPackets(r, a) < 0) {
        r->endFlag.store(1, std::memory_order_release);
        Nap(1);
        return;
      }
    } else {
      DecodeFromStart(r, static_cast<int>(d + a - total));
    }
  }
  if (!StorePicture(r)) {
    // Nothing could be stored (no picture, or no memory): try again later.
    Nap(1);
    return;
  }
  Nap(0);
}

template <typename Done>
bool WaitUntil(TheoraReader* r, Done done, int napMs) {
  for (;;) {
    if (done()) return true;
    if (State(r) == THEORA_STOPPED) return done();
    Nap(napMs);
  }
}

// The index grows by at least 1000 entries, and by as many as it holds once
// it holds more: a megabyte of empty frames (255 a page) is near a million
// of them, and steps of a fixed size would copy the index a thousand times.
int GrownCapacity(int capacity) {
  const std::int64_t grown = static_cast<std::int64_t>(capacity) + std::max(kGrowStep, capacity);
  return static_cast<int>(std::min<std::int64_t>(grown, 0x7FFFFFFF));
}

bool GrowPages(TheoraReader* r) {
  if (static_cast<std::size_t>(GrownCapacity(r->pageCapacity)) > 0x7FFFFFFF / sizeof(TheoraPageEntry)) return false;
  int capacity = GrownCapacity(r->pageCapacity);
  auto* grown = static_cast<TheoraPageEntry*>(TV_ALLOC(capacity * static_cast<int>(sizeof(TheoraPageEntry))));
  if (!grown) return false;
  if (r->pages) {
    std::memcpy(grown, r->pages, sizeof(TheoraPageEntry) * static_cast<std::size_t>(r->pageCount));
    FreeMemory(r->pages);
  }
  r->pages = grown;
  r->pageCapacity = capacity;
  return true;
}

bool GrowKeys(TheoraReader* r) {
  if (r->keyCapacity == 0x7FFFFFFF) return false;
  int capacity = GrownCapacity(r->keyCapacity);
  auto* grown = static_cast<std::uint8_t*>(TV_ALLOC(capacity));
  if (!grown) return false;
  if (r->keyFrames) {
    std::memcpy(grown, r->keyFrames, static_cast<std::size_t>(r->keyCapacity));
    FreeMemory(r->keyFrames);
  }
  r->keyFrames = grown;
  r->keyCapacity = capacity;
  return true;
}

// Indexes the whole file: one entry for every page after which a video
// packet came out. A packet's frame is the time its page's granule position
// gives it, counted back from the page's last packet, so a page lost to
// damage costs the frames on it and moves no later picture: its frames are
// kept as lost (no packet; the picture before them stays). A granule
// position behind the frames already counted, or one claiming more lost
// frames than the file has bytes, is not believed: its packets follow on.
// False when memory runs out (logged) or the file is too large for the
// index's offsets.
bool IndexFile(TheoraReader* r) {
  if (!GrowPages(r)) {
    WriteLog(SJIS("Theora ページ情報格納用メモリの確保に失敗しました\n"));
    return false;
  }
  if (!GrowKeys(r)) {
    WriteLog(SJIS("Theora キーフレーム情報格納用メモリの確保に失敗しました\n"));
    return false;
  }
  r->frameCount = 0;
  r->firstPicture = 0;
  std::int64_t running = 0, lostBudget = static_cast<std::int64_t>(std::min<std::uint64_t>(r->viewSize, 0x7FFFFFFF));
  std::vector<std::uint8_t> keys;  // the key flags of the page's video packets
  std::int64_t base = 0;           // the frame the positions give the first picture
  bool gapSeen = false;            // a page of the stream is missing
  auto putFrame = [r](std::uint8_t flag) {
    if (r->frameCount >= 0x7FFFFFFF) return false;
    if (r->frameCount >= r->keyCapacity && !GrowKeys(r)) {
      WriteLog(SJIS("Theora キーフレーム情報格納用メモリの確保に失敗しました\n"));
      return false;
    }
    r->keyFrames[r->frameCount++] = flag;
    return true;
  };
  // A page numbered past the next one waits for the stream's next page:
  // when that one is the next in number, the waiting page is a stray (a
  // page of later pictures repeated early) and is passed over, or every
  // page between would be taken for a repeat.
  std::vector<std::uint8_t> held, taking;  // the waiting page's bytes; a page given from a copy
  std::int64_t heldAt = -1;
  bool fromHeld = false;
  for (;;) {
    std::int64_t pageAt;
    if (fromHeld) {
      taking.swap(held);
      r->page = {taking.data(), static_cast<long>(taking[26]) + 27, taking.data() + 27 + taking[26],
                 static_cast<long>(taking.size()) - 27 - taking[26]};
      pageAt = heldAt;
      heldAt = -1;
      fromHeld = false;
    } else if (ogg_sync_pageout(&r->sync, &r->page) != 1) {
      if (FeedTheoraSync(r, kFeedBytes) != 0) continue;
      if (heldAt < 0) return true;
      fromHeld = true;  // the file ends on the waiting page: it is taken
      continue;
    } else {
      pageAt = running;
      running += r->page.header_len + r->page.body_len;
      if (ogg_page_serialno(&r->page) == r->stream.serialno) {
        const std::int64_t number = static_cast<std::uint32_t>(ogg_page_pageno(&r->page));
        if (heldAt >= 0) {
          if (number == r->lastPageNumber + 1) {
            r->strayPages.push_back(heldAt);  // offsets grow: the list stays sorted
            heldAt = -1;
          } else {
            // A real gap: the waiting page first, then this one.
            taking.swap(held);
            held.assign(r->page.header, r->page.header + r->page.header_len);
            held.insert(held.end(), r->page.body, r->page.body + r->page.body_len);
            r->page = {taking.data(), static_cast<long>(taking[26]) + 27, taking.data() + 27 + taking[26],
                       static_cast<long>(taking.size()) - 27 - taking[26]};
            std::swap(pageAt, heldAt);
            fromHeld = true;  // this page next, as it stands
            goto take;
          }
        } else if (r->lastPageNumber >= 0 && number > r->lastPageNumber + 1) {
          held.assign(r->page.header, r->page.header + r->page.header_len);
          held.insert(held.end(), r->page.body, r->page.body + r->page.body_len);
          heldAt = pageAt;
          continue;
        }
      }
    }
  take:
    const std::int64_t before = r->lastPageNumber;
    if (!FeedPage(r, false)) continue;  // another stream's page, or a repeat
    if (before >= 0 && r->lastPageNumber != before + 1) gapSeen = true;
    keys.clear();
    int out = 0;  // packets of any kind that came out of this page
    for (;;) {
      int got = ogg_stream_packetout(&r->stream, &r->packet);
      if (got == 0) break;
      if (got < 0) continue;  // a gap: the packet cut by it is gone
      ++out;
      int key = theora_packet_iskeyframe(&r->packet);
      if (key >= 0) keys.push_back(key == 1 ? 1 : 0);
    }
    if (keys.empty()) continue;
    if (pageAt > 0x7FFFFFFF) return false;
    const std::int64_t n = static_cast<std::int64_t>(keys.size());
    std::int64_t first = r->frameCount;
    const ogg_int64_t granule = ogg_page_granulepos(&r->page);
    if (r->pageCount == 0 && granule >= 0 && !gapSeen) {
      // No page is missing before the first picture: a stream cut from a
      // longer one starts its pictures at once, whatever its positions say.
      const ogg_int64_t last = theora_granule_frame(&r->decoder, granule);
      if (last >= n - 1) base = last - (n - 1);
    }
    if (granule >= 0) {
      const ogg_int64_t last = theora_granule_frame(&r->decoder, granule) - base;
      if (last >= 0 && last - (n - 1) > first && last - (n - 1) - first <= lostBudget) first = last - (n - 1);
    }
    const std::int64_t lost = first - r->frameCount;
    lostBudget -= lost;
    for (std::int64_t i = 0; i < lost; ++i)
      if (!putFrame(kLostFrame)) return false;
    if (r->pageCount == 0) {
      // Frames lost before the first picture belong to the first entry,
      // which every decode from the start goes through.
      r->firstPicture = first;
      first = 0;
    } else if (lost > 0) {
      r->pages[r->pageCount - 1].frameCount += static_cast<std::int32_t>(lost);
    }
    if (r->pageCount == r->pageCapacity && !GrowPages(r)) {
      WriteLog(SJIS("Theora ページ情報格納用メモリの確保に失敗しました\n"));
      return false;
    }
    TheoraPageEntry& entry = r->pages[r->pageCount++];
    entry = {static_cast<std::int32_t>(pageAt), static_cast<std::int32_t>(first), 0,
             static_cast<std::int32_t>(r->frameCount - first), 0};
    // The page's first packet began on an earlier page and came out here.
    entry.partCounted = ogg_page_continued(&r->page) && out == ogg_page_packets(&r->page) ? 1 : 0;
    for (std::uint8_t key : keys) {
      if (!putFrame(key)) return false;
      if (key) entry.keyFlag = 1;
      ++entry.frameCount;
    }
  }
}

// Two rows of a 4:2:0 picture (they share one chroma row) into 32-bit
// pixels, blue, green, red, 255, through the tables. The tables are linear,
// so a sum is the table sum whatever way it is formed; and truncating or
// flooring the division by 16384 clamps to the same byte (both give 0 or
// less for a negative sum).
void ConvertRowPairByTables(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u,
                            const std::uint8_t* v, std::uint8_t* out0, std::uint8_t* out1, int from, int width,
                            bool second) {
  for (int x = from; x < width; x += 2) {
    int cu = u[x / 2], cv = v[x / 2];
    std::int32_t r0 = g_vToR[cv], g0 = g_uToG[cu] + g_vToG[cv], b0 = g_uToB[cu];
    for (int row = 0; row < (second ? 2 : 1); ++row) {
      const std::uint8_t* ys = row ? y1 : y0;
      std::uint8_t* o = row ? out1 : out0;
      for (int dx = 0; dx < 2 && x + dx < width; ++dx) {
        std::int32_t yy = g_yTable[ys[x + dx]];
        std::uint8_t* p = o + (x + dx) * 4;
        p[0] = Clamp((yy + b0) / 16384);
        p[1] = Clamp((yy + g0) / 16384);
        p[2] = Clamp((yy + r0) / 16384);
        p[3] = 255;
      }
    }
  }
}

#if defined(__SSE2__)
// The same sums, 8 pixels of both rows at a time, in 16-bit pairs summed
// into 32 bits by pmaddwd: Y' = Y - 16, U' = U - 128, V' = V - 128;
// red = 19070 Y' + 26148 V', green = 19070 Y' - 6406 U' - 13320 V',
// blue = 19070 Y' + 16531 (2 U') (33062 does not fit 16 bits).
// Returns the first column left for the scalar rows.
int ConvertRowPairSse2(const std::uint8_t* y0, const std::uint8_t* y1, const std::uint8_t* u,
                       const std::uint8_t* v, std::uint8_t* out0, std::uint8_t* out1, int width, bool second) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i c16 = _mm_set1_epi16(16), c128 = _mm_set1_epi16(128);
  const __m128i kR = _mm_set_epi16(26148, 19070, 26148, 19070, 26148, 19070, 26148, 19070);
  const __m128i kB = _mm_set_epi16(16531, 19070, 16531, 19070, 16531, 19070, 16531, 19070);
  const __m128i kGu = _mm_set_epi16(-6406, 19070, -6406, 19070, -6406, 19070, -6406, 19070);
  const __m128i kGv = _mm_set_epi16(0, -13320, 0, -13320, 0, -13320, 0, -13320);
  const __m128i alpha = _mm_set1_epi8(static_cast<char>(0xFF));
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    // Chroma of the 8 columns: 4 samples, each for two pixels.
    std::int32_t u4, v4;
    std::memcpy(&u4, u + x / 2, 4);
    std::memcpy(&v4, v + x / 2, 4);
    __m128i us = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(u4), zero), c128);  // 4 used
    __m128i vs = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v4), zero), c128);
    us = _mm_unpacklo_epi16(us, us);  // u0 u0 u1 u1 u2 u2 u3 u3
    vs = _mm_unpacklo_epi16(vs, vs);
    const __m128i us2 = _mm_add_epi16(us, us);
    for (int row = 0; row < (second ? 2 : 1); ++row) {
      const std::uint8_t* ys = row ? y1 : y0;
      std::uint8_t* o = (row ? out1 : out0) + x * 4;
      __m128i yv = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ys + x)), zero), c16);
      auto sums = [&](__m128i other, __m128i k, __m128i extra, __m128i kExtra, bool withExtra) {
        __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(yv, other), k);
        __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(yv, other), k);
        if (withExtra) {
          lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(extra, zero), kExtra));
          hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(extra, zero), kExtra));
        }
        // Shift, then saturate to 0..255 (the clamp table's rule).
        __m128i words = _mm_packs_epi32(_mm_srai_epi32(lo, 14), _mm_srai_epi32(hi, 14));
        return _mm_packus_epi16(words, words);
      };
      __m128i red = sums(vs, kR, zero, zero, false);
      __m128i blue = sums(us2, kB, zero, zero, false);
      __m128i green = sums(us, kGu, vs, kGv, true);
      __m128i bg = _mm_unpacklo_epi8(blue, green);
      __m128i ra = _mm_unpacklo_epi8(red, alpha);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi16(bg, ra));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi16(bg, ra));
    }
  }
  return x;
}
#endif

void ConvertImage(TheoraReader* r, const TheoraFrame& f) {
  BasicImage& img = r->image;
  int w = std::min(f.yWidth, img.width), h = std::min(f.yHeight, img.height);
  if (f.uvWidth * 2 == f.yWidth && f.uvHeight * 2 == f.yHeight) {
    for (int y = 0; y < h; y += 2) {
      const std::uint8_t* y0 = f.y + static_cast<std::ptrdiff_t>(y) * f.yStride;
      const std::uint8_t* y1 = y0 + f.yStride;
      const std::uint8_t* u = f.u + static_cast<std::ptrdiff_t>(y / 2) * f.uvStride;
      const std::uint8_t* v = f.v + static_cast<std::ptrdiff_t>(y / 2) * f.uvStride;
      std::uint8_t* out0 = img.pixels + static_cast<std::ptrdiff_t>(y) * img.pitch;
      std::uint8_t* out1 = out0 + img.pitch;
      bool second = y + 1 < h;
      int from = 0;
#if defined(__SSE2__)
      from = ConvertRowPairSse2(y0, y1, u, v, out0, out1, w, second);
#endif
      ConvertRowPairByTables(y0, y1, u, v, out0, out1, from, w, second);
    }
    return;
  }
  auto clampF = [](float v) {
    int i = static_cast<int>(v);
    return static_cast<std::uint8_t>(i < 0 ? 0 : (i > 255 ? 255 : i));
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int cx = std::min(x / 2, f.uvWidth - 1), cy = std::min(y / 2, f.uvHeight - 1);
      float yy = (f.y[y * f.yStride + x] - 16) * 1.164f;
      float u = static_cast<float>(f.u[cy * f.uvStride + cx] - 128);
      float v = static_cast<float>(f.v[cy * f.uvStride + cx] - 128);
      std::uint8_t* p = img.pixels + static_cast<std::ptrdiff_t>(y) * img.pitch + x * 4;
      p[0] = clampF(yy + 2.018f * u);
      p[1] = clampF(yy - 0.391f * u - 0.813f * v);
      p[2] = clampF(yy + 1.596f * v);
      p[3] = 255;
    }
}

// One run of the view: `n` bytes at `at` in the file.
bool CopyFromFile(void* reader, std::uint64_t at, void* out, std::size_t n) {
  auto* r = static_cast<TheoraReader*>(reader);
  if (at > 0x7FFFFFFF) return false;
  if (r->file.tell(r->handle) != static_cast<int>(at) && r->file.seek(r->handle, static_cast<int>(at), 0) != 0)
    return false;
  return r->file.read(out, 1, n, r->handle) == n;
}

// The page walk over the whole file, whose pages become the view. It
// refuses nothing: a damaged or lost page is a gap the Ogg layer finds in
// its stream, as it would in the file, and the sound's faults are its
// loader's to judge, not the pictures'.
// A movie's own walk (`made`), which refused nothing either, serves as it
// stands.
bool WalkPages(TheoraReader* r, const platform::audio::OggPageWalk* made) {
  if (r->file.seek(r->handle, 0, 0) != 0) return false;
  if (made) {
    if (!made->Error().empty()) return false;
    r->view = made->PageSpans();
    r->viewSize = made->PagesSize();
  } else {
    platform::audio::OggPageWalk walk(false, true);
    std::vector<std::uint8_t> chunk(1 << 16);
    for (;;) {
      const std::size_t n = r->file.read(chunk.data(), 1, chunk.size(), r->handle);
      if (n == 0 || n > chunk.size()) break;
      if (!walk.Feed(chunk.data(), n)) return false;
    }
    if (!walk.Finish()) return false;
    r->view = walk.PageSpans();
    r->viewSize = walk.PagesSize();
  }
  // Offsets into the view are kept in 32 bits, as the index keeps them.
  if (!r->view.empty() && r->view.back().at + r->view.back().size > 0x7FFFFFFF) return false;
  SeekView(r, 0);
  return true;
}

}  // namespace

int BuildYuvToRgbTables() {
  for (int i = 0; i < 256; ++i) {
    g_yTable[i] = 19070 * (i - 16);
    g_vToR[i] = 26148 * (i - 128);
    g_uToG[i] = -6406 * (i - 128);
    g_vToG[i] = -13320 * (i - 128);
    g_uToB[i] = 33062 * (i - 128);
  }
  for (int v = -512; v < 768; ++v) g_clampTable[v + 512] = static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  g_tablesBuilt = true;
  return 0;
}

void YuvToRgbByTables(int y, int u, int v, std::uint8_t bgr[3]) {
  if (!g_tablesBuilt) BuildYuvToRgbTables();
  bgr[0] = Clamp((g_yTable[y] + g_uToB[u]) / 16384);
  bgr[1] = Clamp((g_yTable[y] + g_uToG[u] + g_vToG[v]) / 16384);
  bgr[2] = Clamp((g_yTable[y] + g_vToR[v]) / 16384);
}

int FeedTheoraSync(TheoraReader* r, int bytes) {
  if (bytes <= 0) return 0;
  char* buffer = ogg_sync_buffer(&r->sync, bytes);
  if (!buffer) return 0;
  const std::size_t n = platform::audio::ReadOggSpans(r->view, r->viewSize, r->viewPosition, buffer,
                                                      static_cast<std::size_t>(bytes), &CopyFromFile, r);
  r->viewPosition += n;
  ogg_sync_wrote(&r->sync, static_cast<long>(n));
  return static_cast<int>(n);
}

int ReadTheoraHeaders(TheoraReader* r) {
  bool found = false;
  for (;;) {
    int got = ogg_sync_pageout(&r->sync, &r->page);
    if (got != 1) {
      if (got == 0 && FeedTheoraSync(r, kFeedBytes) == 0) break;
      continue;
    }
    if (!ogg_page_bos(&r->page)) {
      if (found) ogg_stream_pagein(&r->stream, &r->page);
      break;
    }
    ogg_stream_state test;
    ogg_stream_init(&test, ogg_page_serialno(&r->page));
    ogg_stream_pagein(&test, &r->page);
    if (ogg_stream_packetout(&test, &r->packet) == 1 && theora_decode_header(&r->info, &r->comment, &r->packet) == 0) {
      std::memcpy(&r->stream, &test, sizeof test);
      r->streamReady = 1;
      r->serial = ogg_page_serialno(&r->page);
      r->headerCount = 1;
      found = true;
      break;
    }
    ogg_stream_clear(&test);
  }
  if (!found) return -1;
  while (r->headerCount < 3) {
    int got = ogg_stream_packetout(&r->stream, &r->packet);
    if (got < 0) return -1;
    if (got == 1) {
      if (theora_decode_header(&r->info, &r->comment, &r->packet) != 0) return -1;
      ++r->headerCount;
      continue;
    }
    if (ogg_sync_pageout(&r->sync, &r->page) == 1) ogg_stream_pagein(&r->stream, &r->page);
    else if (FeedTheoraSync(r, kFeedBytes) == 0) return -1;
  }
  return 1;
}

int CreateTheoraYuvSurface(TheoraReader* r) {
  if (r->yuvSurface) r->yuvSurface->Release();
  r->yuvSurface = nullptr;
  r->yuvFormat = 0;
  if (!g_graphics.hardware || !g_graphics.device) return 0;
  const D3DFORMAT formats[] = {static_cast<D3DFORMAT>(MAKEFOURCC('Y', 'V', '1', '2')), D3DFMT_YUY2, D3DFMT_UYVY};
  for (D3DFORMAT f : formats) {
    IDirect3DSurface9* s = nullptr;
    if (SUCCEEDED(g_graphics.device->CreateOffscreenPlainSurface(static_cast<UINT>(r->info.width),
                                                                 static_cast<UINT>(r->info.height), f,
                                                                 D3DPOOL_DEFAULT, &s, nullptr)) &&
        s) {
      r->yuvSurface = s;
      r->yuvFormat = static_cast<DWORD>(f);
      return 0;
    }
  }
  return 0;
}

TheoraReader* OpenTheoraStream(const FileFunctionTable* file, FileHandle handle, int stockSize) {
  return OpenTheoraStreamOverWalk(file, handle, stockSize, nullptr);
}

TheoraReader* OpenTheoraStreamOverWalk(const FileFunctionTable* file, FileHandle handle, int stockSize,
                                       const platform::audio::OggPageWalk* walk) {
  if (!file || !handle || stockSize <= 0) return nullptr;
  char magic[4] = {};
  if (file->read(magic, 1, 4, handle) != 4 || std::memcmp(magic, "OggS", 4) != 0) return nullptr;
  file->seek(handle, 0, 0);
  if (!g_tablesBuilt) BuildYuvToRgbTables();
  void* memory = TV_ALLOC_CLEARED(static_cast<int>(sizeof(TheoraReader)));
  if (!memory) {
    WriteLog(SJIS("Theora ムービーデコード処理用のメモリ確保に失敗しました\n"));
    return nullptr;
  }
  auto* r = new (memory) TheoraReader();  // value-initialised: every field zero
  r->currentFrame.store(-1);
  ogg_sync_init(&r->sync);
  theora_info_init(&r->info);
  theora_comment_init(&r->comment);
  r->file = *file;
  r->handle = handle;
  if (!WalkPages(r, walk) || ReadTheoraHeaders(r) < 0) {
    CloseTheoraStream(r);
    return nullptr;
  }
  // Sizes and rates from the file are checked before anything is made of them.
  if (r->info.width == 0 || r->info.height == 0 || r->info.width > kMaxSide || r->info.height > kMaxSide ||
      r->info.fps_numerator == 0 || r->info.fps_denominator == 0) {
    CloseTheoraStream(r);
    return nullptr;
  }
  r->pauseRequest.store(1, std::memory_order_release);
  SetState(r, THEORA_PAUSED);
  r->thread = CreateThread(nullptr, 0, &TheoraWorkerThread, r, 0, &r->threadId);
  if (!r->thread) {
    WriteLog(SJIS("Theora ムービーデコード用スレッドの作成に失敗しました\n"));
    SetState(r, THEORA_STOPPED);
    CloseTheoraStream(r);
    return nullptr;
  }
  if (theora_decode_init(&r->decoder, &r->info) != 0) {
    CloseTheoraStream(r);
    return nullptr;
  }
  r->decoderReady = 1;
  ResetOgg(r);
  SeekView(r, 0);
  if (!IndexFile(r) || r->frameCount == 0 || r->pageCount == 0) {
    CloseTheoraStream(r);
    return nullptr;
  }
  r->pages[0].offset = 0;
  CreateTheoraYuvSurface(r);
  if (AllocBasicImageXRGB8(static_cast<int>(r->info.width), static_cast<int>(r->info.height), &r->image) != 0) {
    WriteLog(SJIS("Theora ムービーデコードフレームストック用画像バッファの確保に失敗しました\n"));
    CloseTheoraStream(r);
    return nullptr;
  }
  void* stock = TV_ALLOC_CLEARED(stockSize * static_cast<int>(sizeof(TheoraFrame)));
  if (!stock) {
    WriteLog(SJIS("Theora ムービーデコードフレームストック用のメモリ確保に失敗しました\n"));
    CloseTheoraStream(r);
    return nullptr;
  }
  r->stock = static_cast<TheoraFrame*>(stock);
  for (int i = 0; i < stockSize; ++i) new (&r->stock[i]) TheoraFrame();
  r->stockSize = stockSize;
  SeekTheoraFrame(r, 0);
  ConvertTheoraFrame(r, 1, 1);
  return r;
}

int CloseTheoraStream(TheoraReader* r) {
  if (!r) return 0;
  if (r->thread) {
    r->stopRequest.store(1, std::memory_order_release);
    while (State(r) != THEORA_STOPPED) Nap(1);
    WaitForSingleObject(r->thread, INFINITE);
    CloseHandle(r->thread);
    r->thread = nullptr;
  }
  if (r->stock) {
    for (int i = 0; i < r->stockSize; ++i) FreeSlotPlanes(r->stock[i], true, true);
    FreeMemory(r->stock);
  }
  if (r->yuvSurface) r->yuvSurface->Release();
  if (r->pages) FreeMemory(r->pages);
  if (r->keyFrames) FreeMemory(r->keyFrames);
  FreeBasicImage(&r->image);
  if (r->streamReady) ogg_stream_clear(&r->stream);
  if (r->decoderReady) theora_clear(&r->decoder);
  theora_comment_clear(&r->comment);
  theora_info_clear(&r->info);
  ogg_sync_clear(&r->sync);
  r->~TheoraReader();
  FreeMemory(r);
  return 0;
}

int SeekTheoraFrame(TheoraReader* r, int frame) {
  if (!r || frame == r->currentFrame.load(std::memory_order_relaxed)) return 0;
  r->imageConverted.store(0);
  r->surfaceConverted.store(0);
  r->pauseRequest.store(1, std::memory_order_release);
  WaitUntil(r, [r] { return State(r) == THEORA_PAUSED; }, 0);
  // The last frame at most: past it no page holds a frame to wait for.
  std::int64_t last = std::max<std::int64_t>(r->frameCount - 1, 0);
  frame = static_cast<int>(std::clamp<std::int64_t>(frame, 0, last));
  r->currentFrame.store(frame, std::memory_order_release);
  r->seekTarget.store(frame, std::memory_order_release);
  r->seekRequest.store(1, std::memory_order_release);
  r->pauseRequest.store(0, std::memory_order_release);
  return 0;
}

int SkipTheoraFrames(TheoraReader* r, int count) {
  if (!r || count <= 0 || r->frameCount <= 0) return 0;
  std::int64_t next = static_cast<std::int64_t>(r->currentFrame.load(std::memory_order_relaxed)) + count;
  // Wrapping keeps the current frame inside the movie whatever the count.
  next %= r->frameCount;
  r->currentFrame.store(static_cast<std::int32_t>(next), std::memory_order_release);
  r->imageConverted.store(0);
  r->surfaceConverted.store(0);
  return 0;
}

DWORD WINAPI TheoraWorkerThread(LPVOID parameter) {
  auto* r = static_cast<TheoraReader*>(parameter);
  for (;;) {
    if (r->stopRequest.load(std::memory_order_acquire)) {
      SetState(r, THEORA_STOPPED);
      return 0;
    }
    if (r->pauseRequest.load(std::memory_order_acquire)) {
      SetState(r, THEORA_PAUSED);
      Nap(1);
      continue;
    }
    if (r->seekRequest.load(std::memory_order_acquire)) {
      SeekPass(r);
      if (State(r) == THEORA_STOPPED) return 0;
      continue;
    }
    DecodePass(r);
  }
}

int DecodeTheoraPackets(TheoraReader* r, int count) {
  int d = r->decodedFrame.load(std::memory_order_relaxed);
  std::int64_t k = -1;
  for (std::int64_t f = static_cast<std::int64_t>(d) + count - 1; f >= d; --f)
    if (IsKey(r, f)) {
      k = f;
      break;
    }
  int lastKey = 0;
  for (int i = 0; i < count; ++i) {
    std::int32_t upcoming = r->decodedFrame.load(std::memory_order_relaxed) + 1;
    if (upcoming < r->frameCount && upcoming < r->keyCapacity && r->keyFrames[upcoming] == kLostFrame) {
      // Its packet went with a damaged page: the picture before it stays.
      lastKey = 0;
      r->decodedFrame.store(upcoming, std::memory_order_release);
      continue;
    }
    for (;;) {
      int got = ogg_stream_packetout(&r->stream, &r->packet);
      if (got != 1) {
        if (ogg_sync_pageout(&r->sync, &r->page) == 1) {
          FeedPage(r);
        } else {
          if (r->viewPosition >= r->viewSize) return -1;
          if (FeedTheoraSync(r, kFeedBytes) == 0) return -1;  // nothing more arrives
        }
        continue;
      }
      std::int32_t now = r->decodedFrame.load(std::memory_order_relaxed);
      if (k == -1 || k <= now + 1) theora_decode_packetin(&r->decoder, &r->packet);
      int key = theora_packet_iskeyframe(&r->packet);
      if (key < 0) continue;
      lastKey = key;
      r->decodedFrame.store(now + 1, std::memory_order_release);
      break;
    }
  }
  return lastKey == 1 ? 1 : 0;
}

void WriteTheoraYuvSurface(const TheoraFrame& f, DWORD fourcc, std::uint8_t* bits, int pitch) {
  if (f.uvWidth * 2 != f.yWidth || f.uvHeight * 2 != f.yHeight) return;
  int w = f.yWidth, h = f.yHeight;
  if (fourcc == static_cast<DWORD>(MAKEFOURCC('Y', 'V', '1', '2'))) {
    for (int y = 0; y < h; ++y) std::memcpy(bits + y * pitch, f.y + y * f.yStride, static_cast<std::size_t>(w));
    std::uint8_t* v = bits + h * pitch;
    std::uint8_t* u = v + (h / 2) * (pitch / 2);
    for (int y = 0; y < h / 2; ++y) {
      std::memcpy(v + y * (pitch / 2), f.v + y * f.uvStride, static_cast<std::size_t>(f.uvWidth));
      std::memcpy(u + y * (pitch / 2), f.u + y * f.uvStride, static_cast<std::size_t>(f.uvWidth));
    }
    return;
  }
  bool uyvy = fourcc == static_cast<DWORD>(D3DFMT_UYVY);
  for (int y = 0; y + 1 < h + 1 && y < h; y += 2)
    for (int x = 0; x < w; x += 2) {
      std::uint8_t u = f.u[(y / 2) * f.uvStride + x / 2], v = f.v[(y / 2) * f.uvStride + x / 2];
      for (int dy = 0; dy < 2 && y + dy < h; ++dy) {
        const std::uint8_t* row = f.y + (y + dy) * f.yStride;
        std::uint8_t* o = bits + (y + dy) * pitch + x * 2;
        std::uint8_t y0 = row[x], y1 = x + 1 < w ? row[x + 1] : row[x];
        if (uyvy) {
          o[0] = u, o[1] = y0, o[2] = v, o[3] = y1;
        } else {
          o[0] = y0, o[1] = u, o[2] = y1, o[3] = v;
        }
      }
    }
}

int ConvertTheoraFrame(TheoraReader* r, int toImage, int toSurface) {
  if (!r) return 0;
  bool surfaceDue = toSurface && !r->surfaceConverted.load() && r->yuvSurface;
  bool imageDue = toImage && !r->imageConverted.load();
  if (!surfaceDue && !imageDue) return 0;
  while (State(r) == THEORA_SEEKING) Nap(1);
  if (State(r) == THEORA_STOPPED) return 0;
  int current = r->currentFrame.load(std::memory_order_acquire);
  const TheoraFrame* frame = nullptr;
  // Held until the frame has been read.
  std::unique_lock stockGuard(r->stockLock);
  for (;;) {
    for (int i = 0; i < r->stockSize && !frame; ++i)
      if (r->stock[i].used.load(std::memory_order_acquire) && r->stock[i].frameNumber == current) frame = &r->stock[i];
    if (frame) break;
    stockGuard.unlock();
    if (r->endFlag.load(std::memory_order_acquire) || State(r) == THEORA_STOPPED) return 0;
    Nap(0);
    stockGuard.lock();
  }
  if (surfaceDue) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      D3DLOCKED_RECT locked{};
      if (r->yuvSurface && SUCCEEDED(r->yuvSurface->LockRect(&locked, nullptr, 0))) {
        WriteTheoraYuvSurface(*frame, r->yuvFormat, static_cast<std::uint8_t*>(locked.pBits), locked.Pitch);
        r->yuvSurface->UnlockRect();
        r->surfaceConverted.store(1);
        break;
      }
      CreateTheoraYuvSurface(r);
    }
  }
  if (!toImage || r->imageConverted.load()) return 1;
  ConvertImage(r, *frame);
  r->imageConverted.store(1);
  return 1;
}

BasicImage* GetTheoraImage(TheoraReader* r) { return r ? &r->image : nullptr; }
IDirect3DSurface9* GetTheoraYuvSurface(TheoraReader* r) { return r ? r->yuvSurface : nullptr; }
int GetTheoraInfo(TheoraReader* r, TheoraStreamInfo* info) {
  if (!r || !info) return -1;
  info->fps = static_cast<double>(static_cast<std::uint32_t>(r->info.fps_numerator)) /
              static_cast<double>(static_cast<std::uint32_t>(r->info.fps_denominator));
  info->frameCount = static_cast<std::int32_t>(r->frameCount);
  info->width = static_cast<std::int32_t>(r->info.width);
  info->height = static_cast<std::int32_t>(r->info.height);
  return 0;
}
int GetTheoraFrameNumber(TheoraReader* r) { return r ? r->currentFrame.load(std::memory_order_acquire) : -1; }
