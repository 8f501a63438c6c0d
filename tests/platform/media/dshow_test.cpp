// The DirectShow stand-in: files rendered into a renderer of the test's own
// with exact pixels, the graph's states, seeking and events, the default
// sound renderer, and MPEG audio decoded behind a memory reader.
#include <gtest/gtest.h>
#include <lame/lame.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dshow.h"
#include "platform/media/ffmpeg_movie.h"
#include "platform/media/movie_graph.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

using movie_test::Bgr;
using movie_test::MoviePixel;
using movie_test::Query;

// Keeps every frame it is given (rows as they came: bottom-up for RGB24
// with a positive height).
class RecordingRenderer : public T_CBaseVideoRenderer {
 public:
  // Passes GUID_NULL and the name Recorder to the base renderer; header stays zeroed until the
  // graph picks a type.
  RecordingRenderer() : T_CBaseVideoRenderer(GUID_NULL, u"Recorder", nullptr, nullptr) {}
  // Accepts only RGB24 video described by a VIDEOINFOHEADER. A null type is E_POINTER, another
  // format block E_INVALIDARG, and another major type or subtype E_FAIL.
  HRESULT CheckMediaType(const T_CMediaType* type) override {
    if (!type) return E_POINTER;
    if (!(type->formattype == FORMAT_VideoInfo)) return E_INVALIDARG;
    if (!(type->majortype == MEDIATYPE_Video) || !(type->subtype == MEDIASUBTYPE_RGB24)) return E_FAIL;
    return S_OK;
  }
  HRESULT SetMediaType(const T_CMediaType* type) override {
    // Called with a type CheckMediaType accepted, so pbFormat is a VIDEOINFOHEADER; only its
    // bitmap header is kept, for the tests to read width, height and depth.
    header = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader;
    return S_OK;
  }
  // Called for each sample on the graph's streaming thread. It copies the sample's bytes and its
  // start time under the mutex, because tests read frames and times from the main thread.
  HRESULT DoRenderSample(IMediaSample* sample) override {
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    REFERENCE_TIME a = 0, b = 0;
    sample->GetTime(&a, &b);
    std::lock_guard<std::mutex> hold(mutex);
    frames.emplace_back(p, p + sample->GetActualDataLength());
    times.push_back(a);
    return S_OK;
  }
  // Guards frames and times, which the streaming thread appends to while a test may be reading
  // them.
  std::mutex mutex;
  BITMAPINFOHEADER header{};
  std::vector<std::vector<BYTE>> frames;
  std::vector<REFERENCE_TIME> times;
};

// Widens byte by byte, so each char becomes one char16_t of the same value; text is kept only
// where every char is ASCII.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// On the virtual clock a timed wait of the main thread lasts only a moment
// of real time: wait in steps until the graph is done (a minute at most).
HRESULT WaitDone(IMediaEvent* events, LONG* code) {
  // WaitForCompletion returns E_ABORT when its 100 ms timeout passes, so the loop retries until
  // another result or until a minute of real time has gone; a graph still running then yields
  // E_ABORT.
  HRESULT hr = E_ABORT;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (hr == E_ABORT && std::chrono::steady_clock::now() < end) hr = events->WaitForCompletion(100, code);
  return hr;
}

// Gives each test a folder dir_ with the prefix dshow_test_; Movie writes an AVI there and
// NewGraph makes an empty filter graph.
class DirectShowTest : public movie_test::MovieFolderTest {
 protected:
  DirectShowTest() : MovieFolderTest("dshow_test_") {}
  // Writes an AVI of w by h pixels with the given number of frames at fps per second, with a sound
  // track if asked. A failed write is recorded as a test failure, but the path is still returned.
  std::string Movie(const char* name, int w, int h, int frames, int fps, bool sound) {
    std::string path = (dir_ / name).string();
    EXPECT_TRUE(movie_test::WriteAviMovie(path, w, h, frames, fps, sound));
    return path;
  }
  // Returns null if the filter graph cannot be created, after recording the failed expectation.
  IGraphBuilder* NewGraph() {
    IGraphBuilder* g = nullptr;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&g)));
    return g;
  }
};

