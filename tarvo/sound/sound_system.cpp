// The sound system's start-up and end: DirectSound with its primary and
// silent buffers, the ACM entry points, the device report in the log, and
// the stream thread that refills stream sounds and feeds soft-sound players
// every 30 ms on machines with more than one processor.
#include <cstring>
#include <string>

#include "platform/cp932.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/log.h"
#include "tarvo/core/system_state.h"
#include "tarvo/sound/sound_internal.h"

// As a global with static storage it starts zeroed: no lock, no DirectSound object, no ACM module,
// and musicMode 0 unless something sets it before StartSoundSystem.
SoundSystemState g_sound;

namespace {

// Looks up one export of the module and stores it as the typed pointer, going through void* to
// turn FARPROC into Fn; a null module or a missing export stores null.
template <typename Fn>
void Bind(HMODULE module, const char* name, Fn* out) {
  FARPROC p = module ? GetProcAddress(module, name) : nullptr;
  *out = reinterpret_cast<Fn>(reinterpret_cast<void*>(p));
}

// Loads msacm32.dll only while no module is held, so repeated starts bind once; if the load fails
// every entry point is bound to null and the next start tries again.
void BindAcm() {
  if (g_sound.msacm32) return;
  g_sound.msacm32 = LoadLibraryA("msacm32.dll");
  HMODULE m = g_sound.msacm32;
  Bind(m, "acmFormatSuggest", &g_sound.acmFormatSuggest);
  Bind(m, "acmStreamOpen", &g_sound.acmStreamOpen);
  Bind(m, "acmStreamClose", &g_sound.acmStreamClose);
  Bind(m, "acmMetrics", &g_sound.acmMetrics);
  Bind(m, "acmStreamPrepareHeader", &g_sound.acmStreamPrepareHeader);
  Bind(m, "acmStreamConvert", &g_sound.acmStreamConvert);
  Bind(m, "acmStreamUnprepareHeader", &g_sound.acmStreamUnprepareHeader);
  Bind(m, "acmStreamSize", &g_sound.acmStreamSize);
}

// Frees the module and nulls every entry point, so no pointer into the freed library survives and
// a later BindAcm loads it afresh.
void UnbindAcm() {
  if (!g_sound.msacm32) return;
  FreeLibrary(g_sound.msacm32);
  g_sound.msacm32 = nullptr;
  g_sound.acmFormatSuggest = nullptr;
  g_sound.acmStreamOpen = nullptr;
  g_sound.acmStreamClose = nullptr;
  g_sound.acmMetrics = nullptr;
  g_sound.acmStreamPrepareHeader = nullptr;
  g_sound.acmStreamConvert = nullptr;
  g_sound.acmStreamUnprepareHeader = nullptr;
  g_sound.acmStreamSize = nullptr;
}

// Uses the CoCreateInstance pointer held in g_system.ole32 when it is set, else the linked
// CoCreateInstance; the object is never aggregated (the outer unknown is null).
HRESULT CreateComObject(REFCLSID clsid, DWORD context, REFIID iid, void** out) {
  using CoCreateFn = HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
  auto fn = reinterpret_cast<CoCreateFn>(reinterpret_cast<void*>(g_system.ole32.pCoCreateInstance));
  if (!fn) fn = &CoCreateInstance;
  return fn(clsid, nullptr, context, iid, out);
}

// Only called after directSound was set, on a failed step of StartDirectSound; the primary buffer
// goes first because it belongs to that object, and both end null so StartSoundSystem can be tried
// again.
void ReleaseDirectSound() {
  if (g_sound.primaryBuffer) {
    g_sound.primaryBuffer->Release();
    g_sound.primaryBuffer = nullptr;
  }
  g_sound.directSound->Release();
  g_sound.directSound = nullptr;
}

const char* OkNo(DWORD flags, DWORD bit) { return (flags & bit) ? "OK" : "NO"; }

// Mode 0: the DirectSound object, its cooperative level, the primary buffer
// and its format. -1 leaves the object null.
int StartDirectSound() {
  WriteLog(SJIS("DirectSound の初期化を行います\n"));
  WriteLog(SJIS("DirectSound インターフェースの取得を行います....  "));
  void* object = nullptr;
  // A failed creation leaves directSound null, and the result is whatever WriteLog returns.
  if (FAILED(CreateComObject(CLSID_DirectSound, 7, IID_IDirectSound, &object)) || !object) {
    g_sound.directSound = nullptr;
    return WriteLog(SJIS("DirectSoundインターフェースの作成に失敗しました\n"));
  }
  g_sound.directSound = static_cast<IDirectSound*>(object);
  WriteLog(SJIS("成功\n"));
  WriteLog(SJIS("引き続きインターフェースの初期化処理...  "));
  HRESULT hr = g_sound.directSound->Initialize(nullptr);
  if (FAILED(hr)) {
    WriteLog(SJIS("初期化に失敗しました\n"));
    WriteLogFormat(SJIS("エラーコード %x"), static_cast<unsigned>(hr));
    ReleaseDirectSound();
    return -1;
  }
  WriteLog(SJIS("成功\n"));
  if (FAILED(g_sound.directSound->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY))) {
    WriteLog(SJIS("DirectSoundの協調レベルの設定に失敗しました\n"));
    ReleaseDirectSound();
    return -1;
  }
  DSBUFFERDESC desc{};
  desc.dwSize = DSBUFFERDESC_SIZE32;
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
  // The primary buffer takes no size or format in its description; its format is set below from
  // the device caps.
  if (FAILED(g_sound.directSound->CreateSoundBuffer(&desc, &g_sound.primaryBuffer, nullptr))) {
    g_sound.primaryBuffer = nullptr;
    WriteLog(SJIS("DirectSoundのプライマリサウンドバッファの作成に失敗しました\n"));
    ReleaseDirectSound();
    return -1;
  }
  DSCAPS caps{};
  caps.dwSize = DSCAPS_SIZE32;
  g_sound.directSound->GetCaps(&caps);
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = (caps.dwFlags & DSCAPS_PRIMARYSTEREO) ? 2 : 1;
  f.wBitsPerSample = (caps.dwFlags & DSCAPS_PRIMARY16BIT) ? 16 : 8;
  // The rate is capped at 44100: a device reporting 48000 gets 44100, one reporting 22050 keeps
  // 22050.
  f.nSamplesPerSec = caps.dwMaxSecondarySampleRate >= 44100 ? 44100 : caps.dwMaxSecondarySampleRate;
  // For 16-bit stereo the block is 16 / 8 * 2 = 4 bytes and the byte rate is 4 * 44100 = 176400.
  f.nBlockAlign = static_cast<WORD>(f.wBitsPerSample / 8 * f.nChannels);
  f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
  // A refused format is only logged; start-up still counts as a success.
  if (FAILED(g_sound.primaryBuffer->SetFormat(&f)))
    WriteLog(SJIS("DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました\n"));
  return 0;
}

