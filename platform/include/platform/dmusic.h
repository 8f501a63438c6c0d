// DirectMusic 8, the part that plays MIDI songs: the loader makes segments
// from Standard MIDI Files (in memory or on disk), a performance plays one
// segment at a time through the platform's MIDI synthesiser (FluidSynth),
// and the default audio path's buffer sets its volume. Objects are made
// through CoCreateInstance (CLSID_DirectMusicLoader,
// CLSID_DirectMusicPerformance, CLSID_DirectMusic, CLSID_DirectMusicSegment).
#pragma once

#include "platform/dsound.h"
#include "platform/win32_kernel.h"
#include "platform/win32_types.h"

using WCHAR = char16_t;
using MUSIC_TIME = LONG;
using REFERENCE_TIME = LONGLONG;

// Results.
#define DMUS_S_PARTIALLOAD static_cast<HRESULT>(0x08781091u)
// Each of these failure codes has the high bit set, so FAILED() is true for it. Callers compare
// the HRESULT against these names rather than testing bits.
#define DMUS_E_NOT_INIT static_cast<HRESULT>(0x88781192u)
#define DMUS_E_ALREADY_INITED static_cast<HRESULT>(0x88781193u)
#define DMUS_E_LOADER_FAILEDOPEN static_cast<HRESULT>(0x88781191u)
#define DMUS_E_LOADER_NOCLASSID static_cast<HRESULT>(0x88781196u)
#define DMUS_E_LOADER_FAILEDCREATE static_cast<HRESULT>(0x88781192u)
#define DMUS_E_UNSUPPORTED_STREAM static_cast<HRESULT>(0x88781164u)
#define DMUS_E_NOT_FOUND static_cast<HRESULT>(0x88781181u)
#define DMUS_E_NOINTERFACE E_NOINTERFACE

// Audio paths and audio features.
#define DMUS_APATH_SHARED_STEREOPLUSREVERB 1
// Audio path types passed as defaultPathType to IDirectMusicPerformance8::InitAudio.
#define DMUS_APATH_DYNAMIC_3D 6
#define DMUS_APATH_DYNAMIC_MONO 7
#define DMUS_APATH_DYNAMIC_STEREO 8
// Feature bits are OR'd into DMUS_AUDIOPARAMS::dwFeatures. DMUS_AUDIOF_ALL is the OR of the six
// bits: 0x1|0x2|0x4|0x8|0x10|0x20 = 0x3F.
#define DMUS_AUDIOF_3D 0x1
#define DMUS_AUDIOF_ENVIRON 0x2
#define DMUS_AUDIOF_EAX 0x4
#define DMUS_AUDIOF_DMOS 0x8
#define DMUS_AUDIOF_STREAMING 0x10
#define DMUS_AUDIOF_BUFFERS 0x20
#define DMUS_AUDIOF_ALL 0x3F
// Bits for DMUS_AUDIOPARAMS::dwValidData, saying which of its later fields the caller has filled.
#define DMUS_AUDIOPARAMS_FEATURES 0x1
#define DMUS_AUDIOPARAMS_VOICES 0x2
#define DMUS_AUDIOPARAMS_SAMPLERATE 0x4
#define DMUS_AUDIOPARAMS_DEFAULTSYNTH 0x8

// The optional last argument of InitAudio. The caller sets dwSize and marks the filled fields in
// dwValidData with DMUS_AUDIOPARAMS_* bits.
struct DMUS_AUDIOPARAMS {
  DWORD dwSize;
  BOOL fInitNow;
  DWORD dwValidData;
  DWORD dwFeatures;
  DWORD dwVoices;
  DWORD dwSampleRate;
  CLSID clsidDefaultSynth;
};

// Object descriptions for the loader.
#define DMUS_OBJ_OBJECT 0x1
// Bits for DMUS_OBJECTDESC::dwValidData naming the filled fields. A description that gives a class
// and a file name carries DMUS_OBJ_CLASS|DMUS_OBJ_FILENAME = 0x12.
#define DMUS_OBJ_CLASS 0x2
#define DMUS_OBJ_NAME 0x4
#define DMUS_OBJ_CATEGORY 0x8
#define DMUS_OBJ_FILENAME 0x10
#define DMUS_OBJ_FULLPATH 0x20
#define DMUS_OBJ_URL 0x40
#define DMUS_OBJ_VERSION 0x80
#define DMUS_OBJ_DATE 0x100
#define DMUS_OBJ_LOADED 0x200
// DMUS_OBJ_MEMORY goes with llMemLength and pbMemData; DMUS_OBJ_STREAM goes with pStream.
#define DMUS_OBJ_MEMORY 0x400
#define DMUS_OBJ_STREAM 0x800
// These are element counts (WCHARs), not byte counts, of the description's name arrays.
#define DMUS_MAX_NAME 64
#define DMUS_MAX_CATEGORY 64
#define DMUS_MAX_FILENAME MAX_PATH
// The 32-bit size callers put into dwSize; sizeof is accepted too.
#define DMUS_OBJECTDESC_SIZE32 848