void ExpectFrame(const std::vector<BYTE>& rows, int frame, int w, int h) {
  // RGB24 rows are padded to a multiple of 4 bytes: (w*3 + 3) & ~3. Example: w = 21 gives 63
  // bytes, rounded up to 64.
  int pitch = (w * 3 + 3) & ~3;
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(pitch * h));
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The bitmap is bottom-up, so row y from the top is stored at row h-1-y. Pixels are B, G, R
      // bytes, compared with what the movie writer put at (x, y) of this frame.
      const BYTE* p = rows.data() + static_cast<std::size_t>(h - 1 - y) * pitch + x * 3;
      if (!(Bgr{p[0], p[1], p[2]} == MoviePixel(frame, x, y))) ++wrong;
    }
  // Counting mismatches instead of failing each pixel keeps the output to one message per frame.
  EXPECT_EQ(0, wrong) << "frame " << frame;
}

TEST_F(DirectShowTest, RenderFileDeliversEveryFrameBottomUpWithExactPixels) {
  std::string path = Movie("clip.avi", 21, 10, 6, 10, false);
  IGraphBuilder* graph = NewGraph();
  auto* recorder = new RecordingRenderer();
  // Added before RenderFile, so the file's video is rendered into this recorder.
  ASSERT_EQ(S_OK, graph->AddFilter(recorder, u"MovieRenderer"));
  // RenderFile connects the file's video to the recorder, which fills header through SetMediaType.
  ASSERT_EQ(S_OK, graph->RenderFile(Wide(path).c_str(), nullptr));
  EXPECT_EQ(21, recorder->header.biWidth);
  EXPECT_EQ(10, recorder->header.biHeight);  // positive: bottom-up
  EXPECT_EQ(24, recorder->header.biBitCount);

  // The graph's interfaces are taken by QueryInterface, and each is released at the end before the
  // graph itself.
  auto* filter = Query<IMediaFilter>(graph, IID_IMediaFilter);
  ASSERT_EQ(S_OK, filter->SetSyncSource(nullptr));  // as fast as it decodes
  auto* control = Query<IMediaControl>(graph, IID_IMediaControl);
  auto* events = Query<IMediaEventEx>(graph, IID_IMediaEventEx);
  auto* seeking = Query<IMediaSeeking>(graph, IID_IMediaSeeking);
  LONGLONG stop = 0, duration = 0;
  ASSERT_EQ(S_OK, seeking->GetStopPosition(&stop));
  ASSERT_EQ(S_OK, seeking->GetDuration(&duration));
  // Positions are in 100 ns units: 6 frames at 10 per second last 0.6 s, which is 6,000,000 units.
  EXPECT_EQ(6000000, stop);
  EXPECT_EQ(stop, duration);

  LONG code = 0;
  // Before Run the graph is stopped, and waiting for completion then is a wrong-state error rather
  // than a timeout.
  EXPECT_EQ(VFW_E_WRONG_STATE, events->WaitForCompletion(0, &code));
  ASSERT_EQ(S_OK, control->Run());
  ASSERT_EQ(S_OK, WaitDone(events, &code));
  EXPECT_EQ(EC_COMPLETE, code);
  ASSERT_EQ(6u, recorder->frames.size());
  for (int k = 0; k < 6; ++k) {
    ExpectFrame(recorder->frames[k], k, 21, 10);
    // Each sample's start time is its frame index times 1,000,000 units, the 0.1 s length of one
    // frame at 10 fps.
    EXPECT_EQ(k * 1000000LL, recorder->times[k]);
  }
  LONGLONG current = 0;
  ASSERT_EQ(S_OK, seeking->GetCurrentPosition(&current));
  // After completion the current position stands at the stop position.
  EXPECT_EQ(stop, current);
  // The one EC_COMPLETE is in the queue, then nothing.
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_EQ(S_OK, events->GetEvent(&code, &p1, &p2, 0));
  EXPECT_EQ(EC_COMPLETE, code);
  // Each event taken with GetEvent is handed back with FreeEventParams.
  EXPECT_EQ(S_OK, events->FreeEventParams(code, p1, p2));
  EXPECT_EQ(E_ABORT, events->GetEvent(&code, &p1, &p2, 0));

  // Rewound and run again: the frames come once more from frame 0.
  ASSERT_EQ(S_OK, control->Stop());
  LONGLONG zero = 0;
  // Seeks the current position to 0 and leaves the stop where it was.
  ASSERT_EQ(S_OK, seeking->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  ASSERT_EQ(S_OK, control->Run());
  ASSERT_EQ(S_OK, WaitDone(events, &code));
  // Frames are appended, so the second run's first frame sits at index 6, after the 6 from the
  // first run.
  ASSERT_EQ(12u, recorder->frames.size());
  ExpectFrame(recorder->frames[6], 0, 21, 10);

  seeking->Release();
  events->Release();
  control->Release();
  filter->Release();
  EXPECT_EQ(0u, graph->Release());
}

TEST_F(DirectShowTest, SeekingStartsAtTheFrameOfThePositionWithSampleTimesFromThere) {
  std::string path = Movie("seek.avi", 8, 6, 10, 10, false);
  IGraphBuilder* graph = NewGraph();
  auto* recorder = new RecordingRenderer();
  graph->AddFilter(recorder, u"MovieRenderer");
  ASSERT_EQ(S_OK, graph->RenderFile(Wide(path).c_str(), nullptr));
  auto* filter = Query<IMediaFilter>(graph, IID_IMediaFilter);
  filter->SetSyncSource(nullptr);
  auto* seeking = Query<IMediaSeeking>(graph, IID_IMediaSeeking);
  auto* control = Query<IMediaControl>(graph, IID_IMediaControl);
  auto* events = Query<IMediaEvent>(graph, IID_IMediaEvent);
  // 7,000,000 and 9,000,000 units are 0.7 s and 0.9 s, the starts of frames 7 and 9 at 10 fps.
  LONGLONG at = 7000000, stop = 9000000;
  ASSERT_EQ(S_OK, seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning));
  LONGLONG current = 0, stopNow = 0;
  seeking->GetPositions(&current, &stopNow);
  EXPECT_EQ(7000000, current);
  EXPECT_EQ(9000000, stopNow);
  ASSERT_EQ(S_OK, control->Run());
  LONG code = 0;
  ASSERT_EQ(S_OK, WaitDone(events, &code));
  ASSERT_EQ(2u, recorder->frames.size());  // frames 7 and 8; 9 is at the stop
  ExpectFrame(recorder->frames[0], 7, 8, 6);
  ExpectFrame(recorder->frames[1], 8, 8, 6);
  // Sample times are relative to the seek position: frame 7 starts at 0 and frame 8 at 1,000,000.
  EXPECT_EQ(0, recorder->times[0]);
  EXPECT_EQ(1000000, recorder->times[1]);
  LONGLONG bad = 0;
  // A flags value the graph does not accept is E_INVALIDARG; a null current position with absolute
  // positioning is E_POINTER.
  EXPECT_EQ(E_INVALIDARG, seeking->SetPositions(&bad, 3, nullptr, 0));
  EXPECT_EQ(E_POINTER, seeking->SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr, 0));
  events->Release();
  control->Release();
  seeking->Release();
  filter->Release();
  graph->Release();
}

