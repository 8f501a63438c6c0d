// DirectMusic: loader, segments, performances and their audio path, over the
// MIDI sequencer of midi_synth.cpp. One performance plays one segment at a
// time, as its primary segment.
#include "platform/dmusic.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "audio/midi_file.h"
#include "audio/midi_synth.h"
#include "audio/mixer.h"
#include "platform/cp932.h"
#include "platform/win32.h"

// Identifiers that QueryInterface, the loader's class check and the global-parameter calls compare
// by value; nothing here reads their parts.
const CLSID CLSID_DirectMusic = {0x5b0b0001, 0x6d53, 0x11d0, {0x9a, 0x03, 0, 0, 0, 0, 0, 1}};
const CLSID CLSID_DirectMusicLoader = {0x5b0b0001, 0x6d53, 0x11d0, {0x9a, 0x03, 0, 0, 0, 0, 0, 2}};
const CLSID CLSID_DirectMusicPerformance = {0x5b0b0001, 0x6d53, 0x11d0,
                                            {0x9a, 0x03, 0, 0, 0, 0, 0, 3}};
const CLSID CLSID_DirectMusicSegment = {0x5b0b0001, 0x6d53, 0x11d0, {0x9a, 0x03, 0, 0, 0, 0, 0, 4}};
const IID IID_IDirectMusic = {0x5b0b0002, 0x6d53, 0x11d0, {0x9a, 0x03, 0, 0, 0, 0, 0, 1}};
const IID IID_IDirectMusic8 = {0x5b0b0002, 0x6d53, 0x11d0, {0x9a, 0x03, 0, 0, 0, 0, 0, 8}};
const IID IID_IDirectMusicLoader8 = {0x5b0b0003, 0x6d53, 0x11d0, {0x9a, 0x03, 0, 0, 0, 0, 0, 8}};
const IID IID_IDirectMusicPerformance8 = {0x5b0b0004, 0x6d53, 0x11d0,
                                          {0x9a, 0x03, 0, 0, 0, 0, 0, 8}};
const IID IID_IDirectMusicSegment8 = {0x5b0b0005, 0x6d53, 0x11d0, {0x9a, 0x03, 0, 0, 0, 0, 0, 8}};
const IID IID_IDirectMusicSegmentState8 = {0x5b0b0006, 0x6d53, 0x11d0,
                                           {0x9a, 0x03, 0, 0, 0, 0, 0, 8}};
const IID IID_IDirectMusicAudioPath8 = {0x5b0b0007, 0x6d53, 0x11d0,
                                        {0x9a, 0x03, 0, 0, 0, 0, 0, 8}};
const GUID GUID_All_Objects = {0x5b0b0008, 0x6d53, 0x11d0, {0x9a, 0x03, 0, 0, 0, 0, 0, 1}};
const GUID GUID_PerfMasterVolume = {0x5b0b0008, 0x6d53, 0x11d0, {0x9a, 0x03, 0, 0, 0, 0, 0, 2}};
const GUID GUID_DirectMusicAllTypes = {0x5b0b0008, 0x6d53, 0x11d0,
                                       {0x9a, 0x03, 0, 0, 0, 0, 0, 3}};

namespace platform::audio {
// Defined with the DirectSound objects; InitAudio calls it when the caller asks for a DirectSound
// but passes none.
HRESULT CreateDirectSoundObject(REFIID iid, void** out);

namespace {

// Every object answers this identifier as well as its own list, so a query for it always succeeds.
const IID kIidUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Reference counting shared by every object here.
template <typename Interface>
class ComObject : public Interface {
 public:
  // Atomic, so references may be taken and dropped from several threads.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // Returns the count left after the decrement; the object deletes itself when that reaches zero,
  // so nothing may touch it after a zero return.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  virtual ~ComObject() = default;

