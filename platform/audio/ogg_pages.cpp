// The Ogg page walk shared by every Ogg Vorbis loader, and the rule on a
// stream's decoded length.
#include "platform/ogg_pages.h"

#include <ogg/ogg.h>
#include <vorbis/vorbisfile.h>

#include "vorbis_frame_count.h"
#include "vorbis_setup_cost.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace platform::audio {

namespace {

// The page checksum (polynomial 0x04c11db7, no reflection, initial 0),
// sixteen bytes a step, and what n zero bytes make of a state: the checksum
// of any span of a buffer then follows from the states at its two ends, so
// that a false capture pattern is told from a page without summing its
// whole stated body (dense captures would otherwise cost the body's length
// each).
struct Crc {
  std::uint32_t table[16][256];      // table[k][i]: byte i followed by k zero bytes
  std::vector<std::uint32_t> zeros;  // x^(8n) mod the polynomial
  Crc() : zeros(255 * 255 + 255 + 28) {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = r & 0x80000000u ? (r << 1) ^ 0x04c11db7u : r << 1;
      table[0][i] = r;
    }
    for (int k = 1; k < 16; ++k)
      for (int i = 0; i < 256; ++i) table[k][i] = (table[k - 1][i] << 8) ^ table[0][table[k - 1][i] >> 24];
    zeros[0] = 1;
    for (std::size_t n = 1; n < zeros.size(); ++n) zeros[n] = Step(zeros[n - 1], 0);
  }
  std::uint32_t Step(std::uint32_t crc, unsigned char byte) const { return (crc << 8) ^ table[0][(crc >> 24) ^ byte]; }
  // Sixteen bytes at once.
  std::uint32_t Step16(std::uint32_t crc, const unsigned char* p) const {
    const std::uint32_t a = crc ^ (static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
                                   static_cast<std::uint32_t>(p[2]) << 8 | p[3]);
    return table[15][a >> 24] ^ table[14][(a >> 16) & 0xFF] ^ table[13][(a >> 8) & 0xFF] ^ table[12][a & 0xFF] ^
           table[11][p[4]] ^ table[10][p[5]] ^ table[9][p[6]] ^ table[8][p[7]] ^ table[7][p[8]] ^ table[6][p[9]] ^
           table[5][p[10]] ^ table[4][p[11]] ^ table[3][p[12]] ^ table[2][p[13]] ^ table[1][p[14]] ^ table[0][p[15]];
  }
  // The checksum of `size` bytes from a state of 0, in kLanes lanes summed
  // side by side and joined (the lanes' chains do not wait on each other).
  static constexpr int kLanes = 6;
  std::uint32_t Sum(const unsigned char* p, std::size_t size) const {
    const std::size_t lane = size / (16 * kLanes) * 16;
    std::uint32_t c[kLanes] = {};
    for (std::size_t i = 0; i < lane; i += 16)
      for (int k = 0; k < kLanes; ++k) c[k] = Step16(c[k], p + k * lane + i);
    std::uint32_t crc = c[0];
    for (int k = 1; k < kLanes; ++k) crc = Multiply(crc, zeros[lane]) ^ c[k];
    for (std::size_t i = kLanes * lane; i < size; ++i) crc = Step(crc, p[i]);
    return crc;
  }
  static std::uint32_t Multiply(std::uint32_t a, std::uint32_t b) {
    std::uint32_t r = 0;
    for (int i = 31; i >= 0; --i) {
      r = r & 0x80000000u ? (r << 1) ^ 0x04c11db7u : r << 1;
      if ((b >> i) & 1) r ^= a;
    }
    return r;
  }
};

const Crc& TheCrc() {
  static const Crc crc;
  return crc;
}

}  // namespace

