// The packet lanes of the file source and the second reader a lane reads
// through once its queue outgrew its limit: see packet_lanes.h.
#include "media/packet_lanes.h"

#include <algorithm>

namespace platform::media {

void PacketLanes::Restart(REFERENCE_TIME t) {
  for (Lane& lane : lanes_) {
    for (AVPacket* p : lane.queue) av_packet_free(&p);
    lane.queue.clear();
    lane.bytes = 0;
    lane.nextTime = std::max<REFERENCE_TIME>(t, 0);
    ResetLane(lane);
  }
  ended_ = false;
}

void PacketLanes::Clear() {
  for (Lane& lane : lanes_) {
    for (AVPacket* p : lane.queue) av_packet_free(&p);
    lane.queue.clear();
    ResetLane(lane);
  }
}

AVPacket* PacketLanes::Next(int which) {
  {
    std::lock_guard<std::mutex> hold(readLock_);
    Lane& lane = lanes_[which];
    if (!lane.queue.empty()) {
      AVPacket* p = lane.queue.front();
      lane.queue.pop_front();
      lane.bytes -= static_cast<std::size_t>(std::max(p->size, 0));
      return p;
    }
    if (!lane.detached) return NextSharedPacket(which);
  }
  // Only this lane's thread reads its own reader.
  return NextOwnPacket(which);
}

// Under the read lock: reads the shared reader on until a packet of lane
// `which` comes, queueing the other played stream's.
AVPacket* PacketLanes::NextSharedPacket(int which) {
  while (!ended_) {
    AVPacket* p = av_packet_alloc();
    if (!p) return nullptr;
    if (av_read_frame(streams_.format, p) < 0) {
      av_packet_free(&p);
      ended_ = true;
      break;
    }
    int to = streams_.Which(p->stream_index);
    if (to == which) return p;
    if (to < 0 || !lanes_[to].taken || lanes_[to].detached) {
      av_packet_free(&p);
      continue;
    }
    Lane& other = lanes_[to];
    other.queue.push_back(p);
    other.bytes += static_cast<std::size_t>(std::max(p->size, 0));
    if (other.bytes > kMaxQueuedBytes && !path_.empty()) {
      Detach(other);
      continue;
    }
    while (other.bytes > kMaxQueuedBytes && other.queue.size() > 1) {
      AVPacket* old = other.queue.front();
      other.queue.pop_front();
      other.bytes -= static_cast<std::size_t>(std::max(old->size, 0));
      av_packet_free(&old);
    }
  }
  return nullptr;
}

// The lane lets its queue go and will read on from its oldest packet
// through a reader of its own.
void PacketLanes::Detach(Lane& lane) {
  const AVPacket* first = lane.queue.front();
  lane.resumePos = first->pos;
  lane.resumeStamp = first->dts != AV_NOPTS_VALUE ? first->dts : first->pts;
  for (AVPacket* p : lane.queue) av_packet_free(&p);
  lane.queue.clear();
  lane.bytes = 0;
  lane.detached = true;
  lane.skipping = true;
}

void PacketLanes::ResetLane(Lane& lane) {
  if (lane.own) avformat_close_input(&lane.own);
  lane.detached = lane.ownEnded = lane.skipping = false;
  lane.resumePos = -1;
  lane.resumeStamp = AV_NOPTS_VALUE;
}

// A packet is before the resume point when it is stored before it (or,
// where the file gives no positions, stamped before it).
bool PacketLanes::BeforeResume(const Lane& lane, const AVPacket* p) {
  if (lane.resumePos >= 0 && p->pos >= 0) return p->pos < lane.resumePos;
  if (lane.resumeStamp != AV_NOPTS_VALUE && p->dts != AV_NOPTS_VALUE) return p->dts < lane.resumeStamp;
  return false;
}

bool PacketLanes::AfterResume(const Lane& lane, const AVPacket* p) {
  if (lane.resumePos >= 0 && p->pos >= 0) return p->pos > lane.resumePos;
  if (lane.resumeStamp != AV_NOPTS_VALUE && p->dts != AV_NOPTS_VALUE) return p->dts > lane.resumeStamp;
  return true;
}

// Opens the lane's own reader near its resume point: sought by time to
// at or before it, else from the start of the file.
bool PacketLanes::OpenOwn(Lane& lane, int stream) {
  const AVFormatContext* shared = streams_.format;
  AVFormatContext* f = nullptr;
  if (avformat_open_input(&f, path_.c_str(), shared->iformat, nullptr) < 0) return false;
  if (avformat_find_stream_info(f, nullptr) < 0 || f->nb_streams != shared->nb_streams) {
    avformat_close_input(&f);
    return false;
  }
  bool near = false;
  if (lane.resumeStamp != AV_NOPTS_VALUE && av_seek_frame(f, stream, lane.resumeStamp, AVSEEK_FLAG_BACKWARD) >= 0) {
    // Its first packet of the stream must be at the resume point or
    // before it; then it is sought there again to read from.
    AVPacket* p = av_packet_alloc();
    while (p && av_read_frame(f, p) >= 0) {
      const bool mine = p->stream_index == stream;
      near = mine && !AfterResume(lane, p);
      av_packet_unref(p);
      if (mine) break;
    }
    av_packet_free(&p);
    near = near && av_seek_frame(f, stream, lane.resumeStamp, AVSEEK_FLAG_BACKWARD) >= 0;
  }
  if (!near) {
    avformat_close_input(&f);
    if (avformat_open_input(&f, path_.c_str(), shared->iformat, nullptr) < 0) return false;
    if (avformat_find_stream_info(f, nullptr) < 0 || f->nb_streams != shared->nb_streams) {
      avformat_close_input(&f);
      return false;
    }
  }
  lane.own = f;
  return true;
}

AVPacket* PacketLanes::NextOwnPacket(int which) {
  Lane& lane = lanes_[which];
  const int stream = which == 0 ? streams_.video : streams_.audio;
  if (!lane.own && !lane.ownEnded && !OpenOwn(lane, stream)) lane.ownEnded = true;
  while (!lane.ownEnded) {
    AVPacket* p = av_packet_alloc();
    if (!p) return nullptr;
    if (av_read_frame(lane.own, p) < 0) {
      av_packet_free(&p);
      lane.ownEnded = true;
      break;
    }
    if (p->stream_index != stream || (lane.skipping && BeforeResume(lane, p))) {
      av_packet_free(&p);
      continue;
    }
    lane.skipping = false;
    return p;
  }
  return nullptr;
}

}  // namespace platform::media
