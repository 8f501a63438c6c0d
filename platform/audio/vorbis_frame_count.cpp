// Counting a Vorbis chain's frames from its packets' block sizes and
// positions, following libvorbisfile's reader from its open to its end.
#include "vorbis_frame_count.h"

#include <algorithm>

namespace platform::audio {

namespace {

// Positions past this (or below -1, "none") occur in no real stream; the
// decoder's arithmetic on them may overflow, so they are left to a decode.
constexpr std::int64_t kLargestPosition = std::int64_t{1} << 62;

}  // namespace

std::int64_t VorbisFrameCount::Blocks::In(int blockFlag, std::int64_t granule, bool endOfStream,
                                          std::int64_t packetNumber) {
  // The decoder takes no block while it holds frames not taken; it does not
  // say so to the reader, which loses the block.
  if (current > returned && returned != -1) return 0;
  lw = w;
  w = blockFlag;
  if (sequence == -1 || sequence + 1 != packetNumber) {
    granulepos = -1;  // out of sequence: the count of frames starts over
    sampleCount = -1;
  }
  sequence = packetNumber;

  // Each block's second half laps the next block's first; the frames
  // between the centres of two blocks are ready once both are in.
  const int n1 = static_cast<int>(size[1] >> 1);
  const int thisCenter = centerW ? n1 : 0;
  const int prevCenter = centerW ? 0 : n1;
  centerW = centerW ? 0 : n1;
  const int lapped = static_cast<int>(size[lw] / 4 + size[w] / 4);
  if (returned == -1) {
    returned = current = thisCenter;
  } else {
    returned = prevCenter;
    current = prevCenter + lapped;
  }
  if (sampleCount == -1)
    sampleCount = 0;
  else
    sampleCount += lapped;

  if (granulepos == -1) {
    if (granule != -1) {
      granulepos = granule;
      // The first position met is below the frames made so far: a stream
      // that ends on its first page of sound loses its end, any other its
      // start.
      if (sampleCount > granule) {
        long extra = static_cast<long>(sampleCount - granule);
        if (endOfStream) {
          extra = std::min<long>(extra, current - returned);
          current -= static_cast<int>(extra);
        } else {
          // The decoder keeps this in an int.
          returned = static_cast<int>(static_cast<std::int64_t>(returned) + extra);
          if (returned > current) returned = current;
        }
      }
    }
  } else {
    granulepos += lapped;
    if (granule != -1 && granulepos != granule) {
      // A last page whose position falls short of its blocks trims them,
      // never by more than the block made ready; any other difference is
      // believed.
      if (granulepos > granule && endOfStream) {
        long extra = static_cast<long>(granulepos - granule);
        extra = std::max<long>(std::min<long>(extra, current - returned), 0);
        current -= static_cast<int>(extra);
      }
      granulepos = granule;
    }
  }

  if (returned <= -1 || returned >= current) return 0;
  const int ready = current - returned;
  returned = current;  // the reader takes every frame before the next block
  return ready;
}

VorbisFrameCount::~VorbisFrameCount() { Release(); }

void VorbisFrameCount::Release() {
  if (decoderOpen_) {
    vorbis_block_clear(&block_);
    vorbis_dsp_clear(&dsp_);
    decoderOpen_ = false;
  }
  if (infoOpen_) {
    vorbis_comment_clear(&comment_);
    vorbis_info_clear(&info_);
    infoOpen_ = false;
  }
  if (streamOpen_) {
    ogg_stream_clear(&stream_);
    streamOpen_ = false;
  }
}

void VorbisFrameCount::GiveUp() {
  gaveUp_ = true;
  Release();
}

void VorbisFrameCount::Page(ogg_page* page, bool afterGap) {
  if (gaveUp_) return;
  if (ogg_page_bos(page)) {
    // A second stream, chained after the first or beside it: which of a
    // chain's links the reader decodes after a seekable open follows no
    // rule simple enough to count by.
    if (phase_ != Phase::kNone) return GiveUp();
    serial_ = ogg_page_serialno(page);
    ogg_stream_init(&stream_, serial_);
    streamOpen_ = true;
    vorbis_info_init(&info_);
    vorbis_comment_init(&comment_);
    infoOpen_ = true;
    phase_ = Phase::kHeaders;
  } else if (phase_ == Phase::kNone || ogg_page_serialno(page) != serial_) {
    return GiveUp();  // a page of another stream amid this one
  } else if (firstSoundPage_) {
    // The reader starts its decode just after the headers and scans from
    // there for the first position; bytes in between change what it keeps.
    if (afterGap) return GiveUp();
  }
  firstSoundPage_ = false;
  if (ogg_stream_pagein(&stream_, page) != 0) return GiveUp();
  for (;;) {
    ogg_packet packet;
    const int got = ogg_stream_packetout(&stream_, &packet);
    if (got == 0) return;
    if (got < 0) return GiveUp();  // a hole: the reader fails there
    if (phase_ == Phase::kSound) {
      Packet(&packet);
      if (gaveUp_) return;
      continue;
    }
    if (vorbis_synthesis_headerin(&info_, &comment_, &packet) != 0) return GiveUp();
    if (++headers_ < 3) continue;
    // The reader starts its decode at the page after the headers, with a
    // fresh stream: what else this page holds is never decoded. Headers
    // that end on the stream's first page make it start a page later.
    if (ogg_page_bos(page)) return GiveUp();
    if (vorbis_synthesis_init(&dsp_, &info_) != 0) return GiveUp();
    if (vorbis_block_init(&dsp_, &block_) != 0) {
      vorbis_dsp_clear(&dsp_);
      return GiveUp();
    }
    decoderOpen_ = true;
    blocks_ = Blocks{};
    blocks_.size[0] = vorbis_info_blocksize(&info_, 0);
    blocks_.size[1] = vorbis_info_blocksize(&info_, 1);
    blocks_.centerW = static_cast<int>(blocks_.size[1] / 2);
    blocks_.current = blocks_.centerW;
    phase_ = Phase::kSound;
    ogg_stream_reset_serialno(&stream_, serial_);
    firstSoundPage_ = true;
    return;
  }
}

void VorbisFrameCount::Packet(ogg_packet* packet) {
  // What the decoder refuses (a header, a packet of no mode) it passes over.
  if (vorbis_synthesis_trackonly(&block_, packet) != 0) return;
  if (packet->granulepos < -1 || packet->granulepos > kLargestPosition) return GiveUp();
  frames_ += static_cast<std::uint64_t>(
      blocks_.In(block_.W != 0 ? 1 : 0, packet->granulepos, packet->e_o_s != 0, packet->packetno));
}

}  // namespace platform::audio
