// CP932 <-> UTF-8 through iconv, and the cache of converted literals.
#include "platform/cp932.h"

#include <iconv.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

namespace platform {
namespace {

// Runs iconv over the whole input. With `lenient`, an unconvertible or
// invalid sequence becomes '?' and conversion goes on one byte later.
bool Convert(const char* to, const char* from, std::string_view in, std::string& out,
             bool lenient) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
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
  iconv_close(cd);
  if (ok) out = std::move(result);
  return ok;
}

}  // namespace

std::string Utf8ToCp932(std::string_view utf8) {
  std::string out;
  Convert("CP932", "UTF-8", utf8, out, true);
  return out;
}

std::string Cp932ToUtf8(std::string_view cp932) {
  std::string out;
  Convert("UTF-8", "CP932", cp932, out, true);
  return out;
}

bool TryUtf8ToCp932(std::string_view utf8, std::string& out) {
  return Convert("CP932", "UTF-8", utf8, out, false);
}

bool TryCp932ToUtf8(std::string_view cp932, std::string& out) {
  return Convert("UTF-8", "CP932", cp932, out, false);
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
