// The DirectSound 8 object and its buffers. Secondary buffers hold their
// samples in memory shared with their duplicates; a playing buffer is a
// source of the mixer, which moves its play cursor as it mixes. The primary
// buffer only keeps the format it was given.
#include "platform/dsound.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio/dsound_internal.h"
#include "audio/mixer.h"
#include "audio/resample.h"
#include "kernel/modules.h"

// Identifiers of our own; only their distinctness matters.
const CLSID CLSID_DirectSound = {0x5b0a0001, 0x6d53, 0x11d0, {0x9a, 0x02, 0, 0, 0, 0, 0, 1}};
const CLSID CLSID_DirectSound8 = {0x5b0a0001, 0x6d53, 0x11d0, {0x9a, 0x02, 0, 0, 0, 0, 0, 8}};
const IID IID_IDirectSound = {0x5b0a0002, 0x6d53, 0x11d0, {0x9a, 0x02, 0, 0, 0, 0, 0, 1}};
const IID IID_IDirectSound8 = {0x5b0a0002, 0x6d53, 0x11d0, {0x9a, 0x02, 0, 0, 0, 0, 0, 8}};
const IID IID_IDirectSoundBuffer = {0x5b0a0003, 0x6d53, 0x11d0, {0x9a, 0x02, 0, 0, 0, 0, 0, 1}};
const IID IID_IDirectSoundBuffer8 = {0x5b0a0003, 0x6d53, 0x11d0, {0x9a, 0x02, 0, 0, 0, 0, 0, 8}};

namespace platform::audio {
namespace {

// Every object answers this identifier in addition to its own interface identifiers.
const IID kIidUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// The one output device: Initialize accepts it or null, and the enumeration reports it.
const GUID kDeviceGuid = {0x5b0a0004, 0x6d53, 0x11d0, {0x9a, 0x02, 0, 0, 0, 0, 0, 1}};

// Process-wide device settings read by DirectSound::GetCaps and CreateSoundBuffer and changed
// through SetDeviceCaps, ResetDeviceCaps and RefuseBuffers; `mutex` guards each field.
struct CapsSetting {
  std::mutex mutex;
  // Default flags: 8- and 16-bit, mono and stereo, for primary and secondary buffers, at
  // continuous rates.
  DWORD flags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT |
                DSCAPS_PRIMARY16BIT | DSCAPS_CONTINUOUSRATE | DSCAPS_SECONDARYMONO |
                DSCAPS_SECONDARYSTEREO | DSCAPS_SECONDARY8BIT | DSCAPS_SECONDARY16BIT;
  DWORD minRate = DSBFREQUENCY_MIN;
  DWORD maxRate = DSBFREQUENCY_MAX;
  std::atomic<int> refusals{0};  // secondary buffers still to refuse
  // A zero mask matches every buffer, since flags & 0 == 0; with DSBCAPS_CTRLVOLUME, a request for
  // volume and pan control matches while one for pan alone does not.
  DWORD refusedFlags = 0;        // refuse only buffers with all these flags
};
// Built on first use, so the settings exist before any buffer is made.
CapsSetting& Caps() {
  static CapsSetting caps;
  return caps;
}

// PCM only, 1 to 8 channels, 8 or 16 bits, a block size equal to channels times bytes per sample
// (4 for 16-bit stereo, 1 for 8-bit mono) and a rate inside the DirectSound range; nAvgBytesPerSec
// is not checked.
bool ValidPcmFormat(const WAVEFORMATEX* f) {
  if (!f || f->wFormatTag != WAVE_FORMAT_PCM) return false;
  if (f->nChannels < 1 || f->nChannels > 8) return false;
  if (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) return false;
  if (f->nBlockAlign != f->nChannels * f->wBitsPerSample / 8) return false;
  return f->nSamplesPerSec >= DSBFREQUENCY_MIN && f->nSamplesPerSec <= DSBFREQUENCY_MAX;
}

bool ValidDescSize(DWORD size) {
  return size == DSBUFFERDESC_SIZE32 || size == sizeof(DSBUFFERDESC);
}

// Records each Play of a secondary buffer while `on` is set, for tests that check which sounds
// started.
struct StartLog {
  std::mutex mutex;
  bool on = false;
  std::vector<testing::SoundStart> starts;
};
StartLog& Starts() {
  static StartLog log;
  return log;
}

// Sample memory shared by a buffer and its duplicates, so bytes written through Lock on one are
// heard on all of them.
struct SampleData {
  std::vector<BYTE> bytes;
};

// One secondary buffer. Every field below `data_` is guarded by the mixer
// lock.
class Buffer final : public IDirectSoundBuffer8, public MixSource {
 public:
  Buffer(std::shared_ptr<SampleData> data, const WAVEFORMATEX& format, DWORD flags)
      : data_(std::move(data)), format_(format), flags_(flags) {
    // Extra format bytes are dropped, so GetFormat reports a plain WAVEFORMATEX.
    format_.cbSize = 0;
    UpdateGains();
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == kIidUnknown || iid == IID_IDirectSoundBuffer || iid == IID_IDirectSoundBuffer8) {
      AddRef();
      *out = static_cast<IDirectSoundBuffer8*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  // At zero the buffer leaves the mixer before deletion, so the mixer never holds a freed source.
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) {
      RemoveSource(this);
      delete this;
    }
    return left;
  }

