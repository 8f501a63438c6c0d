// The DirectShow base classes of the stand-in: media types, samples, pins,
// the base filter and the base renderer, the memory stream and reader, and
// the sample grabber.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "kernel/clock.h"
#include "media/media_internal.h"
#include "platform/dshow.h"

namespace {

// Copies at most 127 units and always terminates the name. A null source gives an empty name.
void CopyName(char16_t (&to)[128], const char16_t* from) {
  std::size_t i = 0;
  if (from)
    for (; i < 127 && from[i]; ++i) to[i] = from[i];
  to[i] = 0;
}

// Both strings must be zero-terminated. They are equal only when they match up to and including
// the terminator.
bool SameName(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (!*a) return true;
  }
}

// A partial type matches when each of its set fields (major type, subtype,
// format type) equals the candidate's.
bool MatchesPartial(const AM_MEDIA_TYPE& candidate, const AM_MEDIA_TYPE* partial) {
  // A null partial type matches everything. A GUID_NULL field in it is a wildcard, so a partial
  // type with a video major type and a null subtype matches every video subtype.
  if (!partial) return true;
  if (!(partial->majortype == GUID_NULL) && !(partial->majortype == candidate.majortype)) return false;
  if (!(partial->subtype == GUID_NULL) && !(partial->subtype == candidate.subtype)) return false;
  if (!(partial->formattype == GUID_NULL) && !(partial->formattype == candidate.formattype)) return false;
  return true;
}

using PinEnumerator = platform::media::ComEnumerator<IEnumPins, IPin, IID_IEnumPins>;

}  // namespace

// ---------------------------------------------------------- media types --

void FreeMediaType(AM_MEDIA_TYPE& type) {
  // Fields are reset after freeing, so a second call frees nothing again.
  if (type.pbFormat) CoTaskMemFree(type.pbFormat);
  type.pbFormat = nullptr;
  type.cbFormat = 0;
  if (type.pUnk) type.pUnk->Release();
  type.pUnk = nullptr;
}

// Copies every field shallowly, then gives the copy its own format block and its own pUnk
// reference. When allocation fails, pUnk is cleared so that no reference is taken, and the copy
// has no format.
bool CopyMediaType(AM_MEDIA_TYPE* to, const AM_MEDIA_TYPE* from) {
  *to = *from;
  to->pbFormat = nullptr;
  to->cbFormat = 0;
  if (from->cbFormat && from->pbFormat) {
    to->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(from->cbFormat));
    if (!to->pbFormat) {
      to->pUnk = nullptr;
      return false;
    }
    std::memcpy(to->pbFormat, from->pbFormat, from->cbFormat);
    to->cbFormat = from->cbFormat;
  }
  if (to->pUnk) to->pUnk->AddRef();
  return true;
}

// The structure itself comes from CoTaskMemAlloc, so it must be freed with DeleteMediaType, not
// with delete.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* from) {
  auto* t = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!t) return nullptr;
  if (!CopyMediaType(t, from)) {
    CoTaskMemFree(t);
    return nullptr;
  }
  return t;
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return;
  FreeMediaType(*type);
  CoTaskMemFree(type);
}

T_CMediaType::T_CMediaType() : AM_MEDIA_TYPE{} {}
T_CMediaType::T_CMediaType(const GUID& major, const GUID& sub) : AM_MEDIA_TYPE{} {
  majortype = major;
  subtype = sub;
  formattype = GUID_NULL;
  // Types built from a major type and subtype describe fixed-size samples and carry no format
  // block.
  bFixedSizeSamples = TRUE;
}
T_CMediaType::T_CMediaType(const AM_MEDIA_TYPE& other) : AM_MEDIA_TYPE{} {
  // If the copy fails, the object is reset to all zeros instead of being left half copied.
  if (!CopyMediaType(this, &other)) *static_cast<AM_MEDIA_TYPE*>(this) = AM_MEDIA_TYPE{};
}
T_CMediaType::T_CMediaType(const T_CMediaType& other) : T_CMediaType(static_cast<const AM_MEDIA_TYPE&>(other)) {}
T_CMediaType& T_CMediaType::operator=(const AM_MEDIA_TYPE& other) {
  // Self-assignment must return early, since FreeMediaType would free the format block before it
  // could be copied.
  if (&other == this) return *this;
  FreeMediaType(*this);
  if (!CopyMediaType(this, &other)) *static_cast<AM_MEDIA_TYPE*>(this) = AM_MEDIA_TYPE{};
  return *this;
}
T_CMediaType& T_CMediaType::operator=(const T_CMediaType& other) {
  return *this = static_cast<const AM_MEDIA_TYPE&>(other);
}
T_CMediaType::~T_CMediaType() { FreeMediaType(*this); }

