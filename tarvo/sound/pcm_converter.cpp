// PCM conversion: WAVE PCM read directly, WAVE of any ACM format, Ogg
// Vorbis through vorbisfile, and MPEG audio through ACM's MPEG Layer-3
// codec or a DirectShow filter graph, behind one converter that hands out PCM block by block. Every size
// read from a file is checked against what the stream holds before use.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/cp932.h"
#include "platform/dshow.h"
#include "platform/mpeg_audio.h"
#include "platform/ogg_pages.h"
#include "platform/size_limits.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/log.h"
#include "tarvo/core/memory.h"
#include "tarvo/sound/sound_internal.h"

namespace {

// The largest fmt chunk taken; real ones are at most a few dozen bytes.
constexpr std::uint32_t kMaxFmtSize = 1024;
// Compressed data read whole into memory at most this large.
constexpr std::int64_t kMaxCompressed = 0x7FFFFFFF / 2;
// A converter's block holds a second of PCM, at most this many bytes (1 MB
// in the fuzzing build).
constexpr DWORD kMaxBlockBytes = platform::SizeLimit<DWORD>(1 << 24, 1 << 20);

int Tell(const DataStream& s) { return s.functions.tell(s.data); }
int Seek(const DataStream& s, std::int64_t offset, int origin) {
  if (offset < 0 || offset > 0x7FFFFFFF) return -1;
  return s.functions.seek(s.data, static_cast<int>(offset), origin);
}
std::size_t Read(const DataStream& s, void* p, std::size_t n) {
  return n ? s.functions.read(p, 1, n, s.data) : 0;
}
bool ReadExact(const DataStream& s, void* p, std::size_t n) { return Read(s, p, n) == n; }
std::int64_t StreamLength(const DataStream& s) {
  int at = Tell(s);
  s.functions.seek(s.data, 0, 2);
  int end = Tell(s);
  s.functions.seek(s.data, at, 0);
  return end < 0 ? 0 : end;
}
std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct WaveChunks {
  std::vector<std::uint8_t> fmt;
  std::int32_t fmtPosition = 0;
  std::int32_t dataStart = 0;
  std::int32_t dataSize = 0;
};

// RIFF WAVE: "bext" may come before "fmt "; other chunks are skipped (with
// their pad byte) up to "data". Sizes are bounded by the stream; a data
// chunk longer than the stream is cut to what it holds.
bool ScanWaveChunks(const DataStream& s, WaveChunks* out) {
  std::int64_t length = StreamLength(s);
  if (Seek(s, 0, 0) != 0) return false;
  std::uint8_t h[12];
  if (!ReadExact(s, h, 12) || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0)
    return false;
  std::int64_t pos = 12;
  auto header = [&](char id[4], std::uint32_t* size) {
    std::uint8_t c[8];
    if (pos + 8 > length || !ReadExact(s, c, 8)) return false;
    std::memcpy(id, c, 4);
    *size = Le32(c + 4);
    pos += 8;
    return true;
  };
  char id[4];
  std::uint32_t size = 0;
  if (!header(id, &size)) return false;
  if (std::memcmp(id, "bext", 4) == 0) {
    pos += static_cast<std::int64_t>(size) + (size & 1);
    if (pos > length || Seek(s, pos, 0) != 0 || !header(id, &size)) return false;
  }
  if (std::memcmp(id, "fmt ", 4) != 0) return false;
  if (size < 16 || size > kMaxFmtSize || pos + size > length) return false;
  out->fmt.resize(size);
  out->fmtPosition = static_cast<std::int32_t>(pos);
  if (!ReadExact(s, out->fmt.data(), size)) return false;
  pos += static_cast<std::int64_t>(size) + (size & 1);
  for (;;) {
    if (pos > length || Seek(s, pos, 0) != 0 || !header(id, &size)) return false;
    if (std::memcmp(id, "data", 4) == 0) break;
    pos += static_cast<std::int64_t>(size) + (size & 1);
  }
  out->dataStart = static_cast<std::int32_t>(pos);
  out->dataSize = static_cast<std::int32_t>(std::min<std::int64_t>(size, length - pos));
  return true;
}

// The first 18 bytes of a fmt chunk as a format; a 16-byte chunk gets its
// bits from the block align. False for formats no arithmetic can use.
bool FormatOfFmt(const std::vector<std::uint8_t>& fmt, WAVEFORMATEX* f) {
  std::memset(f, 0, sizeof *f);
  std::memcpy(f, fmt.data(), std::min<std::size_t>(fmt.size(), sizeof *f));
  if (f->nChannels == 0 || f->nBlockAlign == 0 || f->nSamplesPerSec == 0 || f->nAvgBytesPerSec == 0)
    return false;
  if (fmt.size() == 16) {
    f->wBitsPerSample = static_cast<WORD>(f->nBlockAlign / f->nChannels * 8);
    f->cbSize = 0;
  }
  return true;
}

// ------------------------------------------------------------ WAVE PCM --

int OpenWavePcmSource(PcmConverter* c) {
  WaveChunks w;
  if (!ScanWaveChunks(c->stream, &w)) return -1;
  WAVEFORMATEX f;
  if (!FormatOfFmt(w.fmt, &f) || f.wFormatTag != WAVE_FORMAT_PCM) return -1;
  if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return -1;
  if (f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8) return -1;
  c->outputFormat = f;
  c->outputFormat.cbSize = 0;
  c->fmtPosition = w.fmtPosition;
  c->fmtSize = static_cast<std::int32_t>(w.fmt.size());
  c->dataStart = w.dataStart;
  c->dataSize = w.dataSize - w.dataSize % f.nBlockAlign;
  c->blockSize = static_cast<std::int32_t>(std::min<DWORD>(f.nAvgBytesPerSec, kMaxBlockBytes));
  c->blockSize -= c->blockSize % f.nBlockAlign;
  if (c->blockSize <= 0) c->blockSize = f.nBlockAlign;
  c->kind = PCM_KIND_WAVE;
  Seek(c->stream, c->dataStart, 0);
  return 0;
}

int DecodeWavePcmBlock(PcmConverter* c) {
  std::int64_t at = Tell(c->stream) - static_cast<std::int64_t>(c->dataStart);
  if (at < 0 || at >= c->dataSize) return -1;
  std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(c->blockSize, c->dataSize - at));
  std::size_t got = Read(c->stream, c->block, want);
  // A short read is the end of what the file really holds.
  if (got == 0) return -1;
  c->pending = static_cast<std::int32_t>(got);
  return 0;
}

// ----------------------------------------------------------------- ACM --

bool AcmBound() {
  return g_sound.acmFormatSuggest && g_sound.acmStreamOpen && g_sound.acmStreamClose &&
         g_sound.acmMetrics && g_sound.acmStreamPrepareHeader && g_sound.acmStreamConvert &&
         g_sound.acmStreamUnprepareHeader && g_sound.acmStreamSize;
}

void EndAcmSource(PcmConverter* c) {
  if (c->acmStream) g_sound.acmStreamClose(c->acmStream, 0);
  if (c->acmSpare) g_sound.acmStreamClose(c->acmSpare, 0);
  c->acmStream = c->acmSpare = nullptr;
  if (c->sourceFormat) FreeMemory(c->sourceFormat);
  if (c->secondBlock) FreeMemory(c->secondBlock);
  if (c->compressed) FreeMemory(c->compressed);
  c->sourceFormat = nullptr;
  c->secondBlock = nullptr;
  c->compressed = nullptr;
}

