// The ACM conversions: PCM to PCM with a streaming linear resampler, the
// block decoders of IMA ADPCM, Microsoft ADPCM, A-law and mu-law, and MPEG
// audio through libmpg123 in feed mode.
#include "audio/acm_codecs.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/mpeg_audio.h"

namespace platform::audio {
namespace {

// Reads a little-endian signed 16-bit value.
std::int16_t Read16(const BYTE* p) { return static_cast<std::int16_t>(p[0] | (p[1] << 8)); }
// Stores the low 16 bits of v in little-endian order; no saturation happens here.
void Write16(BYTE* p, std::int32_t v) {
  std::uint16_t u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
  p[0] = static_cast<BYTE>(u & 0xFF);
  p[1] = static_cast<BYTE>(u >> 8);
}
// Saturates to the signed 16-bit range.
std::int32_t Clamp16(std::int32_t v) { return v > 32767 ? 32767 : (v < -32768 ? -32768 : v); }

// The plain PCM this code accepts: 1 to 8 channels, 8 or 16 bits, a nonzero rate, and a block
// align that matches. Stereo at 16 bits must have a block align of 4.
bool IsPlainPcm(const WAVEFORMATEX& f) {
  return f.wFormatTag == WAVE_FORMAT_PCM && f.nChannels >= 1 && f.nChannels <= 8 &&
         (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) &&
         f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8 && f.nSamplesPerSec >= 1;
}

// Writes one output frame from 16-bit values of the source's channels.
void PutFrame(const WAVEFORMATEX& out, const std::int32_t* in, int inChannels, BYTE* dst) {
  // With equal channel counts each channel is copied. Mono output averages input channels 0 and 1.
  // Otherwise extra output channels repeat channel 0 and extra input channels are dropped. The
  // 8-bit output keeps the high byte offset by 128, so -32768 becomes 0 and 32767 becomes 255.
  for (int c = 0; c < out.nChannels; ++c) {
    std::int32_t v;
    if (inChannels == out.nChannels) {
      v = in[c];
    } else if (out.nChannels == 1) {
      v = (in[0] + in[1]) >> 1;  // downmix of the first two
    } else {
      v = c < inChannels ? in[c] : in[0];
    }
    if (out.wBitsPerSample == 16) {
      Write16(dst + 2 * c, v);
    } else {
      dst[c] = static_cast<BYTE>((v >> 8) + 128);
    }
  }
}

// ---------------------------------------------------------------- PCM --

class PcmCodec final : public AcmCodec {
 public:
  // Reset in the constructor starts the resampler at global frame 0 with a zero held frame.
  PcmCodec(const WAVEFORMATEX& in, const WAVEFORMATEX& out) : in_(in), out_(out) { Reset(); }

  void Reset() override {
    base_ = 0;
    outDone_ = 0;
    std::fill(std::begin(held_), std::end(held_), 0);
  }

