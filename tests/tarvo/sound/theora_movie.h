// Ogg Theora movies made at test time with libtheoraenc (and libvorbisenc
// for their sound). Every frame is one flat grey, FrameLuma(k), with neutral
// chroma, and stands on a page of its own, so the page index has an entry
// per frame. The data pages of the two streams are interleaved by time, as
// real files have them (a decoder that reads one stream finds the other's
// pages on its way, not all at the end).
#pragma once

#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace movie_test {

using OggBytes = std::vector<std::uint8_t>;

inline int FrameLuma(int k) { return 24 + (k * 7) % 200; }

struct TheoraMovieShape {
  int width = 32, height = 32;  // picture size; the coded size rounds up to 16
  int frames = 12;
  unsigned fpsNum = 30, fpsDen = 1;
  int keyEvery = 4;
  bool theora = true;
  bool vorbis = false;
  double soundSeconds = 0;  // 0: as long as the pictures
  int codedWidthMacroblocks = 0;  // non-zero: written into the header as is
  bool textured = false;          // a moving pattern in place of flat grey
  bool coloured = false;          // with textured: chroma patterns too, out to the extremes
};

inline void PutPage(OggBytes& out, const ogg_page& p) {
  out.insert(out.end(), p.header, p.header + p.header_len);
  out.insert(out.end(), p.body, p.body + p.body_len);
}

// A data page and the time (seconds) its stream has reached by it.
struct TimedPage {
  double seconds;
  OggBytes bytes;
};

inline void KeepPage(std::vector<TimedPage>& pages, const ogg_page& p, double seconds) {
  OggBytes b;
  PutPage(b, p);
  pages.push_back({seconds, std::move(b)});
}