// Output format, both streams and the second block, once the source format
// and the compressed data are in place. -1 leaves the caller to clean up.
int OpenAcmStreams(PcmConverter* c, int blockSize) {
  WAVEFORMATEX out{};
  out.wFormatTag = WAVE_FORMAT_PCM;
  if (g_sound.acmFormatSuggest(nullptr, c->sourceFormat, &out, sizeof out,
                               ACM_FORMATSUGGESTF_WFORMATTAG) != MMSYSERR_NOERROR)
    return -1;
  if (out.nBlockAlign == 0 || out.nAvgBytesPerSec == 0) return -1;
  c->outputFormat = out;
  c->outputFormat.cbSize = 0;
  for (HACMSTREAM* h : {&c->acmStream, &c->acmSpare}) {
    if (g_sound.acmStreamOpen(h, nullptr, c->sourceFormat, &c->outputFormat, nullptr, 0, 0,
                              ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR)
      return -1;
  }
  c->blockSize = blockSize > 0 ? blockSize : static_cast<int>(std::min<DWORD>(out.nAvgBytesPerSec, kMaxBlockBytes));
  c->blockSize -= c->blockSize % out.nBlockAlign;
  if (c->blockSize <= 0) return -1;
  c->secondBlock = static_cast<std::uint8_t*>(TV_ALLOC(c->blockSize));
  if (!c->secondBlock) return -1;
  c->readOffset = 0;
  c->kind = PCM_KIND_ACM;
  return 0;
}

int OpenWaveAcmSource(PcmConverter* c) {
  if (!AcmBound()) return -1;
  WaveChunks w;
  if (!ScanWaveChunks(c->stream, &w)) return -1;
  WAVEFORMATEX f;
  if (!FormatOfFmt(w.fmt, &f)) return -1;
  std::size_t formatBytes = std::max<std::size_t>(w.fmt.size(), sizeof(WAVEFORMATEX));
  if (f.wFormatTag != WAVE_FORMAT_PCM)
    formatBytes = std::max<std::size_t>(formatBytes, sizeof(WAVEFORMATEX) + f.cbSize);
  c->sourceFormat = static_cast<WAVEFORMATEX*>(TV_ALLOC_CLEARED(static_cast<int>(formatBytes)));
  if (!c->sourceFormat) return -1;
  std::memcpy(c->sourceFormat, w.fmt.data(), w.fmt.size());
  if (w.fmt.size() == 16) {
    c->sourceFormat->wBitsPerSample = f.wBitsPerSample;
    c->sourceFormat->cbSize = 0;
  } else if (f.wFormatTag != WAVE_FORMAT_PCM && sizeof(WAVEFORMATEX) + f.cbSize > w.fmt.size()) {
    // Extra bytes the chunk does not hold.
    EndAcmSource(c);
    return -1;
  }
  c->fmtPosition = w.fmtPosition;
  c->fmtSize = static_cast<std::int32_t>(w.fmt.size());
  c->dataStart = w.dataStart;
  c->dataSize = w.dataSize;
  if (w.dataSize <= 0 || w.dataSize > kMaxCompressed) {
    EndAcmSource(c);
    return -1;
  }
  c->compressed = static_cast<std::uint8_t*>(TV_ALLOC(w.dataSize));
  if (!c->compressed || Seek(c->stream, w.dataStart, 0) != 0 ||
      !ReadExact(c->stream, c->compressed, static_cast<std::size_t>(w.dataSize))) {
    EndAcmSource(c);
    return -1;
  }
  c->compressedSize = w.dataSize;
  Seek(c->stream, w.dataStart, 0);
  if (OpenAcmStreams(c, 0) != 0) {
    EndAcmSource(c);
    return -1;
  }
  c->totalSamples = -1;
  return 0;
}

int DecodeAcmBlock(PcmConverter* c) {
  // At least one whole source block per step, so blocks over 2048 bytes
  // still convert. A step that uses bytes but makes no sound of them (junk
  // between MPEG frames) is followed by the next; a step that uses none, or
  // the data's end without sound, ends the data.
  int step = std::max<int>(2048, c->sourceFormat->nBlockAlign);
  while (c->readOffset < c->compressedSize) {
    ACMSTREAMHEADER h{};
    h.cbStruct = ACMSTREAMHEADER_SIZE32;
    h.pbSrc = c->compressed + c->readOffset;
    h.cbSrcLength = static_cast<DWORD>(std::min(step, c->compressedSize - c->readOffset));
    h.pbDst = c->block;
    h.cbDstLength = static_cast<DWORD>(c->blockSize);
    if (g_sound.acmStreamPrepareHeader(c->acmStream, &h, 0) != MMSYSERR_NOERROR) return -1;
    // The step that reaches the end says so: the decoder holds nothing back
    // for bytes that will not come.
    const bool last = static_cast<int>(h.cbSrcLength) == c->compressedSize - c->readOffset;
    g_sound.acmStreamConvert(c->acmStream, &h, ACM_STREAMCONVERTF_BLOCKALIGN | (last ? ACM_STREAMCONVERTF_END : 0));
    std::uint32_t made = std::min<std::uint32_t>(h.cbDstLengthUsed, static_cast<std::uint32_t>(c->blockSize));
    std::uint32_t used = std::min<std::uint32_t>(h.cbSrcLengthUsed, h.cbSrcLength);
    c->pending = static_cast<std::int32_t>(made);
    c->readOffset += static_cast<std::int32_t>(used);
    g_sound.acmStreamUnprepareHeader(c->acmStream, &h, 0);
    if (made > 0) return 0;
    if (used == 0) break;
  }
  c->pending = 0;
  c->readOffset = c->compressedSize;
  return -1;
}

void SeekAcmSource(PcmConverter* c, std::int64_t target) {
  std::int64_t p = c->position;
  if (target >= p && target <= p + c->pending) {
    c->offset += static_cast<std::int32_t>(target - p);
    c->pending -= static_cast<std::int32_t>(target - p);
    c->position = static_cast<std::int32_t>(target);
    return;
  }
  if (target < p) {
    // Back to the start with a fresh decoder.
    std::swap(c->acmStream, c->acmSpare);
    g_sound.acmStreamClose(c->acmSpare, 0);
    c->acmSpare = nullptr;
    g_sound.acmStreamOpen(&c->acmSpare, nullptr, c->sourceFormat, &c->outputFormat, nullptr, 0, 0,
                          ACM_STREAMOPENF_NONREALTIME);
    c->readOffset = 0;
    c->position = c->offset = c->pending = 0;
  }
  while (static_cast<std::int64_t>(c->position) + c->pending < target) {
    c->position += c->pending;
    c->pending = 0;
    c->offset = 0;
    if (DecodeAcmBlock(c) != 0) {
      c->pending = 0;
      c->endFlag = 1;
      return;
    }
  }
  std::int32_t skip = static_cast<std::int32_t>(target - c->position);
  c->offset += skip;
  c->pending -= skip;
  c->position = static_cast<std::int32_t>(target);
}

// ---------------------------------------------------------------- Ogg --

}  // namespace

// The pages the walk gave the decoder, `size` bytes in all.
struct OggReaderView {
  std::vector<platform::audio::OggSpan> spans;
  std::uint64_t size = 0;
};

