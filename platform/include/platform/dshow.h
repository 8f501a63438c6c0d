// DirectShow, the part the engines use to play movies and to decode MPEG
// audio: the filter graph (CoCreateInstance(CLSID_FilterGraph)) with its
// builder, media control, seeking, events and basic audio; pins, media types
// and samples; the null renderer (CLSID_NullRenderer); and the base classes
// an engine derives its own filters from (T_CBaseFilter, T_CBaseRenderer,
// T_CBaseVideoRenderer) together with the memory stream, memory reader and
// sample grabber (T_CMemStream, T_CMemReader, T_CSampleGrabber).
//
// Files are read and decoded by FFmpeg: RenderFile opens any container and
// codec it reads, and offers the video as 24-bit RGB (VIDEOINFOHEADER,
// bottom-up rows) and the sound as 16-bit PCM. Render on a byte-stream pin
// (a memory reader) puts a decoder behind it. Unconnected streams end in the
// graph's own renderers: video is discarded, sound goes to the platform
// mixer. Every filter runs its streaming thread while the graph is paused or
// running; a renderer holds each sample until the graph's clock reaches the
// sample's time (at once when the graph has no clock: SetSyncSource(null)).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/mmsystem.h"
#include "platform/win32_gdi.h"
#include "platform/win32_kernel.h"
#include "platform/win32_types.h"

using WCHAR = char16_t;
using LPCWSTR = const WCHAR*;
using LPWSTR = WCHAR*;
using REFERENCE_TIME = LONGLONG;
using OAFilterState = LONG;
using OAHWND = LONG_PTR;

// ------------------------------------------------------------- results --
#define E_ABORT static_cast<HRESULT>(0x80004004u)
#define VFW_S_PARTIAL_RENDER static_cast<HRESULT>(0x00040242u)
#define VFW_E_INVALIDMEDIATYPE static_cast<HRESULT>(0x80040200u)
#define VFW_E_NOT_CONNECTED static_cast<HRESULT>(0x80040209u)
#define VFW_E_ALREADY_CONNECTED static_cast<HRESULT>(0x80040204u)
#define VFW_E_NO_ACCEPTABLE_TYPES static_cast<HRESULT>(0x80040207u)
#define VFW_E_NOT_STOPPED static_cast<HRESULT>(0x80040224u)
#define VFW_E_WRONG_STATE static_cast<HRESULT>(0x80040227u)
#define VFW_E_CANNOT_RENDER static_cast<HRESULT>(0x80040218u)
#define VFW_E_CANNOT_CONNECT static_cast<HRESULT>(0x80040217u)
#define VFW_E_TYPE_NOT_ACCEPTED static_cast<HRESULT>(0x8004022Au)
#define VFW_E_NOT_FOUND static_cast<HRESULT>(0x80040216u)
#define VFW_E_UNKNOWN_FILE_TYPE static_cast<HRESULT>(0x80040240u)
#define VFW_E_INVALID_FILE_FORMAT static_cast<HRESULT>(0x80040241u)
#define VFW_E_NOT_IN_GRAPH static_cast<HRESULT>(0x8004025Fu)
#define HRESULT_FROM_WIN32_FILE_NOT_FOUND static_cast<HRESULT>(0x80070002u)

// -------------------------------------------------------------- events --
#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03

// --------------------------------------------------------------- seeking --
#define AM_SEEKING_NoPositioning 0x0
#define AM_SEEKING_AbsolutePositioning 0x1
#define AM_SEEKING_RelativePositioning 0x2
#define AM_SEEKING_PositioningBitsMask 0x3
#define AM_SEEKING_CanSeekAbsolute 0x1
#define AM_SEEKING_CanSeekForwards 0x2
#define AM_SEEKING_CanSeekBackwards 0x4
#define AM_SEEKING_CanGetCurrentPos 0x8
#define AM_SEEKING_CanGetStopPos 0x10
#define AM_SEEKING_CanGetDuration 0x20