struct OggPageWalk::State {
  ogg_sync_state sync;
  struct Stream {
    long page;            // the number of its latest page
    std::uint64_t order;  // which page of the file that was, from 1
    bool ended;           // that page closes the stream
    bool reader;          // its first packet is a Vorbis identification header: a
                          // reader is given its pages
    bool positioned;      // its latest page states a position
    std::uint64_t end;    // where its latest page ends
    std::size_t run;      // its run in `runs`
  };
  // Each stream from its first page on (a serial may begin again).
  struct Run {
    std::uint64_t taken;  // its pages taken so far
    bool reader;
    // It began beside the Vorbis stream of the run `chosen` (see linkChosen).
    bool beside;
    std::size_t chosen;
    // The reader takes it for its link's sound (its identification header is
    // whole on its first page), and the packets its pages end.
    bool sound;
    std::uint64_t packets;
    // Its identification header is whole on its first page: the reader
    // can take it for a stream.
    bool opens;
    // Its first three packets as they come (each packet's end in
    // `headerEnds`), until the third is whole and the decoder's own header
    // reader has judged them: whether they are the three headers it sets a
    // stream up from.
    std::vector<unsigned char> headerBytes;
    std::size_t headerEnds[3];
    int headersWhole;
    bool headersRead;
    bool headersJudged;
    bool headersCostly;  // its comments or codebooks ask more than they pay for
    // A page of it past its headers states a position.
    bool started = false;
  };
  std::vector<Run> runs;
  std::unordered_map<int, Stream> streams;
  std::string error;
  bool headersUnreadable = false;
  VorbisHeaderBudget headerBudget;
  std::unique_ptr<VorbisFrameCount> count;
  std::uint64_t pages = 0;      // pages taken so far
  std::uint64_t gapAfter = 0;   // pages taken before the latest bytes passed over
  bool anyGap = false;
  std::uint64_t walked = 0;     // bytes taken as pages or passed over
  // The pages of the Vorbis streams, in order: those given to a reader are
  // settled once the walk ends.
  struct ReaderPage {
    std::uint64_t at, size;
    std::size_t run;
    bool states;  // it states a position or ends a packet
  };
  std::vector<ReaderPage> readerPages;
  // The pages given to a reader, and where the last of them that states a
  // position (or ends a packet) ends, in the stream and in the reader's view.
  std::vector<OggSpan> spans;
  std::uint64_t viewSize = 0;
  // Every page taken, of whatever stream, in order: what a reader of the
  // other streams (the pictures of a movie) is given.
  std::vector<OggSpan> pageSpans;
  std::uint64_t pageViewSize = 0;
  // Faults are passed over, not refused (see the constructor).
  bool lenient = false;
  // Only the Vorbis streams' faults are refused (see the constructor).
  bool soundOnly = false;
  // A movie's one walk (see the constructor): nothing refused; what costs
  // the whole sound goes to soundError, and from then on the sound is left
  // alone (no headers, no count, no pages for the reader).
  bool movie = false;
  std::string soundError;
  bool soundOff = false;
  bool soundGaps = false, soundStartLost = false;
  std::uint64_t stateEnd = 0, viewEnd = 0;
  bool lastTaken = false;       // the latest page goes to a reader
  // The Vorbis stream the reader decodes in the run of first pages that
  // opens a link, while no other page has followed them: the reader takes
  // every first page of that run into one link (a stream that ends on its
  // first page included), decodes the first Vorbis stream of them and passes
  // over any other, so that one is not given to it. Where the chosen one
  // has no page past its first, the reader needs a page of the link past
  // the first pages to find where they end: it is given the pages of one
  // stream of more than one page beside it, and of no other.
  bool linkChosen = false;
  // Whether the reader took a sound in the run of first pages so far,
  // ended or not (it takes one a run).
  bool runHasSound = false;
  int linkSerial = 0;
  std::size_t linkRun = 0;
  bool sawVorbis = false;
  // Checksum states from crcBase in the sync's buffer, one every kStride
  // bytes: marks[i] is that of the bytes from crcBase to crcBase +
  // kStride * i, for the buffer as it stood when they were summed (until
  // more bytes are added, which may move them).
  static constexpr long kStride = 16;
  std::vector<std::uint32_t> marks;
  bool marksValid = false;
  long crcBase = 0;
  // Until a capture fails, a page is summed on its own: bytes so summed
  // since bytes were last added, at most what the buffer holds (past that,
  // or once a capture fails, the states are kept instead).
  long summed = 0;