// A movie's sound that lost pages. The decoder plays on over a hole, so the
// frames after it would come early by what the hole held, and the pictures
// follow the sound. Each run of decoded frames goes where the decoder's
// position puts it: silence stands for what was lost, and the frames after
// a hole wait until a page states where they lie. The sound lasts what its
// positions state, whatever the holes cost.
struct OggTimeline {
  std::int64_t stated = 0;    // frames the sound lasts
  std::int64_t lead = 0;      // silence before the decoder's first frame (its first pages lost)
  std::int64_t emitted = 0;   // frames given out so far
  // The decoder's position of the next frame given out, and of its end,
  // both from the stream's start as its pages state them.
  std::int64_t expected = 0;
  std::int64_t end = 0;
  std::int64_t silence = 0;   // silent frames due before the held ones
  bool holding = false;       // after a hole, until a page states a position
  bool ended = false;         // the decoder has nothing more
  std::vector<std::uint8_t> held;  // decoded frames not yet given out, from heldAt
  std::size_t heldAt = 0;
};

namespace {

bool CopyFromStream(void* source, std::uint64_t at, void* out, std::size_t n) {
  auto* c = static_cast<PcmConverter*>(source);
  if (at > 0x7FFFFFFF) return false;
  if (Tell(c->stream) != static_cast<int>(at) && Seek(c->stream, static_cast<std::int64_t>(at), 0) != 0) return false;
  return Read(c->stream, out, n) == n;
}

// The decoder reads through the converter, which shows it the pages the
// walk gave it and nothing else (none before the walk).
std::size_t OggReadCallback(void* buffer, std::size_t size, std::size_t count, void* source) {
  if (!source) return static_cast<std::size_t>(-1);
  auto* c = static_cast<PcmConverter*>(source);
  if (!c->oggView || size == 0) return 0;
  const OggReaderView& v = *c->oggView;
  if (c->oggPosition >= v.size) return 0;
  count = static_cast<std::size_t>(std::min<std::uint64_t>(count, (v.size - c->oggPosition) / size));
  if (count == 0) return 0;
  const std::size_t got =
      platform::audio::ReadOggSpans(v.spans, v.size, c->oggPosition, buffer, count * size, &CopyFromStream, c);
  c->oggPosition += got;
  return got / size;
}
int OggSeekCallback(void* source, ogg_int64_t offset, int whence) {
  if (!source) return -1;
  auto* c = static_cast<PcmConverter*>(source);
  if (!c->oggView) return -1;
  const auto size = static_cast<ogg_int64_t>(c->oggView->size);
  const ogg_int64_t base = whence == SEEK_SET   ? 0
                           : whence == SEEK_CUR ? static_cast<ogg_int64_t>(c->oggPosition)
                           : whence == SEEK_END ? size
                                                : -1;
  if (base < 0 || offset < -base || offset > size - base) return -1;
  c->oggPosition = static_cast<std::uint64_t>(base + offset);
  return 0;
}
int OggCloseCallback(void*) { return 0; }
long OggTellCallback(void* source) {
  if (!source) return -1;
  auto* c = static_cast<PcmConverter*>(source);
  return static_cast<long>(c->oggPosition);
}

void DropOggView(PcmConverter* c) {
  delete c->oggView;
  c->oggView = nullptr;
  c->oggPosition = 0;
  delete c->oggTimeline;
  c->oggTimeline = nullptr;
}

// The position of a stream's first frame (a movie's sound is one link).
// (Held far below what sums with it can reach: it comes from a page.)
ogg_int64_t OggBegin(const PcmConverter* c) {
  return c->ogg.pcmlengths ? std::clamp<ogg_int64_t>(c->ogg.pcmlengths[0], 0, INT64_MAX / 4) : 0;
}

// Where the decoder stands while frames after a hole wait for a position:
// far below any it sets from a page.
constexpr ogg_int64_t kUnplaced = INT64_MIN / 4;
// Frames held after a hole at most (a page of short packets holds fewer):
// past that they go out where they stand.
constexpr std::size_t kMostHeldFrames = std::size_t{1} << 20;

std::int64_t GetOggPcmLength(PcmConverter* c) {
  vorbis_info* info = ov_info(&c->ogg, -1);
  if (!info) return 0;
  ogg_int64_t total = c->oggTimeline ? c->oggTimeline->stated : ov_pcm_total(&c->ogg, -1);
  if (total < 0) return 0;
  return total * info->channels * c->oggWidth;
}

const ov_callbacks kOggCallbacks{&OggReadCallback, &OggSeekCallback, &OggCloseCallback, &OggTellCallback};

// The frames the decoder gives from the stream's start to its end, read
// out; -1 when a read fails (a hole where a page was lost, or undecodable
// data). One frame past `stated` is enough to tell a stream that holds more.
std::int64_t DecodeOggFrames(PcmConverter* c, std::int64_t stated, std::int64_t frameBytes) {
  std::vector<std::uint8_t> scratch(1 << 16);
  std::int64_t decoded = 0;
  while (decoded <= stated * frameBytes) {
    // Never asked past the stated length and one frame.
    const std::int64_t want = std::min<std::int64_t>(static_cast<std::int64_t>(scratch.size()),
                                                     (stated + 1) * frameBytes - decoded);
    int link = 0;
    const long n = ov_read(&c->ogg, reinterpret_cast<char*>(scratch.data()), static_cast<int>(want), 0, c->oggWidth,
                           c->oggWidth != 1, &link);
    if (n < 0) return -1;
    if (n == 0) break;
    decoded += n;
  }
  return decoded / frameBytes;
}

// Ogg Vorbis is taken whole or not at all, by the rules "Wavrel.dll" keeps
// too: its pages pass the shared walk (a damaged or lost page, or a stream
// cut inside a page, would otherwise play as a shorter sound without a
// word), its links share one format, and the stream gives just the length
// its positions state (else a sound would report one length and play
// another). The walk counts what the decoder gives without decoding, so a
// long stream opens at once; only a stream of a shape the count does not
// follow is decoded here. The decoder is left at the stream's start.
void RestartOggTimeline(PcmConverter* c);

bool OggStreamWhole(PcmConverter* c, int channels, std::int64_t walkFrames) {
  const ogg_int64_t stated = ov_pcm_total(&c->ogg, -1);
  const std::int64_t frameBytes = static_cast<std::int64_t>(channels) * c->oggWidth;
  if (stated < 0 || stated > INT64_MAX / frameBytes - 1) return false;
  if (!platform::audio::VorbisChainFault(&c->ogg).empty()) return false;
  // Played from a seek to the start, as a sound played again is: the open
  // alone loses the sound of a chain's first link that fits on one page.
  if (ov_pcm_seek(&c->ogg, 0) != 0) return false;
  if (OggTimeline* t = c->oggTimeline) {
    // A movie's sound with holes lasts what its positions state: it cannot
    // decode to that, and gives out silence for what it lost.
    t->lead = std::max<ogg_int64_t>(t->lead, 0);
    if (t->lead > INT64_MAX / frameBytes - 1 - stated) return false;
    t->stated = stated + t->lead;
    t->end = stated + OggBegin(c);
    RestartOggTimeline(c);
    return true;
  }
  std::int64_t frames = walkFrames;
  if (frames < 0) {
    frames = DecodeOggFrames(c, stated, frameBytes);
    if (frames < 0 || ov_pcm_seek(&c->ogg, 0) != 0) return false;
  }
  return platform::audio::VorbisLengthFault(static_cast<std::uint64_t>(frames), static_cast<std::uint64_t>(stated))
      .empty();
}

// The page walk over the whole stream: 0 when it takes the stream, with
// the pages the decoder is to see and their count of frames in `frames`
// (-1 when only a decode tells); -1 when no Vorbis stream began in it; -2
// when a Vorbis stream did and the walk found the stream damaged.
int WalkOggPages(PcmConverter* c, std::int64_t* frames) {
  if (Seek(c->stream, 0, 0) != 0) return -1;
  // A movie's sound is not refused for its pictures' damage, and its own
  // damage costs only the packets on the pages it hit. The movie has walked
  // its file once already, for its pictures and its sound: that walk serves.
  const bool movie = c->useMovieDecoder != 0;
  std::unique_ptr<platform::audio::OggPageWalk> own;
  const platform::audio::OggPageWalk* walk = movie ? g_sound.movieWalk : nullptr;
  bool whole = true;
  if (!walk) {
    own = std::make_unique<platform::audio::OggPageWalk>(true, false, movie, movie);
    std::vector<std::uint8_t> scratch(1 << 16);
    for (;;) {
      const std::size_t n = Read(c->stream, scratch.data(), scratch.size());
      if (n == 0) break;
      if (!own->Feed(scratch.data(), n)) {
        whole = false;
        break;
      }
    }
    whole = whole && own->Finish();
    walk = own.get();
  }
  if (!walk->SawVorbis() || walk->HeadersUnreadable()) return -1;
  if (!whole || !walk->Error().empty() || !walk->SoundError().empty() || walk->ReaderSize() == 0 ||
      walk->ReaderSpans().back().at + walk->ReaderSpans().back().size > 0x7FFFFFFF)
    return -2;
  c->oggView = new (std::nothrow) OggReaderView{walk->ReaderSpans(), walk->ReaderSize()};
  if (!c->oggView) return -2;
  c->oggPosition = 0;
  *frames = walk->VorbisFrames();
  if (movie && walk->SoundGaps()) {
    c->oggTimeline = new (std::nothrow) OggTimeline;
    if (!c->oggTimeline) return -2;
    // Its first pages lost: the decoder starts at the first frame left,
    // which lies where the positions say, after silence (set at the open).
    c->oggTimeline->lead = walk->SoundStartLost() ? -1 : 0;
  }
  return 0;
}

void EndOggSource(PcmConverter* c);

// -1: not Ogg Vorbis (another decoder may take it); -2: an Ogg Vorbis
// stream that is damaged, which no other decoder is to try. The decoder's
// open runs once, over the pages the walk gave it.
int OpenOggSource(PcmConverter* c) {
  c->oggOpen = 0;
  c->oggView = nullptr;
  c->oggPosition = 0;
  std::int64_t walkFrames = -1;
  const int walked = WalkOggPages(c, &walkFrames);
  if (walked != 0) {
    DropOggView(c);
    return walked;
  }
  const int opened = ov_open_callbacks(c, &c->ogg, nullptr, 0, kOggCallbacks);
  if (opened != 0) {
    // The walk has read the headers of every stream the decoder is given,
    // and passed them: what fails here is damage past them.
    DropOggView(c);
    return -2;
  }
  c->oggOpen = 1;
  // The decoder's first frame lies at its first position from the
  // stream's start, as the page after the lost ones states.
  if (c->oggTimeline && c->oggTimeline->lead < 0) c->oggTimeline->lead = OggBegin(c);
  vorbis_info* info = ov_info(&c->ogg, -1);
  c->oggWidth = g_sound.oggSampleWidth == 1 ? 1 : 2;
  if (!info || info->channels <= 0 || info->channels > 8 || info->rate <= 0) {
    EndOggSource(c);
    return -1;
  }
  const int channels = info->channels;
  const long rate = info->rate;
  if (!OggStreamWhole(c, channels, walkFrames)) {
    EndOggSource(c);
    return -2;
  }
  WAVEFORMATEX& f = c->outputFormat;
  f = {};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = static_cast<WORD>(channels);
  f.nSamplesPerSec = static_cast<DWORD>(rate);
  f.wBitsPerSample = static_cast<WORD>(8 * c->oggWidth);
  f.nBlockAlign = static_cast<WORD>(channels * c->oggWidth);
  f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
  c->blockSize = 4096;
  c->kind = PCM_KIND_OGG;
  return 0;
}

// The timeline at its start, the decoder at its first frame (sought to).
// The decoder counts from its first frame until a page states a position,
// and from the stream's start after: its frames wait for that.
void RestartOggTimeline(PcmConverter* c) {
  OggTimeline& t = *c->oggTimeline;
  t.held.clear();
  t.heldAt = 0;
  t.emitted = 0;
  t.silence = std::min(t.lead, t.stated);
  t.expected = ov_pcm_tell(&c->ogg) + OggBegin(c);
  t.holding = true;
  t.ended = false;
  c->ogg.pcm_offset = kUnplaced;
}

// Places the held frames, which the decoder's position `tell` ends: what
// lies between the last frames given out and them is silence; frames that
// lie behind those given out are dropped.
void PlaceHeldFrames(OggTimeline& t, ogg_int64_t tell, std::int64_t frameBytes) {
  // A forged position stays far inside what the sums below can hold.
  tell = std::clamp<ogg_int64_t>(tell, -(INT64_MAX / 4), INT64_MAX / 4);
  const auto heldFrames = static_cast<std::int64_t>((t.held.size() - t.heldAt) / static_cast<std::size_t>(frameBytes));
  const std::int64_t start = tell - heldFrames;
  if (start > t.expected) {
    t.silence = std::min(start - t.expected, t.stated - t.emitted);
  } else if (start < t.expected) {
    t.heldAt += static_cast<std::size_t>(std::min(t.expected - start, heldFrames) * frameBytes);
  }
  t.expected = std::max(t.expected, tell);  // a position behind moves nothing back
}

// A block of a movie's sound with holes: silence for what was lost, then the
// frames decoded after, each at its own time, to the stated length.
// At most `limit` frames (a block's at most).
int DecodeOggTimed(PcmConverter* c, std::int64_t limit = INT64_MAX) {
  OggTimeline& t = *c->oggTimeline;
  const std::int64_t frameBytes = c->outputFormat.nBlockAlign;
  if (frameBytes <= 0) return -1;
  const std::int64_t room = std::min<std::int64_t>(c->blockSize / frameBytes, limit);
  for (;;) {
    const std::int64_t left = t.stated - t.emitted;
    if (left <= 0) return -1;
    const std::int64_t most = std::min(room, left);
    std::int64_t n = 0;
    if (t.silence > 0) {
      n = std::min(most, t.silence);
      std::memset(c->block, c->oggWidth == 1 ? 0x80 : 0, static_cast<std::size_t>(n * frameBytes));
      t.silence -= n;
    } else if (!t.holding && t.heldAt < t.held.size()) {
      n = std::min<std::int64_t>(most, static_cast<std::int64_t>((t.held.size() - t.heldAt) / frameBytes));
      std::memcpy(c->block, t.held.data() + t.heldAt, static_cast<std::size_t>(n * frameBytes));
      t.heldAt += static_cast<std::size_t>(n * frameBytes);
    } else if (t.ended) {
      // Frames still waiting when the last page came (no position is set
      // from it) end where it ends; then silence to the stated end.
      if (t.holding) {
        t.holding = false;
        PlaceHeldFrames(t, t.end, frameBytes);
        continue;
      }
      t.silence = left;
      continue;
    }
    if (n > 0) {
      t.emitted += n;
      c->pending = static_cast<std::int32_t>(n * frameBytes);
      return 0;
    }
    if (t.heldAt == t.held.size()) {
      t.held.clear();
      t.heldAt = 0;
    }
    char scratch[4096];
    int link = 0;
    const long got = ov_read(&c->ogg, scratch, static_cast<int>(sizeof scratch - sizeof scratch % frameBytes), 0,
                             c->oggWidth, c->oggWidth != 1, &link);
    if (got == OV_HOLE) {
      if (!t.holding) {
        t.holding = true;
        c->ogg.pcm_offset = kUnplaced;
      }
      continue;
    }
    if (got <= 0) {
      t.ended = true;
      continue;
    }
    t.held.insert(t.held.end(), scratch, scratch + got);
    ogg_int64_t tell = ov_pcm_tell(&c->ogg);
    // Past the first link the decoder counts from the chain's start, not
    // from the first link's first position as the timeline does.
    if (link > 0 && tell >= kUnplaced / 2) tell += OggBegin(c);
    if (t.holding) {
      if (tell < kUnplaced / 2) {
        if (t.held.size() - t.heldAt < kMostHeldFrames * static_cast<std::size_t>(frameBytes)) continue;
        // No position comes: they go out where they stand.
        c->ogg.pcm_offset = t.expected + static_cast<ogg_int64_t>((t.held.size() - t.heldAt) / frameBytes);
        t.holding = false;
        t.expected = c->ogg.pcm_offset;
        continue;
      }
      // One behind the frames already given out is not believed: they
      // wait for the next page's.
      if (tell - static_cast<std::int64_t>((t.held.size() - t.heldAt) / static_cast<std::size_t>(frameBytes)) <
              t.expected &&
          t.held.size() - t.heldAt < kMostHeldFrames * static_cast<std::size_t>(frameBytes)) {
        c->ogg.pcm_offset = kUnplaced;
        continue;
      }
      t.holding = false;
      PlaceHeldFrames(t, tell, frameBytes);
    } else {
      // With no hole since the last placing, the decoder's frames follow
      // on: a page's position that says otherwise is not believed.
      t.expected += static_cast<std::int64_t>((t.held.size() - t.heldAt) / static_cast<std::size_t>(frameBytes));
    }
  }
}

int DecodeOggBlock(PcmConverter* c) {
  if (c->oggTimeline) return DecodeOggTimed(c);
  // A hole in the data is skipped; any other error ends the data.
  for (int tries = 0; tries < 64; ++tries) {
    int link = 0;
    long n = ov_read(&c->ogg, reinterpret_cast<char*>(c->block), c->blockSize, 0, c->oggWidth,
                     c->oggWidth != 1, &link);
    if (n == OV_HOLE) continue;
    if (n <= 0) return -1;
    c->pending = static_cast<std::int32_t>(n);
    return 0;
  }
  return -1;
}

void EndOggSource(PcmConverter* c) {
  if (c->oggOpen) {
    ov_clear(&c->ogg);
    c->oggOpen = 0;
  }
  DropOggView(c);
}

// ----------------------------------------------------------------- MP3 --

const std::int16_t kBitRates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // MPEG-1 I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // MPEG-1 II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // MPEG-1 III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},     // MPEG-2 I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},          // MPEG-2 II, III
};