  // The block-align and end flags are ignored. Output frame k reads the source at position
  // k*inRate/outRate. Its whole part idx picks a frame, and its remainder frac/outRate weights a
  // linear blend toward frame idx+1. Frames are numbered globally across calls. For example, at
  // 22050 to 44100 Hz with outDone_ 3, num is 66150, idx is 1 and frac is 22050, which is halfway
  // between frames 1 and 2.
  void Convert(const BYTE* src, DWORD n, BYTE* dst, DWORD capacity, bool, bool, DWORD* used,
               DWORD* made) override {
    // Trailing bytes short of a whole frame are neither read nor reported as used.
    const std::uint64_t frames = n / in_.nBlockAlign;
    const DWORD outAlign = out_.nBlockAlign;
    DWORD written = 0;
    std::int32_t a[8], b[8], mix[8];
    auto frameAt = [&](std::uint64_t index, std::int32_t* v) {
      // The only earlier frame still reachable is base_-1, which held_ keeps from the previous
      // call.
      if (index + 1 == base_) {
        std::copy(held_, held_ + in_.nChannels, v);
        return;
      }
      // src holds global frames base_ onward, so the index is made relative to base_.
      const BYTE* p = src + (index - base_) * in_.nBlockAlign;
      for (int c = 0; c < in_.nChannels; ++c)
        v[c] = in_.wBitsPerSample == 16 ? Read16(p + 2 * c) : (static_cast<int>(p[c]) - 128) * 256;
    };
    const std::uint64_t inRate = in_.nSamplesPerSec, outRate = out_.nSamplesPerSec;
    // Stops when the destination has no room for another whole frame.
    while (written + outAlign <= capacity) {
      std::uint64_t num = outDone_ * inRate;
      std::uint64_t idx = num / outRate;
      std::uint64_t frac = num % outRate;
      // The position lies past the input given, so more input is needed.
      if (idx >= base_ + frames) break;
      if (idx + 1 < base_ && base_ > 0) break;  // cannot happen: kept frame
      frameAt(idx, a);
      if (frac) {
        // The blend needs frame idx+1, which the next call brings.
        if (idx + 1 >= base_ + frames) break;  // the next frame comes with the next call
        frameAt(idx + 1, b);
        for (int c = 0; c < in_.nChannels; ++c)
          mix[c] = a[c] + static_cast<std::int32_t>((static_cast<std::int64_t>(b[c] - a[c]) *
                                                     static_cast<std::int64_t>(frac)) /
                                                    static_cast<std::int64_t>(outRate));
      } else {
        std::copy(a, a + in_.nChannels, mix);
      }
      PutFrame(out_, mix, in_.nChannels, dst + written);
      written += outAlign;
      ++outDone_;
    }
    // Keep the frames the next output frame still needs.
    std::uint64_t next = outDone_ * inRate / outRate;
    // The next output frame reads frames next and next+1, so frames up to and including next are
    // consumed. held_ keeps frame next, which becomes base_-1. The count is capped at frames, so
    // only bytes that were given are claimed. With equal rates, base_ 0 and outDone_ 4, next is 4,
    // so five frames are used and frame 4 is held.
    std::uint64_t usedFrames = next + 1 > base_ ? std::min<std::uint64_t>(next + 1 - base_, frames) : 0;
    if (usedFrames > 0) {
      // This must run before base_ moves, because frameAt indexes relative to base_.
      frameAt(base_ + usedFrames - 1, held_);
      base_ += usedFrames;
    }
    *used = static_cast<DWORD>(usedFrames * in_.nBlockAlign);
    *made = written;
  }

  // Rounds the output frames up. 1000 bytes of 16-bit mono at 22050 Hz is 500 frames, which
  // becomes 1000 frames of 16-bit stereo at 44100 Hz, or 4000 bytes.
  DWORD OutputFor(DWORD input) const override {
    std::uint64_t frames = input / in_.nBlockAlign;
    std::uint64_t outFrames = (frames * out_.nSamplesPerSec + in_.nSamplesPerSec - 1) / in_.nSamplesPerSec;
    return static_cast<DWORD>(std::min<std::uint64_t>(outFrames * out_.nBlockAlign, 0xFFFFFFFFu));
  }
  // Rounds down, so the input returned never makes more output than asked for.
  DWORD InputFor(DWORD output) const override {
    std::uint64_t frames = output / out_.nBlockAlign;
    std::uint64_t inFrames = frames * in_.nSamplesPerSec / out_.nSamplesPerSec;
    return static_cast<DWORD>(std::min<std::uint64_t>(inFrames * in_.nBlockAlign, 0xFFFFFFFFu));
  }

 private:
  WAVEFORMATEX in_, out_;
  std::uint64_t base_ = 0;     // global index of src's first frame
  std::uint64_t outDone_ = 0;  // output frames made so far
  std::int32_t held_[8] = {};  // the frame before base_
};

// ------------------------------------------------------ block decoders --

// A decoder of whole blocks to 16-bit PCM at the source's channels.
class BlockCodec : public AcmCodec {
 public:
  // samplesPerBlock_ caps the frames each decoder stores and drives the size estimates.
  BlockCodec(const WAVEFORMATEX& in, const WAVEFORMATEX& out, DWORD samplesPerBlock)
      : in_(in), out_(out), samplesPerBlock_(samplesPerBlock) {}

