// What the files of the DirectShow stand-in share: the graph's own filters
// (the FFmpeg file source and stream decoder, the default renderers) and
// the factories the COM class table calls.
#pragma once

#include <string>

#include "platform/dshow.h"

namespace platform::media {

// A filter that produces samples from its own thread (file source, stream
// decoder): the graph tells it where to start and where to stop.
class SampleSource {
 public:
  virtual void SetPlayRange(REFERENCE_TIME start, REFERENCE_TIME stop) = 0;
  virtual REFERENCE_TIME Duration() const = 0;

 protected:
  ~SampleSource() = default;
};

// Volume and balance of a renderer that plays sound.
class SoundOutput {
 public:
  virtual void SetVolume(LONG volume) = 0;
  virtual void SetBalance(LONG balance) = 0;
  virtual LONG Volume() const = 0;
  virtual LONG Balance() const = 0;

 protected:
  ~SoundOutput() = default;
};

// Opens a file by its POSIX path; null with the failure in *result.
T_CBaseFilter* CreateFileSource(const std::string& posixPath, const char16_t* name, HRESULT* result);
// A decoder for a byte-stream pin (a memory reader): sound only.
T_CBaseFilter* CreateStreamDecoder();
// Renderers the graph puts at the end of streams nobody takes.
T_CBaseFilter* CreateDefaultVideoRenderer();
T_CBaseFilter* CreateAudioRenderer();
T_CBaseFilter* CreateNullRenderer();

// The reference clock graphs use by default (the platform clock).
IReferenceClock* SystemClock();

HRESULT CreateFilterGraphObject(REFIID iid, void** out);
HRESULT CreateNullRendererObject(REFIID iid, void** out);

}  // namespace platform::media