int OpenMp3AcmSource(PcmConverter* c) {
  if (!AcmBound()) return -1;
  const DataStream& s = c->stream;
  std::int64_t length = StreamLength(s);
  if (length <= 128 || length > kMaxCompressed) return -1;
  if (Seek(s, 0, 0) != 0) return -1;
  // The ID3v2 tag at the start, and any that follow it: taggers leave
  // several, and their payloads may hold bytes that look like frames.
  std::int64_t skip = 0;
  std::uint8_t id3[10];
  while (skip < length && Seek(s, skip, 0) == 0 && ReadExact(s, id3, 10)) {
    const std::size_t tag = platform::audio::Id3v2TagBytes(id3, sizeof id3);
    if (tag == 0 || (skip > 0 && !platform::audio::Id3v2TagWellFormed(id3))) break;
    skip += static_cast<std::int64_t>(tag);
  }
  std::int64_t tail = 0;
  std::uint8_t tag[3];
  if (Seek(s, length - 128, 0) == 0 && ReadExact(s, tag, 3) && std::memcmp(tag, "TAG", 3) == 0)
    tail = 128;
  std::int64_t end = length - tail;
  if (skip >= end) return -1;
  // The frames are those the shared walk finds, which every MPEG audio
  // decoder of the platform plays, each for its own length: the length
  // counted here is the length that plays, on this road and through the
  // filter graph. No frame at all (only lone headers in other data) is no
  // sound.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end - skip));
  if (Seek(s, skip, 0) != 0 || !ReadExact(s, bytes.data(), bytes.size())) return -1;
  std::uint64_t totalSamples = 0;
  const std::vector<platform::audio::MpegAudioFrame> frames =
      platform::audio::FindMpegAudioFrames(bytes.data(), bytes.size(), &totalSamples);
  if (frames.empty() || totalSamples > 0x7FFFFFFF) return -1;
  const std::size_t first = static_cast<std::size_t>(frames.front().offset);
  Mp3FrameInfo firstInfo{};
  if (ParseMp3FrameHeader(&bytes[first], &firstInfo) != 0 || firstInfo.frameLength <= 0) return -1;
  // The decoder is given everything from the first frame to the end, so
  // that its walk meets the same bytes and finds the same frames.
  const std::size_t frameEnd = bytes.size();
  int metric = 30;
  DWORD reported = 0;
  if (g_sound.acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &reported) == MMSYSERR_NOERROR &&
      reported >= sizeof(MPEGLAYER3WAVEFORMAT) && reported < 4096)
    metric = static_cast<int>(reported);
  auto* f = static_cast<MPEGLAYER3WAVEFORMAT*>(TV_ALLOC_CLEARED(metric));
  if (!f) return -1;
  f->wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
  f->wfx.nChannels = firstInfo.channels;
  f->wfx.nSamplesPerSec = static_cast<DWORD>(firstInfo.sampleRate);
  f->wfx.nAvgBytesPerSec = static_cast<DWORD>(firstInfo.bitRate * 1000 / 8);
  f->wfx.nBlockAlign = 1;
  f->wfx.wBitsPerSample = 0;
  f->wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
  f->wID = MPEGLAYER3_ID_MPEG;
  f->fdwFlags = firstInfo.padding;
  f->nBlockSize = static_cast<WORD>(firstInfo.frameLength);
  f->nFramesPerBlock = 1;
  f->nCodecDelay = 700;
  c->sourceFormat = &f->wfx;
  c->dataStart = static_cast<std::int32_t>(skip + static_cast<std::int64_t>(first));
  c->dataSize = static_cast<std::int32_t>(frameEnd - first);
  c->compressed = static_cast<std::uint8_t*>(TV_ALLOC(c->dataSize));
  if (!c->compressed) {
    EndAcmSource(c);
    return -1;
  }
  std::memcpy(c->compressed, bytes.data() + first, static_cast<std::size_t>(c->dataSize));
  c->compressedSize = c->dataSize;
  WAVEFORMATEX probe{};
  probe.wFormatTag = WAVE_FORMAT_PCM;
  if (g_sound.acmFormatSuggest(nullptr, c->sourceFormat, &probe, sizeof probe,
                               ACM_FORMATSUGGESTF_WFORMATTAG) != MMSYSERR_NOERROR) {
    EndAcmSource(c);
    return -1;
  }
  if (OpenAcmStreams(c, static_cast<int>(4 * static_cast<std::int64_t>(probe.nAvgBytesPerSec) / 3)) != 0) {
    EndAcmSource(c);
    return -1;
  }
  c->totalSamples = static_cast<std::int32_t>(totalSamples);
  return 0;
}

