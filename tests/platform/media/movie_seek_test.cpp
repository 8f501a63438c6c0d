// A seek to a time between key pictures shows the picture of that time and
// every one after it, on every container: the decoder starts at the key
// picture before the time, never at the one after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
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

using movie_test::MovieSpec;
using movie_test::PictureLog;
using movie_test::Query;
using movie_test::ShownAfterSeek;

class MovieSeekTest : public movie_test::MovieFolderTest {
 protected:
  MovieSeekTest() : MovieFolderTest("movie_seek_test_") {}
};

constexpr int kFps = 30, kFrames = 60;

TEST_F(MovieSeekTest, ASeekBetweenKeyPicturesShowsThePictureOfThatTimeOnEveryContainer) {
  struct Case {
    const char* name;
    const char* format;
    const char* video;
    const char* audio;
  };
  const Case cases[] = {
      {"MPEG-TS, H.264 and MP2", "mpegts", "libx264", "mp2"},
      {"MPEG-TS, MPEG-2 and MP2", "mpegts", "mpeg2video", "mp2"},
      {"MPEG-TS, no sound", "mpegts", "mpeg2video", nullptr},
      {"program stream", "mpeg", "mpeg1video", "mp2"},
      {"MP4", "mp4", "libx264", "aac"},
      {"Matroska", "matroska", "mpeg4", "ac3"},
      {"WebM", "webm", "libvpx", "libvorbis"},
      {"Ogg", "ogg", "libtheora", "libvorbis"},
      {"AVI", "avi", "mpeg4", "mp2"},
  };
  // Between key pictures (one every 12), on one, and near the end.
  const double positions[] = {1.0, 0.55, 1.2, 1.9};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovieSpec spec;
    spec.format = c.format;
    spec.video = c.video;
    spec.audio = c.audio;
    spec.width = 64;
    spec.height = 48;
    spec.frames = kFrames;
    spec.fps = kFps;
    spec.rate = 44100;
    const std::string path = (dir_ / (std::string("seek.") + c.format)).string();
    ASSERT_TRUE(movie_test::WriteMovie(path, spec));
    auto* log = new PictureLog();
    IGraphBuilder* graph = movie_test::ClocklessGraph(path, log);
    ASSERT_NE(nullptr, graph);
    for (bool pauseFirst : {false, true})
      for (double position : positions) {
        SCOPED_TRACE("from " + std::to_string(position) + (pauseFirst ? " after a halt" : ""));
        const std::vector<int> shown =
            ShownAfterSeek(graph, log, static_cast<LONGLONG>(position * 1e7 + 0.5), pauseFirst);
        std::string numbers;
        for (int n : shown) numbers += std::to_string(n) + " ";
        // The picture showing at the position (one that ends just there may
        // come first), then every one after it to the last.
        const int at = static_cast<int>(position * kFps + 1e-9);
        ASSERT_FALSE(shown.empty());
        EXPECT_LE(shown.front(), at) << numbers;
        EXPECT_GE(shown.front(), at - 1) << numbers;
        for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i - 1] + 1, shown[i]) << numbers;
        EXPECT_EQ(kFrames - 1, shown.back()) << numbers;
      }
    graph->Release();
  }
}

}  // namespace

