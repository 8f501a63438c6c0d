// Soft-sound players (made by hand: the engine has no creator for them) and
// the end of a sound capture: what the player writes into its buffer, the
// silence after its last sample, the underrun watch; the capture's header.
#include "sound_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tarvo/core/handles.h"

namespace {

using SoftSoundTest = SoundSystemTest;

// A player of `bits` mono at 8000 Hz with a 800-byte buffer, a lead of 200
// bytes and nothing queued.
struct Player {
  SoftSoundRecord r{};
  explicit Player(int bits) {
    int b = bits / 8;
    r.type = 1;
    r.format = WAVEFORMATEX{WAVE_FORMAT_PCM, 1, 8000, static_cast<DWORD>(8000 * b), static_cast<WORD>(b),
                            static_cast<WORD>(bits), 0};
    r.bufferSize = 800;
    r.lead = 200;
    r.endPosition = -1;
    r.active = 1;
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
    desc.dwBufferBytes = 800;
    desc.lpwfxFormat = &r.format;
    EXPECT_EQ(SoundBufferCreate(&r.buffer, &desc), 0);
  }
  ~Player() {
    FreeRingBuffer(&r.ring);
    SoundBufferRelease(&r.buffer);
  }
  void Push(int count, std::uint8_t value) {
    ASSERT_EQ(ReserveRingBuffer(&r.ring, count), 0);
    for (int i = 0; i < count; ++i) {
      r.ring.data[r.ring.end] = value;
      r.ring.end = (r.ring.end + 1) % r.ring.size;
      r.ring.used += 1;
    }
    r.storedSamples += count / r.format.nBlockAlign;
  }
  Bytes Content() {
    void* p = nullptr;
    DWORD n = 0;
    EXPECT_EQ(r.buffer.buffer->Lock(0, 800, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
    Bytes out(static_cast<std::uint8_t*>(p), static_cast<std::uint8_t*>(p) + n);
    r.buffer.buffer->Unlock(p, n, nullptr, 0);
    return out;
  }
};

void ExpectRun(const Bytes& b, int from, int to, std::uint8_t value) {
  for (int i = from; i < to; ++i) ASSERT_EQ(b[static_cast<std::size_t>(i)], value) << "byte " << i;
}

// Deletion takes only a live soft sound of the type it is asked for: sound
// data is no player and a player no sound data, and a handle of another
// kind on the same slot and check names no soft sound. Each refusal leaves
// the record as it was; the right call then deletes it.
TEST_F(SoftSoundTest, DeletingChecksTheHandlesKindAndType) {
  auto add = [](int type) {
    auto* r = static_cast<SoftSoundRecord*>(TV_ALLOC_CLEARED(static_cast<int>(sizeof(SoftSoundRecord))));
    r->type = type;
    if (type == 0) {
      r->samples = TV_ALLOC(64);
    } else {
      InsertListNode(g_sound.playerTail.prev, &r->node, 0, r);
    }
    int slot = ChooseHandleSlot(&g_softSoundTable);
    EXPECT_GE(slot, 0);
    ObjectHandle h = AttachHandleRecord(&g_softSoundTable, slot, &r->header);
    if (type == 1) r->node.key = h;
    return h;
  };
  ObjectHandle data = add(0), player = add(1);
  ASSERT_NE(data, -1);
  ASSERT_NE(player, -1);
  ASSERT_EQ(HandleKind(data), HANDLE_SOFT_SOUND);
  const ObjectHandle asSound = MakeObjectHandle(HandleIndex(data), HandleCheckId(data), HANDLE_SOUND);
  EXPECT_EQ(DeleteSoftSound(data, 1), -1);
  EXPECT_EQ(DeleteSoftSound(player, 0), -1);
  EXPECT_EQ(DeleteSoftSound(asSound, 0), -1);
  EXPECT_EQ(DeleteSoftSound(MakeObjectHandle(HandleIndex(player), HandleCheckId(player), HANDLE_SOUND), 1), -1);
  EXPECT_EQ(g_softSoundTable.usedCount, 2);
  EXPECT_NE(FindHandleRecord(&g_softSoundTable, data), nullptr);
  EXPECT_EQ(g_sound.playerHead.next->data, FindHandleRecord(&g_softSoundTable, player));
  EXPECT_EQ(DeleteSoftSound(data, 0), 0);
  EXPECT_EQ(DeleteSoftSound(player, 1), 0);
  EXPECT_EQ(g_softSoundTable.usedCount, 0);
  EXPECT_EQ(g_sound.playerHead.next, &g_sound.playerTail);
  EXPECT_EQ(DeleteSoftSound(data, 0), -1);
}

// A player that runs dry writes what it has, then silence (127 for 8 bits,
// 0 for 16) and marks where its data ends; the cursor passing that mark is an
// underrun, which the next samples clear.
TEST_F(SoftSoundTest, APlayerWritesItsSamplesThenSilenceAndWatchesForAnUnderrun) {
  struct Case {
    int bits;
    std::uint8_t silence;
  };
  for (const Case& c : {Case{8, 127}, Case{16, 0}}) {
    Player pl(c.bits);
    {  // a mark, to see what is written and what is not
      void* p = nullptr;
      DWORD n = 0;
      pl.r.buffer.buffer->Lock(0, 800, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER);
      std::memset(p, 0xAA, n);
      pl.r.buffer.buffer->Unlock(p, n, nullptr, 0);
    }
    pl.Push(100, 200);
    // Cursor 0, W 0: 400 bytes are due, 100 are stored.
    ASSERT_EQ(RunSoftSoundPlayer(&pl.r), 0);
    Bytes b = pl.Content();
    ExpectRun(b, 0, 100, 200);
    ExpectRun(b, 100, 400, c.silence);
    ExpectRun(b, 400, 800, 0xAA);  // nothing beyond what was due
    EXPECT_EQ(pl.r.writePosition, 400) << c.bits;
    EXPECT_EQ(pl.r.endPosition, 100) << c.bits;
    EXPECT_EQ(pl.r.storedSamples, 0) << c.bits;
  }
  // The underrun watch on the 8-bit player.
  Player pl(8);
  pl.Push(100, 200);
  ASSERT_EQ(RunSoftSoundPlayer(&pl.r), 0);
  ASSERT_EQ(SoundBufferPlay(&pl.r.buffer, 1), 0);
  platform::testing::AdvanceClockMs(10);  // cursor about 80: before the end at 100
  ASSERT_EQ(RunSoftSoundPlayer(&pl.r), 0);
  EXPECT_EQ(pl.r.underrun, 0);
  platform::testing::AdvanceClockMs(10);  // cursor about 160: past it
  ASSERT_EQ(RunSoftSoundPlayer(&pl.r), 0);
  EXPECT_EQ(pl.r.underrun, 1);
  pl.Push(50, 50);
  platform::testing::AdvanceClockMs(10);  // cursor about 240, within the lead of W 400
  DWORD cursor = 0;
  pl.r.buffer.buffer->GetCurrentPosition(&cursor, nullptr);
  ASSERT_GT(cursor, 200u);
  ASSERT_LT(cursor, 400u);
  ASSERT_EQ(RunSoftSoundPlayer(&pl.r), 0);
  EXPECT_EQ(pl.r.underrun, 0);
  EXPECT_EQ(pl.r.endPosition, -1);
  // Due: the lead plus how far the cursor is past W - lead, 50 of them stored.
  const int end = 400 + 200 + static_cast<int>(cursor) - 200;
  EXPECT_EQ(pl.r.writePosition, end);
  Bytes b = pl.Content();
  ExpectRun(b, 400, 450, 50);
  ExpectRun(b, 450, end, 127);
}

// Finishing a running capture writes its 46-byte header over the start of
// the file (the samples after it stay), closes the file and ends the capture.
TEST_F(SoftSoundTest, FinishingACaptureWritesItsHeaderAndEndsIt) {
  HANDLE file = CreateFileA("cap.wav", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  Bytes body(46, 0xEE);
  for (int i = 0; i < 1000; ++i) body.push_back(static_cast<std::uint8_t>(i));
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(file, body.data(), static_cast<DWORD>(body.size()), &done, nullptr));
  g_sound.captureFile = file;
  g_sound.capturedSamples = 250;
  g_sound.capturing = 1;
  ASSERT_EQ(FinishSoundCapture(), 0);
  EXPECT_EQ(g_sound.capturing, 0);
  EXPECT_EQ(g_sound.captureFile, nullptr);
  std::ifstream in("cap.wav", std::ios::binary);
  Bytes got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Bytes want;
  PutText(&want, "RIFF");
  PutLe(&want, 4 * 250 + 38, 4);
  PutText(&want, "WAVE");
  PutText(&want, "fmt ");
  PutLe(&want, 18, 4);
  PutLe(&want, 1, 2);
  PutLe(&want, 2, 2);
  PutLe(&want, 44100, 4);
  PutLe(&want, 176400, 4);
  PutLe(&want, 4, 2);
  PutLe(&want, 16, 2);
  PutLe(&want, 0, 2);
  PutText(&want, "data");
  PutLe(&want, 4 * 250, 4);
  ASSERT_EQ(want.size(), 46u);
  want.insert(want.end(), body.begin() + 46, body.end());
  EXPECT_EQ(got, want);
  // Nothing runs now.
  EXPECT_EQ(FinishSoundCapture(), -1);
}

// A capture file on a disk that takes no more bytes: the header cannot be
// written, so finishing logs the failure and returns -1, and the capture
// still ends with its file closed.
TEST_F(SoftSoundTest, FinishingACaptureOnAFullDiskFailsWithItsLogLine) {
  std::filesystem::create_symlink("/dev/full", "cap.wav");
  HANDLE file = CreateFileA("cap.wav", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  g_sound.captureFile = file;
  g_sound.capturedSamples = 250;
  g_sound.capturing = 1;
  const std::size_t before = Log().size();
  EXPECT_EQ(FinishSoundCapture(), -1);
  EXPECT_EQ(Log().substr(before), SJIS("T:サウンドキャプチャファイルのヘッダの書き込みに失敗しました\r\n"));
  EXPECT_EQ(g_sound.capturing, 0);
  EXPECT_EQ(g_sound.captureFile, nullptr);
  EXPECT_FALSE(CloseHandle(file)) << "the file was left open";
  EXPECT_EQ(FinishSoundCapture(), -1);
}

// A header that is written but whose flush or close then fails (a disk
// that reports its write error only when the bytes reach it) is no more
// written than one the disk refused at once: finishing logs the failure and
// returns -1, and the capture still ends with its file closed.
TEST_F(SoftSoundTest, FinishingACaptureWhoseFlushOrCloseFailsFailsWithItsLogLine) {
  const std::pair<const char*, void (*)(int)> refusals[] = {{"flush", &platform::testing::RefuseFileFlushes},
                                                            {"close", &platform::testing::RefuseFileCloses}};
  for (const auto& [what, refuse] : refusals) {
    SCOPED_TRACE(what);
    HANDLE file = CreateFileA("cap.wav", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    Bytes body(46 + 1000, 0xEE);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(file, body.data(), static_cast<DWORD>(body.size()), &done, nullptr));
    g_sound.captureFile = file;
    g_sound.capturedSamples = 250;
    g_sound.capturing = 1;
    refuse(1);
    const std::size_t before = Log().size();
    EXPECT_EQ(FinishSoundCapture(), -1);
    refuse(0);
    EXPECT_EQ(Log().substr(before), SJIS("T:サウンドキャプチャファイルのヘッダの書き込みに失敗しました\r\n"));
    EXPECT_EQ(g_sound.capturing, 0);
    EXPECT_EQ(g_sound.captureFile, nullptr);
    EXPECT_FALSE(CloseHandle(file)) << "the file was left open";
    EXPECT_EQ(FinishSoundCapture(), -1);
  }
}

// The stream thread feeds active players in the player list and leaves
// inactive ones alone.
TEST_F(SoftSoundTest, TheStreamThreadFeedsActivePlayersOnly) {
  ASSERT_EQ(EndSoundSystem(), 0);
  g_system.processorCount = 2;
  ASSERT_EQ(StartSoundSystem(), 0);
  ASSERT_NE(g_sound.streamThread, nullptr);
  Player on(8), off(8);
  off.r.active = 0;
  on.Push(400, 9);
  off.Push(400, 9);
  EnterSoundLock();
  InsertListNode(g_sound.playerTail.prev, &on.r.node, 1, &on.r);
  InsertListNode(g_sound.playerTail.prev, &off.r.node, 2, &off.r);
  LeaveSoundLock();
  {
    StreamThreadStep step;
    for (int t = 0; t < 100; t += 10) Sleep(10);
    EXPECT_GE(StreamThreadStep::Passes(), 2);
  }
  EnterSoundLock();
  UnlinkListNode(&on.r.node);
  UnlinkListNode(&off.r.node);
  LeaveSoundLock();
  EXPECT_LT(on.r.storedSamples, 400);
  EXPECT_EQ(on.Content()[0], 9);
  EXPECT_EQ(off.r.storedSamples, 400);
  EXPECT_NE(off.Content()[0], 9);
}

}  // namespace