// ---------------------------------------------------------------- GUIDs --
extern const IID IID_IUnknown;
extern const CLSID CLSID_FilterGraph;
extern const CLSID CLSID_NullRenderer;
extern const IID IID_IGraphBuilder;
extern const IID IID_IFilterGraph;
extern const IID IID_IMediaControl;
extern const IID IID_IMediaSeeking;
extern const IID IID_IMediaEvent;
extern const IID IID_IMediaEventEx;
extern const IID IID_IMediaEventSink;
extern const IID IID_IBasicAudio;
extern const IID IID_IMediaFilter;
extern const IID IID_IBaseFilter;
extern const IID IID_IPersist;
extern const IID IID_IPin;
extern const IID IID_IMemInputPin;
extern const IID IID_IEnumPins;
extern const IID IID_IEnumFilters;
extern const IID IID_IReferenceClock;
extern const IID IID_IMediaSample;
extern const IID IID_IAsyncReader;
extern const GUID MEDIATYPE_Video;
extern const GUID MEDIATYPE_Audio;
extern const GUID MEDIATYPE_Stream;
extern const GUID MEDIASUBTYPE_RGB24;
extern const GUID MEDIASUBTYPE_PCM;
extern const GUID MEDIASUBTYPE_MPEG1Audio;
extern const GUID FORMAT_VideoInfo;
extern const GUID FORMAT_VideoInfo2;
extern const GUID FORMAT_WaveFormatEx;
extern const GUID FORMAT_None;
extern const GUID GUID_NULL;
extern const GUID TIME_FORMAT_MEDIA_TIME;

// ---------------------------------------------------------- media types --
struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;  // CoTaskMemAlloc'd
};

struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};

// Frees the format block (and the pUnk reference) of a media type.
void FreeMediaType(AM_MEDIA_TYPE& type);
// A deep copy: the format block is copied. False when it cannot be allocated.
bool CopyMediaType(AM_MEDIA_TYPE* to, const AM_MEDIA_TYPE* from);
// A media type made with CoTaskMemAlloc, and its release.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* from);
void DeleteMediaType(AM_MEDIA_TYPE* type);

// A media type that owns its format block.
class T_CMediaType : public AM_MEDIA_TYPE {
 public:
  T_CMediaType();
  T_CMediaType(const GUID& major, const GUID& sub);
  T_CMediaType(const AM_MEDIA_TYPE& other);
  T_CMediaType(const T_CMediaType& other);
  T_CMediaType& operator=(const AM_MEDIA_TYPE& other);
  T_CMediaType& operator=(const T_CMediaType& other);
  ~T_CMediaType();
  // Replaces the format block with a copy of `size` bytes. False when it
  // cannot be allocated.
  bool SetFormat(const GUID& formatType, const void* format, ULONG size);
  bool IsValid() const { return !(majortype == GUID_NULL); }
};

// ------------------------------------------------------------ interfaces --
struct IBaseFilter;
struct IFilterGraph;
struct IPin;

enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

struct PIN_INFO {
  IBaseFilter* pFilter;  // with a reference
  PIN_DIRECTION dir;
  WCHAR achName[128];
};

struct FILTER_INFO {
  WCHAR achName[128];
  IFilterGraph* pGraph;  // with a reference, or null
};

struct IReferenceClock : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* time) = 0;
};

struct IMediaSample : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) = 0;
  virtual LONG STDMETHODCALLTYPE GetSize() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsSyncPoint() = 0;
  virtual HRESULT STDMETHODCALLTYPE IsDiscontinuity() = 0;
  virtual LONG STDMETHODCALLTYPE GetActualDataLength() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) = 0;
};

struct IPin : IUnknown {
  // Output pins: connects to `receive` with `type` or, when null, the first
  // type of this pin that the other pin accepts.
  virtual HRESULT STDMETHODCALLTYPE Connect(IPin* receive, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE Disconnect() = 0;
  virtual HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) = 0;
  virtual HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndOfStream() = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginFlush() = 0;
  virtual HRESULT STDMETHODCALLTYPE EndFlush() = 0;
};

struct IMemInputPin : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReceiveCanBlock() = 0;
};

// A pull source: what a memory reader's output pin offers.
struct IAsyncReader : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SyncRead(LONGLONG position, LONG length, BYTE* buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE Length(LONGLONG* total, LONGLONG* available) = 0;
};

struct IEnumPins : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
};

struct IEnumFilters : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
};