bool T_CMediaType::SetFormat(const GUID& formatType, const void* format, ULONG size) {
  BYTE* block = nullptr;
  // The new block is allocated and filled before the old one is freed, so a failed allocation
  // keeps the previous format. A size of 0 removes the format.
  if (size) {
    block = static_cast<BYTE*>(CoTaskMemAlloc(size));
    if (!block) return false;
    std::memcpy(block, format, size);
  }
  if (pbFormat) CoTaskMemFree(pbFormat);
  pbFormat = block;
  cbFormat = size;
  formattype = formatType;
  return true;
}

// -------------------------------------------------------------- samples --

T_CMediaSample::T_CMediaSample(LONG size)
    : data_(size > 0 ? new (std::nothrow) BYTE[static_cast<std::size_t>(size)] : nullptr),
      size_(data_ ? size : 0),
      length_(size_) {}
T_CMediaSample::~T_CMediaSample() { delete[] data_; }

HRESULT T_CMediaSample::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IMediaSample || iid == IID_IUnknown) {
    *out = static_cast<IMediaSample*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
ULONG T_CMediaSample::AddRef() { return ++refs_; }
// The sample deletes itself when the last reference goes.
ULONG T_CMediaSample::Release() {
  ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}
HRESULT T_CMediaSample::GetPointer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = data_;
  return S_OK;
}
HRESULT T_CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  if (!start || !end) return E_POINTER;
  // An untimed sample reports VFW_E_WRONG_STATE, and the renderer uses that to tell timed samples
  // from untimed ones.
  if (!timed_) return VFW_E_WRONG_STATE;
  *start = start_;
  *end = end_;
  return S_OK;
}
HRESULT T_CMediaSample::SetActualDataLength(LONG length) {
  // The data length may range from 0 up to the allocated size.
  if (length < 0 || length > size_) return E_INVALIDARG;
  length_ = length;
  return S_OK;
}

// ----------------------------------------------------------------- pins --

T_CBasePin::T_CBasePin(T_CBaseFilter* filter, PIN_DIRECTION direction, const char16_t* name)
    : filter_(filter), direction_(direction) {
  CopyName(name_, name);
}
T_CBasePin::~T_CBasePin() {
  // While connected, a pin holds one reference on its peer, taken in Connect or ReceiveConnection.
  if (connected_) connected_->Release();
}

HRESULT T_CBasePin::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid == IID_IPin || iid == IID_IUnknown) {
    *out = static_cast<IPin*>(this);
  } else if (iid == IID_IMemInputPin && direction_ == PINDIR_INPUT) {
    *out = static_cast<IMemInputPin*>(this);
  } else if (iid == IID_IAsyncReader && direction_ == PINDIR_OUTPUT) {
    // A pull source serves its stream through its output pin.
    return filter_->QueryInterface(iid, out);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}
// Pins share their filter's reference count, so a reference to a pin keeps the filter and its pins
// alive.
ULONG T_CBasePin::AddRef() { return filter_->AddRef(); }
ULONG T_CBasePin::Release() { return filter_->Release(); }

