// Windows-shaped CP932 paths to POSIX UTF-8 paths and back.
#include "kernel/path_map.h"

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

#include "platform/cp932.h"
#include "platform/load_budget.h"
#include "platform/win32_kernel.h"

namespace platform::kernel {
namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool Fail(DWORD code, DWORD* error) {
  if (error) *error = code;
  return false;
}

// Splits on separators, stepping over double-byte characters so that their
// second byte is never taken for a backslash (or a forbidden '|').
// False when a component holds a character no Windows name may hold.
bool SplitComponents(std::string_view path, std::vector<std::string>& components) {
  std::string current;
  for (std::size_t i = 0; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (IsCp932LeadByte(c) && i + 1 < path.size()) {
      current.push_back(path[i]);
      current.push_back(path[++i]);
      continue;
    }
    if (c == '\\' || c == '/') {
      if (!current.empty()) components.push_back(std::move(current));
      current.clear();
      continue;
    }
    if (c < 0x20 || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
        c == '|')
      return false;
    current.push_back(static_cast<char>(c));
  }
  if (!current.empty()) components.push_back(std::move(current));
  return true;
}

// The entry of `dir` equal to `name` without regard to ASCII case; the
// smallest in byte order when several are, so the choice is stable. Inside a
// load each entry read is charged as work (about a microsecond each),
// so a file naming many others in a large folder stops at its budget; a
// scan refused finds nothing. A path looked at whole costs as much.
constexpr std::uint64_t kDirectoryEntrySteps = 16;

// Charges a look to the load running here; once its budget is spent no
// look is asked for again (each ask refused counts as work).
bool ChargeLook() {
  const LoadBudget* budget = LoadBudget::Current();
  return !(budget && budget->Spent()) && ChargeWork(kDirectoryEntrySteps);
}

// (false when the load's budget cannot pay for the look)
bool Exists(const std::string& path) {
  if (!ChargeLook()) return false;
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

bool FindIgnoringCase(const std::string& dir, const std::string& name, std::string& found) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  bool any = false;
  while (dirent* entry = readdir(d)) {
    if (!ChargeLook()) {
      any = false;
      break;
    }
    std::string_view candidate(entry->d_name);
    if (!EqualsIgnoringAsciiCase(candidate, name)) continue;
    if (!any || candidate < found) found = std::string(candidate);
    any = true;
  }
  closedir(d);
  return any;
}

}  // namespace

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

std::size_t FileNameOffset(std::string_view path) {
  std::size_t offset = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (IsCp932LeadByte(c) && i + 1 < path.size()) {
      ++i;
      continue;
    }
    if (c == '\\' || c == '/') offset = i + 1;
  }
  return offset;
}

bool MapPath(std::string_view path, std::string& posixPath, DWORD* error) {
  if (path.empty()) return Fail(ERROR_PATH_NOT_FOUND, error);
  bool absolute = false;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    if (path[0] != 'C' && path[0] != 'c') return Fail(ERROR_PATH_NOT_FOUND, error);
    path.remove_prefix(2);
    absolute = !path.empty() && (path[0] == '\\' || path[0] == '/');
  } else if (path[0] == '\\' || path[0] == '/') {
    // "\\server\share" and "\\?\..." name things that do not exist here.
    if (path.size() >= 2 && (path[1] == '\\' || path[1] == '/'))
      return Fail(ERROR_BAD_PATHNAME, error);
    absolute = true;
  }

  std::vector<std::string> components;
  if (!SplitComponents(path, components)) return Fail(ERROR_INVALID_NAME, error);

  std::string result = absolute ? "/" : "";
  bool lookUp = true;  // stops at the first component that does not exist
  for (std::size_t i = 0; i < components.size(); ++i) {
    std::string name;
    if (!TryCp932ToUtf8(components[i], name)) return Fail(ERROR_INVALID_NAME, error);
    std::string candidate = result + name;
    if (lookUp && name != "." && name != ".." && !Exists(candidate)) {
      std::string found;
      if (FindIgnoringCase(result, name, found))
        candidate = result + found;
      else
        lookUp = false;
    }
    result = std::move(candidate);
    if (i + 1 < components.size()) result.push_back('/');
  }
  if (result.empty()) result.push_back('.');
  posixPath = std::move(result);
  if (error) *error = ERROR_SUCCESS;
  return true;
}

std::string ToWindowsPath(std::string_view posixPath) {
  std::string converted = Utf8ToCp932(posixPath);
  std::string out;
  out.reserve(converted.size() + 2);
  if (!converted.empty() && converted[0] == '/') out = "C:";
  for (std::size_t i = 0; i < converted.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(converted[i]);
    if (IsCp932LeadByte(c) && i + 1 < converted.size()) {
      out.push_back(converted[i]);
      out.push_back(converted[++i]);
      continue;
    }
    out.push_back(c == '/' ? '\\' : static_cast<char>(c));
  }
  return out;
}

}  // namespace platform::kernel