struct IPersist : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) = 0;
};

struct IMediaFilter : IPersist {
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  // Samples of time t are shown at clock time start + t.
  virtual HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetState(DWORD timeoutMs, FILTER_STATE* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) = 0;
};

struct IBaseFilter : IMediaFilter {
  virtual HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
};

struct IFilterGraph : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* filter) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** filters) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
  virtual HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE Disconnect(IPin* pin) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() = 0;
};

struct IGraphBuilder : IFilterGraph {
  virtual HRESULT STDMETHODCALLTYPE Connect(IPin* out, IPin* in) = 0;
  // Connects the output pin onward until renderers: first to a free input
  // of a filter in the graph, else through a decoder or into a default
  // renderer.
  virtual HRESULT STDMETHODCALLTYPE Render(IPin* out) = 0;
  // Wide path (drive letters and backslashes as everywhere in the layer).
  // VFW_E_NOT_FOUND / HRESULT_FROM_WIN32_FILE_NOT_FOUND for a missing file,
  // VFW_E_UNKNOWN_FILE_TYPE when no demuxer reads it, VFW_E_CANNOT_RENDER
  // when no stream can be connected, VFW_S_PARTIAL_RENDER when some can.
  virtual HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR file, LPCWSTR playList) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** filter) = 0;
  virtual HRESULT STDMETHODCALLTYPE Abort() = 0;
};

struct IMediaControl : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Run() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetState(LONG timeoutMs, OAFilterState* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE StopWhenReady() = 0;
};

struct IMediaSeeking : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* duration) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* stop) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* current) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                                 DWORD stopFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* current, LONGLONG* stop) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRate(double rate) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRate(double* rate) = 0;
};

struct IMediaEvent : IUnknown {
  // E_ABORT when no event came within the time-out.
  virtual HRESULT STDMETHODCALLTYPE GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeoutMs) = 0;
  // S_OK with EC_COMPLETE, EC_ERRORABORT or EC_USERABORT once the graph
  // has finished; E_ABORT when the time-out ran out first
  // (INFINITE waits); VFW_E_WRONG_STATE when the graph is not running.
  virtual HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG timeoutMs, LONG* code) = 0;
  virtual HRESULT STDMETHODCALLTYPE FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IMediaEventEx : IMediaEvent {
  // Posts `message` (wParam 0, lParam `instance`) to the window for every
  // event queued; a null window stops the posting.
  virtual HRESULT STDMETHODCALLTYPE SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetNotifyFlags(LONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNotifyFlags(LONG* flags) = 0;
};

// What filters report to their graph.
struct IMediaEventSink : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

// Volume in hundredths of a decibel (-10000 silence .. 0 full), balance
// -10000 (left only) .. 10000 (right only). E_NOTIMPL when the graph plays
// no sound.
struct IBasicAudio : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE put_Volume(LONG volume) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Volume(LONG* volume) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Balance(LONG balance) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Balance(LONG* balance) = 0;
};

// --------------------------------------------------------- base classes --
class T_CBaseFilter;

// A pin of a T_CBaseFilter; its references are the filter's.
class T_CBasePin : public IPin, public IMemInputPin {
 public:
  T_CBasePin(T_CBaseFilter* filter, PIN_DIRECTION direction, const char16_t* name);
  virtual ~T_CBasePin();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE Connect(IPin* receive, const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE Disconnect() override;
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override;
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override;
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) override;
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
  HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return S_OK; }

  PIN_DIRECTION Direction() const { return direction_; }
  IPin* Connected() const { return connected_; }
  const T_CMediaType& MediaType() const { return type_; }
  T_CBaseFilter* Filter() const { return filter_; }
  // Types an output pin offers, in order of preference.
  std::vector<T_CMediaType> offered;

  // Output pins: hands a sample to the connected input (S_FALSE or an error
  // when it wants no more).
  HRESULT Deliver(IMediaSample* sample);
  HRESULT DeliverEndOfStream();
  HRESULT DeliverBeginFlush();
  HRESULT DeliverEndFlush();

 private:
  T_CBaseFilter* filter_;
  PIN_DIRECTION direction_;
  char16_t name_[128];
  IPin* connected_ = nullptr;
  IMemInputPin* connectedInput_ = nullptr;
  T_CMediaType type_;
};

