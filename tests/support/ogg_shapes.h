// Ogg Vorbis streams of the shapes the framing allows, made from a seed:
// chains of links, each paged with pages of any size (pages that end no
// packet carry position -1), some closed by an empty page of position -1,
// streams of other kinds interleaved with the sound, and bytes that hold no
// page before, between and after the pages. With them, what libvorbisfile's
// own reader decodes after a seek to the start, which is what a loader
// must play or refuse.
#pragma once

#include <random>

#include "support/ogg_tone.h"

namespace test_support {

struct OggShape {
  std::string what;
  std::vector<std::uint8_t> bytes;
  // The sound's own pages alone: no bytes beside them, no other streams.
  std::vector<std::uint8_t> sound;
  // A link before the last is closed by an empty page of position -1: the
  // library's reader takes that link for one of no frames and plays the
  // chain without it, so a loader must refuse the chain.
  bool linkLost = false;
};

// The pages of one packet sequence under `serial`, closed by the last
// packet's end flag; `fill` above 0 closes pages at that many bytes.
inline std::vector<std::vector<std::uint8_t>> OggOtherStreamPages(int serial, int packets, int fill,
                                                                   std::mt19937& rng) {
  ogg_stream_state os;
  ogg_stream_init(&os, serial);
  std::vector<std::vector<std::uint8_t>> pages;
  auto take = [&](const ogg_page& p) {
    std::vector<std::uint8_t> b(p.header, p.header + p.header_len);
    b.insert(b.end(), p.body, p.body + p.body_len);
    pages.push_back(std::move(b));
  };
  for (int i = 0; i < packets; ++i) {
    std::vector<unsigned char> data(1 + rng() % 700);
    for (auto& d : data) d = static_cast<unsigned char>(rng() % 256);
    data[0] = 0x81;  // no Vorbis header
    ogg_packet op{data.data(), static_cast<long>(data.size()), i == 0, i == packets - 1, i, i};
    ogg_stream_packetin(&os, &op);
    ogg_page p;
    // Its first page holds its first packet alone, as a stream's first page does.
    if (i == 0) {
      while (ogg_stream_flush(&os, &p)) take(p);
      continue;
    }
    while (fill > 0 ? ogg_stream_pageout_fill(&os, &p, fill) : ogg_stream_pageout(&os, &p)) take(p);
  }
  ogg_page p;
  while (ogg_stream_flush(&os, &p)) take(p);
  ogg_stream_clear(&os);
  return pages;
}

// A link whose last page does not end the stream, followed by an empty page
// that does, with position -1 (no packet ends on it). Without the end flag
// the last packet is not trimmed; `whole` sets the last page's position to
// all its packets hold.
inline std::vector<std::uint8_t> OggWithEmptyClosingPage(std::vector<std::uint8_t> b, bool whole = false) {
  const auto last = OggPages(b).back();
  std::vector<std::uint8_t> page(b.begin() + static_cast<std::ptrdiff_t>(last.first),
                                 b.begin() + static_cast<std::ptrdiff_t>(last.first + 27));
  b[last.first + 5] &= ~0x04;
  SetOggGranule(b, last.first, last.second, OggGranule(b, last.first));
  if (whole) SetOggGranule(b, last.first, last.second, VorbisFileFrames(b));
  std::uint32_t number = page[18] | page[19] << 8 | page[20] << 16 | static_cast<std::uint32_t>(page[21]) << 24;
  ++number;
  for (int i = 0; i < 4; ++i) page[18 + i] = static_cast<std::uint8_t>(number >> (8 * i));
  page[5] = 0x04;
  page[26] = 0;
  const std::size_t at = b.size();
  b.insert(b.end(), page.begin(), page.end());
  SetOggGranule(b, at, 27, -1);
  return b;
}

// A sound of 9,000 frames closed by an empty page of position -1, beside
// another stream whose last pages follow the sound's; `alone` is the sound
// without the other stream. The reader decodes only the sound's pages, up
// to the last that states a position, and plays it whole.
struct OggBeside {
  std::vector<std::uint8_t> bytes, alone;
};
inline OggBeside OggClosedBesideAnotherStream() {
  OggBeside out;
  out.alone = OggWithEmptyClosingPage(EncodeTone(2, 44100, 9000, 0, 23), true);
  std::mt19937 rng(5);
  const auto other = OggOtherStreamPages(777, 8, 100, rng);
  const auto pages = OggPages(out.alone);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    out.bytes.insert(out.bytes.end(), out.alone.begin() + static_cast<std::ptrdiff_t>(pages[i].first),
                     out.alone.begin() + static_cast<std::ptrdiff_t>(pages[i].first + pages[i].second));
    if (i == 0) out.bytes.insert(out.bytes.end(), other[0].begin(), other[0].end());
  }
  for (std::size_t o = 1; o < other.size(); ++o) out.bytes.insert(out.bytes.end(), other[o].begin(), other[o].end());
  return out;
}