TEST_F(DirectShowTest, TheClockPacesPlaybackAndPauseHoldsThePosition) {
  // 20 frames at 10 fps make 2 s, so the checks below all fall before the movie ends.
  std::string path = Movie("clock.avi", 8, 6, 20, 10, false);
  IGraphBuilder* graph = NewGraph();
  auto* recorder = new RecordingRenderer();
  graph->AddFilter(recorder, u"MovieRenderer");
  ASSERT_EQ(S_OK, graph->RenderFile(Wide(path).c_str(), nullptr));
  auto* seeking = Query<IMediaSeeking>(graph, IID_IMediaSeeking);
  auto* control = Query<IMediaControl>(graph, IID_IMediaControl);
  // Pausing from stopped gives State_Paused before any Run.
  ASSERT_EQ(S_OK, control->Pause());
  OAFilterState state = 0;
  control->GetState(0, &state);
  EXPECT_EQ(State_Paused, state);
  ASSERT_EQ(S_OK, control->Run());
  // The graph keeps its default clock here, so 500 ms of platform clock while running move the
  // position to 5,000,000 units.
  platform::testing::AdvanceClockMs(500);
  LONGLONG current = 0;
  seeking->GetCurrentPosition(&current);
  EXPECT_EQ(5000000, current);
  ASSERT_EQ(S_OK, control->Pause());
  // While paused, 700 ms of clock time do not move the position.
  platform::testing::AdvanceClockMs(700);
  seeking->GetCurrentPosition(&current);
  EXPECT_EQ(5000000, current);
  ASSERT_EQ(S_OK, control->Run());
  // Running again adds only the 300 ms after the resume: 5,000,000 + 3,000,000 = 8,000,000.
  platform::testing::AdvanceClockMs(300);
  seeking->GetCurrentPosition(&current);
  EXPECT_EQ(8000000, current);
  // Frames up to the clock's time arrive; none from the future.
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard<std::mutex> hold(recorder->mutex);
      // At 0.8 s, frames 0 through 8 are due, nine in all; the count is read under the mutex
      // because the streaming thread appends.
      if (recorder->frames.size() >= 9) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // real time: the clock stands
  }
  {
    std::lock_guard<std::mutex> hold(recorder->mutex);
    // Exactly nine: frame 9, due at 0.9 s, must not have been rendered early.
    EXPECT_EQ(9u, recorder->frames.size());
  }
  ASSERT_EQ(S_OK, control->Stop());
  control->GetState(0, &state);
  EXPECT_EQ(State_Stopped, state);
  seeking->GetCurrentPosition(&current);
  EXPECT_EQ(8000000, current);  // playing again goes on from here
  control->Release();
  seeking->Release();
  graph->Release();
}