HRESULT CreateGraphObject(REFCLSID clsid, REFIID iid, void** out) {
  using CoCreateFn = HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
  auto fn = reinterpret_cast<CoCreateFn>(reinterpret_cast<void*>(g_system.ole32.pCoCreateInstance));
  if (!fn) fn = &CoCreateInstance;
  return fn(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out);
}

template <typename T>
void ReleaseAndClear(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Everything the graph decoder holds while it runs.
struct Mp3Graph {
  std::uint8_t* image = nullptr;
  T_CMemStream* stream = nullptr;
  T_CMemReader* reader = nullptr;
  IBaseFilter* nullRenderer = nullptr;
  IGraphBuilder* graph = nullptr;
  T_CSampleGrabber* grabber = nullptr;
  IMediaFilter* mediaFilter = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;

  ~Mp3Graph() {
    if (control) control->Stop();
    ReleaseAndClear(events);
    ReleaseAndClear(control);
    ReleaseAndClear(mediaFilter);
    ReleaseAndClear(graph);
    ReleaseAndClear(nullRenderer);
    ReleaseAndClear(grabber);
    ReleaseAndClear(reader);
    delete stream;
    if (image) FreeMemory(image);
  }
};

int FailGraph(PcmConverter* c, const char* utf8) {
  WriteLog(SJIS(utf8));
  if (c->pcmStore) FreeMemory(c->pcmStore);
  c->pcmStore = nullptr;
  c->pcmCapacity = c->pcmSize = c->readIndex = 0;
  return -1;
}

// The renderer the graph chose: the first filter with an input pin and no
// output pin. Its input is cut from the output feeding it, which is then
// connected to the null renderer.
bool SwapInNullRenderer(IGraphBuilder* graph, IBaseFilter* nullRenderer) {
  IEnumFilters* list = nullptr;
  if (FAILED(graph->EnumFilters(&list))) return false;
  IPin* feeding = nullptr;
  IBaseFilter* filter = nullptr;
  while (!feeding && list->Next(1, &filter, nullptr) == S_OK) {
    IPin* in = FindFilterPin(filter, PINDIR_INPUT);
    IPin* out = FindFilterPin(filter, PINDIR_OUTPUT);
    if (in && !out) {
      if (in->ConnectedTo(&feeding) == S_OK) {
        feeding->Disconnect();
        in->Disconnect();
      }
      in->Release();
      filter->Release();
      break;
    }
    ReleaseAndClear(in);
    ReleaseAndClear(out);
    filter->Release();
  }
  list->Release();
  if (!feeding) return false;
  IPin* nullIn = FindFilterPin(nullRenderer, PINDIR_INPUT);
  bool ok = nullIn && SUCCEEDED(graph->Connect(feeding, nullIn));
  ReleaseAndClear(nullIn);
  feeding->Release();
  return ok;
}

// MPEG audio decoded by a filter graph: a memory reader over the whole
// stream, the graph's decoder, a sample grabber that keeps the PCM, and a
// null renderer in place of the sound renderer the graph chose.
int OpenMp3GraphSource(PcmConverter* c) {
  c->pcmStore = nullptr;
  c->pcmCapacity = c->pcmSize = c->readIndex = 0;
  std::int64_t length = StreamLength(c->stream);
  if (length <= 0 || length > kMaxCompressed) return -1;
  Mp3Graph g;
  g.image = static_cast<std::uint8_t*>(TV_ALLOC(static_cast<int>(length)));
  if (!g.image || Seek(c->stream, 0, 0) != 0 || !ReadExact(c->stream, g.image, static_cast<std::size_t>(length)))
    return -1;

  g.stream = new (std::nothrow) T_CMemStream(g.image, length);
  if (!g.stream) return FailGraph(c, "MP3変換用 T_CMemStream の作成に失敗しました");
  T_CMediaType streamType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Audio);
  HRESULT hr = S_OK;
  g.reader = new (std::nothrow) T_CMemReader(g.stream, &streamType, &hr);
  if (g.reader) g.reader->AddRef();
  if (!g.reader || FAILED(hr)) return FailGraph(c, "MP3変換用 T_CMemReader の作成に失敗しました");
  if (FAILED(CreateGraphObject(CLSID_NullRenderer, IID_IBaseFilter, reinterpret_cast<void**>(&g.nullRenderer))))
    return FailGraph(c, "MP3変換用 NullRender の作成に失敗しました");
  if (FAILED(CreateGraphObject(CLSID_FilterGraph, IID_IGraphBuilder, reinterpret_cast<void**>(&g.graph))))
    return FailGraph(c, "MP3変換用 IGraphBuilder の作成に失敗しました");
  g.grabber = new (std::nothrow) T_CSampleGrabber(nullptr, &hr);
  if (g.grabber) g.grabber->AddRef();
  if (!g.grabber || FAILED(hr)) return FailGraph(c, "MP3変換用 T_CSampleGrabber の作成に失敗しました");
  T_CMediaType pcmType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  if (FAILED(g.grabber->SetAcceptedMediaType(&pcmType)))
    return FailGraph(c, "サンプルグラバフィルタのメディアタイプの設定に失敗しました");

  if (FAILED(g.graph->AddFilter(g.grabber, u"SampleGrabber")))
    return FailGraph(c, "サンプルグラバフィルタのグラフへの追加に失敗しました");
  if (FAILED(g.graph->AddFilter(g.reader, u"MemFile")))
    return FailGraph(c, "メモリファイルフィルタのグラフへの追加に失敗しました");
  if (FAILED(g.graph->Render(g.reader->OutputPin()))) return FailGraph(c, "グラフの構築に失敗しました");
  if (FAILED(g.graph->AddFilter(g.nullRenderer, u"File Renderer")))
    return FailGraph(c, "ヌルレンダラーフィルタのグラフへの追加に失敗しました");
  if (!SwapInNullRenderer(g.graph, g.nullRenderer))
    return FailGraph(c, "既存レンダラーをNullレンダラーと交換する処理が失敗しました");

  AM_MEDIA_TYPE connected{};
  if (FAILED(g.grabber->GetConnectedMediaType(&connected)))
    return FailGraph(c, "音声が含まれていないか、オーディオフォーマットの取得に失敗しました。");
  WAVEFORMATEX w{};
  bool waveFormat = connected.formattype == FORMAT_WaveFormatEx && connected.pbFormat && connected.cbFormat >= 16;
  if (waveFormat) std::memcpy(&w, connected.pbFormat, std::min<std::size_t>(connected.cbFormat, sizeof w));
  FreeMediaType(connected);
  if (!waveFormat) return FailGraph(c, "サポート外のストリームフォーマットです。");
  if (w.wFormatTag != WAVE_FORMAT_PCM || w.nChannels == 0 || w.nBlockAlign == 0)
    return FailGraph(c, "サポート外のオーディオフォーマットです。");
  WAVEFORMATEX& o = c->outputFormat;
  o = WAVEFORMATEX{};
  o.wFormatTag = w.wFormatTag;
  o.nChannels = w.nChannels;
  o.nSamplesPerSec = w.nSamplesPerSec;
  o.nBlockAlign = w.nBlockAlign;
  o.nAvgBytesPerSec = static_cast<DWORD>(w.nBlockAlign) * w.nSamplesPerSec;
  o.wBitsPerSample = static_cast<WORD>(w.nBlockAlign * 8 / w.nChannels);
  o.cbSize = 0;

  if (FAILED(g.grabber->SetCallback(&GrabPcmSample, c))) return FailGraph(c, "コールバック関数を設定できません");
  std::int64_t capacity = length * 10;
  c->pcmStore = capacity <= 0x7FFFFFFF ? static_cast<std::uint8_t*>(TV_ALLOC(static_cast<int>(capacity))) : nullptr;
  if (!c->pcmStore) return FailGraph(c, "PCMデータを格納するメモリ領域の確保に失敗しました");
  c->pcmCapacity = static_cast<std::size_t>(capacity);
  c->pcmSize = 0;

  if (FAILED(g.graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&g.mediaFilter))))
    return FailGraph(c, "IMediaFilter の取得に失敗しました");
  g.mediaFilter->SetSyncSource(nullptr);
  if (FAILED(g.graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&g.control))))
    return FailGraph(c, "IMediaControl の取得に失敗しました");
  if (FAILED(g.graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&g.events))))
    return FailGraph(c, "IMediaEvent の取得に失敗しました");
  if (FAILED(g.control->Run())) return FailGraph(c, "MP3変換の途中でエラーが発生しました");

  if (PumpMessagesUnlocked() != 0) return FailGraph(c, "MP3変換の途中でソフトが終了しました");
  for (;;) {
    LONG code = 0;
    hr = g.events->WaitForCompletion(100, &code);
    if (hr == S_OK && code == EC_COMPLETE) break;
    // An abort, or a graph that cannot complete, ends the conversion.
    if (hr == S_OK || hr != E_ABORT) return FailGraph(c, "MP3変換の途中でエラーが発生しました");
    if (PumpMessagesUnlocked() != 0) return FailGraph(c, "MP3変換の途中でソフトが終了しました");
  }
  // The streaming thread has finished with the store.
  g.control->Stop();
  if (!c->pcmStore) return FailGraph(c, "PCMデータを格納するメモリ領域の再確保に失敗しました");
  c->blockSize = static_cast<std::int32_t>(o.nAvgBytesPerSec);
  c->readIndex = 0;
  c->kind = PCM_KIND_MP3_GRAPH;
  return 0;
}