// A movie's half second of sound: its only page of sound follows the
// pages of the pictures' stream, which begins beside it. The library's own
// seek to the start fails there; the sound alone plays whole.
inline OggBeside OggSoundAfterPictures() {
  OggBeside out;
  out.alone = EncodeTone(2, 44100, 22050, 60000, 31);
  const auto pages = OggPages(out.alone);
  EXPECT_EQ(pages.size(), 3u);
  std::mt19937 rng(9);
  const auto pictures = OggOtherStreamPages(4321, 12, 2000, rng);
  auto page = [&](std::size_t i) {
    out.bytes.insert(out.bytes.end(), out.alone.begin() + static_cast<std::ptrdiff_t>(pages[i].first),
                     out.alone.begin() + static_cast<std::ptrdiff_t>(pages[i].first + pages[i].second));
  };
  page(0);
  out.bytes.insert(out.bytes.end(), pictures[0].begin(), pictures[0].end());
  page(1);
  for (std::size_t o = 1; o < pictures.size(); ++o)
    out.bytes.insert(out.bytes.end(), pictures[o].begin(), pictures[o].end());
  page(2);
  return out;
}

// A sound beside a second whole Vorbis stream that begins among its first
// pages: the reader decodes the first Vorbis stream of a link alone.
inline OggBeside OggBesideAnotherVorbisStream() {
  OggBeside out;
  out.alone = EncodeTone(2, 44100, 9000, 300, 41);
  const std::vector<std::uint8_t> other = EncodeTone(1, 22050, 30000, 300, 42);
  const auto pages = OggPages(out.alone), others = OggPages(other);
  auto put = [&](const std::vector<std::uint8_t>& b, std::pair<std::size_t, std::size_t> page) {
    out.bytes.insert(out.bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(page.first),
                     b.begin() + static_cast<std::ptrdiff_t>(page.first + page.second));
  };
  put(out.alone, pages[0]);
  put(other, others[0]);
  for (std::size_t i = 1; i < std::max(pages.size(), others.size()); ++i) {
    if (i < pages.size()) put(out.alone, pages[i]);
    if (i < others.size()) put(other, others[i]);
  }
  return out;
}

// A link of one page that begins it and holds its three headers and its
// sound; `ended` sets the page's end flag.
inline std::vector<std::uint8_t> OggOnePageLink(int frames, int serial, bool ended = true) {
  const std::vector<std::uint8_t> link = EncodeTone(2, 44100, frames, 0, serial);
  std::vector<std::uint8_t> one = FirstPagesJoined(link, OggPages(link).size());
  EXPECT_EQ(OggPages(one).size(), 1u);
  if (!ended) {
    one[5] &= ~0x04;
    SetOggGranule(one, 0, one.size(), OggGranule(one, 0));
  }
  return one;
}

