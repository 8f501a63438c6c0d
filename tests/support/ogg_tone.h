// Ogg Vorbis made at test time with libvorbisenc: a tone of a given
// length, for the tests of the decoders that read it.
#pragma once

#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// A tone of `frames` frames, left and right a fifth apart. A page fill
// above 0 closes pages once they hold that many bytes (and four packets),
// for streams of many short pages.
// `commentBytes` adds a comment of that many bytes.
inline std::vector<std::uint8_t> EncodeTone(int channels, long rate, int frames, int pageFill = 0,
                                            int serial = 1234, int commentBytes = 0) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  EXPECT_EQ(vorbis_encode_init_vbr(&vi, channels, rate, 0.4f), 0);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  if (commentBytes > 0) vorbis_comment_add_tag(&vc, "COMMENT", std::string(static_cast<std::size_t>(commentBytes), 'c').c_str());
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, serial);
  std::vector<std::uint8_t> out;
  auto writePage = [&](const ogg_page& page) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
  };
  ogg_packet header, comment, code;
  vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comment);
  ogg_stream_packetin(&os, &code);
  ogg_page page;
  while (ogg_stream_flush(&os, &page)) writePage(page);
  for (int done = 0; done <= frames;) {
    int n = std::min(1024, frames - done);
    if (n > 0) {
      float** buffer = vorbis_analysis_buffer(&vd, n);
      for (int i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c)
          buffer[c][i] = 0.5f * static_cast<float>(std::sin((done + i) * (440.0 + 220.0 * c) * 2 * M_PI / rate));
    }
    vorbis_analysis_wrote(&vd, n);
    if (n == 0) ++done;
    done += n;
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet)) {
        ogg_stream_packetin(&os, &packet);
        while (pageFill > 0 ? ogg_stream_pageout_fill(&os, &page, pageFill) : ogg_stream_pageout(&os, &page))
          writePage(page);
      }
    }
  }
  while (ogg_stream_flush(&os, &page)) writePage(page);
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

// The pages of an Ogg stream: offset and length of each.
inline std::vector<std::pair<std::size_t, std::size_t>> OggPages(const std::vector<std::uint8_t>& ogg) {
  std::vector<std::pair<std::size_t, std::size_t>> pages;
  std::size_t at = 0;
  while (at + 27 <= ogg.size() && std::memcmp(ogg.data() + at, "OggS", 4) == 0) {
    std::size_t segments = ogg[at + 26], header = 27 + segments, body = 0;
    if (at + header > ogg.size()) break;
    for (std::size_t i = 0; i < segments; ++i) body += ogg[at + 27 + i];
    pages.emplace_back(at, header + body);
    at += header + body;
  }
  return pages;
}

inline std::int64_t OggGranule(const std::vector<std::uint8_t>& ogg, std::size_t page) {
  std::uint64_t g = 0;
  for (int i = 0; i < 8; ++i) g |= static_cast<std::uint64_t>(ogg[page + 6 + i]) << (8 * i);
  return static_cast<std::int64_t>(g);
}

// Sets a page's granule position and makes its checksum match again.
inline void SetOggGranule(std::vector<std::uint8_t>& ogg, std::size_t page, std::size_t size, std::int64_t granule) {
  for (int i = 0; i < 8; ++i) ogg[page + 6 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(granule) >> (8 * i));
  const long header = 27 + ogg[page + 26];
  ogg_page p{ogg.data() + page, header, ogg.data() + page + header, static_cast<long>(size) - header};
  ogg_page_checksum_set(&p);
}