  // Each block decodes on its own, so there is no state to reset.
  void Reset() override {}

  // Works one block at a time. A short last block is decoded unless whole blocks are required. The
  // loop stops before any block whose decoded frames would not all fit, so used counts only blocks
  // written in full. Decoders produce frames at the source's channel count, and PutFrame maps them
  // to the output.
  void Convert(const BYTE* src, DWORD n, BYTE* dst, DWORD capacity, bool wholeBlocks, bool,
               DWORD* used, DWORD* made) override {
    DWORD u = 0, w = 0;
    std::vector<std::int32_t>& pcm = scratch_;
    while (u < n) {
      DWORD blockBytes = std::min<DWORD>(in_.nBlockAlign, n - u);
      if (blockBytes < in_.nBlockAlign && wholeBlocks) break;
      pcm.clear();
      DecodeBlock(src + u, blockBytes, &pcm);
      // A block too short for its header decodes to nothing, yet it still counts as used.
      DWORD frames = static_cast<DWORD>(pcm.size() / in_.nChannels);
      // The sum is formed in 64 bits so it cannot wrap.
      if (static_cast<std::uint64_t>(w) + static_cast<std::uint64_t>(frames) * out_.nBlockAlign >
          capacity)
        break;
      for (DWORD f = 0; f < frames; ++f) {
        PutFrame(out_, pcm.data() + f * in_.nChannels, in_.nChannels, dst + w);
        w += out_.nBlockAlign;
      }
      u += blockBytes;
    }
    *used = u;
    *made = w;
  }

  // A partial block counts as a whole one. Mono IMA with a block align of 256 and 505 samples per
  // block gives 300 bytes, which is 2 blocks, or 2020 bytes of 16-bit mono.
  DWORD OutputFor(DWORD input) const override {
    std::uint64_t blocks = (input + in_.nBlockAlign - 1) / in_.nBlockAlign;
    return static_cast<DWORD>(
        std::min<std::uint64_t>(blocks * samplesPerBlock_ * out_.nBlockAlign, 0xFFFFFFFFu));
  }
  // Counts whole blocks only. The max guards against division by zero.
  DWORD InputFor(DWORD output) const override {
    std::uint64_t blocks = output / out_.nBlockAlign / std::max<DWORD>(samplesPerBlock_, 1);
    return static_cast<DWORD>(std::min<std::uint64_t>(blocks * in_.nBlockAlign, 0xFFFFFFFFu));
  }

 protected:
  // Appends the block's samples (interleaved, 16-bit values).
  virtual void DecodeBlock(const BYTE* p, DWORD n, std::vector<std::int32_t>* out) = 0;
  WAVEFORMATEX in_, out_;
  DWORD samplesPerBlock_;

 private:
  // Reused for every block to avoid new allocations.
  std::vector<std::int32_t> scratch_;
};

// G.711: one byte a sample.
class G711Codec final : public BlockCodec {
 public:
  // MakeAcmCodec requires a block align equal to the channel count, so each block is one frame
  // with one byte per channel.
  G711Codec(const WAVEFORMATEX& in, const WAVEFORMATEX& out, bool alaw)
      : BlockCodec(in, out, 1), alaw_(alaw) {}

  // A-law expansion: the byte is XORed with 0x55, bits 4-6 give the segment and the low nibble the
  // mantissa, and a set top bit means positive. For example, 0xD5 becomes 0x80, which is segment
  // 0, giving t = 8 and a result of +8.
  static std::int32_t Alaw(BYTE v) {
    v ^= 0x55;
    int seg = (v >> 4) & 7;
    int t = (v & 0x0F) << 4;
    t = seg == 0 ? t + 8 : ((t + 0x108) << (seg - 1));
    return (v & 0x80) ? t : -t;
  }
  // Mu-law expansion: the byte is complemented and a bias of 0x84 is added before the shift and
  // removed after it. Both 0xFF and 0x7F decode to 0.
  static std::int32_t Mulaw(BYTE v) {
    v = static_cast<BYTE>(~v);
    int t = ((v & 0x0F) << 3) + 0x84;
    t <<= (v >> 4) & 7;
    return (v & 0x80) ? 0x84 - t : t - 0x84;
  }