  // Reports the creation flags plus software location, and the sample memory's byte size.
  HRESULT GetCaps(LPDSBCAPS caps) override {
    if (!caps || caps->dwSize < sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
    caps->dwFlags = flags_ | DSBCAPS_LOCSOFTWARE;
    caps->dwBufferBytes = Size();
    caps->dwUnlockTransferRate = 0;
    caps->dwPlayCpuOverhead = 0;
    return DS_OK;
  }

  // CatchUp runs before the mixer lock is taken; the cursors are then read under it.
  HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) override {
    CatchUp();
    std::lock_guard guard(MixerLock());
    DWORD p = PlayCursor();
    if (play) *play = p;
    if (write) *write = WriteCursor(p);
    return DS_OK;
  }

  // A null `format` only reports the size needed; a short `sizeAllocated` truncates the copy.
  HRESULT GetFormat(LPWAVEFORMATEX format, DWORD sizeAllocated, LPDWORD sizeWritten) override {
    if (!format) {
      if (!sizeWritten) return DSERR_INVALIDPARAM;
      *sizeWritten = sizeof(WAVEFORMATEX);
      return DS_OK;
    }
    DWORD n = std::min<DWORD>(sizeAllocated, sizeof(WAVEFORMATEX));
    std::memcpy(format, &format_, n);
    if (sizeWritten) *sizeWritten = n;
    return DS_OK;
  }

