// CP932 <-> UTF-8 through iconv, and the cache of converted literals.
#include "platform/cp932.h"

#include <iconv.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

namespace platform {
namespace {

// A conversion descriptor kept for the thread's life: opening one looks the
// character sets up again each time, and every path of every file call is
// converted.
class Descriptor {
 public:
  Descriptor(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Descriptor() {
    if (Open()) iconv_close(cd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  bool Open() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return cd_; }

 private:
  iconv_t cd_;
};

enum class Direction { kToCp932, kToUtf8 };

// Runs iconv over the whole input. With `lenient`, an unconvertible or
// invalid sequence becomes '?' and conversion goes on one byte later.
bool Convert(Direction direction, std::string_view in, std::string& out, bool lenient) {
  thread_local Descriptor toCp932("CP932", "UTF-8");
  thread_local Descriptor toUtf8("UTF-8", "CP932");
  const Descriptor& descriptor = direction == Direction::kToCp932 ? toCp932 : toUtf8;
  if (!descriptor.Open()) return false;
  iconv_t cd = descriptor.Get();
  // A conversion left in the middle of a sequence starts over.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string result;
  result.reserve(in.size() * 3 / 2 + 4);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char buffer[1024];
  bool ok = true;
  while (srcLeft > 0) {
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    result.append(buffer, static_cast<size_t>(dst - buffer));
    if (r != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (truncated sequence at the end).
    if (!lenient) {
      ok = false;
      break;
    }
    result.push_back('?');
    ++src;
    --srcLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  if (ok) out = std::move(result);
  return ok;
}

}  // namespace

std::string Utf8ToCp932(std::string_view utf8) {
  std::string out;
  Convert(Direction::kToCp932, utf8, out, true);
  return out;
}

std::string Cp932ToUtf8(std::string_view cp932) {
  std::string out;
  Convert(Direction::kToUtf8, cp932, out, true);
  return out;
}

bool TryUtf8ToCp932(std::string_view utf8, std::string& out) {
  return Convert(Direction::kToCp932, utf8, out, false);
}

bool TryCp932ToUtf8(std::string_view cp932, std::string& out) {
  return Convert(Direction::kToUtf8, cp932, out, false);
}

const char* Cp932Literal(const char* utf8) {
  // Looked up by address first (literals keep theirs), but an address only
  // counts with the same text: a buffer passed twice with new contents must
  // not get the first contents back. Results live for the whole program.
  struct Seen {
    std::string text;
    const char* converted;
  };
  static std::mutex mutex;
  static auto* byAddress = new std::map<const char*, Seen>();
  static auto* byText = new std::map<std::string, std::unique_ptr<std::string>, std::less<>>();
  std::lock_guard<std::mutex> lock(mutex);
  auto it = byAddress->find(utf8);
  if (it != byAddress->end() && it->second.text == utf8) return it->second.converted;
  auto known = byText->find(std::string_view(utf8));
  if (known == byText->end())
    known = byText->emplace(utf8, std::make_unique<std::string>(Utf8ToCp932(utf8))).first;
  const char* result = known->second->c_str();
  (*byAddress)[utf8] = Seen{utf8, result};
  return result;
}

}  // namespace platform