inline OggBytes MakeTheoraMovie(const TheoraMovieShape& shape) {
  OggBytes out;
  std::vector<TimedPage> videoPages, audioPages;
  // A sound page starts where the one before it ended; its granule position
  // counts 22050 samples a second (-1 on a page that ends no packet).
  double audioEnd = 0;
  auto keepAudio = [&](const ogg_page& p) {
    KeepPage(audioPages, p, audioEnd);
    ogg_int64_t g = ogg_page_granulepos(&p);
    if (g >= 0) audioEnd = static_cast<double>(g) / 22050;
  };
  ogg_stream_state ts{}, vs{};
  ogg_page og;
  ogg_packet op;
  th_enc_ctx* enc = nullptr;
  th_info ti;
  th_comment tc;
  std::vector<ogg_packet> theoraHeaders;
  std::vector<std::vector<unsigned char>> headerBytes;
  if (shape.theora) {
    th_info_init(&ti);
    ti.frame_width = (shape.width + 15) & ~15;
    ti.frame_height = (shape.height + 15) & ~15;
    ti.pic_width = shape.width;
    ti.pic_height = shape.height;
    ti.fps_numerator = shape.fpsNum;
    ti.fps_denominator = shape.fpsDen;
    ti.pixel_fmt = TH_PF_420;
    ti.quality = 63;
    ti.keyframe_granule_shift = 6;
    enc = th_encode_alloc(&ti);
    ogg_uint32_t every = static_cast<ogg_uint32_t>(shape.keyEvery);
    th_encode_ctl(enc, TH_ENCCTL_SET_KEYFRAME_FREQUENCY_FORCE, &every, sizeof every);
    ogg_stream_init(&ts, 101);
    th_comment_init(&tc);
    while (th_encode_flushheader(enc, &tc, &op) > 0) {
      headerBytes.emplace_back(op.packet, op.packet + op.bytes);
      theoraHeaders.push_back(op);
    }
    if (shape.codedWidthMacroblocks) {
      headerBytes[0][10] = static_cast<unsigned char>(shape.codedWidthMacroblocks >> 8);
      headerBytes[0][11] = static_cast<unsigned char>(shape.codedWidthMacroblocks);
    }
    for (std::size_t i = 0; i < theoraHeaders.size(); ++i) theoraHeaders[i].packet = headerBytes[i].data();
    ogg_stream_packetin(&ts, &theoraHeaders[0]);
    while (ogg_stream_flush(&ts, &og)) PutPage(out, og);
  }
  vorbis_info vi;
  vorbis_comment vc;
  vorbis_dsp_state vd;
  vorbis_block vb;
  if (shape.vorbis) {
    vorbis_info_init(&vi);
    vorbis_encode_init_vbr(&vi, 1, 22050, 0.3f);
    vorbis_comment_init(&vc);
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_init(&vs, 202);
    ogg_packet h1, h2, h3;
    vorbis_analysis_headerout(&vd, &vc, &h1, &h2, &h3);
    ogg_stream_packetin(&vs, &h1);
    while (ogg_stream_flush(&vs, &og)) PutPage(out, og);
    ogg_stream_packetin(&vs, &h2);
    ogg_stream_packetin(&vs, &h3);
  }
  if (shape.theora) {
    for (std::size_t i = 1; i < theoraHeaders.size(); ++i) ogg_stream_packetin(&ts, &theoraHeaders[i]);
    while (ogg_stream_flush(&ts, &og)) PutPage(out, og);
  }
  if (shape.vorbis)
    while (ogg_stream_flush(&vs, &og)) PutPage(out, og);
  if (shape.theora) {
    int w = static_cast<int>(ti.frame_width), h = static_cast<int>(ti.frame_height);
    std::vector<unsigned char> y(static_cast<std::size_t>(w * h)), c(static_cast<std::size_t>(w * h / 4), 128);
    std::vector<unsigned char> cu = c, cv = c;
    for (int k = 0; k < shape.frames; ++k) {
      std::fill(y.begin(), y.end(), static_cast<unsigned char>(FrameLuma(k)));
      if (shape.textured)
        for (int py = 0; py < h; ++py)
          for (int px = 0; px < w; ++px)
            y[static_cast<std::size_t>(py * w + px)] =
                shape.coloured ? static_cast<unsigned char>((px * 9 + py * 3 + k * 5) % 256)
                              : static_cast<unsigned char>(16 + ((px + py * 3 + k * 5) % 200));
      if (shape.textured && shape.coloured)
        for (int py = 0; py < h / 2; ++py)
          for (int px = 0; px < w / 2; ++px) {
            cu[static_cast<std::size_t>(py * (w / 2) + px)] = static_cast<unsigned char>((px * 13 + k * 3) % 256);
            cv[static_cast<std::size_t>(py * (w / 2) + px)] = static_cast<unsigned char>((py * 11 + px * 5) % 256);
          }
      th_ycbcr_buffer b;
      b[0] = {w, h, w, y.data()};
      b[1] = {w / 2, h / 2, w / 2, shape.coloured ? cu.data() : c.data()};
      b[2] = {w / 2, h / 2, w / 2, shape.coloured ? cv.data() : c.data()};
      th_encode_ycbcr_in(enc, b);
      while (th_encode_packetout(enc, k == shape.frames - 1, &op) > 0) {
        ogg_stream_packetin(&ts, &op);
        // The frame's start time: it must come before the sound it shows with.
        while (ogg_stream_flush(&ts, &og))
          KeepPage(videoPages, og, static_cast<double>(k) * shape.fpsDen / shape.fpsNum);
      }
    }
    th_encode_free(enc);
    th_comment_clear(&tc);
    th_info_clear(&ti);
    ogg_stream_clear(&ts);
  }
  if (shape.vorbis) {
    double seconds = shape.soundSeconds > 0 ? shape.soundSeconds : static_cast<double>(shape.frames) * shape.fpsDen / shape.fpsNum;
    int n = static_cast<int>(22050 * seconds);
    float** buf = vorbis_analysis_buffer(&vd, n);
    for (int i = 0; i < n; ++i) buf[0][i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 441.0 * i / 22050));
    vorbis_analysis_wrote(&vd, n);
    vorbis_analysis_wrote(&vd, 0);
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet p;
      while (vorbis_bitrate_flushpacket(&vd, &p)) {
        ogg_stream_packetin(&vs, &p);
        // A page per packet: sound pages of a few hundredths of a second.
        while (ogg_stream_flush(&vs, &og)) keepAudio(og);
      }
    }
    while (ogg_stream_flush(&vs, &og)) keepAudio(og);
    ogg_stream_clear(&vs);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
  }
  // Both streams' data pages in time order (video first on a tie).
  std::size_t a = 0, v = 0;
  while (v < videoPages.size() || a < audioPages.size()) {
    bool video = a >= audioPages.size() ||
                 (v < videoPages.size() && videoPages[v].seconds <= audioPages[a].seconds);
    const OggBytes& b = video ? videoPages[v++].bytes : audioPages[a++].bytes;
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

}  // namespace movie_test
