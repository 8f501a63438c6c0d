// Measuring a Vorbis setup header's codebooks from their bits.
#include "vorbis_setup_cost.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace platform::audio {

namespace {

// Bits from the low end of each byte up, as the format packs them.
class Bits {
 public:
  Bits(const unsigned char* data, std::size_t bytes) : data_(data), bits_(static_cast<std::uint64_t>(bytes) * 8) {}
  bool Has(std::uint64_t n) const { return n <= bits_ - at_; }
  std::uint64_t Left() const { return bits_ - at_; }
  std::uint64_t Used() const { return at_; }
  // At most 32 bits; false past the end.
  bool Read(int n, std::uint32_t* out) {
    if (!Has(static_cast<std::uint64_t>(n))) return false;
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++at_) v |= static_cast<std::uint32_t>((data_[at_ >> 3] >> (at_ & 7)) & 1) << i;
    *out = v;
    return true;
  }
  void Skip(std::uint64_t n) { at_ += n; }

 private:
  const unsigned char* data_;
  std::uint64_t bits_;
  std::uint64_t at_ = 0;
};

// Whether `cost` passes `budget` and kVorbisSetupBudgetPerBit for each of
// `bits`, without overflow.
bool Over(std::uint64_t cost, std::uint64_t budget, std::uint64_t bits) {
  if (cost <= budget) return false;
  const std::uint64_t past = cost - budget;
  return (past + kVorbisSetupBudgetPerBit - 1) / kVorbisSetupBudgetPerBit > bits;
}

int ILog(std::uint32_t v) {
  int n = 0;
  for (; v != 0; v >>= 1) ++n;
  return n;
}

// Whether r to the power dim stays at or below `entries`.
bool PowerFits(std::uint64_t r, std::uint32_t dim, std::uint64_t entries) {
  std::uint64_t acc = 1;
  for (std::uint32_t i = 0; i < dim; ++i) {
    acc *= r;
    if (acc > entries) return false;
  }
  return true;
}

// The largest r with r^dim at or below entries (a lattice book's values
// per dimension).
std::uint64_t LatticeValues(std::uint32_t entries, std::uint32_t dim) {
  std::uint64_t r = static_cast<std::uint64_t>(std::floor(std::pow(static_cast<double>(entries), 1.0 / dim)));
  while (r > 0 && !PowerFits(r, dim, entries)) --r;
  while (PowerFits(r + 1, dim, entries)) ++r;
  return r;
}

}  // namespace