namespace {

// A movie of pictures stored all before its sound, the pictures alone
// larger than any queue of packets kept in memory: the sound's thread reads
// through every picture to reach its first block. Matroska holds FFV1
// pictures and 16-bit sound; a transport stream MPEG-2 pictures and MP2
// sound. The sound is a tone all through, as long as the pictures unless
// `soundSeconds` says otherwise, and stored first when `soundFirst` is set.
// In Matroska every picture is a key picture, or (keyEvery above 0) MPEG-4
// pictures with a key picture every `keyEvery` and pictures made from the
// one before between them. With `soundLead` above 0 that many blocks of
// sound are stored before the pictures, the rest after them.
bool WriteStreamsOneAfterTheOther(const std::string& path, const char* format, int frames, int width, int height,
                                  bool soundFirst = false, double soundSeconds = -1, int keyEvery = 0,
                                  int soundLead = 0) {
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, format, path.c_str()) < 0) return false;
  const bool mpeg = std::string(format) == "mpegts";
  const AVCodec* vcodec = avcodec_find_encoder_by_name(mpeg ? "mpeg2video" : keyEvery > 0 ? "mpeg4" : "ffv1");
  const AVCodec* acodec = avcodec_find_encoder_by_name(mpeg ? "mp2" : "pcm_s16le");
  AVCodecContext* vc = avcodec_alloc_context3(vcodec);
  AVCodecContext* ac = avcodec_alloc_context3(acodec);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  std::vector<AVPacket*> pictures, sound;  // stamped in their coder's time base
  AVStream* vs = nullptr;
  AVStream* as = nullptr;
  bool ok = false;
  do {
    vs = avformat_new_stream(out, nullptr);
    vc->width = width;
    vc->height = height;
    vc->pix_fmt = AV_PIX_FMT_YUV420P;
    vc->time_base = AVRational{1, kFps};
    vc->framerate = AVRational{kFps, 1};
    if (mpeg) {
      vc->gop_size = 12;
      vc->flags |= AV_CODEC_FLAG_QSCALE;
      vc->global_quality = FF_QP2LAMBDA * 2;
    } else if (keyEvery > 0) {
      // The finest quantiser, so that noise stays as large as it is.
      vc->gop_size = keyEvery;
      vc->max_b_frames = 0;
      vc->flags |= AV_CODEC_FLAG_QSCALE;
      vc->global_quality = FF_QP2LAMBDA;
    }
    vs->time_base = vc->time_base;
    if (avcodec_open2(vc, vcodec, nullptr) < 0) break;
    avcodec_parameters_from_context(vs->codecpar, vc);
    as = avformat_new_stream(out, nullptr);
    ac->sample_fmt = AV_SAMPLE_FMT_S16;
    ac->bit_rate = 128000;
    ac->sample_rate = 22050;
    av_channel_layout_default(&ac->ch_layout, 2);
    ac->time_base = AVRational{1, 22050};
    as->time_base = ac->time_base;
    if (avcodec_open2(ac, acodec, nullptr) < 0) break;
    avcodec_parameters_from_context(as->codecpar, ac);
    bool failed = false;
    for (int k = 0; k < frames && !failed; ++k) {
      av_frame_unref(frame);
      frame->format = AV_PIX_FMT_YUV420P;
      frame->width = width;
      frame->height = height;
      av_frame_get_buffer(frame, 0);
      if (!mpeg && keyEvery > 0) frame->quality = FF_QP2LAMBDA;
      // Noise (so the coder cannot shrink it) with the number's blocks.
      std::uint32_t seed = 12345u + static_cast<std::uint32_t>(k);
      for (int p = 0; p < 3; ++p) {
        const int w = p ? (width + 1) / 2 : width, h = p ? (height + 1) / 2 : height;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            std::uint8_t v = static_cast<std::uint8_t>(seed >> 24);
            if (p == 0 && y < 16) v = movie_test::CodedBit(k, x, y) ? 235 : 16;
            else if (p > 0 && y < 8) v = 128;
            frame->data[p][y * frame->linesize[p] + x] = v;
          }
      }
      frame->pts = k;
      failed = avcodec_send_frame(vc, frame) < 0;
      while (!failed && avcodec_receive_packet(vc, packet) == 0) {
        packet->stream_index = vs->index;
        pictures.push_back(av_packet_clone(packet));
        av_packet_unref(packet);
      }
    }
    // The coder's last pictures.
    failed = failed || avcodec_send_frame(vc, nullptr) < 0;
    while (!failed && avcodec_receive_packet(vc, packet) == 0) {
      packet->stream_index = vs->index;
      pictures.push_back(av_packet_clone(packet));
      av_packet_unref(packet);
    }
    const int samples = soundSeconds < 0 ? 22050 * frames / kFps : static_cast<int>(soundSeconds * 22050);
    const int chunk = ac->frame_size > 0 ? ac->frame_size : 1024;
    for (int at = 0; at < samples && !failed; at += chunk) {
      av_frame_unref(frame);
      frame->format = AV_SAMPLE_FMT_S16;
      frame->nb_samples = ac->frame_size > 0 ? chunk : std::min(chunk, samples - at);
      frame->sample_rate = 22050;
      av_channel_layout_default(&frame->ch_layout, 2);
      av_frame_get_buffer(frame, 0);
      auto* pcm = reinterpret_cast<std::int16_t*>(frame->data[0]);
      for (int i = 0; i < frame->nb_samples; ++i) {
        const long long n = static_cast<long long>(at) + i;
        pcm[2 * i] = pcm[2 * i + 1] = static_cast<std::int16_t>((n * 441 * 2 / 22050) % 2 ? 8000 : -8000);
      }
      frame->pts = at;
      failed = avcodec_send_frame(ac, frame) < 0;
      while (!failed && avcodec_receive_packet(ac, packet) == 0) {
        packet->stream_index = as->index;
        sound.push_back(av_packet_clone(packet));
        av_packet_unref(packet);
      }
    }
    if (failed) break;
    // Written as they come, not interleaved: every picture, then the sound
    // (or the other way round).
    const auto split = sound.begin() + std::min<std::ptrdiff_t>(std::max(soundLead, 0),
                                                               static_cast<std::ptrdiff_t>(sound.size()));
    const std::vector<AVPacket*> lead(sound.begin(), split), rest(split, sound.end());
    if (soundFirst)
      ok = movie_test::WriteRunsInOrder(out, path,
                                        {{&sound, ac->time_base, as}, {&pictures, vc->time_base, vs}});
    else
      ok = movie_test::WriteRunsInOrder(
          out, path, {{&lead, ac->time_base, as}, {&pictures, vc->time_base, vs}, {&rest, ac->time_base, as}});
  } while (false);
  for (AVPacket* p : pictures) av_packet_free(&p);
  for (AVPacket* p : sound) av_packet_free(&p);
  movie_test::FreeWriter(out, vc, ac, frame, packet);
  return ok;
}

// Counts the sample pairs of 16-bit stereo sound handed on.
class SoundCount : public movie_test::PcmGrabber {
 public:
  HRESULT ReceiveSample(T_CBasePin* pin, IMediaSample* sample) override {
    {
      std::lock_guard<std::mutex> hold(mutex);
      pairs += sample->GetActualDataLength() / 4;
    }
    return T_CSampleGrabber::ReceiveSample(pin, sample);
  }
  std::mutex mutex;
  long long pairs = 0;
};

// A transport stream whose sound, beyond what the library reads at open,
// is stored before its pictures: its pictures' size comes from the pictures
// near the end, and they all show, with the sound heard whole.
TEST_F(MovieSeekTest, ATransportStreamWithItsPicturesAfterLongSoundShowsThem) {
  constexpr int kPictures = 30;
  constexpr double kSeconds = 400;  // about 6 MB of sound
  const std::string path = (dir_ / "sound_first.ts").string();
  ASSERT_TRUE(WriteStreamsOneAfterTheOther(path, "mpegts", kPictures, 160, 120, true, kSeconds));
  ASSERT_GT(std::filesystem::file_size(path), std::uintmax_t{6} << 20);
  auto* log = new PictureLog();
  auto* sound = new SoundCount();
  IGraphBuilder* graph = movie_test::ClocklessGraph(path, log, sound);
  ASSERT_NE(nullptr, graph);
  EXPECT_EQ(160, log->header.biWidth);
  EXPECT_EQ(120, log->header.biHeight);
  const std::vector<int> shown = ShownAfterSeek(graph, log, 0, false);
  std::string numbers;
  for (int n : shown) numbers += std::to_string(n) + " ";
  ASSERT_EQ(static_cast<std::size_t>(kPictures), shown.size()) << numbers;
  for (int k = 0; k < kPictures; ++k) EXPECT_EQ(k, shown[k]) << numbers;
  {
    std::lock_guard<std::mutex> hold(sound->mutex);
    EXPECT_NEAR(kSeconds * 22050, static_cast<double>(sound->pairs), 2205);
  }
  graph->Release();  // frees the grabber and its lock
}