  State(bool counting, bool passOverFaults, bool soundFaultsOnly, bool movieWalk)
      : lenient(passOverFaults && !movieWalk), soundOnly(soundFaultsOnly || movieWalk), movie(movieWalk) {
    ogg_sync_init(&sync);
    if (counting) count = std::make_unique<VorbisFrameCount>();
  }
  ~State() { ogg_sync_clear(&sync); }

  bool Fail(const char* text) {
    if (error.empty()) error = text;
    return false;
  }
  // A fault that costs the sound: the walk's refusal, or in a movie the
  // sound's alone (true: the walk goes on).
  bool SoundFail(const char* text) {
    if (!movie) return Fail(text);
    if (soundError.empty()) soundError = text;
    soundOff = true;
    return true;
  }
  // The same once the walk has ended: a movie's reader is given nothing.
  bool SoundFailAtEnd(const char* text) {
    if (!movie) return Fail(text);
    SoundFail(text);
    spans.clear();
    viewSize = 0;
    return true;
  }

  static int Serial(const unsigned char* header) {
    return static_cast<int>(static_cast<std::uint32_t>(header[14]) | header[15] << 8 | header[16] << 16 |
                            static_cast<std::uint32_t>(header[17]) << 24);
  }
  // Whether a fault of that stream is to be refused.
  bool Judged(int serial) const {
    // A movie's damage is each stream's own to bear.
    if (movie) return false;
    const auto s = streams.find(serial);
    return s != streams.end() && (!soundOnly || s->second.reader);
  }

  // Whether `left` bytes at the end of the stream that start like a page
  // can be one cut short: with its serial there, a page of a stream already
  // met; with less, the start of one of a stream that has not ended (the
  // version byte and the part of the serial that is there agree). A trailer
  // (a tag, text) that merely ends in "O", "Og" ... is no page.
  bool MayBeCut(const unsigned char* head, long left) const {
    if (left >= 18) return Judged(Serial(head));
    if (left > 4 && head[4] != 0) return false;
    for (const auto& [serial, stream] : streams) {
      if (stream.ended || !Judged(serial)) continue;
      bool agrees = true;
      for (long i = 14; i < left; ++i)
        agrees = agrees && head[i] == static_cast<unsigned char>(static_cast<std::uint32_t>(serial) >> (8 * (i - 14)));
      if (agrees) return true;
    }
    return false;
  }

  void PassOver(std::uint64_t bytes) {
    walked += bytes;
    anyGap = true;
    gapAfter = pages;
  }

  void GiveToReader(std::uint64_t at, std::uint64_t size) {
    if (!spans.empty() && spans.back().at + spans.back().size == at)
      spans.back().size += size;
    else
      spans.push_back({viewSize, at, size});
    viewSize += size;
  }

