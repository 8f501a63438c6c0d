// orvi_pack: builds the Orvi engine's "PACK" files and LZSS blocks.
//
//   orvi_pack [-z] FOLDER OUTPUT   packs every file under FOLDER; with -z a
//                                  member is stored LZSS-compressed when that
//                                  makes it smaller
//   orvi_pack -c INPUT OUTPUT      writes INPUT as one LZSS block
//
// A member's key is the CRC-32 of its path below FOLDER as the engine asks
// for it (Shift_JIS, 'a'-'z' upper-cased, '/' as '\'). The 64-byte name field
// holds that path, cut to 63 bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/cp932.h"
#include "tools/file_out/file_out.h"

namespace fs = std::filesystem;

namespace {

// Each directory entry is 80 bytes: the name field in bytes 0-63, the key at 64, the data offset
// at 72 and the stored size at 76; bytes 68-71 stay zero.
constexpr std::size_t kEntrySize = 80;
constexpr std::size_t kRingSize = 4096;
// Input byte 0 goes to this ring position, so every reference below is computed relative to it.
constexpr std::size_t kRingStart = 4080;
// The length is stored in 4 bits as length minus 3, which gives matches of 3 to 18 bytes.
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 18;
// The distance tops out at 4095 because a distance of 4096 would name the ring slot that is being
// written.
constexpr std::size_t kMaxDistance = kRingSize - 1;
// Caps the number of chain candidates tried per position, so long runs of equal hashes cannot make
// the search quadratic.
constexpr int kMaxChain = 512;

// Bitwise reflected CRC-32 with an all-ones start and a final inversion, so the empty string gives
// 0.
std::uint32_t Crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFE); }