// Only an output pin of a stopped filter connects, and only to an input pin. Each offered type
// that matches the partial type is tried in order, and the first one the peer accepts with exactly
// S_OK is used.
HRESULT T_CBasePin::Connect(IPin* receive, const AM_MEDIA_TYPE* type) {
  if (!receive) return E_POINTER;
  if (direction_ != PINDIR_OUTPUT) return E_FAIL;
  if (connected_) return VFW_E_ALREADY_CONNECTED;
  if (filter_->State() != State_Stopped) return VFW_E_NOT_STOPPED;
  PIN_DIRECTION other;
  if (FAILED(receive->QueryDirection(&other)) || other != PINDIR_INPUT) return E_INVALIDARG;
  bool anyOffered = false;
  for (const T_CMediaType& candidate : offered) {
    if (!MatchesPartial(candidate, type)) continue;
    anyOffered = true;
    if (receive->ReceiveConnection(this, &candidate) != S_OK) continue;
    connected_ = receive;
    connected_->AddRef();
    type_ = candidate;
    void* input = nullptr;
    if (SUCCEEDED(receive->QueryInterface(IID_IMemInputPin, &input))) {
      connectedInput_ = static_cast<IMemInputPin*>(input);
      // connectedInput_ holds no reference of its own. It stays valid because connected_ keeps the
      // peer alive.
      connectedInput_->Release();  // the connection's reference covers it
    }
    HRESULT hr = filter_->CompleteConnect(this, &candidate);
    if (FAILED(hr)) {
      // When the filter rejects the connection, both sides are disconnected, so neither keeps the
      // half-made link.
      receive->Disconnect();
      Disconnect();
      return hr;
    }
    return S_OK;
  }
  // The result is VFW_E_NO_ACCEPTABLE_TYPES both when no offered type matched and when every match
  // was refused.
  return anyOffered ? VFW_E_NO_ACCEPTABLE_TYPES : VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT T_CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (!connector || !type) return E_POINTER;
  if (direction_ != PINDIR_INPUT) return E_FAIL;
  if (connected_) return VFW_E_ALREADY_CONNECTED;
  if (filter_->State() != State_Stopped) return VFW_E_NOT_STOPPED;
  // The filter must answer exactly S_OK. S_FALSE is a refusal too.
  if (filter_->CheckInputType(this, type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  T_CMediaType copy(*type);
  // The type is copied and checked before the pin records anything, so a failure leaves the pin
  // unconnected.
  if (!copy.IsValid()) return E_OUTOFMEMORY;
  type_ = copy;
  connected_ = connector;
  connected_->AddRef();
  HRESULT hr = filter_->CompleteConnect(this, type);
  // On failure the reference and type taken just above are undone.
  if (FAILED(hr)) {
    connected_->Release();
    connected_ = nullptr;
    type_ = T_CMediaType();
    return hr;
  }
  return S_OK;
}

HRESULT T_CBasePin::Disconnect() {
  if (!connected_) return S_FALSE;
  // Disconnecting is allowed only when stopped. BreakConnect runs while the connection fields are
  // still set, and the peer is released last.
  if (filter_->State() != State_Stopped) return VFW_E_NOT_STOPPED;
  filter_->BreakConnect(this);
  IPin* was = connected_;
  connected_ = nullptr;
  connectedInput_ = nullptr;
  type_ = T_CMediaType();
  was->Release();
  return S_OK;
}

HRESULT T_CBasePin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = connected_;
  if (!connected_) return VFW_E_NOT_CONNECTED;
  connected_->AddRef();
  return S_OK;
}

HRESULT T_CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  *type = AM_MEDIA_TYPE{};
  if (!connected_) return VFW_E_NOT_CONNECTED;
  return CopyMediaType(type, &type_) ? S_OK : E_OUTOFMEMORY;
}

HRESULT T_CBasePin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  info->pFilter = filter_;
  // The caller gets a reference on the filter and must release it, as FindPin does.
  filter_->AddRef();
  info->dir = direction_;
  std::memcpy(info->achName, name_, sizeof name_);
  return S_OK;
}

HRESULT T_CBasePin::QueryDirection(PIN_DIRECTION* direction) {
  if (!direction) return E_POINTER;
  *direction = direction_;
  return S_OK;
}

HRESULT T_CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  // An input pin asks its filter. An output pin accepts any type that partially matches one it
  // offers.
  if (direction_ == PINDIR_INPUT) return filter_->CheckInputType(this, type) == S_OK ? S_OK : S_FALSE;
  for (const T_CMediaType& candidate : offered)
    if (MatchesPartial(candidate, type)) return S_OK;
  return S_FALSE;
}