  bool Take(ogg_page* page, long size) {
    const int serial = ogg_page_serialno(page);
    const long number = ogg_page_pageno(page);
    ++pages;
    const std::uint64_t at = walked;
    walked += static_cast<std::uint64_t>(size);
    if (!pageSpans.empty() && pageSpans.back().at + pageSpans.back().size == at)
      pageSpans.back().size += static_cast<std::uint64_t>(size);
    else
      pageSpans.push_back({pageViewSize, at, static_cast<std::uint64_t>(size)});
    pageViewSize += static_cast<std::uint64_t>(size);
    const bool positioned = ogg_page_granulepos(page) != -1;
    const bool ends = ogg_page_eos(page) != 0;
    const bool begins = ogg_page_bos(page) != 0;
    auto known = streams.find(serial);
    bool reader = false, beside = false;
    // A movie's sound stream that has not ended begins no new link: its
    // first page met again is a page repeated.
    const bool repeatedStart = movie && begins && known != streams.end() && known->second.reader &&
                               !known->second.ended && number <= known->second.page;
    if (!repeatedStart && (known == streams.end() || begins)) {
      // The reader decodes Vorbis streams only and passes over the pages of
      // any other (pictures, an index, a stream of no packets).
      reader = begins && page->body_len >= 7 && std::memcmp(page->body, "\x01vorbis", 7) == 0;
      sawVorbis = sawVorbis || reader;
      if (reader && linkChosen && serial != linkSerial) {
        beside = true;
      } else if (reader && ogg_page_packets(page) > 0) {
        // Its identification header is whole here: the reader takes it for
        // the link's sound, even when it ends on this page.
        linkChosen = true;
        linkSerial = serial;
        linkRun = runs.size();
      }
      const bool sound = reader && !runHasSound && ogg_page_packets(page) > 0;
      runHasSound = runHasSound || sound;
      runs.push_back({1, reader, beside, linkRun, sound, static_cast<std::uint64_t>(ogg_page_packets(page)),
                      reader && ogg_page_packets(page) > 0, {}, {}, 0, false, false, false});
      streams[serial] = {number, pages, ends, reader, positioned, walked, runs.size() - 1};
      CollectHeaders(runs.back(), page);
      if (!Affordable(runs.back())) return false;
    } else if (repeatedStart || (movie && known->second.reader && number <= known->second.page)) {
      // A movie's sound page repeated or numbered backwards: the pictures'
      // reader passes it over itself; the sound's is not given it, as its
      // packets would be heard twice.
      if (!begins) linkChosen = runHasSound = false;
      lastTaken = false;
      return true;
    } else if (number == known->second.page + 1 || lenient || !Judged(serial)) {
      if (movie && known->second.reader && number > known->second.page + 1 && !soundOff) {
        // A page of the movie's sound is missing: the decoder meets a hole
        // there. (One of its headers' pages lost leaves headers the
        // decoder cannot read, which costs the whole sound.)
        soundGaps = true;
        soundStartLost = soundStartLost || !runs[known->second.run].started;
      }
      // Leniently, a page out of its stream's order is taken all the same:
      // that stream's own reader finds the gap.
      reader = known->second.reader;
      const std::size_t run = known->second.run;
      ++runs[run].taken;
      runs[run].packets += static_cast<std::uint64_t>(ogg_page_packets(page));
      known->second = {number, pages, ends, reader, positioned, walked, run};
      CollectHeaders(runs[run], page);
      if (!Affordable(runs[run])) return false;
    } else {
      return Fail(number <= known->second.page ? "an Ogg page is repeated or out of order" : "an Ogg page is missing");
    }
    if (!begins) linkChosen = runHasSound = false;
    if (reader && ogg_page_granulepos(page) > 0) runs[streams[serial].run].started = true;
    lastTaken = reader && !soundOff;
    // A page on which a packet ends is read too, whatever it states.
    if (lastTaken)
      readerPages.push_back({at, static_cast<std::uint64_t>(size), streams[serial].run,
                             positioned || ogg_page_packets(page) > 0});
    return true;
  }

  // The first three packets of a Vorbis stream the reader can take, put
  // together as the Ogg layer puts them (a page that continues a packet
  // whose start the stream never had drops that part). Each byte is copied
  // at most once, and only up to the end of the third packet. Once whole
  // they are judged at once, unless the stream began beside the one chosen
  // for its link: the reader passes over such a stream, so its headers are
  // judged only if it is given to the reader after all (see Ends).
  void CollectHeaders(Run& run, ogg_page* page) {
    if (lenient || soundOff || !run.opens || run.headersWhole == 3) return;
    const unsigned char* lacing = page->header + 27;
    const int segments = page->header[26];
    const unsigned char* body = page->body;
    int segment = 0;
    const std::size_t packetStart = run.headersWhole == 0 ? 0 : run.headerEnds[run.headersWhole - 1];
    if (ogg_page_continued(page) && run.headerBytes.size() == packetStart) {
      for (; segment < segments; ++segment) {
        body += lacing[segment];
        if (lacing[segment] < 255) {
          ++segment;
          break;
        }
      }
    }
    for (; segment < segments && run.headersWhole < 3; ++segment) {
      run.headerBytes.insert(run.headerBytes.end(), body, body + lacing[segment]);
      body += lacing[segment];
      if (lacing[segment] < 255) run.headerEnds[run.headersWhole++] = run.headerBytes.size();
    }
    if (run.headersWhole == 3 && !run.beside) JudgeHeaders(run);
  }

