// The MPEG audio road of the file source: see mpeg_audio_road.h.
#include "media/mpeg_audio_road.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace platform::media {

// Reads the stream in pieces of at most 1 MiB (1 << 20 bytes) until the whole length is read, so
// 2.5 MiB takes reads of 1, 1 and 0.5 MiB; any read that does not give S_OK fails the whole call.
bool ReadWholeStream(IAsyncReader* reader, LONGLONG length, std::vector<std::uint8_t>* out) {
  if (length > kMaxMpegAudioBytes) return false;
  out->resize(static_cast<std::size_t>(length));
  for (LONGLONG at = 0; at < length;) {
    const LONG n = static_cast<LONG>(std::min<LONGLONG>(1 << 20, length - at));
    if (reader->SyncRead(at, n, out->data() + at) != S_OK) return false;
    at += n;
  }
  return true;
}

bool ReadWholeFile(AVIOContext* pb, std::vector<std::uint8_t>* out) {
  const int64_t size = pb ? avio_size(pb) : -1;
  if (size <= 0 || size > kMaxMpegAudioBytes || avio_seek(pb, 0, SEEK_SET) < 0) return false;
  out->resize(static_cast<std::size_t>(size));
  for (int64_t at = 0; at < size;) {
    // avio_read may give fewer bytes than asked, so the loop moves on by what it got; zero or an
    // error ends the read with false.
    const int n = avio_read(pb, out->data() + at, static_cast<int>(std::min<int64_t>(1 << 20, size - at)));
    if (n <= 0) return false;
    at += n;
  }
  return true;
}

bool MpegAudioRoad::Open(std::vector<std::uint8_t> bytes, AVCodecContext** codecOut) {
  std::size_t begin = 0, end = 0;
  if (!platform::audio::MpegAudioBody(bytes.data(), bytes.size(), &begin, &end)) return false;
  uint64_t total = 0;
  // The frame offsets found here count from the start of the body; the loop below adds begin so
  // they index bytes_ directly.
  frames_ = platform::audio::FindMpegAudioFrames(bytes.data() + begin, end - begin, &total);
  // Capping the sample total keeps total * 10^7 inside 64 bits when the duration is computed
  // below.
  if (frames_.empty() || total > static_cast<uint64_t>(INT64_MAX / 10000000)) return false;
  int64_t at = 0;
  for (platform::audio::MpegAudioFrame& f : frames_) {
    f.offset += begin;
    // starts_ holds each frame's first sample number: frames of 1152 samples start at 0, 1152,
    // 2304 and so on.
    starts_.push_back(at);
    at += f.header.samples;
  }
  bytes_ = std::move(bytes);
  const platform::audio::MpegAudioHeader& kind = frames_.front().header;
  // The first frame's layer picks the decoder: layer 1 gives MP1, layer 2 gives MP2, and any other
  // layer gives MP3.
  const AVCodecID id = kind.layer == 1 ? AV_CODEC_ID_MP1 : (kind.layer == 2 ? AV_CODEC_ID_MP2 : AV_CODEC_ID_MP3);
  const AVCodec* codec = avcodec_find_decoder(id);
  if (!codec || !(*codecOut = avcodec_alloc_context3(codec))) return false;
  AVCodecContext* c = *codecOut;
  c->sample_rate = kind.sampleRate;
  av_channel_layout_default(&c->ch_layout, kind.channels);
  if (avcodec_open2(c, codec, nullptr) < 0) {
    avcodec_free_context(codecOut);
    return false;
  }
  rate_ = kind.sampleRate;
  duration_ = av_rescale(static_cast<int64_t>(total), 10000000, kind.sampleRate);
  return true;
}

void MpegAudioRoad::Seek(REFERENCE_TIME t, AVCodecContext* codec) {
  const int64_t sample = av_rescale(std::max<REFERENCE_TIME>(t, 0), rate_, 10000000);
  // upper_bound minus one finds the frame holding the sample: at 44100 Hz, t of one second is
  // sample 44100, and with 1152-sample frames that is frame 38.
  std::size_t k = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), sample) - starts_.begin());
  k = k > 0 ? k - 1 : 0;
  int64_t back = 0;
  // Steps back at least two frames and at least 1024 bytes, so decoding starts ahead of the
  // target: with 418-byte frames, 38 becomes 35.
  for (int frames = 0; k > 0 && (frames < 2 || back < 1024); ++frames) {
    --k;
    back += frames_[k].header.bytes;
  }
  next_ = k;
  owed_ = 0;
  avcodec_flush_buffers(codec);
}

bool MpegAudioRoad::Feed(AVCodecContext* codec, AVPacket* packet) {
  if (next_ >= frames_.size()) return false;
  const platform::audio::MpegAudioFrame& f = frames_[next_];
  // A frame whose packet cannot be allocated still counts as fed, so its samples are still owed.
  if (av_new_packet(packet, f.header.bytes) == 0) {
    std::memcpy(packet->data, bytes_.data() + f.offset, static_cast<std::size_t>(f.header.bytes));
    avcodec_send_packet(codec, packet);
    av_packet_unref(packet);
  }
  owed_ = f.header.samples;
  owedStart_ = starts_[next_];
  ++next_;
  return true;
}

// Each fed frame comes out as exactly its own sample count, 1152 stereo samples giving 4608 bytes;
// decoder output past that is dropped.
bool MpegAudioRoad::Take(AVCodecContext* codec, AVFrame* frame, FrameConverter& converter, int channels,
                         std::vector<BYTE>* out, REFERENCE_TIME* time) {
  if (owed_ == 0) return false;
  const std::size_t want = static_cast<std::size_t>(owed_) * channels * 2;
  *time = av_rescale(owedStart_, 10000000, rate_);
  owed_ = 0;
  out->clear();
  std::vector<BYTE>& pcm = scratch_;
  while (avcodec_receive_frame(codec, frame) == 0) {
    if (out->size() < want && converter.ConvertSound(frame, channels, codec->sample_rate, &pcm))
      out->insert(out->end(), pcm.begin(),
                  pcm.begin() + static_cast<std::ptrdiff_t>(std::min(pcm.size(), want - out->size())));
    av_frame_unref(frame);
  }
  // Short output is padded with silence, so a missing or rejected frame still fills its time.
  out->resize(want, 0);
  return true;
}

}  // namespace platform::media
