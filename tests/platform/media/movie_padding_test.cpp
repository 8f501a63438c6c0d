// Transport streams with something after their data: null packets (in
// 188-, 192- and 204-byte packets), tables, packets of a stream nobody
// plays, a cut last packet, sync lost in the padding. However the file
// ends, the movie stops, shows its pictures and plays its sound as the same
// stream without it does; a file with no data at all, or only its first
// packets, is refused or opened the same whichever way its end is read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow.h"
#include "platform/media/ffmpeg_movie.h"
#include "platform/media/movie_graph.h"
#include "platform/media/movie_play.h"
#include "platform/win32.h"

namespace {

using movie_test::MovieSpec;
using movie_test::PictureLog;
using movie_test::Query;
using Bytes = std::vector<std::uint8_t>;

constexpr int kFps = 30, kFrames = 60;
constexpr int kVideoPid = 0x100;  // the muxer's first stream

class MoviePaddingTest : public movie_test::MovieFolderTest {
 protected:
  MoviePaddingTest() : MovieFolderTest("movie_padding_test_") {}
};

class SoundPairs : public movie_test::PcmGrabber {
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

struct Played {
  bool opened = false;
  long long openRead = 0;  // bytes read by the open
  LONGLONG stop = 0;
  std::vector<int> shown;
  long long pairs = 0;
};

Played Play(const std::string& path) {
  Played out;
  auto* log = new PictureLog();
  auto* sound = new SoundPairs();
  IGraphBuilder* graph = nullptr;
  if (CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                       reinterpret_cast<void**>(&graph)) != S_OK)
    return out;
  const std::u16string wide(path.begin(), path.end());
  graph->AddFilter(log, u"MovieRenderer");
  graph->AddFilter(sound, u"Grabber");
  const long long before = BytesRead();
  const HRESULT rendered = graph->RenderFile(wide.c_str(), nullptr);
  out.openRead = BytesRead() - before;
  if (rendered == S_OK) {
    out.opened = true;
    auto* filter = Query<IMediaFilter>(graph, IID_IMediaFilter);
    filter->SetSyncSource(nullptr);
    filter->Release();
    auto* seeking = Query<IMediaSeeking>(graph, IID_IMediaSeeking);
    seeking->GetStopPosition(&out.stop);
    seeking->Release();
    out.shown = movie_test::ShownAfterSeek(graph, log, 0, false);
    std::lock_guard<std::mutex> hold(sound->mutex);
    out.pairs = sound->pairs;
  }
  graph->Release();
  return out;
}

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteAll(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return (std::fclose(f) == 0) && wrote;
}

// One 188-byte packet of `pid`: with a payload of 0xFF (`payload`), or an
// adaptation field of stuffing alone.
Bytes Packet(int pid, bool payload, int counter = 0) {
  Bytes p(188, 0xFF);
  p[0] = 0x47;
  p[1] = static_cast<std::uint8_t>((pid >> 8) & 0x1F);
  p[2] = static_cast<std::uint8_t>(pid & 0xFF);
  if (payload) {
    p[3] = static_cast<std::uint8_t>(0x10 | (counter & 0x0F));
  } else {
    p[3] = 0x20;
    p[4] = 183;  // the adaptation field fills the packet
    p[5] = 0x00;
  }
  return p;
}

void Append(Bytes* to, const Bytes& from) { to->insert(to->end(), from.begin(), from.end()); }

// The packets of `pid` (with the 4 bytes before each in 192-byte packets).
std::vector<Bytes> PacketsOf(const Bytes& file, int size, int pid) {
  const int sync = size == 192 ? 4 : 0;
  std::vector<Bytes> out;
  for (std::size_t at = 0; at + size <= file.size(); at += size) {
    const std::uint8_t* p = file.data() + at + sync;
    if (p[0] == 0x47 && (((p[1] & 0x1F) << 8) | p[2]) == pid) out.emplace_back(file.begin() + at, file.begin() + at + size);
  }
  return out;
}

TEST_F(MoviePaddingTest, WhateverFollowsATransportStreamsDataItPlaysAsWithoutIt) {
  MovieSpec spec;
  spec.format = "mpegts";
  spec.video = "mpeg2video";
  spec.audio = "mp2";
  spec.width = spec.height = 64;
  spec.frames = kFrames;
  spec.fps = kFps;
  spec.rate = 22050;
  const std::string plainPath = (dir_ / "plain.ts").string();
  ASSERT_TRUE(movie_test::WriteMovie(plainPath, spec));
  spec.muxerOptions = "mpegts_m2ts_mode=1";
  const std::string m2tsPath = (dir_ / "plain.m2ts").string();
  ASSERT_TRUE(movie_test::WriteMovie(m2tsPath, spec));
  const Bytes plain = ReadAll(plainPath);
  const Bytes m2ts = ReadAll(m2tsPath);
  ASSERT_EQ(0u, plain.size() % 188);
  ASSERT_EQ(0u, m2ts.size() % 192);
  const Played reference = Play(plainPath);
  ASSERT_TRUE(reference.opened);
  ASSERT_EQ(static_cast<std::size_t>(kFrames), reference.shown.size());
  ASSERT_GT(reference.pairs, 0);

  // Padding of about 20 MB: more than the longest read back from the end.
  constexpr int kNulls = (20 << 20) / 188;
  const Bytes null = Packet(0x1FFF, true);
  auto padded = [&](Bytes file, const Bytes& packet, int count) {
    for (int n = 0; n < count; ++n) Append(&file, packet);
    return file;
  };
  const std::vector<Bytes> tables = [&] {
    std::vector<Bytes> t = PacketsOf(plain, 188, 0);
    const std::vector<Bytes> pmt = PacketsOf(plain, 188, 0x1000);
    t.insert(t.end(), pmt.begin(), pmt.end());
    return t;
  }();
  ASSERT_GE(tables.size(), 2u);

  struct Case {
    const char* name;
    Bytes file;
    // Whole packets in sync to the end: the open reads the padding once (a
    // second read of it would cost many megabytes more).
    bool whole = true;
  };
  std::vector<Case> cases;
  cases.push_back({"188-byte packets, null packets after", padded(plain, null, kNulls)});
  {
    Bytes m2tsNull(4, 0);
    Append(&m2tsNull, null);
    cases.push_back({"192-byte packets, null packets after", padded(m2ts, m2tsNull, kNulls)});
  }
  {
    Bytes file;
    for (std::size_t at = 0; at < plain.size(); at += 188) {
      file.insert(file.end(), plain.begin() + at, plain.begin() + at + 188);
      file.insert(file.end(), 16, 0);
    }
    Bytes null204 = null;
    null204.insert(null204.end(), 16, 0);
    cases.push_back({"204-byte packets, null packets after", padded(file, null204, kNulls)});
  }
  {
    Bytes file = plain;
    for (int n = 0; n < 4000; ++n) Append(&file, tables[n % tables.size()]);
    cases.push_back({"tables after", file});
  }
  {
    Bytes file = plain;
    for (int n = 0; n < kNulls; ++n) Append(&file, Packet(0x777, true, n));
    cases.push_back({"packets of a stream nobody plays after", file});
  }
  cases.push_back({"picture packets without a payload after", padded(plain, Packet(kVideoPid, false), kNulls)});
  {
    Bytes file = padded(plain, null, kNulls);
    file.insert(file.end(), null.begin(), null.begin() + 100);
    cases.push_back({"null packets after, the last cut", file, false});
  }
  {
    Bytes file = padded(plain, null, kNulls);
    file[plain.size() + 188 * (kNulls / 2)] = 0x00;
    cases.push_back({"null packets after, one losing its sync", file, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir_ / "padded.ts").string();
    ASSERT_TRUE(WriteAll(path, c.file));
    const Played played = Play(path);
    ASSERT_TRUE(played.opened);
    EXPECT_NEAR(static_cast<double>(reference.stop), static_cast<double>(played.stop), 1e7 / kFps)
        << "stops " << reference.stop << " and " << played.stop;
    EXPECT_EQ(reference.shown, played.shown);
    EXPECT_NEAR(static_cast<double>(reference.pairs), static_cast<double>(played.pairs), 1152);
    if (c.whole) {
      EXPECT_LE(played.openRead, static_cast<long long>(c.file.size()) + (1 << 20));
    }
  }

  // No data at all, or only the first packets: refused, or opened without
  // a stop past what the file holds.
  struct Short {
    const char* name;
    Bytes file;
  };
  std::vector<Short> shorts;
  shorts.push_back({"null packets only", padded(Bytes{}, null, 20000)});
  {
    Bytes file;
    for (const Bytes& t : tables) Append(&file, t);
    shorts.push_back({"tables, then null packets", padded(file, null, 20000)});
  }
  shorts.push_back({"four packets", Bytes(plain.begin(), plain.begin() + 4 * 188)});
  shorts.push_back({"forty packets", Bytes(plain.begin(), plain.begin() + 40 * 188)});
  shorts.push_back({"forty packets, null packets after", padded(Bytes(plain.begin(), plain.begin() + 40 * 188), null, 40)});
  for (const Short& c : shorts) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir_ / "short.ts").string();
    ASSERT_TRUE(WriteAll(path, c.file));
    const Played played = Play(path);
    if (!played.opened) continue;
    EXPECT_LE(played.stop, reference.stop);
    EXPECT_LE(played.shown.size(), reference.shown.size());
  }
}

}  // namespace