// Streams whose Vorbis sound ends, where the library's reader meets it, on
// a page that states no position: the reader then takes that stream (or
// chain link) for one of no frames, so it plays without it or decodes more
// than it states. Each must be refused, never played short.
inline std::vector<OggShape> OggEndingOnPagesOfNoPosition() {
  using Bytes = std::vector<std::uint8_t>;
  auto joined = [](std::initializer_list<Bytes> links) {
    Bytes out;
    for (const Bytes& l : links) out.insert(out.end(), l.begin(), l.end());
    return out;
  };
  const Bytes shortLink = EncodeTone(2, 44100, 3000, 0, 21), longLink = EncodeTone(2, 44100, 20000, 512, 22);
  const Bytes closed = OggWithEmptyClosingPage(EncodeTone(2, 44100, 9000, 0, 23), true);
  const Bytes beside = OggClosedBesideAnotherStream().bytes;
  // The last page ends packets but states no position.
  Bytes forged = longLink;
  const auto last = OggPages(forged).back();
  SetOggGranule(forged, last.first, last.second, -1);
  return {{"a chain whose first link is closed by an empty page", joined({closed, shortLink})},
          {"a chain whose middle link is closed by an empty page", joined({longLink, closed, shortLink})},
          {"a stream closed by an empty page with another stream's pages after it, then a link",
           joined({beside, shortLink})},
          {"a stream whose last page ends packets but states no position", forged}};
}

// The capture pattern again and again, `bytes` long: each capture states a
// page that its bytes are not.
inline std::vector<std::uint8_t> OggFalseCaptures(std::size_t bytes) {
  std::vector<std::uint8_t> out;
  while (out.size() < bytes) out.insert(out.end(), {'O', 'g', 'g', 'S'});
  out.resize(bytes);
  return out;
}

// `count` streams of one empty page each, which begins and ends it.
inline std::vector<std::uint8_t> OggEmptyStreams(int firstSerial, int count) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < count; ++i) {
    unsigned char header[27] = {'O', 'g', 'g', 'S', 0, 0x06};
    const auto serial = static_cast<std::uint32_t>(firstSerial + i);
    for (int b = 0; b < 4; ++b) header[14 + b] = static_cast<unsigned char>(serial >> (8 * b));
    ogg_page page{header, 27, nullptr, 0};
    ogg_page_checksum_set(&page);
    out.insert(out.end(), header, header + 27);
  }
  return out;
}

