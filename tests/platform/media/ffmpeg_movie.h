// Writes small test movies with FFmpeg's encoders: AVI with lossless FFV1
// pictures (so decoded pixels are exact) and, when asked, 16-bit PCM sound.
// Frame k's pixel (x, y) is MoviePixel(k, x, y).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <cstdint>
#include <string>

namespace movie_test {

struct Bgr {
  std::uint8_t b, g, r;
  bool operator==(const Bgr&) const = default;
};

inline Bgr MoviePixel(int frame, int x, int y) {
  return Bgr{static_cast<std::uint8_t>(x * 7 + frame * 10), static_cast<std::uint8_t>(y * 5),
             static_cast<std::uint8_t>(frame * 20 + 3)};
}

// A tone of 441 Hz, amplitude 8000, in every channel.
inline bool WriteAviMovie(const std::string& path, int width, int height, int frames, int fps, bool sound,
                          int rate = 22050, int channels = 2) {
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, "avi", path.c_str()) < 0) return false;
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
  do {
    const AVCodec* v = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    if (!v) break;
    vs = avformat_new_stream(out, nullptr);
    vc = avcodec_alloc_context3(v);
    vc->width = width;
    vc->height = height;
    vc->pix_fmt = AV_PIX_FMT_BGR0;
    vc->time_base = AVRational{1, fps};
    vs->time_base = vc->time_base;
    if (avcodec_open2(vc, v, nullptr) < 0) break;
    avcodec_parameters_from_context(vs->codecpar, vc);
    if (sound) {
      const AVCodec* a = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
      as = avformat_new_stream(out, nullptr);
      ac = avcodec_alloc_context3(a);
      ac->sample_fmt = AV_SAMPLE_FMT_S16;
      ac->sample_rate = rate;
      av_channel_layout_default(&ac->ch_layout, channels);
      ac->time_base = AVRational{1, rate};
      as->time_base = ac->time_base;
      if (avcodec_open2(ac, a, nullptr) < 0) break;
      avcodec_parameters_from_context(as->codecpar, ac);
    }
    if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) break;
    if (avformat_write_header(out, nullptr) < 0) break;
    bool failed = false;
    for (int k = 0; k < frames && !failed; ++k) {
      av_frame_unref(frame);
      frame->format = AV_PIX_FMT_BGR0;
      frame->width = width;
      frame->height = height;
      av_frame_get_buffer(frame, 0);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          Bgr p = MoviePixel(k, x, y);
          std::uint8_t* d = frame->data[0] + y * frame->linesize[0] + x * 4;
          d[0] = p.b;
          d[1] = p.g;
          d[2] = p.r;
          d[3] = 0;
        }
      frame->pts = k;
      failed = avcodec_send_frame(vc, frame) < 0 || !drain(vc, vs);
    }
    if (sound && !failed) {
      int total = rate * frames / fps;
      int chunk = 1024;
      for (int at = 0; at < total && !failed; at += chunk) {
        int n = std::min(chunk, total - at);
        av_frame_unref(frame);
        frame->format = AV_SAMPLE_FMT_S16;
        frame->nb_samples = n;
        frame->sample_rate = rate;
        av_channel_layout_default(&frame->ch_layout, channels);
        av_frame_get_buffer(frame, 0);
        auto* s = reinterpret_cast<std::int16_t*>(frame->data[0]);
        for (int i = 0; i < n; ++i) {
          int t = at + i;
          std::int16_t value = (t * 441 * 2 / rate) % 2 ? 8000 : -8000;
          for (int c = 0; c < channels; ++c) s[i * channels + c] = value;
        }
        frame->pts = at;
        failed = avcodec_send_frame(ac, frame) < 0 || !drain(ac, as);
      }
    }
    if (failed) break;
    avcodec_send_frame(vc, nullptr);
    drain(vc, vs);
    if (ac) {
      avcodec_send_frame(ac, nullptr);
      drain(ac, as);
    }
    ok = av_write_trailer(out) == 0;
  } while (false);
  if (out && out->pb) avio_closep(&out->pb);
  avcodec_free_context(&vc);
  avcodec_free_context(&ac);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avformat_free_context(out);
  return ok;
}

}  // namespace movie_test