int DecodeMp3GraphBlock(PcmConverter* c) {
  if (c->readIndex >= c->pcmSize) return -1;
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(c->blockSize), c->pcmSize - c->readIndex);
  std::memcpy(c->block, c->pcmStore + c->readIndex, n);
  c->readIndex += n;
  c->pending = static_cast<std::int32_t>(n);
  return 0;
}

int DecodeBlock(PcmConverter* c) {
  switch (c->kind) {
    case PCM_KIND_WAVE: return DecodeWavePcmBlock(c);
    case PCM_KIND_ACM: return DecodeAcmBlock(c);
    case PCM_KIND_OGG: return DecodeOggBlock(c);
    default: return DecodeMp3GraphBlock(c);
  }
}

// The seeks of the WAVE PCM and Ogg sources; SeekPcmConverter resets the
// block and the position after either.
void SeekWavePcmSource(PcmConverter* c, std::int64_t target) {
  Seek(c->stream, c->dataStart + std::min<std::int64_t>(target, c->dataSize), 0);
}

// The frame the decoder lands on. A target past the end lands at the end: vorbisfile refuses such a seek and would
// leave the decoder where it stood, playing on from there.
std::int64_t SeekOggSource(PcmConverter* c, int sample) {
  if (OggTimeline* t = c->oggTimeline) {
    // The decoder's own seek does not land right past a hole: the sound is
    // played again from its start up to the time asked, its frames placed
    // as they are in play.
    const std::int64_t target = std::clamp<std::int64_t>(sample, 0, t->stated);
    if (ov_pcm_seek(&c->ogg, 0) != 0) {
      t->emitted = t->stated;
      return target;
    }
    RestartOggTimeline(c);
    while (t->emitted < target)
      if (DecodeOggTimed(c, target - t->emitted) != 0) break;
    return target;
  }
  const ogg_int64_t total = ov_pcm_total(&c->ogg, -1);
  if (total >= 0 && sample > total) {
    ov_pcm_seek(&c->ogg, total);
    return total;
  }
  ov_pcm_seek(&c->ogg, sample);
  return sample;
}

}  // namespace