  HRESULT GetVolume(LPLONG volume) override {
    if (!volume) return DSERR_INVALIDPARAM;
    // Each control works only if its flag was given at creation; otherwise the getter and setter
    // report it unavailable.
    if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    std::lock_guard guard(MixerLock());
    *volume = volume_;
    return DS_OK;
  }
  HRESULT GetPan(LPLONG pan) override {
    if (!pan) return DSERR_INVALIDPARAM;
    if (!(flags_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
    std::lock_guard guard(MixerLock());
    *pan = pan_;
    return DS_OK;
  }
  HRESULT GetFrequency(LPDWORD frequency) override {
    if (!frequency) return DSERR_INVALIDPARAM;
    if (!(flags_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    std::lock_guard guard(MixerLock());
    *frequency = rate_;
    return DS_OK;
  }

  HRESULT GetStatus(LPDWORD status) override {
    if (!status) return DSERR_INVALIDPARAM;
    CatchUp();
    std::lock_guard guard(MixerLock());
    *status = playing_ ? (DSBSTATUS_PLAYING | (looping_ ? DSBSTATUS_LOOPING : 0)) : 0;
    return DS_OK;
  }

  HRESULT Initialize(IUnknown*, LPCDSBUFFERDESC) override { return DSERR_ALREADYINITIALIZED; }

  // Hands out pointers straight into the sample memory, split in two where the range wraps: with
  // 1000 bytes, offset 800 and 400 bytes give 200 bytes at 800 and 200 at 0.
  HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* ptr1, LPDWORD bytes1, LPVOID* ptr2,
               LPDWORD bytes2, DWORD flags) override {
    if (!ptr1 || !bytes1) return DSERR_INVALIDPARAM;
    *ptr1 = nullptr;
    *bytes1 = 0;
    if (ptr2) *ptr2 = nullptr;
    if (bytes2) *bytes2 = 0;
    DWORD size = Size();
    if (flags & DSBLOCK_FROMWRITECURSOR) {
      CatchUp();
      std::lock_guard guard(MixerLock());
      offset = WriteCursor(PlayCursor());
    }
    // Takes the whole buffer whatever `bytes` said, with the offset kept, so a non-zero offset
    // wraps into the second region.
    if (flags & DSBLOCK_ENTIREBUFFER) bytes = size;
    if (bytes == 0 || bytes > size || offset >= size) return DSERR_INVALIDPARAM;
    DWORD first = std::min(bytes, size - offset);
    // A wrapping range needs both second-region outputs; without them the call fails and nothing
    // is handed out.
    if (first < bytes && (!ptr2 || !bytes2)) return DSERR_INVALIDPARAM;
    BYTE* base = data_->bytes.data();
    *ptr1 = base + offset;
    *bytes1 = first;
    if (first < bytes) {
      *ptr2 = base;
      *bytes2 = bytes - first;
    }
    return DS_OK;
  }

  // Keeps the current position, so a stopped buffer resumes where it stopped; calling it while
  // playing only updates looping. The buffer joins the mixer once.
  HRESULT Play(DWORD, DWORD, DWORD flags) override {
    LogStart((flags & DSBPLAY_LOOPING) != 0);
    EnsureOutput();
    CatchUp();
    {
      std::lock_guard guard(MixerLock());
      looping_ = (flags & DSBPLAY_LOOPING) != 0;
      if (!playing_) {
        playing_ = true;
        AddSource(this);
      }
    }
    return DS_OK;
  }

  HRESULT SetCurrentPosition(DWORD position) override {
    CatchUp();
    std::lock_guard guard(MixerLock());
    if (position >= Size()) return DSERR_INVALIDPARAM;
    // Rounds down to a whole frame and clears the fraction: with blocks of 4, position 1003
    // becomes frame 250, play cursor 1000.
    pos_ = static_cast<std::uint64_t>(position / format_.nBlockAlign) << 32;
    return DS_OK;
  }

  HRESULT SetFormat(LPCWAVEFORMATEX) override { return DSERR_INVALIDCALL; }

  HRESULT SetVolume(LONG volume) override {
    if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    CatchUp();
    std::lock_guard guard(MixerLock());
    volume_ = volume;
    UpdateGains();
    return DS_OK;
  }
  HRESULT SetPan(LONG pan) override {
    if (!(flags_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
    if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
    CatchUp();
    std::lock_guard guard(MixerLock());
    pan_ = pan;
    UpdateGains();
    return DS_OK;
  }
  HRESULT SetFrequency(DWORD frequency) override {
    if (!(flags_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    // DSBFREQUENCY_ORIGINAL restores the format's own rate, then the range check applies.
    if (frequency == DSBFREQUENCY_ORIGINAL) frequency = format_.nSamplesPerSec;
    if (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX) return DSERR_INVALIDPARAM;
    CatchUp();
    std::lock_guard guard(MixerLock());
    rate_ = frequency;
    return DS_OK;
  }

  // Keeps `pos_`, so a later Play continues from here.
  HRESULT Stop() override {
    CatchUp();
    std::lock_guard guard(MixerLock());
    if (playing_) {
      playing_ = false;
      RemoveSource(this);
    }
    return DS_OK;
  }

  // Nothing is copied back, since Lock handed out the sample memory itself; each region must lie
  // inside it, and a null pointer is allowed only with zero bytes.
  HRESULT Unlock(LPVOID ptr1, DWORD bytes1, LPVOID ptr2, DWORD bytes2) override {
    BYTE* base = data_->bytes.data();
    DWORD size = Size();
    auto inside = [&](LPVOID p, DWORD n) {
      if (!p) return n == 0;
      auto* b = static_cast<BYTE*>(p);
      return b >= base && b <= base + size && n <= static_cast<DWORD>(base + size - b);
    };
    if (!inside(ptr1, bytes1) || !inside(ptr2, bytes2)) return DSERR_INVALIDPARAM;
    return DS_OK;
  }

  HRESULT Restore() override { return DS_OK; }

  // Mixing, with the mixer lock held.
  bool MixInto(std::int32_t* acc, int frames) override {
    // Adds this buffer into `acc`, interleaved left and right, and returns false once it has
    // stopped, either already or by ending during this call.
    if (!playing_) return false;
    std::uint64_t total = Size() / format_.nBlockAlign;
    // A buffer smaller than one block, such as 4 bytes of 8-channel 16-bit sound with blocks of
    // 16, has no frame to play and stops.
    if (total == 0) {
      playing_ = false;
      return false;
    }
    const std::uint64_t end = total << 32;
    // The advance per output frame in 32.32 frames: exactly 1 << 32 when rate_ equals kOutputRate,
    // 1 << 31 at half of it.
    const std::uint64_t step = (static_cast<std::uint64_t>(rate_) << 32) / kOutputRate;
    // 16-bit stereo at the output rate with a whole-frame position goes frame for frame; other
    // 16-bit stereo resamples. 16-bit mono or wider and all 8-bit go through MixGeneric, which
    // reads only the first two channels.
    if (format_.wBitsPerSample == 16) {
      if (format_.nChannels == 2) {
        return step == (1ull << 32) && (pos_ & 0xFFFFFFFFu) == 0
                   ? MixStereo16Plain(acc, frames, end)
                   : MixStereo16Resampled(acc, frames, step, end, total);
      }
      return MixGeneric<2>(acc, frames, step, end, total);
    }
    return MixGeneric<1>(acc, frames, step, end, total);
  }

  // The copy shares the sample memory and takes format, flags, volume, pan and rate, but starts
  // stopped at position 0 without looping; the caller owns its only reference.
  Buffer* Duplicate() {
    std::lock_guard guard(MixerLock());
    auto* b = new Buffer(data_, format_, flags_);
    b->volume_ = volume_;
    b->pan_ = pan_;
    b->rate_ = rate_;
    b->UpdateGains();
    return b;
  }

 private:
  DWORD Size() const { return static_cast<DWORD>(data_->bytes.size()); }

  void LogStart(bool looping) const {
    StartLog& log = Starts();
    std::lock_guard guard(log.mutex);
    if (!log.on) return;
    // Records the byte size, a hash of all the samples and whether it loops.
    log.starts.push_back({Size(), testing::SoundSampleHash(data_->bytes.data(), data_->bytes.size()), looping});
  }
  DWORD PlayCursor() const {
    // Only the whole-frame part of `pos_` counts, in bytes.
    return static_cast<DWORD>(pos_ >> 32) * format_.nBlockAlign;
  }
  // While playing, about 10 ms of frames ahead of the play cursor, wrapped: at 22050 Hz with
  // blocks of 4 the lead is 221 frames, 884 bytes, so play 1000 in 1500 bytes gives 384. Stopped,
  // it equals the play cursor.
  DWORD WriteCursor(DWORD play) const {
    if (!playing_) return play;
    DWORD lead = (rate_ + 99) / 100 * format_.nBlockAlign;
    DWORD size = Size();
    return size ? static_cast<DWORD>((static_cast<std::uint64_t>(play) + lead) % size) : 0;
  }

  void UpdateGains() {
    // Pan only lowers the far side: volume -500 with pan 1000 gives left -1500 and right -500, and
    // pan -1000 would lower the right instead.
    LONG left = volume_ + (pan_ > 0 ? -pan_ : 0);
    LONG right = volume_ + (pan_ < 0 ? pan_ : 0);
    gainL_ = GainOfHundredthsDb(left);
    gainR_ = GainOfHundredthsDb(right);
  }

  // The frame's left and right sample, 16-bit.
  template <int Bytes>
  void Frame(const BYTE* p, std::int32_t* l, std::int32_t* r) const {
    // 16-bit samples are read little-endian; 8-bit ones are unsigned around 128 and scaled by 256,
    // so 0 becomes -32768 and 255 becomes 32512. Mono repeats the one sample on both sides.
    if constexpr (Bytes == 2) {
      *l = static_cast<std::int16_t>(p[0] | (p[1] << 8));
      *r = format_.nChannels > 1 ? static_cast<std::int16_t>(p[2] | (p[3] << 8)) : *l;
    } else {
      *l = (static_cast<std::int32_t>(p[0]) - 128) * 256;
      *r = format_.nChannels > 1 ? (static_cast<std::int32_t>(p[1]) - 128) * 256 : *l;
    }
  }

  // The step (-65535..65535) times the fraction (0..65535) needs 33 bits.
  static std::int32_t Lerp(std::int32_t difference, std::int32_t frac) {
    // E.g. difference 1000 at fraction 32768 gives 500, and -1000 gives -500.
    return static_cast<std::int32_t>((static_cast<std::int64_t>(difference) * frac) >> 16);
  }

  // Stops and rewinds to the start, returning false for MixInto's result.
  bool Ended() {
    playing_ = false;
    pos_ = 0;
    return false;
  }

  // Any format and rate: linear interpolation between neighbouring frames
  // (the next frame of a looping buffer's last one is its first).
  template <int Bytes>
  bool MixGeneric(std::int32_t* acc, int frames, std::uint64_t step, std::uint64_t end,
                  std::uint64_t total) {
    const BYTE* base = data_->bytes.data();
    const DWORD align = format_.nBlockAlign;
    for (int i = 0; i < frames; ++i) {
      std::uint64_t idx = pos_ >> 32;
      // The top 16 bits of the fractional part: a position of 5.5 frames gives index 5 and
      // fraction 32768, halfway to frame 6.
      std::int32_t frac = static_cast<std::int32_t>((pos_ >> 16) & 0xFFFF);
      std::int32_t l0, r0;
      Frame<Bytes>(base + idx * align, &l0, &r0);
      // A whole-frame position needs no neighbour, so the last frame is read without stepping past
      // the end.
      if (frac) {
        std::uint64_t next = idx + 1;
        std::int32_t l1 = 0, r1 = 0;
        // Past the last frame the neighbour is the first frame when looping, and silence
        // otherwise.
        if (next < total) {
          Frame<Bytes>(base + next * align, &l1, &r1);
        } else if (looping_) {
          Frame<Bytes>(base, &l1, &r1);
        }
        l0 += Lerp(l1 - l0, frac);
        r0 += Lerp(r1 - r0, frac);
      }
      // Gains are 16.16 with 65536 as unity; 32767 times 65536 still fits in 32 bits.
      acc[2 * i] += (l0 * gainL_) >> 16;
      acc[2 * i + 1] += (r0 * gainR_) >> 16;
      pos_ += step;
      if (pos_ >= end) {
        if (!looping_) return Ended();
        pos_ -= end;
        // The modulo covers a step longer than the whole buffer, e.g. a very short buffer at a
        // high rate.
        if (pos_ >= end) pos_ %= end;
      }
    }
    return true;
  }

  // 16-bit stereo at another rate: the generic path's arithmetic, in runs
  // where the next frame needs no wrap check, made by the vector kernels.
  bool MixStereo16Resampled(std::int32_t* acc, int frames, std::uint64_t step, std::uint64_t end,
                            std::uint64_t total) {
    const std::int16_t* s = reinterpret_cast<const std::int16_t*>(data_->bytes.data());
    const std::int32_t gl = gainL_, gr = gainR_;
    // For total == 1 this is 0, so every frame goes through the generic path.
    const std::uint64_t safeEnd = (total - 1) << 32;  // positions whose next frame is inside
    int i = 0;
    while (i < frames) {
      if (pos_ < safeEnd) {
        // Frames that still start below `safeEnd`, rounded up: a gap of 10 frames at a step of 1.5
        // gives 7, starting at 0, 1.5, … 9.
        std::uint64_t run = (safeEnd - pos_ + step - 1) / step;
        int n = static_cast<int>(std::min<std::uint64_t>(run, static_cast<std::uint64_t>(frames - i)));
        AddResampledStereo16(acc + 2 * i, s, total, &pos_, step, n, gl, gr);
        i += n;
        // A run can end beyond `end` when the step is large, so the position wraps or the buffer
        // ends here.
        if (pos_ >= end) {
          if (!looping_) return Ended();
          pos_ %= end;
        }
        continue;
      }
      // The last frame: its successor is the first (looping) or silence.
      if (!MixGeneric<2>(acc + 2 * i, 1, step, end, total)) return false;
      ++i;
    }
    return true;
  }

  // (sample * gain) >> 16 for 4 frames at a time, gains 0..65536, exactly:
  // a gain of 32768 or more is g - 65536 as a signed word, and
  // (s * g) >> 16 = ((s * (g - 65536)) >> 16) + s, the high word of the
  // signed product plus the sample. Returns the frames done.
  static int AddScaledStereo16(std::int32_t* dst, const std::int16_t* src, int frames, std::int32_t gl,
                               std::int32_t gr) {
#if defined(__SSE2__)
    // A gain of 65536 becomes word 0 with the high mask set, giving exactly the sample; 49152
    // becomes -16384, and for sample 1000 that is -250 + 1000 = 750, the same as (1000 * 49152) >>
    // 16.
    auto word = [](std::int32_t g) { return static_cast<short>(static_cast<std::uint16_t>(g & 0xFFFF)); };
    auto high = [](std::int32_t g) { return static_cast<short>(g >= 32768 ? -1 : 0); };
    // _mm_set_epi16 takes the highest lane first, so lane 0 holds the left gain and lanes
    // alternate left and right like the interleaved samples.
    const __m128i gains = _mm_set_epi16(word(gr), word(gl), word(gr), word(gl), word(gr), word(gl), word(gr), word(gl));
    const __m128i plus = _mm_set_epi16(high(gr), high(gl), high(gr), high(gl), high(gr), high(gl), high(gr), high(gl));
    int k = 0;
    // Four stereo frames, eight samples, per 128-bit load; the remainder is left to the caller's
    // scalar loop.
    for (; k + 4 <= frames; k += 4) {
      __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * k));
      __m128i scaled = _mm_add_epi16(_mm_mulhi_epi16(samples, gains), _mm_and_si128(samples, plus));
      // Unpacking a word with itself and shifting right arithmetically by 16 sign-extends it into
      // 32 bits.
      __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(scaled, scaled), 16);
      __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(scaled, scaled), 16);
      __m128i* out = reinterpret_cast<__m128i*>(dst + 2 * k);
      _mm_storeu_si128(out, _mm_add_epi32(_mm_loadu_si128(out), lo));
      _mm_storeu_si128(out + 1, _mm_add_epi32(_mm_loadu_si128(out + 1), hi));
    }
    return k;
#else
    (void)dst, (void)src, (void)frames, (void)gl, (void)gr;
    // Without SSE2 no frames are done here and the caller's scalar loop does them all.
    return 0;
#endif
  }

  // 16-bit stereo at the output rate: frame for frame.
  bool MixStereo16Plain(std::int32_t* acc, int frames, std::uint64_t end) {
    const std::int16_t* s = reinterpret_cast<const std::int16_t*>(data_->bytes.data());
    std::uint64_t total = end >> 32;
    std::uint64_t idx = pos_ >> 32;
    const std::int32_t gl = gainL_, gr = gainR_;
    int i = 0;
    while (i < frames) {
      // Each run stops at the buffer's end, where the index wraps or the buffer ends.
      int run = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(frames - i),
                                                         total - idx));
      const std::int16_t* src = s + idx * 2;
      std::int32_t* dst = acc + 2 * i;
      int k = AddScaledStereo16(dst, src, run, gl, gr);
      for (; k < run; ++k) {
        dst[2 * k] += (src[2 * k] * gl) >> 16;
        dst[2 * k + 1] += (src[2 * k + 1] * gr) >> 16;
      }
      i += run;
      idx += static_cast<std::uint64_t>(run);
      if (idx >= total) {
        if (!looping_) return Ended();
        idx = 0;
      }
    }
    // The position is written back only on return and stays whole, which the frame-for-frame path
    // needs next time.
    pos_ = idx << 32;
    return true;
  }

  std::shared_ptr<SampleData> data_;
  WAVEFORMATEX format_;
  DWORD flags_;
  std::atomic<ULONG> refs_{1};
  bool playing_ = false;
  bool looping_ = false;
  std::uint64_t pos_ = 0;  // frames, 32.32 fixed point
  LONG volume_ = 0;
  LONG pan_ = 0;
  // Reads `format_`, which is initialized first because it is declared earlier.
  DWORD rate_ = format_.nSamplesPerSec;
  // Unity in the >> 16 scaling until the constructor's UpdateGains sets the real values.
  std::int32_t gainL_ = 65536;
  std::int32_t gainR_ = 65536;
};

// The primary buffer: the output's format as the program asked for it.
class PrimaryBuffer final : public IDirectSoundBuffer8 {
 public:
  explicit PrimaryBuffer(DWORD flags) : flags_(flags) {
    // Until SetFormat, the reported format is 44100 Hz 16-bit stereo.
    format_ = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // Answers the first buffer interface only, not IID_IDirectSoundBuffer8.
    if (iid == kIidUnknown || iid == IID_IDirectSoundBuffer) {
      AddRef();
      *out = static_cast<IDirectSoundBuffer8*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetCaps(LPDSBCAPS caps) override {
    if (!caps || caps->dwSize < sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
    caps->dwFlags = flags_ | DSBCAPS_LOCSOFTWARE;
    // One second of the current format: 176400 bytes by default.
    caps->dwBufferBytes = format_.nAvgBytesPerSec;
    caps->dwUnlockTransferRate = 0;
    caps->dwPlayCpuOverhead = 0;
    return DS_OK;
  }
  HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) override {
    if (play) *play = 0;
    if (write) *write = 0;
    return DS_OK;
  }
  HRESULT GetFormat(LPWAVEFORMATEX format, DWORD sizeAllocated, LPDWORD sizeWritten) override {
    if (!format) {
      if (!sizeWritten) return DSERR_INVALIDPARAM;
      *sizeWritten = sizeof(WAVEFORMATEX);
      return DS_OK;
    }
    // The lock pairs with SetFormat, so no half-written format is copied.
    std::lock_guard guard(mutex_);
    DWORD n = std::min<DWORD>(sizeAllocated, sizeof(WAVEFORMATEX));
    std::memcpy(format, &format_, n);
    if (sizeWritten) *sizeWritten = n;
    return DS_OK;
  }
  HRESULT GetVolume(LPLONG volume) override {
    if (!volume) return DSERR_INVALIDPARAM;
    *volume = 0;
    return DS_OK;
  }
  HRESULT GetPan(LPLONG pan) override {
    if (!pan) return DSERR_INVALIDPARAM;
    *pan = 0;
    return DS_OK;
  }
  HRESULT GetFrequency(LPDWORD) override { return DSERR_CONTROLUNAVAIL; }
  HRESULT GetStatus(LPDWORD status) override {
    if (!status) return DSERR_INVALIDPARAM;
    *status = playing_ ? (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING) : 0;
    return DS_OK;
  }
  HRESULT Initialize(IUnknown*, LPCDSBUFFERDESC) override { return DSERR_ALREADYINITIALIZED; }
  HRESULT Lock(DWORD, DWORD, LPVOID*, LPDWORD, LPVOID*, LPDWORD, DWORD) override {
    return DSERR_PRIOLEVELNEEDED;
  }
  // The primary buffer can only be played looping; the flag only changes what GetStatus reports.
  HRESULT Play(DWORD, DWORD, DWORD flags) override {
    if (!(flags & DSBPLAY_LOOPING)) return DSERR_INVALIDPARAM;
    playing_ = true;
    return DS_OK;
  }
  HRESULT SetCurrentPosition(DWORD) override { return DSERR_INVALIDCALL; }
  HRESULT SetFormat(LPCWAVEFORMATEX format) override {
    if (!ValidPcmFormat(format) || format->nChannels > 2) return DSERR_BADFORMAT;
    std::lock_guard guard(mutex_);
    format_ = *format;
    // Recomputed, not taken from the caller: 22050 Hz with blocks of 2 gives 44100.
    format_.nAvgBytesPerSec = format_.nSamplesPerSec * format_.nBlockAlign;
    format_.cbSize = 0;
    return DS_OK;
  }
  // Accepted but ignored; the getters always report 0.
  HRESULT SetVolume(LONG) override { return DS_OK; }
  HRESULT SetPan(LONG) override { return DS_OK; }
  HRESULT SetFrequency(DWORD) override { return DSERR_CONTROLUNAVAIL; }
  HRESULT Stop() override {
    playing_ = false;
    return DS_OK;
  }
  HRESULT Unlock(LPVOID, DWORD, LPVOID, DWORD) override { return DSERR_INVALIDCALL; }
  HRESULT Restore() override { return DS_OK; }

 private:
  DWORD flags_;
  std::mutex mutex_;
  WAVEFORMATEX format_{};
  std::atomic<bool> playing_{false};
  std::atomic<ULONG> refs_{1};
};

class DirectSound final : public IDirectSound8 {
 public:
  // Objects from CreateDirectSoundObject start uninitialized and refuse most calls until
  // Initialize succeeds.
  explicit DirectSound(bool initialized) : initialized_(initialized) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == kIidUnknown || iid == IID_IDirectSound || iid == IID_IDirectSound8) {
      AddRef();
      *out = static_cast<IDirectSound8*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer,
                            IUnknown* outer) override {
    if (!buffer) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (!initialized_) return DSERR_UNINITIALIZED;
    if (outer) return DSERR_NOAGGREGATION;
    if (!desc || !ValidDescSize(desc->dwSize)) return DSERR_INVALIDPARAM;
    if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
      // A primary buffer takes neither a size nor a format; the format comes later through
      // SetFormat.
      if (desc->dwBufferBytes != 0 || desc->lpwfxFormat) return DSERR_INVALIDPARAM;
      *buffer = new PrimaryBuffer(desc->dwFlags);
      return DS_OK;
    }
    if (!ValidPcmFormat(desc->lpwfxFormat)) return DSERR_BADFORMAT;
    if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX)
      return DSERR_INVALIDPARAM;
    CapsSetting& caps = Caps();
    {
      std::lock_guard guard(caps.mutex);
      // A request carrying every refused flag fails while refusals remain, each failure using up
      // one.
      if (caps.refusals > 0 && (desc->dwFlags & caps.refusedFlags) == caps.refusedFlags) {
        --caps.refusals;
        return DSERR_OUTOFMEMORY;
      }
    }
    auto data = std::make_shared<SampleData>();
    try {
      // Filled with silence: 128 for unsigned 8-bit samples, 0 for 16-bit.
      data->bytes.assign(desc->dwBufferBytes,
                         desc->lpwfxFormat->wBitsPerSample == 8 ? BYTE{128} : BYTE{0});
    } catch (const std::bad_alloc&) {
      return DSERR_OUTOFMEMORY;
    }
    EnsureOutput();
    *buffer = new Buffer(std::move(data), *desc->lpwfxFormat, desc->dwFlags);
    return DS_OK;
  }