 protected:
  void DecodeBlock(const BYTE* p, DWORD n, std::vector<std::int32_t>* out) override {
    for (DWORD i = 0; i < n; ++i) out->push_back(alaw_ ? Alaw(p[i]) : Mulaw(p[i]));
  }

 private:
  bool alaw_;
};

// The step-index change for each 4-bit code. The upper half repeats the lower half because bit 3
// is only the sign.
const int kImaIndex[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
// Step sizes for index 0 to 88, the range that Step and DecodeBlock clamp to.
const int kImaStep[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// IMA ADPCM: per channel a 4-byte header (first sample, step index), then
// words of 8 four-bit codes per channel, channels taking turns.
class ImaCodec final : public BlockCodec {
 public:
  ImaCodec(const WAVEFORMATEX& in, const WAVEFORMATEX& out, DWORD samplesPerBlock)
      : BlockCodec(in, out, samplesPerBlock) {}

  // diff is step/8, plus step/4 for bit 0, step/2 for bit 1 and step for bit 2, negated by bit 3.
  // At index 0 (step 7) with code 5, diff is 0 + 1 + 7 = 8, and the index rises by 4.
  static std::int32_t Step(int code, std::int32_t* predictor, int* index) {
    int step = kImaStep[*index];
    int diff = step >> 3;
    if (code & 1) diff += step >> 2;
    if (code & 2) diff += step >> 1;
    if (code & 4) diff += step;
    if (code & 8) diff = -diff;
    *predictor = Clamp16(*predictor + diff);
    *index = std::clamp(*index + kImaIndex[code & 15], 0, 88);
    return *predictor;
  }

 protected:
  // Each channel's header holds a 16-bit sample, which is frame 0, and a step-index byte. Each
  // later 4-byte word holds 8 codes for one channel, low nibble first. Codes past the
  // samplesPerBlock_ cap are still decoded, which keeps the predictor state, but they are not
  // stored. Mono with a block align of 256 has 63 words, giving 505 frames.
  void DecodeBlock(const BYTE* p, DWORD n, std::vector<std::int32_t>* out) override {
    const int ch = in_.nChannels;
    // A block shorter than its headers gives no samples.
    if (n < static_cast<DWORD>(4 * ch)) return;
    std::int32_t pred[8];
    int index[8];
    for (int c = 0; c < ch; ++c) {
      pred[c] = Read16(p + 4 * c);
      // The step index is clamped so a corrupt header cannot index outside kImaStep.
      index[c] = std::clamp<int>(p[4 * c + 2], 0, 88);
    }
    // Samples of the block, in the order they are decoded per channel.
    DWORD words = (n - 4 * ch) / (4 * ch);
    DWORD frames = std::min<DWORD>(1 + words * 8, samplesPerBlock_);
    std::size_t start = out->size();
    // The output is sized first and then filled by index, because one channel's codes arrive in
    // runs of 8 rather than interleaved.
    out->resize(start + static_cast<std::size_t>(frames) * ch);
    for (int c = 0; c < ch; ++c) (*out)[start + c] = pred[c];
    const BYTE* data = p + 4 * ch;
    for (DWORD w = 0; w < words; ++w) {
      for (int c = 0; c < ch; ++c) {
        const BYTE* word = data + (w * ch + c) * 4;
        for (int k = 0; k < 8; ++k) {
          DWORD frame = 1 + w * 8 + k;
          int code = (word[k / 2] >> ((k & 1) * 4)) & 15;
          std::int32_t v = Step(code, &pred[c], &index[c]);
          if (frame < frames) (*out)[start + frame * ch + c] = v;
        }
      }
    }
  }
};

// The largest value that can be multiplied by 768, the biggest adapt factor, without going past
// INT32_MAX.
constexpr std::int32_t kMaxMsDelta = 0x7FFFFFFF / 768;
// The delta scale for each code, in 256ths.
const int kMsAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                          768, 614, 512, 409, 307, 230, 230, 230};

// Microsoft ADPCM: per channel a predictor index, a delta and two first
// samples, then four-bit codes (high nibble first), channels taking turns.
class MsAdpcmCodec final : public BlockCodec {
 public:
  MsAdpcmCodec(const WAVEFORMATEX& in, const WAVEFORMATEX& out, DWORD samplesPerBlock,
               std::vector<ADPCMCOEFSET> coefs)
      : BlockCodec(in, out, samplesPerBlock), coefs_(std::move(coefs)) {}

 protected:
  // The header is laid out field by field across the channels: the predictor bytes, then the
  // deltas, then sample 1, then sample 2, 7 bytes per channel. The arrays hold two entries because
  // MakeAcmCodec allows only 1 or 2 channels. The older sample, s2, is output first.
  void DecodeBlock(const BYTE* p, DWORD n, std::vector<std::int32_t>* out) override {
    const int ch = in_.nChannels;
    if (n < static_cast<DWORD>(7 * ch)) return;
    int c1[2], c2[2];
    std::int32_t delta[2], s1[2], s2[2];
    for (int c = 0; c < ch; ++c) {
      int pi = p[c];
      // A predictor index past the table falls back to pair 0.
      if (pi >= static_cast<int>(coefs_.size())) pi = 0;
      c1[c] = coefs_[pi].iCoef1;
      c2[c] = coefs_[pi].iCoef2;
      delta[c] = Read16(p + ch + 2 * c);
      s1[c] = Read16(p + 3 * ch + 2 * c);
      s2[c] = Read16(p + 5 * ch + 2 * c);
    }
    // Two header frames plus two codes per data byte per channel. Mono with a block align of 256
    // gives 2 + 249*2 = 500 frames.
    DWORD frames = std::min<DWORD>(2 + (n - 7 * ch) * 2 / ch, samplesPerBlock_);
    for (int c = 0; c < ch; ++c) out->push_back(s2[c]);
    if (frames >= 2)
      for (int c = 0; c < ch; ++c) out->push_back(s1[c]);
    const BYTE* data = p + 7 * ch;
    DWORD nibbles = (n - 7 * ch) * 2;
    DWORD limit = frames > 2 ? (frames - 2) * ch : 0;
    for (DWORD i = 0; i < nibbles && i < limit; ++i) {
      // Codes alternate between the channels in stereo, high nibble first.
      int c = static_cast<int>(i % ch);
      int code = (data[i / 2] >> ((i & 1) ? 0 : 4)) & 15;
      // Sign-extends the 4-bit code to the range -8 to 7.
      int signedCode = code >= 8 ? code - 16 : code;
      // Two products of 16-bit values may together pass 31 bits.
      const std::int64_t predicted = (std::int64_t{s1[c]} * c1[c] + std::int64_t{s2[c]} * c2[c]) / 256;
      const std::int64_t sum = predicted + std::int64_t{signedCode} * delta[c];
      std::int32_t v = static_cast<std::int32_t>(sum > 32767 ? 32767 : (sum < -32768 ? -32768 : sum));
      s2[c] = s1[c];
      s1[c] = v;
      // A run of large codes would grow the delta past 32 bits; beyond
      // kMaxMsDelta every step saturates anyway.
      delta[c] = std::clamp<std::int32_t>((kMsAdapt[code] * delta[c]) / 256, 16, kMaxMsDelta);
      out->push_back(v);
    }
  }

 private:
  std::vector<ADPCMCOEFSET> coefs_;
};

// ---------------------------------------------------------------- MPEG --

void InitMpg123Once() {
  // call_once runs mpg123_init once per process, even when codecs are built on several threads.
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
}

// MPEG audio: the shared frame walk finds the frames, and each is given to
// libmpg123 whole, so every frame found plays exactly its own length: the
// decoder's sound where it makes some, silence where it makes none of it.
class Mp3Codec final : public AcmCodec {
 public:
  // If the handle cannot be created, ok() is false and MakeAcmCodec refuses the codec.
  Mp3Codec(const WAVEFORMATEX& in, const WAVEFORMATEX& out) : in_(in), out_(out) {
    InitMpg123Once();
    Open();
  }
  ~Mp3Codec() override {
    if (handle_) mpg123_delete(handle_);
  }
  bool ok() const { return handle_ != nullptr; }

  // Drops the decoder state, the walk and any pending output by starting again with a fresh
  // handle.
  void Reset() override {
    if (handle_) mpg123_delete(handle_);
    handle_ = nullptr;
    pending_.clear();
    walk_ = MpegAudioWalk();
    Open();
  }

  // Feeds small pieces and keeps what was decoded that does not fit yet,
  // so every step that is given frames hands out sound.
  void Convert(const BYTE* src, DWORD n, BYTE* dst, DWORD capacity, bool, bool last, DWORD* used,
               DWORD* made) override {
    // Input is fed in 128-byte pieces, draining after each one. Feeding stops once pending_ holds
    // more than half the capacity, so the unfed input stays unused for the next call. Only when
    // all input is given and last is set does Finish release the walk's remaining frames. Without
    // a handle, the input is used up and only pending output can come out.
    DWORD u = 0;
    if (handle_) {
      while (u < n && pending_.size() < capacity / 2 + 1) {
        DWORD piece = std::min<DWORD>(128, n - u);
        walk_.Feed(src + u, piece);
        u += piece;
        Drain();
      }
      if (u == n && last) {
        walk_.Finish();
        Drain();
      }
    } else {
      u = n;
    }
    DWORD w = static_cast<DWORD>(std::min<std::size_t>(pending_.size(), capacity));
    // Only whole output frames are handed out; the rest stays pending.
    w -= w % out_.nBlockAlign;
    if (w > 0) std::memcpy(dst, pending_.data(), w);
    pending_.erase(pending_.begin(), pending_.begin() + w);
    *used = u;
    *made = w;
  }

  // Scales by the ratio of the byte rates and rounds down to whole frames. A zero input rate gives
  // 0, which acmStreamSize reports as not possible. 16000 bytes per second in and 176400 out turn
  // 1600 bytes into 17640.
  DWORD OutputFor(DWORD input) const override {
    if (in_.nAvgBytesPerSec == 0) return 0;
    std::uint64_t bytes = static_cast<std::uint64_t>(input) * out_.nAvgBytesPerSec / in_.nAvgBytesPerSec;
    bytes -= bytes % out_.nBlockAlign;
    return static_cast<DWORD>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu));
  }
  DWORD InputFor(DWORD output) const override {
    if (out_.nAvgBytesPerSec == 0) return 0;
    return static_cast<DWORD>(static_cast<std::uint64_t>(output) * in_.nAvgBytesPerSec /
                              out_.nAvgBytesPerSec);
  }

