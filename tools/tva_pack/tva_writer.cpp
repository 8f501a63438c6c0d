// TVA writer: lays out the data area, the name, file and directory tables,
// packs members with the engine's LZ codes and scrambles the whole file.
#include "tools/tva_pack/tva_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/cp932.h"
#include "tarvo/core/archive.h"

namespace tva {
namespace {

// Little-endian writers into bytes that must already exist in the vector.
void Put16(std::vector<unsigned char>& v, std::size_t at, std::uint32_t x) {
  v[at] = static_cast<unsigned char>(x);
  v[at + 1] = static_cast<unsigned char>(x >> 8);
}
void Put32(std::vector<unsigned char>& v, std::size_t at, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<unsigned char>(x >> (8 * i));
}
void Put64(std::vector<unsigned char>& v, std::size_t at, std::uint64_t x) {
  Put32(v, at, static_cast<std::uint32_t>(x));
  Put32(v, at + 4, static_cast<std::uint32_t>(x >> 32));
}

constexpr std::size_t kMinMatch = 4;
// The length minus 4 uses 5 bits in the code byte and 8 in an extension byte, so it runs up to 31
// + 255 × 32 = 8191.
constexpr std::size_t kMaxMatch = 4 + 8191;
// Distance minus 1 is stored in at most three bytes, so distances run from 1 to 2^24.
constexpr std::size_t kMaxDistance = std::size_t{1} << 24;
constexpr int kChainDepth = 48;

// from is below pos, so the compare never reads past size; overlapping sources repeat bytes.
std::size_t MatchLength(const unsigned char* data, std::size_t size, std::size_t pos, std::size_t from) {
  std::size_t n = 0;
  const std::size_t limit = std::min(size - pos, kMaxMatch);
  while (n < limit && data[from + n] == data[pos + n]) ++n;
  return n;
}

// Bytes a back reference takes: escape, code, length extension, distance.
std::size_t ReferenceCost(std::size_t length, std::size_t distance, std::size_t previous) {
  // Escape and code take 2 bytes, plus 1 when length minus 4 reaches 32. A repeat of the previous
  // distance stores no distance bytes. Example: length 40 at distance 300 costs 3 + 2 = 5.
  std::size_t cost = 2 + (length - 4 >= 32 ? 1 : 0);
  if (distance == previous) return cost;
  const std::size_t d = distance - 1;
  return cost + (d < 256 ? 1 : d < 65536 ? 2 : 3);
}

// The reader's char-set kind for the names: code page in version 4, else 0.
int KindFor(const Options& options) {
  // Versions below 4 and code pages not listed give kind 0.
  if (options.version != 4) return 0;
  switch (options.codePage) {
    case 932: return 1;
    case 949: return 2;
    case 950: return 3;
    case 936: return 4;
    default: return 0;
  }
}

}  // namespace

// Output layout: a header holding the input size at 0, the stream size at 4 and the escape byte at
// 8, then tokens. A token is either a literal, with the escape doubled, or a reference made of the
// escape, a code byte, an optional length byte and 0 to 3 distance bytes.
std::vector<unsigned char> Compress(const unsigned char* data, std::size_t size) {
  // The rarest byte is the escape: every literal copy of it costs two bytes.
  std::array<std::size_t, 256> counts{};
  for (std::size_t i = 0; i < size; ++i) ++counts[data[i]];
  // min_element returns the first minimum, so ties go to the lowest byte value.
  const unsigned escape = static_cast<unsigned>(std::min_element(counts.begin(), counts.end()) - counts.begin());

  std::vector<unsigned char> out(kArchivePackHeaderSize);
  std::vector<std::int64_t> head(1 << 16, -1);
  std::vector<std::int64_t> chain(size, -1);
  auto hash = [&](std::size_t p) {
    std::uint32_t v;
    std::memcpy(&v, data + p, 4);
    // Multiplicative hash of four bytes, keeping the top 16 bits to index head. It reads four
    // bytes, so it is only used where four remain.
    return (v * 2654435761u) >> 16;
  };
  auto insert = [&](std::size_t p) {
    if (p + kMinMatch > size) return;
    const auto h = hash(p);
    chain[p] = head[h];
    head[h] = static_cast<std::int64_t>(p);
  };
  auto literal = [&](unsigned char b) {
    out.push_back(b);
    if (b == escape) out.push_back(b);
  };

  // The distance of the last reference, or 0 before any. A reference that reuses it stores no
  // distance bytes.
  std::size_t previous = 0;
  std::size_t pos = 0;
  while (pos < size) {
    std::size_t bestLength = 0, bestDistance = 0;
    if (pos + kMinMatch <= size) {
      // The repeat distance is measured first because it is the cheapest to encode; previous must
      // not reach before the start of the data.
      if (previous != 0 && previous <= pos) {
        bestLength = MatchLength(data, size, pos, pos - previous);
        bestDistance = previous;
      }
      std::int64_t candidate = head[hash(pos)];
      for (int depth = 0; candidate >= 0 && depth < kChainDepth; ++depth) {
        const std::size_t distance = pos - static_cast<std::size_t>(candidate);
        if (distance > kMaxDistance) break;
        const std::size_t length = MatchLength(data, size, pos, static_cast<std::size_t>(candidate));
        // A longer candidate replaces the best one, but one at the previous distance must be at
        // least two bytes longer.
        if (length > bestLength + 1 || (length > bestLength && distance != previous)) {
          bestLength = length;
          bestDistance = distance;
        }
        candidate = chain[static_cast<std::size_t>(candidate)];
      }
    }
    if (bestLength >= kMinMatch) {
      std::size_t literalCost = 0;
      for (std::size_t i = 0; i < bestLength; ++i) literalCost += data[pos + i] == escape ? 2 : 1;
      // A reference is used only if it is shorter than copying the bytes, with escapes counted
      // double. A 4-byte match at distance 1000 costs 4, the same as four plain literals, so
      // literals are kept.
      if (ReferenceCost(bestLength, bestDistance, previous) < literalCost) {
        const unsigned kind = bestDistance == previous ? 3 : (bestDistance - 1 < 256 ? 0 : bestDistance - 1 < 65536 ? 1 : 2);
        std::size_t length = bestLength;
        unsigned code;
        for (;;) {
          const std::size_t l = length - 4;
          // Code bits: 0-1 the kind, bit 2 set when a length byte follows, bits 3-7 the low five
          // bits of the length minus 4. Example: l = 36 with kind 0 gives (4 << 3) | 4 = 36.
          code = l < 32 ? static_cast<unsigned>((l << 3) | kind) : static_cast<unsigned>(((l & 31) << 3) | 4 | kind);
          // Only kind 3 with the length bit and l & 31 = 31 yields 255. Shortening by one byte
          // gives code 247, and the length stays at least 35.
          if (code != 255) break;  // 255 has no byte once the escape is skipped
          --length;
        }
        out.push_back(static_cast<unsigned char>(escape));
        // Codes at or above the escape are shifted up by one, so the byte after an escape equals
        // the escape only for a literal escape.
        out.push_back(static_cast<unsigned char>(code < escape ? code : code + 1));
        if (code & 4) out.push_back(static_cast<unsigned char>((length - 4) >> 5));
        const std::size_t d = bestDistance - 1;
        if (kind <= 2) out.push_back(static_cast<unsigned char>(d));
        if (kind >= 1 && kind <= 2) out.push_back(static_cast<unsigned char>(d >> 8));
        if (kind == 2) out.push_back(static_cast<unsigned char>(d >> 16));
        previous = bestDistance;
        // length may be one less than bestLength after the 255 step, and only the bytes actually
        // covered are inserted.
        for (std::size_t i = 0; i < length; ++i) insert(pos + i);
        pos += length;
        continue;
      }
    }
    literal(data[pos]);
    insert(pos);
    ++pos;
  }
  // The header fields are written only once the stream length is known.
  Put32(out, 0, static_cast<std::uint32_t>(size));
  Put32(out, 4, static_cast<std::uint32_t>(out.size()));
  out[8] = static_cast<unsigned char>(escape);
  return out;
}

// The archive holds a header, the data area, then the name, file and directory tables, and the
// whole result is scrambled. Directory records are 16 bytes: the offset of the directory's entry,
// its parent's record, its child count and the offset of its first entry. The root record has
// 0xFFFFFFFF in both of its first two fields.
std::vector<unsigned char> BuildArchive(const Node& root, const Options& options) {
  const int version = std::clamp(options.version, 0, kArchiveMaxVersion);
  // Version 4 adds the code page at header offset 24. Versions 2 and up add the packed size at
  // entry offset 40.
  const std::size_t headerSize = version == 4 ? 28 : 24;
  const std::size_t entrySize = version >= 2 ? 44 : 40;
  const int kind = KindFor(options);

  std::vector<unsigned char> data;
  std::vector<unsigned char> names, files, dirs;

  struct Pending {
    const Node* node;
    std::uint32_t record;  // offset of its directory record
  };
  // Breadth-first order keeps each directory's entries contiguous. A subdirectory's record is
  // allocated when it is met and filled in when it is dequeued.
  std::deque<Pending> queue;
  dirs.resize(16);
  Put32(dirs, 0, 0xFFFFFFFFu);
  Put32(dirs, 4, 0xFFFFFFFFu);
  queue.push_back({&root, 0});
  while (!queue.empty()) {
    const Pending dir = queue.front();
    queue.pop_front();
    // first is a byte offset into the file table, stored in the record at +12.
    const std::uint32_t first = static_cast<std::uint32_t>(files.size());
    Put32(dirs, dir.record + 8, static_cast<std::uint32_t>(dir.node->children.size()));
    Put32(dirs, dir.record + 12, first);
    files.resize(files.size() + entrySize * dir.node->children.size());
    for (std::size_t i = 0; i < dir.node->children.size(); ++i) {
      const Node& child = dir.node->children[i];
      const std::size_t at = first + i * entrySize;
      ArchiveName search;
      int length = 0;
      // A returned length that differs from the name's size means the name was cut. Any such name
      // makes the whole build return empty.
      if (MakeArchiveNameForKind(&search, kind, child.name.c_str(), &length) != 0 ||
          static_cast<std::size_t>(length) != child.name.size())
        return {};  // too long, or holds a separator
      const std::uint32_t nameOffset = static_cast<std::uint32_t>(names.size());
      const std::size_t record = 4 + search.units * 4u + child.name.size() + 1;
      // A name record holds the unit count, a checksum, the search units, the raw name and a zero,
      // padded to a multiple of 4. With 3 units and a 10-byte name, 27 bytes become 28.
      names.resize(names.size() + (record + 3) / 4 * 4);
      Put16(names, nameOffset, search.units);
      Put16(names, nameOffset + 2, search.checksum);
      std::memcpy(names.data() + nameOffset + 4, search.name, search.units * 4u);
      std::memcpy(names.data() + nameOffset + 4 + search.units * 4u, child.name.data(), child.name.size());

      Put32(files, at, nameOffset);
      Put64(files, at + 8, child.creationTime);
      Put64(files, at + 16, child.writeTime);
      // The write time is stored twice, and ReadInto sets the creation time equal to it.
      Put64(files, at + 24, child.writeTime);
      if (child.directory) {
        const std::uint32_t record = static_cast<std::uint32_t>(dirs.size());
        dirs.resize(dirs.size() + 16);
        Put32(dirs, record, static_cast<std::uint32_t>(at));
        Put32(dirs, record + 4, dir.record);
        Put32(files, at + 4, kArchiveDirectoryAttribute);
        // A directory entry's offset field points at its directory record, and its size is 0.
        Put32(files, at + 32, record);
        Put32(files, at + 36, 0);
        if (entrySize == 44) Put32(files, at + 40, kArchiveStoredUnpacked);
        queue.push_back({&child, record});
      } else {
        Put32(files, at + 4, 0x20);
        // The offset is counted from the start of the data area, which sits right after the
        // header.
        Put32(files, at + 32, static_cast<std::uint32_t>(data.size()));
        Put32(files, at + 36, static_cast<std::uint32_t>(child.data.size()));
        std::uint32_t packed = kArchiveStoredUnpacked;
        // Packing needs version 2 or later, packing left on, a non-empty member and a strictly
        // smaller stream; otherwise the raw bytes are stored with kArchiveStoredUnpacked. Offset
        // 36 always holds the unpacked size.
        if (version >= 2 && options.compress && !child.data.empty()) {
          std::vector<unsigned char> stream = Compress(child.data.data(), child.data.size());
          if (stream.size() < child.data.size()) {
            packed = static_cast<std::uint32_t>(stream.size());
            data.insert(data.end(), stream.begin(), stream.end());
          }
        }
        if (packed == kArchiveStoredUnpacked) data.insert(data.end(), child.data.begin(), child.data.end());
        if (entrySize == 44) Put32(files, at + 40, packed);
      }
    }
  }

  std::vector<unsigned char> out(headerSize);
  const std::uint64_t tableStart = headerSize + data.size();
  const std::uint64_t tableSize = names.size() + files.size() + dirs.size();
  // Every table offset is stored in 32 bits, so an archive ending beyond that range is refused.
  if (tableStart + tableSize > 0xFFFFFFFFu) return {};
  out[0] = 'T';
  out[1] = 'V';
  Put16(out, 2, static_cast<std::uint32_t>(version));
  Put32(out, 4, static_cast<std::uint32_t>(tableSize));
  Put32(out, 8, static_cast<std::uint32_t>(headerSize));
  Put32(out, 12, static_cast<std::uint32_t>(tableStart));
  Put32(out, 16, static_cast<std::uint32_t>(names.size()));
  // The file table starts after the name table, and this offset is counted from the start of the
  // tables.
  Put32(out, 20, static_cast<std::uint32_t>(names.size() + files.size()));
  if (version == 4) Put32(out, 24, static_cast<std::uint32_t>(options.codePage));
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), names.begin(), names.end());
  out.insert(out.end(), files.begin(), files.end());
  out.insert(out.end(), dirs.begin(), dirs.end());

  unsigned char key[kArchiveKeySize];
  if (options.alternativeKey) GetAlternativeArchiveKey(key);
  else BuildArchiveKey(options.keyString.empty() ? nullptr : options.keyString.c_str(), key);
  // The whole file is scrambled from offset 0, header included.
  ScrambleArchiveBytes(static_cast<int>(out.size()), out.data(), 0, key);
  return out;
}

