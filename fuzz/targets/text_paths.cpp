// CP932 text and Windows-shaped paths: the conversions at the POSIX
// boundary, the path mapping, and the engines' path and text helpers, which
// must step over double-byte characters (a second byte may be '\' or '.').
//   byte 0: the character set kind for Tarvo's helpers (1-4);
//   then a text, up to a zero byte; then a second text (a pattern or base).
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "orvi/core/sjis.h"
#include "platform/cp932.h"
#include "platform/kernel/path_map.h"
#include "tarvo/core/archive.h"
#include "tarvo/core/file_access.h"
#include "tarvo/core/log.h"
#include "tarvo/core/text_rules.h"
#include "tarvo/image/picture_loader.h"

namespace {

constexpr std::size_t kPath = 260;

// A buffer of exactly kPath bytes on the heap, so the sanitizer sees the
// first byte written past it.
struct PathBuffer {
  std::vector<char> bytes = std::vector<char>(kPath, 0);
  char* get() { return bytes.data(); }
  void Check() {
    if (std::find(bytes.begin(), bytes.end(), '\0') == bytes.end()) fuzz::Fail("a path buffer was left unterminated");
  }
};

}  // namespace

FUZZ_TARGET(text_paths) {
  const int blocks = fuzz::TarvoBlocks();
  fuzz::Input in(data, size);
  const int kind = 1 + in.Byte() % 4;
  const char* rest = reinterpret_cast<const char*>(in.Rest());
  const std::string whole(rest, in.Remaining());
  const std::size_t zero = whole.find('\0');
  const std::string text = whole.substr(0, zero);
  const std::string second = zero == std::string::npos ? std::string() : std::string(whole.c_str() + zero + 1);

  std::string converted;
  if (platform::TryCp932ToUtf8(text, converted)) {
    std::string back;
    platform::TryUtf8ToCp932(converted, back);
  }
  platform::TryUtf8ToCp932(text, converted);

  std::string posix;
  platform::kernel::MapPath(text, posix);
  const std::size_t nameAt = platform::kernel::FileNameOffset(text);
  if (nameAt > text.size()) fuzz::Fail("a file name offset past the path");
  platform::kernel::ToWindowsPath(text);

  PathBuffer a, b;
  OrviSjis::NormalizePath(a.get(), text.c_str());
  a.Check();
  OrviSjis::ReplaceChar(b.get(), text.c_str(), '\\', '/');
  b.Check();
  std::uint16_t code = 0;
  if (!text.empty()) OrviSjis::ReadChar(text.c_str(), &code);

  SetEngineCharSet(kind);
  for (int i = 0; i < static_cast<int>(text.size()) && i < 64; ++i) GetCharPartAt(text.c_str(), i, kind);
  PathBuffer alpha;
  if (MakeAlphaFileName(text.c_str(), alpha.get()) == 0) alpha.Check();
  PathBuffer directory, name;
  if (SplitArchivePath(text.c_str(), directory.get(), name.get(), kind) == 0) {
    directory.Check();
    name.Check();
  }
  MatchArchiveWildcard(text.c_str(), second.c_str(), kind);
  ArchiveName archiveName;
  int length = 0;
  MakeArchiveNameForKind(&archiveName, kind, text.c_str(), &length);
  PathBuffer full;
  ResolveFullPath(text.c_str(), full.get(), second.c_str());
  full.Check();
  WriteLog(text.c_str());
  WriteLogFormat("%s", text.c_str());
  SetEngineCharSet(1);
  fuzz::CheckTarvoHeap(blocks);
  return 0;
}