 private:
  // Restricts the decoder's output to the destination's rate, mono or stereo, as signed 16-bit
  // samples. If the feed cannot be opened, the handle is deleted and set to null.
  void Open() {
    int err = 0;
    handle_ = mpg123_new(nullptr, &err);
    if (!handle_) return;
    mpg123_param(handle_, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    // Whole frames are fed: each is decoded as it comes, the first too.
    mpg123_param(handle_, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME | MPG123_NO_READAHEAD, 0);
    mpg123_format_none(handle_);
    mpg123_format(handle_, static_cast<long>(out_.nSamplesPerSec),
                  out_.nChannels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(handle_) != MPG123_OK) {
      mpg123_delete(handle_);
      handle_ = nullptr;
    }
  }

  // Decodes the frames the walk has found so far, each into exactly its
  // own length of output.
  void Drain() {
    // For each frame the walk finds, the expected length is samples times the output block align,
    // so an 1152-sample stereo frame gives 4608 bytes. Output past that length is dropped, and a
    // shortfall is padded with zeros by the resize.
    MpegAudioFrame frame;
    const std::uint8_t* bytes = nullptr;
    while (walk_.Next(&frame, &bytes)) {
      const std::size_t want = static_cast<std::size_t>(frame.header.samples) * out_.nBlockAlign;
      const std::size_t at = pending_.size();
      // A frame of another rate or layout than the output (the walk keeps to
      // the first frame's) cannot come; it would be silence.
      const bool fits = frame.header.sampleRate == static_cast<int>(out_.nSamplesPerSec) &&
                        frame.header.channels == out_.nChannels;
      std::size_t got = 0;
      if (fits && mpg123_feed(handle_, bytes, static_cast<std::size_t>(frame.header.bytes)) == MPG123_OK) {
        unsigned char* audio = nullptr;
        size_t n = 0;
        off_t number = 0;
        for (;;) {
          int r = mpg123_decode_frame(handle_, &number, &audio, &n);
          // A format announcement carries no audio, so the decode is tried again.
          if (r == MPG123_NEW_FORMAT) continue;
          if (r != MPG123_OK) break;
          const std::size_t take = std::min(n, want - got);
          pending_.insert(pending_.end(), audio, audio + take);
          got += take;
        }
      }
      pending_.resize(at + want, 0);
    }
  }

  WAVEFORMATEX in_, out_;
  mpg123_handle* handle_ = nullptr;
  MpegAudioWalk walk_;
  std::vector<BYTE> pending_;
};

}  // namespace

// PCM copies just the base structure and clears cbSize. Other formats keep their cbSize extra
// bytes, such as the ADPCM coefficients.
std::vector<BYTE> CopyFormat(const WAVEFORMATEX* format) {
  const BYTE* p = reinterpret_cast<const BYTE*>(format);
  std::size_t size = format->wFormatTag == WAVE_FORMAT_PCM ? sizeof(WAVEFORMATEX)
                                                           : sizeof(WAVEFORMATEX) + format->cbSize;
  std::vector<BYTE> copy(p, p + size);
  if (format->wFormatTag == WAVE_FORMAT_PCM) reinterpret_cast<WAVEFORMATEX*>(copy.data())->cbSize = 0;
  return copy;
}

// The natural PCM form keeps the channels and rate of the source. PCM keeps its width, while
// compressed sources decode to 16 bits and must have 1 or 2 channels. Stereo IMA at 22050 Hz gives
// a block align of 4 and 88200 bytes per second.
bool SuggestPcm(const WAVEFORMATEX* source, WAVEFORMATEX* out) {
  if (!source || source->nChannels < 1 || source->nSamplesPerSec == 0) return false;
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = source->nChannels;
  f.nSamplesPerSec = source->nSamplesPerSec;
  switch (source->wFormatTag) {
    case WAVE_FORMAT_PCM:
      if (!IsPlainPcm(*source)) return false;
      f.wBitsPerSample = source->wBitsPerSample;
      break;
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW:
    case WAVE_FORMAT_IMA_ADPCM:
    case WAVE_FORMAT_ADPCM:
      if (source->nChannels > 2 || source->nBlockAlign == 0) return false;
      f.wBitsPerSample = 16;
      break;
    case WAVE_FORMAT_MPEGLAYER3:
      if (source->nChannels > 2) return false;
      f.wBitsPerSample = 16;
      break;
    default:
      return false;
  }
  f.nBlockAlign = static_cast<WORD>(f.nChannels * f.wBitsPerSample / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
  *out = f;
  return true;
}

// The destination must be plain PCM, and the source must have a natural PCM form. A PCM source may
// change rate, channels and width. A compressed source may change only the width, or the channels
// within 1 to 2.
std::unique_ptr<AcmCodec> MakeAcmCodec(const std::vector<BYTE>& source,
                                       const WAVEFORMATEX& destination) {
  if (source.size() < sizeof(WAVEFORMATEX)) return nullptr;
  WAVEFORMATEX in;
  std::memcpy(&in, source.data(), sizeof in);
  if (!IsPlainPcm(destination)) return nullptr;
  WAVEFORMATEX natural;
  if (!SuggestPcm(&in, &natural)) return nullptr;
  if (in.wFormatTag == WAVE_FORMAT_PCM) return std::make_unique<PcmCodec>(in, destination);
  // Compressed sources decode at their own rate and channels; the width may
  // change, but not the rate.
  if (destination.nSamplesPerSec != in.nSamplesPerSec || destination.nChannels < 1 ||
      destination.nChannels > 2)
    return nullptr;
  switch (in.wFormatTag) {
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW:
      if (in.nBlockAlign != in.nChannels) return nullptr;
      return std::make_unique<G711Codec>(in, destination, in.wFormatTag == WAVE_FORMAT_ALAW);
    case WAVE_FORMAT_IMA_ADPCM: {
      if (in.nBlockAlign < 4 * in.nChannels) return nullptr;
      // One header frame plus two samples per data byte per channel. Mono with a block align of
      // 256 gives 505, and stereo with 512 gives 505 too.
      DWORD spb = (in.nBlockAlign - 4u * in.nChannels) * 2u / in.nChannels + 1u;
      if (in.cbSize >= 2 && source.size() >= sizeof(IMAADPCMWAVEFORMAT)) {
        WORD given;
        std::memcpy(&given, source.data() + sizeof(WAVEFORMATEX), 2);
        // A stated wSamplesPerBlock is used only when it lies between 1 and the value the block
        // size allows.
        if (given >= 1 && given <= spb) spb = given;
      }
      return std::make_unique<ImaCodec>(in, destination, spb);
    }
    case WAVE_FORMAT_ADPCM: {
      if (in.nBlockAlign < 7 * in.nChannels) return nullptr;
      // Two header frames plus two per data byte per channel, so mono with a block align of 256
      // gives 500.
      DWORD spb = (in.nBlockAlign - 7u * in.nChannels) * 2u / in.nChannels + 2u;
      std::vector<ADPCMCOEFSET> coefs;
      if (in.cbSize >= 4 && source.size() >= sizeof(WAVEFORMATEX) + 4) {
        WORD given, count;
        // wSamplesPerBlock and wNumCoef follow the 18-byte base structure, and the 4-byte
        // coefficient pairs start at offset 22.
        std::memcpy(&given, source.data() + 18, 2);
        std::memcpy(&count, source.data() + 20, 2);
        if (given >= 2 && given <= spb) spb = given;
        // Stops at the stated count, at the copied bytes, or at the end of the extra bytes,
        // whichever comes first.
        for (WORD i = 0; i < count && 22u + 4u * (i + 1u) <= source.size() &&
                         22u + 4u * (i + 1u) <= sizeof(WAVEFORMATEX) + in.cbSize;
             ++i) {
          ADPCMCOEFSET cs;
          std::memcpy(&cs, source.data() + 22 + 4 * i, 4);
          coefs.push_back(cs);
        }
      }
      if (coefs.empty()) {
        // The standard seven pairs.
        coefs = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
      }
      return std::make_unique<MsAdpcmCodec>(in, destination, spb, std::move(coefs));
    }
    case WAVE_FORMAT_MPEGLAYER3: {
      // MPEG output must be 16-bit with the source's channel count; the rate was already checked
      // above.
      if (destination.wBitsPerSample != 16 || destination.nChannels != in.nChannels) return nullptr;
      auto codec = std::make_unique<Mp3Codec>(in, destination);
      if (!codec->ok()) return nullptr;
      return codec;
    }
    default:
      return nullptr;
  }
}

}  // namespace platform::audio