  // Headers that ask too much stop the walk at once, before the frame
  // count reads them too.
  bool Affordable(const Run& run) {
    return !run.headersCostly || SoundFail("an Ogg Vorbis stream's headers ask more than their bytes allow");
  }

  // Whether the decoder's own header reader sets a stream up from its
  // three headers, once their comments and codebooks are measured and
  // found affordable: the reader sizes its tables from counts that a few
  // bits state.
  void JudgeHeaders(Run& run) {
    if (run.headersJudged) return;
    run.headersJudged = true;
    const unsigned char* h = run.headerBytes.data();
    const std::size_t commentsAt = run.headerEnds[0], setupAt = run.headerEnds[1];
    const VorbisHeaderBudget::Verdict verdict =
        headerBudget.Charge(h + commentsAt, setupAt - commentsAt, h + setupAt, run.headerEnds[2] - setupAt);
    run.headersCostly = verdict == VorbisHeaderBudget::kCostly;
    bool read = verdict == VorbisHeaderBudget::kTaken;
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    std::size_t from = 0;
    for (int k = 0; k < 3 && read; ++k) {
      ogg_packet packet{};
      packet.packet = run.headerBytes.data() + from;
      packet.bytes = static_cast<long>(run.headerEnds[k] - from);
      packet.b_o_s = k == 0;
      packet.packetno = k;
      read = vorbis_synthesis_headerin(&info, &comment, &packet) == 0;
      from = run.headerEnds[k];
    }
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    run.headersRead = read;
    run.headerBytes = {};
  }

  // The count follows the reader over what it is given: no bytes between
  // pages, no pages of other streams.
  void Count(ogg_page* page) {
    if (count && lastTaken) count->Page(page, false);
  }

  // The checksum state of the bytes from crcBase to `at`.
  std::uint32_t StateAt(long at) const {
    const Crc& crc = TheCrc();
    const long mark = (at - crcBase) / kStride;
    std::uint32_t state = marks[static_cast<std::size_t>(mark)];
    for (long i = crcBase + mark * kStride; i < at; ++i) state = crc.Step(state, sync.data[i]);
    return state;
  }

  // Whether the whole page buffered at `at` (header and body, `size` bytes)
  // fails its checksum, as the library would find it.
  bool FailsChecksum(long at, long size) {
    const Crc& crc = TheCrc();
    const unsigned char* page = sync.data + at;
    const std::uint32_t read = static_cast<std::uint32_t>(page[22]) | static_cast<std::uint32_t>(page[23]) << 8 |
                               static_cast<std::uint32_t>(page[24]) << 16 | static_cast<std::uint32_t>(page[25]) << 24;
    std::uint32_t stored = 0;
    for (int i = 22; i < 26; ++i) stored = crc.Step(stored, page[i]);
    // The stored checksum's bytes are taken back out: the library sums them
    // as zeros.
    const std::uint32_t storedPart = Crc::Multiply(stored, crc.zeros[static_cast<std::size_t>(size - 26)]);
    if (!marksValid && summed + size <= sync.fill - sync.returned) {
      summed += size;
      if ((crc.Sum(page, static_cast<std::size_t>(size)) ^ storedPart) == read) return false;
      summed = sync.fill;  // a false capture: states from here on
      return true;
    }
    if (!marksValid || at < crcBase) {
      // Every buffered byte is summed once, sixteen at a time.
      crcBase = sync.returned;
      const long marked = (sync.fill - crcBase) / kStride;
      marks.resize(static_cast<std::size_t>(marked + 1));
      marks[0] = 0;
      const unsigned char* p = sync.data + crcBase;
      for (long m = 1; m <= marked; ++m, p += kStride)
        marks[static_cast<std::size_t>(m)] = crc.Step16(marks[static_cast<std::size_t>(m - 1)], p);
      marksValid = true;
    }
    // The page's own bytes from a state of 0.
    const std::uint32_t start = StateAt(at);
    const std::uint32_t end = StateAt(at + size);
    return (end ^ Crc::Multiply(start, crc.zeros[static_cast<std::size_t>(size)]) ^ storedPart) != read;
  }