// Mode 1: DirectMusic's loader, performance and port list. A missing
// loader falls back to mode 0 (the caller sees musicMode 0 again).
int StartDirectMusic() {
  WriteLog(SJIS("DirectSound8 の初期化を行います\n"));
  void* object = nullptr;
  if (FAILED(CreateComObject(CLSID_DirectMusicLoader, CLSCTX_INPROC_SERVER, IID_IDirectMusicLoader8,
                             &object))) {
    WriteLog(SJIS("DirectMusicLoader8 オブジェクトの作成に失敗しました\n"));
    WriteLog(SJIS("前バージョンでの初期化処理に移ります\n"));
    // Falling back sets musicMode to 0, so StartSoundSystem, checking the mode after this call,
    // goes on to StartDirectSound.
    g_sound.musicMode = 0;
    return 1;
  }
  g_sound.musicLoader = static_cast<IDirectMusicLoader8*>(object);
  if (FAILED(CreateComObject(CLSID_DirectMusicPerformance, CLSCTX_INPROC_SERVER,
                             IID_IDirectMusicPerformance8, &object)))
    return WriteLog(SJIS("DirectMusicPerformance オブジェクトの作成に失敗しました\n"));
  g_sound.performance = static_cast<IDirectMusicPerformance8*>(object);
  IDirectMusic* music = nullptr;
  if (FAILED(CreateComObject(CLSID_DirectMusic, CLSCTX_INPROC_SERVER, IID_IDirectMusic,
                             reinterpret_cast<void**>(&music))))
    return WriteLog(SJIS("DirectMusic オブジェクトの取得に失敗しました\n"));
  IDirectMusic8* music8 = nullptr;
  if (FAILED(music->QueryInterface(IID_IDirectMusic8, reinterpret_cast<void**>(&music8)))) {
    music->Release();
    return WriteLog(SJIS("DirectMusic8 オブジェクトの取得に失敗しました\n"));
  }
  for (DWORD i = 0;; ++i) {
    DMUS_PORTCAPS caps{};
    caps.dwSize = DMUS_PORTCAPS_SIZE32;
    if (music8->EnumPort(i, &caps) != S_OK) break;
    std::string utf8;
    for (int k = 0; k < DMUS_MAX_NAME && caps.wszDescription[k]; ++k)
      utf8 += caps.wszDescription[k] < 0x80 ? static_cast<char>(caps.wszDescription[k]) : '?';
    std::string text = platform::Utf8ToCp932(utf8).substr(0, 255);
    WriteLogFormat(SJIS("%s  Device%d:%s "),
                   caps.dwClass == DMUS_PC_OUTPUTCLASS ? SJIS("出力ポート") : SJIS("入力ポート"),
                   static_cast<int>(i), text.c_str());
  }
  music8->Release();
  music->Release();
  DMUS_AUDIOPARAMS params{};
  params.dwSize = 40;
  params.fInitNow = TRUE;
  params.dwValidData = DMUS_AUDIOPARAMS_FEATURES | DMUS_AUDIOPARAMS_SAMPLERATE;
  params.dwFeatures = DMUS_AUDIOF_ALL;
  params.dwSampleRate = 44100;
  // Passing the address of g_sound.directSound lets the performance store its DirectSound object
  // there; in mode 1 that is the object the silent buffer, the device log and the started check
  // use.
  if (FAILED(g_sound.performance->InitAudio(nullptr, &g_sound.directSound, nullptr,
                                            DMUS_APATH_SHARED_STEREOPLUSREVERB, 64,
                                            DMUS_AUDIOF_ALL, &params)))
    return WriteLog(SJIS("DirectMusicPerformanceオブジェクトの初期化に失敗しました\n"));
  LONG volume = 0;
  // The performance's master volume is read once here and kept in masterVolume.
  g_sound.performance->GetGlobalParam(GUID_PerfMasterVolume, &volume, 4);
  g_sound.masterVolume = volume;
  return 0;
}

