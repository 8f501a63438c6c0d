// Movies of every picture size and pixel layout played through the graph:
// each picture the renderer gets is the decoded picture converted to 24-bit
// rows exactly as a conversion into a generously padded buffer gives it,
// bottom row first, with nothing written outside the sample (ASan watches
// the edges).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow.h"
#include "platform/media/ffmpeg_movie.h"
#include "platform/media/movie_graph.h"
#include "platform/media/movie_play.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

struct PictureMovie {
  const char* format;  // muxer
  const char* codec;   // encoder
  AVPixelFormat pixels;
  int width, height, frames;
  int changeAt = -1;  // from this picture on, the pictures are of the size below
  int changedWidth = 0, changedHeight = 0;
};

std::uint32_t Noise(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  std::uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 1) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  return h ^ (h >> 13);
}

// Fills every plane of `frame` with a picture of its own for picture k: a
// gradient with some noise, so coders keep it recognisable.
void FillPicture(AVFrame* frame, int k) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  const int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(frame->format));
  const bool deep = desc->comp[0].depth > 8;
  for (int p = 0; p < planes; ++p) {
    const bool chroma = (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
    const int rows = chroma ? AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h) : frame->height;
    const int bytes = av_image_get_linesize(static_cast<AVPixelFormat>(frame->format), frame->width, p);
    for (int y = 0; y < rows; ++y) {
      std::uint8_t* row = frame->data[p] + static_cast<std::ptrdiff_t>(y) * frame->linesize[p];
      if (deep) {
        auto* words = reinterpret_cast<std::uint16_t*>(row);
        for (int x = 0; x < bytes / 2; ++x)
          words[x] = static_cast<std::uint16_t>((x * 3 + y * 5 + k * 40 + p * 300 + Noise(x, y, k) % 64) & 1023);
      } else {
        for (int x = 0; x < bytes; ++x)
          row[x] = static_cast<std::uint8_t>(x * 3 + y * 5 + k * 40 + p * 70 + Noise(x, y, k) % 32);
      }
    }
  }
  if (desc->flags & AV_PIX_FMT_FLAG_PAL) {
    for (int i = 0; i < 256; ++i) {
      std::uint8_t* e = frame->data[1] + i * 4;
      e[0] = static_cast<std::uint8_t>(Noise(i, 1, 0));
      e[1] = static_cast<std::uint8_t>(Noise(i, 2, 0));
      e[2] = static_cast<std::uint8_t>(Noise(i, 3, 0));
      e[3] = 0xFF;
    }
  }
}

bool WritePictureMovie(const std::string& path, const PictureMovie& m) {
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, m.format, path.c_str()) < 0) return false;
  const AVCodec* codec = avcodec_find_encoder_by_name(m.codec);
  AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  bool ok = false;
  do {
    if (!c) break;
    AVStream* s = avformat_new_stream(out, nullptr);
    c->width = m.width;
    c->height = m.height;
    c->pix_fmt = m.pixels;
    c->time_base = AVRational{1, 10};
    c->framerate = AVRational{10, 1};
    c->gop_size = 12;
    c->bit_rate = 4000000;
    if (out->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    s->time_base = c->time_base;
    if (avcodec_open2(c, codec, nullptr) < 0) break;
    avcodec_parameters_from_context(s->codecpar, c);
    if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(out, nullptr) < 0) break;
    auto drain = [&] {
      while (avcodec_receive_packet(c, packet) == 0) {
        av_packet_rescale_ts(packet, c->time_base, s->time_base);
        packet->stream_index = s->index;
        if (av_interleaved_write_frame(out, packet) < 0) return false;
      }
      return true;
    };
    bool failed = false;
    for (int k = 0; k < m.frames && !failed; ++k) {
      const bool changed = m.changeAt >= 0 && k >= m.changeAt;
      const int w = changed ? m.changedWidth : m.width, h = changed ? m.changedHeight : m.height;
      if (c->width != w || c->height != h) {
        // A stream that changes size midway: the coder, drained, starts
        // again at the new size and says so in the stream.
        avcodec_send_frame(c, nullptr);
        if ((failed = !drain())) break;
        avcodec_free_context(&c);
        c = avcodec_alloc_context3(codec);
        c->width = w;
        c->height = h;
        c->pix_fmt = m.pixels;
        c->time_base = AVRational{1, 10};
        c->framerate = AVRational{10, 1};
        c->bit_rate = 4000000;
        if ((failed = avcodec_open2(c, codec, nullptr) < 0)) break;
      }
      av_frame_unref(frame);
      frame->format = m.pixels;
      frame->width = w;
      frame->height = h;
      if ((failed = av_frame_get_buffer(frame, 0) < 0)) break;
      FillPicture(frame, k);
      frame->pts = k;
      failed = avcodec_send_frame(c, frame) < 0 || !drain();
    }
    if (failed) break;
    avcodec_send_frame(c, nullptr);
    drain();
    ok = av_write_trailer(out) == 0;
  } while (false);
  if (out->pb) avio_closep(&out->pb);
  avcodec_free_context(&c);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avformat_free_context(out);
  return ok;
}