  HRESULT GetCaps(LPDSCAPS caps) override {
    // Exactly sizeof(DSCAPS) is accepted; everything after dwSize is cleared before the settings
    // are filled in.
    if (!caps || caps->dwSize != sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
    if (!initialized_) return DSERR_UNINITIALIZED;
    CapsSetting& c = Caps();
    std::lock_guard guard(c.mutex);
    std::memset(reinterpret_cast<BYTE*>(caps) + 4, 0, sizeof(DSCAPS) - 4);
    caps->dwFlags = c.flags;
    caps->dwMinSecondarySampleRate = c.minRate;
    caps->dwMaxSecondarySampleRate = c.maxRate;
    caps->dwPrimaryBuffers = 1;
    return DS_OK;
  }

  HRESULT DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original,
                               LPDIRECTSOUNDBUFFER* duplicate) override {
    if (!duplicate) return DSERR_INVALIDPARAM;
    *duplicate = nullptr;
    if (!initialized_) return DSERR_UNINITIALIZED;
    // Only secondary buffers can be duplicated; a primary buffer fails the cast and the call.
    auto* source = dynamic_cast<Buffer*>(original);
    if (!source) return DSERR_INVALIDCALL;
    *duplicate = source->Duplicate();
    return DS_OK;
  }

  HRESULT SetCooperativeLevel(HWND, DWORD level) override {
    if (!initialized_) return DSERR_UNINITIALIZED;
    // Any level from DSSCL_NORMAL to DSSCL_WRITEPRIMARY is accepted.
    if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
    level_ = level;
    return DS_OK;
  }
  HRESULT Compact() override { return initialized_ ? DS_OK : DSERR_UNINITIALIZED; }
  HRESULT GetSpeakerConfig(LPDWORD config) override {
    if (!config) return DSERR_INVALIDPARAM;
    *config = 4;  // stereo speakers
    return DS_OK;
  }
  HRESULT SetSpeakerConfig(DWORD) override { return DS_OK; }
  HRESULT Initialize(LPCGUID device) override {
    if (initialized_) return DSERR_ALREADYINITIALIZED;
    // Only null, meaning the default device, or the one device identifier is known.
    if (device && !(*device == kDeviceGuid)) return DSERR_NODRIVER;
    initialized_ = true;
    EnsureOutput();
    return DS_OK;
  }
  // Reports the driver as not certified.
  HRESULT VerifyCertification(LPDWORD certified) override {
    if (!certified) return DSERR_INVALIDPARAM;
    *certified = 0;
    return DS_OK;
  }