HRESULT T_CBasePin::EndOfStream() {
  // Only input pins pass end of stream and flushes to their filter. Output pins send them
  // downstream through the Deliver calls.
  if (direction_ != PINDIR_INPUT) return E_FAIL;
  return filter_->ReceiveEndOfStream(this);
}
HRESULT T_CBasePin::BeginFlush() {
  if (direction_ != PINDIR_INPUT) return E_FAIL;
  filter_->BeginFlushing(this);
  return S_OK;
}
HRESULT T_CBasePin::EndFlush() {
  if (direction_ != PINDIR_INPUT) return E_FAIL;
  filter_->EndFlushing(this);
  return S_OK;
}
HRESULT T_CBasePin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  if (!connected_) return VFW_E_NOT_CONNECTED;
  return filter_->ReceiveSample(this, sample);
}

// Pushes the sample into the peer's IMemInputPin. If the peer did not expose that interface,
// delivery fails as not connected.
HRESULT T_CBasePin::Deliver(IMediaSample* sample) {
  if (!connectedInput_) return VFW_E_NOT_CONNECTED;
  return connectedInput_->Receive(sample);
}
HRESULT T_CBasePin::DeliverEndOfStream() { return connected_ ? connected_->EndOfStream() : VFW_E_NOT_CONNECTED; }
HRESULT T_CBasePin::DeliverBeginFlush() { return connected_ ? connected_->BeginFlush() : VFW_E_NOT_CONNECTED; }
HRESULT T_CBasePin::DeliverEndFlush() { return connected_ ? connected_->EndFlush() : VFW_E_NOT_CONNECTED; }

// --------------------------------------------------------------- filter --

T_CBaseFilter::T_CBaseFilter(const CLSID& clsid, const char16_t* defaultName) : clsid_(clsid) {
  CopyName(name_, defaultName);
}
T_CBaseFilter::~T_CBaseFilter() {
  // The filter owns its pins and deletes them, which happens only when the shared count reaches
  // zero.
  for (T_CBasePin* p : pins_) delete p;
  if (clock_) clock_->Release();
}

HRESULT T_CBaseFilter::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist || iid == IID_IUnknown) {
    *out = static_cast<IBaseFilter*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
ULONG T_CBaseFilter::AddRef() { return ++refs_; }
ULONG T_CBaseFilter::Release() {
  ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}
HRESULT T_CBaseFilter::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = clsid_;
  return S_OK;
}

HRESULT T_CBaseFilter::Stop() {
  FILTER_STATE from;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The state is swapped under lock_, waiters on changed_ are woken, and OnStateChanged runs
    // only on a real change, after lock_ is released.
    from = state_.exchange(State_Stopped, std::memory_order_acq_rel);
  }
  changed_.notify_all();
  if (from != State_Stopped) OnStateChanged(from, State_Stopped);
  return S_OK;
}
HRESULT T_CBaseFilter::Pause() {
  FILTER_STATE from;
  {
    std::lock_guard<std::mutex> hold(lock_);
    from = state_.exchange(State_Paused, std::memory_order_acq_rel);
  }
  changed_.notify_all();
  if (from != State_Paused) OnStateChanged(from, State_Paused);
  return S_OK;
}
HRESULT T_CBaseFilter::Run(REFERENCE_TIME start) {
  FILTER_STATE from;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The start time is stored before the state changes, under the same lock, so a waiter that
    // sees Running uses the new start.
    start_.store(start, std::memory_order_release);
    from = state_.exchange(State_Running, std::memory_order_acq_rel);
  }
  changed_.notify_all();
  if (from != State_Running) OnStateChanged(from, State_Running);
  return S_OK;
}
HRESULT T_CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = State();
  return S_OK;
}
HRESULT T_CBaseFilter::SetSyncSource(IReferenceClock* clock) {
  std::lock_guard<std::mutex> hold(lock_);
  // The new clock is AddRef'd before the old one is released, so setting the same clock again does
  // not drop it to zero.
  if (clock) clock->AddRef();
  if (clock_) clock_->Release();
  clock_ = clock;
  return S_OK;
}
HRESULT T_CBaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (!clock) return E_POINTER;
  std::lock_guard<std::mutex> hold(lock_);
  *clock = clock_;
  if (clock_) clock_->AddRef();
  return S_OK;
}
HRESULT T_CBaseFilter::EnumPins(IEnumPins** pins) {
  if (!pins) return E_POINTER;
  // The enumerator gets a snapshot of the current pins.
  std::vector<IPin*> list(pins_.begin(), pins_.end());
  *pins = new (std::nothrow) PinEnumerator(std::move(list));
  return *pins ? S_OK : E_OUTOFMEMORY;
}
HRESULT T_CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  *pin = nullptr;
  for (T_CBasePin* p : pins_) {
    PIN_INFO info;
    p->QueryPinInfo(&info);
    // Pins are compared by the name from QueryPinInfo, whose filter reference is released at once.
    info.pFilter->Release();
    if (SameName(info.achName, id)) {
      *pin = p;
      p->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}
HRESULT T_CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  std::memcpy(info->achName, name_, sizeof name_);
  info->pGraph = graph_;
  if (graph_) graph_->AddRef();
  return S_OK;
}
HRESULT T_CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  // The graph is stored without a reference, and a null graph clears the event sink. The name is
  // replaced only when a graph and a name are both given.
  graph_ = graph;
  sink_ = nullptr;
  if (graph) {
    void* sink = nullptr;
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, &sink))) {
      sink_ = static_cast<IMediaEventSink*>(sink);
      sink_->Release();  // the graph outlives its filters' membership
    }
    if (name) CopyName(name_, name);
  }
  return S_OK;
}