  // The library's own step over a capture that is no page: on to the next
  // 'O'. Negative, as the library gives bytes passed over.
  long LoseSync() {
    const unsigned char* page = sync.data + sync.returned;
    const long bytes = sync.fill - sync.returned;
    sync.headerbytes = 0;
    sync.bodybytes = 0;
    const auto* next = static_cast<const unsigned char*>(std::memchr(page + 1, 'O', static_cast<std::size_t>(bytes - 1)));
    if (!next) next = sync.data + sync.fill;
    sync.returned = static_cast<int>(next - sync.data);
    return -static_cast<long>(next - page);
  }

  // ogg_sync_pageseek, with a whole capture's checksum found from the
  // buffer's checksum states, so that each page is summed once: one that
  // fails is passed over as the library would, one that passes is taken as
  // the library takes it.
  long PageSeek(ogg_page* page) {
    const unsigned char* head = sync.data + sync.returned;
    const long bytes = sync.fill - sync.returned;
    // Fewer bytes than a header, or a capture whose page is not all here,
    // wait for more, as in the library; a capture is left to the library
    // only once it is whole and passes, so the library never sums one
    // (pieces of any size then cost the same).
    if (sync.headerbytes != 0) return ogg_sync_pageseek(&sync, page);
    if (bytes < 27) return 0;
    if (std::memcmp(head, "OggS", 4) == 0) {
      const long header = head[26] + 27;
      if (bytes < header) return 0;
      long body = 0;
      for (int i = 0; i < head[26]; ++i) body += head[27 + i];
      if (bytes < header + body) return 0;
      if (FailsChecksum(sync.returned, header + body)) return LoseSync();
      page->header = const_cast<unsigned char*>(head);
      page->header_len = header;
      page->body = const_cast<unsigned char*>(head) + header;
      page->body_len = body;
      sync.unsynced = 0;
      sync.returned += static_cast<int>(header + body);
      return header + body;
    }
    return ogg_sync_pageseek(&sync, page);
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
      const long got = PageSeek(&page);
      if (got == 0) return true;
      if (got > 0) {
        if (!Take(&page, got)) return false;
        Count(&page);
        continue;
      }
      PassOver(static_cast<std::uint64_t>(-got));
      // The library checks the checksum only once the whole page is here,
      // so its header (27 bytes) is too.
      if (!lenient && buffered >= 27 && std::memcmp(head, "OggS", 4) == 0 && Judged(Serial(head)))
        return Fail("an Ogg page fails its checksum");
    }
  }

  bool Add(const unsigned char* bytes, std::size_t size) {
    while (size > 0) {
      // Large steps: the bytes of a page cut by a step are summed again.
      const std::size_t step = std::min<std::size_t>(size, std::size_t{1} << 20);
      char* buffer = ogg_sync_buffer(&sync, static_cast<long>(step));
      if (!buffer) return Fail("out of memory");
      std::memcpy(buffer, bytes, step);
      ogg_sync_wrote(&sync, static_cast<long>(step));
      // The buffer may have moved its bytes: its checksum states go.
      marksValid = false;
      summed = 0;
      bytes += step;
      size -= step;
      if (!Pump()) return false;
    }
    return true;
  }

  // A stream whose last page does not close it, followed by bytes that
  // hold no page, lost its end there (a page zeroed or damaged past
  // knowing its stream); a stream cut after a whole page cannot be told
  // from a shorter one and is kept.
  bool Ends() {
    if (lenient) return true;
    if (soundOff) return SoundFailAtEnd(soundError.c_str());
    // A Vorbis stream that began beside the one chosen for its link is
    // passed over by the reader: it is not given to it, unless the chosen
    // one has no page past its first.
    for (Run& run : runs)
      if (run.reader && run.beside && runs[run.chosen].taken > 1) run.reader = false;
    for (Run& run : runs)
      if (run.reader && run.opens && run.headersWhole == 3) JudgeHeaders(run);
    for (auto& [serial, stream] : streams) stream.reader = runs[stream.run].reader;
    // Streams beside a chosen one of a single page are judged as the
    // reader's own (its search meets their pages), but not all given to
    // it: one of a single page is one more first page of the link and
    // closes nothing. (A stream of one page holds more than its
    // identification header there, which no encoder writes; beside other
    // such streams the reader's choice of what to decode can then differ
    // from the whole file's.)
    // Of the streams of more than one page beside it, the reader needs the
    // pages of one to find where the link's first pages end; every other
    // such stream is more serials to look up for each page it meets, which
    // thousands of them make quadratic: the first is given, and no other.
    std::vector<std::size_t> besideGiven(runs.size(), runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const Run& run = runs[i];
      if (run.reader && run.beside && run.taken > 1 && besideGiven[run.chosen] == runs.size())
        besideGiven[run.chosen] = i;
    }
    for (const ReaderPage& page : readerPages) {
      const Run& run = runs[page.run];
      if (!run.reader || (run.beside && besideGiven[run.chosen] != page.run)) continue;
      GiveToReader(page.at, page.size);
      if (page.states) {
        stateEnd = page.at + page.size;
        viewEnd = viewSize;
      }
    }
    for (const auto& [serial, stream] : streams)
      if (anyGap && !stream.ended && stream.order <= gapAfter && Judged(serial))
        return Fail("an Ogg stream lost its last page");
    // The reader cannot set up a link whose sound ends before its three
    // headers do; thousands of such streams would each cost it a search.
    // That holds for every Vorbis stream it is given whose identification
    // header is whole on its first page, not only the one a link is taken
    // for: one that begins beside a link of a single page is given to it,
    // and each such stream costs it a search of the rest of the file.
    // One whose first page begins an identification header that does not
    // end there is never taken by the reader, yet costs it the same.
    for (const Run& run : runs)
      if (run.reader && (!run.opens || run.packets < 3))
        return SoundFailAtEnd("an Ogg Vorbis stream ends before its headers");
    // Nor one whose headers ask the decoder's header reader for more work
    // than their bytes pay for.
    for (const Run& run : runs)
      if (run.reader && run.opens && run.headersCostly)
        return SoundFailAtEnd("an Ogg Vorbis stream's headers ask more than their bytes allow");
    // Nor one whose three headers the decoder cannot read: it gives up on
    // such a stream only after the same search of the rest of the file.
    for (const Run& run : runs)
      if (run.reader && run.opens && !run.headersRead) {
        // With no stream the decoder can read, the bytes are not Ogg
        // Vorbis at all, and another decoder may take the file.
        headersUnreadable = std::none_of(runs.begin(), runs.end(),
                                         [](const Run& r) { return r.reader && r.opens && r.headersRead; });
        return SoundFailAtEnd("an Ogg Vorbis stream's headers cannot be read");
      }
    // The reader takes a Vorbis stream (or a chain's link) whose last page
    // it reads states no position for one of no frames: it would play
    // without it, or decode more than it states. Such a page past every
    // page the reader is given (an empty closing page) is never read.
    for (const auto& [serial, stream] : streams)
      if (stream.reader && !stream.positioned && stream.end <= stateEnd)
        return SoundFailAtEnd("an Ogg Vorbis stream ends on a page that states no position");
    // The reader is given nothing past the last page it needs.
    while (!spans.empty() && spans.back().view >= viewEnd) spans.pop_back();
    if (!spans.empty()) spans.back().size = viewEnd - spans.back().view;
    viewSize = viewEnd;
    return true;
  }
};

