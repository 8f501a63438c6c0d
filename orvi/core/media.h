// OrviMedia: up to 64 DirectShow filter graphs (media slots), rewound or
// looped when they complete. The engine itself creates no graph: only the
// graph-event handling and the end steps exist, over slots that a program
// (or a test) fills.
#pragma once

#include "platform/dshow.h"
#include "platform/win32.h"

struct MediaSlot {
  bool used;
  int references;
  char fileName[260];  // the media file, or the temporary file holding it
  // The slot's graph and the interfaces taken from it, released in the
  // reverse order of these places.
  IGraphBuilder* graph;
  IMediaControl* control;
  IMediaSeeking* seeking;
  IMediaEventEx* events;
  IBasicAudio* audio;
  IBaseFilter* renderer;
  bool playing;
  bool loop;
  bool temporaryFile;  // written for playback: deleted with the slot
};

class OrviMedia {
 public:
  static constexpr int kDefaultSlots = 64;
  static constexpr UINT kGraphMessage = WM_USER + 2;

  static bool Initialize();
  static void Finalize();
  // Drops one reference; at none, releases the graph and clears the slot.
  // False for -1 or a free slot.
  static bool FreeSlot(int handle);
  // WM_USER + 2: the graphs' events.
  static void OnGraphEvent();
  // The slot of that handle (used or not), or null.
  static MediaSlot* GetSlot(int handle);
};
