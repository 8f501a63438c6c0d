// Writes small test movies with FFmpeg's encoders, as encoders and muxers
// write them: AVI with lossless FFV1 pictures (so decoded pixels are exact)
// and 16-bit PCM sound, and any other container and codec FFmpeg has
// (MPEG-1 program streams with MP2 sound, MPEG-TS, MP4, bare video streams).
// Exact frames: frame k's pixel (x, y) is MoviePixel(k, x, y). Coded frames
// (lossy codecs): k is written in 8x8 blocks that survive the coder, and
// CodedFrameNumber reads it back.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace movie_test {

struct Bgr {
  std::uint8_t b, g, r;
  bool operator==(const Bgr&) const = default;
};

inline Bgr MoviePixel(int frame, int x, int y) {
  return Bgr{static_cast<std::uint8_t>(x * 7 + frame * 10), static_cast<std::uint8_t>(y * 5),
             static_cast<std::uint8_t>(frame * 20 + 3)};
}

// Coded frames: the first row of 8x8 blocks holds the frame number's bits,
// lowest first (white = 1), the second row their inverse.
inline bool CodedBit(int frame, int x, int y) {
  int bit = x / 8;
  bool one = bit < 16 && ((frame >> bit) & 1);
  return y / 8 == 0 ? one : (y / 8 == 1 ? !one : false);
}

// Reads a coded frame's number from bottom-up 24-bit rows (as the graph
// delivers them); -1 when a block is neither dark nor light.
inline int CodedFrameNumber(const std::uint8_t* rows, int width, int height) {
  int pitch = (width * 3 + 3) & ~3;
  int number = 0;
  for (int bit = 0; bit < width / 8 && bit < 16; ++bit) {
    int sums[2] = {0, 0};
    for (int row = 0; row < 2; ++row)
      for (int y = row * 8 + 2; y < row * 8 + 6; ++y)
        for (int x = bit * 8 + 2; x < bit * 8 + 6; ++x)
          sums[row] += rows[static_cast<std::size_t>(height - 1 - y) * pitch + x * 3 + 1];
    int a = sums[0] / 16, b = sums[1] / 16;
    // A bit's two blocks differ clearly, whatever the coder did to the
    // levels.
    if (a > b + 32) number |= 1 << bit;
    else if (!(b > a + 32)) return -1;
  }
  return number;
}

struct MovieSpec {
  const char* format = "avi";          // muxer name
  const char* video = "ffv1";          // encoder name, or null for none
  const char* audio = nullptr;         // encoder name, or null for none
  int width = 8, height = 6, frames = 5, fps = 10;
  int rate = 22050, channels = 2;
  double soundSeconds = -1;  // length of the sound; < 0: as long as the pictures
  // 0: a square wave of 441 Hz at amplitude 8000 all through. n > 0: a beep
  // (a 1 kHz sine) during every n-th frame's time, from frame 0, silence
  // between.
  int beepEvery = 0;
  const char* muxerOptions = nullptr;  // "key=value:..." for the muxer, e.g. "movflags=+faststart"
  // Coded pictures hold noise below the number's blocks, which no coder
  // makes small: a movie of honest size for its length.
  bool noise = false;
  // Coded pictures: B pictures between the others, as recorders of MPEG-1
  // and MPEG-2 write them (0: the coder's default).
  int bFrames = 0;
};

// The sound's sample i at `rate`.
inline std::int16_t MovieSound(const MovieSpec& s, long i) {
  if (s.beepEvery <= 0) return (i * 441 * 2 / s.rate) % 2 ? 8000 : -8000;
  long frame = i * s.fps / s.rate;
  if (frame % s.beepEvery) return 0;
  return static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / s.rate));
}

// A writer's output, coders, frame and packet, closed and freed however far
// the writing got (any of them may be null).
inline void FreeWriter(AVFormatContext* out, AVCodecContext* vc, AVCodecContext* ac, AVFrame* frame,
                       AVPacket* packet) {
  if (out && out->pb) avio_closep(&out->pb);
  avcodec_free_context(&vc);
  avcodec_free_context(&ac);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avformat_free_context(out);
}

// One stream's packets, kept stamped in their coder's time base `from`.
struct PacketRun {
  const std::vector<AVPacket*>* packets;
  AVRational from;
  AVStream* stream;
};

