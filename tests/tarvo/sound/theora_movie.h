// Ogg Theora movies made at test time with libtheoraenc (and libvorbisenc
// for their sound). Every frame is one flat grey, FrameLuma(k), with neutral
// chroma, and stands on a page of its own, so the page index has an entry
// per frame. The data pages of the two streams are interleaved by time, as
// real files have them (a decoder that reads one stream finds the other's
// pages on its way, not all at the end).
#pragma once

#include <ogg/ogg.h>
#include <theora/theoradec.h>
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
  bool emptySound = false;  // a Vorbis stream of headers and not one sample
  int codedWidthMacroblocks = 0;  // non-zero: written into the header as is
  bool textured = false;          // a moving pattern in place of flat grey
  bool coloured = false;          // with textured: chroma patterns too, out to the extremes
  th_pixel_fmt pixelFormat = TH_PF_420;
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
    ti.pixel_fmt = shape.pixelFormat;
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
    // Chroma planes: half width for 4:2:0 and 4:2:2, half height for 4:2:0.
    int cw = shape.pixelFormat == TH_PF_444 ? w : w / 2, ch = shape.pixelFormat == TH_PF_420 ? h / 2 : h;
    std::vector<unsigned char> y(static_cast<std::size_t>(w * h)), c(static_cast<std::size_t>(cw * ch), 128);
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
        for (int py = 0; py < ch; ++py)
          for (int px = 0; px < cw; ++px) {
            cu[static_cast<std::size_t>(py * cw + px)] = static_cast<unsigned char>((px * 13 + k * 3) % 256);
            cv[static_cast<std::size_t>(py * cw + px)] = static_cast<unsigned char>((py * 11 + px * 5) % 256);
          }
      th_ycbcr_buffer b;
      b[0] = {w, h, w, y.data()};
      b[1] = {cw, ch, cw, shape.coloured ? cu.data() : c.data()};
      b[2] = {cw, ch, cw, shape.coloured ? cv.data() : c.data()};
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
    int n = shape.emptySound ? 0 : static_cast<int>(22050 * seconds);
    float** buf = vorbis_analysis_buffer(&vd, n);
    for (int i = 0; i < n; ++i) buf[0][i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 441.0 * i / 22050));
    if (n > 0) vorbis_analysis_wrote(&vd, n);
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

// Writes one Ogg page of the given lacing values and body.
inline void PutRawPage(OggBytes& out, int serial, long sequence, bool continued, ogg_int64_t granule,
                       const std::vector<unsigned char>& lacing, const std::vector<unsigned char>& body) {
  std::vector<unsigned char> header = {'O', 'g', 'g', 'S', 0, static_cast<unsigned char>(continued ? 1 : 0)};
  for (int i = 0; i < 8; ++i) header.push_back(static_cast<unsigned char>(static_cast<std::uint64_t>(granule) >> (8 * i)));
  for (int i = 0; i < 4; ++i) header.push_back(static_cast<unsigned char>(static_cast<std::uint32_t>(serial) >> (8 * i)));
  for (int i = 0; i < 4; ++i) header.push_back(static_cast<unsigned char>(static_cast<std::uint32_t>(sequence) >> (8 * i)));
  for (int i = 0; i < 4; ++i) header.push_back(0);  // the checksum, set below
  header.push_back(static_cast<unsigned char>(lacing.size()));
  header.insert(header.end(), lacing.begin(), lacing.end());
  ogg_page page{header.data(), static_cast<long>(header.size()), const_cast<unsigned char*>(body.data()),
                static_cast<long>(body.size())};
  ogg_page_checksum_set(&page);
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), body.begin(), body.end());
}

// A movie for seeking: 24 frames of 64 x 64. Each frame is its scene's
// picture with a 16 x 16 corner of its own grey, FrameLuma(k), so an inter
// frame codes little more than that corner and takes the rest from the
// frames before it: decoded without its key frame it shows another scene.
// Frames 0-6 and 8-15 are noise of their own, 7 fresh noise, 16-23 flat
// grey; key frames are forced every 8 frames (and the encoder makes the
// fresh picture of frame 7 one too). Packets larger than 1020 bytes are cut
// over pages of 1020 bytes, so every key frame but 16 ends on a page that
// continues the one before; frames 15 and 16 (a small key frame) end on the
// same page; every other frame has a page of its own.
inline int SeekMovieScene(int k) { return k == 7 ? 3 : k / 8; }