// A version held as two DWORDs, split into a high half and a low half.
struct DMUS_VERSION {
  DWORD dwVersionMS;
  DWORD dwVersionLS;
};

// The description GetObject takes. Callers fill dwSize and dwValidData, then only the fields those
// bits name.
struct DMUS_OBJECTDESC {
  DWORD dwSize;
  DWORD dwValidData;
  GUID guidObject;
  GUID guidClass;
  FILETIME ftDate;
  DMUS_VERSION vVersion;
  // The names are fixed char16_t arrays, so a longer name must be cut to DMUS_MAX_NAME,
  // DMUS_MAX_CATEGORY or DMUS_MAX_FILENAME units including the terminator.
  WCHAR wszName[DMUS_MAX_NAME];
  WCHAR wszCategory[DMUS_MAX_CATEGORY];
  WCHAR wszFileName[DMUS_MAX_FILENAME];
  // pbMemData points to llMemLength bytes of file data, for example a whole Standard MIDI File.
  LONGLONG llMemLength;
  LPBYTE pbMemData;
  IUnknown* pStream;
};
using LPDMUS_OBJECTDESC = DMUS_OBJECTDESC*;

// Ports, for listing them.
#define DMUS_PC_INPUTCLASS 0
#define DMUS_PC_OUTPUTCLASS 1
#define DMUS_PORTCAPS_SIZE32 308
// Filled by IDirectMusic::EnumPort. dwClass holds DMUS_PC_INPUTCLASS or DMUS_PC_OUTPUTCLASS, and
// dwSize is set before the call, as DMUS_PORTCAPS_SIZE32 for the 32-bit layout.
struct DMUS_PORTCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  GUID guidPort;
  DWORD dwClass;
  DWORD dwType;
  DWORD dwMemorySize;
  DWORD dwMaxChannelGroups;
  DWORD dwMaxVoices;
  DWORD dwMaxAudioChannels;
  DWORD dwEffectFlags;
  WCHAR wszDescription[DMUS_MAX_NAME];
};

// Paths to objects in an audio path.
#define DMUS_PCHANNEL_ALL 0xFFFFFFFBu
// Stage values for the stage argument of GetObjectInPath; DMUS_PCHANNEL_ALL goes in its pchannel
// argument.
#define DMUS_PATH_SEGMENT 0x1000
#define DMUS_PATH_PERFORMANCE 0x3000
#define DMUS_PATH_AUDIOPATH 0x4000
#define DMUS_PATH_BUFFER 0x6000
#define DMUS_PATH_PRIMARY_BUFFER 0x7000

// Segment flags for PlaySegmentEx and Stop.
#define DMUS_SEGF_REFTIME 0x40
// Flags OR'd together for PlaySegmentEx, Stop and StopEx.
#define DMUS_SEGF_SECONDARY 0x80
#define DMUS_SEGF_DEFAULT 0x4000

struct IDirectMusicSegmentState : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetRepeats(DWORD* repeats) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStartTime(MUSIC_TIME* start) = 0;

 protected:
  // A protected non-virtual destructor means no caller can delete an object through an interface
  // pointer; its lifetime ends through Release.
  ~IDirectMusicSegmentState() = default;
};
// Adds no methods; it exists so that IID_IDirectMusicSegmentState8 has a type to name.
struct IDirectMusicSegmentState8 : IDirectMusicSegmentState {
 protected:
  ~IDirectMusicSegmentState8() = default;
};

// Start point, length and repeats are all set on the segment before it is played.
struct IDirectMusicSegment : IUnknown {
  // Length in music time: 768 ticks a quarter note at 120 beats a minute.
  virtual HRESULT STDMETHODCALLTYPE GetLength(MUSIC_TIME* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRepeats(DWORD repeats) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRepeats(DWORD* repeats) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStartPoint(MUSIC_TIME start) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStartPoint(MUSIC_TIME* start) = 0;

 protected:
  ~IDirectMusicSegment() = default;
};
// Download and Unload take a target, and the same target is passed to both.
struct IDirectMusicSegment8 : IDirectMusicSegment {
  virtual HRESULT STDMETHODCALLTYPE Download(IUnknown* target) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unload(IUnknown* target) = 0;

 protected:
  ~IDirectMusicSegment8() = default;
};

// Obtained from GetDefaultAudioPath once InitAudio has made the default path.
struct IDirectMusicAudioPath : IUnknown {
  // DMUS_PATH_BUFFER index 0 is the path's one sound buffer; its volume is
  // the music's.
  virtual HRESULT STDMETHODCALLTYPE GetObjectInPath(DWORD pchannel, DWORD stage, DWORD buffer,
                                                    REFGUID guidObject, DWORD index,
                                                    REFGUID iidInterface, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE Activate(BOOL activate) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetVolume(LONG volume, DWORD duration) = 0;

 protected:
  ~IDirectMusicAudioPath() = default;
};
using IDirectMusicAudioPath8 = IDirectMusicAudioPath;

// Only lists ports. Callers call EnumPort with index 0, 1, 2 and so on until it returns S_FALSE.
struct IDirectMusic : IUnknown {
  // S_FALSE past the last port.
  virtual HRESULT STDMETHODCALLTYPE EnumPort(DWORD index, DMUS_PORTCAPS* caps) = 0;