void StartSilentBuffer() {
  // 16-bit stereo at 44100 Hz: 4 bytes per frame, 176400 bytes per second, so the 400-byte buffer
  // holds 100 frames.
  WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  DSBUFFERDESC desc{};
  desc.dwSize = DSBUFFERDESC_SIZE32;
  desc.dwFlags = DSBCAPS_GLOBALFOCUS | DSBCAPS_STATIC;
  desc.dwBufferBytes = 400;
  desc.lpwfxFormat = &f;
  if (FAILED(g_sound.directSound->CreateSoundBuffer(&desc, &g_sound.silentBuffer, nullptr))) {
    g_sound.silentBuffer = nullptr;
    WriteLog(SJIS("無音バッファの作成に失敗しました"));
    return;
  }
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  // Any failure from here on releases the buffer and leaves silentBuffer null, so later code sees
  // either a playing buffer or none.
  if (FAILED(g_sound.silentBuffer->Lock(0, 400, &p1, &n1, &p2, &n2, 0))) {
    WriteLog(SJIS("無音バッファのロックに失敗しました"));
    g_sound.silentBuffer->Release();
    g_sound.silentBuffer = nullptr;
    return;
  }
  // Lock can return the area in two pieces; both are cleared so the looping buffer plays only
  // zeros.
  if (p1) std::memset(p1, 0, n1);
  if (p2) std::memset(p2, 0, n2);
  g_sound.silentBuffer->Unlock(p1, n1, p2, n2);
  g_sound.silentBuffer->Play(0, 0, DSBPLAY_LOOPING);
}

// Returning TRUE keeps the enumeration going, so every device is logged.
BOOL CALLBACK LogSoundDevice(LPGUID, LPCSTR description, LPCSTR module, LPVOID) {
  WriteLogFormat(SJIS("モジュール名:%15s  ドライバ記述:%s "), module ? module : "",
                 description ? description : "");
  return TRUE;
}