// The file's pictures decoded here and converted as the source converts
// them, into rows padded far beyond anything a converter writes past a
// row, then laid out bottom-up in rows of the sample's pitch.
std::vector<std::vector<std::uint8_t>> ReferencePictures(const std::string& path, int width, int height) {
  std::vector<std::vector<std::uint8_t>> pictures;
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return pictures;
  avformat_find_stream_info(in, nullptr);
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream < 0 || !codec) {
    avformat_close_input(&in);
    return pictures;
  }
  AVCodecContext* c = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(c, in->streams[stream]->codecpar);
  avcodec_open2(c, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* sws = nullptr;
  const int padded = FFALIGN(width * 3, 64) + 1024;
  auto* rows = static_cast<std::uint8_t*>(av_mallocz(static_cast<std::size_t>(padded) * (height + 1)));
  const int pitch = (width * 3 + 3) & ~3;
  auto take = [&] {
    while (avcodec_receive_frame(c, frame) == 0) {
      sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), width,
                                 height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
      uint8_t* dst[4] = {rows, nullptr, nullptr, nullptr};
      int strides[4] = {padded, 0, 0, 0};
      sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, strides);
      std::vector<std::uint8_t> picture(static_cast<std::size_t>(pitch) * height, 0);
      for (int y = 0; y < height; ++y)
        std::memcpy(&picture[static_cast<std::size_t>(height - 1 - y) * pitch], rows + static_cast<std::size_t>(y) * padded,
                    static_cast<std::size_t>(width) * 3);
      pictures.push_back(std::move(picture));
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(in, packet) >= 0) {
    if (packet->stream_index == stream) avcodec_send_packet(c, packet);
    av_packet_unref(packet);
    take();
  }
  avcodec_send_packet(c, nullptr);
  take();
  sws_freeContext(sws);
  av_free(rows);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&c);
  avformat_close_input(&in);
  return pictures;
}

class PictureRecorder : public movie_test::Rgb24Renderer {
 public:
  PictureRecorder() : Rgb24Renderer(u"Recorder") {}
  HRESULT DoRenderSample(IMediaSample* sample) override {
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    std::lock_guard<std::mutex> hold(mutex);
    pictures.emplace_back(p, p + sample->GetActualDataLength());
    return S_OK;
  }
  std::mutex mutex;
  std::vector<std::vector<BYTE>> pictures;
};

using movie_test::Query;

// Plays the movie as fast as it decodes; the pictures as the renderer got
// them.
std::vector<std::vector<BYTE>> PlayedPictures(const std::string& path, BITMAPINFOHEADER* header) {
  IGraphBuilder* graph = nullptr;
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&graph)));
  auto* recorder = new PictureRecorder();
  graph->AddFilter(recorder, u"MovieRenderer");
  std::u16string wide(path.begin(), path.end());
  std::vector<std::vector<BYTE>> pictures;
  if (graph->RenderFile(wide.c_str(), nullptr) == S_OK) {
    auto* filter = Query<IMediaFilter>(graph, IID_IMediaFilter);
    filter->SetSyncSource(nullptr);
    movie_test::RunToCompletion(graph);
    *header = recorder->header;
    pictures = recorder->pictures;
    filter->Release();
  }
  graph->Release();
  return pictures;
}

class MoviePictureSizesTest : public movie_test::MovieFolderTest {
 protected:
  MoviePictureSizesTest() : MovieFolderTest("movie_sizes_test_") {}

  // Writes, plays and compares one movie; false on the first difference.
  bool PlaysExactly(const PictureMovie& m) {
    const std::string name = std::string(m.codec) + "_" + av_get_pix_fmt_name(m.pixels) + "_" +
                             std::to_string(m.width) + "x" + std::to_string(m.height);
    SCOPED_TRACE(name);
    const std::string path = (dir_ / (name + "." + m.format)).string();
    if (!WritePictureMovie(path, m)) {
      ADD_FAILURE() << "the movie could not be written";
      return false;
    }
    const std::vector<std::vector<std::uint8_t>> expected = ReferencePictures(path, m.width, m.height);
    BITMAPINFOHEADER header{};
    const std::vector<std::vector<BYTE>> played = PlayedPictures(path, &header);
    std::filesystem::remove(path);
    EXPECT_EQ(m.width, header.biWidth);
    EXPECT_EQ(m.height, header.biHeight);
    // The reference is what FFmpeg itself reads from the file (a short MP4
    // of reordered pictures ends a picture early for it): whether every
    // picture of a movie is shown is the sync tests' matter.
    EXPECT_FALSE(expected.empty());
    if (played.size() != expected.size()) {
      ADD_FAILURE() << played.size() << " pictures played of " << expected.size();
      return false;
    }
    for (std::size_t k = 0; k < played.size(); ++k) {
      if (played[k] != expected[k]) {
        const int pitch = (m.width * 3 + 3) & ~3;
        std::size_t at = 0;
        while (at < played[k].size() && at < expected[k].size() && played[k][at] == expected[k][at]) ++at;
        ADD_FAILURE() << "picture " << k << " differs first at row " << at / pitch << " (from the bottom), byte "
                      << at % pitch << " of " << played[k].size() << "/" << expected[k].size();
        return false;
      }
    }
    return true;
  }
};

