// The frames libvorbisfile's reader gives for a Vorbis stream or chain,
// counted page by page as the page walk meets them, without decoding the
// audio: each packet's block size and position go through the same
// bookkeeping as the decoder's (the lapping of blocks, the trim of a first
// page that starts late and of a last page that ends early), and through
// what the reader does around the decoder: it passes over the pages of
// streams beside the sound (a movie's pictures), its opening scan, from
// just after the headers to the first position, takes packets out of what
// it then decodes (otherwise when a chain follows), and each later link of
// a chain is decoded from its first page. So a stream's length can be
// checked at open in one pass over its bytes.
//
// libvorbis's own tracking mode (vorbis_synthesis_trackonly) reads a
// packet's block flags but leaves the decoder's sample counts where they
// were, so the counts are kept here, as vorbis_synthesis_blockin keeps them.
#pragma once

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstdint>
#include <deque>
#include <unordered_set>
#include <vector>

namespace platform::audio {

class VorbisFrameCount {
 public:
  VorbisFrameCount() = default;
  ~VorbisFrameCount();
  VorbisFrameCount(const VorbisFrameCount&) = delete;
  VorbisFrameCount& operator=(const VorbisFrameCount&) = delete;

  // The next whole page, in the order the reader meets it; `afterGap` when
  // bytes that hold no page were passed over just before it.
  void Page(ogg_page* page, bool afterGap);
  // The stream ends here.
  void End();
  // Called when the reader would not see a page (the walk found it only by
  // looking past bytes a reader stops at).
  void GiveUp();
  // The frames counted so far; -1 when the stream has a shape this count
  // does not follow (a chain, which the engines play from a seek to its
  // start where the reader's open loses a short first link; positions no
  // encoder writes, a hole), for which only a decode tells.
  // The links whose headers counts in this process have read, so that
  // tests can hold a count's work against a chain's links.
  static std::uint64_t LinksReadSoFar();
  std::int64_t Frames() const {
    // The seek to the start reads the first page of sound whole, where the
    // reader's open scans it otherwise when it does not follow the headers.
    return gaveUp_ || links_.size() > 1 || !alone_.adjacent ? -1 : static_cast<std::int64_t>(alone_.frames);
  }

 private:
  // The decoder's sample bookkeeping for one link (halfrate off).
  struct Blocks {
    long size[2] = {0, 0};
    int w = 0, lw = 0;
    int centerW = 0;
    int current = 0, returned = -1;
    std::int64_t granulepos = -1, sequence = -1, sampleCount = -1;
    // The frames a block makes ready (all earlier ones taken).
    std::int64_t In(int blockFlag, std::int64_t granule, bool endOfStream, std::int64_t packetNumber);
  };

  // A packet as the decoder meets it.
  struct Taken {
    bool block = false;  // the decoder takes it
    int blockFlag = 0;
    std::int64_t granule = -1;
    bool endOfStream = false;
    std::int64_t number = 0;
  };
  // The reader's way through the stream as opened one way: its opening
  // scan over the first link, then the decode.
  struct Reading {
    Blocks blocks;
    std::deque<Taken> scanned;  // read by the scan, held for the decode
    bool scanning = false;      // the opening scan goes on
    bool scannedBlock = false;  // the scan's last packet was a block
    bool adjacent = true;       // the first page of sound starts just after the headers
    std::uint64_t frames = 0;
  };

  void Release();
  void ReleaseLink();
  bool BeginStream(ogg_page* page);
  void Packets(ogg_page* page);
  Taken Take(ogg_packet* packet);
  bool Step(Reading& reading, const Taken& taken, bool block, bool lastPage);
  bool Count(Reading& reading, const Taken& taken);
  bool EndScan(Reading& reading);

  enum class Phase { kNone, kHeaders, kSound };
  Phase phase_ = Phase::kNone;
  bool gaveUp_ = false;
  bool firstPages_ = true;      // only pages that begin streams so far
  bool firstLink_ = true;
  bool firstSoundPage_ = false;  // the next page of this stream is its first of sound
  bool between_ = false;         // pages of other streams before that page
  int serial_ = -1;
  int channels_ = 0;
  int headers_ = 0;
  std::unordered_set<int> others_;  // streams beside the first link's sound
  std::unordered_set<int> links_;   // the serial numbers of the chain's links
  // The first link is read one way when it is the only one and another
  // when a chain follows it: the reader's open differs.
  Reading alone_, chained_;
  bool streamOpen_ = false, infoOpen_ = false, decoderOpen_ = false;
  ogg_stream_state stream_{};
  vorbis_info info_{};
  vorbis_comment comment_{};
  vorbis_dsp_state dsp_{};
  vorbis_block block_{};
};

}  // namespace platform::audio
