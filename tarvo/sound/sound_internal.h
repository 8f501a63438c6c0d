// The sound system's records and global state, shared by the files of
// tarvo/sound: the system itself (start-up, stream thread, shut-down), sound
// handles, stream sounds, PCM conversion, soft sounds and MIDI.
#pragma once

#include <atomic>
#include <cstdint>

#include <vorbis/vorbisfile.h>

#include "platform/dmusic.h"
#include "platform/dshow.h"
#include "platform/dsound.h"
#include "platform/msacm.h"
#include "platform/win32.h"
#include "tarvo/core/data_stream.h"
#include "tarvo/core/handles.h"
#include "tarvo/core/ring_buffer.h"
#include "tarvo/sound/sound.h"

namespace platform::audio {
class OggPageWalk;
}

// ---------------------------------------------------------- conversion --

enum PcmConverterKind {
  PCM_KIND_WAVE = 0,
  PCM_KIND_ACM = 1,
  PCM_KIND_OGG = 2,
  PCM_KIND_MP3_GRAPH = 3,
};

struct PcmConverter {
  std::int32_t initialised;
  std::int32_t endFlag;
  std::int32_t kind;
  DataStream stream;
  // WAVE: fmt chunk and data chunk (MP3 ACM: first frame and frame bytes).
  std::int32_t fmtPosition;
  std::int32_t fmtSize;
  std::int32_t dataStart;
  std::int32_t dataSize;
  WAVEFORMATEX outputFormat;
  // ACM.
  WAVEFORMATEX* sourceFormat;
  HACMSTREAM acmStream;
  HACMSTREAM acmSpare;
  std::uint8_t* compressed;
  std::int32_t compressedSize;
  std::int32_t readOffset;
  std::int32_t totalSamples;  // -1 unknown
  std::uint8_t* secondBlock;
  // Ogg Vorbis.
  std::int32_t oggOpen;
  OggVorbis_File ogg;
  std::int32_t oggWidth;
  // The decoder reads only the pages the page walk gave it (null before the
  // walk), from `oggPosition` in them.
  struct OggReaderView* oggView;
  std::uint64_t oggPosition;
  // A movie's sound that lost pages: its frames placed at their positions
  // (null for any other sound).
  struct OggTimeline* oggTimeline;
  // MP3 through the filter graph: the decoded PCM.
  std::uint8_t* pcmStore;
  std::size_t pcmCapacity;
  std::size_t pcmSize;
  std::size_t readIndex;
  // The output block.
  std::uint8_t* block;
  std::int32_t blockSize;
  std::int32_t pending;
  std::int32_t offset;
  std::int32_t position;
  std::int32_t useMovieDecoder;
};

struct Mp3FrameInfo {
  std::uint8_t layer;  // 0 Layer I, 1 Layer II, 2 Layer III
  std::uint8_t mpeg2;
  std::uint8_t bitRateIndex;
  std::uint8_t rateIndex;
  std::uint8_t padding;
  std::uint8_t channels;
  std::int32_t sampleRate;
  std::int32_t bitRate;  // kbit/s
  std::int32_t frameLength;
  std::int32_t samplesPerFrame;
};

int SetupPcmConverter(const DataStream* stream, PcmConverter* converter);
int RunPcmConverter(PcmConverter* converter, void* destination, int bytes);
int SeekPcmConverter(PcmConverter* converter, int sample);
int EndPcmConverter(PcmConverter* converter);
int GetPcmConverterFormat(const PcmConverter* converter, WAVEFORMATEX* format);
int GetPcmConverterLength(PcmConverter* converter);
int ConvertAllToPcm(PcmConverter* converter, WAVEFORMATEX* format, void** data, int* size);
// -2 no frame header, -1 a bad one, 0 filled.
int ParseMp3FrameHeader(const std::uint8_t h[4], Mp3FrameInfo* info);
// The graph decoder's helpers: the first pin of a filter in a direction
// (with a reference, or null), and the grabber's callback that appends each
// sample to the converter's PCM store.
IPin* FindFilterPin(IBaseFilter* filter, PIN_DIRECTION direction);
HRESULT GrabPcmSample(IMediaSample* sample, void* context);

// ------------------------------------------------------------- sounds --

struct SoundBuffer {
  std::int32_t valid;
  IDirectSoundBuffer* buffer;
};

inline constexpr int kMaxSoundBuffers = 10;
inline constexpr int kMaxStreamFiles = 3;

struct StreamSoundFile {
  std::int8_t loopCount;  // -1 for ever
  std::int32_t sourceType;  // 0 converted in advance, 2 image in memory, 3 the file itself
  void* image;
  std::int32_t imageSize;
  DataStream memoryStream;  // over the image (types 0 and 2)
  std::int32_t loopStart;   // samples
  std::int32_t loopEnd;     // samples; -1 none
  PcmConverter converter;
};