// The log is indented twice, once for the section and once for the device list, so each early
// return unindents twice.
void LogDevices() {
  IndentLog();
  DSCAPS caps{};
  caps.dwSize = DSCAPS_SIZE32;
  // The caps are read before the enumeration; the rates, memory sizes and format flags logged
  // below come from them.
  g_sound.directSound->GetCaps(&caps);
  WriteLog(SJIS("DirectSound デバイスを列挙します\n"));
  IndentLog();
  // DSOUND.DLL is loaded only to reach DirectSoundEnumerateA and is freed at the end or on a
  // failed lookup.
  HMODULE dsound = LoadLibraryA("DSOUND.DLL");
  if (!dsound) {
    WriteLog(SJIS("DSOUND.DLL のロードに失敗しました\n"));
    UnindentLog();
    UnindentLog();
    return;
  }
  using EnumerateFn = HRESULT(WINAPI*)(LPDSENUMCALLBACKA, LPVOID);
  auto enumerate = reinterpret_cast<EnumerateFn>(
      reinterpret_cast<void*>(GetProcAddress(dsound, "DirectSoundEnumerateA")));
  if (!enumerate) {
    FreeLibrary(dsound);
    WriteLog(SJIS("DirectSound デバイスの列挙用関数のポインタ取得に失敗しました\n"));
    UnindentLog();
    UnindentLog();
    return;
  }
  enumerate(&LogSoundDevice, nullptr);
  UnindentLog();
  WriteLogFormat(SJIS("最大サンプリングレート:%.2fKHz 最小サンプリングレート:%.2fKHz "),
                 caps.dwMaxSecondarySampleRate / 1000.0, caps.dwMinSecondarySampleRate / 1000.0);
  WriteLogFormat(SJIS("総サウンドメモリ領域:%.2fKB 空きサウンドメモリ領域:%.2fKB "),
                 caps.dwTotalHwMemBytes / 1024.0, caps.dwFreeHwMemBytes / 1024.0);
  WriteLog(SJIS("利用可能サンプリング精度\n"));
  WriteLogFormat(SJIS(" プライマリ １６bit = %s  ８bit = %s "), OkNo(caps.dwFlags, DSCAPS_PRIMARY16BIT),
                 OkNo(caps.dwFlags, DSCAPS_PRIMARY8BIT));
  WriteLogFormat(SJIS(" セカンダリ １６bit = %s  ８bit = %s "),
                 OkNo(caps.dwFlags, DSCAPS_SECONDARY16BIT), OkNo(caps.dwFlags, DSCAPS_SECONDARY8BIT));
  WriteLog(SJIS("利用可能チャンネル\n"));
  WriteLogFormat(SJIS(" プライマリ MONO = %s  STEREO = %s "), OkNo(caps.dwFlags, DSCAPS_PRIMARYMONO),
                 OkNo(caps.dwFlags, DSCAPS_PRIMARYSTEREO));
  WriteLogFormat(SJIS(" セカンダリ MONO = %s  STEREO = %s "),
                 OkNo(caps.dwFlags, DSCAPS_SECONDARYMONO), OkNo(caps.dwFlags, DSCAPS_SECONDARYSTEREO));
  FreeLibrary(dsound);
  UnindentLog();
}

// Runs until streamThreadStop becomes 1, then stores 2 so EndSoundSystem knows the loop has left;
// each pass holds the sound lock over both lists, and the 30 ms sleep lies outside it so other
// threads can take the lock.
DWORD WINAPI SoundStreamThread(LPVOID) {
  while (g_sound.streamThreadStop.load() != 1) {
    EnterSoundLock();
    if (g_sound.directSound) {
      for (ListNode* n = g_sound.streamHead.next; n && n != &g_sound.streamTail;) {
        // next is saved before the call, so the walk does not read n's links after
        // RefillStreamSound or RunSoftSoundPlayer has run on it.
        ListNode* next = n->next;
        auto* record = static_cast<SoundRecord*>(n->data);
        // Only primed stream sounds are refilled, and only active players are run.
        if (record->primed) RefillStreamSound(n->key);
        n = next;
      }
    }
    if (g_sound.directSound) {
      for (ListNode* n = g_sound.playerHead.next; n && n != &g_sound.playerTail;) {
        ListNode* next = n->next;
        auto* player = static_cast<SoftSoundRecord*>(n->data);
        if (player->active) RunSoftSoundPlayer(player);
        n = next;
      }
    }
    LeaveSoundLock();
    Sleep(30);
  }
  g_sound.streamThreadStop.store(2);
  return 0;
}

}  // namespace

// Both lock calls do nothing while no critical section exists, that is before the first start and
// after EndSoundSystem deleted it.
void EnterSoundLock() {
  if (g_sound.soundLockReady) EnterCriticalSection(&g_sound.SoundLock);
}
void LeaveSoundLock() {
  if (g_sound.soundLockReady) LeaveCriticalSection(&g_sound.SoundLock);
}

