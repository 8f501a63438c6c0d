// Where a movie's played streams end, and the parameters a stream found
// without them takes from the file's end: see stream_ends.h. MPEG program
// and transport streams (and Ogg) are measured from their first packets and
// their last bytes, files with an index from their first packets and their
// last indexed key picture on, the rest by reading every packet once.
#include "media/stream_ends.h"

#include "media/data_end.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>

namespace platform::media {
namespace {

// A packet the file cuts short (its last, where the file ends early) or
// the container marks as damaged: no picture or sound the movie lasts to.
bool Damaged(const AVPacket* packet) { return (packet->flags & AV_PKT_FLAG_CORRUPT) != 0; }

// Reads the file's last bytes, up to where its data ends (`dataEnd`, the
// padding after it passed over), in growing steps, each step twice as far
// back from the end as the one before and on to the end (a transport
// stream hands a stream's last packet on only at the end of the file, a
// packet stored across where the step before began is read whole):
// `begin` runs before each step, `take` sees each packet (and returns
// true to end the reading), and steps go on until `done` says so after
// one, or one has begun kMaxTailBytes from the end. False where the file
// cannot seek by bytes.
constexpr int64_t kFirstTailBytes = int64_t{256} << 10;
constexpr int64_t kMaxTailBytes = int64_t{16} << 20;

template <typename Begin, typename Take, typename Done>
bool ReadBackFromEnd(AVFormatContext* format, int64_t dataEnd, AVPacket* packet, Begin begin, Take take, Done done) {
  AVIOContext* pb = format->pb;
  if (!pb || avio_size(pb) <= 0 || !(pb->seekable & AVIO_SEEKABLE_NORMAL)) return false;
  DataEndView view(format, dataEnd);
  const int64_t size = avio_size(format->pb);
  if (size <= 0) return false;
  int64_t from = size;
  for (int64_t back = kFirstTailBytes; from > 0 && size - from < kMaxTailBytes && !done(); back *= 2) {
    from = std::max<int64_t>(0, size - std::min(back, kMaxTailBytes));
    if (av_seek_frame(format, -1, from, AVSEEK_FLAG_BYTE) < 0) return false;
    begin();
    while (av_read_frame(format, packet) >= 0) {
      const bool enough = take(packet);
      av_packet_unref(packet);
      if (enough) return true;
    }
  }
  return true;
}

}  // namespace

bool FillMissingParameters(AVFormatContext* format, AVMediaType kind, int64_t dataEnd) {
  // The library's choice of stream passes over one it knows too little of.
  int index = av_find_best_stream(format, kind, -1, -1, nullptr, 0);
  for (unsigned i = 0; index < 0 && i < format->nb_streams; ++i)
    if (format->streams[i]->codecpar->codec_type == kind) index = static_cast<int>(i);
  if (index < 0) return false;
  AVCodecParameters* par = format->streams[index]->codecpar;
  const bool missing = kind == AVMEDIA_TYPE_AUDIO ? par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0
                                                  : par->width <= 0 || par->height <= 0;
  AVIOContext* pb = format->pb;
  const int64_t size = pb ? avio_size(pb) : -1;
  const AVCodec* codec = missing ? avcodec_find_decoder(par->codec_id) : nullptr;
  if (!codec || size <= 0 || !(pb->seekable & AVIO_SEEKABLE_NORMAL)) return false;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  bool found = false;
  if (c && frame && packet && avcodec_parameters_to_context(c, par) >= 0 && avcodec_open2(c, codec, nullptr) >= 0) {
    ReadBackFromEnd(
        format, dataEnd, packet, [&] { avcodec_flush_buffers(c); },
        [&](const AVPacket* p) {
          if (p->stream_index != index || avcodec_send_packet(c, p) < 0) return false;
          while (!found && avcodec_receive_frame(c, frame) == 0) {
            if (kind == AVMEDIA_TYPE_AUDIO && frame->sample_rate > 0 && frame->ch_layout.nb_channels > 0 &&
                av_channel_layout_copy(&par->ch_layout, &frame->ch_layout) >= 0) {
              par->sample_rate = frame->sample_rate;
              par->format = frame->format;
              found = true;
            } else if (kind == AVMEDIA_TYPE_VIDEO && frame->width > 0 && frame->height > 0) {
              par->width = frame->width;
              par->height = frame->height;
              par->format = frame->format;
              found = true;
            }
            av_frame_unref(frame);
          }
          return found;
        },
        [&] { return found; });
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&c);
  return true;
}

// Reads every packet once to find where the played streams end: the
// latest stamp plus its length, or, where stamps are missing (bare
// streams, pictures of an MPEG program stream), the first stamp plus the
// lengths of all packets, whichever is later.
void StreamEnds::Measure() {
  Span spans[2];
  bool read = false;
  const bool measured = (s_.format->iformat->flags & AVFMT_TS_DISCONT) ? MeasureFromEnds(spans, &read)
                                                                     : MeasureHeadAndTail(spans, &read);
  if (!measured) {
    if (read) SeekStartForMeasure(spans);
    spans[0] = spans[1] = Span{};
    bool stampedAll = true;
    while (av_read_frame(s_.format, packet_) >= 0) {
      Account(packet_, spans, &stampedAll);
      av_packet_unref(packet_);
    }
  }
  // A bare stream stamps its pictures in decoding order; the decoder
  // shows each later by its reordering delay.
  if (s_.video >= 0 && spans[0].any && !spans[0].reordered) {
    int delay = std::clamp(s_.format->streams[s_.video]->codecpar->video_delay, 0, 16);
    spans[0].latest = std::min(kLatestTime, spans[0].latest + delay * s_.FrameTime());
    spans[0].sum = std::min(kLatestTime, spans[0].sum + delay * s_.FrameTime());
  }
  earliest_ = -1;
  if (spans[0].any || spans[1].any)
    earliest_ = EarlierStream(spans);
  duration_ = 0;
  for (int i = 0; i < 2; ++i) {
    const Span& span = spans[i];
    const REFERENCE_TIME end =
        std::max(span.latest, std::min(kLatestTime, std::max<REFERENCE_TIME>(span.first, 0) + span.sum));
    duration_ = std::max(duration_, end);
    if (i == 1) soundEnd_ = span.any ? end : 0;
  }
}

// The played stream that begins first: the one stored first where both
// streams' first packets have a place in the file (a stream stored wholly
// before the other begins there, however the two are stamped), else the
// one stamped first.
int StreamEnds::EarlierStream(const Span* spans) const {
  if (!spans[1].any) return s_.video;
  if (!spans[0].any) return s_.audio;
  if (spans[0].firstPos >= 0 && spans[1].firstPos >= 0 && spans[0].firstPos != spans[1].firstPos)
    return spans[0].firstPos < spans[1].firstPos ? s_.video : s_.audio;
  return spans[0].first <= spans[1].first ? s_.video : s_.audio;
}

// Adds one packet to its stream's span; *stamped goes false for a played
// stream's packet without a stamp.
void StreamEnds::Account(const AVPacket* packet, Span* spans, bool* stamped) const {
  int which = packet->stream_index == s_.video ? 0 : (packet->stream_index == s_.audio ? 1 : -1);
  if (which < 0 || Damaged(packet)) return;
  Span& span = spans[which];
  if (span.firstPos < 0) span.firstPos = packet->pos;
  const int stream = packet->stream_index;
  REFERENCE_TIME length = 0;
  if (packet->duration <= 0 || !s_.StreamTime(packet->duration, stream, &length)) length = 0;
  else length += s_.StartOffset();
  if (length <= 0 && which == 0) length = s_.FrameTime();
  length = std::clamp<REFERENCE_TIME>(length, 0, kLatestTime);
  REFERENCE_TIME t = 0;
  bool has = s_.StreamTime(packet->pts, stream, &t) || s_.StreamTime(packet->dts, stream, &t);
  if (packet->pts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE && packet->pts != packet->dts)
    span.reordered = true;
  if (has) {
    if (!span.any) span.first = t;
    span.any = true;
    span.latest = std::max(span.latest, std::min(kLatestTime, t + length));
  } else {
    *stamped = false;
  }
  span.sum = std::min(kLatestTime, span.sum + length);
}

// Back to the first packet, sought on the stream stamped first (as a
// seek to the start is, so nothing stored before the first picture is
// passed over).
void StreamEnds::SeekStartForMeasure(const Span* head) {
  const int64_t start = s_.StartStamp();
  int stream = -1;
  if (head[0].any || head[1].any)
    stream = EarlierStream(head);
  const int64_t at = stream >= 0 ? av_rescale_q(start, AV_TIME_BASE_Q, s_.format->streams[stream]->time_base) : start;
  if (av_seek_frame(s_.format, stream, at, AVSEEK_FLAG_BACKWARD) < 0) av_seek_frame(s_.format, -1, 0, AVSEEK_FLAG_BYTE);
}

// Stamps that start again midway (two movies joined by their bytes) can
// leave the last bytes' stamps short of the ones before them: a few
// places in between are read, and each played stream's first stamp at
// each must run on from the first packets' and the place before and not
// pass the last bytes' end (within a second, for reordering and
// interleaving). False where they do not or the file cannot be sought.
bool StreamEnds::StampsRunOn(const Span* head, const Span* tail) {
  const int64_t size = dataEnd_;
  constexpr int kPlaces = 4;
  constexpr REFERENCE_TIME kSlack = 10000000;
  REFERENCE_TIME floor[2] = {head[0].any ? head[0].first : 0, head[1].any ? head[1].first : 0};
  for (int k = 1; k < kPlaces; ++k) {
    const int64_t at = size / kPlaces * k;
    if (av_seek_frame(s_.format, -1, at, AVSEEK_FLAG_BYTE) < 0) return false;
    bool seen[2] = {s_.video < 0, s_.audio < 0};
    while (!(seen[0] && seen[1]) && avio_tell(s_.format->pb) - at < kFirstTailBytes &&
           av_read_frame(s_.format, packet_) >= 0) {
      const int which = packet_->stream_index == s_.video ? 0 : (packet_->stream_index == s_.audio ? 1 : -1);
      REFERENCE_TIME t = 0;
      const bool has = which >= 0 && !Damaged(packet_) &&
                       (s_.StreamTime(packet_->pts, packet_->stream_index, &t) ||
                        s_.StreamTime(packet_->dts, packet_->stream_index, &t));
      av_packet_unref(packet_);
      if (!has || seen[which]) continue;
      seen[which] = true;
      if (t < floor[which] - kSlack || (tail[which].any && t > tail[which].latest + kSlack)) return false;
      floor[which] = std::max(floor[which], t);
    }
  }
  return true;
}

// MPEG program and transport streams (and Ogg) keep no index, and their
// stamps may jump: an open reads the file's first packets for the
// streams' first stamps and its last bytes for their ends, in steps
// further back from the end until every played stream shows up there (a

// stream stored wholly before the other's end is not in the last bytes)
// or a step begins kMaxTailBytes from the end; a stream not found by then
// ends where the first packets saw it end. The rest of the file is read
// as the movie plays. False (and the whole file is read) where the file
// cannot seek by bytes or stamps nothing, or a stream's end comes before
// its start (its stamps start again midway).
bool StreamEnds::MeasureFromEnds(Span* spans, bool* read) {
  AVIOContext* pb = s_.format->pb;
  if (!pb || avio_size(pb) <= 0 || !(pb->seekable & AVIO_SEEKABLE_NORMAL)) return false;
  auto complete = [&](const Span* s) { return (s_.video < 0 || s[0].any) && (s_.audio < 0 || s[1].any); };
  *read = true;
  bool stamped = true;
  constexpr int kHeadPackets = 1024;
  for (int n = 0; n < kHeadPackets && !complete(spans) && av_read_frame(s_.format, packet_) >= 0; ++n) {
    Account(packet_, spans, &stamped);
    av_packet_unref(packet_);
  }
  // A packet's end is its own stamp's, or the packet before it's plus its
  // length. A packet stamped only in decoding order (an MPEG stream's
  // picture without its own presentation stamp) shows as late after it as
  // the last one stamped both ways did.
  Span tail[2];
  bool running[2] = {false, false};
  REFERENCE_TIME next[2] = {0, 0};
  REFERENCE_TIME shownAfter[2] = {0, 0};
  const bool seekable = ReadBackFromEnd(
      s_.format, dataEnd_, packet_,
      [&] {
        running[0] = running[1] = false;
        shownAfter[0] = shownAfter[1] = 0;
      },
      [&](const AVPacket* p) {
        const int which = p->stream_index == s_.video ? 0 : (p->stream_index == s_.audio ? 1 : -1);
        if (which < 0 || Damaged(p)) return false;
        const int stream = p->stream_index;
        REFERENCE_TIME length = 0;
        if (p->duration <= 0 || !s_.StreamTime(p->duration, stream, &length)) length = 0;
        else length += s_.StartOffset();
        if (length <= 0 && which == 0) length = s_.FrameTime();
        length = std::clamp<REFERENCE_TIME>(length, 0, kLatestTime);
        REFERENCE_TIME t = 0, decoded = 0;
        const bool shown = s_.StreamTime(p->pts, stream, &t);
        const bool ordered = s_.StreamTime(p->dts, stream, &decoded);
        if (shown && ordered) shownAfter[which] = std::clamp<REFERENCE_TIME>(t - decoded, 0, kLatestTime);
        if (!shown && ordered) t = std::min(kLatestTime, decoded + shownAfter[which]);
        if (shown || ordered) {
          running[which] = true;
          next[which] = std::min(kLatestTime, std::max<REFERENCE_TIME>(t, 0) + length);
          Span& span = tail[which];
          if (!span.any || t < span.first) span.first = t;
          span.any = true;
        } else if (running[which]) {
          next[which] = std::min(kLatestTime, next[which] + length);
        }
        if (p->pts != AV_NOPTS_VALUE && p->dts != AV_NOPTS_VALUE && p->pts != p->dts) tail[which].reordered = true;
        if (running[which]) tail[which].latest = std::max(tail[which].latest, next[which]);
        return false;
      },
      [&] { return complete(tail); });
  if (!seekable) return false;
  if (!tail[0].any && !tail[1].any) return false;
  if (!StampsRunOn(spans, tail)) return false;
  for (int i = 0; i < 2; ++i) {
    if (!tail[i].any) continue;
    if (spans[i].any && tail[i].latest < spans[i].first) return false;
    if (!spans[i].any) {
      spans[i].any = true;
      spans[i].first = tail[i].first;
    }
    spans[i].reordered = spans[i].reordered || tail[i].reordered;
    spans[i].latest = std::max(spans[i].latest, tail[i].latest);
  }
  for (int i = 0; i < 2; ++i) spans[i].sum = 0;
  return true;
}

// Where the container holds an index, an open costs the same for a long
// movie as for a short one: the first stamps come from the file's first
// packets, the ends from its packets from the last indexed key picture
// on. Only when every played stream is stamped in both and shows up in
// the end read (a stream stored wholly before the other's end is not in
// it); otherwise false, and the whole file is read. MPEG program and
// transport streams (their stamps may jump) are always read whole.
bool StreamEnds::MeasureHeadAndTail(Span* spans, bool* read) {
  if (s_.format->iformat->flags & (AVFMT_TS_DISCONT | AVFMT_NOTIMESTAMPS)) return false;
  const int reference = s_.video >= 0 ? s_.video : s_.audio;
  AVStream* st = s_.format->streams[reference];
  const int entries = avformat_index_get_entries_count(st);
  if (entries <= 0) return false;
  // The later of the last entry and the container's own length (some
  // containers load their index only when first sought): the seek lands
  // on the last key picture at or before it.
  const AVIndexEntry* last = avformat_index_get_entry(st, entries - 1);
  int64_t lastStamp = last ? last->timestamp : AV_NOPTS_VALUE;
  if (s_.format->duration != AV_NOPTS_VALUE && s_.format->duration > 0 && st->time_base.num > 0 &&
      st->time_base.den > 0) {
    const int64_t start = s_.StartStamp();
    const int64_t end = av_rescale_q(start + s_.format->duration, AV_TIME_BASE_Q, st->time_base);
    lastStamp = lastStamp == AV_NOPTS_VALUE ? end : std::max(lastStamp, end);
  }
  if (lastStamp == AV_NOPTS_VALUE) return false;
  bool stamped = true;
  *read = true;
  auto complete = [&](const Span* s) { return (s_.video < 0 || s[0].any) && (s_.audio < 0 || s[1].any); };
  // Pictures that a decoder shows later than it reads them show it in
  // their stamps only from the first picture so reordered on (the first
  // pictures may lack one stamp or carry equal ones): the head is read on
  // over the first pictures until one does.
  const bool delayed = s_.video >= 0 && s_.format->streams[s_.video]->codecpar->video_delay > 0;
  int pictures = 0;
  constexpr int kHeadPackets = 1024, kReorderPictures = 64;
  for (int n = 0; n < kHeadPackets &&
                  (!complete(spans) || (delayed && !spans[0].reordered && pictures < kReorderPictures)) &&
                  av_read_frame(s_.format, packet_) >= 0;
       ++n) {
    if (packet_->stream_index == s_.video) ++pictures;
    Account(packet_, spans, &stamped);
    av_packet_unref(packet_);
  }
  if (!stamped || !complete(spans)) return false;
  if (av_seek_frame(s_.format, reference, lastStamp, AVSEEK_FLAG_BACKWARD) < 0) return false;
  Span tail[2];
  while (av_read_frame(s_.format, packet_) >= 0) {
    Account(packet_, tail, &stamped);
    av_packet_unref(packet_);
  }
  if (!stamped || !complete(tail)) return false;
  for (int i = 0; i < 2; ++i) {
    spans[i].reordered = spans[i].reordered || tail[i].reordered;
    spans[i].latest = std::max(spans[i].latest, tail[i].latest);
    spans[i].sum = 0;  // every packet is stamped: the latest stamp says where it ends
  }
  return true;
}

}  // namespace platform::media
