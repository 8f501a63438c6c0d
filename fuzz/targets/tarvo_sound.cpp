// Tarvo's PCM conversion over sound files in memory: RIFF WAVE chunks (PCM
// and every ACM format: ADPCM, A-law, mu-law, MPEG audio through mpg123),
// Ogg Vorbis through vorbisfile, and MPEG audio files with ID3 and TAG
// blocks. Each accepted file is read to its end (up to a bound), sought
// and converted whole.
#include "fuzz/fuzz_target.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tarvo/core/memory.h"
#include "tarvo/core/system_state.h"
#include "tarvo/sound/sound_internal.h"

namespace {

void SetUp() {
  static const bool ready = [] {
    platform::testing::UseHeadless();
    CoInitialize(nullptr);
    g_system.processorCount = 1;
    if (StartSoundSystem() != 0) fuzz::Fail("the sound system did not start");
    SetPcmConverterMask(16);  // no filter graph
    return true;
  }();
  (void)ready;
}

// PCM a converter may hand out for one input before the target stops asking.
constexpr int kReadLimit = 1 << 18;

}  // namespace

FUZZ_TARGET(tarvo_sound) {
  SetUp();
  if (size > 0x7FFFFFFF) return 0;
  const int blocks = fuzz::TarvoBlocks();
  MemoryStream* memory = OpenMemoryStream(data, static_cast<int>(size));
  DataStream stream{*GetMemoryStreamFunctions(), memory};
  PcmConverter converter{};
  if (SetupPcmConverter(&stream, &converter) == 0) {
    WAVEFORMATEX format{};
    GetPcmConverterFormat(&converter, &format);
    if (format.nBlockAlign == 0 || format.nChannels == 0) fuzz::Fail("an accepted sound without a format");
    const int length = GetPcmConverterLength(&converter);
    static unsigned char block[8192];
    int total = 0;
    for (int got; total < kReadLimit && (got = RunPcmConverter(&converter, block, sizeof block)) > 0;) {
      if (got > static_cast<int>(sizeof block)) fuzz::Fail("the converter gave more than asked");
      total += got;
    }
    if (length > 0) {
      SeekPcmConverter(&converter, length / 2);
      RunPcmConverter(&converter, block, sizeof block);
    }
    SeekPcmConverter(&converter, 0);
    RunPcmConverter(&converter, block, 100);
    EndPcmConverter(&converter);
    // The whole sound at once, as sounds loaded in advance are.
    if (length >= 0 && length <= kReadLimit) {
      SeekMemoryStream(memory, 0, 0);
      PcmConverter whole{};
      if (SetupPcmConverter(&stream, &whole) == 0) {
        void* pcm = nullptr;
        int bytes = 0;
        if (ConvertAllToPcm(&whole, &format, &pcm, &bytes) == 0 && pcm != nullptr) FreeMemory(pcm);
        EndPcmConverter(&whole);
      }
    }
  }
  CloseMemoryStream(memory);
  fuzz::CheckTarvoHeap(blocks);
  return 0;
}