OggPageWalk::OggPageWalk(bool countVorbisFrames, bool passOverFaults, bool soundFaultsOnly, bool movie)
    : state_(std::make_unique<State>(countVorbisFrames, passOverFaults, soundFaultsOnly, movie)) {}
OggPageWalk::~OggPageWalk() = default;

bool OggPageWalk::Feed(const void* bytes, std::size_t size) {
  State& s = *state_;
  if (!s.error.empty()) return false;
  return s.Add(static_cast<const unsigned char*>(bytes), size);
}

bool OggPageWalk::Finish() {
  State& s = *state_;
  // What is left waits for more bytes: fewer than a header, or a capture
  // whose page the bytes end inside. Left bytes are a page cut short only
  // when they start with the capture pattern (or the start of one) of a
  // stream already met; anything else is passed over up to the next 'O'
  // and the rest walked again in place, since pages may still follow it
  // (the reader is given them, never the capture).
  while (s.error.empty()) {
    const long left = s.sync.fill - s.sync.returned;
    if (left <= 0) {
      if (s.count) s.count->End();
      return s.Ends();
    }
    const unsigned char* head = s.sync.data + s.sync.returned;
    const bool capture = std::memcmp(head, "OggS", std::min<long>(left, 4)) == 0;
    if (capture && !s.lenient && s.MayBeCut(head, left)) return s.Fail("the stream ends inside an Ogg page");
    const auto* next = static_cast<const unsigned char*>(std::memchr(head + 1, 'O', static_cast<std::size_t>(left - 1)));
    const long skip = next ? static_cast<long>(next - head) : left;
    s.PassOver(static_cast<std::uint64_t>(skip));
    // The sync's own fields: the bytes stay where they are, the search
    // starts again after the skipped ones.
    s.sync.returned += static_cast<int>(skip);
    s.sync.headerbytes = 0;
    s.sync.bodybytes = 0;
    if (!s.Pump()) return false;
  }
  return false;
}