struct SoundRecord {
  HandleRecord header;
  SoundBuffer buffers[kMaxSoundBuffers];
  WAVEFORMATEX format;
  std::int32_t streamFlag;
  // Stream fields.
  std::int32_t playType;
  std::int32_t ownerHandle;
  std::int32_t sharerCount;
  std::int32_t bufferUser;
  std::int32_t deletePending;
  std::int32_t streamBufferSize;
  std::int32_t writeCursor;
  std::int32_t writeLimit;
  StreamSoundFile files[kMaxStreamFiles];
  std::uint8_t engineOpened[kMaxStreamFiles];
  std::int32_t fileCount;
  std::int32_t currentFile;
  std::int32_t loopCounter;
  std::int32_t readPosition;
  std::int32_t totalSamples;
  std::int32_t playedPosition;
  std::int32_t lastPlayCursor;
  std::uint8_t primed;
  std::uint8_t draining;
  std::uint8_t loopPending;
  std::uint8_t endReached;
  std::int32_t loopResumePosition;
  std::int32_t drainEnd;
  std::int32_t drainPlayCursor;
  std::int32_t loopBufferPosition;
  ListNode node;
  // Static sounds.
  std::int32_t pcmSize;
  void* pcmData;
  std::int32_t* dataRefCount;
  std::int32_t duplicate[kMaxSoundBuffers];
  std::int32_t bufferCount;
  std::int32_t currentBuffer;
  std::int32_t volume;
  std::int32_t pan;
  std::int32_t frequency;
  std::uint8_t nextVolumeSet;
  std::uint8_t nextPanSet;
  std::uint8_t nextFrequencySet;
  std::int32_t nextVolume;
  std::int32_t nextPan;
  std::int32_t nextFrequency;
};

// --------------------------------------------------------- soft sounds --

struct SoftSoundRecord {
  HandleRecord header;
  std::int32_t type;  // 0 data, 1 player
  WAVEFORMATEX format;
  void* samples;  // type 0
  // Type 1.
  ListNode node;
  std::int32_t storedSamples;
  RingBuffer ring;
  SoundBuffer buffer;
  std::int32_t bufferSize;
  std::int32_t writePosition;
  std::int32_t endPosition;  // -1 none
  std::int32_t lastPlayCursor;
  std::int32_t underrun;
  std::int32_t lead;
  std::int32_t active;
};

// ---------------------------------------------------------------- MIDI --

struct MidiRecord {
  HandleRecord header;
  std::int32_t playing;
  std::int32_t started;
  void* data;
  std::int32_t dataSize;
  IDirectMusicSegment8* segment;
};

struct MidiSystemState {
  HandleTable table;
  MCIDEVICEID mciDevice;
  std::int32_t loop;
  std::int32_t mciPlaying;
  char tempFileName[MAX_PATH];
  std::int32_t tempFile;
  std::int32_t backgroundMusic;
  std::int32_t backgroundMusicKind;
};

// ------------------------------------------------------- system state --

using AcmFormatSuggestFn = MMRESULT(WINAPI*)(HACMDRIVER, LPWAVEFORMATEX, LPWAVEFORMATEX, DWORD,
                                             DWORD);
using AcmStreamOpenFn = MMRESULT(WINAPI*)(LPHACMSTREAM, HACMDRIVER, LPWAVEFORMATEX,
                                          LPWAVEFORMATEX, LPWAVEFILTER, DWORD_PTR, DWORD_PTR,
                                          DWORD);
using AcmStreamCloseFn = MMRESULT(WINAPI*)(HACMSTREAM, DWORD);
using AcmMetricsFn = MMRESULT(WINAPI*)(HACMOBJ, UINT, LPVOID);
using AcmStreamHeaderFn = MMRESULT(WINAPI*)(HACMSTREAM, LPACMSTREAMHEADER, DWORD);
using AcmStreamSizeFn = MMRESULT(WINAPI*)(HACMSTREAM, DWORD, LPDWORD, DWORD);

