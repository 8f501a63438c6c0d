// Where a movie's played streams end, measured at open from the streams
// themselves (a container's own figure is an estimate, or missing, or
// short): from the file's first packets and its last ones where that can
// be done, else by reading every packet once. Also where a stream that
// libavformat found without its sound's rate and channels, or its
// pictures' size, takes them from: its packets near the file's end.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/movie_streams.h"

namespace platform::media {

// A stream whose packets all lie beyond what libavformat reads at open (a
// transport stream storing every picture before its sound) is found
// without its sound's rate and channels, or its pictures' size. They come
// from its packets near the file's end, read back from the end in growing
// steps as the ends are, decoded until a frame comes. True when the file
// was read for them. `dataEnd` is where the file's data ends (DataEnd).
bool FillMissingParameters(AVFormatContext* format, AVMediaType kind, int64_t dataEnd);

class StreamEnds {
 public:
  // `packet` is a scratch packet of the caller's; `dataEnd` is where the
  // file's data ends (DataEnd).
  StreamEnds(const MovieStreams& streams, AVPacket* packet, int64_t dataEnd)
      : s_(streams), packet_(packet), dataEnd_(dataEnd) {}

  // Reads the file for the ends; the reading position is left anywhere.
  void Measure();
  // Where the last picture or block of sound ends.
  REFERENCE_TIME Duration() const { return duration_; }
  // Where the played sound ends (0 without sound).
  REFERENCE_TIME SoundEnd() const { return soundEnd_; }
  // The played stream that begins first (-1 when neither was seen).
  int Earliest() const { return earliest_; }

 private:
  struct Span {
    bool any = false;
    bool reordered = false;  // some packet's stamps differ
    REFERENCE_TIME first = 0, latest = 0, sum = 0;
    int64_t firstPos = -1;  // where the stream's first packet is stored
  };

  int EarlierStream(const Span* spans) const;
  void Account(const AVPacket* packet, Span* spans, bool* stamped) const;
  void SeekStartForMeasure(const Span* head);
  bool StampsRunOn(const Span* head, const Span* tail);
  bool MeasureFromEnds(Span* spans, bool* read);
  bool MeasureHeadAndTail(Span* spans, bool* read);

  const MovieStreams& s_;
  AVPacket* packet_;
  int64_t dataEnd_;
  REFERENCE_TIME duration_ = 0;
  REFERENCE_TIME soundEnd_ = 0;
  int earliest_ = -1;
};

}  // namespace platform::media