// A transport stream storing one played stream wholly before the other:
// pictures first, beyond what the library reads at open, leave the sound's
// rate and channels to come from its packets near the file's end; a long
// sound first, then pictures larger than the first step of the end read,
// leaves the sound's end to be found in a later step, further back; more
// pictures than the first packets read at open, then sound larger than the
// first step, leave the pictures' end to be found in a later step. Both
// streams play whole and the stop is where the later one ends.
TEST_F(MovieSeekTest, ATransportStreamStoringOneStreamBeforeTheOtherKeepsBothWhole) {
  struct Case {
    const char* name;
    bool soundFirst;
    int pictures;
    double soundSeconds;
    std::uintmax_t leastBytesAfterTheFirst;  // of the stream stored second
    int width = 320, height = 240;
  };
  const Case cases[] = {
      {"pictures first", false, 90, 3.0, 0},
      // The open's first 1024 packets are pictures, its end read's first
      // 256 KB sound: the last 76 pictures' end lies further back.
      {"many small pictures first", false, 1100, 20.0, std::uintmax_t{256} << 10, 128, 32},
      {"sound first", true, 30, 100.0, std::uintmax_t{1} << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir_ / "one_before.ts").string();
    ASSERT_TRUE(
        WriteStreamsOneAfterTheOther(path, "mpegts", c.pictures, c.width, c.height, c.soundFirst, c.soundSeconds));
    const std::uintmax_t size = std::filesystem::file_size(path);
    const std::uintmax_t soundBytes = static_cast<std::uintmax_t>(c.soundSeconds * 128000 / 8);
    if (c.leastBytesAfterTheFirst > 0 && !c.soundFirst) {
      ASSERT_GT(soundBytes, c.leastBytesAfterTheFirst);
    } else if (!c.soundFirst) {
      // More pictures than the library's reading at open takes in.
      ASSERT_GT(size, std::uintmax_t{6} << 20);
    } else {
      ASSERT_GT(size, soundBytes + c.leastBytesAfterTheFirst);
    }
    auto* log = new PictureLog();
    auto* sound = new SoundCount();
    IGraphBuilder* graph = movie_test::ClocklessGraph(path, log, sound);
    ASSERT_NE(nullptr, graph);
    // The sound's rate and channels, as its pin was connected with them.
    T_CBasePin* pin = sound->Pins()[0];
    ASSERT_NE(nullptr, pin->Connected()) << "no sound";
    const T_CMediaType& type = pin->MediaType();
    ASSERT_NE(nullptr, type.pbFormat);
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    EXPECT_EQ(22050u, wave->nSamplesPerSec);
    EXPECT_EQ(2, wave->nChannels);
    auto* seeking = Query<IMediaSeeking>(graph, IID_IMediaSeeking);
    LONGLONG stop = 0;
    ASSERT_EQ(S_OK, seeking->GetStopPosition(&stop));
    seeking->Release();
    const double end = std::max(c.soundSeconds, static_cast<double>(c.pictures) / kFps);
    // MP2's last block is padded: up to 1152 samples more.
    EXPECT_GE(stop, static_cast<LONGLONG>(end * 1e7) - 10000);
    EXPECT_LE(stop, static_cast<LONGLONG>(end * 1e7) + 600000);
    const std::vector<int> shown = ShownAfterSeek(graph, log, 0, false);
    std::string numbers;
    for (int n : shown) numbers += std::to_string(n) + " ";
    ASSERT_EQ(static_cast<std::size_t>(c.pictures), shown.size()) << numbers;
    for (int k = 0; k < c.pictures; ++k) EXPECT_EQ(k, shown[k]) << numbers;
    {
      std::lock_guard<std::mutex> hold(sound->mutex);
      EXPECT_NEAR(c.soundSeconds * 22050, static_cast<double>(sound->pairs), 2205);
    }
    graph->Release();
  }
}

// The pictures' own reader starts at the key picture at or before the
// first picture not yet shown: pictures made from the one before (a key
// picture every eight, in Matroska) show that the ones between, already
// shown, are passed over and not shown again.
class PicturesBeyondTheQueue : public MovieSeekTest, public ::testing::WithParamInterface<int> {};

TEST_P(PicturesBeyondTheQueue, PicturesStoredBeforeTheSoundBeyondTheQueueAreAllShownOnceAndTheSoundHeard) {
  // About 100 MB of pictures.
  const int keyEvery = GetParam(), kPictures = keyEvery > 0 ? 100 : 70, kWidth = 1280, kHeight = 720;
  const std::vector<const char*> formats =
      keyEvery > 0 ? std::vector<const char*>{"matroska"} : std::vector<const char*>{"matroska", "mpegts"};
  for (const char* format : formats) {
    SCOPED_TRACE(format);
    const std::string path = (dir_ / (std::string("apart.") + format)).string();
    ASSERT_TRUE(WriteStreamsOneAfterTheOther(path, format, kPictures, kWidth, kHeight, false, -1, keyEvery));
    ASSERT_GT(std::filesystem::file_size(path), std::uintmax_t{72} << 20);
    auto* log = new PictureLog();
    auto* sound = new SoundCount();
    IGraphBuilder* graph = movie_test::ClocklessGraph(path, log, sound);
    ASSERT_NE(nullptr, graph);
    // From the start, then from a time past the first pictures.
    for (double position : {0.0, 0.5}) {
      SCOPED_TRACE("from " + std::to_string(position));
      {
        std::lock_guard<std::mutex> hold(sound->mutex);
        sound->pairs = 0;
      }
      const std::vector<int> shown = ShownAfterSeek(graph, log, static_cast<LONGLONG>(position * 1e7 + 0.5), false);
      std::string numbers;
      for (int n : shown) numbers += std::to_string(n) + " ";
      ASSERT_FALSE(shown.empty());
      const int at = static_cast<int>(position * kFps + 1e-9);
      EXPECT_GE(shown.front(), at - 1) << numbers;
      EXPECT_LE(shown.front(), at) << numbers;
      for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i - 1] + 1, shown[i]) << numbers;
      EXPECT_EQ(kPictures - 1, shown.back()) << numbers;
      // The sound from the position to its end (MP2's last block is padded).
      std::lock_guard<std::mutex> hold(sound->mutex);
      EXPECT_NEAR((static_cast<double>(kPictures) / kFps - position) * 22050, static_cast<double>(sound->pairs), 2205);
    }
    graph->Release();
  }
}
INSTANTIATE_TEST_SUITE_P(KeyPictures, PicturesBeyondTheQueue, ::testing::Values(0, 8),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param > 0 ? std::string("OneInEight") : std::string("Every");
                         });

