// The filter graph manager: holds the filters in the order they were added,
// builds connections (Connect, Render, RenderFile), moves every filter
// through stopped, paused and running with one clock, answers the seeking
// and basic-audio questions for the whole graph, and queues the filters'
// events (EC_COMPLETE once every renderer has ended).
#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <new>
#include <set>
#include <sys/stat.h>

#include "kernel/clock.h"
#include "kernel/path_map.h"
#include "media/media_internal.h"
#include "platform/cp932.h"
#include "platform/win32_wide.h"
#include "platform/win32_user.h"

namespace platform::media {
namespace {

// A reference clock that reads the platform clock. Its only instance is the static one in
// SystemClock, so it has no reference count and is never freed.
class PlatformClock final : public IReferenceClock {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IReferenceClock || iid == IID_IUnknown) {
      *out = static_cast<IReferenceClock*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // AddRef and Release return fixed numbers and count nothing. The one static instance lives for
  // the whole program, so no Release can bring it to zero.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // NowUs gives microseconds, and times 10 that becomes 100-nanosecond REFERENCE_TIME units; for
  // example, 1,500,000 µs becomes 15,000,000, which is 1.5 s.
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* time) override {
    if (!time) return E_POINTER;
    *time = static_cast<REFERENCE_TIME>(platform::clock::NowUs()) * 10;
    return S_OK;
  }
};

using FilterEnumerator = ComEnumerator<IEnumFilters, IBaseFilter, IID_IEnumFilters>;

// One queued notification. GetEvent hands these out oldest first, and WaitForCompletion looks at
// completion_ instead of this queue.
struct Event {
  LONG code;
  LONG_PTR param1, param2;
};

// Each pin from Next arrives counted. Pins of the other direction are released at once, and the
// ones kept must later go through ReleaseAll. A filter whose EnumPins fails gives an empty list.
std::vector<IPin*> PinsOf(IBaseFilter* filter, PIN_DIRECTION direction) {
  std::vector<IPin*> out;
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins))) return out;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction) out.push_back(pin);
    else pin->Release();
  }
  pins->Release();
  return out;
}

void ReleaseAll(std::vector<IPin*>& pins) {
  for (IPin* p : pins) p->Release();
  pins.clear();
}

// ConnectedTo returns a counted peer on S_OK. Only the yes or no is wanted, so the peer is
// released straight away.
bool IsConnected(IPin* pin) {
  IPin* other = nullptr;
  if (pin->ConnectedTo(&other) != S_OK) return false;
  other->Release();
  return true;
}