// For writers that store each stream's packets together, not interleaved:
// opens `path`, writes the header, every packet of each run in the order
// given (restamped into its stream's time base), then the trailer. A
// muxer that gathers a stream's packets (a transport stream's sound) writes
// what it holds at the end of each run, not after the runs that follow.
inline bool WriteRunsInOrder(AVFormatContext* out, const std::string& path, std::initializer_list<PacketRun> runs) {
  if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(out, nullptr) < 0) return false;
  bool failed = false;
  for (const PacketRun& run : runs) {
    for (AVPacket* p : *run.packets) {
      av_packet_rescale_ts(p, run.from, run.stream->time_base);
      failed = failed || av_write_frame(out, p) < 0;
    }
    if (out->oformat->flags & AVFMT_ALLOW_FLUSH) failed = failed || av_write_frame(out, nullptr) < 0;
  }
  return !failed && av_write_trailer(out) == 0;
}

inline bool WriteMovie(const std::string& path, const MovieSpec& spec) {
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, spec.format, path.c_str()) < 0) return false;
  bool ok = false;
  AVCodecContext* vc = nullptr;
  AVCodecContext* ac = nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  AVStream* vs = nullptr;
  AVStream* as = nullptr;
  auto drain = [&](AVCodecContext* c, AVStream* s) {
    while (avcodec_receive_packet(c, packet) == 0) {
      av_packet_rescale_ts(packet, c->time_base, s->time_base);
      packet->stream_index = s->index;
      if (av_interleaved_write_frame(out, packet) < 0) return false;
    }
    return true;
  };
  const bool exact = spec.video && std::string(spec.video) == "ffv1";
  const AVPixelFormat pixels = exact ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_YUV420P;
  do {
    if (spec.video) {
      const AVCodec* v = avcodec_find_encoder_by_name(spec.video);
      if (!v) break;
      vs = avformat_new_stream(out, nullptr);
      vc = avcodec_alloc_context3(v);
      vc->width = spec.width;
      vc->height = spec.height;
      vc->pix_fmt = pixels;
      vc->time_base = AVRational{1, spec.fps};
      vc->framerate = AVRational{spec.fps, 1};
      vc->gop_size = 12;
      if (!exact && spec.bFrames > 0) vc->max_b_frames = spec.bFrames;
      if (!exact) {
        // A fixed fine quantizer: the blocks come back clean.
        vc->flags |= AV_CODEC_FLAG_QSCALE;
        vc->global_quality = FF_QP2LAMBDA * 2;
        vc->bit_rate = 0;
      }
      if (out->oformat->flags & AVFMT_GLOBALHEADER) vc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      vs->time_base = vc->time_base;
      if (avcodec_open2(vc, v, nullptr) < 0) break;
      avcodec_parameters_from_context(vs->codecpar, vc);
    }
    if (spec.audio) {
      const AVCodec* a = avcodec_find_encoder_by_name(spec.audio);
      if (!a) break;
      as = avformat_new_stream(out, nullptr);
      ac = avcodec_alloc_context3(a);
      ac->sample_fmt = a->sample_fmts ? a->sample_fmts[0] : AV_SAMPLE_FMT_S16;
      ac->sample_rate = spec.rate;
      ac->bit_rate = 128000;
      av_channel_layout_default(&ac->ch_layout, spec.channels);
      ac->time_base = AVRational{1, spec.rate};
      if (out->oformat->flags & AVFMT_GLOBALHEADER) ac->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      as->time_base = ac->time_base;
      if (avcodec_open2(ac, a, nullptr) < 0) break;
      avcodec_parameters_from_context(as->codecpar, ac);
    }
    if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) break;
    AVDictionary* options = nullptr;
    if (spec.muxerOptions && av_dict_parse_string(&options, spec.muxerOptions, "=", ":", 0) < 0) {
      av_dict_free(&options);
      break;
    }
    const int header = avformat_write_header(out, &options);
    av_dict_free(&options);
    if (header < 0) break;
    bool failed = false;
    // Pictures and sound are handed to the muxer in time order, as a
    // recorder would.
    long total = !as ? 0
                     : static_cast<long>(std::lround(
                           (spec.soundSeconds < 0 ? static_cast<double>(spec.frames) / spec.fps : spec.soundSeconds) *
                           spec.rate));
    int chunk = ac && ac->frame_size > 0 ? ac->frame_size : 1024;
    long at = 0;
    int k = 0;
    while (!failed && ((vs && k < spec.frames) || at < total)) {
      bool pictureNext = vs && k < spec.frames &&
                         (at >= total || static_cast<double>(k) / spec.fps <= static_cast<double>(at) / spec.rate);
      av_frame_unref(frame);
      if (pictureNext) {
        std::uint32_t seed = 12345u + static_cast<std::uint32_t>(k);
        frame->format = pixels;
        frame->width = spec.width;
        frame->height = spec.height;
        av_frame_get_buffer(frame, 0);
        for (int y = 0; y < spec.height; ++y)
          for (int x = 0; x < spec.width; ++x) {
            if (exact) {
              Bgr p = MoviePixel(k, x, y);
              std::uint8_t* d = frame->data[0] + y * frame->linesize[0] + x * 4;
              d[0] = p.b;
              d[1] = p.g;
              d[2] = p.r;
              d[3] = 0;
            } else if (spec.noise && y >= 16) {
              seed = seed * 1664525u + 1013904223u;
              frame->data[0][y * frame->linesize[0] + x] = static_cast<std::uint8_t>(16 + (seed >> 24) % 220);
              if (!(x & 1) && !(y & 1)) {
                frame->data[1][(y / 2) * frame->linesize[1] + x / 2] = 128;
                frame->data[2][(y / 2) * frame->linesize[2] + x / 2] = 128;
              }
            } else {
              frame->data[0][y * frame->linesize[0] + x] = CodedBit(k, x, y) ? 235 : 16;
              if (!(x & 1) && !(y & 1)) {
                frame->data[1][(y / 2) * frame->linesize[1] + x / 2] = 128;
                frame->data[2][(y / 2) * frame->linesize[2] + x / 2] = 128;
              }
            }
          }
        frame->pts = k++;
        failed = avcodec_send_frame(vc, frame) < 0 || !drain(vc, vs);
        continue;
      }
      int n = static_cast<int>(std::min<long>(chunk, total - at));
      frame->format = ac->sample_fmt;
      frame->nb_samples = ac->frame_size > 0 ? ac->frame_size : n;  // the last frame padded with silence
      frame->sample_rate = spec.rate;
      av_channel_layout_default(&frame->ch_layout, spec.channels);
      av_frame_get_buffer(frame, 0);
      for (int i = 0; i < frame->nb_samples; ++i) {
        std::int16_t value = i < n ? MovieSound(spec, at + i) : 0;
        for (int c = 0; c < spec.channels; ++c) {
          if (ac->sample_fmt == AV_SAMPLE_FMT_S16) {
            reinterpret_cast<std::int16_t*>(frame->data[0])[i * spec.channels + c] = value;
          } else if (ac->sample_fmt == AV_SAMPLE_FMT_FLTP) {
            reinterpret_cast<float*>(frame->data[c])[i] = value / 32768.0f;
          } else if (ac->sample_fmt == AV_SAMPLE_FMT_S16P) {
            reinterpret_cast<std::int16_t*>(frame->data[c])[i] = value;
          } else if (ac->sample_fmt == AV_SAMPLE_FMT_S32P) {
            reinterpret_cast<std::int32_t*>(frame->data[c])[i] = static_cast<std::int32_t>(value) * 65536;
          } else if (ac->sample_fmt == AV_SAMPLE_FMT_FLT) {
            reinterpret_cast<float*>(frame->data[0])[i * spec.channels + c] = value / 32768.0f;
          }
        }
      }
      frame->pts = at;
      at += n;
      failed = avcodec_send_frame(ac, frame) < 0 || !drain(ac, as);
    }
    if (failed) break;
    if (vc) {
      avcodec_send_frame(vc, nullptr);
      drain(vc, vs);
    }
    if (ac) {
      avcodec_send_frame(ac, nullptr);
      drain(ac, as);
    }
    ok = av_write_trailer(out) == 0;
  } while (false);
  FreeWriter(out, vc, ac, frame, packet);
  return ok;
}

// A tone of 441 Hz, amplitude 8000, in every channel.
inline bool WriteAviMovie(const std::string& path, int width, int height, int frames, int fps, bool sound,
                          int rate = 22050, int channels = 2) {
  MovieSpec spec;
  spec.width = width;
  spec.height = height;
  spec.frames = frames;
  spec.fps = fps;
  spec.audio = sound ? "pcm_s16le" : nullptr;
  spec.rate = rate;
  spec.channels = channels;
  return WriteMovie(path, spec);
}

}  // namespace movie_test