// Default hooks: the base filter accepts no input type and receives no samples. The other hooks do
// nothing.
HRESULT T_CBaseFilter::CheckInputType(T_CBasePin*, const AM_MEDIA_TYPE*) { return VFW_E_TYPE_NOT_ACCEPTED; }
HRESULT T_CBaseFilter::CompleteConnect(T_CBasePin*, const AM_MEDIA_TYPE*) { return S_OK; }
void T_CBaseFilter::BreakConnect(T_CBasePin*) {}
HRESULT T_CBaseFilter::ReceiveSample(T_CBasePin*, IMediaSample*) { return E_NOTIMPL; }
HRESULT T_CBaseFilter::ReceiveEndOfStream(T_CBasePin*) { return S_OK; }
void T_CBaseFilter::BeginFlushing(T_CBasePin*) {}
void T_CBaseFilter::EndFlushing(T_CBasePin*) {}
void T_CBaseFilter::OnStateChanged(FILTER_STATE, FILTER_STATE) {}

void T_CBaseFilter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  // Events are dropped when the filter has no sink.
  if (sink_) sink_->Notify(code, param1, param2);
}

// ------------------------------------------------------------- renderer --

T_CBaseRenderer::T_CBaseRenderer(const CLSID& clsid, const char16_t* name, LPUNKNOWN, HRESULT*)
    : T_CBaseFilter(clsid, name ? name : u"Renderer") {
  input_ = new T_CBasePin(this, PINDIR_INPUT, u"In");
  AddPin(input_);
}
T_CBaseRenderer::~T_CBaseRenderer() = default;

HRESULT T_CBaseRenderer::SetMediaType(const T_CMediaType*) { return S_OK; }

HRESULT T_CBaseRenderer::CheckInputType(T_CBasePin*, const AM_MEDIA_TYPE* type) {
  // Type checks go through CheckMediaType on a T_CMediaType copy. A null type is passed on as
  // null.
  if (!type) return CheckMediaType(nullptr);
  T_CMediaType copy(*type);
  return CheckMediaType(&copy);
}
HRESULT T_CBaseRenderer::CompleteConnect(T_CBasePin*, const AM_MEDIA_TYPE* type) {
  T_CMediaType copy(*type);
  return SetMediaType(&copy);
}

// Polls under lock_ every 1 ms. It returns false, and the sample is dropped, on a flush or stop.
// While paused it keeps waiting. Running without a clock it returns true at once. Otherwise it
// waits until the clock reaches StartTime() + t; for example, a start of 10000000 and t = 5000000
// waits for a clock reading of 15000000.
bool T_CBaseRenderer::WaitForTime(REFERENCE_TIME t) {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    if (flushing_ || State() == State_Stopped) return false;
    if (State() == State_Running) {
      IReferenceClock* clock = Clock();
      if (!clock) return true;
      REFERENCE_TIME now = 0;
      clock->GetTime(&now);
      if (now >= StartTime() + t) return true;
    }
    // A timed wait, not a plain one, so clock progress is seen even when nobody notifies changed_.
    changed_.wait_for(hold, std::chrono::milliseconds(1));
  }
}