TEST_F(DirectShowTest, RenderFileRefusesWhatItCannotOpen) {
  std::string garbage = (dir_ / "noise.avi").string();
  {
    FILE* f = std::fopen(garbage.c_str(), "wb");
    // Writes 4096 bytes that are not an AVI, so the file exists but cannot be parsed.
    for (int i = 0; i < 4096; ++i) std::fputc((i * 37) & 0xFF, f);
    std::fclose(f);
  }
  IGraphBuilder* graph = NewGraph();
  // A missing file, a file of unknown type and a null name each fail with their own code.
  EXPECT_EQ(HRESULT_FROM_WIN32_FILE_NOT_FOUND,
            graph->RenderFile(Wide((dir_ / "missing.avi").string()).c_str(), nullptr));
  EXPECT_EQ(VFW_E_UNKNOWN_FILE_TYPE, graph->RenderFile(Wide(garbage).c_str(), nullptr));
  EXPECT_EQ(E_POINTER, graph->RenderFile(nullptr, nullptr));
  // Nothing was left in the graph.
  IEnumFilters* list = nullptr;
  graph->EnumFilters(&list);
  IBaseFilter* f = nullptr;
  // S_FALSE from Next on the first call means the enumeration was empty.
  EXPECT_EQ(S_FALSE, list->Next(1, &f, nullptr));
  list->Release();
  // Without a sound renderer the graph has no volume.
  auto* audio = Query<IBasicAudio>(graph, IID_IBasicAudio);
  EXPECT_EQ(E_NOTIMPL, audio->put_Volume(0));
  audio->Release();
  graph->Release();
  // And without the module there is no graph at all.
  platform::testing::SetModuleAbsent("quartz.dll", true);
  void* none = nullptr;
  EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder, &none));
  // Restores the module so later tests can create graphs again.
  platform::testing::ResetAbsences();
}