// A filter: a state, a clock, a graph and its pins. New filters have no
// references (the graph they are added to holds them); the last Release
// deletes them. Derived filters answer the hooks below.
class T_CBaseFilter : public IBaseFilter {
 public:
  T_CBaseFilter(const CLSID& clsid, const char16_t* defaultName);
  virtual ~T_CBaseFilter();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
  HRESULT STDMETHODCALLTYPE GetState(DWORD timeoutMs, FILTER_STATE* state) override;
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override;
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override;
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;

  // Hooks for pins.
  virtual HRESULT CheckInputType(T_CBasePin* pin, const AM_MEDIA_TYPE* type);
  virtual HRESULT CompleteConnect(T_CBasePin* pin, const AM_MEDIA_TYPE* type);
  virtual void BreakConnect(T_CBasePin* pin);
  virtual HRESULT ReceiveSample(T_CBasePin* pin, IMediaSample* sample);
  virtual HRESULT ReceiveEndOfStream(T_CBasePin* pin);
  virtual void BeginFlushing(T_CBasePin* pin);
  virtual void EndFlushing(T_CBasePin* pin);
  // State changes, called after the state word has changed.
  virtual void OnStateChanged(FILTER_STATE from, FILTER_STATE to);

  FILTER_STATE State() const { return state_.load(std::memory_order_acquire); }
  REFERENCE_TIME StartTime() const { return start_.load(std::memory_order_acquire); }
  IReferenceClock* Clock() const { return clock_; }
  IFilterGraph* Graph() const { return graph_; }
  // Reports an event to the graph (nothing outside a graph).
  void NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
  const std::vector<T_CBasePin*>& Pins() const { return pins_; }

 protected:
  void AddPin(T_CBasePin* pin) { pins_.push_back(pin); }
  // Guards the filter's state against its streaming thread.
  std::mutex lock_;
  std::condition_variable changed_;

 private:
  std::atomic<ULONG> refs_{0};
  CLSID clsid_;
  std::atomic<FILTER_STATE> state_{State_Stopped};
  std::atomic<REFERENCE_TIME> start_{0};
  IReferenceClock* clock_ = nullptr;
  IFilterGraph* graph_ = nullptr;  // not counted: the graph holds the filter
  IMediaEventSink* sink_ = nullptr;
  char16_t name_[128];
  std::vector<T_CBasePin*> pins_;  // owned
};

// A renderer: one input pin; each sample waits for its time on the clock
// (while running; a paused renderer holds the sample), is handed to
// DoRenderSample, and the end of the stream is reported as EC_COMPLETE
// once the last sample has been shown.
class T_CBaseRenderer : public T_CBaseFilter {
 public:
  T_CBaseRenderer(const CLSID& clsid, const char16_t* name, LPUNKNOWN outer, HRESULT* result);
  ~T_CBaseRenderer() override;

  virtual HRESULT CheckMediaType(const T_CMediaType* type) = 0;
  virtual HRESULT SetMediaType(const T_CMediaType* type);
  virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;
  // How long before its time a sample is handed over (sound renderers
  // queue ahead of the mixer).
  virtual REFERENCE_TIME RenderLead() const { return 0; }

  HRESULT CheckInputType(T_CBasePin* pin, const AM_MEDIA_TYPE* type) override;
  HRESULT CompleteConnect(T_CBasePin* pin, const AM_MEDIA_TYPE* type) override;
  HRESULT ReceiveSample(T_CBasePin* pin, IMediaSample* sample) override;
  HRESULT ReceiveEndOfStream(T_CBasePin* pin) override;
  void BeginFlushing(T_CBasePin* pin) override;
  void EndFlushing(T_CBasePin* pin) override;
  void OnStateChanged(FILTER_STATE from, FILTER_STATE to) override;

  T_CBasePin* InputPin() const { return input_; }
  // Start time of the last sample shown (stream time, 100 ns).
  REFERENCE_TIME LastSampleTime() const { return lastTime_.load(std::memory_order_acquire); }
  bool EndReported() const { return endReported_.load(std::memory_order_acquire); }

