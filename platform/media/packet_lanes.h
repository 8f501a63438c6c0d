// The packet lanes of the file source: one per played stream (pictures,
// sound), each fed by its own thread. The file is read in its own order
// under one lock, and a packet of the other stream waits in that stream's
// queue, so each stream goes at its own pace; a lane whose queue outgrows
// its limit reads the file again through a second reader of its own.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include "media/movie_streams.h"

namespace platform::media {

class PacketLanes {
 public:
  explicit PacketLanes(const MovieStreams& streams) : streams_(streams) {}
  PacketLanes(const PacketLanes&) = delete;
  PacketLanes& operator=(const PacketLanes&) = delete;
  ~PacketLanes() { Clear(); }

  // Opened by path: where a lane's own reader reads the file again (none
  // without; the oldest queued packets are then dropped past the limit).
  void SetPath(std::string path) { path_ = std::move(path); }
  // Streams whose packets are kept for a thread of their own; the others'
  // are dropped.
  void SetTaken(bool video, bool audio) {
    lanes_[0].taken = video && streams_.video >= 0;
    lanes_[1].taken = audio && streams_.audio >= 0;
  }
  bool Taken(int which) const { return lanes_[which].taken; }
  // After a seek: the queues emptied, the own readers closed, and frames
  // without a stamp timed on from `t`.
  void Restart(REFERENCE_TIME t);
  // Frees every queued packet and own reader.
  void Clear();

  // The next packet of lane `which` (0 pictures, 1 sound), or null at the
  // end of the data. Only that lane's thread calls it for the lane.
  AVPacket* Next(int which);
  // The time lane `which`'s next frame has when the file gives it none.
  REFERENCE_TIME& NextTime(int which) { return lanes_[which].nextTime; }

 private:
  // A played stream's packets waiting for its thread.
  struct Lane {
    std::deque<AVPacket*> queue;
    std::size_t bytes = 0;
    bool taken = false;
    REFERENCE_TIME nextTime = 0;
    // A lane whose queue outgrew its limit reads the file again through a
    // reader of its own, from the first packet it had not yet taken.
    bool detached = false;
    AVFormatContext* own = nullptr;
    bool ownEnded = false;
    bool skipping = false;  // packets before the resume point are passed over
    int64_t resumePos = -1;
    int64_t resumeStamp = AV_NOPTS_VALUE;
  };
  // Packets of one stream kept while the other's thread reads ahead of it
  // (an MPEG program stream stores the sound of a moment behind about a
  // second of pictures). Past this the stream is read again from the file
  // by a reader of its own (the oldest are dropped only where there is no
  // file to open again).
  static constexpr std::size_t kMaxQueuedBytes = std::size_t{64} << 20;

  AVPacket* NextSharedPacket(int which);
  static void Detach(Lane& lane);
  static void ResetLane(Lane& lane);
  static bool BeforeResume(const Lane& lane, const AVPacket* p);
  static bool AfterResume(const Lane& lane, const AVPacket* p);
  bool OpenOwn(Lane& lane, int stream);
  AVPacket* NextOwnPacket(int which);

  const MovieStreams& streams_;
  std::string path_;
  std::mutex readLock_;
  Lane lanes_[2];  // pictures, sound
  bool ended_ = false;  // the shared reader is read to the file's end
};

}  // namespace platform::media