 private:
  std::atomic<bool> initialized_;
  DWORD level_ = 0;
  std::atomic<ULONG> refs_{1};
};

}  // namespace

// The new object is uninitialized: DirectSoundCreate8 and InitAudio call Initialize on it. As with
// the DirectMusic factories, an unknown `iid` deletes it.
HRESULT CreateDirectSoundObject(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  auto* ds = new DirectSound(false);
  HRESULT hr = ds->QueryInterface(iid, out);
  ds->Release();
  return hr;
}

// Affects later GetCaps calls only; the rates are not checked against each other or against
// buffers.
void SetDeviceCaps(DWORD flags, DWORD minRate, DWORD maxRate) {
  CapsSetting& c = Caps();
  std::lock_guard guard(c.mutex);
  c.flags = flags;
  c.minRate = minRate;
  c.maxRate = maxRate;
}

void ResetDeviceCaps() {
  // A fresh CapsSetting supplies the defaults, so they are written in one place; refusals are
  // cleared too.
  CapsSetting fresh;
  SetDeviceCaps(fresh.flags, fresh.minRate, fresh.maxRate);
  RefuseBuffers(0, 0);
}

void StartSoundStartLog() {
  StartLog& log = Starts();
  std::lock_guard guard(log.mutex);
  log.on = true;
}