// -1 when already started, because directSound is non-null; a start that failed leaves it null, so
// it can be retried.
int StartSoundSystem() {
  if (g_sound.directSound) return -1;
  // One lock for the process's life between starts: a start that failed
  // keeps it, and the next start must not make it anew while it exists.
  if (!g_sound.soundLockReady) {
    InitializeCriticalSection(&g_sound.SoundLock);
    g_sound.soundLockReady = 1;
  }
  BindAcm();
  if (g_sound.musicMode == 1) {
    int r = StartDirectMusic();
    if (r < 0) return -1;
  }
  // Reached with musicMode 0 either from the start or after StartDirectMusic fell back; in mode 1
  // the performance has already supplied directSound.
  if (g_sound.musicMode == 0 && StartDirectSound() != 0) return -1;
  StartSilentBuffer();
  g_sound.loadMode = 0;
  g_sound.oggSampleWidth = 2;
  // The lists are initialised before the deletions and before the thread exists, so the thread
  // never walks uninitialised lists.
  InitList(&g_sound.streamHead, &g_sound.streamTail);
  InitList(&g_sound.playerHead, &g_sound.playerTail);
  LogDevices();
  DeleteAllSounds();
  DeleteAllSoftSounds();
  DeleteAllSoftSoundPlayers();
  g_sound.streamThread = nullptr;
  // With one processor no thread is made and streamThread stays null, which EndSoundSystem checks.
  if (g_system.processorCount > 1) {
    // Created suspended so its priority is set to time-critical before it runs its first pass.
    g_sound.streamThread =
        CreateThread(nullptr, 0, &SoundStreamThread, nullptr, CREATE_SUSPENDED, &g_sound.streamThreadId);
    if (g_sound.streamThread) {
      SetThreadPriority(g_sound.streamThread, THREAD_PRIORITY_TIME_CRITICAL);
      ResumeThread(g_sound.streamThread);
    }
  }
  WriteLog(SJIS("DirectSound の初期化は正常に終了しました\n"));
  return 0;
}

// -1 when not started; the order matters: the thread is stopped before any record is deleted, the
// lock outlives the deletions that use it, and DirectSound goes after every buffer made from it.
int EndSoundSystem() {
  if (!g_sound.directSound) return -1;
  if (g_sound.streamThread) {
    g_sound.streamThreadStop.store(1);
    // Waits until the thread has stored 2, pumping messages and sleeping 2 ms each turn, then
    // waits on its handle before closing it.
    while (g_sound.streamThreadStop.load() != 2) {
      PumpMessagesUnlocked();
      Sleep(2);
    }
    WaitForSingleObject(g_sound.streamThread, INFINITE);
    CloseHandle(g_sound.streamThread);
    g_sound.streamThread = nullptr;
  }
  FinishSoundCapture();
  DeleteAllSounds();
  DeleteAllSoftSounds();
  DeleteAllSoftSoundPlayers();
  DeleteAllMidi();
  // The MIDI temp file is removed only when a name was recorded.
  if (g_midi.tempFileName[0]) DeleteFileA(g_midi.tempFileName);
  if (g_sound.soundLockReady) {
    DeleteCriticalSection(&g_sound.SoundLock);
    g_sound.soundLockReady = 0;
  }
  if (g_sound.musicMode == 1) {
    if (g_sound.performance) {
      g_sound.performance->Stop(nullptr, nullptr, 0, 0);
      g_sound.performance->CloseDown();
      g_sound.performance->Release();
    }
    if (g_sound.musicLoader) g_sound.musicLoader->Release();
    g_sound.performance = nullptr;
    g_sound.musicLoader = nullptr;
  }
  if (g_sound.primaryBuffer) {
    g_sound.primaryBuffer->Stop();
    g_sound.primaryBuffer->Release();
    g_sound.primaryBuffer = nullptr;
  }
  if (g_sound.silentBuffer) {
    g_sound.silentBuffer->Stop();
    g_sound.silentBuffer->Release();
    g_sound.silentBuffer = nullptr;
  }
  g_sound.directSound->Release();
  g_sound.directSound = nullptr;
  UnbindAcm();
  WriteLog(SJIS("DirectSound の終了処理は正常に終了しました\n"));
  return 0;
}

// Only stores the flag in the global state; it is read elsewhere.
int SetTheoraSoundFlag(int flag) {
  g_sound.theoraSoundFlag = flag;
  return 0;
}