IPin* FindFilterPin(IBaseFilter* filter, PIN_DIRECTION direction) {
  IEnumPins* pins = nullptr;
  if (!filter || FAILED(filter->EnumPins(&pins))) return nullptr;
  IPin* pin = nullptr;
  IPin* found = nullptr;
  while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction) found = pin;
    else pin->Release();
  }
  pins->Release();
  return found;
}

HRESULT GrabPcmSample(IMediaSample* sample, void* context) {
  auto* c = static_cast<PcmConverter*>(context);
  if (!c->pcmStore || !sample) return 0;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return 0;
  LONG length = sample->GetActualDataLength();
  if (length <= 0 || length > sample->GetSize()) return 0;
  std::size_t need = c->pcmSize + static_cast<std::size_t>(length);
  if (need > c->pcmCapacity) {
    // Grown in whole megabytes, the old content copied over.
    std::size_t capacity = c->pcmCapacity;
    while (need > capacity) capacity += 0x100000;
    auto* grown = capacity <= 0x7FFFFFFF ? static_cast<std::uint8_t*>(TV_ALLOC(static_cast<int>(capacity))) : nullptr;
    if (!grown) {
      FreeMemory(c->pcmStore);
      c->pcmStore = nullptr;
      return 0;
    }
    std::memcpy(grown, c->pcmStore, c->pcmSize);
    FreeMemory(c->pcmStore);
    c->pcmStore = grown;
    c->pcmCapacity = capacity;
  }
  std::memcpy(c->pcmStore + c->pcmSize, data, static_cast<std::size_t>(length));
  c->pcmSize = need;
  return 0;
}

