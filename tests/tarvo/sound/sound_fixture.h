// The sound system started on its own (no engine window), headless, with
// the mixer's output captured; one processor, so no stream thread runs and
// the tests service stream sounds themselves. Also makers of sound files.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cp932.h"
#include "platform/testing.h"
#include "tarvo/core/memory.h"
#include "tarvo/core/system_state.h"
#include "tarvo/sound/sound_internal.h"
#include "../core/log_fixture.h"

using Bytes = std::vector<std::uint8_t>;

inline void PutLe(Bytes* b, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void PutText(Bytes* b, const char* t) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<std::uint8_t>(t[i]));
}

inline Bytes Chunk(const char* id, const Bytes& body) {
  Bytes b;
  PutText(&b, id);
  PutLe(&b, static_cast<std::uint32_t>(body.size()), 4);
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);
  return b;
}

inline Bytes Fmt(int tag, int channels, int rate, int bits, int align, int avg = -1,
                 int cbSize = -1) {
  Bytes f;
  PutLe(&f, static_cast<std::uint32_t>(tag), 2);
  PutLe(&f, static_cast<std::uint32_t>(channels), 2);
  PutLe(&f, static_cast<std::uint32_t>(rate), 4);
  PutLe(&f, static_cast<std::uint32_t>(avg < 0 ? rate * align : avg), 4);
  PutLe(&f, static_cast<std::uint32_t>(align), 2);
  PutLe(&f, static_cast<std::uint32_t>(bits), 2);
  if (cbSize >= 0) PutLe(&f, static_cast<std::uint32_t>(cbSize), 2);
  return f;
}

// "RIFF" size "WAVE" and the chunks as given.
inline Bytes Riff(const std::vector<Bytes>& chunks) {
  Bytes body;
  PutText(&body, "WAVE");
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes out;
  PutText(&out, "RIFF");
  PutLe(&out, static_cast<std::uint32_t>(body.size()), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// 16-bit samples as bytes.
inline Bytes Pcm16(const std::vector<int>& samples) {
  Bytes b;
  for (int s : samples) PutLe(&b, static_cast<std::uint16_t>(static_cast<std::int16_t>(s)), 2);
  return b;
}

// A PCM WAVE file.
inline Bytes Wave(int channels, int rate, int bits, const Bytes& data) {
  int align = channels * bits / 8;
  return Riff({Chunk("fmt ", Fmt(1, channels, rate, bits, align)), Chunk("data", data)});
}

// A stereo ramp of `frames`: left v, right -v, v = start + i * step.
inline std::vector<int> Ramp(int frames, int start = 1, int step = 1) {
  std::vector<int> s;
  for (int i = 0; i < frames; ++i) {
    s.push_back(start + i * step);
    s.push_back(-(start + i * step));
  }
  return s;
}

class SoundSystemTest : public LogDirFixture {
 protected:
  void SetUp() override {
    platform::testing::UseHeadless();
    platform::testing::ResetSoundDevice();
    LogDirFixture::SetUp();
    StartLog();
    CoInitialize(nullptr);
    g_system.processorCount = 1;
    SetPcmConverterMask(0);
    if (start_) {
      ASSERT_EQ(StartSoundSystem(), 0);
    }
    platform::testing::StartAudioCapture();
  }
  void TearDown() override {
    platform::testing::StopAudioCapture();
    EndSoundSystem();
    SetPcmConverterMask(0);
    SetSoundLoadMode(0);
    platform::testing::ResetSoundDevice();
    platform::testing::ResetAbsences();
    CoUninitialize();
    g_system.processorCount = saved_.processorCount;
    LogDirFixture::TearDown();
  }

  // Lines of the log without their stamps, as a list.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> out;
    std::string all = Log();
    std::size_t at = 0;
    while (at < all.size()) {
      std::size_t nl = all.find('\n', at);
      if (nl == std::string::npos) nl = all.size();
      std::string line = all.substr(at, nl - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(line);
      at = nl + 1;
    }
    return out;
  }

  bool start_ = true;
};

// Keeps the stream thread in step with the virtual clock: once the test's
// thread has slept 30 ms since the stream thread's last pass, its next
// Sleep waits (at most two seconds of real time) for another pass, so the
// thread serves the sounds every 30 ms of the clock as it would in real
// time. The stream thread's sleeps (one after each pass) are kept.
class StreamThreadStep {
 public:
  StreamThreadStep() {
    std::lock_guard<std::mutex> hold(m_);
    main_ = std::this_thread::get_id();
    passes_ = owedMs_ = 0;
    threadSleeps_.clear();
    platform::testing::SetSleepObserver(&Observe);
  }
  ~StreamThreadStep() { platform::testing::SetSleepObserver(nullptr); }
  // What the stream thread passed to Sleep, pass by pass.
  static std::vector<std::uint32_t> ThreadSleeps() {
    std::lock_guard<std::mutex> hold(m_);
    return threadSleeps_;
  }
  static int Passes() {
    std::lock_guard<std::mutex> hold(m_);
    return passes_;
  }

 private:
  static void Observe(std::uint32_t ms) {
    std::unique_lock<std::mutex> hold(m_);
    if (std::this_thread::get_id() != main_) {
      ++passes_;
      owedMs_ = 0;
      if (threadSleeps_.size() < 4096) threadSleeps_.push_back(ms);
      cv_.notify_all();
      return;
    }
    if (owedMs_ >= 30) {
      int seen = passes_;
      cv_.wait_for(hold, std::chrono::seconds(2), [&] { return passes_ != seen; });
      owedMs_ = 0;
    }
    owedMs_ += static_cast<int>(ms);
  }
  static inline std::mutex m_;
  static inline std::condition_variable cv_;
  static inline std::thread::id main_;
  static inline int passes_ = 0;
  static inline int owedMs_ = 0;
  static inline std::vector<std::uint32_t> threadSleeps_;
};
