// The Ogg page walk shared by every Ogg Vorbis loader, and the rule on a
// stream's decoded length.
#include "platform/ogg_pages.h"

#include <ogg/ogg.h>

#include "vorbis_frame_count.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform::audio {

struct OggPageWalk::State {
  ogg_sync_state sync;
  struct Stream {
    int serial;
    long page;
  };
  std::vector<Stream> streams;
  std::string error;
  std::unique_ptr<VorbisFrameCount> count;
  bool gap = false;        // bytes passed over since the last page
  bool finishing = false;  // pages found now lie past where a reader stops

  explicit State(bool counting) {
    ogg_sync_init(&sync);
    if (counting) count = std::make_unique<VorbisFrameCount>();
  }
  ~State() { ogg_sync_clear(&sync); }

  bool Fail(const char* text) {
    if (error.empty()) error = text;
    return false;
  }

  bool Known(const unsigned char* header) const {
    const int serial = static_cast<int>(static_cast<std::uint32_t>(header[14]) | header[15] << 8 | header[16] << 16 |
                                        static_cast<std::uint32_t>(header[17]) << 24);
    return std::any_of(streams.begin(), streams.end(), [&](const Stream& s) { return s.serial == serial; });
  }

  bool Take(ogg_page* page) {
    const int serial = ogg_page_serialno(page);
    const long number = ogg_page_pageno(page);
    auto known = std::find_if(streams.begin(), streams.end(), [&](const Stream& s) { return s.serial == serial; });
    if (known == streams.end() || ogg_page_bos(page)) {
      if (known != streams.end()) streams.erase(known);
      streams.push_back({serial, number});
      return true;
    }
    if (number != known->page + 1) return Fail("an Ogg page is missing");
    known->page = number;
    return true;
  }

  void Count(ogg_page* page) {
    if (!count) return;
    if (finishing)
      count->GiveUp();
    else
      count->Page(page, gap);
    gap = false;
  }

  // Takes every whole page the buffered bytes hold. Bytes passed over are
  // not a page, unless they start with the capture pattern and name a
  // stream already met: that is one of its pages, damaged. A capture inside
  // other bytes (a tag's text, a page of no stream here) is no page of ours.
  bool Pump() {
    for (;;) {
      const unsigned char* head = sync.data + sync.returned;
      const long buffered = sync.fill - sync.returned;
      ogg_page page;
      const long got = ogg_sync_pageseek(&sync, &page);
      if (got == 0) return true;
      if (got > 0) {
        if (!Take(&page)) return false;
        Count(&page);
        continue;
      }
      gap = true;
      // The library checks the checksum only once the whole page is here,
      // so its header (27 bytes) is too.
      if (buffered >= 27 && std::memcmp(head, "OggS", 4) == 0 && Known(head))
        return Fail("an Ogg page fails its checksum");
    }
  }

  bool Add(const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
      const std::size_t step = std::min<std::size_t>(size, std::size_t{1} << 16);
      char* buffer = ogg_sync_buffer(&sync, static_cast<long>(step));
      if (!buffer) return Fail("out of memory");
      std::memcpy(buffer, bytes, step);
      ogg_sync_wrote(&sync, static_cast<long>(step));
      bytes += step;
      size -= step;
      if (!Pump()) return false;
    }
    return true;
  }
};

OggPageWalk::OggPageWalk(bool countVorbisFrames) : state_(std::make_unique<State>(countVorbisFrames)) {}
OggPageWalk::~OggPageWalk() = default;

bool OggPageWalk::Feed(const void* bytes, std::size_t size) {
  State& s = *state_;
  if (!s.error.empty()) return false;
  return s.Add(static_cast<const unsigned char*>(bytes), size);
}

bool OggPageWalk::Finish() {
  State& s = *state_;
  if (s.count && s.error.empty()) s.count->End();
  s.finishing = true;
  // What is left waits for more bytes: fewer than a header (the library
  // looks no further then), or a capture whose page the bytes end inside.
  // Left bytes are a page cut short only when they start with the capture
  // pattern (or the start of one) of a stream already met; anything else
  // is passed over by a byte and the rest walked again, since a page may
  // still follow it. The rest is shorter than one page, so this ends soon.
  while (s.error.empty()) {
    const long left = s.sync.fill - s.sync.returned;
    if (left <= 0) return true;
    const unsigned char* head = s.sync.data + s.sync.returned;
    const bool capture = std::memcmp(head, "OggS", std::min<long>(left, 4)) == 0;
    if (capture && (left < 18 || s.Known(head))) return s.Fail("the stream ends inside an Ogg page");
    const unsigned char* next = static_cast<const unsigned char*>(std::memchr(head + 1, 'O', left - 1));
    if (!next) return true;
    std::vector<unsigned char> rest(next, head + left);
    ogg_sync_reset(&s.sync);
    if (!s.Add(rest.data(), rest.size())) return false;
  }
  return false;
}

const std::string& OggPageWalk::Error() const { return state_->error; }

std::int64_t OggPageWalk::VorbisFrames() const {
  const State& s = *state_;
  return s.count && s.error.empty() ? s.count->Frames() : -1;
}

bool CheckOggPages(const std::uint8_t* data, std::size_t size, std::string* error) {
  OggPageWalk walk;
  if ((size == 0 || walk.Feed(data, size)) && walk.Finish()) return true;
  *error = walk.Error();
  return false;
}

std::string VorbisLengthFault(std::uint64_t decoded, std::uint64_t stated) {
  if (decoded < stated)
    return "the stream decodes to " + std::to_string(decoded) + " of its stated " + std::to_string(stated) + " frames";
  if (decoded > stated) return "the stream decodes to more than its stated " + std::to_string(stated) + " frames";
  return {};
}

}  // namespace platform::audio