 protected:
  ~IDirectMusic() = default;
};
struct IDirectMusic8 : IDirectMusic {
 protected:
  ~IDirectMusic8() = default;
};

// IsPlaying answers by HRESULT value, so callers test it for S_OK rather than with SUCCEEDED,
// which S_FALSE also passes.
struct IDirectMusicPerformance : IUnknown {
  // S_OK while the segment (or, with null, any segment) plays, else S_FALSE.
  virtual HRESULT STDMETHODCALLTYPE IsPlaying(IDirectMusicSegment* segment,
                                              IDirectMusicSegmentState* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop(IDirectMusicSegment* segment,
                                         IDirectMusicSegmentState* state, MUSIC_TIME time,
                                         DWORD flags) = 0;
  // Ends what InitAudio started; it is called before the performance's final Release.
  virtual HRESULT STDMETHODCALLTYPE CloseDown() = 0;
  // size is the byte count of data. With GUID_PerfMasterVolume the data is a LONG, so size is 4.
  virtual HRESULT STDMETHODCALLTYPE GetGlobalParam(REFGUID type, void* data, DWORD size) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetGlobalParam(REFGUID type, void* data, DWORD size) = 0;

 protected:
  ~IDirectMusicPerformance() = default;
};
// InitAudio comes first. PlaySegmentEx, StopEx and GetDefaultAudioPath rely on the objects and
// default path it sets up.
struct IDirectMusicPerformance8 : IDirectMusicPerformance {
  // Makes (or takes) the DirectMusic and DirectSound objects; the default
  // audio path is of the given type.
  virtual HRESULT STDMETHODCALLTYPE InitAudio(IDirectMusic** music, IDirectSound** sound,
                                              HWND window, DWORD defaultPathType,
                                              DWORD pchannels, DWORD flags,
                                              DMUS_AUDIOPARAMS* params) = 0;
  // Plays a segment as the primary segment (the one playing before stops).
  virtual HRESULT STDMETHODCALLTYPE PlaySegmentEx(IUnknown* source, WCHAR* segmentName,
                                                  IUnknown* transition, DWORD flags,
                                                  LONGLONG startTime,
                                                  IDirectMusicSegmentState** state,
                                                  IUnknown* from, IUnknown* audioPath) = 0;
  // object is taken as IUnknown so it can name a segment, a segment state or an audio path.
  virtual HRESULT STDMETHODCALLTYPE StopEx(IUnknown* object, LONGLONG stopTime, DWORD flags) = 0;
  // Music volume is reached from the returned path with GetObjectInPath(DMUS_PCHANNEL_ALL,
  // DMUS_PATH_BUFFER, 0, GUID_All_Objects, 0, iid, &buffer).
  virtual HRESULT STDMETHODCALLTYPE GetDefaultAudioPath(IDirectMusicAudioPath** path) = 0;

 protected:
  ~IDirectMusicPerformance8() = default;
};

// Makes objects from descriptions: GetObject reads whichever fields dwValidData marks and returns
// the interface iid names.
struct IDirectMusicLoader : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetObject(LPDMUS_OBJECTDESC desc, REFIID iid,
                                              void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSearchDirectory(REFGUID classId, WCHAR* path,
                                                       BOOL clear) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearCache(REFGUID classId) = 0;

 protected:
  ~IDirectMusicLoader() = default;
};
// LoadObjectFromFile is GetObject with only a class and a file name. WCHAR is char16_t, so literal
// paths are written as u"...".
struct IDirectMusicLoader8 : IDirectMusicLoader {
  virtual HRESULT STDMETHODCALLTYPE ReleaseObjectByUnknown(IUnknown* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE LoadObjectFromFile(REFGUID classId, REFIID iid,
                                                       WCHAR* fileName, void** object) = 0;

 protected:
  ~IDirectMusicLoader8() = default;
};

// Class ids for CoCreateInstance, paired with the IIDs below.
extern const CLSID CLSID_DirectMusic;
extern const CLSID CLSID_DirectMusicLoader;
extern const CLSID CLSID_DirectMusicPerformance;
extern const CLSID CLSID_DirectMusicSegment;
extern const IID IID_IDirectMusic;
extern const IID IID_IDirectMusic8;
extern const IID IID_IDirectMusicLoader8;
extern const IID IID_IDirectMusicPerformance8;
extern const IID IID_IDirectMusicSegment8;
extern const IID IID_IDirectMusicSegmentState8;
extern const IID IID_IDirectMusicAudioPath8;
// GUID_All_Objects is the guidObject wildcard of GetObjectInPath. GUID_DirectMusicAllTypes stands
// for every class in the loader's class arguments.
extern const GUID GUID_All_Objects;
extern const GUID GUID_PerfMasterVolume;
extern const GUID GUID_DirectMusicAllTypes;