// Pictures shown before the sound's thread reads past the queue are passed
// over by the pictures' own reader, which starts at the key picture before
// the first picture not yet taken. Made certain, not left to the threads'
// pace: one block of sound is stored before the pictures and, handed on,
// waits until kShownFirst pictures are shown; the last of those waits until
// the next block is handed on, which the sound's thread reaches only after
// reading through every later picture. The pictures' reader then starts
// at picture kShownFirst, made from the ones before it.
constexpr int kShownFirst = 3;

struct Meeting {
  std::mutex mutex;
  std::condition_variable changed;
  int pictures = 0, blocks = 0;
  bool missed = false;  // a side waited in vain
  // Waits for `ready` under `hold`, a generous while at most.
  template <typename Ready>
  void Await(std::unique_lock<std::mutex>& hold, Ready ready) {
    if (!changed.wait_for(hold, std::chrono::seconds(30), ready)) missed = true;
  }
};

class PicturesMeetingTheSound : public PictureLog {
 public:
  explicit PicturesMeetingTheSound(Meeting* meeting) : meeting_(meeting) {}
  HRESULT DoRenderSample(IMediaSample* sample) override {
    const HRESULT hr = PictureLog::DoRenderSample(sample);
    std::unique_lock<std::mutex> hold(meeting_->mutex);
    ++meeting_->pictures;
    meeting_->changed.notify_all();
    if (meeting_->pictures == kShownFirst) meeting_->Await(hold, [&] { return meeting_->blocks >= 2; });
    return hr;
  }

 private:
  Meeting* meeting_;
};

class SoundMeetingThePictures : public SoundCount {
 public:
  explicit SoundMeetingThePictures(Meeting* meeting) : meeting_(meeting) {}
  HRESULT ReceiveSample(T_CBasePin* pin, IMediaSample* sample) override {
    {
      std::unique_lock<std::mutex> hold(meeting_->mutex);
      if (meeting_->blocks == 0) meeting_->Await(hold, [&] { return meeting_->pictures >= kShownFirst; });
      ++meeting_->blocks;
      meeting_->changed.notify_all();
    }
    return SoundCount::ReceiveSample(pin, sample);
  }

 private:
  Meeting* meeting_;
};

TEST_F(MovieSeekTest, PicturesShownBeforeTheSoundReadsPastTheQueueAreNotShownAgain) {
  // About 100 MB of pictures, a key picture every eight.
  constexpr int kPictures = 100, kWidth = 1280, kHeight = 720;
  const std::string path = (dir_ / "sound_ahead.mkv").string();
  ASSERT_TRUE(WriteStreamsOneAfterTheOther(path, "matroska", kPictures, kWidth, kHeight, false, -1, 8, 1));
  ASSERT_GT(std::filesystem::file_size(path), std::uintmax_t{72} << 20);
  Meeting meeting;
  auto* log = new PicturesMeetingTheSound(&meeting);
  auto* sound = new SoundMeetingThePictures(&meeting);
  IGraphBuilder* graph = movie_test::ClocklessGraph(path, log, sound);
  ASSERT_NE(nullptr, graph);
  const std::vector<int> shown = ShownAfterSeek(graph, log, 0, false);
  {
    std::lock_guard<std::mutex> hold(meeting.mutex);
    EXPECT_FALSE(meeting.missed) << meeting.pictures << " pictures, " << meeting.blocks << " blocks of sound";
  }
  std::string numbers;
  for (int n : shown) numbers += std::to_string(n) + " ";
  ASSERT_EQ(static_cast<std::size_t>(kPictures), shown.size()) << numbers;
  for (int k = 0; k < kPictures; ++k) EXPECT_EQ(k, shown[k]) << numbers;
  {
    std::lock_guard<std::mutex> hold(sound->mutex);
    EXPECT_NEAR(static_cast<double>(kPictures) / kFps * 22050, static_cast<double>(sound->pairs), 2205);
  }
  graph->Release();  // frees the grabber and its lock
}

}  // namespace

namespace {

// Bytes this process has read from files so far.
long long BytesRead() {
  std::FILE* f = std::fopen("/proc/self/io", "r");
  if (!f) return -1;
  char name[64];
  long long value = 0, bytes = -1;
  while (std::fscanf(f, "%63s %lld", name, &value) == 2)
    if (std::string(name) == "rchar:") bytes = value;
  std::fclose(f);
  return bytes;
}

// An open reads the file's first packets and its last ones (from the last
// indexed key picture, or the last bytes of a file without an index),
// however long the movie: a movie ten times as long costs hardly more to
// open. Its stop position is still where the last picture ends.
TEST_F(MovieSeekTest, OpeningAMovieReadsItsEndsNotItsWhole) {
  struct Case {
    const char* format;
    const char* video;
    const char* audio;
    bool noise = false;  // pictures the coder cannot make small: the files grow past any read at their ends
  };
  const Case cases[] = {
      {"mp4", "mpeg4", "aac"},
      {"matroska", "mpeg4", "mp2"},
      {"avi", "mpeg4", "mp2"},
      {"mp4", "libx264", "aac"},
      {"webm", "libvpx", "libvorbis"},
      {"mpeg", "mpeg1video", "mp2", true},
      {"mpeg", "mpeg2video", nullptr, true},
      {"mpegts", "libx264", "mp2", true},
      {"mpegts", "mpeg2video", "aac", true},
      {"mpegts", "mpeg1video", nullptr, true},
      {"ogg", "libtheora", "libvorbis", true},
      {"ogg", "libtheora", "flac", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.video + (c.audio ? std::string(" ") + c.audio : ""));
    long long sizes[2] = {0, 0}, reads[2] = {0, 0};
    const int lengths[2] = {90, 900};  // 3 s, 30 s
    for (int i = 0; i < 2; ++i) {
      MovieSpec spec;
      spec.format = c.format;
      spec.video = c.video;
      spec.audio = c.audio;
      spec.width = 320;
      spec.height = 240;
      spec.frames = lengths[i];
      spec.fps = kFps;
      spec.rate = 44100;
      spec.noise = c.noise;
      if (c.noise) spec.width = spec.height = 128;
      const std::string path = (dir_ / ("movie" + std::to_string(i) + "." + c.format)).string();
      ASSERT_TRUE(movie_test::WriteMovie(path, spec));
      sizes[i] = static_cast<long long>(std::filesystem::file_size(path));
      IGraphBuilder* graph = nullptr;
      ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                                       reinterpret_cast<void**>(&graph)));
      std::u16string wide(path.begin(), path.end());
      const long long before = BytesRead();
      ASSERT_EQ(S_OK, graph->RenderFile(wide.c_str(), nullptr));
      reads[i] = BytesRead() - before;
      auto* seeking = Query<IMediaSeeking>(graph, IID_IMediaSeeking);
      LONGLONG stop = 0;
      ASSERT_EQ(S_OK, seeking->GetStopPosition(&stop));
      const LONGLONG pictures = static_cast<LONGLONG>(lengths[i]) * 10000000 / kFps;
      EXPECT_GE(stop, pictures - 10000);
      // The sound may end later by its coder's last block, padded (4608
      // samples of FLAC), and a delay at its start (AAC's) where the
      // container keeps none.
      EXPECT_LE(stop, pictures + (c.audio ? 1100000 : 400000));
      seeking->Release();
      graph->Release();
    }
    EXPECT_LT(reads[1] - reads[0], (sizes[1] - sizes[0]) / 8)
        << "opens read " << reads[0] << " of " << sizes[0] << " and " << reads[1] << " of " << sizes[1];
  }
}