void StopSoundStartLog() {
  StartLog& log = Starts();
  std::lock_guard guard(log.mutex);
  log.on = false;
}

std::vector<testing::SoundStart> TakeSoundStarts() {
  StartLog& log = Starts();
  std::lock_guard guard(log.mutex);
  // Returns the recorded starts and leaves the log empty, still on or off as before.
  return std::exchange(log.starts, {});
}

// The next `count` secondary buffers requested with all of `withFlags` fail with
// DSERR_OUTOFMEMORY.
void RefuseBuffers(int count, DWORD withFlags) {
  CapsSetting& c = Caps();
  std::lock_guard guard(c.mutex);
  c.refusals = count;
  c.refusedFlags = withFlags;
}

}  // namespace platform::audio

using platform::audio::kDeviceGuid;

HRESULT WINAPI DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context) {
  if (!callback) return DSERR_INVALIDPARAM;
  // The primary driver is reported first with a null GUID; if the callback returns FALSE the
  // enumeration stops there.
  if (!callback(nullptr, "Primary Sound Driver", "", context)) return DS_OK;
  GUID guid = kDeviceGuid;
  platform::audio::EnsureOutput();
  // Then the one device, under the name the output reports.
  callback(&guid, platform::audio::OutputDeviceName(), "mixer", context);
  return DS_OK;
}

HRESULT WINAPI DirectSoundCreate8(LPCGUID device, LPDIRECTSOUND8* sound, IUnknown* outer) {
  if (!sound) return DSERR_INVALIDPARAM;
  *sound = nullptr;
  if (outer) return DSERR_NOAGGREGATION;
  IDirectSound8* ds = nullptr;
  HRESULT hr = platform::audio::CreateDirectSoundObject(IID_IDirectSound8,
                                                        reinterpret_cast<void**>(&ds));
  if (FAILED(hr)) return hr;
  hr = ds->Initialize(device);
  // A failed Initialize releases the object, so the caller is left with null and nothing to free.
  if (FAILED(hr)) {
    ds->Release();
    return hr;
  }
  *sound = ds;
  return DS_OK;
}

HRESULT WINAPI DirectSoundCreate(LPCGUID device, LPDIRECTSOUND* sound, IUnknown* outer) {
  if (!sound) return DSERR_INVALIDPARAM;
  LPDIRECTSOUND8 ds = nullptr;
  HRESULT hr = DirectSoundCreate8(device, &ds, outer);
  *sound = ds;
  return hr;
}