// The stream's first `count` pages joined into its first page (the three
// headers there, not the identification header alone, and with three
// pages, its first sound too): libogg's own pager never writes this,
// others may. The joined page keeps the last one's position and end flag.
inline std::vector<std::uint8_t> FirstPagesJoined(const std::vector<std::uint8_t>& b, std::size_t count) {
  const auto pages = OggPages(b);
  std::vector<std::uint8_t> header(b.begin(), b.begin() + 27), body;
  for (std::size_t i = 0; i < count; ++i) {
    const auto [at, size] = pages[i];
    const std::size_t segments = b[at + 26];
    header.insert(header.end(), b.begin() + static_cast<std::ptrdiff_t>(at + 27),
                  b.begin() + static_cast<std::ptrdiff_t>(at + 27 + segments));
    body.insert(body.end(), b.begin() + static_cast<std::ptrdiff_t>(at + 27 + segments),
                b.begin() + static_cast<std::ptrdiff_t>(at + size));
  }
  EXPECT_LE(header.size() - 27, 255u);
  header[26] = static_cast<std::uint8_t>(header.size() - 27);
  header[5] = static_cast<std::uint8_t>(0x02 | (b[pages[count - 1].first + 5] & 0x04));
  std::vector<std::uint8_t> out = header;
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(pages[count - 1].first + pages[count - 1].second), b.end());
  // Later pages move up in number; every page's checksum is made again.
  for (const auto& [at, size] : OggPages(out)) {
    if (at != 0) {
      std::uint32_t number = out[at + 18] | out[at + 19] << 8 | out[at + 20] << 16 |
                             static_cast<std::uint32_t>(out[at + 21]) << 24;
      number -= static_cast<std::uint32_t>(count - 1);
      for (int i = 0; i < 4; ++i) out[at + 18 + i] = static_cast<std::uint8_t>(number >> (8 * i));
    }
    SetOggGranule(out, at, size, at == 0 ? OggGranule(b, pages[count - 1].first) : OggGranule(out, at));
  }
  return out;
}

// The frames libvorbisfile itself decodes from the bytes.
inline std::int64_t VorbisFileFrames(const std::vector<std::uint8_t>& ogg) {
  struct Source {
    const std::vector<std::uint8_t>* bytes;
    std::size_t at;
  } source{&ogg, 0};
  ov_callbacks callbacks{};
  callbacks.read_func = [](void* out, std::size_t size, std::size_t count, void* s) -> std::size_t {
    auto* src = static_cast<Source*>(s);
    const std::size_t n = std::min(size * count, src->bytes->size() - src->at);
    std::memcpy(out, src->bytes->data() + src->at, n);
    src->at += n;
    return size ? n / size : 0;
  };
  OggVorbis_File f;
  if (ov_open_callbacks(&source, &f, nullptr, 0, callbacks) != 0) return -1;
  std::int64_t frames = 0;
  char buffer[8192];
  int section = 0;
  long got;
  while ((got = ov_read(&f, buffer, sizeof buffer, 0, 2, 1, &section)) > 0)
    frames += got / (2 * ov_info(&f, -1)->channels);
  ov_clear(&f);
  return frames;
}

// The samples libvorbisfile's own file reader decodes from the bytes, as
// 16-bit little-endian values; empty when it cannot open them.
inline std::vector<std::int16_t> VorbisFileSamples(const std::vector<std::uint8_t>& ogg) {
  std::vector<std::uint8_t> copy = ogg;
  std::vector<std::int16_t> samples;
  FILE* file = fmemopen(copy.data(), copy.size(), "rb");
  OggVorbis_File f;
  if (!file) return samples;
  if (ov_open(file, &f, nullptr, 0) != 0) {
    std::fclose(file);
    return samples;
  }
  char buffer[8192];
  int section = 0;
  long got;
  while ((got = ov_read(&f, buffer, sizeof buffer, 0, 2, 1, &section)) > 0) {
    const std::size_t at = samples.size();
    samples.resize(at + static_cast<std::size_t>(got) / 2);
    std::memcpy(samples.data() + at, buffer, static_cast<std::size_t>(got));
  }
  ov_clear(&f);
  return samples;
}

// The length libvorbisfile states for the bytes (from the last page's
// position), -1 when it cannot open them.
inline std::int64_t VorbisFileStated(const std::vector<std::uint8_t>& ogg) {
  std::vector<std::uint8_t> copy = ogg;
  FILE* file = fmemopen(copy.data(), copy.size(), "rb");
  OggVorbis_File f;
  if (!file || ov_open(file, &f, nullptr, 0) != 0) return -1;
  const std::int64_t total = ov_pcm_total(&f, -1);
  ov_clear(&f);
  return total;
}