std::int64_t VorbisSetupCost(const unsigned char* packet, std::size_t bytes, std::uint64_t budget,
                             std::uint64_t* bookBits) {
  if (bytes < 7 || packet[0] != 5 || std::memcmp(packet + 1, "vorbis", 6) != 0) return -1;
  Bits bits(packet + 7, bytes - 7);
  std::uint32_t books = 0;
  if (!bits.Read(8, &books)) return -1;
  std::uint64_t cost = 0;
  // Each book's entries and dimensions, for the residues that group by it.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  for (std::uint32_t b = 0; b <= books; ++b) {
    std::uint32_t sync = 0, dim = 0, entries = 0, ordered = 0;
    if (!bits.Read(24, &sync) || sync != 0x564342 || !bits.Read(16, &dim) || !bits.Read(24, &entries) ||
        !bits.Read(1, &ordered))
      return -1;
    if (entries > kVorbisLargestBook) return kTooCostly;
    sizes.emplace_back(entries, dim);
    // The reader sizes its tables from the stated counts.
    cost += static_cast<std::uint64_t>(entries) * (1 + static_cast<std::uint64_t>(dim));
    if (cost > kVorbisLargestSetup) return kTooCostly;
    // Unpaid by the bits so far even if every bit left were the books':
    // refused before a length is read.
    if (Over(cost, budget, bits.Used() + bits.Left())) return kTooCostly;
    if (!ordered) {
      std::uint32_t sparse = 0;
      if (!bits.Read(1, &sparse)) return -1;
      // Each entry takes at least one bit: a count past what is left is
      // refused before a single entry is read.
      if (!bits.Has(entries)) return -1;
      for (std::uint32_t e = 0; e < entries; ++e) {
        std::uint32_t used = 1, length = 0;
        if (sparse && !bits.Read(1, &used)) return -1;
        if (used && !bits.Read(5, &length)) return -1;
      }
    } else {
      std::uint32_t length = 0;
      if (!bits.Read(5, &length)) return -1;
      ++length;
      for (std::uint32_t e = 0; e < entries; ++length) {
        std::uint32_t run = 0;
        if (length > 32 || !bits.Read(ILog(entries - e), &run) || run > entries - e) return -1;
        e += run;
      }
    }
    std::uint32_t lookup = 0;
    if (!bits.Read(4, &lookup) || lookup > 2) return -1;
    if (lookup != 0) {
      std::uint32_t skip = 0, valueBits = 0, sequence = 0;
      if (!bits.Read(32, &skip) || !bits.Read(32, &skip) || !bits.Read(4, &valueBits) || !bits.Read(1, &sequence))
        return -1;
      ++valueBits;
      if (dim == 0) return -1;
      const std::uint64_t values =
          lookup == 1 ? LatticeValues(entries, dim) : static_cast<std::uint64_t>(entries) * dim;
      // The values are in the header's own bits.
      if (values > bits.Left() / valueBits) return -1;
      bits.Skip(values * valueBits);
    }
    // The books are paid for by their own bits, not by bytes after them
    // (padding would buy any amount of work).
    if (Over(cost, budget, bits.Used())) return kTooCostly;
  }
  *bookBits = bits.Used();
  // The residues: setting the decoder up, each builds a table of its
  // group book's partitions to the power of that book's dimensions (at
  // most its entries), a row of dimensions each, however many residues
  // share the book. Their bits are read up to the last residue; a header
  // that ends or goes wrong before is the decoder's to refuse, and costs
  // no more than it read.
  std::uint32_t count = 0, type = 0, skip = 0;
  if (!bits.Read(6, &count)) return static_cast<std::int64_t>(cost);
  for (std::uint32_t t = 0; t <= count; ++t)
    if (!bits.Read(16, &skip)) return static_cast<std::int64_t>(cost);
  if (!bits.Read(6, &count)) return static_cast<std::int64_t>(cost);
  for (std::uint32_t f = 0; f <= count; ++f) {
    if (!bits.Read(16, &type)) return static_cast<std::int64_t>(cost);
    if (type == 0) {
      std::uint32_t numbooks = 0;
      // Order, rate, bark map size, amplitude bits and offset.
      if (!bits.Has(8 + 16 + 16 + 6 + 8)) return static_cast<std::int64_t>(cost);
      bits.Skip(8 + 16 + 16 + 6 + 8);
      if (!bits.Read(4, &numbooks) || !bits.Has(8 * (std::uint64_t{numbooks} + 1)))
        return static_cast<std::int64_t>(cost);
      bits.Skip(8 * (std::uint64_t{numbooks} + 1));
    } else if (type == 1) {
      std::uint32_t partitions = 0, maxClass = 0, classes[32] = {}, dims[16] = {}, rangeBits = 0;
      if (!bits.Read(5, &partitions)) return static_cast<std::int64_t>(cost);
      for (std::uint32_t p = 0; p < partitions; ++p) {
        if (!bits.Read(4, &classes[p])) return static_cast<std::int64_t>(cost);
        maxClass = std::max(maxClass, classes[p] + 1);
      }
      for (std::uint32_t c = 0; c < maxClass; ++c) {
        std::uint32_t subs = 0;
        if (!bits.Read(3, &dims[c]) || !bits.Read(2, &subs)) return static_cast<std::int64_t>(cost);
        ++dims[c];
        const std::uint64_t bookBitsHere = (subs ? 8 : 0) + 8 * (std::uint64_t{1} << subs);
        if (!bits.Has(bookBitsHere)) return static_cast<std::int64_t>(cost);
        bits.Skip(bookBitsHere);
      }
      if (!bits.Read(2, &skip) || !bits.Read(4, &rangeBits)) return static_cast<std::int64_t>(cost);
      std::uint64_t posts = 0;
      for (std::uint32_t p = 0; p < partitions; ++p) posts += dims[classes[p]];
      // The reader refuses more than 63 posts.
      if (posts > 63 || !bits.Has(posts * rangeBits)) return static_cast<std::int64_t>(cost);
      bits.Skip(posts * rangeBits);
    } else {
      return static_cast<std::int64_t>(cost);
    }
  }
  if (!bits.Read(6, &count)) return static_cast<std::int64_t>(cost);
  for (std::uint32_t r = 0; r <= count; ++r) {
    std::uint32_t partitions = 0, group = 0, stages = 0;
    if (!bits.Read(16, &type) || type > 2 || !bits.Read(24, &skip) || !bits.Read(24, &skip) ||
        !bits.Read(24, &skip) || !bits.Read(6, &partitions) || !bits.Read(8, &group))
      return static_cast<std::int64_t>(cost);
    ++partitions;
    for (std::uint32_t p = 0; p < partitions; ++p) {
      std::uint32_t cascade = 0, more = 0, high = 0;
      if (!bits.Read(3, &cascade) || !bits.Read(1, &more) || (more && !bits.Read(5, &high)))
        return static_cast<std::int64_t>(cost);
      stages += static_cast<std::uint32_t>(std::popcount(cascade | high << 3));
    }
    if (!bits.Has(8 * std::uint64_t{stages}) || group >= sizes.size()) return static_cast<std::int64_t>(cost);
    bits.Skip(8 * std::uint64_t{stages});
    // Past the group book's entries the reader refuses the residue.
    const auto [groupEntries, groupDim] = sizes[group];
    std::uint64_t rows = 1;
    for (std::uint32_t d = 0; d < groupDim && rows <= groupEntries; ++d) rows *= partitions;
    if (groupDim == 0 || rows > groupEntries) return static_cast<std::int64_t>(cost);
    cost += rows * (1 + std::uint64_t{groupDim});
    if (cost > kVorbisLargestSetup) return kTooCostly;
    if (Over(cost, budget, bits.Used())) return kTooCostly;
    *bookBits = bits.Used();
  }
  return static_cast<std::int64_t>(cost);
}