int ParseMp3FrameHeader(const std::uint8_t h[4], Mp3FrameInfo* info) {
  if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return -2;
  Mp3FrameInfo i{};
  i.mpeg2 = (h[1] & 0x08) == 0;
  int layer = 3 - ((h[1] >> 1) & 3);
  if (layer == 3) return -1;
  i.layer = static_cast<std::uint8_t>(layer);
  i.bitRateIndex = h[2] >> 4;
  // Free format (index 0) has no rate to size its frames by: refused.
  if (i.bitRateIndex == 15 || i.bitRateIndex == 0) return -1;
  i.rateIndex = (h[2] >> 2) & 3;
  if (i.rateIndex == 3) return -1;
  i.padding = (h[2] >> 1) & 1;
  i.channels = (h[3] >> 6) == 3 ? 1 : 2;
  int row = i.mpeg2 ? (layer == 0 ? 3 : 4) : layer;
  i.bitRate = kBitRates[row][i.bitRateIndex];
  static const int kRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};
  i.sampleRate = kRates[i.mpeg2][i.rateIndex];
  if (layer == 0) {
    i.frameLength = (12000 * i.bitRate / i.sampleRate + i.padding) * 4;
    i.samplesPerFrame = 384;
  } else if (layer == 1 || !i.mpeg2) {
    i.frameLength = 144000 * i.bitRate / i.sampleRate + i.padding;
    i.samplesPerFrame = 1152;
  } else {
    i.frameLength = 72000 * i.bitRate / i.sampleRate + i.padding;
    i.samplesPerFrame = 576;
  }
  *info = i;
  return 0;
}

int SetPcmConverterMask(int mask) {
  g_sound.converterMask = mask;
  return 0;
}
int GetPcmConverterMask() { return g_sound.converterMask; }

int SetupPcmConverter(const DataStream* stream, PcmConverter* c) {
  std::memset(static_cast<void*>(c), 0, sizeof *c);
  c->useMovieDecoder = g_sound.theoraSoundFlag;
  c->stream = *stream;
  Seek(c->stream, 0, 0);
  int mask = g_sound.converterMask;
  bool accepted = false;
  if (!(mask & 1)) {
    accepted = OpenWavePcmSource(c) == 0;
    if (!accepted) Seek(c->stream, 0, 0);
  }
  if (!accepted && !(mask & 2)) {
    accepted = OpenWaveAcmSource(c) == 0;
    if (!accepted) Seek(c->stream, 0, 0);
  }
  if (!accepted && !(mask & 4)) {
    const int ogg = OpenOggSource(c);
    if (ogg == -2) return -1;  // damaged Ogg Vorbis is no MPEG audio either
    accepted = ogg == 0;
    if (!accepted) Seek(c->stream, 0, 0);
  }
  if (!accepted && !(mask & 8)) accepted = OpenMp3AcmSource(c) == 0;
  if (!accepted && !(mask & 16)) accepted = OpenMp3GraphSource(c) == 0;
  if (!accepted) return -1;
  c->block = static_cast<std::uint8_t*>(TV_ALLOC(c->blockSize));
  c->initialised = 1;
  if (!c->block) {
    EndPcmConverter(c);
    return -1;
  }
  c->pending = c->offset = c->position = 0;
  c->endFlag = 0;
  return 0;
}

int RunPcmConverter(PcmConverter* c, void* destination, int bytes) {
  if (!c->initialised) return -1;
  if (c->endFlag || bytes <= 0) return 0;
  auto* out = static_cast<std::uint8_t*>(destination);
  int written = 0;
  while (written < bytes) {
    if (c->pending == 0) {
      c->offset = 0;
      if (DecodeBlock(c) != 0) {
        c->endFlag = 1;
        return written;
      }
    }
    int n = std::min(bytes - written, c->pending);
    std::memcpy(out + written, c->block + c->offset, static_cast<std::size_t>(n));
    c->pending -= n;
    c->offset += n;
    c->position += n;
    written += n;
  }
  return written;
}

int SeekPcmConverter(PcmConverter* c, int sample) {
  if (!c->initialised) return -1;
  std::int64_t target = static_cast<std::int64_t>(sample) * c->outputFormat.nBlockAlign;
  std::int64_t diff = target - c->position;
  // A converter at its end always seeks: a source shorter than 16 bytes
  // would otherwise never play again after its first run.
  if (!c->endFlag && diff > -16 && diff < 16) return 0;
  std::int64_t landed = target;  // where the data stands after the seek
  switch (c->kind) {
    case PCM_KIND_WAVE:
      SeekWavePcmSource(c, target);
      landed = std::min<std::int64_t>(target, c->dataSize);
      break;
    case PCM_KIND_ACM:
      // The ACM seek keeps its own block state, and decodes up to its
      // target: a block met there that gives nothing ends the data, as it
      // does for a read, so the end it sets stays.
      c->endFlag = 0;
      SeekAcmSource(c, target);
      return 0;
    case PCM_KIND_OGG:
      landed = SeekOggSource(c, sample) * c->outputFormat.nBlockAlign;
      break;
    default:
      landed = std::min<std::int64_t>(target, static_cast<std::int64_t>(c->pcmSize));
      c->readIndex = static_cast<std::size_t>(landed);
      break;
  }
  c->pending = c->offset = 0;
  // A target past the end leaves the converter at its end, as the ACM
  // seek does: where the data stops, so that a later seek to just before
  // that place is not passed over as being near.
  c->endFlag = target > landed ? 1 : 0;
  c->position = static_cast<std::int32_t>(landed);
  return 0;
}

int EndPcmConverter(PcmConverter* c) {
  if (!c->initialised) {
    // A converter whose opener failed has nothing left; one that was set up
    // but not initialised (block allocation failed) ends its parts here.
    EndAcmSource(c);
    EndOggSource(c);
    return -1;
  }
  if (c->block) FreeMemory(c->block);
  c->block = nullptr;
  if (c->kind == PCM_KIND_ACM) EndAcmSource(c);
  if (c->kind == PCM_KIND_OGG) EndOggSource(c);
  if (c->kind == PCM_KIND_MP3_GRAPH && c->pcmStore) {
    FreeMemory(c->pcmStore);
    c->pcmStore = nullptr;
  }
  c->initialised = 0;
  return 0;
}

int GetPcmConverterFormat(const PcmConverter* c, WAVEFORMATEX* format) {
  *format = c->outputFormat;
  return 0;
}

int GetPcmConverterLength(PcmConverter* c) {
  std::int64_t n = 0;
  switch (c->kind) {
    case PCM_KIND_WAVE: n = c->dataSize; break;
    case PCM_KIND_ACM:
      if (c->totalSamples >= 0) {
        n = static_cast<std::int64_t>(c->totalSamples) * c->outputFormat.nBlockAlign;
      } else {
        DWORD out = 0;
        if (g_sound.acmStreamSize(c->acmStream, static_cast<DWORD>(c->compressedSize), &out,
                                  ACM_STREAMSIZEF_SOURCE) == MMSYSERR_NOERROR)
          n = out;
      }
      break;
    case PCM_KIND_OGG: n = GetOggPcmLength(c); break;
    default: n = static_cast<std::int64_t>(c->pcmSize); break;
  }
  return static_cast<int>(std::clamp<std::int64_t>(n, 0, 0x7FFFFFFF));
}

int ConvertAllToPcm(PcmConverter* c, WAVEFORMATEX* format, void** data, int* size) {
  int length = GetPcmConverterLength(c);
  void* block = TV_ALLOC(length > 0 ? length : 1);
  if (!block) return -1;
  SeekPcmConverter(c, 0);
  int made;
  if (c->kind == PCM_KIND_WAVE) {
    Seek(c->stream, c->dataStart, 0);
    made = static_cast<int>(Read(c->stream, block, static_cast<std::size_t>(length)));
    made -= made % std::max<int>(c->outputFormat.nBlockAlign, 1);
  } else {
    made = RunPcmConverter(c, block, length);
    if (made < 0) made = 0;
  }
  *format = c->outputFormat;
  *data = block;
  *size = made;
  return 0;
}