// Damaged forms of a Vorbis stream of at least six pages (two of headers,
// then sound), each with the reason a decoder that refuses it gives, and the
// forms that must still load (a stream cut after a whole page, positions all
// ahead by the same amount, a last page that claims all its packets hold)
// with an empty reason and the frames they hold.
struct OggDamage {
  const char* what;
  std::vector<std::uint8_t> bytes;
  std::string reason;
  std::int64_t frames = 0;
};
inline std::vector<OggDamage> OggDamages(const std::vector<std::uint8_t>& ogg) {
  const auto pages = OggPages(ogg);
  EXPECT_GE(pages.size(), 6u);
  EXPECT_EQ(pages.back().first + pages.back().second, ogg.size());
  const auto first = pages[2], middle = pages[pages.size() / 2 + 1], last = pages.back();
  auto flip = [&](std::pair<std::size_t, std::size_t> page) {
    auto b = ogg;
    b[page.first + page.second - 10] ^= 0x55;
    return b;
  };
  auto granules = [&](std::int64_t (*forge)(std::int64_t)) {
    auto b = ogg;
    for (std::size_t i = 2; i < pages.size(); ++i) {
      const std::int64_t g = OggGranule(b, pages[i].first);
      if (g != -1) SetOggGranule(b, pages[i].first, pages[i].second, forge(g));
    }
    return b;
  };
  // The page that ends the stream may trim its last packet's samples and
  // claim no more than its packets hold (what the stream decodes to without
  // the trim, its end flag cleared). Cut after a whole page, the stream's
  // new last page does not end it and states exactly what its packets hold.
  auto lastClaiming = [&](std::int64_t g, bool ends) {
    auto b = ogg;
    if (!ends) b[last.first + 5] &= ~0x04;
    SetOggGranule(b, last.first, last.second, g);
    return b;
  };
  const std::int64_t before = OggGranule(ogg, pages[pages.size() - 2].first);
  const std::int64_t holds = VorbisFileFrames(lastClaiming(OggGranule(ogg, last.first), false));
  EXPECT_GT(holds, OggGranule(ogg, last.first));  // the fixture's last page trims
  const std::vector<std::uint8_t> cut(ogg.begin(), ogg.begin() + static_cast<std::ptrdiff_t>(last.first));
  const auto cutLast = pages[pages.size() - 2];
  auto cutClaiming = [&](std::int64_t g) {
    auto b = cut;
    SetOggGranule(b, cutLast.first, cutLast.second, g);
    return b;
  };
  auto claims = ogg;
  SetOggGranule(claims, last.first, last.second, 60000000);
  auto lost = ogg;
  lost.erase(lost.begin() + static_cast<std::ptrdiff_t>(middle.first),
             lost.begin() + static_cast<std::ptrdiff_t>(middle.first + middle.second));
  // A stream must decode to the length its positions state: the reasons for
  // the forms that decode to less, or more.
  auto fewer = [](const std::vector<std::uint8_t>& b) {
    return "the stream decodes to " + std::to_string(VorbisFileFrames(b)) + " of its stated " +
           std::to_string(VorbisFileStated(b)) + " frames";
  };
  auto more = [](const std::vector<std::uint8_t>& b) {
    return "the stream decodes to more than its stated " + std::to_string(VorbisFileStated(b)) + " frames";
  };
  auto lastFlipped = [&](std::size_t at) {
    auto b = ogg;
    b[last.first + at] ^= 0x01;
    return b;
  };
  auto lastZeroed = ogg;
  std::fill(lastZeroed.begin() + static_cast<std::ptrdiff_t>(last.first), lastZeroed.end(), 0);
  // A page's number set back, its checksum made again.
  auto numbered = [&](std::pair<std::size_t, std::size_t> page, std::uint32_t number) {
    auto b = ogg;
    for (int i = 0; i < 4; ++i) b[page.first + 18 + i] = static_cast<std::uint8_t>(number >> (8 * i));
    SetOggGranule(b, page.first, page.second, OggGranule(b, page.first));
    return b;
  };
  auto repeated = ogg;
  repeated.insert(repeated.begin() + static_cast<std::ptrdiff_t>(middle.first + middle.second),
                  ogg.begin() + static_cast<std::ptrdiff_t>(middle.first),
                  ogg.begin() + static_cast<std::ptrdiff_t>(middle.first + middle.second));
  const std::uint32_t middleNumber = ogg[middle.first + 18] | ogg[middle.first + 19] << 8;
  auto cutAt = [&](std::size_t bytes) {
    return std::vector<std::uint8_t>(ogg.begin(), ogg.begin() + static_cast<std::ptrdiff_t>(last.first + bytes));
  };
  const std::string checksum = "an Ogg page fails its checksum";
  const std::string lostLast = "an Ogg stream lost its last page";
  const std::string order = "an Ogg page is repeated or out of order";
  const std::string inside = "the stream ends inside an Ogg page";
  std::vector<OggDamage> out = {
      {"a bit of the last page's capture pattern flipped", lastFlipped(1), lostLast},
      {"a bit of the last page's serial number flipped", lastFlipped(15), lostLast},
      {"the last page zeroed in place", lastZeroed, lostLast},
      {"a page repeated", repeated, order},
      {"a page numbered backwards", numbered(middle, middleNumber - 2), order},
      {"cut 2 bytes into the last page", cutAt(2), inside},
      {"cut 17 bytes into the last page", cutAt(17), inside},
      {"the first page of sound damaged", flip(first), checksum},
      {"a page of sound in the middle damaged", flip(middle), checksum},
      {"the last page damaged", flip(last), checksum},
      {"a page in the middle lost", lost, "an Ogg page is missing"},
      {"cut inside the last page", std::vector<std::uint8_t>(ogg.begin(), ogg.end() - 9),
       "the stream ends inside an Ogg page"},
      {"the last page claims 60,000,000 frames", claims, ""},
      {"the last page claims one frame more than its packets hold", lastClaiming(holds + 1, true), ""},
      {"the last page trims more than its own packets", lastClaiming(before - 1, true), ""},
      {"a cut stream's last page claims one frame more", cutClaiming(before + 1), ""},
      {"a cut stream's last page claims one frame fewer", cutClaiming(before - 1), ""},
      {"every position halved", granules([](std::int64_t g) { return g / 2; }), ""},
      {"every position doubled", granules([](std::int64_t g) { return g * 2; }), ""},
  };
  for (OggDamage& d : out) {
    if (!d.reason.empty()) continue;
    const std::int64_t decodes = VorbisFileFrames(d.bytes), states = VorbisFileStated(d.bytes);
    EXPECT_NE(decodes, states) << d.what;  // the fixture does what it says
    d.reason = decodes < states ? fewer(d.bytes) : more(d.bytes);
  }
  out.push_back({"cut after a whole page", cut, "", before});
  out.push_back({"the last page claims all its packets hold", lastClaiming(holds, true), "", holds});
  out.push_back({"every position ahead by 4096", granules([](std::int64_t g) { return g + 4096; }), "",
                 OggGranule(ogg, last.first)});
  return out;
}