// A transport stream followed by seven times its size of null packets (as
// a recorder writing at a constant rate leaves them): the open passes over
// the padding, reading the whole file at most once, and stops where the
// same stream without the padding stops; every picture plays once.
TEST_F(MovieSeekTest, OpeningATransportStreamPassesOverThePaddingAfterItOnce) {
  MovieSpec spec;
  spec.format = "mpegts";
  spec.video = "mpeg2video";
  spec.audio = "mp2";
  spec.width = spec.height = 128;
  spec.noise = true;
  spec.frames = 150;
  spec.fps = kFps;
  spec.rate = 44100;
  const std::string plain = (dir_ / "plain.ts").string();
  ASSERT_TRUE(movie_test::WriteMovie(plain, spec));
  const std::uintmax_t plainSize = std::filesystem::file_size(plain);
  ASSERT_GT(plainSize, std::uintmax_t{2} << 20);
  const std::string padded = (dir_ / "padded.ts").string();
  std::filesystem::copy_file(plain, padded);
  {
    // PID 0x1FFF, payload only.
    unsigned char null[188];
    std::memset(null, 0xFF, sizeof null);
    null[0] = 0x47;
    null[1] = 0x1F;
    null[2] = 0xFF;
    null[3] = 0x10;
    std::FILE* f = std::fopen(padded.c_str(), "ab");
    ASSERT_NE(nullptr, f);
    for (std::uintmax_t n = 0; n < plainSize * 7 / sizeof null; ++n) ASSERT_EQ(1u, std::fwrite(null, sizeof null, 1, f));
    ASSERT_EQ(0, std::fclose(f));
  }
  const std::uintmax_t paddedSize = std::filesystem::file_size(padded);
  LONGLONG stops[2] = {0, 0};
  long long reads[2] = {0, 0};
  const std::string* paths[2] = {&plain, &padded};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(*paths[i]);
    auto* log = new PictureLog();
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph)));
    ASSERT_EQ(S_OK, graph->AddFilter(log, u"MovieRenderer"));
    const std::u16string wide(paths[i]->begin(), paths[i]->end());
    const long long before = BytesRead();
    ASSERT_EQ(S_OK, graph->RenderFile(wide.c_str(), nullptr));
    reads[i] = BytesRead() - before;
    auto* seeking = Query<IMediaSeeking>(graph, IID_IMediaSeeking);
    ASSERT_EQ(S_OK, seeking->GetStopPosition(&stops[i]));
    seeking->Release();
    auto* filter = Query<IMediaFilter>(graph, IID_IMediaFilter);
    filter->SetSyncSource(nullptr);
    filter->Release();
    const std::vector<int> shown = ShownAfterSeek(graph, log, 0, false);
    std::string numbers;
    for (int n : shown) numbers += std::to_string(n) + " ";
    ASSERT_EQ(static_cast<std::size_t>(spec.frames), shown.size()) << numbers;
    for (int k = 0; k < spec.frames; ++k) EXPECT_EQ(k, shown[k]) << numbers;
    graph->Release();
  }
  EXPECT_LE(reads[1], static_cast<long long>(paddedSize)) << "the open read " << reads[1] << " of " << paddedSize;
  EXPECT_NEAR(static_cast<double>(stops[0]), static_cast<double>(stops[1]), 1e7 / kFps)
      << "stops " << stops[0] << " and " << stops[1];
}

}  // namespace

namespace {

// Two movies of one kind stored one after the other in one file, as a
// recorder or a copy by bytes joins them: the second one's stamps start
// again. The open finds the first, longer one's end (as reading the whole
// file does), not the second one's, and the first plays whole.
TEST_F(MovieSeekTest, TwoStreamsJoinedEndWhereTheLongerEnds) {
  struct Case {
    const char* format;
    const char* video;
    const char* audio;
  };
  const Case cases[] = {
      {"mpegts", "mpeg2video", "mp2"},
      {"mpegts", "libx264", nullptr},
      {"mpeg", "mpeg1video", "mp2"},
      {"ogg", "libtheora", "libvorbis"},
  };
  // In seconds at 30 pictures a second: the first part is the longer.
  const int lengths[2] = {240, 90};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.video + (c.audio ? std::string(" ") + c.audio : ""));
    std::string joined;
    for (int i = 0; i < 2; ++i) {
      MovieSpec spec;
      spec.format = c.format;
      spec.video = c.video;
      spec.audio = c.audio;
      spec.width = spec.height = 128;
      spec.noise = true;
      spec.frames = lengths[i];
      spec.fps = kFps;
      spec.rate = 44100;
      const std::string path = (dir_ / ("part" + std::to_string(i) + "." + c.format)).string();
      ASSERT_TRUE(movie_test::WriteMovie(path, spec));
      std::FILE* f = std::fopen(path.c_str(), "rb");
      ASSERT_NE(nullptr, f);
      char buffer[1 << 16];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) joined.append(buffer, n);
      std::fclose(f);
    }
    ASSERT_GT(joined.size(), std::size_t{1} << 20);
    const std::string path = (dir_ / (std::string("joined.") + c.format)).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(joined.size(), std::fwrite(joined.data(), 1, joined.size(), f));
    ASSERT_EQ(0, std::fclose(f));
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph)));
    auto* log = new PictureLog();
    ASSERT_EQ(S_OK, graph->AddFilter(log, u"MovieRenderer"));
    std::u16string wide(path.begin(), path.end());
    ASSERT_EQ(S_OK, graph->RenderFile(wide.c_str(), nullptr));
    auto* seeking = Query<IMediaSeeking>(graph, IID_IMediaSeeking);
    LONGLONG stop = 0;
    ASSERT_EQ(S_OK, seeking->GetStopPosition(&stop));
    seeking->Release();
    EXPECT_GE(stop, static_cast<LONGLONG>(lengths[0]) * 10000000 / kFps - 10000);
    auto* filter = Query<IMediaFilter>(graph, IID_IMediaFilter);
    filter->SetSyncSource(nullptr);
    filter->Release();
    const std::vector<int> shown = ShownAfterSeek(graph, log, 0, false);
    std::string numbers;
    for (int n : shown) numbers += std::to_string(n) + " ";
    ASSERT_GE(shown.size(), static_cast<std::size_t>(lengths[0])) << numbers;
    for (int k = 0; k < lengths[0]; ++k) EXPECT_EQ(k, shown[k]) << numbers;
    graph->Release();
  }
}

}  // namespace