// One object answers for every graph interface, and all of them share a single reference count, so
// a pointer obtained through any interface keeps the whole graph alive.
class FilterGraph final : public IGraphBuilder,
                          public IMediaControl,
                          public IMediaSeeking,
                          public IMediaEventEx,
                          public IBasicAudio,
                          public IMediaFilter,
                          public IMediaEventSink {
 public:
  // Every filter added gets the platform clock from the start, through AddFilter's SetSyncSource,
  // until SetSyncSource replaces it.
  FilterGraph() { clock_ = SystemClock(); }

  // ------------------------------------------------------------ IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // IUnknown and IFilterGraph both resolve to the IGraphBuilder base, so every IUnknown query
    // returns the same pointer.
    if (iid == IID_IUnknown || iid == IID_IGraphBuilder || iid == IID_IFilterGraph)
      *out = static_cast<IGraphBuilder*>(this);
    else if (iid == IID_IMediaControl) *out = static_cast<IMediaControl*>(this);
    else if (iid == IID_IMediaSeeking) *out = static_cast<IMediaSeeking*>(this);
    else if (iid == IID_IMediaEvent || iid == IID_IMediaEventEx) *out = static_cast<IMediaEventEx*>(this);
    else if (iid == IID_IBasicAudio) *out = static_cast<IBasicAudio*>(this);
    else if (iid == IID_IMediaFilter || iid == IID_IPersist) *out = static_cast<IMediaFilter*>(this);
    else if (iid == IID_IMediaEventSink) *out = static_cast<IMediaEventSink*>(this);
    else return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // The last Release stops, disconnects and releases every filter through Teardown before the
  // graph deletes itself.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) {
      Teardown();
      delete this;
    }
    return n;
  }

  // -------------------------------------------------------- IFilterGraph
  HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* filter, LPCWSTR name) override {
    if (!filter) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(graphLock_);
    // The same filter is never listed twice. The graph holds exactly one reference per listed
    // filter, taken just below.
    if (std::find(filters_.begin(), filters_.end(), filter) != filters_.end()) return VFW_E_WRONG_STATE;
    filters_.push_back(filter);
    filter->AddRef();
    filter->JoinFilterGraph(this, name);
    filter->SetSyncSource(clock_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* filter) override {
    std::lock_guard<std::recursive_mutex> hold(graphLock_);
    auto at = std::find(filters_.begin(), filters_.end(), filter);
    if (at == filters_.end()) return VFW_E_NOT_FOUND;
    // The filter is stopped and unwired while it is still listed. The graph's reference is dropped
    // last, so every call before it runs on a live filter.
    filter->Stop();
    DisconnectAll(filter);
    filters_.erase(at);
    filter->JoinFilterGraph(nullptr, nullptr);
    filter->Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** filters) override {
    if (!filters) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(graphLock_);
    *filters = new (std::nothrow) FilterEnumerator(filters_);
    return *filters ? S_OK : E_OUTOFMEMORY;
  }
  // Names are compared exactly, and in the order the filters were added, so the first match wins.
  // QueryFilterInfo hands back a counted graph pointer, which is released at once. The filter
  // found is returned with a reference for the caller.
  HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR name, IBaseFilter** filter) override {
    if (!name || !filter) return E_POINTER;
    *filter = nullptr;
    std::lock_guard<std::recursive_mutex> hold(graphLock_);
    for (IBaseFilter* f : filters_) {
      FILTER_INFO info;
      f->QueryFilterInfo(&info);
      if (info.pGraph) info.pGraph->Release();
      std::u16string a(info.achName), b(name);
      if (a == b) {
        *filter = f;
        f->AddRef();
        return S_OK;
      }
    }
    return VFW_E_NOT_FOUND;
  }
  // Like Disconnect below, this works only while the graph is stopped, and the pin decides on the
  // type.
  HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) override {
    if (!out || !in) return E_POINTER;
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    return out->Connect(in, type);
  }
  HRESULT STDMETHODCALLTYPE Disconnect(IPin* pin) override {
    if (!pin) return E_POINTER;
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    return pin->Disconnect();
  }
  HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return SetSyncSource(SystemClock()); }

  // ------------------------------------------------------- IGraphBuilder
  HRESULT STDMETHODCALLTYPE Connect(IPin* out, IPin* in) override {
    if (!out || !in) return E_POINTER;
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    std::lock_guard<std::recursive_mutex> hold(graphLock_);
    // A direct connection is tried first. Only when that fails is the byte-stream path tried.
    if (out->Connect(in, nullptr) == S_OK) return S_OK;
    // A byte stream goes through a decoder first.
    T_CBaseFilter* decoder = AddDecoderBehind(out);
    if (!decoder) return VFW_E_CANNOT_CONNECT;
    // Pins()[1] is the decoder's "Out" pin, because StreamDecoder adds "In" first and "Out"
    // second.
    HRESULT hr = decoder->Pins()[1]->Connect(in, nullptr);
    // RemoveFilter also undoes the link from `out` to the decoder's input, so a failed attempt
    // leaves `out` free.
    if (FAILED(hr)) RemoveFilter(decoder);
    return SUCCEEDED(hr) ? S_OK : VFW_E_CANNOT_CONNECT;
  }

  HRESULT STDMETHODCALLTYPE Render(IPin* out) override {
    if (!out) return E_POINTER;
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    std::lock_guard<std::recursive_mutex> hold(graphLock_);
    PIN_DIRECTION d;
    if (FAILED(out->QueryDirection(&d)) || d != PINDIR_OUTPUT) return E_INVALIDARG;
    if (IsConnected(out)) return VFW_E_ALREADY_CONNECTED;
    // Depth 0 starts the chain. RenderPin gives up beyond depth 8, which bounds how long a chain
    // of filters can grow.
    return RenderPin(out, 0);
  }

  HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR file, LPCWSTR) override {
    if (!file) return E_POINTER;
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    IBaseFilter* source = nullptr;
    HRESULT hr = AddSourceFilter(file, file, &source);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::recursive_mutex> hold(graphLock_);
    std::vector<IPin*> outs = PinsOf(source, PINDIR_OUTPUT);
    int rendered = 0;
    for (IPin* p : outs)
      if (SUCCEEDED(RenderPin(p, 0))) ++rendered;
    std::size_t streams = outs.size();
    ReleaseAll(outs);
    if (rendered == 0) {
      RemoveFilter(source);
      // Two releases are needed: RemoveFilter drops the graph's reference, and this one drops the
      // reference AddSourceFilter handed back.
      source->Release();
      return VFW_E_CANNOT_RENDER;
    }
    source->Release();
    // For example, a source with two pins where only the sound is rendered gives
    // VFW_S_PARTIAL_RENDER.
    return static_cast<std::size_t>(rendered) == streams ? S_OK : VFW_S_PARTIAL_RENDER;
  }

  HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** filter) override {
    if (!file || !filter) return E_POINTER;
    *filter = nullptr;
    std::string utf8, cp932, posix;
    // The name goes UTF-16, then UTF-8, then CP932, then through the path map to a host path. If
    // any step fails, the result is file-not-found, the same as for a missing file.
    if (!platform::Utf16ToUtf8(file, utf8) || !platform::TryUtf8ToCp932(utf8, cp932) ||
        !platform::kernel::MapPath(cp932, posix))
      return HRESULT_FROM_WIN32_FILE_NOT_FOUND;
    struct stat st{};
    // Directories and other non-regular files are turned away before any demuxer opens them.
    if (::stat(posix.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return HRESULT_FROM_WIN32_FILE_NOT_FOUND;
    HRESULT hr = S_OK;
    T_CBaseFilter* source = CreateFileSource(posix, name, &hr);
    if (!source) return hr;
    hr = AddFilter(source, name);
    if (FAILED(hr)) {
      source->AddRef();
      source->Release();
      return hr;
    }
    // This reference belongs to the caller. The graph keeps its own from AddFilter.
    source->AddRef();
    *filter = source;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Abort() override { return S_OK; }

  // ------------------------------------------------------- IMediaControl
  HRESULT STDMETHODCALLTYPE Run() override {
    std::lock_guard<std::recursive_mutex> hold(graphLock_);
    if (state_ == State_Running) return S_OK;
    // Starting from stopped goes through pause first. That counts the renderers, gives the sources
    // their play range and starts their threads.
    if (state_ == State_Stopped) PauseFilters();
    REFERENCE_TIME now = Now();
    // runStart_ is the clock time at which stream time 0 fell. For example, after a pause at
    // stream time 3 s, resuming at clock 100 s gives 97 s, so stream time carries on from 3 s.
    runStart_ = now - pausedAt_;
    for (IBaseFilter* f : RenderersFirst()) f->Run(runStart_);
    state_ = State_Running;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Pause() override {
    std::lock_guard<std::recursive_mutex> hold(graphLock_);
    if (state_ == State_Paused) return S_OK;
    if (state_ == State_Running) {
      // The stream time reached is kept so that a later Run can pick up from it.
      pausedAt_ = Now() - runStart_;
      for (IBaseFilter* f : RenderersFirst()) f->Pause();
      state_ = State_Paused;
      return S_OK;
    }
    PauseFilters();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    std::lock_guard<std::recursive_mutex> hold(graphLock_);
    if (state_ == State_Stopped) return S_OK;
    // The position is read before StopFilters, because that call clears the state and the
    // completion that CurrentPosition relies on.
    REFERENCE_TIME at = CurrentPosition();
    StopFilters();
    // Playing again goes on from where it stopped.
    start_ = at;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetState(LONG, OAFilterState* state) override {
    if (!state) return E_POINTER;
    *state = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE StopWhenReady() override { return Stop(); }

  // ------------------------------------------------------- IMediaSeeking
  HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) override {
    if (!capabilities) return E_POINTER;
    *capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                    AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* format) override {
    if (!format) return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* format) override {
    if (!format) return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* duration) override {
    if (!duration) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(graphLock_);
    // Without any SampleSource filter there is no time line, so every seeking query returns
    // E_NOTIMPL.
    if (!HasSource()) return E_NOTIMPL;
    *duration = Duration();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* stop) override {
    if (!stop) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(graphLock_);
    if (!HasSource()) return E_NOTIMPL;
    *stop = StopPosition();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* current) override {
    if (!current) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(graphLock_);
    if (!HasSource()) return E_NOTIMPL;
    *current = CurrentPosition();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                         DWORD stopFlags) override {
    DWORD cm = currentFlags & AM_SEEKING_PositioningBitsMask, sm = stopFlags & AM_SEEKING_PositioningBitsMask;
    if ((cm && !current) || (sm && !stop)) return E_POINTER;
    // Positioning value 3 is outside the no-change, absolute and relative modes, so it is
    // rejected.
    if (cm == 3 || sm == 3) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> hold(graphLock_);
    if (!HasSource()) return E_NOTIMPL;
    if (sm) {
      // A relative stop counts from the current stop, and the result is clamped to the duration.
      // For example, with a duration of 10 s and no stop set, a relative stop of -2 s gives 8 s.
      REFERENCE_TIME s = sm == AM_SEEKING_AbsolutePositioning ? *stop : StopPosition() + *stop;
      stop_ = std::clamp<REFERENCE_TIME>(s, 0, Duration());
      stopSet_ = true;
    }
    if (!cm) {
      // When only the stop moves, the sources get the new range with no restart. Their threads
      // read the stop as they go.
      for (SampleSource* s : Sources()) s->SetPlayRange(start_, StopPosition());
      return S_OK;
    }
    REFERENCE_TIME c = cm == AM_SEEKING_AbsolutePositioning ? *current : CurrentPosition() + *current;
    // For example, a relative +5 s at position 8 s of a 10 s file is clamped to 10 s.
    c = std::clamp<REFERENCE_TIME>(c, 0, Duration());
    // Filters restart from the new place in the state they were in.
    FILTER_STATE was = state_;
    // Stopping joins the source threads. The Pause or Run that follows re-seeks them to start_
    // through PauseFilters, and the recursive lock lets those calls take graphLock_ again.
    if (was != State_Stopped) StopFilters();
    start_ = c;
    if (was == State_Paused) Pause();
    if (was == State_Running) Run();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* current, LONGLONG* stop) override {
    std::lock_guard<std::recursive_mutex> hold(graphLock_);
    if (!HasSource()) return E_NOTIMPL;
    if (current) *current = CurrentPosition();
    if (stop) *stop = StopPosition();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetRate(double rate) override { return rate == 1.0 ? S_OK : E_INVALIDARG; }
  HRESULT STDMETHODCALLTYPE GetRate(double* rate) override {
    if (!rate) return E_POINTER;
    *rate = 1.0;
    return S_OK;
  }

  // --------------------------------------------------------- IMediaEvent
  HRESULT STDMETHODCALLTYPE GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeoutMs) override {
    if (!code || !param1 || !param2) return E_POINTER;
    // The wait and the pop take the event lock separately, so the queue is checked again before it
    // is popped.
    bool got = WaitFor(timeoutMs, [this] { return !events_.empty(); });
    std::lock_guard<std::mutex> hold(eventLock_);
    if (!got || events_.empty()) return E_ABORT;
    *code = events_.front().code;
    *param1 = events_.front().param1;
    *param2 = events_.front().param2;
    events_.pop_front();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG timeoutMs, LONG* code) override {
    if (!code) return E_POINTER;
    *code = 0;
    // The wait is for the first of EC_COMPLETE, EC_ERRORABORT or EC_USERABORT, and that event
    // stays in the queue for GetEvent.
    if (state_ != State_Running) return VFW_E_WRONG_STATE;
    if (!WaitFor(timeoutMs, [this] { return completion_ != 0; })) return E_ABORT;
    *code = completion_.load();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance) override {
    std::lock_guard<std::mutex> hold(eventLock_);
    notifyWindow_ = window;
    notifyMessage_ = message;
    notifyInstance_ = instance;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetNotifyFlags(LONG flags) override {
    // Flag 1 stops window messages, because Notify posts only when the flags are 0.
    if (flags != 0 && flags != 1) return E_INVALIDARG;
    notifyFlags_ = flags;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetNotifyFlags(LONG* flags) override {
    if (!flags) return E_POINTER;
    *flags = notifyFlags_;
    return S_OK;
  }

  // ----------------------------------------------------- IMediaEventSink
  HRESULT STDMETHODCALLTYPE Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override {
    std::unique_lock<std::mutex> hold(eventLock_);
    if (code == EC_COMPLETE) {
      // One EC_COMPLETE for the graph, once every renderer has ended.
      ended_.insert(param2);
      if (ended_.size() < renderers_ || completion_) return S_OK;
      param2 = 0;
    }
    if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT)
      if (!completion_) completion_ = code;
    events_.push_back({code, param1, param2});
    HWND window = reinterpret_cast<HWND>(notifyWindow_);
    UINT message = static_cast<UINT>(notifyMessage_);
    LPARAM instance = notifyInstance_;
    bool post = window && notifyFlags_ == 0;
    // The window values are copied under the lock, and the message is posted only after it is
    // released.
    hold.unlock();
    eventChanged_.notify_all();
    if (post) PostMessageA(window, message, 0, instance);
    return S_OK;
  }

  // --------------------------------------------------------- IBasicAudio
  HRESULT STDMETHODCALLTYPE put_Volume(LONG volume) override {
    // The volume must be between -10000 and 0. It is given to every SoundOutput filter, and
    // get_Volume reads it back from the first one added.
    if (volume < -10000 || volume > 0) return E_INVALIDARG;
    auto outputs = SoundOutputs();
    if (outputs.empty()) return E_NOTIMPL;
    for (SoundOutput* o : outputs) o->SetVolume(volume);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Volume(LONG* volume) override {
    if (!volume) return E_POINTER;
    auto outputs = SoundOutputs();
    if (outputs.empty()) return E_NOTIMPL;
    *volume = outputs.front()->Volume();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Balance(LONG balance) override {
    if (balance < -10000 || balance > 10000) return E_INVALIDARG;
    auto outputs = SoundOutputs();
    if (outputs.empty()) return E_NOTIMPL;
    for (SoundOutput* o : outputs) o->SetBalance(balance);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Balance(LONG* balance) override {
    if (!balance) return E_POINTER;
    auto outputs = SoundOutputs();
    if (outputs.empty()) return E_NOTIMPL;
    *balance = outputs.front()->Balance();
    return S_OK;
  }

  // -------------------------------------------------------- IMediaFilter
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_FilterGraph;
    return S_OK;
  }
  // The start time passed in is ignored, and the graph takes its own from the clock.
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override { return Run(); }
  HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE* state) override {
    if (!state) return E_POINTER;
    *state = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override {
    std::lock_guard<std::recursive_mutex> hold(graphLock_);
    // The clock is kept without a reference of its own. It may be null, and then CurrentPosition
    // falls back to the renderers' sample times.
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    clock_ = clock;
    for (IBaseFilter* f : filters_) f->SetSyncSource(clock);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override {
    if (!clock) return E_POINTER;
    *clock = clock_;
    if (clock_) clock_->AddRef();
    return S_OK;
  }

 private:
  REFERENCE_TIME Now() const {
    REFERENCE_TIME t = 0;
    if (clock_) clock_->GetTime(&t);
    return t;
  }

  // Runs under eventLock_. A timeout of 0 checks once, and a negative timeout waits with no limit.
  // A positive timeout is turned into microseconds for a VirtualDeadline and checked about every 1
  // ms with the lock released. A condition that turns true just as the deadline expires still
  // counts.
  template <typename Ready>
  bool WaitFor(LONG timeoutMs, Ready ready) {
    std::unique_lock<std::mutex> hold(eventLock_);
    if (ready()) return true;
    if (timeoutMs == 0) return false;
    if (timeoutMs < 0) {
      eventChanged_.wait(hold, ready);
      return true;
    }
    platform::clock::VirtualDeadline deadline(static_cast<std::uint64_t>(timeoutMs) * 1000);
    while (!ready()) {
      hold.unlock();
      bool expired = deadline.Expired();
      hold.lock();
      if (ready()) return true;
      if (expired) return false;
      eventChanged_.wait_for(hold, std::chrono::milliseconds(1));
    }
    return true;
  }

  // Sources are the filters that cast to SampleSource, taken in the order they were added.
  std::vector<SampleSource*> Sources() const {
    std::vector<SampleSource*> out;
    for (IBaseFilter* f : filters_)
      if (auto* s = dynamic_cast<SampleSource*>(f)) out.push_back(s);
    return out;
  }
  bool HasSource() const { return !Sources().empty(); }
  REFERENCE_TIME Duration() const {
    REFERENCE_TIME d = 0;
    for (SampleSource* s : Sources()) d = std::max(d, s->Duration());
    return d;
  }
  // Until a stop is set, the stop is the duration of the longest source.
  REFERENCE_TIME StopPosition() const { return stopSet_ ? stop_ : Duration(); }

  REFERENCE_TIME CurrentPosition() const {
    REFERENCE_TIME stop = StopPosition();
    // Once EC_COMPLETE has been sent, the position reads as the stop.
    if (completion_ == EC_COMPLETE) return stop;
    REFERENCE_TIME elapsed = 0;
    if (clock_) {
      if (state_ == State_Running) elapsed = Now() - runStart_;
      else if (state_ == State_Paused) elapsed = pausedAt_;
    } else {
      for (IBaseFilter* f : filters_)
        if (auto* r = dynamic_cast<T_CBaseRenderer*>(f)) elapsed = std::max(elapsed, r->LastSampleTime());
    }
    // For example, start_ 2 s with 3 s elapsed and the stop at 10 s gives 5 s. The upper bound is
    // never below start_, even when the stop is set earlier than it.
    return std::clamp<REFERENCE_TIME>(start_ + std::max<REFERENCE_TIME>(elapsed, 0), 0, std::max(stop, start_));
  }

  // Renderers first, so their waits end before sources stop their threads.
  std::vector<IBaseFilter*> RenderersFirst() const {
    // Filters with no output pins come first, in the order they were added, and then the rest in
    // that order.
    std::vector<IBaseFilter*> out;
    for (IBaseFilter* f : filters_) {
      std::vector<IPin*> outs = PinsOf(f, PINDIR_OUTPUT);
      if (outs.empty()) out.push_back(f);
      ReleaseAll(outs);
    }
    for (IBaseFilter* f : filters_)
      if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
    return out;
  }

  void PauseFilters() {
    std::size_t count = 0;
    for (IBaseFilter* f : filters_) {
      std::vector<IPin*> outs = PinsOf(f, PINDIR_OUTPUT);
      std::vector<IPin*> ins = PinsOf(f, PINDIR_INPUT);
      // The filters counted are those with a connected input and no connected output. Notify waits
      // for this many EC_COMPLETE events.
      bool connectedIn = std::any_of(ins.begin(), ins.end(), IsConnected);
      bool anyOutConnected = std::any_of(outs.begin(), outs.end(), IsConnected);
      // Renderers, and in-place filters at the end of a chain, report EC_COMPLETE.
      if (connectedIn && !anyOutConnected) ++count;
      ReleaseAll(outs);
      ReleaseAll(ins);
    }
    {
      std::lock_guard<std::mutex> hold(eventLock_);
      renderers_ = count;
      ended_.clear();
      completion_ = 0;
    }
    // Sources receive their range before Pause. Leaving the stopped state is when they seek to
    // start_ and start their threads.
    for (SampleSource* s : Sources()) s->SetPlayRange(start_, StopPosition());
    pausedAt_ = 0;
    for (IBaseFilter* f : RenderersFirst()) f->Pause();
    state_ = State_Paused;
  }

  void StopFilters() {
    // The filters stop before the state turns to stopped, and completion is cleared after it, so
    // the next run waits for a fresh set of EC_COMPLETE events.
    for (IBaseFilter* f : RenderersFirst()) f->Stop();
    state_ = State_Stopped;
    pausedAt_ = 0;
    std::lock_guard<std::mutex> hold(eventLock_);
    completion_ = 0;
    ended_.clear();
  }

  std::vector<SoundOutput*> SoundOutputs() {
    // The IBasicAudio methods hold no lock of their own, so the lock is taken here.
    std::lock_guard<std::recursive_mutex> hold(graphLock_);
    std::vector<SoundOutput*> out;
    for (IBaseFilter* f : filters_)
      if (auto* o = dynamic_cast<SoundOutput*>(f)) out.push_back(o);
    return out;
  }

  T_CBaseFilter* AddDecoderBehind(IPin* out) {
    // A type carrying only MEDIATYPE_Stream asks whether the pin offers a byte stream, without
    // naming any subtype.
    AM_MEDIA_TYPE probe{};
    probe.majortype = MEDIATYPE_Stream;
    if (out->QueryAccept(&probe) != S_OK) return nullptr;
    T_CBaseFilter* decoder = CreateStreamDecoder();
    if (!decoder) return nullptr;
    AddFilter(decoder, u"Stream Decoder");
    // Pins()[0] is the decoder's "In" pin. Connecting to it opens the demuxer through the pin's
    // IAsyncReader, and a failure removes the decoder again.
    if (out->Connect(decoder->Pins()[0], nullptr) != S_OK) {
      RemoveFilter(decoder);
      return nullptr;
    }
    return decoder;
  }

  // Connects `out` to a free input of the graph's filters, else through a
  // decoder, else to a new default renderer; then renders onward.
  HRESULT RenderPin(IPin* out, int depth) {
    if (depth > 8) return VFW_E_CANNOT_RENDER;
    // The filters are copied first because rendering onward adds filters to filters_ while this
    // loop is still walking it.
    std::vector<IBaseFilter*> present = filters_;
    for (IBaseFilter* f : present) {
      std::vector<IPin*> ins = PinsOf(f, PINDIR_INPUT);
      for (IPin* in : ins) {
        // Inputs that are already in use are skipped. The first input that accepts `out` ends the
        // search, and rendering goes on from that filter's outputs.
        if (IsConnected(in) || out->Connect(in, nullptr) != S_OK) continue;
        ReleaseAll(ins);
        return RenderOutputsOf(f, depth);
      }
      ReleaseAll(ins);
    }
    if (T_CBaseFilter* decoder = AddDecoderBehind(out)) return RenderOutputsOf(decoder, depth);
    AM_MEDIA_TYPE video{}, sound{};
    video.majortype = MEDIATYPE_Video;
    sound.majortype = MEDIATYPE_Audio;
    T_CBaseFilter* renderer = nullptr;
    const char16_t* name = nullptr;
    // Video is asked before sound. A pin that takes neither cannot be rendered.
    if (out->QueryAccept(&video) == S_OK) {
      renderer = CreateDefaultVideoRenderer();
      name = u"Video Renderer";
    } else if (out->QueryAccept(&sound) == S_OK) {
      renderer = CreateAudioRenderer();
      name = u"DirectSound Renderer";
    }
    if (!renderer) return VFW_E_CANNOT_RENDER;
    AddFilter(renderer, name);
    if (out->Connect(renderer->Pins()[0], nullptr) != S_OK) {
      RemoveFilter(renderer);
      return VFW_E_CANNOT_RENDER;
    }
    return S_OK;
  }

  // A failure on any output makes the result VFW_S_PARTIAL_RENDER. That is still a success code,
  // so RenderFile counts the pin as rendered.
  HRESULT RenderOutputsOf(IBaseFilter* filter, int depth) {
    std::vector<IPin*> outs = PinsOf(filter, PINDIR_OUTPUT);
    HRESULT result = S_OK;
    for (IPin* o : outs)
      if (!IsConnected(o) && FAILED(RenderPin(o, depth + 1))) result = VFW_S_PARTIAL_RENDER;
    ReleaseAll(outs);
    return result;
  }

  void DisconnectAll(IBaseFilter* filter) {
    for (PIN_DIRECTION d : {PINDIR_INPUT, PINDIR_OUTPUT}) {
      std::vector<IPin*> pins = PinsOf(filter, d);
      for (IPin* p : pins) {
        IPin* other = nullptr;
        // Both ends are disconnected, the peer first, so that no pin is left pointing at a pin
        // that has gone.
        if (p->ConnectedTo(&other) == S_OK) {
          other->Disconnect();
          other->Release();
        }
        p->Disconnect();
      }
      ReleaseAll(pins);
    }
  }

  void Teardown() {
    std::lock_guard<std::recursive_mutex> hold(graphLock_);
    // Every filter is stopped and unwired before any is released, so none is freed while another
    // filter is still connected to it.
    StopFilters();
    for (IBaseFilter* f : filters_) DisconnectAll(f);
    for (IBaseFilter* f : filters_) {
      f->JoinFilterGraph(nullptr, nullptr);
      f->Release();
    }
    filters_.clear();
  }

  // The count starts at 1, which is the creation reference CreateFilterGraphObject gives back.
  std::atomic<ULONG> refs_{1};
  std::recursive_mutex graphLock_;
  std::vector<IBaseFilter*> filters_;  // in the order they were added
  IReferenceClock* clock_ = nullptr;   // the platform clock (uncounted) or null
  // The state is atomic because ConnectDirect, Disconnect, GetState and WaitForCompletion read it
  // without the graph lock.
  std::atomic<FILTER_STATE> state_{State_Stopped};
  REFERENCE_TIME runStart_ = 0;  // clock time of stream time 0
  REFERENCE_TIME pausedAt_ = 0;  // stream time reached when paused
  REFERENCE_TIME start_ = 0;     // media time where playing starts
  REFERENCE_TIME stop_ = 0;
  bool stopSet_ = false;

  std::mutex eventLock_;
  std::condition_variable eventChanged_;
  std::deque<Event> events_;
  // Holds the param2 values of the renderers that have sent EC_COMPLETE since the last pause from
  // stopped, or the last stop.
  std::set<LONG_PTR> ended_;
  std::size_t renderers_ = 0;
  // Written under the event lock by the streaming thread's EC_COMPLETE;
  // read without it by the position, which runs under the graph lock.
  std::atomic<LONG> completion_{0};
  OAHWND notifyWindow_ = 0;
  LONG notifyMessage_ = 0;
  LONG_PTR notifyInstance_ = 0;
  LONG notifyFlags_ = 0;
};

}  // namespace

IReferenceClock* SystemClock() {
  // A function-local static, built on the first call and shared by every graph.
  static PlatformClock clock;
  return &clock;
}

HRESULT CreateFilterGraphObject(REFIID iid, void** out) {
  auto* graph = new (std::nothrow) FilterGraph();
  if (!graph) return E_OUTOFMEMORY;
  // On success, QueryInterface adds the caller's reference, and the Release below drops the
  // creation one, so the caller holds the only reference. On failure, that Release tears the graph
  // down.
  HRESULT hr = graph->QueryInterface(iid, out);
  graph->Release();
  return hr;
}

}  // namespace platform::media