// A whole stream with bytes that hold no page beside its pages, as players
// have them: padding after the last page (shorter and longer than a page
// header), a TAG trailer, an ID3 block before the first page, bytes between
// two pages, and a capture pattern inside such bytes that starts no page of
// this stream. (Between two pages, a false capture whose header claims the
// next page as its body loses that page to the library's reader too: such a
// stream decodes short and is refused by its length.) The Ogg library's own file reader decodes each whole; each
// must load as the very same sound.
struct OggSurrounded {
  const char* what;
  std::vector<std::uint8_t> bytes;
  // The library's own reader, given the bytes as they are, stops at them and
  // loses the pages after them; a loader gives it only the pages.
  bool rawReaderStops = false;
};
inline std::vector<OggSurrounded> OggWithBytesAround(const std::vector<std::uint8_t>& ogg) {
  using Bytes = std::vector<std::uint8_t>;
  const auto pages = OggPages(ogg);
  EXPECT_GE(pages.size(), 5u);
  const std::size_t middle = pages[pages.size() / 2 + 1].first;
  auto after = [&](const Bytes& tail) {
    Bytes b = ogg;
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  auto before = [&](const Bytes& head) {
    Bytes b = head;
    b.insert(b.end(), ogg.begin(), ogg.end());
    return b;
  };
  auto before2 = [](const Bytes& head, Bytes b) {
    b.insert(b.begin(), head.begin(), head.end());
    return b;
  };
  auto between = [&](const Bytes& junk) {
    Bytes b = ogg;
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(middle), junk.begin(), junk.end());
    return b;
  };
  Bytes tag = {'T', 'A', 'G'};
  for (const char* field : {"A tune", "Someone", "Somewhere"}) {
    Bytes text(field, field + std::strlen(field));
    text.resize(30, 0);
    tag.insert(tag.end(), text.begin(), text.end());
  }
  tag.resize(128, 0);
  tag[127] = 12;
  Bytes tagO = tag;
  tagO[127] = 'O';  // genre 79
  // Text and an APEv2 tag whose last bytes begin a capture pattern.
  const std::string lyrics = "Lyrics of a song, the last word Ogg";
  Bytes ape = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07, 0, 0, 46, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xA0};
  ape.resize(32, 0);
  for (const char c : std::string("\x04\0\0\0\0\0\0\0Name\0Og") + "gS" + std::string(13, '\0'))
    ape.push_back(static_cast<std::uint8_t>(c));
  const Bytes id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
  Bytes id3Text = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
  for (int i = 0; i < 20; ++i) id3Text.push_back(static_cast<std::uint8_t>("TIT2 OggS in a title"[i]));
  // A header's worth after a capture pattern, of a stream that is not here
  // (serial 0x5A5A5A5A): a tag's text or another file's leftovers.
  Bytes stranger = {'O', 'g', 'g', 'S', 0, 0};
  stranger.resize(40, 0x5A);
  // A page header of a serial not in the file whose stated body runs past
  // the pages that follow.
  auto falseHeaderBefore = [&](std::pair<std::size_t, std::size_t> page) {
    Bytes header = {'O', 'g', 'g', 'S', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44,
                    0, 0, 0, 0, 0, 0, 0, 0, 255};
    header.insert(header.end(), 255, 255);
    Bytes b = ogg;
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(page.first), header.begin(), header.end());
    return b;
  };
  return {
      {"a false page header before page 3", falseHeaderBefore(pages[3]), true},
      {"a false page header before the last page", falseHeaderBefore(pages.back()), true},
      {"1 zero byte after the last page", after(Bytes(1, 0))},
      {"16 zero bytes after the last page", after(Bytes(16, 0))},
      {"26 zero bytes after the last page", after(Bytes(26, 0))},
      {"27 zero bytes after the last page", after(Bytes(27, 0))},
      {"4096 zero bytes after the last page", after(Bytes(4096, 0))},
      {"a 128-byte TAG trailer", after(tag)},
      {"a 128-byte TAG trailer of genre 79, an O", after(tagO)},
      {"text ending in Ogg after the last page", after(Bytes(lyrics.begin(), lyrics.end()))},
      {"an APEv2 tag ending in OggS and 13 zero bytes", after(ape)},
      {"a 10-byte ID3 block before the first page", before(id3)},
      {"an ID3 block holding a capture pattern before the first page", before(id3Text)},
      {"7 bytes between two pages of sound", between(Bytes(7, 0xAB))},
      {"4096 zero bytes between two pages of sound", between(Bytes(4096, 0))},
      {"a capture pattern of no stream here after the last page", after(stranger)},
      {"an ID3 block before and a TAG trailer after", before2(id3, after(tag))},
  };
}