// Builds the form the key is computed from, e.g. "bg/Title.png" becomes "BG\TITLE.PNG". The byte
// after a lead byte is copied unchanged even if it is a lowercase letter or '/'. A lead byte at
// the very end is handled as a single byte.
std::string NormalizePath(const std::string& path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (IsLeadByte(c) && i + 1 < path.size()) {
      out += path[i];
      out += path[++i];
    } else if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else if (c == '/') {
      out += '\\';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Appends the value little-endian; SetU32 overwrites four bytes that must already exist.
void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void SetU32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Greedy LZ77 over hash chains, expressed in the decoder's ring positions:
// input byte i sits at ring position (4080 + i) mod 4096, so a match at
// distance d (1 to 4095) is the reference position (4080 + i - d) mod 4096.
// Overlapping matches are fine: the decoder sees the bytes it just wrote.
std::string LzssEncode(const std::string& data) {
  // The block starts with "LZSS" and the input size as a little-endian 32-bit value; the flag and
  // item stream follows.
  std::string out = "LZSS";
  PutU32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t n = data.size();
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  // The hash reads three bytes, so it is only called where at least three bytes remain.
  constexpr std::size_t kHashSize = 1 << 15;
  std::vector<std::int64_t> head(kHashSize, -1);
  // prev links each position to the previous one with the same hash, newest first.
  std::vector<std::int64_t> prev(n, -1);
  auto hash = [&](std::size_t i) {
    return ((in[i] << 10) ^ (in[i + 1] << 5) ^ in[i + 2]) & (kHashSize - 1);
  };
  auto insert = [&](std::size_t i) {
    // The last one or two positions are never inserted, so the hash never reads past the end.
    if (i + kMinMatch > n) return;
    std::size_t h = hash(i);
    prev[i] = head[h];
    head[h] = static_cast<std::int64_t>(i);
  };

  std::size_t flagAt = 0;
  // Starting at 8 makes the first item open a flag byte. Each flag byte covers the next eight
  // items: a set bit means a literal, a clear bit means a reference.
  int flagBit = 8;
  std::size_t i = 0;
  while (i < n) {
    if (flagBit == 8) {
      flagAt = out.size();
      out += '\0';
      flagBit = 0;
    }
    std::size_t bestLength = 0;
    std::size_t bestDistance = 0;
    // The last one or two bytes are always written as literals.
    if (i + kMinMatch <= n) {
      std::int64_t candidate = head[hash(i)];
      std::size_t limit = std::min(kMaxMatch, n - i);
      for (int chain = 0; candidate >= 0 && chain < kMaxChain; ++chain) {
        std::size_t j = static_cast<std::size_t>(candidate);
        std::size_t distance = i - j;
        // Chains run newest first, so distances only grow; once one is too far, every older
        // candidate is too.
        if (distance > kMaxDistance) break;
        std::size_t length = 0;
        while (length < limit && in[j + length] == in[i + length]) ++length;
        if (length > bestLength) {
          bestLength = length;
          bestDistance = distance;
          if (length == limit) break;
        }
        candidate = prev[j];
      }
    }
    if (bestLength >= kMinMatch) {
      // Example: i = 100 and distance 5 give (4080 + 95) & 4095 = 79.
      std::size_t position = (kRingStart + i - bestDistance) & (kRingSize - 1);
      out += static_cast<char>(position & 0xFF);
      // Low 8 position bits go in the first byte; the high 4 go in the top nibble of the second,
      // beside length minus 3. Position 0xABC with length 5 gives 0xBC, 0xA2.
      out += static_cast<char>(((position >> 4) & 0xF0) | (bestLength - kMinMatch));
      // Every covered position is hashed, so later matches can start inside this one.
      for (std::size_t k = 0; k < bestLength; ++k) insert(i + k);
      i += bestLength;
    } else {
      out[flagAt] = static_cast<char>(out[flagAt] | (1 << flagBit));
      out += static_cast<char>(in[i]);
      insert(i);
      ++i;
    }
    ++flagBit;
  }
  return out;
}

// Reaching end of file is not a failure; only a failed open or a hard read error is.
bool ReadFile(const fs::path& path, std::string& out) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

bool WriteFile(const fs::path& path, const std::string& data) {
  std::string why;
  if (tool_files::WriteWhole(path.string(), data.data(), data.size(), &why)) return true;
  std::fprintf(stderr, "orvi_pack: %s\n", why.c_str());
  return false;
}

// The entry has no compression flag. A compressed member's bytes carry their own "LZSS" head.
struct Member {
  std::string name;  // Shift_JIS path below the folder, '/' separated
  std::uint32_t key = 0;
  std::string data;
};

int Pack(const fs::path& folder, const fs::path& output, bool compress) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    std::fprintf(stderr, "orvi_pack: %s is not a folder\n", folder.c_str());
    return 1;
  }
  std::vector<Member> members;
  // The output's canonical path lets an earlier output inside the folder be skipped instead of
  // packed into itself. ec is shared, so a failure here or in relative() also ends the walk, and
  // it is reported as a listing error.
  fs::path outputAbs = fs::weakly_canonical(output, ec);
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    if (fs::weakly_canonical(it->path(), ec) == outputAbs) continue;
    Member m;
    std::string relative = fs::relative(it->path(), folder, ec).generic_string();
    if (!platform::TryUtf8ToCp932(relative, m.name)) {
      std::fprintf(stderr, "orvi_pack: %s: name has no Shift_JIS form\n", relative.c_str());
      return 1;
    }
    m.key = Crc32(NormalizePath(m.name));
    if (!ReadFile(it->path(), m.data)) {
      std::fprintf(stderr, "orvi_pack: cannot read %s\n", it->path().c_str());
      return 1;
    }
    if (compress) {
      std::string packed = LzssEncode(m.data);
      // The compressed form is kept only if it is strictly smaller, counting its 8-byte head.
      if (packed.size() < m.data.size()) m.data = std::move(packed);
    }
    members.push_back(std::move(m));
  }
  if (ec) {
    std::fprintf(stderr, "orvi_pack: cannot list %s: %s\n", folder.c_str(), ec.message().c_str());
    return 1;
  }
  std::sort(members.begin(), members.end(),
            [](const Member& a, const Member& b) { return a.key < b.key; });
  // After sorting, equal keys are adjacent. Two paths with the same CRC could not be told apart by
  // key, so the pack is refused.
  for (std::size_t k = 1; k < members.size(); ++k) {
    if (members[k].key == members[k - 1].key) {
      std::fprintf(stderr, "orvi_pack: %s and %s have the same key\n", members[k - 1].name.c_str(),
                   members[k].name.c_str());
      return 1;
    }
  }

  // Member data begins after the 8-byte head and all entries; for 3 members that is 8 + 240 = 248.
  std::uint64_t offset = 8 + kEntrySize * members.size();
  std::string out = "PACK";
  PutU32(out, static_cast<std::uint32_t>(members.size()));
  for (const Member& m : members) {
    std::size_t at = out.size();
    out.append(kEntrySize, '\0');
    // At most 63 bytes are copied, leaving at least one zero byte. The key still comes from the
    // full path.
    std::memcpy(&out[at], m.name.data(), std::min<std::size_t>(m.name.size(), 63));
    SetU32(out, at + 64, m.key);
    SetU32(out, at + 72, static_cast<std::uint32_t>(offset));
    SetU32(out, at + 76, static_cast<std::uint32_t>(m.data.size()));
    offset += m.data.size();
    // The check runs after each member, so every offset already written fits in 32 bits.
    if (offset > 0xFFFFFFFFu) {
      std::fprintf(stderr, "orvi_pack: the pack would exceed 4 GiB\n");
      return 1;
    }
  }
  // Data is appended in entry order, which is the order the offsets were computed in.
  for (const Member& m : members) out += m.data;
  if (!WriteFile(output, out)) return 1;  // (the reason already said)
  return 0;
}

int CompressOne(const fs::path& input, const fs::path& output) {
  std::string data;
  if (!ReadFile(input, data)) {
    std::fprintf(stderr, "orvi_pack: cannot read %s\n", input.c_str());
    return 1;
  }
  // The block head holds the size in 32 bits. Unlike -z members, the block is written even when it
  // is larger than the input.
  if (data.size() > 0xFFFFFFFFu) {
    std::fprintf(stderr, "orvi_pack: %s is too large\n", input.c_str());
    return 1;
  }
  if (!WriteFile(output, LzssEncode(data))) return 1;  // (the reason already said)
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: orvi_pack [-z] FOLDER OUTPUT   pack a folder (-z: LZSS members)\n"
               "       orvi_pack -c INPUT OUTPUT      LZSS-compress one file\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "-c") return CompressOne(args[1], args[2]);
  if (args.size() == 3 && args[0] == "-z") return Pack(args[1], args[2], true);
  // An empty first argument reads its terminating zero here, so it counts as a folder name.
  if (args.size() == 2 && args[0][0] != '-') return Pack(args[0], args[1], false);
  return Usage();
}