inline OggBytes MakeSeekMovie() {
  constexpr int kSide = 64, kFrames = 24, kSerial = 303, kPiece = 1020;
  OggBytes out;
  th_info ti;
  th_info_init(&ti);
  ti.frame_width = ti.frame_height = ti.pic_width = ti.pic_height = kSide;
  ti.fps_numerator = 30;
  ti.fps_denominator = 1;
  ti.pixel_fmt = TH_PF_420;
  ti.quality = 63;
  ti.keyframe_granule_shift = 6;
  th_enc_ctx* enc = th_encode_alloc(&ti);
  ogg_uint32_t every = 8;
  th_encode_ctl(enc, TH_ENCCTL_SET_KEYFRAME_FREQUENCY_FORCE, &every, sizeof every);
  th_comment tc;
  th_comment_init(&tc);
  ogg_stream_state ts;
  ogg_stream_init(&ts, kSerial);
  ogg_page og;
  ogg_packet op;
  bool first = true;
  while (th_encode_flushheader(enc, &tc, &op) > 0) {
    ogg_stream_packetin(&ts, &op);
    if (first)
      while (ogg_stream_flush(&ts, &og)) PutPage(out, og);
    first = false;
  }
  while (ogg_stream_flush(&ts, &og)) PutPage(out, og);
  long sequence = ts.pageno;
  ogg_stream_clear(&ts);
  // The video packets, then their pages.
  std::vector<std::vector<unsigned char>> packets;
  std::vector<ogg_int64_t> granules;
  std::vector<unsigned char> y(kSide * kSide), c(kSide * kSide / 4, 128);
  for (int k = 0; k < kFrames; ++k) {
    int scene = SeekMovieScene(k);
    std::uint32_t seed = 12345u + 977u * static_cast<std::uint32_t>(scene);
    for (int i = 0; i < kSide * kSide; ++i) {
      seed = seed * 1103515245u + 12345u;
      y[static_cast<std::size_t>(i)] = scene == 2 ? 100 : static_cast<unsigned char>(16 + (seed >> 16) % 220);
    }
    for (int py = 0; py < 16; ++py)
      for (int px = 0; px < 16; ++px) y[static_cast<std::size_t>(py * kSide + px)] = static_cast<unsigned char>(FrameLuma(k));
    th_ycbcr_buffer b;
    b[0] = {kSide, kSide, kSide, y.data()};
    b[1] = {kSide / 2, kSide / 2, kSide / 2, c.data()};
    b[2] = {kSide / 2, kSide / 2, kSide / 2, c.data()};
    th_encode_ycbcr_in(enc, b);
    while (th_encode_packetout(enc, k == kFrames - 1, &op) > 0) {
      packets.emplace_back(op.packet, op.packet + op.bytes);
      granules.push_back(op.granulepos);
    }
  }
  th_encode_free(enc);
  th_comment_clear(&tc);
  th_info_clear(&ti);
  auto lace = [](std::vector<unsigned char>& lacing, std::size_t bytes, bool ends) {
    for (; bytes >= 255; bytes -= 255) lacing.push_back(255);
    if (ends) lacing.push_back(static_cast<unsigned char>(bytes));
  };
  for (std::size_t k = 0; k < packets.size(); ++k) {
    const std::vector<unsigned char>& p = packets[k];
    if (k == 15) {  // 15 and 16 on one page
      std::vector<unsigned char> lacing, body = p;
      lace(lacing, p.size(), true);
      lace(lacing, packets[16].size(), true);
      body.insert(body.end(), packets[16].begin(), packets[16].end());
      PutRawPage(out, kSerial, sequence++, false, granules[16], lacing, body);
      ++k;
      continue;
    }
    for (std::size_t at = 0; at < p.size() || at == 0; at += kPiece) {
      std::size_t n = std::min<std::size_t>(kPiece, p.size() - at);
      bool ends = at + n == p.size();
      std::vector<unsigned char> lacing, body(p.begin() + static_cast<std::ptrdiff_t>(at),
                                              p.begin() + static_cast<std::ptrdiff_t>(at + n));
      lace(lacing, n, ends);
      PutRawPage(out, kSerial, sequence++, at > 0, ends ? granules[k] : -1, lacing, body);
      if (ends) break;
    }
  }
  return out;
}