const std::string& OggPageWalk::Error() const { return state_->error; }

const std::vector<OggSpan>& OggPageWalk::ReaderSpans() const { return state_->spans; }

std::uint64_t OggPageWalk::ReaderSize() const { return state_->viewSize; }

bool OggPageWalk::SawVorbis() const { return state_->sawVorbis; }
bool OggPageWalk::HeadersUnreadable() const { return state_->headersUnreadable; }

const std::vector<OggSpan>& OggPageWalk::PageSpans() const { return state_->pageSpans; }

std::uint64_t OggPageWalk::PagesSize() const { return state_->pageViewSize; }

const std::string& OggPageWalk::SoundError() const { return state_->soundError; }
bool OggPageWalk::SoundGaps() const { return state_->soundGaps; }
bool OggPageWalk::SoundStartLost() const { return state_->soundStartLost; }

namespace {
std::atomic<std::uint64_t> g_readerBytes{0}, g_readerReads{0};
}  // namespace

OggReaderWork OggReaderWorkSoFar() {
  return {g_readerBytes.load(std::memory_order_relaxed), g_readerReads.load(std::memory_order_relaxed)};
}

std::size_t ReadOggSpans(const std::vector<OggSpan>& spans, std::uint64_t viewSize, std::uint64_t position, void* out,
                         std::size_t size, bool (*copy)(void* context, std::uint64_t at, void* out, std::size_t n),
                         void* context) {
  if (position >= viewSize) return 0;
  size = static_cast<std::size_t>(std::min<std::uint64_t>(size, viewSize - position));
  // The run that holds `position`: the last that starts at or before it.
  auto run = std::upper_bound(spans.begin(), spans.end(), position,
                              [](std::uint64_t p, const OggSpan& span) { return p < span.view; });
  if (run == spans.begin()) return 0;
  --run;
  auto* to = static_cast<unsigned char*>(out);
  std::size_t done = 0;
  for (; done < size && run != spans.end(); ++run) {
    const std::uint64_t into = position + done - run->view;
    if (into >= run->size) continue;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(run->size - into, size - done));
    if (!copy(context, run->at + into, to + done, n)) break;
    done += n;
  }
  if (done > 0) {
    g_readerBytes.fetch_add(done, std::memory_order_relaxed);
    g_readerReads.fetch_add(1, std::memory_order_relaxed);
  }
  return done;
}

std::int64_t OggPageWalk::VorbisFrames() const {
  const State& s = *state_;
  return s.count && s.error.empty() && s.soundError.empty() && !s.soundGaps ? s.count->Frames() : -1;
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

std::string VorbisChainFault(OggVorbis_File* file) {
  const vorbis_info* first = ov_info(file, 0);
  if (!first) return "not an Ogg Vorbis stream";
  for (long link = 1; link < ov_streams(file); ++link) {
    const vorbis_info* info = ov_info(file, static_cast<int>(link));
    if (!info || info->rate != first->rate || info->channels != first->channels)
      return "the chain's links differ in rate or channel count";
  }
  return {};
}

}  // namespace platform::audio