 protected:
  // Shared QueryInterface body: a match against kIidUnknown or any entry of `ids` adds a reference
  // and hands out the object as `Interface`; a miss clears `*out`, as callers expect.
  HRESULT Answer(REFIID iid, void** out, std::initializer_list<IID> ids) {
    if (!out) return E_POINTER;
    if (iid == kIidUnknown || std::find(ids.begin(), ids.end(), iid) != ids.end()) {
      AddRef();
      *out = static_cast<Interface*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

 private:
  // Starts at 1, the creator's reference; the factories and GetObjectInPath drop it after
  // QueryInterface has added the caller's.
  std::atomic<ULONG> refs_{1};
};

// Reads UTF-16 up to `max` units or the first zero, encodes it as UTF-8, then converts that to
// code page 932. A high surrogate with no low one after it inside `max`, or a lone low surrogate,
// is encoded by itself as three bytes.
std::string WideToCp932(const WCHAR* w, std::size_t max) {
  std::string utf8;
  for (std::size_t i = 0; i < max && w[i]; ++i) {
    char32_t c = w[i];
    // A surrogate pair joins into one code point, e.g. 0xD83C 0xDFB5 gives 0x10000 + (0x3C << 10)
    // + 0x3B5 = 0x1F3B5.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < max && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      utf8 += static_cast<char>(0xE0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | (c >> 18));
      utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return platform::Utf8ToCp932(utf8);
}

// A parsed MIDI song with the repeat count and start point a performance reads when the segment is
// played; changing them later does not touch a song already playing.
class Segment final : public ComObject<IDirectMusicSegment8> {
 public:
  explicit Segment(MidiSong song) : song_(std::move(song)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Answer(iid, out, {IID_IDirectMusicSegment8});
  }
  HRESULT STDMETHODCALLTYPE GetLength(MUSIC_TIME* length) override {
    if (!length) return E_POINTER;
    *length = static_cast<MUSIC_TIME>(std::min<std::uint64_t>(song_.lengthUs * 768 / 500000, 0x7FFFFFFF));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetRepeats(DWORD repeats) override {
    repeats_ = repeats;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRepeats(DWORD* repeats) override {
    if (!repeats) return E_POINTER;
    *repeats = repeats_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetStartPoint(MUSIC_TIME start) override {
    // Negative starts are refused, which keeps StartUs's unsigned cast meaningful.
    if (start < 0) return E_INVALIDARG;
    start_ = start;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStartPoint(MUSIC_TIME* start) override {
    if (!start) return E_POINTER;
    *start = start_;
    return S_OK;
  }
  // The song needs nothing loaded into the target, so any non-null target succeeds.
  HRESULT STDMETHODCALLTYPE Download(IUnknown* target) override { return target ? S_OK : E_POINTER; }
  HRESULT STDMETHODCALLTYPE Unload(IUnknown* target) override { return target ? S_OK : E_POINTER; }

  const MidiSong& song() const { return song_; }
  DWORD repeats() const { return repeats_; }
  // The inverse of GetLength's scale: a start point of 1536 gives 1,000,000 µs.
  std::uint64_t StartUs() const { return static_cast<std::uint64_t>(start_) * 500000 / 768; }

 private:
  MidiSong song_;
  DWORD repeats_ = 0;
  MUSIC_TIME start_ = 0;
};

// Made fresh by each PlaySegmentEx, holding the repeat count of that play; its start time is
// always reported as 0.
class SegmentState final : public ComObject<IDirectMusicSegmentState8> {
 public:
  explicit SegmentState(DWORD repeats) : repeats_(repeats) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Answer(iid, out, {IID_IDirectMusicSegmentState8});
  }
  HRESULT STDMETHODCALLTYPE GetRepeats(DWORD* repeats) override {
    if (!repeats) return E_POINTER;
    *repeats = repeats_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStartTime(MUSIC_TIME* start) override {
    if (!start) return E_POINTER;
    *start = 0;
    return S_OK;
  }

 private:
  DWORD repeats_;
};

// What a performance shares with its audio path and the path's buffer.
struct Voice {
  // Guards `player` and both volumes; PathBuffer, AudioPath and Performance all lock it before
  // touching them.
  std::mutex mutex;
  // Null before InitAudio, after CloseDown, and whenever MidiPlayer::Create yields none; every
  // user checks it.
  std::unique_ptr<MidiPlayer> player;
  LONG pathVolume = 0;    // the path buffer's volume
  LONG masterVolume = 0;  // GUID_PerfMasterVolume
  // The player gets the sum of both levels in hundredths of a dB, floored at DSBVOLUME_MIN: path
  // -3000 with master -9000 gives -12000, sent as -10000. The caller must hold `mutex`.
  void Apply() {
    if (player) player->SetVolume(std::max<LONG>(pathVolume + masterVolume, DSBVOLUME_MIN));
  }
};

// The audio path's one buffer: a volume control for the music.
class PathBuffer final : public ComObject<IDirectSoundBuffer8> {
 public:
  // Shares the performance's Voice, so the volume it sets is the one AudioPath::SetVolume sets.
  explicit PathBuffer(std::shared_ptr<Voice> voice) : voice_(std::move(voice)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Answer(iid, out, {IID_IDirectSoundBuffer, IID_IDirectSoundBuffer8});
  }
  // No sample memory stands behind this buffer, so it reports zero bytes and only a volume
  // control.
  HRESULT STDMETHODCALLTYPE GetCaps(LPDSBCAPS caps) override {
    if (!caps) return DSERR_INVALIDPARAM;
    caps->dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_LOCSOFTWARE;
    caps->dwBufferBytes = 0;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD play, LPDWORD write) override {
    if (play) *play = 0;
    if (write) *write = 0;
    return DS_OK;
  }
  // Always reports 44100 Hz 16-bit stereo PCM; a null `format` asks only for the size, and a short
  // `size` truncates the copy.
  HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) override {
    WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    if (!format) {
      if (!written) return DSERR_INVALIDPARAM;
      *written = sizeof f;
      return DS_OK;
    }
    DWORD n = std::min<DWORD>(size, sizeof f);
    std::memcpy(format, &f, n);
    if (written) *written = n;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE GetVolume(LPLONG volume) override {
    if (!volume) return DSERR_INVALIDPARAM;
    std::lock_guard guard(voice_->mutex);
    *volume = voice_->pathVolume;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPan(LPLONG) override { return DSERR_CONTROLUNAVAIL; }
  HRESULT STDMETHODCALLTYPE GetFrequency(LPDWORD) override { return DSERR_CONTROLUNAVAIL; }
  // Reported as always playing and looping, whether or not music sounds.
  HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD status) override {
    if (!status) return DSERR_INVALIDPARAM;
    *status = DSBSTATUS_PLAYING | DSBSTATUS_LOOPING;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE Initialize(IUnknown*, LPCDSBUFFERDESC) override {
    return DSERR_ALREADYINITIALIZED;
  }
  // Nothing can be written into the music, so locking fails.
  HRESULT STDMETHODCALLTYPE Lock(DWORD, DWORD, LPVOID*, LPDWORD, LPVOID*, LPDWORD, DWORD) override {
    return DSERR_INVALIDCALL;
  }
  HRESULT STDMETHODCALLTYPE Play(DWORD, DWORD, DWORD) override { return DS_OK; }
  HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD) override { return DSERR_INVALIDCALL; }
  HRESULT STDMETHODCALLTYPE SetFormat(LPCWAVEFORMATEX) override { return DSERR_INVALIDCALL; }
  HRESULT STDMETHODCALLTYPE SetVolume(LONG volume) override {
    // Checked against the DirectSound range before the shared path volume changes and reaches the
    // player at once.
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    std::lock_guard guard(voice_->mutex);
    voice_->pathVolume = volume;
    voice_->Apply();
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPan(LONG) override { return DSERR_CONTROLUNAVAIL; }
  HRESULT STDMETHODCALLTYPE SetFrequency(DWORD) override { return DSERR_CONTROLUNAVAIL; }
  HRESULT STDMETHODCALLTYPE Stop() override { return DS_OK; }
  HRESULT STDMETHODCALLTYPE Unlock(LPVOID, DWORD, LPVOID, DWORD) override {
    return DSERR_INVALIDCALL;
  }
  HRESULT STDMETHODCALLTYPE Restore() override { return DS_OK; }

 private:
  std::shared_ptr<Voice> voice_;
};

class AudioPath final : public ComObject<IDirectMusicAudioPath> {
 public:
  explicit AudioPath(std::shared_ptr<Voice> voice) : voice_(std::move(voice)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Answer(iid, out, {IID_IDirectMusicAudioPath8});
  }
  // Only the first buffer of the buffer stage, asked for with GUID_All_Objects, is found. Each
  // call makes a new PathBuffer, all sharing one Voice, so any of them reads and sets the same
  // volume.
  HRESULT STDMETHODCALLTYPE GetObjectInPath(DWORD, DWORD stage, DWORD buffer, REFGUID guidObject,
                                            DWORD index, REFGUID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (stage != DMUS_PATH_BUFFER || buffer != 0 || index != 0) return DMUS_E_NOT_FOUND;
    if (!(guidObject == GUID_All_Objects)) return DMUS_E_NOT_FOUND;
    auto* b = new PathBuffer(voice_);
    HRESULT hr = b->QueryInterface(iid, object);
    // Drops the creator's reference: on success the caller holds the only one, and on failure the
    // buffer is deleted here.
    b->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Activate(BOOL) override { return S_OK; }
  // Same rule and shared value as PathBuffer::SetVolume, but reports E_INVALIDARG; the second
  // argument is ignored.
  HRESULT STDMETHODCALLTYPE SetVolume(LONG volume, DWORD) override {
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return E_INVALIDARG;
    std::lock_guard guard(voice_->mutex);
    voice_->pathVolume = volume;
    voice_->Apply();
    return S_OK;
  }

 private:
  std::shared_ptr<Voice> voice_;
};

class DirectMusic final : public ComObject<IDirectMusic8> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Answer(iid, out, {IID_IDirectMusic, IID_IDirectMusic8});
  }
  HRESULT STDMETHODCALLTYPE EnumPort(DWORD index, DMUS_PORTCAPS* caps) override {
    if (!caps) return E_POINTER;
    // Both the 32-bit layout size and the native size are accepted, and the caller's size is
    // written back after clearing.
    if (caps->dwSize != DMUS_PORTCAPS_SIZE32 && caps->dwSize != sizeof(DMUS_PORTCAPS))
      return E_INVALIDARG;
    // Exactly one port exists; any later index ends the enumeration with S_FALSE.
    if (index > 0) return S_FALSE;
    DWORD size = caps->dwSize;
    std::memset(caps, 0, sizeof *caps);
    caps->dwSize = size;
    caps->dwClass = DMUS_PC_OUTPUTCLASS;
    caps->dwMaxChannelGroups = 1;
    caps->dwMaxVoices = 256;
    caps->dwMaxAudioChannels = 2;
    const char* name = "Software Synthesizer (FluidSynth)";
    // Widens the ASCII name one character at a time; the memset above leaves the rest zero, so the
    // description stays terminated.
    for (int i = 0; name[i] && i < DMUS_MAX_NAME - 1; ++i) caps->wszDescription[i] = name[i];
    return S_OK;
  }
};

class Performance final : public ComObject<IDirectMusicPerformance8> {
 public:
  Performance() : voice_(std::make_shared<Voice>()) {}
  // Releases everything the performance holds, so destroying it without CloseDown leaks nothing it
  // owns.
  ~Performance() override { CloseDown(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Answer(iid, out, {IID_IDirectMusicPerformance8});
  }

  HRESULT STDMETHODCALLTYPE InitAudio(IDirectMusic** music, IDirectSound** sound, HWND,
                                      DWORD defaultPathType, DWORD, DWORD,
                                      DMUS_AUDIOPARAMS* params) override {
    // A second InitAudio without CloseDown in between is refused.
    if (initialized_) return DMUS_E_ALREADY_INITED;
    if (params && params->dwSize != 40 && params->dwSize != sizeof(DMUS_AUDIOPARAMS))
      return E_INVALIDARG;
    // Accepts no default path, the shared stereo-plus-reverb path, or any type inside the dynamic
    // range.
    if (defaultPathType != 0 && defaultPathType != DMUS_APATH_SHARED_STEREOPLUSREVERB &&
        (defaultPathType < DMUS_APATH_DYNAMIC_3D || defaultPathType > DMUS_APATH_DYNAMIC_STEREO))
      return E_INVALIDARG;
    if (music) {
      // A supplied object gains one reference for the caller's out-parameter, a new one starts
      // with it; either way `music_` then takes its own, which CloseDown drops.
      if (*music) (*music)->AddRef();
      else *music = new DirectMusic;
      music_ = *music;
      music_->AddRef();
    }
    if (sound) {
      if (*sound) {
        (*sound)->AddRef();
      } else {
        IDirectSound* ds = nullptr;
        HRESULT hr = CreateDirectSoundObject(IID_IDirectSound, reinterpret_cast<void**>(&ds));
        // A new DirectSound is initialized on the default device, since CreateDirectSoundObject
        // returns it uninitialized; on failure it is released and InitAudio returns that error.
        if (SUCCEEDED(hr)) hr = ds->Initialize(nullptr);
        if (FAILED(hr)) {
          if (ds) ds->Release();
          return hr;
        }
        *sound = ds;
      }
      sound_ = *sound;
      sound_->AddRef();
    }
    {
      // No SoundFont: the music stays silent, the game goes on.
      std::lock_guard guard(voice_->mutex);
      // Apply runs right after creation so a master volume set through SetGlobalParam before
      // InitAudio already counts.
      voice_->player = MidiPlayer::Create();
      voice_->Apply();
    }
    // Set last, so a failure above leaves the performance uninitialized and InitAudio may be tried
    // again.
    initialized_ = true;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE PlaySegmentEx(IUnknown* source, WCHAR*, IUnknown*, DWORD flags,
                                          LONGLONG, IDirectMusicSegmentState** state, IUnknown*,
                                          IUnknown*) override {
    if (state) *state = nullptr;
    if (!initialized_) return DMUS_E_NOT_INIT;
    // Only segments made by this file's loader can play; any other object is an invalid argument.
    auto* segment = dynamic_cast<Segment*>(source);
    if (!segment) return E_INVALIDARG;
    // Secondary segments are not supported; the call only replaces the one primary segment.
    if (flags & DMUS_SEGF_SECONDARY) return E_NOTIMPL;
    std::lock_guard guard(voice_->mutex);
    if (voice_->player) {
      voice_->player->SetSong(segment->song());
      // The repeat count is capped at 0x7FFFFFFE to fit an int, so DMUS_SEG_REPEAT_INFINITE
      // arrives there as 0x7FFFFFFE.
      voice_->player->Play(segment->StartUs(), static_cast<int>(std::min<DWORD>(segment->repeats(), 0x7FFFFFFE)));
    }
    if (playing_) playing_->Release();
    // The performance keeps its own reference to the current segment and state so IsPlaying, Stop
    // and StopEx can compare pointers against live objects.
    playing_ = segment;
    playing_->AddRef();
    if (playingState_) playingState_->Release();
    // Each play gets a new state; the caller receives a reference of its own beside the
    // performance's.
    playingState_ = new SegmentState(segment->repeats());
    if (state) {
      *state = playingState_;
      playingState_->AddRef();
    }
    return S_OK;
  }

  // S_OK only when the arguments name the current segment or state (or are both null) and the
  // player reports it is still sounding.
  HRESULT STDMETHODCALLTYPE IsPlaying(IDirectMusicSegment* segment,
                                      IDirectMusicSegmentState* state) override {
    if (!initialized_) return DMUS_E_NOT_INIT;
    std::lock_guard guard(voice_->mutex);
    if (!Matches(segment, state)) return S_FALSE;
    return voice_->player && voice_->player->Playing() ? S_OK : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE Stop(IDirectMusicSegment* segment, IDirectMusicSegmentState* state,
                                 MUSIC_TIME, DWORD) override {
    if (!initialized_) return DMUS_E_NOT_INIT;
    std::lock_guard guard(voice_->mutex);
    // Naming a segment or state that is not the current one succeeds without stopping anything;
    // passing neither stops whatever plays.
    if ((segment || state) && !Matches(segment, state)) return S_OK;
    if (voice_->player) voice_->player->Stop();
    return S_OK;
  }

  // Matches by pointer identity against the current segment and state seen as IUnknown; a null
  // object stops everything.
  HRESULT STDMETHODCALLTYPE StopEx(IUnknown* object, LONGLONG, DWORD) override {
    if (!initialized_) return DMUS_E_NOT_INIT;
    std::lock_guard guard(voice_->mutex);
    bool all = !object;
    bool mine = object && ((playing_ && object == static_cast<IUnknown*>(playing_)) ||
                           (playingState_ && object == static_cast<IUnknown*>(playingState_)));
    if ((all || mine) && voice_->player) voice_->player->Stop();
    return S_OK;
  }

  // Destroys the player under the lock first so the music stops before references go. Pointers are
  // cleared, so a second call and the destructor's call do nothing more, and InitAudio may run
  // again.
  HRESULT STDMETHODCALLTYPE CloseDown() override {
    {
      std::lock_guard guard(voice_->mutex);
      voice_->player.reset();
    }
    if (playing_) playing_->Release();
    if (playingState_) playingState_->Release();
    if (music_) music_->Release();
    if (sound_) sound_->Release();
    playing_ = nullptr;
    playingState_ = nullptr;
    music_ = nullptr;
    sound_ = nullptr;
    initialized_ = false;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetGlobalParam(REFGUID type, void* data, DWORD size) override {
    if (!data) return E_POINTER;
    // Only the master volume is known, and it must be exactly one LONG.
    if (!(type == GUID_PerfMasterVolume) || size != sizeof(LONG)) return E_INVALIDARG;
    std::lock_guard guard(voice_->mutex);
    std::memcpy(data, &voice_->masterVolume, sizeof(LONG));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetGlobalParam(REFGUID type, void* data, DWORD size) override {
    if (!data) return E_POINTER;
    if (!(type == GUID_PerfMasterVolume) || size != sizeof(LONG)) return E_INVALIDARG;
    LONG v;
    std::memcpy(&v, data, sizeof v);
    std::lock_guard guard(voice_->mutex);
    // Clamped to DSBVOLUME_MIN..2000: 5000 is stored as 2000 and -20000 as -10000. It is stored
    // even before InitAudio.
    voice_->masterVolume = std::clamp<LONG>(v, DSBVOLUME_MIN, 2000);
    voice_->Apply();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetDefaultAudioPath(IDirectMusicAudioPath** path) override {
    if (!path) return E_POINTER;
    *path = nullptr;
    if (!initialized_) return DMUS_E_NOT_INIT;
    *path = new AudioPath(voice_);
    return S_OK;
  }

 private:
  // Null arguments match anything; each non-null one must be the current object, so nothing
  // matches once nothing has been played.
  bool Matches(IDirectMusicSegment* segment, IDirectMusicSegmentState* state) const {
    if (!segment && !state) return true;
    if (segment && segment != static_cast<IDirectMusicSegment*>(playing_)) return false;
    if (state && state != static_cast<IDirectMusicSegmentState*>(playingState_)) return false;
    return true;
  }

  // Shared with every path and path buffer, so one that outlives the performance still locks a
  // valid Voice whose player CloseDown has reset.
  std::shared_ptr<Voice> voice_;
  std::atomic<bool> initialized_{false};
  IDirectMusic* music_ = nullptr;
  IDirectSound* sound_ = nullptr;
  Segment* playing_ = nullptr;
  SegmentState* playingState_ = nullptr;
};

// Reads a whole file; files of 64 MiB or more, or whose size fails, are refused. An empty file
// succeeds with an empty vector, and a failed read may leave `out` partly filled.
bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>* out) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD high = 0;
  DWORD size = GetFileSize(f, &high);
  bool ok = high == 0 && size != INVALID_FILE_SIZE && size < (64u << 20);
  if (ok) {
    out->resize(size);
    DWORD got = 0;
    ok = size == 0 || (ReadFile(f, out->data(), size, &got, nullptr) && got == size);
  }
  CloseHandle(f);
  return ok;
}

// Each segment it makes is kept in `cache_` with one reference; the cache is never searched, so
// every GetObject parses anew and returns a new segment.
class Loader final : public ComObject<IDirectMusicLoader8> {
 public:
  ~Loader() override {
    for (Segment* s : cache_) s->Release();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    return Answer(iid, out, {IID_IDirectMusicLoader8});
  }

  HRESULT STDMETHODCALLTYPE GetObject(LPDMUS_OBJECTDESC desc, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Both the 32-bit layout size and the native size of the descriptor are accepted.
    if (!desc || (desc->dwSize != DMUS_OBJECTDESC_SIZE32 && desc->dwSize != sizeof *desc))
      return E_INVALIDARG;
    // When a class is given it must be the segment class, the only object this loader makes.
    if ((desc->dwValidData & DMUS_OBJ_CLASS) && !(desc->guidClass == CLSID_DirectMusicSegment))
      return DMUS_E_LOADER_NOCLASSID;
    std::vector<std::uint8_t> bytes;
    // Memory data wins when both memory and a file name are flagged; its length must lie between 1
    // byte and 64 MiB.
    if (desc->dwValidData & DMUS_OBJ_MEMORY) {
      if (!desc->pbMemData || desc->llMemLength <= 0 || desc->llMemLength > (64ll << 20))
        return E_INVALIDARG;
      bytes.assign(desc->pbMemData, desc->pbMemData + desc->llMemLength);
    } else if (desc->dwValidData & (DMUS_OBJ_FILENAME | DMUS_OBJ_FULLPATH)) {
      std::string name = WideToCp932(desc->wszFileName, DMUS_MAX_FILENAME);
      // A full path, or any name while no search directory is set, is used as given; otherwise it
      // is joined to the directory with a backslash.
      std::string path = (desc->dwValidData & DMUS_OBJ_FULLPATH) || searchDir_.empty()
                             ? name
                             : searchDir_ + "\\" + name;
      if (!ReadFileBytes(path, &bytes)) return DMUS_E_LOADER_FAILEDOPEN;
    } else {
      return E_INVALIDARG;
    }
    return Make(bytes, iid, object);
  }

  // The class and the last argument are ignored; the directory is only stored for later relative
  // names.
  HRESULT STDMETHODCALLTYPE SetSearchDirectory(REFGUID, WCHAR* path, BOOL) override {
    if (!path) return E_POINTER;
    searchDir_ = WideToCp932(path, MAX_PATH);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ClearCache(REFGUID) override {
    // Drops only the loader's references; segments still held by the caller or a performance live
    // on.
    for (Segment* s : cache_) s->Release();
    cache_.clear();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReleaseObjectByUnknown(IUnknown* object) override {
    // Drops the loader's reference to the first cached segment with this pointer; S_FALSE when the
    // loader holds none.
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
      if (static_cast<IUnknown*>(*it) == object) {
        (*it)->Release();
        cache_.erase(it);
        return S_OK;
      }
    }
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE LoadObjectFromFile(REFGUID classId, REFIID iid, WCHAR* fileName,
                                               void** object) override {
    if (!fileName) return E_POINTER;
    DMUS_OBJECTDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwValidData = DMUS_OBJ_CLASS | DMUS_OBJ_FILENAME;
    desc.guidClass = classId;
    std::size_t i = 0;
    // Copies at most DMUS_MAX_FILENAME - 1 units; the zeroed descriptor keeps the name terminated.
    for (; i + 1 < DMUS_MAX_FILENAME && fileName[i]; ++i) desc.wszFileName[i] = fileName[i];
    return GetObject(&desc, iid, object);
  }

 private:
  HRESULT Make(const std::vector<std::uint8_t>& bytes, REFIID iid, void** object) {
    MidiSong song;
    std::string why;
    // Any parse failure becomes DMUS_E_UNSUPPORTED_STREAM, and the parser's reason is dropped.
    if (!ParseMidiFile(bytes.data(), bytes.size(), &song, &why)) return DMUS_E_UNSUPPORTED_STREAM;
    auto* segment = new Segment(std::move(song));
    HRESULT hr = segment->QueryInterface(iid, object);
    // The new segment's first reference becomes the cache's; QueryInterface added the caller's. On
    // failure the Release deletes it.
    if (SUCCEEDED(hr)) cache_.push_back(segment);  // the loader keeps one reference
    else segment->Release();
    return hr;
  }

  std::string searchDir_;
  std::vector<Segment*> cache_;
};

// New objects start with one reference; QueryInterface adds the caller's and Release drops the
// creator's, so an unknown `iid` deletes the object and leaves `*out` null.
template <typename T>
HRESULT Create(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  auto* object = new T;
  HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

}  // namespace

// Entry points for the class factory: each makes a new object and answers `iid` through Create.
HRESULT CreateDirectMusicObject(REFIID iid, void** out) { return Create<DirectMusic>(iid, out); }
HRESULT CreateDirectMusicLoaderObject(REFIID iid, void** out) { return Create<Loader>(iid, out); }
HRESULT CreateDirectMusicPerformanceObject(REFIID iid, void** out) {
  return Create<Performance>(iid, out);
}

}  // namespace platform::audio
