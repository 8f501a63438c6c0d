// OrviCdda: audio CD tracks through MCI, replaying a track range when it
// ends and looping is on. The engine itself opens no CD and starts no range:
// only the end-of-play notification and the end step exist, over a state
// that a program (or a test) sets up.
#pragma once

#include <cstdint>

#include "platform/mmsystem.h"
#include "platform/win32_types.h"

struct CddaState {
  MCIDEVICEID device;
  bool open;
  bool playing;
  bool loop;
  int firstTrack;  // the range, 1-based
  int lastTrack;
  // Two u32 per track, the first its start position; `trackCount` entries,
  // and `leadOut`, where the last track ends.
  std::uint32_t* tracks;
  int trackCount;
  std::uint32_t leadOut;
  DWORD from;  // of the last play
  DWORD to;
};

class OrviCdda {
 public:
  using CommandSender = MCIERROR (*)(MCIDEVICEID, UINT, DWORD_PTR, DWORD_PTR);

  // MM_MCINOTIFY: false for another device; otherwise true, replaying the
  // range when a play ended successfully and looping is on.
  static bool OnNotify(WPARAM flags, LPARAM device);
  static void Finalize();

  static CddaState& State();
  // Where MCI commands go (null: mciSendCommandA).
  static void SetCommandSender(CommandSender sender);
};