// `count` streams whose one page holds a copy of the sound's
// identification header (and no other header), each under its own serial
// from `firstSerial`: they begin like the sound but never give a frame.
inline std::vector<std::uint8_t> OggIdentificationOnlyStreams(const std::vector<std::uint8_t>& sound,
                                                              int firstSerial, int count, bool ended = true) {
  const auto first = OggPages(sound).front();
  std::vector<std::uint8_t> out;
  for (int i = 0; i < count; ++i) {
    std::vector<std::uint8_t> page(sound.begin() + static_cast<std::ptrdiff_t>(first.first),
                                   sound.begin() + static_cast<std::ptrdiff_t>(first.first + first.second));
    const auto serial = static_cast<std::uint32_t>(firstSerial + i);
    for (int b = 0; b < 4; ++b) page[14 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(serial >> (8 * b));
    page[5] = static_cast<std::uint8_t>(ended ? 0x06 : 0x02);
    SetOggGranule(page, 0, page.size(), 0);
    out.insert(out.end(), page.begin(), page.end());
  }
  return out;
}

// A page of `serial` holding `packets`, each whole.
inline std::vector<std::uint8_t> OggPageOfPackets(std::uint32_t serial, std::uint8_t flags, std::uint32_t number,
                                                  const std::vector<std::vector<std::uint8_t>>& packets) {
  std::vector<std::uint8_t> page = {'O', 'g', 'g', 'S', 0, flags};
  page.resize(27, 0);
  std::vector<std::uint8_t> body;
  for (const auto& packet : packets) {
    std::size_t n = packet.size();
    for (; n >= 255; n -= 255) page.push_back(255);
    page.push_back(static_cast<std::uint8_t>(n));
    body.insert(body.end(), packet.begin(), packet.end());
  }
  page[26] = static_cast<std::uint8_t>(page.size() - 27);
  for (int b = 0; b < 4; ++b) {
    page[14 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(serial >> (8 * b));
    page[18 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(number >> (8 * b));
  }
  page.insert(page.end(), body.begin(), body.end());
  SetOggGranule(page, 0, page.size(), 0);
  return page;
}

// The first `count` packets of the stream.
inline std::vector<std::vector<std::uint8_t>> OggFirstPackets(const std::vector<std::uint8_t>& ogg, int count) {
  ogg_sync_state sync;
  ogg_stream_state stream;
  ogg_sync_init(&sync);
  std::memcpy(ogg_sync_buffer(&sync, static_cast<long>(ogg.size())), ogg.data(), ogg.size());
  ogg_sync_wrote(&sync, static_cast<long>(ogg.size()));
  std::vector<std::vector<std::uint8_t>> packets;
  ogg_page page;
  bool ready = false;
  while (static_cast<int>(packets.size()) < count && ogg_sync_pageout(&sync, &page) == 1) {
    if (!ready) ogg_stream_init(&stream, ogg_page_serialno(&page));
    ready = true;
    ogg_stream_pagein(&stream, &page);
    ogg_packet packet;
    while (static_cast<int>(packets.size()) < count && ogg_stream_packetout(&stream, &packet) == 1)
      packets.emplace_back(packet.packet, packet.packet + packet.bytes);
  }
  if (ready) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return packets;
}

// The stream with its three headers paged anew, `segments` lacing values
// (of up to 255 bytes) a page, so a header runs over many pages; the pages
// of sound follow, renumbered.
inline std::vector<std::uint8_t> OggHeadersRepaged(const std::vector<std::uint8_t>& ogg, int segments) {
  const auto pages = OggPages(ogg);
  std::size_t headerPages = 0;
  while (headerPages < pages.size() && OggGranule(ogg, pages[headerPages].first) == 0) ++headerPages;
  std::vector<std::uint8_t> lacing, body;
  std::vector<bool> ends;
  for (const auto& packet : OggFirstPackets(ogg, 3)) {
    std::size_t n = packet.size();
    for (; n >= 255; n -= 255) {
      lacing.push_back(255);
      ends.push_back(false);
    }
    lacing.push_back(static_cast<std::uint8_t>(n));
    ends.push_back(true);
    body.insert(body.end(), packet.begin(), packet.end());
  }
  std::vector<std::uint8_t> out;
  std::uint32_t number = 0;
  std::size_t from = 0;
  bool continued = false;
  for (std::size_t s = 0; s < lacing.size(); number++) {
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(segments), lacing.size() - s);
    std::vector<std::uint8_t> page = {'O', 'g', 'g', 'S', 0,
                                      static_cast<std::uint8_t>((number == 0 ? 0x02 : 0) | (continued ? 0x01 : 0))};
    page.resize(27, 0);
    std::memcpy(page.data() + 14, ogg.data() + 14, 4);
    for (int b = 0; b < 4; ++b) page[18 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(number >> (8 * b));
    page[26] = static_cast<std::uint8_t>(count);
    std::size_t size = 0;
    bool anyEnd = false;
    for (std::size_t k = s; k < s + count; ++k) {
      page.push_back(lacing[k]);
      size += lacing[k];
      anyEnd = anyEnd || ends[k];
    }
    page.insert(page.end(), body.begin() + static_cast<std::ptrdiff_t>(from),
                body.begin() + static_cast<std::ptrdiff_t>(from + size));
    SetOggGranule(page, 0, page.size(), anyEnd ? 0 : -1);
    out.insert(out.end(), page.begin(), page.end());
    continued = !ends[s + count - 1];
    from += size;
    s += count;
  }
  for (std::size_t i = headerPages; i < pages.size(); ++i, ++number) {
    std::vector<std::uint8_t> page(ogg.begin() + static_cast<std::ptrdiff_t>(pages[i].first),
                                   ogg.begin() + static_cast<std::ptrdiff_t>(pages[i].first + pages[i].second));
    for (int b = 0; b < 4; ++b) page[18 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(number >> (8 * b));
    SetOggGranule(page, 0, page.size(), OggGranule(page, 0));
    out.insert(out.end(), page.begin(), page.end());
  }
  return out;
}

// `count` streams the reader is given after a link of one page, each of one
// page holding the sound's identification header and two packets of junk
// where its other headers belong.
inline std::vector<std::uint8_t> OggUnreadableHeaderStreams(const std::vector<std::uint8_t>& sound, int firstSerial,
                                                            int count) {
  const std::vector<std::uint8_t> junk(20, 0x55);
  const std::vector<std::vector<std::uint8_t>> packets = {OggFirstPackets(sound, 1).at(0), junk, junk};
  std::vector<std::uint8_t> out;
  for (int i = 0; i < count; ++i) {
    const std::vector<std::uint8_t> page = OggPageOfPackets(static_cast<std::uint32_t>(firstSerial + i), 0x06, 0, packets);
    out.insert(out.end(), page.begin(), page.end());
  }
  return out;
}

// `count` streams whose one page begins with the sound's identification
// header inside a packet of 255 bytes that never ends (the page states
// position 0).
inline std::vector<std::uint8_t> OggUnendedIdentificationStreams(const std::vector<std::uint8_t>& sound,
                                                                 int firstSerial, int count) {
  std::vector<std::uint8_t> packet = OggFirstPackets(sound, 1).at(0);
  packet.resize(255, 0);
  std::vector<std::uint8_t> out;
  for (int i = 0; i < count; ++i) {
    std::vector<std::uint8_t> page = OggPageOfPackets(static_cast<std::uint32_t>(firstSerial + i), 0x02, 0, {packet});
    // The packet's lacing says 255 and then 0; dropping the 0 leaves it open.
    page.erase(page.begin() + 28);
    page[26] = 1;
    SetOggGranule(page, 0, page.size(), 0);
    out.insert(out.end(), page.begin(), page.end());
  }
  return out;
}

// The smallest setup header the decoder sets a stream up from (52 bytes):
// one book of two one-bit words, a first-kind floor of no partitions, one
// residue of one partition, one mapping and one mode of short blocks.
inline std::vector<std::uint8_t> VorbisSmallestSetup() {
  std::vector<std::uint8_t> out = {5, 'v', 'o', 'r', 'b', 'i', 's'};
  std::uint64_t at = 0;
  auto put = [&](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i, ++at) {
      if (at % 8 == 0) out.push_back(0);
      if ((v >> i) & 1) out.back() = static_cast<std::uint8_t>(out.back() | 1u << (at % 8));
    }
  };
  put(0, 8);                                              // one book
  put(0x564342, 24), put(1, 16), put(2, 24);              // one dimension, two entries
  put(0, 1), put(0, 1), put(0, 5), put(0, 5), put(0, 4);  // lengths 1 and 1, no lookup
  put(0, 6), put(0, 16);                                  // one time
  put(0, 6), put(1, 16), put(0, 5), put(0, 2), put(0, 4);  // one floor of the first kind
  put(0, 6), put(0, 16), put(0, 24), put(0, 24), put(0, 24), put(0, 6), put(0, 8), put(0, 3), put(0, 1);
  put(0, 6), put(0, 16), put(0, 1), put(0, 1), put(0, 2), put(0, 8), put(0, 8), put(0, 8);  // one mapping
  put(0, 6), put(0, 1), put(0, 16), put(0, 16), put(0, 8);  // one mode
  put(1, 1);
  return out;
}

// `count` streams of one page each after one another, each holding the
// sound's identification and comment headers and the smallest setup
// header, and with `audio` four one-byte packets of silence (short blocks:
// 384 frames, which the page states). `ended` closes each stream on its page
// (a chain of links of one page); else every stream begins beside the
// first, in one link.
inline std::vector<std::uint8_t> OggSmallSetupStreams(const std::vector<std::uint8_t>& sound, int firstSerial,
                                                      int count, bool ended, bool audio) {
  std::vector<std::vector<std::uint8_t>> packets = OggFirstPackets(sound, 2);
  packets.push_back(VorbisSmallestSetup());
  if (audio)
    for (int i = 0; i < 4; ++i) packets.push_back({0});
  std::vector<std::uint8_t> out;
  for (int i = 0; i < count; ++i) {
    std::vector<std::uint8_t> page =
        OggPageOfPackets(static_cast<std::uint32_t>(firstSerial + i), ended ? 0x06 : 0x02, 0, packets);
    SetOggGranule(page, 0, page.size(), audio ? 384 : 0);
    out.insert(out.end(), page.begin(), page.end());
  }
  return out;
}

// `count` streams of two pages each, all beginning together: the first
// pages (the sound's identification header alone) one after another, then
// the second pages (the comment header, the smallest setup header and four
// one-byte packets of silence, 384 frames), each ending its stream.
inline std::vector<std::uint8_t> OggTwoPageSetupStreams(const std::vector<std::uint8_t>& sound, int firstSerial,
                                                        int count) {
  std::vector<std::vector<std::uint8_t>> headers = OggFirstPackets(sound, 2);
  headers.push_back(VorbisSmallestSetup());
  std::vector<std::uint8_t> firsts, seconds;
  for (int i = 0; i < count; ++i) {
    const auto serial = static_cast<std::uint32_t>(firstSerial + i);
    const std::vector<std::uint8_t> first = OggPageOfPackets(serial, 0x02, 0, {headers[0]});
    std::vector<std::uint8_t> second = OggPageOfPackets(serial, 0x04, 1, {headers[1], headers[2], {0}, {0}, {0}, {0}});
    SetOggGranule(second, 0, second.size(), 384);
    firsts.insert(firsts.end(), first.begin(), first.end());
    seconds.insert(seconds.end(), second.begin(), second.end());
  }
  firsts.insert(firsts.end(), seconds.begin(), seconds.end());
  return firsts;
}

// `count` links of a chain, each on three pages as encoders page them (the
// identification header alone, then the comment header and the smallest
// setup header, then four one-byte packets of silence, 384 frames, ending
// the link).
inline std::vector<std::uint8_t> OggSmallSetupLinks(const std::vector<std::uint8_t>& sound, int firstSerial, int count) {
  std::vector<std::vector<std::uint8_t>> headers = OggFirstPackets(sound, 2);
  headers.push_back(VorbisSmallestSetup());
  std::vector<std::uint8_t> out;
  for (int i = 0; i < count; ++i) {
    const auto serial = static_cast<std::uint32_t>(firstSerial + i);
    const std::vector<std::uint8_t> first = OggPageOfPackets(serial, 0x02, 0, {headers[0]});
    const std::vector<std::uint8_t> second = OggPageOfPackets(serial, 0x00, 1, {headers[1], headers[2]});
    std::vector<std::uint8_t> last = OggPageOfPackets(serial, 0x04, 2, {{0}, {0}, {0}, {0}});
    SetOggGranule(last, 0, last.size(), 384);
    for (const std::vector<std::uint8_t>& page : {first, second, last}) out.insert(out.end(), page.begin(), page.end());
  }
  return out;
}

// The stream with `insert` just before its page `page` (its end past the last).
inline std::vector<std::uint8_t> OggInserted(std::vector<std::uint8_t> ogg, std::size_t page,
                                             const std::vector<std::uint8_t>& insert) {
  const auto pages = OggPages(ogg);
  const std::size_t at = page < pages.size() ? pages[page].first : ogg.size();
  ogg.insert(ogg.begin() + static_cast<std::ptrdiff_t>(at), insert.begin(), insert.end());
  return ogg;
}

// One shape from the generator: every choice is the seed's.
inline OggShape RandomOggShape(std::uint32_t seed, int channels, long rate) {
  std::mt19937 rng(seed);
  using Bytes = std::vector<std::uint8_t>;
  OggShape shape;
  shape.what = "seed " + std::to_string(seed) + ":";
  const int fills[] = {0, 0, 40, 100, 255, 700, 2000, 6000};
  const int links = 1 + static_cast<int>(rng() % 3 == 0) + static_cast<int>(rng() % 5 == 0);
  Bytes out;
  if (rng() % 5 == 0) {
    const Bytes id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
    out = id3;
    shape.what += " bytes before;";
  }
  for (int l = 0; l < links; ++l) {
    const int lengths[] = {0, 1, 700, 2047, 2048, 3000, 4410, 9000, 20000};
    const int frames = rng() % 3 == 0 ? static_cast<int>(rng() % 25000) : lengths[rng() % 9];
    const int fill = fills[rng() % 8];
    Bytes link = EncodeTone(channels, rate, frames, fill, 1000 + 10 * l + static_cast<int>(seed % 7));
    shape.what += " link of " + std::to_string(frames) + " frames, pages of " + std::to_string(fill);
    if (rng() % 5 == 0) {
      link = OggWithEmptyClosingPage(link);
      shape.what += " closed by an empty page";
      if (l + 1 < links) shape.linkLost = true;
    }
    auto pages = OggPages(link);
    shape.sound.insert(shape.sound.end(), link.begin(), link.end());
    std::vector<Bytes> own;
    for (const auto& [at, size] : pages)
      own.emplace_back(link.begin() + static_cast<std::ptrdiff_t>(at),
                       link.begin() + static_cast<std::ptrdiff_t>(at + size));
    // Another stream beside the sound: its first page among the first
    // pages, the others anywhere among the sound's.
    std::vector<Bytes> merged;
    if (rng() % 4 == 0) {
      auto other = OggOtherStreamPages(5000 + l, 2 + static_cast<int>(rng() % 12), fills[rng() % 8], rng);
      shape.what += " beside " + std::to_string(other.size()) + " pages of another stream";
      merged.push_back(own[0]);
      merged.push_back(other[0]);
      std::size_t o = 1;
      for (std::size_t i = 1; i < own.size(); ++i) {
        if (i >= 2)
          while (o < other.size() && rng() % 2 == 0) merged.push_back(other[o++]);
        merged.push_back(own[i]);
      }
      while (o < other.size()) merged.push_back(other[o++]);
    } else {
      merged = own;
    }
    for (std::size_t i = 0; i < merged.size(); ++i) {
      if (i > 0 && rng() % 40 == 0) {
        const Bytes junk(1 + rng() % 300, static_cast<std::uint8_t>(rng() % 2 ? 0 : 0xAB));
        out.insert(out.end(), junk.begin(), junk.end());
        shape.what += " bytes between;";
      }
      out.insert(out.end(), merged[i].begin(), merged[i].end());
    }
    shape.what += ";";
  }
  if (rng() % 4 == 0) {
    out.insert(out.end(), 1 + rng() % 200, 0);
    shape.what += " bytes after";
  }
  shape.bytes = std::move(out);
  return shape;
}

// What libvorbisfile's own reader makes of the bytes, opened seekable and
// sought to the start: its stated length, the samples it then decodes to
// the end (16-bit), and whether every link shares the first's format.
struct OggReference {
  bool opens = false;
  bool readFails = false;
  bool oneFormat = true;
  std::int64_t stated = -1;
  std::vector<std::int16_t> samples;
};
inline OggReference VorbisAfterSeek(const std::vector<std::uint8_t>& ogg) {
  OggReference r;
  std::vector<std::uint8_t> copy = ogg;
  FILE* file = fmemopen(copy.data(), copy.size(), "rb");
  if (!file) return r;
  OggVorbis_File f;
  if (ov_open(file, &f, nullptr, 0) != 0) {
    std::fclose(file);
    return r;
  }
  r.opens = true;
  r.stated = ov_pcm_total(&f, -1);
  for (int link = 1; link < ov_streams(&f); ++link)
    r.oneFormat = r.oneFormat && ov_info(&f, link)->rate == ov_info(&f, 0)->rate &&
                  ov_info(&f, link)->channels == ov_info(&f, 0)->channels;
  if (ov_pcm_seek(&f, 0) != 0) {
    r.readFails = true;
  } else {
    char buffer[8192];
    int section = 0;
    long got;
    while ((got = ov_read(&f, buffer, sizeof buffer, 0, 2, 1, &section)) > 0) {
      const std::size_t at = r.samples.size();
      r.samples.resize(at + static_cast<std::size_t>(got) / 2);
      std::memcpy(r.samples.data() + at, buffer, static_cast<std::size_t>(got));
    }
    r.readFails = got < 0;
  }
  ov_clear(&f);
  return r;
}

}  // namespace test_support