// The packed 24-bit writer stores whole groups of pixels: every width, odd
// ones included, from 4:2:0 pictures.
TEST_F(MoviePictureSizesTest, EveryWidthFromOneTo2048IsConvertedExactly) {
  for (int width = 1; width <= 2048; ++width)
    if (!PlaysExactly({"avi", "ffv1", AV_PIX_FMT_YUV420P, width, 3, 2})) break;
}

TEST_F(MoviePictureSizesTest, HeightsAndTinyPicturesAreConvertedExactly) {
  for (int height = 1; height <= 40; ++height)
    for (int width : {1, 2, 7, 8, 24, 426})
      if (!PlaysExactly({"avi", "ffv1", AV_PIX_FMT_YUV420P, width, height, 2})) return;
}

// The sizes people film at, and odd ones, for each layout a decoder hands
// over: 4:2:0, 4:2:2, 4:4:4, with alpha, grey, RGB, palette, 10- and 16-bit,
// and chroma interleaved.
struct Layout {
  const char* name;
  const char* format;
  const char* codec;
  AVPixelFormat pixels;
  bool evenOnly;
};

class MoviePictureLayoutsTest : public MoviePictureSizesTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(MoviePictureLayoutsTest, CommonSizesAreConvertedExactly) {
  const Layout& l = GetParam();
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{426, 240}, {360, 640}, {600, 400}, {854, 480}, {1080, 1920}, {33, 17}, {201, 7}, {1, 1}};
  for (const Size& s : sizes) {
    if (l.evenOnly && (s.width % 2 || s.height % 2)) continue;
    PlaysExactly({l.format, l.codec, l.pixels, s.width, s.height, 2});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, MoviePictureLayoutsTest,
    ::testing::Values(Layout{"H264Mp4", "mp4", "libx264", AV_PIX_FMT_YUV420P, true},
                      Layout{"H264Matroska", "matroska", "libx264", AV_PIX_FMT_YUV420P, true},
                      Layout{"Mpeg4Avi", "avi", "mpeg4", AV_PIX_FMT_YUV420P, true},
                      Layout{"Yuv420", "matroska", "ffv1", AV_PIX_FMT_YUV420P, false},
                      Layout{"Yuv422", "matroska", "ffv1", AV_PIX_FMT_YUV422P, false},
                      Layout{"Yuv444", "matroska", "ffv1", AV_PIX_FMT_YUV444P, false},
                      Layout{"Yuv420Bits10", "matroska", "ffv1", AV_PIX_FMT_YUV420P10LE, false},
                      Layout{"Yuva420", "matroska", "ffv1", AV_PIX_FMT_YUVA420P, false},
                      Layout{"Grey", "matroska", "ffv1", AV_PIX_FMT_GRAY8, false},
                      Layout{"Yuv444Bits16", "matroska", "ffv1", AV_PIX_FMT_YUV444P16LE, false},
                      Layout{"Nv12", "nut", "rawvideo", AV_PIX_FMT_NV12, false},
                      Layout{"Palette", "matroska", "png", AV_PIX_FMT_PAL8, false},
                      Layout{"Rgb24", "matroska", "png", AV_PIX_FMT_RGB24, false},
                      Layout{"Bgr0", "matroska", "ffv1", AV_PIX_FMT_BGR0, false}),
    [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

// A stream whose pictures change size midway, smaller or larger: every
// picture is shown, at the movie's size.
TEST_F(MoviePictureSizesTest, PicturesOfAnotherSizeMidwayAreScaledToTheMoviesSize) {
  const int sizes[][2] = {{212, 120}, {854, 480}, {426, 240}};
  for (const auto& size : sizes) {
    PictureMovie m{"mpegts", "mpeg2video", AV_PIX_FMT_YUV420P, 426, 240, 4};
    m.changeAt = 2;
    m.changedWidth = size[0];
    m.changedHeight = size[1];
    PlaysExactly(m);
  }
}

}  // namespace

namespace {

// The reference reader finds no picture in a file without pictures (sound
// only, or not a movie at all) rather than reading a stream that is not there.
TEST_F(MoviePictureSizesTest, TheReferenceOfAFileWithoutPicturesIsEmpty) {
  movie_test::MovieSpec sound;
  sound.format = "wav";
  sound.video = nullptr;
  sound.audio = "pcm_s16le";
  const std::string path = (dir_ / "sound.wav").string();
  ASSERT_TRUE(movie_test::WriteMovie(path, sound));
  EXPECT_TRUE(ReferencePictures(path, 8, 6).empty());
  EXPECT_TRUE(ReferencePictures((dir_ / "missing.avi").string(), 8, 6).empty());
}

}  // namespace