struct SoundSystemState {
  CRITICAL_SECTION SoundLock;
  std::int32_t soundLockReady;  // the lock is made once and kept until shut-down
  IDirectSound* directSound;
  IDirectSoundBuffer* primaryBuffer;
  IDirectSoundBuffer* silentBuffer;
  std::int32_t musicMode;
  IDirectMusicLoader8* musicLoader;
  IDirectMusicPerformance8* performance;
  std::int32_t masterVolume;
  HMODULE msacm32;
  AcmFormatSuggestFn acmFormatSuggest;
  AcmStreamOpenFn acmStreamOpen;
  AcmStreamCloseFn acmStreamClose;
  AcmMetricsFn acmMetrics;
  AcmStreamHeaderFn acmStreamPrepareHeader;
  AcmStreamHeaderFn acmStreamConvert;
  AcmStreamHeaderFn acmStreamUnprepareHeader;
  AcmStreamSizeFn acmStreamSize;
  ListNode streamHead, streamTail;
  ListNode playerHead, playerTail;
  HANDLE streamThread;
  DWORD streamThreadId;
  std::atomic<int> streamThreadStop;  // 0 running, 1 stop asked, 2 stopped
  std::int32_t loadMode;
  std::int32_t converterMask;
  std::int32_t theoraSoundFlag;
  // The movie's one page walk, while its sound loads (the converter takes
  // the sound's pages from it in place of walking the file again).
  const platform::audio::OggPageWalk* movieWalk;
  std::int32_t oggSampleWidth;
  // Capture.
  std::int32_t capturing;
  std::int32_t capturedSamples;
  HANDLE captureFile;
};

extern SoundSystemState g_sound;
extern MidiSystemState g_midi;
extern HandleTable g_soundTable;
extern HandleTable g_softSoundTable;

void EnterSoundLock();
void LeaveSoundLock();

// Full validation of a sound handle: its record, or null.
SoundRecord* FindSound(int handle);

// Sound-buffer wrappers (results as described with each).
int SoundBufferCreate(SoundBuffer* slot, const DSBUFFERDESC* desc);
int SoundBufferDuplicate(SoundBuffer* slot, const SoundBuffer* source);
int SoundBufferRelease(SoundBuffer* slot);
int SoundBufferPlay(SoundBuffer* slot, int loop);
int SoundBufferStop(SoundBuffer* slot);
int SoundBufferGetStatus(SoundBuffer* slot, DWORD* status);
int SoundBufferLock(SoundBuffer* slot, DWORD offset, DWORD bytes, void** p1, DWORD* n1, void** p2,
                    DWORD* n2);
int SoundBufferUnlock(SoundBuffer* slot, void* p1, DWORD n1, void* p2, DWORD n2);
int SoundBufferSetFrequency(SoundBuffer* slot, int hz);
int SoundBufferSetPan(SoundBuffer* slot, int pan);
int SoundBufferSetVolume(SoundBuffer* slot, int volume);
int SoundBufferSetPosition(SoundBuffer* slot, DWORD offset);
int SoundBufferGetPosition(SoundBuffer* slot, DWORD* play, DWORD* write);

int AddSoundData(int handle);
int ReadFileImage(const char* path, void** image, int* size);
int CreateSoundBuffers(int source, const WAVEFORMATEX* format, int bytes, int streamFlag,
                       int count, int target);
int SamplesToMilliseconds(std::int64_t samples, std::int64_t rate);

// Stream sounds.
int AddSreamSound(const DataStream* stream, int loopCount, int handle, int sourceType,
                  int* streamTaken, int shareHandle);
int AddStreamSoundFromFile(const char* path, int loopCount, int handle, int sourceType,
                           int shareHandle);
int AddStreamSoundFromMemory(const void* image, int size, int loopCount, int handle,
                             int sourceType, int shareHandle);
int ReadStreamImage(const DataStream* stream, void** image, int* size);
int PrimeStreamSound(int handle);
int PlayStreamSound(int handle, int playType, int restart);
int StopStreamSound(int handle);
int IsStreamSoundPlaying(int handle);
int GetStreamSoundPlayPosition(int handle);
// 1 when the sound played through its last source and has drained and
// rewound since it was last started (its played position is 0 again).
int HasStreamSoundEnded(int handle);
int RefillStreamSound(int handle);
int DeleteStreamSoundParts(int handle, SoundRecord* record);

// The stream buffer's sizes for a format (bytes).
struct StreamSizes {
  std::int64_t bufferSize;  // S
  std::int64_t slice;
  std::int64_t firstFill;
  std::int64_t guard;
};
StreamSizes ComputeStreamSizes(std::int64_t avgBytesPerSec, std::int64_t blockAlign);
// Bytes the next refill writes for write cursor W, play cursor P and write
// limit L; -1 when P lies in the guard zone.
std::int64_t StreamRefillBytes(std::int64_t w, std::int64_t p, std::int64_t l,
                               std::int64_t avgBytesPerSec, std::int64_t blockAlign);

// Soft sounds and capture.
int DeleteSoftSound(int handle, int type);
int DeleteAllSoftSounds();
int DeleteAllSoftSoundPlayers();
int RunSoftSoundPlayer(SoftSoundRecord* record);
int FinishSoundCapture();
int BuildWaveImage(void** image, int* size, const void* format, int formatSize, const void* data,
                   int dataSize);

// MIDI.
int DeleteAllMidi();
int DeleteMidiHandle(int handle);
int GetMidiPlayState(int handle);
int StopMidi(int handle);