TEST_F(DirectShowTest, SoundWithoutATakerPlaysThroughTheMixer) {
  std::string path = Movie("sound.avi", 8, 6, 5, 10, true);
  IGraphBuilder* graph = NewGraph();
  // No renderer is added beforehand, so RenderFile builds the whole chain itself.
  ASSERT_EQ(S_OK, graph->RenderFile(Wide(path).c_str(), nullptr));
  std::vector<std::u16string> names;
  IEnumFilters* list = nullptr;
  graph->EnumFilters(&list);
  IBaseFilter* f = nullptr;
  while (list->Next(1, &f, nullptr) == S_OK) {
    FILTER_INFO info;
    f->QueryFilterInfo(&info);
    // QueryFilterInfo adds a reference to the graph it reports, released here.
    if (info.pGraph) info.pGraph->Release();
    names.emplace_back(info.achName);
    f->Release();
  }
  list->Release();
  // The source filter is named after the file path, followed by the default video and sound
  // renderers, in the order EnumFilters returns them.
  ASSERT_EQ(3u, names.size());
  EXPECT_EQ(Wide(path), names[0]);
  EXPECT_EQ(u"Video Renderer", names[1]);
  EXPECT_EQ(u"DirectSound Renderer", names[2]);

  auto* audio = Query<IBasicAudio>(graph, IID_IBasicAudio);
  // Volume is in hundredths of a decibel and may not exceed 0, so 1 is out of range; a balance
  // below -10000 is refused likewise.
  EXPECT_EQ(E_INVALIDARG, audio->put_Volume(1));
  EXPECT_EQ(E_INVALIDARG, audio->put_Balance(-10001));
  EXPECT_EQ(S_OK, audio->put_Volume(-600));
  LONG volume = 0;
  audio->get_Volume(&volume);
  EXPECT_EQ(-600, volume);
  // Back to full volume so the captured samples keep the amplitude the loud count below looks for.
  EXPECT_EQ(S_OK, audio->put_Volume(0));

  platform::testing::StartAudioCapture();
  auto* control = Query<IMediaControl>(graph, IID_IMediaControl);
  auto* events = Query<IMediaEvent>(graph, IID_IMediaEvent);
  ASSERT_EQ(S_OK, control->Run());
  LONG code = 0;
  ASSERT_EQ(S_OK, WaitDone(events, &code));
  EXPECT_EQ(EC_COMPLETE, code);
  // The capture is read after 300 more ms of clock time, which gives the mixer time to play what
  // remained.
  platform::testing::AdvanceClockMs(300);
  std::vector<std::int16_t> pcm = platform::testing::TakeCapturedAudio();
  platform::testing::StopAudioCapture();
  int loud = 0;
  for (std::int16_t s : pcm)
    if (s == 8000 || s == -8000) ++loud;
  // Half a second of the square wave at 44100 Hz in both channels.
  EXPECT_GT(loud, 40000);
  control->Release();
  events->Release();
  audio->Release();
  graph->Release();
}

// Encodes a 440 Hz stereo sine of amplitude 8000 at 44100 Hz and 128 kbit/s with LAME, then
// flushes the encoder's last frames and trims the buffer to the bytes written.
std::vector<BYTE> EncodeMp3(double seconds) {
  lame_global_flags* gf = lame_init();
  lame_set_in_samplerate(gf, 44100);
  lame_set_out_samplerate(gf, 44100);
  lame_set_num_channels(gf, 2);
  lame_set_brate(gf, 128);
  lame_init_params(gf);
  int n = static_cast<int>(44100 * seconds);
  std::vector<short> pcm(static_cast<std::size_t>(n) * 2);
  for (int i = 0; i < n; ++i)
    pcm[2 * i] = pcm[2 * i + 1] = static_cast<short>(8000 * std::sin(2 * M_PI * 440.0 * i / 44100));
  // One byte per input frame plus 16384 spare; at 128 kbit/s the encoder writes about 16,000 bytes
  // per second of 44,100 frames, so the buffer also leaves room for the flushed tail.
  std::vector<BYTE> out(static_cast<std::size_t>(n) + 16384);
  int a = lame_encode_buffer_interleaved(gf, pcm.data(), n, out.data(), static_cast<int>(out.size()));
  // The flush writes after the a bytes already encoded, into what remains of the buffer.
  int b = lame_encode_flush(gf, out.data() + a, static_cast<int>(out.size()) - a);
  out.resize(static_cast<std::size_t>(a + b));
  lame_close(gf);
  return out;
}

