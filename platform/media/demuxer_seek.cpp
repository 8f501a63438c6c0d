// How a seek lands: the file source's demuxer is sought to the key
// picture at or before the time (and to the first block of sound at or
// before it), retrying further back where the container's seek lands late,
// and to the first packet for the start.
#include "media/demuxer.h"

#include <cstring>

namespace platform::media {

// Before the streams' threads run, or while none does.
void Demuxer::Seek(REFERENCE_TIME t) {
  if (mpeg_) {
    mpeg_->Seek(t, audioCodec_);
    return;
  }
  if (t <= 0) SeekStart();
  else SeekToKeyPictureBefore(t, t / 10 + streams_.StartStamp());
  if (videoCodec_) avcodec_flush_buffers(videoCodec_);
  if (audioCodec_) avcodec_flush_buffers(audioCodec_);
  lanes_.Restart(t);
}

// A seek by time may land on the key picture after the time (an MPEG
// transport stream is bisected by its stamps, which is no promise about
// key pictures), or past sound stored apart from the pictures (a
// container's index points at pictures): what lies between would never
// be played. The time is sought again further back until the first key
// picture read is at or before it, and so is the first block of sound
// (where the sound lasts past it), or the seek comes to the start.
//
// An MPEG program stream's packs do not begin with a picture: read from
// where a seek lands, its first picture packet is the tail of the picture
// before, and libavformat times the pictures after it from that tail's
// stamp (the next stamp the file gives puts them right again). It is
// read from a second further back, so that the mistimed pictures come
// before the key picture found (where the file stamps a pack at least
// once a second).
void Demuxer::SeekToKeyPictureBefore(REFERENCE_TIME t, int64_t target) {
  const int64_t start = streams_.StartStamp();
  const bool packs = std::strcmp(streams_.format->iformat->name, "mpeg") == 0;
  for (int64_t back = 0;; back = back ? back * 2 : AV_TIME_BASE) {
    const int64_t at = target - back;
    if (at <= start) break;
    if (av_seek_frame(streams_.format, -1, at, AVSEEK_FLAG_BACKWARD) < 0) continue;
    if (LandedAtOrBefore(t)) {
      // Read again from the same place, or from before it.
      const int64_t from = packs ? at - AV_TIME_BASE : at;
      if (from <= start) break;
      if (av_seek_frame(streams_.format, -1, from, AVSEEK_FLAG_BACKWARD) >= 0) return;
    }
  }
  SeekStart();
}

// Back to the first packet. MPEG program and transport streams find a
// time by bisecting the file, which can land past the first picture (its
// stamp comes before the sound's): their start is their first byte. A
// bare stream may not seek by time at all. Matroska drops every packet
// stamped before the picture it seeks to, so its start is sought on the
// stream that begins first (sound stored a few milliseconds before the
// first picture is no longer lost).
void Demuxer::SeekStart() {
  const int64_t start = streams_.StartStamp();
  const bool mpeg = (streams_.format->iformat->flags & AVFMT_TS_DISCONT) != 0;
  const bool matroska = std::strstr(streams_.format->iformat->name, "matroska") != nullptr;
  int stream = -1;
  int64_t at = start;
  if (matroska && earliest_ >= 0) {
    stream = earliest_;
    at = av_rescale_q(start, AV_TIME_BASE_Q, streams_.format->streams[stream]->time_base);
  }
  if (!(mpeg && av_seek_frame(streams_.format, -1, 0, AVSEEK_FLAG_BYTE) >= 0) &&
      av_seek_frame(streams_.format, stream, at, AVSEEK_FLAG_BACKWARD) < 0)
    av_seek_frame(streams_.format, -1, 0, AVSEEK_FLAG_BYTE);
}

// Whether reading from here on comes to each played stream's first
// packet at or before `t`: the first key picture, and the first block of
// sound where the sound lasts past `t`. A stream whose packet has no
// stamp, or does not come within a generous number of packets, is taken
// as there; one the file ends before is not.
bool Demuxer::LandedAtOrBefore(REFERENCE_TIME t) {
  bool needPicture = streams_.video >= 0 && lanes_.Taken(0);
  bool needSound = streams_.audio >= 0 && lanes_.Taken(1) && t < soundEnd_;
  constexpr int kLook = 4096;  // packets
  for (int n = 0; n < kLook && (needPicture || needSound); ++n) {
    if (av_read_frame(streams_.format, packet_) < 0) return false;
    REFERENCE_TIME when = 0;
    const int stream = packet_->stream_index;
    const bool stamped =
        streams_.StreamTime(packet_->pts, stream, &when) || streams_.StreamTime(packet_->dts, stream, &when);
    bool late = false;
    if (needPicture && stream == streams_.video && (packet_->flags & AV_PKT_FLAG_KEY)) {
      late = stamped && when > t;
      needPicture = false;
    } else if (needSound && stream == streams_.audio) {
      late = stamped && when > t;
      needSound = false;
    }
    av_packet_unref(packet_);
    if (late) return false;
  }
  return true;
}

}  // namespace platform::media
