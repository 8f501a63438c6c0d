// The ACM functions of "msacm32.dll": streams over the codecs of
// acm_codecs.cpp. A stream handle is the stream object itself, checked
// against the set of open streams before use.
#include "platform/msacm.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "audio/acm_codecs.h"

namespace platform::audio {
namespace {

// One open stream. source holds the whole source format, including any extra bytes after
// WAVEFORMATEX that a compressed format carries. destination is a plain PCM copy with cbSize
// cleared. The stream owns its codec, so deleting the stream frees the codec.
struct AcmStream {
  std::vector<BYTE> source;
  WAVEFORMATEX destination{};
  std::unique_ptr<AcmCodec> codec;
};

// The registry of live stream objects. Its mutex guards every insert, erase and lookup in the set.
struct Streams {
  std::mutex mutex;
  std::set<AcmStream*> open;
};
// A function-local static, so the registry is built on first use from any of the entry points.
Streams& S() {
  static Streams streams;
  return streams;
}

// Turns a handle back into the object pointer. It returns the pointer only while it is still in
// the open set, so an unknown or already closed handle gives null.
AcmStream* Find(HACMSTREAM handle) {
  auto* s = reinterpret_cast<AcmStream*>(handle);
  std::lock_guard guard(S().mutex);
  return S().open.count(s) ? s : nullptr;
}

// Takes the header size of either the 32-bit layout or the native ACMSTREAMHEADER layout.
bool ValidHeaderSize(DWORD size) {
  return size == ACMSTREAMHEADER_SIZE32 || size == sizeof(ACMSTREAMHEADER);
}

}  // namespace
}  // namespace platform::audio

using platform::audio::AcmStream;
using platform::audio::Find;

// The caller's destination is read only as hints, at most destinationSize bytes of it. The
// suggestion starts from SuggestPcm's natural format, and the fields named by the flags then
// replace their values. Block align and byte rate are computed again, and a codec is built to
// prove the result can be made. For example, IMA ADPCM at 22050 Hz with a hinted 44100 Hz fails,
// because a compressed source cannot change rate.
MMRESULT WINAPI acmFormatSuggest(HACMDRIVER, LPWAVEFORMATEX source, LPWAVEFORMATEX destination,
                                 DWORD destinationSize, DWORD flags) {
  if (!source || !destination) return MMSYSERR_INVALPARAM;
  // A flag outside the type mask is rejected.
  if (flags & ~static_cast<DWORD>(ACM_FORMATSUGGESTF_TYPEMASK)) return MMSYSERR_INVALFLAG;
  if (destinationSize < sizeof(PCMWAVEFORMAT)) return MMSYSERR_INVALPARAM;
  WAVEFORMATEX wanted{};
  // Copying no more than destinationSize keeps a short PCMWAVEFORMAT-sized buffer in bounds, and
  // the rest of wanted stays zero.
  std::memcpy(&wanted, destination, std::min<std::size_t>(destinationSize, sizeof wanted));
  if ((flags & ACM_FORMATSUGGESTF_WFORMATTAG) && wanted.wFormatTag != WAVE_FORMAT_PCM)
    return ACMERR_NOTPOSSIBLE;
  WAVEFORMATEX f;
  if (!platform::audio::SuggestPcm(source, &f)) return ACMERR_NOTPOSSIBLE;
  if (flags & ACM_FORMATSUGGESTF_NCHANNELS) f.nChannels = wanted.nChannels;
  if (flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) f.nSamplesPerSec = wanted.nSamplesPerSec;
  if (flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) f.wBitsPerSample = wanted.wBitsPerSample;
  // Stereo at 16 bits gives a block align of 4, and at 44100 Hz a byte rate of 176400.
  f.nBlockAlign = static_cast<WORD>(f.nChannels * f.wBitsPerSample / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
  // The suggestion must be one a stream can make.
  if (!platform::audio::MakeAcmCodec(platform::audio::CopyFormat(source), f))
    return ACMERR_NOTPOSSIBLE;
  std::memcpy(destination, &f, std::min<std::size_t>(destinationSize, sizeof f));
  return MMSYSERR_NOERROR;
}

// Only the largest format size is answered, and only when no object is given. The value is 18
// bytes of WAVEFORMATEX, plus 2 for samples per block, plus 2 for the coefficient count, plus 7
// pairs of 4 bytes, which makes 50.
MMRESULT WINAPI acmMetrics(HACMOBJ object, UINT metric, LPVOID value) {
  if (!value) return MMSYSERR_INVALPARAM;
  if (metric != ACM_METRIC_MAX_SIZE_FORMAT || object) return MMSYSERR_NOTSUPPORTED;
  // The largest format a codec here takes: Microsoft ADPCM with its seven
  // coefficient pairs.
  *static_cast<DWORD*>(value) = 50;
  return MMSYSERR_NOERROR;
}

// The handle is cleared first, so every failure leaves it null. Filters and async streams are
// refused. The codec is built before anything is registered, and the unique_ptr frees the stream
// on every early return.
MMRESULT WINAPI acmStreamOpen(LPHACMSTREAM stream, HACMDRIVER, LPWAVEFORMATEX source,
                              LPWAVEFORMATEX destination, LPWAVEFILTER filter, DWORD_PTR,
                              DWORD_PTR, DWORD flags) {
  if (stream) *stream = nullptr;
  if (!source || !destination || filter) return MMSYSERR_INVALPARAM;
  if (flags & ACM_STREAMOPENF_ASYNC) return MMSYSERR_NOTSUPPORTED;
  auto s = std::make_unique<AcmStream>();
  s->source = platform::audio::CopyFormat(source);
  s->destination = *destination;
  // The destination must be plain PCM, which MakeAcmCodec checks, so no extra bytes are kept.
  s->destination.cbSize = 0;
  s->codec = platform::audio::MakeAcmCodec(s->source, s->destination);
  if (!s->codec) return ACMERR_NOTPOSSIBLE;
  // A query only tests whether the conversion can be built. The stream is thrown away, and a null
  // stream pointer is allowed.
  if (flags & ACM_STREAMOPENF_QUERY) return MMSYSERR_NOERROR;
  if (!stream) return MMSYSERR_INVALPARAM;
  // Ownership passes to the open set from here; only acmStreamClose deletes the object.
  AcmStream* raw = s.release();
  {
    std::lock_guard guard(platform::audio::S().mutex);
    platform::audio::S().open.insert(raw);
  }
  *stream = reinterpret_cast<HACMSTREAM>(raw);
  return MMSYSERR_NOERROR;
}

// The pointer is erased under the lock before it is deleted, so once this returns Find gives null
// for the handle.
MMRESULT WINAPI acmStreamClose(HACMSTREAM stream, DWORD flags) {
  if (flags) return MMSYSERR_INVALFLAG;
  AcmStream* s = Find(stream);
  if (!s) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard guard(platform::audio::S().mutex);
    platform::audio::S().open.erase(s);
  }
  delete s;
  return MMSYSERR_NOERROR;
}