// Totals seen by the grabber's callback, guarded by mutex because Grab runs on the streaming
// thread.
struct Grabbed {
  std::mutex mutex;
  std::size_t bytes = 0;
  int samples = 0;
};
// Callback given to SetCallback with a Grabbed as context: adds each sample's data length and
// counts the sample.
HRESULT Grab(IMediaSample* sample, void* context) {
  auto* g = static_cast<Grabbed*>(context);
  std::lock_guard<std::mutex> hold(g->mutex);
  g->bytes += static_cast<std::size_t>(sample->GetActualDataLength());
  ++g->samples;
  return S_OK;
}

TEST_F(DirectShowTest, AMemoryReaderIsDecodedIntoTheGrabberAndTheRendererCanBeSwapped) {
  std::vector<BYTE> mp3 = EncodeMp3(1.0);
  // The stream serves the bytes of mp3, which must outlive the stream and the reader.
  T_CMemStream stream(mp3.data(), static_cast<LONGLONG>(mp3.size()));
  T_CMediaType streamType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Audio);
  HRESULT hr = S_OK;
  // The constructor reports failure through hr; the AddRef below gives the test its own reference,
  // released at the end.
  auto* reader = new T_CMemReader(&stream, &streamType, &hr);
  ASSERT_EQ(S_OK, hr);
  reader->AddRef();
  auto* grabber = new T_CSampleGrabber(nullptr, &hr);
  grabber->AddRef();
  T_CMediaType pcm(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  // Restricting the grabber to PCM audio means the reader's MPEG audio can reach it only after
  // decoding.
  ASSERT_EQ(S_OK, grabber->SetAcceptedMediaType(&pcm));
  IBaseFilter* null = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&null)));
  IGraphBuilder* graph = NewGraph();
  ASSERT_EQ(S_OK, graph->AddFilter(grabber, u"SampleGrabber"));
  ASSERT_EQ(S_OK, graph->AddFilter(reader, u"MemFile"));
  // Render builds the path from the reader's output pin through the grabber already in the graph
  // to a renderer the graph chooses.
  ASSERT_EQ(S_OK, graph->Render(reader->OutputPin()));
  // The null renderer is added only after Render, so Render could not have used it.
  ASSERT_EQ(S_OK, graph->AddFilter(null, u"File Renderer"));

  AM_MEDIA_TYPE connected{};
  ASSERT_EQ(S_OK, grabber->GetConnectedMediaType(&connected));
  ASSERT_TRUE(connected.formattype == FORMAT_WaveFormatEx);
  WAVEFORMATEX w{};
  std::memcpy(&w, connected.pbFormat, sizeof w);
  FreeMediaType(connected);
  EXPECT_EQ(1, w.wFormatTag);
  EXPECT_EQ(2, w.nChannels);
  EXPECT_EQ(44100u, w.nSamplesPerSec);
  // Format tag 1 is PCM; 2 channels of 16-bit samples give a block align of 4 bytes.
  EXPECT_EQ(4, w.nBlockAlign);

  // The graph chose a sound renderer behind the grabber: swap in the null one.
  IPin* grabberOut = grabber->OutputPin();
  IPin* rendererIn = nullptr;
  ASSERT_EQ(S_OK, grabberOut->ConnectedTo(&rendererIn));
  PIN_INFO info;
  rendererIn->QueryPinInfo(&info);
  FILTER_INFO finfo;
  info.pFilter->QueryFilterInfo(&finfo);
  EXPECT_EQ(std::u16string(u"DirectSound Renderer"), std::u16string(finfo.achName));
  // QueryPinInfo and QueryFilterInfo each hand out references, to the filter and to the graph,
  // which are released here.
  finfo.pGraph->Release();
  info.pFilter->Release();
  // Both ends are disconnected separately before the grabber's output is connected to the null
  // renderer's In pin.
  ASSERT_EQ(S_OK, grabberOut->Disconnect());
  ASSERT_EQ(S_OK, rendererIn->Disconnect());
  rendererIn->Release();
  IPin* nullIn = nullptr;
  ASSERT_EQ(S_OK, null->FindPin(u"In", &nullIn));
  ASSERT_EQ(S_OK, graph->Connect(grabberOut, nullIn));
  nullIn->Release();

  Grabbed grabbed;
  // Set before Run, so Grab sees every decoded sample.
  grabber->SetCallback(&Grab, &grabbed);
  auto* filter = Query<IMediaFilter>(graph, IID_IMediaFilter);
  filter->SetSyncSource(nullptr);
  auto* control = Query<IMediaControl>(graph, IID_IMediaControl);
  auto* events = Query<IMediaEvent>(graph, IID_IMediaEvent);
  ASSERT_EQ(S_OK, control->Run());
  LONG code = 0;
  ASSERT_EQ(S_OK, WaitDone(events, &code));
  EXPECT_EQ(EC_COMPLETE, code);
  // One second of stereo 16-bit sound, give or take the coder's padding.
  EXPECT_GE(grabbed.bytes, 44100u * 4);
  EXPECT_LE(grabbed.bytes, 44100u * 4 + 4 * 4608);
  control->Release();
  events->Release();
  filter->Release();
  graph->Release();
  // The test's own references from CoCreateInstance and AddRef are dropped after the graph is
  // released.
  null->Release();
  grabber->Release();
  reader->Release();
}