// What a file holds, read with libogg and libtheora's own decoder from the
// start: per Ogg page its offset, whether it continues a packet and the
// video frames that end on it; per frame its key flag and its Y plane.
struct DecodedMovie {
  struct Page {
    long offset;
    bool continued;
    std::vector<int> frames;  // video frames whose packets end on this page
  };
  std::vector<Page> pages;
  std::vector<bool> key;
  std::vector<std::vector<std::uint8_t>> luma;  // the Y plane, rows packed
  std::vector<ogg_packet> packets;              // copies, for decoding again
  std::vector<std::vector<unsigned char>> packetBytes;
  std::vector<std::vector<unsigned char>> headerBytes;
  std::vector<ogg_packet> headers;
};

inline std::vector<std::uint8_t> PackedLuma(th_dec_ctx* dec) {
  th_ycbcr_buffer b;
  th_decode_ycbcr_out(dec, b);
  std::vector<std::uint8_t> out;
  for (int row = 0; row < b[0].height; ++row)
    out.insert(out.end(), b[0].data + row * b[0].stride, b[0].data + row * b[0].stride + b[0].width);
  return out;
}

inline DecodedMovie DecodeMovie(const OggBytes& bytes) {
  DecodedMovie m;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
  std::memcpy(buffer, bytes.data(), bytes.size());
  ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
  ogg_stream_state ts;
  bool ready = false;
  th_info ti;
  th_comment tc;
  th_setup_info* setup = nullptr;
  th_info_init(&ti);
  th_comment_init(&tc);
  th_dec_ctx* dec = nullptr;
  ogg_page og;
  ogg_packet op;
  long offset = 0;
  while (ogg_sync_pageout(&sync, &og) == 1) {
    long here = offset;
    offset += og.header_len + og.body_len;
    if (!ready) {
      ogg_stream_init(&ts, ogg_page_serialno(&og));
      ready = true;
    }
    if (ogg_page_serialno(&og) != ts.serialno) continue;
    m.pages.push_back({here, ogg_page_continued(&og) != 0, {}});
    ogg_stream_pagein(&ts, &og);
    while (ogg_stream_packetout(&ts, &op) == 1) {
      if (!dec) {
        m.headerBytes.emplace_back(op.packet, op.packet + op.bytes);
        m.headers.push_back(op);
        if (th_decode_headerin(&ti, &tc, &setup, &op) == 0) {
          dec = th_decode_alloc(&ti, setup);
          m.headers.pop_back();
          m.headerBytes.pop_back();
        } else {
          continue;
        }
      }
      m.packetBytes.emplace_back(op.packet, op.packet + op.bytes);
      m.packets.push_back(op);
      th_decode_packetin(dec, &op, nullptr);
      m.key.push_back(th_packet_iskeyframe(&op) == 1);
      m.luma.push_back(PackedLuma(dec));
      m.pages.back().frames.push_back(static_cast<int>(m.key.size()) - 1);
    }
  }
  for (std::size_t i = 0; i < m.headers.size(); ++i) m.headers[i].packet = m.headerBytes[i].data();
  for (std::size_t i = 0; i < m.packets.size(); ++i) m.packets[i].packet = m.packetBytes[i].data();
  if (dec) th_decode_free(dec);
  th_setup_free(setup);
  th_comment_clear(&tc);
  th_info_clear(&ti);
  if (ready) ogg_stream_clear(&ts);
  ogg_sync_clear(&sync);
  return m;
}

// The Y plane of frame `last` when a fresh decoder takes frames `from`..`last`
// (no key frame before them) after frames `warm`..`warmLast`.
inline std::vector<std::uint8_t> DecodeFrom(const DecodedMovie& m, int warm, int warmLast, int from, int last) {
  th_info ti;
  th_comment tc;
  th_setup_info* setup = nullptr;
  th_info_init(&ti);
  th_comment_init(&tc);
  for (ogg_packet h : m.headers) th_decode_headerin(&ti, &tc, &setup, &h);
  th_dec_ctx* dec = th_decode_alloc(&ti, setup);
  for (int k = warm; k <= warmLast; ++k) {
    ogg_packet p = m.packets[static_cast<std::size_t>(k)];
    th_decode_packetin(dec, &p, nullptr);
  }
  for (int k = from; k <= last; ++k) {
    ogg_packet p = m.packets[static_cast<std::size_t>(k)];
    th_decode_packetin(dec, &p, nullptr);
  }
  std::vector<std::uint8_t> out = PackedLuma(dec);
  th_decode_free(dec);
  th_setup_free(setup);
  th_comment_clear(&tc);
  th_info_clear(&ti);
  return out;
}

}  // namespace movie_test