bool VorbisCommentsFit(const unsigned char* packet, std::size_t bytes) {
  if (bytes < 7 || packet[0] != 3 || std::memcmp(packet + 1, "vorbis", 6) != 0) return false;
  Bits bits(packet + 7, bytes - 7);
  std::uint32_t vendor = 0, count = 0;
  if (!bits.Read(32, &vendor) || !bits.Has(std::uint64_t{vendor} * 8)) return false;
  bits.Skip(std::uint64_t{vendor} * 8);
  if (!bits.Read(32, &count) || count > bits.Left() / 32) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t length = 0;
    if (!bits.Read(32, &length) || !bits.Has(std::uint64_t{length} * 8)) return false;
    bits.Skip(std::uint64_t{length} * 8);
  }
  return true;
}

VorbisHeaderBudget::Verdict VorbisHeaderBudget::Charge(const unsigned char* comments, std::size_t commentBytes,
                                                        const unsigned char* setup, std::size_t setupBytes) {
  if (!VorbisCommentsFit(comments, commentBytes)) return kUnreadable;
  // What earlier headers' books left of the file's allowance (never
  // below 0: each was held to it).
  const std::uint64_t left = kVorbisSetupBaseBudget + kVorbisSetupBudgetPerBit * bits_ - charged_;
  std::uint64_t bookBits = 0;
  const std::int64_t cost = VorbisSetupCost(setup, setupBytes, left, &bookBits);
  if (cost == kTooCostly) return kCostly;
  if (cost < 0) return kUnreadable;
  bits_ += bookBits;
  charged_ += static_cast<std::uint64_t>(cost);
  return kTaken;
}

}  // namespace platform::audio