// With SOURCE, output receives the destination bytes needed for input source bytes. With
// DESTINATION, it receives the source bytes that fill input destination bytes. A zero result is
// reported as not possible, for example 3 bytes of 16-bit stereo PCM, which is less than one
// frame.
MMRESULT WINAPI acmStreamSize(HACMSTREAM stream, DWORD input, LPDWORD output, DWORD flags) {
  AcmStream* s = Find(stream);
  if (!s) return MMSYSERR_INVALHANDLE;
  if (!output) return MMSYSERR_INVALPARAM;
  if (flags == ACM_STREAMSIZEF_SOURCE) *output = s->codec->OutputFor(input);
  else if (flags == ACM_STREAMSIZEF_DESTINATION) *output = s->codec->InputFor(input);
  else return MMSYSERR_INVALFLAG;
  return *output ? MMSYSERR_NOERROR : ACMERR_NOTPOSSIBLE;
}

// Checks only the flags and the handle. Codec state is reset through the START flag of
// acmStreamConvert.
MMRESULT WINAPI acmStreamReset(HACMSTREAM stream, DWORD flags) {
  if (flags) return MMSYSERR_INVALFLAG;
  AcmStream* s = Find(stream);
  if (!s) return MMSYSERR_INVALHANDLE;
  return MMSYSERR_NOERROR;
}

// The prepared lengths are stored in dwReservedDriver, so acmStreamConvert can refuse buffers that
// have grown since. DONE is cleared so a later conversion can set it again.
MMRESULT WINAPI acmStreamPrepareHeader(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD flags) {
  if (flags) return MMSYSERR_INVALFLAG;
  if (!Find(stream)) return MMSYSERR_INVALHANDLE;
  if (!header || !platform::audio::ValidHeaderSize(header->cbStruct) || !header->pbSrc ||
      !header->pbDst)
    return MMSYSERR_INVALPARAM;
  header->fdwStatus |= ACMSTREAMHEADER_STATUSF_PREPARED;
  header->fdwStatus &= ~static_cast<DWORD>(ACMSTREAMHEADER_STATUSF_DONE);
  // Remember what was prepared, so a changed buffer is noticed.
  header->dwReservedDriver[0] = header->cbSrcLength;
  header->dwReservedDriver[1] = header->cbDstLength;
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI acmStreamUnprepareHeader(HACMSTREAM stream, LPACMSTREAMHEADER header,
                                         DWORD flags) {
  if (flags) return MMSYSERR_INVALFLAG;
  if (!Find(stream)) return MMSYSERR_INVALHANDLE;
  if (!header || !platform::audio::ValidHeaderSize(header->cbStruct)) return MMSYSERR_INVALPARAM;
  if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
  header->fdwStatus &= ~static_cast<DWORD>(ACMSTREAMHEADER_STATUSF_PREPARED);
  return MMSYSERR_NOERROR;
}

// The conversion runs synchronously. It checks the flags, the prepared state and the lengths,
// resets the codec on START, passes BLOCKALIGN and END to the codec, then reports the bytes used
// and made and sets DONE.
MMRESULT WINAPI acmStreamConvert(HACMSTREAM stream, LPACMSTREAMHEADER header, DWORD flags) {
  AcmStream* s = Find(stream);
  if (!s) return MMSYSERR_INVALHANDLE;
  if (flags & ~static_cast<DWORD>(ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START |
                                  ACM_STREAMCONVERTF_END))
    return MMSYSERR_INVALFLAG;
  if (!header || !platform::audio::ValidHeaderSize(header->cbStruct)) return MMSYSERR_INVALPARAM;
  if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
  // The lengths may shrink after preparing, but they may not grow.
  if (header->cbSrcLength > header->dwReservedDriver[0] ||
      header->cbDstLength > header->dwReservedDriver[1])
    return MMSYSERR_INVALPARAM;
  if (flags & ACM_STREAMCONVERTF_START) s->codec->Reset();
  DWORD used = 0, made = 0;
  s->codec->Convert(header->pbSrc, header->cbSrcLength, header->pbDst, header->cbDstLength,
                    (flags & ACM_STREAMCONVERTF_BLOCKALIGN) != 0, (flags & ACM_STREAMCONVERTF_END) != 0, &used,
                    &made);
  header->cbSrcLengthUsed = used;
  header->cbDstLengthUsed = made;
  header->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
  return MMSYSERR_NOERROR;
}