namespace {

// Sequences of positions: two seeks before a run (the second wins), a seek
// back to the start after one into the middle, a loop (played to the end,
// then sought back), the last picture's own time and a time past the end.
TEST_F(MovieSeekTest, SeeksInARowBackToTheStartAndPastTheEndOnEveryContainer) {
  struct Case {
    const char* name;
    const char* format;
    const char* video;
    const char* audio;
  };
  const Case cases[] = {
      {"MPEG-TS, H.264 and MP2", "mpegts", "libx264", "mp2"},
      {"program stream", "mpeg", "mpeg1video", "mp2"},
      {"MP4", "mp4", "libx264", "aac"},
      {"MP4, no sound", "mp4", "libx264", nullptr},
      {"Matroska", "matroska", "mpeg4", "ac3"},
      {"WebM", "webm", "libvpx", "libvorbis"},
      {"Ogg", "ogg", "libtheora", "libvorbis"},
      {"AVI", "avi", "mpeg4", "mp2"},
  };
  struct Step {
    std::vector<double> seeks;  // set one after another before the run
    int first;                  // the first picture expected; -1: none at all
  };
  const Step steps[] = {
      {{1.5, 0.5}, 15}, {{1.0}, 30}, {{0.0}, 0}, {{0.0}, 0},
      {{1.2, 0.0}, 0},  {{59.0 / kFps}, 59}, {{5.0}, -1}, {{0.0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovieSpec spec;
    spec.format = c.format;
    spec.video = c.video;
    spec.audio = c.audio;
    spec.width = 64;
    spec.height = 48;
    spec.frames = kFrames;
    spec.fps = kFps;
    spec.rate = 44100;
    const std::string path = (dir_ / (std::string("seeks.") + c.format)).string();
    ASSERT_TRUE(movie_test::WriteMovie(path, spec));
    auto* log = new PictureLog();
    IGraphBuilder* graph = movie_test::ClocklessGraph(path, log);
    ASSERT_NE(nullptr, graph);
    auto* seeking = Query<IMediaSeeking>(graph, IID_IMediaSeeking);
    for (const Step& step : steps) {
      std::string trace = "seeks";
      for (double s : step.seeks) trace += " " + std::to_string(s);
      SCOPED_TRACE(trace);
      for (std::size_t i = 0; i + 1 < step.seeks.size(); ++i) {
        LONGLONG at = static_cast<LONGLONG>(step.seeks[i] * 1e7 + 0.5);
        EXPECT_EQ(S_OK, seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
      }
      const std::vector<int> shown =
          ShownAfterSeek(graph, log, static_cast<LONGLONG>(step.seeks.back() * 1e7 + 0.5), false);
      std::string numbers;
      for (int n : shown) numbers += std::to_string(n) + " ";
      if (step.first < 0) {
        EXPECT_LE(shown.size(), 1u) << numbers;
        continue;
      }
      ASSERT_FALSE(shown.empty());
      EXPECT_LE(shown.front(), step.first) << numbers;
      EXPECT_GE(shown.front(), step.first - 1) << numbers;
      for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i - 1] + 1, shown[i]) << numbers;
      EXPECT_EQ(kFrames - 1, shown.back()) << numbers;
    }
    seeking->Release();
    graph->Release();
  }
}

}  // namespace

namespace {

// The stop position an open finds from a movie's ends is where its last
// picture ends, whatever the length of its last run of pictures from a key
// picture (97 = 8 * 12 + 1 leaves a key picture alone at the end) and
// whether or not the first packets show the pictures' reordering. Movies
// without an index are larger than what the open reads at their end, with
// the sound's last packet far before it.
TEST_F(MovieSeekTest, AMoviesStopIsWhereItsLastPictureEnds) {
  struct Case {
    const char* format;
    const char* video;
    const char* audio;  // a second of sound, shorter than the pictures
    bool noise = false;
  };
  const Case cases[] = {
      {"matroska", "libx264", nullptr},
      {"matroska", "libx264", "mp2"},
      {"mp4", "libx264", nullptr},
      {"mp4", "libx264", "aac"},
      {"webm", "libvpx", "libvorbis"},
      {"avi", "mpeg4", "mp2"},
      {"mpeg", "mpeg1video", "mp2", true},
      {"mpeg", "mpeg2video", nullptr, true},
      {"mpegts", "libx264", "mp2", true},
      {"mpegts", "libx264", nullptr, true},
      {"mpegts", "mpeg2video", "mp2", true},
      {"ogg", "libtheora", "libvorbis", true},
      {"ogg", "libtheora", "flac", true},
  };
  for (const Case& c : cases)
    for (int frames : {90, 91, 96, 97, 107}) {
      SCOPED_TRACE(std::string(c.format) + " " + c.video + (c.audio ? " with sound, " : ", ") +
                   std::to_string(frames) + " pictures");
      MovieSpec spec;
      spec.format = c.format;
      spec.video = c.video;
      spec.audio = c.audio;
      spec.width = 64;
      spec.height = 48;
      spec.frames = frames;
      spec.fps = kFps;
      spec.rate = 44100;
      spec.soundSeconds = 1.0;
      spec.noise = c.noise;
      if (c.noise) spec.width = spec.height = 128;
      const std::string path = (dir_ / (std::string("stop.") + c.format)).string();
      ASSERT_TRUE(movie_test::WriteMovie(path, spec));
      if (c.noise) {
        ASSERT_GT(std::filesystem::file_size(path), std::uintmax_t{512} << 10);
      }
      IGraphBuilder* graph = nullptr;
      ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                                       reinterpret_cast<void**>(&graph)));
      std::u16string wide(path.begin(), path.end());
      ASSERT_EQ(S_OK, graph->RenderFile(wide.c_str(), nullptr));
      auto* seeking = Query<IMediaSeeking>(graph, IID_IMediaSeeking);
      LONGLONG stop = 0;
      ASSERT_EQ(S_OK, seeking->GetStopPosition(&stop));
      // Within half a picture (containers keep milliseconds).
      EXPECT_NEAR(static_cast<double>(frames) * 1e7 / kFps, static_cast<double>(stop), 1e7 / kFps / 2);
      seeking->Release();
      graph->Release();
    }
}

}  // namespace

