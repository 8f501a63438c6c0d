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
  const int serial = ogg_page_serialno(page);
  const bool bos = ogg_page_bos(page) != 0;
  if (bos) {
    // A link's streams all begin before any goes on; one beginning later
    // starts a new link of a chain. Which of a chain's links the reader
    // decodes after a seekable open follows no rule simple enough to count
    // by, so chains are left to a decode.
    if (!firstPages_ || serial == serial_ ||
        std::find(others_.begin(), others_.end(), serial) != others_.end())
      return GiveUp();
    if (phase_ != Phase::kNone) {
      others_.push_back(serial);
      return;
    }
    // The reader takes the first stream whose first packet is a Vorbis
    // identification header, and passes over the pages of the others.
    if (!streamOpen_) {
      ogg_stream_init(&stream_, serial);
      streamOpen_ = true;
    }
    ogg_stream_reset_serialno(&stream_, serial);
    if (ogg_stream_pagein(&stream_, page) != 0) return GiveUp();
    ogg_packet first;
    if (ogg_stream_packetpeek(&stream_, &first) <= 0 || !vorbis_synthesis_idheader(&first)) {
      others_.push_back(serial);
      return;
    }
    serial_ = serial;
    vorbis_info_init(&info_);
    vorbis_comment_init(&comment_);
    infoOpen_ = true;
    phase_ = Phase::kHeaders;
    Packets(page);
    return;
  }
  firstPages_ = false;
  if (phase_ == Phase::kNone) return GiveUp();
  if (serial != serial_) {
    // A stream that began beside this one; any other would make the reader
    // take the stream for a chain.
    if (std::find(others_.begin(), others_.end(), serial) == others_.end()) return GiveUp();
    if (firstSoundPage_) between_ = true;
    return;
  }
  if (firstSoundPage_) {
    // The reader opens by scanning from just after the headers to the
    // first position; when the first page of this stream does not start
    // just there, the scan drops what a last page holds up to its first
    // position.
    firstSoundPage_ = false;
    adjacent_ = !afterGap && !between_;
    scanning_ = true;
  }
  if (ogg_stream_pagein(&stream_, page) != 0) return GiveUp();
  Packets(page);
}

void VorbisFrameCount::Packets(ogg_page* page) {
  const bool last = ogg_page_eos(page) != 0;
  for (;;) {
    ogg_packet packet;
    const int got = ogg_stream_packetout(&stream_, &packet);
    if (got == 0) break;
    if (got < 0) return GiveUp();  // a hole: the reader fails there
    if (phase_ == Phase::kSound) {
      if (!scanning_) {
        Count(Take(&packet));
      } else {
        // The scan reads each packet ahead of the decode, which holds them
        // all; for a packet that is no block, or one the scan drops, the
        // reader takes the oldest packet the decode holds, whichever it is.
        scanned_.push_back(Take(&packet));
        const bool block = vorbis_packet_blocksize(&info_, &packet) >= 0;
        if (!block || (!adjacent_ && last)) scanned_.pop_front();
        if (packet.granulepos != -1)
          EndScan();
        else
          scannedBlock_ = block;
      }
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
  // The scan ends with a page whose last packet was a block without a
  // position.
  if (scanning_ && scannedBlock_) EndScan();
}

void VorbisFrameCount::EndScan() {
  scanning_ = false;
  for (const Taken& t : scanned_) Count(t);
  scanned_.clear();
}

void VorbisFrameCount::End() {
  if (!gaveUp_ && scanning_) EndScan();  // the stream ended within the scan
}

VorbisFrameCount::Taken VorbisFrameCount::Take(ogg_packet* packet) {
  // What the decoder refuses (a header, a packet of no mode) it passes over.
  Taken t;
  t.block = vorbis_synthesis_trackonly(&block_, packet) == 0;
  t.blockFlag = block_.W != 0 ? 1 : 0;
  t.granule = packet->granulepos;
  t.endOfStream = packet->e_o_s != 0;
  t.number = packet->packetno;
  return t;
}

void VorbisFrameCount::Count(const Taken& t) {
  if (gaveUp_ || !t.block) return;
  if (t.granule < -1 || t.granule > kLargestPosition) return GiveUp();
  frames_ += static_cast<std::uint64_t>(blocks_.In(t.blockFlag, t.granule, t.endOfStream, t.number));
}

}  // namespace platform::audio