// Damaged streams with bytes around them: still refused, for the reason the
// damage gives.
inline std::vector<OggDamage> OggDamagesAmidBytes(const std::vector<std::uint8_t>& ogg) {
  using Bytes = std::vector<std::uint8_t>;
  const auto pages = OggPages(ogg);
  const auto last = pages.back();
  Bytes damagedLast = ogg;
  damagedLast[last.first + last.second - 10] ^= 0x55;
  damagedLast.insert(damagedLast.end(), 128, 0);
  Bytes cutThenZeros(ogg.begin(), ogg.end() - 9);  // the last page's length now reaches into the zeros
  cutThenZeros.insert(cutThenZeros.end(), 16, 0);
  Bytes cutShort(ogg.begin(), ogg.begin() + static_cast<std::ptrdiff_t>(last.first + 20));
  Bytes lostBetween = ogg;
  const auto middle = pages[pages.size() / 2 + 1];
  std::fill(lostBetween.begin() + static_cast<std::ptrdiff_t>(middle.first),
            lostBetween.begin() + static_cast<std::ptrdiff_t>(middle.first + middle.second), 0);
  const std::string checksum = "an Ogg page fails its checksum";
  return {
      {"the last page damaged, then 128 zero bytes", damagedLast, checksum},
      {"cut inside the last page, then 16 zero bytes", cutThenZeros, checksum},
      {"cut 20 bytes into the last page", cutShort, "the stream ends inside an Ogg page"},
      {"a page in the middle zeroed out", lostBetween, "an Ogg page is missing"},
  };
}

}  // namespace test_support