namespace {

// A file cut short after its index was written (an MP4 with its index up
// front, a Matroska or AVI file cut before its end), or a stream cut short:
// the open finds where the data that is there ends, not where the index
// says nor where the packet the cut goes through would end, and the
// pictures that are there all play, once each.
TEST_F(MovieSeekTest, AMovieCutShortStopsWhereItsDataEnds) {
  struct Case {
    const char* name;
    const char* format;
    const char* video;
    const char* audio;
    const char* options;
  };
  const Case cases[] = {
      {"MP4, index first", "mp4", "libx264", "aac", "movflags=+faststart"},
      {"MP4, index first, no sound", "mp4", "mpeg4", nullptr, "movflags=+faststart"},
      {"Matroska", "matroska", "libx264", "mp2", nullptr},
      {"Matroska, index space up front", "matroska", "mpeg4", "mp2", "reserve_index_space=4096"},
      {"AVI", "avi", "mpeg4", "mp2", nullptr},
      {"MP4, index first, MPEG-4 and AAC", "mp4", "mpeg4", "aac", "movflags=+faststart"},
      {"MP4, index first, H.264 and MP2", "mp4", "libx264", "mp2", "movflags=+faststart"},
      {"MOV, index first", "mov", "mpeg4", "pcm_s16le", "movflags=+faststart"},
      {"transport stream", "mpegts", "libx264", "mp2", nullptr},
      {"Ogg", "ogg", "libtheora", "libvorbis", nullptr},
  };
  constexpr int kLong = 90;  // 3 s
  // Two sizes cut the last packet at different places: in the middle of a
  // picture or of a block of sound.
  for (const int width : {64, 160})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(width) + " wide");
    MovieSpec spec;
    spec.format = c.format;
    spec.video = c.video;
    spec.audio = c.audio;
    spec.width = width;
    spec.height = width * 3 / 4;
    spec.frames = kLong;
    spec.fps = kFps;
    spec.rate = 44100;
    spec.muxerOptions = c.options;
    const std::string path = (dir_ / (std::string("cut.") + c.format)).string();
    ASSERT_TRUE(movie_test::WriteMovie(path, spec));
    std::filesystem::resize_file(path, std::filesystem::file_size(path) * 6 / 10);
    auto* log = new PictureLog();
    IGraphBuilder* graph = movie_test::ClocklessGraph(path, log);
    ASSERT_NE(nullptr, graph);
    auto* seeking = Query<IMediaSeeking>(graph, IID_IMediaSeeking);
    LONGLONG stop = 0;
    ASSERT_EQ(S_OK, seeking->GetStopPosition(&stop));
    seeking->Release();
    const LONGLONG whole = static_cast<LONGLONG>(kLong) * 10000000 / kFps;
    EXPECT_LT(stop, whole * 8 / 10);
    EXPECT_GT(stop, whole * 3 / 10);
    for (double position : {0.0, 0.5}) {
      SCOPED_TRACE("from " + std::to_string(position));
      const std::vector<int> shown = ShownAfterSeek(graph, log, static_cast<LONGLONG>(position * 1e7 + 0.5), false);
      std::string numbers;
      for (int n : shown) numbers += std::to_string(n) + " ";
      ASSERT_FALSE(shown.empty());
      const int at = static_cast<int>(position * kFps + 1e-9);
      EXPECT_LE(shown.front(), at) << numbers;
      EXPECT_GE(shown.front(), at - 1) << numbers;
      // Pictures stored after the cut are missing; where pictures are stored
      // out of their order, some of the last few before it are too.
      for (std::size_t i = 1; i < shown.size(); ++i) {
        EXPECT_LT(shown[i - 1], shown[i]) << numbers;
        if (shown[i] < shown.back() - 4) EXPECT_EQ(shown[i - 1] + 1, shown[i]) << numbers;
      }
      // The last picture there is shows, and it ends by the stop position.
      EXPECT_LE(static_cast<LONGLONG>(shown.back()) * 10000000 / kFps, stop) << numbers;
      EXPECT_GE(static_cast<LONGLONG>(shown.back() + 2) * 10000000 / kFps, stop) << numbers;
    }
    graph->Release();
  }
}

}  // namespace