HRESULT T_CBaseRenderer::ReceiveSample(T_CBasePin*, IMediaSample* sample) {
  if (State() == State_Stopped) return VFW_E_WRONG_STATE;
  REFERENCE_TIME start = 0, end = 0;
  bool timed = sample->GetTime(&start, &end) == S_OK;
  // A timed sample waits until RenderLead() before its start time, and an untimed one waits for
  // the last timed sample's time. A refused wait returns S_FALSE and nothing is rendered.
  if (timed && !WaitForTime(start - RenderLead())) return S_FALSE;
  if (!timed && !WaitForTime(LastSampleTime())) return S_FALSE;
  HRESULT hr = DoRenderSample(sample);
  // Only timed samples move lastTime_, which end of stream and untimed samples wait on.
  if (timed) lastTime_.store(start, std::memory_order_release);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT T_CBaseRenderer::ReceiveEndOfStream(T_CBasePin*) {
  if (State() == State_Stopped) return VFW_E_WRONG_STATE;
  if (!WaitForTime(LastSampleTime())) return S_FALSE;
  endReported_.store(true, std::memory_order_release);
  // EC_COMPLETE carries the filter's IBaseFilter pointer as its second parameter.
  NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
  return S_OK;
}

void T_CBaseRenderer::BeginFlushing(T_CBasePin*) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // flushing_ is set under lock_ and waiters are then woken, so a WaitForTime in progress
    // returns false promptly.
    flushing_ = true;
  }
  changed_.notify_all();
}
void T_CBaseRenderer::EndFlushing(T_CBasePin*) {
  std::lock_guard<std::mutex> hold(lock_);
  // Ending a flush clears the end-of-stream flag and the last sample time, so the next stream
  // starts from zero.
  flushing_ = false;
  endReported_.store(false, std::memory_order_release);
  lastTime_.store(0, std::memory_order_release);
}
void T_CBaseRenderer::OnStateChanged(FILTER_STATE from, FILTER_STATE) {
  if (from == State_Stopped) {
    endReported_.store(false, std::memory_order_release);
    lastTime_.store(0, std::memory_order_release);
  }
}

// ------------------------------------------------------- memory reader --

HRESULT T_CMemStream::Read(LONGLONG position, LONG length, BYTE* buffer) const {
  if (!buffer && length) return E_POINTER;
  if (position < 0 || length < 0) return E_INVALIDARG;
  // A position at or past the end copies nothing. A short read copies what remains and returns
  // S_FALSE; for example, a 100-byte stream read at 90 for 20 bytes copies 10.
  if (position >= length_) return S_FALSE;
  LONGLONG n = std::min<LONGLONG>(length, length_ - position);
  std::memcpy(buffer, data_ + position, static_cast<std::size_t>(n));
  return n == length ? S_OK : S_FALSE;
}

T_CMemReader::T_CMemReader(T_CMemStream* stream, const AM_MEDIA_TYPE* type, HRESULT* result)
    : T_CBaseFilter(GUID_NULL, u"MemReader"), stream_(stream) {
  auto* out = new T_CBasePin(this, PINDIR_OUTPUT, u"Output");
  // The output pin offers only the given type, so with a null type it offers nothing and can never
  // connect.
  if (type) out->offered.emplace_back(*type);
  AddPin(out);
  // result is written only on failure and is left untouched on success.
  if (result && (!stream || !type)) *result = E_POINTER;
}
T_CMemReader::~T_CMemReader() = default;

HRESULT T_CMemReader::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IAsyncReader) {
    *out = static_cast<IAsyncReader*>(this);
    AddRef();
    return S_OK;
  }
  return T_CBaseFilter::QueryInterface(iid, out);
}
HRESULT T_CMemReader::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
  if (!stream_) return E_FAIL;
  return stream_->Read(position, length, buffer);
}
HRESULT T_CMemReader::Length(LONGLONG* total, LONGLONG* available) {
  if (!total || !available) return E_POINTER;
  *total = *available = stream_ ? stream_->Size() : 0;
  return S_OK;
}