namespace {

// Converts to 100-nanosecond ticks after adding a fixed offset in seconds; a time of 0 s gives
// 11644473600 × 10^7.
std::uint64_t ToFileTime(const struct timespec& t) {
  return (static_cast<std::uint64_t>(t.tv_sec) + 11644473600ull) * 10000000ull +
         static_cast<std::uint64_t>(t.tv_nsec) / 100;
}

// A CP932 name as the archive's reader compares it: letters a-z as A-Z, the
// second bytes of double-byte characters unchanged.
std::string FoldedName(const std::string& name) {
  // A lead byte skips its following byte, and a lead byte at the very end simply ends the loop.
  std::string folded = name;
  for (std::size_t i = 0; i < folded.size(); ++i) {
    if (platform::IsCp932LeadByte(static_cast<unsigned char>(folded[i]))) {
      ++i;
      continue;
    }
    if (folded[i] >= 'a' && folded[i] <= 'z') folded[i] = static_cast<char>(folded[i] - 'a' + 'A');
  }
  return folded;
}

bool ReadInto(const std::filesystem::path& path, Node* node, std::string* error) {
  // Catches names in one folder that fold to the same form; the first one found is named in the
  // error.
  std::map<std::string, std::filesystem::path> folded;  // names the reader tells apart, and whose they are
  std::vector<std::filesystem::directory_entry> entries;
  for (const auto& entry : std::filesystem::directory_iterator(path)) entries.push_back(entry);
  // Sorting by file name makes the member order independent of the order the file system lists
  // entries in.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& entry : entries) {
    Node child;
    if (!platform::TryUtf8ToCp932(entry.path().filename().string(), child.name)) {
      *error = "name has no CP932 form: " + entry.path().string();
      return false;
    }
    // Entries that are neither folders nor regular files are skipped later, but they still take up
    // their folded name here.
    const auto [other, fresh] = folded.emplace(FoldedName(child.name), entry.path());
    if (!fresh) {
      *error = other->second.string() + " and " + entry.path().string() +
               " differ only in letter case; the archive's reader would find only one of them";
      return false;
    }
    struct stat st;
    if (stat(entry.path().c_str(), &st) != 0) {
      *error = "cannot stat " + entry.path().string();
      return false;
    }
    child.writeTime = ToFileTime(st.st_mtim);
    child.creationTime = child.writeTime;
    if (entry.is_directory()) {
      child.directory = true;
      if (!ReadInto(entry.path(), &child, error)) return false;
    } else if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      child.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      // End of file is expected when reading; any other stream failure is an error.
      if (!in.good() && !in.eof()) {
        *error = "cannot read " + entry.path().string();
        return false;
      }
    } else {
      continue;
    }
    node->children.push_back(std::move(child));
  }
  return true;
}

}  // namespace

bool ReadFolder(const std::string& path, Node* root, std::string* error) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) {
    *error = "not a folder: " + path;
    return false;
  }
  root->directory = true;
  // Errors thrown by directory iteration anywhere in the recursion become the error text instead
  // of escaping.
  try {
    return ReadInto(path, root, error);
  } catch (const std::filesystem::filesystem_error& e) {
    *error = e.what();
    return false;
  }
}

}  // namespace tva