namespace {

// Records the sound handed on as 16-bit stereo: the ramp value it began
// with, how many sample pairs came and how many broke the ramp the movie's
// left channel holds (sample i is i modulo 2^15), which a lost or repeated
// block does.
class RampTap : public movie_test::PcmGrabber {
 public:
  HRESULT ReceiveSample(T_CBasePin* pin, IMediaSample* sample) override {
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    const long bytes = sample->GetActualDataLength();
    {
      std::lock_guard<std::mutex> hold(mutex);
      for (long i = 0; i + 4 <= bytes; i += 4) {
        std::int16_t left = 0;
        std::memcpy(&left, p + i, 2);
        if (pairs == 0) begun = left;
        if (left != static_cast<std::int16_t>((begun + pairs) & 0x7fff)) ++breaks;
        ++pairs;
      }
    }
    return T_CSampleGrabber::ReceiveSample(pin, sample);
  }
  std::mutex mutex;
  long long pairs = 0, breaks = 0;
  int begun = -1;
};

// A Matroska movie whose sound, larger than any queue kept in memory, is
// stored wholly before its pictures: 32-bit stereo at 192 kHz whose left
// channel ramps, then `frames` coded pictures.
bool WriteSoundBeforePictures(const std::string& path, double seconds, int frames) {
  constexpr int kRate = 192000;
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, "matroska", path.c_str()) < 0) return false;
  const AVCodec* vcodec = avcodec_find_encoder_by_name("mpeg4");
  const AVCodec* acodec = avcodec_find_encoder_by_name("pcm_s32le");
  AVCodecContext* vc = avcodec_alloc_context3(vcodec);
  AVCodecContext* ac = avcodec_alloc_context3(acodec);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  std::vector<AVPacket*> pictures, sound;
  AVStream* vs = nullptr;
  AVStream* as = nullptr;
  bool ok = false;
  do {
    vs = avformat_new_stream(out, nullptr);
    vc->width = 64;
    vc->height = 48;
    vc->pix_fmt = AV_PIX_FMT_YUV420P;
    vc->time_base = AVRational{1, kFps};
    vc->gop_size = 12;
    vc->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_GLOBAL_HEADER;
    vc->global_quality = FF_QP2LAMBDA * 2;
    vs->time_base = vc->time_base;
    if (avcodec_open2(vc, vcodec, nullptr) < 0) break;
    avcodec_parameters_from_context(vs->codecpar, vc);
    as = avformat_new_stream(out, nullptr);
    ac->sample_fmt = AV_SAMPLE_FMT_S32;
    ac->sample_rate = kRate;
    av_channel_layout_default(&ac->ch_layout, 2);
    ac->time_base = AVRational{1, kRate};
    as->time_base = ac->time_base;
    if (avcodec_open2(ac, acodec, nullptr) < 0) break;
    avcodec_parameters_from_context(as->codecpar, ac);
    bool failed = false;
    for (int k = 0; k <= frames && !failed; ++k) {
      if (k < frames) {
        av_frame_unref(frame);
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = vc->width;
        frame->height = vc->height;
        av_frame_get_buffer(frame, 0);
        for (int p = 0; p < 3; ++p)
          for (int y = 0; y < (p ? 24 : 48); ++y)
            for (int x = 0; x < (p ? 32 : 64); ++x)
              frame->data[p][y * frame->linesize[p] + x] = p ? 128 : (movie_test::CodedBit(k, x, y) ? 235 : 16);
        frame->pts = k;
      }
      failed = avcodec_send_frame(vc, k < frames ? frame : nullptr) < 0;
      while (!failed && avcodec_receive_packet(vc, packet) == 0) {
        packet->stream_index = vs->index;
        pictures.push_back(av_packet_clone(packet));
        av_packet_unref(packet);
      }
    }
    const long samples = static_cast<long>(seconds * kRate);
    for (long at = 0; at < samples && !failed; at += 4096) {
      av_frame_unref(frame);
      frame->format = AV_SAMPLE_FMT_S32;
      frame->nb_samples = static_cast<int>(std::min<long>(4096, samples - at));
      frame->sample_rate = kRate;
      av_channel_layout_default(&frame->ch_layout, 2);
      av_frame_get_buffer(frame, 0);
      auto* pcm = reinterpret_cast<std::int32_t*>(frame->data[0]);
      for (int i = 0; i < frame->nb_samples; ++i) {
        pcm[2 * i] = static_cast<std::int32_t>(static_cast<std::uint32_t>((at + i) & 0x7fff) << 16);
        pcm[2 * i + 1] = 0;
      }
      frame->pts = at;
      failed = avcodec_send_frame(ac, frame) < 0;
      while (!failed && avcodec_receive_packet(ac, packet) == 0) {
        packet->stream_index = as->index;
        sound.push_back(av_packet_clone(packet));
        av_packet_unref(packet);
      }
    }
    if (failed) break;
    // Written as they come, not interleaved: the sound, then every picture.
    ok = movie_test::WriteRunsInOrder(
        out, path, {{&sound, ac->time_base, as}, {&pictures, vc->time_base, vs}});
  } while (false);
  for (AVPacket* p : pictures) av_packet_free(&p);
  for (AVPacket* p : sound) av_packet_free(&p);
  movie_test::FreeWriter(out, vc, ac, frame, packet);
  return ok;
}

// The pictures' thread reads through all the sound to reach its first
// picture: the sound it passes over is heard once each, whole, and every
// picture shows, from the start and after a seek.
TEST_F(MovieSeekTest, SoundStoredBeforeThePicturesBeyondTheQueueIsAllHeardOnce) {
  constexpr double kSeconds = 48;  // about 74 MB of sound
  constexpr int kPictures = 60;
  const std::string path = (dir_ / "sound_first.mkv").string();
  ASSERT_TRUE(WriteSoundBeforePictures(path, kSeconds, kPictures));
  ASSERT_GT(std::filesystem::file_size(path), std::uintmax_t{70} << 20);
  auto* log = new PictureLog();
  auto* tap = new RampTap();
  IGraphBuilder* graph = movie_test::ClocklessGraph(path, log, tap);
  ASSERT_NE(nullptr, graph);
  for (double position : {0.0, 0.5, 0.0}) {
    SCOPED_TRACE("from " + std::to_string(position));
    {
      std::lock_guard<std::mutex> hold(tap->mutex);
      tap->pairs = tap->breaks = 0;
      tap->begun = -1;
    }
    const std::vector<int> shown = ShownAfterSeek(graph, log, static_cast<LONGLONG>(position * 1e7 + 0.5), false);
    std::string numbers;
    for (int n : shown) numbers += std::to_string(n) + " ";
    ASSERT_FALSE(shown.empty());
    const int at = static_cast<int>(position * kFps + 1e-9);
    EXPECT_LE(shown.front(), at) << numbers;
    EXPECT_GE(shown.front(), at - 1) << numbers;
    for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i - 1] + 1, shown[i]) << numbers;
    EXPECT_EQ(kPictures - 1, shown.back()) << numbers;
    std::lock_guard<std::mutex> hold(tap->mutex);
    // From the sample at the position (Matroska stamps keep milliseconds:
    // within one), each once, to the end.
    const long long from = static_cast<long long>(position * 192000);
    const int expected = static_cast<int>(from & 0x7fff);
    EXPECT_NEAR(expected, tap->begun, 192);
    EXPECT_NEAR(static_cast<double>(kSeconds * 192000 - from), static_cast<double>(tap->pairs), 192);
    EXPECT_EQ(0, tap->breaks);
  }
  graph->Release();
}

}  // namespace
