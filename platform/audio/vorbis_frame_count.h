// The frames libvorbisfile's reader gives for a Vorbis stream, counted
// page by page as the page walk meets them, without decoding the
// audio: each packet's block size and position go through the same
// bookkeeping as the decoder's (the lapping of blocks, the trim of a first
// page that starts late and of a last page that ends early), so a stream's
// length can be checked at open in a pass over its bytes.
//
// libvorbis's own tracking mode (vorbis_synthesis_trackonly) reads a
// packet's block flags but leaves the decoder's sample counts where they
// were, so the counts are kept here, as vorbis_synthesis_blockin keeps them.
#pragma once

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstdint>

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
  // Called when the reader would not see a page (the walk found it only by
  // looking past bytes a reader stops at).
  void GiveUp();
  // The frames counted so far; -1 when the stream has a shape this count
  // does not follow (chained or multiplexed streams, bytes between the
  // headers and the sound, positions no encoder writes, a hole), for which
  // only a decode tells.
  std::int64_t Frames() const { return gaveUp_ ? -1 : static_cast<std::int64_t>(frames_); }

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

  void Release();
  void Packet(ogg_packet* packet);

  enum class Phase { kNone, kHeaders, kSound };
  Phase phase_ = Phase::kNone;
  bool gaveUp_ = false;
  bool firstSoundPage_ = false;
  int serial_ = 0;
  int headers_ = 0;
  std::uint64_t frames_ = 0;
  bool streamOpen_ = false, infoOpen_ = false, decoderOpen_ = false;
  ogg_stream_state stream_{};
  vorbis_info info_{};
  vorbis_comment comment_{};
  vorbis_dsp_state dsp_{};
  vorbis_block block_{};
  Blocks blocks_;
};

}  // namespace platform::audio