// -------------------------------------------------------- sample grabber --

T_CSampleGrabber::T_CSampleGrabber(IUnknown* outer, HRESULT* result) : T_CBaseFilter(GUID_NULL, u"SampleGrabber") {
  // Pin 0 is the input and pin 1 the output. Every Pins()[0] and Pins()[1] below depends on this
  // order.
  AddPin(new T_CBasePin(this, PINDIR_INPUT, u"Input"));
  AddPin(new T_CBasePin(this, PINDIR_OUTPUT, u"Output"));
  // Aggregation is refused through result, but the object is still built.
  if (outer && result) *result = CLASS_E_NOAGGREGATION;
}
T_CSampleGrabber::~T_CSampleGrabber() = default;

HRESULT T_CSampleGrabber::SetAcceptedMediaType(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  T_CMediaType copy(*type);
  // A copy that fails IsValid is kept only when the major type is GUID_NULL, which clears the
  // filter. CheckInputType accepts every type while accepted_ fails IsValid.
  if (!copy.IsValid() && !(type->majortype == GUID_NULL)) return E_OUTOFMEMORY;
  accepted_ = copy;
  return S_OK;
}
HRESULT T_CSampleGrabber::GetConnectedMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  return Pins()[0]->ConnectionMediaType(type);
}
HRESULT T_CSampleGrabber::SetCallback(T_SampleGrabberCallback callback, void* context) {
  std::lock_guard<std::mutex> hold(lock_);
  // Both values are set under lock_ because ReceiveSample reads them on the streaming thread.
  callback_ = callback;
  context_ = context;
  return S_OK;
}

HRESULT T_CSampleGrabber::CheckInputType(T_CBasePin* pin, const AM_MEDIA_TYPE* type) {
  // Only the input pin accepts types. Against a set accepted type, the incoming type must match
  // its non-null fields.
  if (pin != Pins()[0]) return VFW_E_TYPE_NOT_ACCEPTED;
  if (!accepted_.IsValid()) return S_OK;
  return MatchesPartial(*type, &accepted_) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}
HRESULT T_CSampleGrabber::CompleteConnect(T_CBasePin* pin, const AM_MEDIA_TYPE* type) {
  // In place: the output offers exactly what came in.
  if (pin == Pins()[0]) {
    // The offered list is replaced, not extended, so a reconnect offers only the newest input
    // type.
    Pins()[1]->offered.clear();
    Pins()[1]->offered.emplace_back(*type);
  }
  return S_OK;
}
void T_CSampleGrabber::BreakConnect(T_CBasePin* pin) {
  if (pin == Pins()[0]) Pins()[1]->offered.clear();
}
HRESULT T_CSampleGrabber::ReceiveSample(T_CBasePin*, IMediaSample* sample) {
  if (State() == State_Stopped) return VFW_E_WRONG_STATE;
  T_SampleGrabberCallback callback;
  void* context;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The callback is copied under the lock and called outside it, so it can call SetCallback
    // without deadlocking.
    callback = callback_;
    context = context_;
  }
  if (callback) callback(sample, context);
  // With no downstream pin, the sample stops here and counts as received.
  if (!Pins()[1]->Connected()) return S_OK;
  return Pins()[1]->Deliver(sample);
}
HRESULT T_CSampleGrabber::ReceiveEndOfStream(T_CBasePin*) {
  if (!Pins()[1]->Connected()) {
    // With no downstream pin, the grabber is the end of the chain and reports completion itself.
    NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
    return S_OK;
  }
  return Pins()[1]->DeliverEndOfStream();
}
// Flushes are passed downstream. If the output is not connected, the result is ignored.
void T_CSampleGrabber::BeginFlushing(T_CBasePin*) { Pins()[1]->DeliverBeginFlush(); }
void T_CSampleGrabber::EndFlushing(T_CBasePin*) { Pins()[1]->DeliverEndFlush(); }