TEST_F(DirectShowTest, PinsRefuseWrongDirectionsTypesAndSecondConnections) {
  HRESULT hr = S_OK;
  auto* grabber = new T_CSampleGrabber(nullptr, &hr);
  grabber->AddRef();
  T_CMediaType video(MEDIATYPE_Video, MEDIASUBTYPE_RGB24);
  grabber->SetAcceptedMediaType(&video);
  std::vector<BYTE> bytes(100, 0);
  T_CMemStream stream(bytes.data(), 100);
  T_CMediaType streamType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Audio);
  auto* reader = new T_CMemReader(&stream, &streamType, &hr);
  reader->AddRef();
  // The reader offers MPEG audio stream data, and the grabber accepts only RGB24 video, so no type
  // agrees.
  EXPECT_EQ(VFW_E_NO_ACCEPTABLE_TYPES, reader->OutputPin()->Connect(grabber->InputPin(), nullptr));
  // Connect called on an input pin fails with E_FAIL; joining an output pin to another output pin
  // is E_INVALIDARG.
  EXPECT_EQ(E_FAIL, grabber->InputPin()->Connect(reader->OutputPin(), nullptr));
  EXPECT_EQ(E_INVALIDARG, reader->OutputPin()->Connect(grabber->OutputPin(), nullptr));
  IPin* none = nullptr;
  // An unconnected pin reports VFW_E_NOT_CONNECTED and sets the out pointer to null.
  EXPECT_EQ(VFW_E_NOT_CONNECTED, grabber->InputPin()->ConnectedTo(&none));
  EXPECT_EQ(nullptr, none);
  // The reader serves its bytes, shortened at the end.
  void* r = nullptr;
  ASSERT_EQ(S_OK, reader->OutputPin()->QueryInterface(IID_IAsyncReader, &r));
  auto* async = static_cast<IAsyncReader*>(r);
  BYTE buffer[16];
  // 84 + 16 = 100 reads exactly to the end, so S_OK; from 90 only 10 bytes remain, so S_FALSE; a
  // negative position is E_INVALIDARG.
  EXPECT_EQ(S_OK, async->SyncRead(84, 16, buffer));
  EXPECT_EQ(S_FALSE, async->SyncRead(90, 16, buffer));
  EXPECT_EQ(E_INVALIDARG, async->SyncRead(-1, 16, buffer));
  async->Release();
  grabber->Release();
  reader->Release();
}

}  // namespace
