// Counting a Vorbis chain's frames from its packets' block sizes and
// positions, following libvorbisfile's reader from its open to its end.
#include "vorbis_frame_count.h"

#include <algorithm>
#include <atomic>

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

namespace {
std::atomic<std::uint64_t> g_linksRead{0};
}  // namespace

std::uint64_t VorbisFrameCount::LinksReadSoFar() { return g_linksRead.load(std::memory_order_relaxed); }

VorbisFrameCount::~VorbisFrameCount() { Release(); }

void VorbisFrameCount::ReleaseLink() {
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
}

void VorbisFrameCount::Release() {
  ReleaseLink();
  if (streamOpen_) {
    ogg_stream_clear(&stream_);
    streamOpen_ = false;
  }
}

void VorbisFrameCount::GiveUp() {
  gaveUp_ = true;
  Release();
}

// Takes the page that begins a stream when its first packet is a Vorbis
// identification header, as the reader asks; false otherwise.
bool VorbisFrameCount::BeginStream(ogg_page* page) {
  const int serial = ogg_page_serialno(page);
  if (!streamOpen_) {
    ogg_stream_init(&stream_, serial);
    streamOpen_ = true;
  }
  ogg_stream_reset_serialno(&stream_, serial);
  ogg_packet first;
  if (ogg_stream_pagein(&stream_, page) != 0 || ogg_stream_packetpeek(&stream_, &first) <= 0 ||
      !vorbis_synthesis_idheader(&first))
    return false;
  ReleaseLink();
  g_linksRead.fetch_add(1, std::memory_order_relaxed);
  serial_ = serial;
  links_.insert(serial);
  vorbis_info_init(&info_);
  vorbis_comment_init(&comment_);
  infoOpen_ = true;
  headers_ = 0;
  phase_ = Phase::kHeaders;
  return true;
}

void VorbisFrameCount::Page(ogg_page* page, bool afterGap) {
  if (gaveUp_) return;
  const int serial = ogg_page_serialno(page);
  if (ogg_page_bos(page)) {
    const bool known = others_.count(serial) != 0 || links_.count(serial) != 0;
    if (known) return GiveUp();
    if (firstPages_) {
      // The streams of the first link all begin before any goes on. The
      // reader takes the first whose first packet is a Vorbis header, and
      // passes over the pages of the others.
      if (phase_ == Phase::kNone && BeginStream(page))
        Packets(page);
      else
        others_.insert(serial);
      return;
    }
    // A stream beginning later is the next link of a chain, which is left
    // to a decode (see Frames): its headers are not read here, so a chain of
    // many links costs the count nothing past its first.
    return GiveUp();
  }
  firstPages_ = false;
  if (phase_ == Phase::kNone) return GiveUp();
  if (serial != serial_) {
    // A stream that began beside the sound; any other would make the
    // reader take the stream for a chain.
    if (!firstLink_ || others_.count(serial) == 0) return GiveUp();
    if (firstSoundPage_) between_ = true;
    return;
  }
  if (firstSoundPage_) {
    // The reader opens by scanning from just after the headers to the
    // first position. When the first page of sound does not start just
    // there, or a chain follows (the reader then opens otherwise), the scan
    // drops what a last page holds up to its first position.
    firstSoundPage_ = false;
    alone_.adjacent = !afterGap && !between_;
    chained_.adjacent = false;
    alone_.scanning = chained_.scanning = true;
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
      // A page on which a packet ends states a position; the reader's seek
      // to the start finds no sound before the first that does.
      if (ogg_page_granulepos(page) == -1) return GiveUp();
      const Taken taken = Take(&packet);
      if (firstLink_) {
        const bool block = vorbis_packet_blocksize(&info_, &packet) >= 0;
        if (!Step(alone_, taken, block, last) || !Step(chained_, taken, block, last)) return GiveUp();
      } else if (!Count(chained_, taken)) {
        return GiveUp();
      }
      continue;
    }
    if (vorbis_synthesis_headerin(&info_, &comment_, &packet) != 0) return GiveUp();
    if (++headers_ < 3) continue;
    if (firstLink_)
      channels_ = info_.channels;
    else if (info_.channels != channels_)
      return GiveUp();
    // The reader starts the first link's decode at the page after its
    // headers, with a fresh stream: what else this page holds is never
    // decoded. Headers that end on a link's first page make it start a
    // page later, or lose the link's sound on that page, or the link.
    if (ogg_page_bos(page)) return GiveUp();
    if (vorbis_synthesis_init(&dsp_, &info_) != 0) return GiveUp();
    if (vorbis_block_init(&dsp_, &block_) != 0) {
      vorbis_dsp_clear(&dsp_);
      return GiveUp();
    }
    decoderOpen_ = true;
    Blocks fresh;
    fresh.size[0] = vorbis_info_blocksize(&info_, 0);
    fresh.size[1] = vorbis_info_blocksize(&info_, 1);
    fresh.centerW = static_cast<int>(fresh.size[1] / 2);
    fresh.current = fresh.centerW;
    alone_.blocks = chained_.blocks = fresh;
    phase_ = Phase::kSound;
    if (firstLink_) {
      ogg_stream_reset_serialno(&stream_, serial_);
      firstSoundPage_ = true;
      return;
    }
    // A later link's decode goes on through the rest of this page.
  }
  // The scan ends with a page whose last packet was a block without a
  // position.
  for (Reading* r : {&alone_, &chained_})
    if (r->scanning && r->scannedBlock && !EndScan(*r)) return GiveUp();
}

// A packet of the first link, through the reader's opening scan while it
// goes on. The scan reads each packet ahead of the decode, which holds them
// all; for a packet that is no block, or one the scan drops, the reader
// takes the oldest packet the decode holds, whichever it is.
bool VorbisFrameCount::Step(Reading& r, const Taken& taken, bool block, bool lastPage) {
  if (!r.scanning) return Count(r, taken);
  // The seek to the start decodes a packet the decoder refuses otherwise
  // than the open's scan takes it out: left to a decode.
  if (!block) return false;
  r.scanned.push_back(taken);
  if (!block || (!r.adjacent && lastPage)) r.scanned.pop_front();
  if (taken.granule != -1) return EndScan(r);
  r.scannedBlock = block;
  return true;
}

bool VorbisFrameCount::EndScan(Reading& r) {
  r.scanning = false;
  for (const Taken& t : r.scanned)
    if (!Count(r, t)) return false;
  r.scanned.clear();
  return true;
}

void VorbisFrameCount::End() {
  // The stream ended within the opening scan: the decode takes what it
  // holds.
  if (gaveUp_) return;
  for (Reading* r : {&alone_, &chained_})
    if (r->scanning && !EndScan(*r)) return GiveUp();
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

// False for a position no encoder writes.
bool VorbisFrameCount::Count(Reading& r, const Taken& t) {
  if (!t.block) return true;
  if (t.granule < -1 || t.granule > kLargestPosition) return false;
  r.frames += static_cast<std::uint64_t>(r.blocks.In(t.blockFlag, t.granule, t.endOfStream, t.number));
  return true;
}

}  // namespace platform::audio