 protected:
  // Waits until the sample of stream time t is due; false when the wait
  // was broken off (stop or flush).
  bool WaitForTime(REFERENCE_TIME t);

 private:
  T_CBasePin* input_;
  bool flushing_ = false;
  std::atomic<REFERENCE_TIME> lastTime_{0};
  std::atomic<bool> endReported_{false};
};

// The base video renderer: a renderer of video samples.
class T_CBaseVideoRenderer : public T_CBaseRenderer {
 public:
  T_CBaseVideoRenderer(const CLSID& clsid, const char16_t* name, LPUNKNOWN outer, HRESULT* result)
      : T_CBaseRenderer(clsid, name, outer, result) {}
};

// Bytes in memory that a memory reader serves. The bytes are borrowed.
class T_CMemStream {
 public:
  T_CMemStream(const BYTE* data, LONGLONG length) : data_(data), length_(length < 0 ? 0 : length) {}
  HRESULT Read(LONGLONG position, LONG length, BYTE* buffer) const;
  LONGLONG Size() const { return length_; }

 private:
  const BYTE* data_;
  LONGLONG length_;
};

// A source filter with one output pin that offers a T_CMemStream as the
// given byte-stream media type and serves it through IAsyncReader.
class T_CMemReader : public T_CBaseFilter, public IAsyncReader {
 public:
  T_CMemReader(T_CMemStream* stream, const AM_MEDIA_TYPE* type, HRESULT* result);
  ~T_CMemReader() override;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return T_CBaseFilter::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return T_CBaseFilter::Release(); }
  HRESULT STDMETHODCALLTYPE SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
  HRESULT STDMETHODCALLTYPE Length(LONGLONG* total, LONGLONG* available) override;
  IPin* OutputPin() const { return Pins()[0]; }

 private:
  T_CMemStream* stream_;
};

// Called on the streaming thread for every sample passing the grabber.
using T_SampleGrabberCallback = HRESULT (*)(IMediaSample* sample, void* context);

// An in-place filter with one input and one output: accepts only types
// that match the accepted type (major type, and subtype and format type
// unless GUID_NULL), passes every sample on, and hands it to the callback
// first.
class T_CSampleGrabber : public T_CBaseFilter {
 public:
  T_CSampleGrabber(IUnknown* outer, HRESULT* result);
  ~T_CSampleGrabber() override;
  HRESULT SetAcceptedMediaType(const AM_MEDIA_TYPE* type);
  HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type);
  HRESULT SetCallback(T_SampleGrabberCallback callback, void* context);
  IPin* InputPin() const { return Pins()[0]; }
  IPin* OutputPin() const { return Pins()[1]; }

  HRESULT CheckInputType(T_CBasePin* pin, const AM_MEDIA_TYPE* type) override;
  HRESULT CompleteConnect(T_CBasePin* pin, const AM_MEDIA_TYPE* type) override;
  void BreakConnect(T_CBasePin* pin) override;
  HRESULT ReceiveSample(T_CBasePin* pin, IMediaSample* sample) override;
  HRESULT ReceiveEndOfStream(T_CBasePin* pin) override;
  void BeginFlushing(T_CBasePin* pin) override;
  void EndFlushing(T_CBasePin* pin) override;

 private:
  T_CMediaType accepted_;
  T_SampleGrabberCallback callback_ = nullptr;
  void* context_ = nullptr;
};

// A sample over memory of its own (filters that make samples use it).
class T_CMediaSample : public IMediaSample {
 public:
  explicit T_CMediaSample(LONG size);
  virtual ~T_CMediaSample();
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override;
  LONG STDMETHODCALLTYPE GetSize() override { return size_; }
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return S_FALSE; }
  LONG STDMETHODCALLTYPE GetActualDataLength() override { return length_; }
  HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) override;
  void SetTime(REFERENCE_TIME start, REFERENCE_TIME end) {
    start_ = start;
    end_ = end;
    timed_ = true;
  }
  bool Valid() const { return data_ != nullptr; }

 private:
  std::atomic<ULONG> refs_{1};
  BYTE* data_;
  LONG size_;
  LONG length_;
  REFERENCE_TIME start_ = 0, end_ = 0;
  bool timed_ = false;
};
