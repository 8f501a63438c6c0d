// Windows-shaped CP932 paths to POSIX UTF-8 paths and back.
#include "kernel/path_map.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <iterator>
#include <map>
#include <memory>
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

// Inside a load each folder entry read and each path looked at whole is
// charged as work (about a microsecond each), so a file naming many others
// stops at its budget; a look refused finds nothing.
constexpr std::uint64_t kDirectoryEntrySteps = 16;

// Charges a look to the load running here; once its budget is spent no
// look is asked for again (each ask refused counts as work).
bool ChargeSteps(std::uint64_t steps) {
  const LoadBudget* budget = LoadBudget::Current();
  return !(budget && budget->Spent()) && ChargeWork(steps);
}
bool ChargeLook() { return ChargeSteps(kDirectoryEntrySteps); }

// (false when the load's budget cannot pay for the look)
bool Exists(const std::string& path) {
  if (!ChargeLook()) return false;
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

std::string Folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = FoldAscii(c);
  return out;
}

// A folder's entries as (folded, as on disk), in order: the entries equal
// to a name without regard to case are one run, the smallest first.
using FolderEntries = std::vector<std::pair<std::string, std::string>>;

// Reads a folder's entries, each charged as a look; false when the folder
// cannot be read or the load cannot pay for it.
bool ReadFolder(const std::string& dir, FolderEntries& entries) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  bool ok = true;
  while (dirent* entry = readdir(d)) {
    if (!ChargeLook()) {
      ok = false;
      break;
    }
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    entries.emplace_back(Folded(name), std::string(name));
  }
  closedir(d);
  if (!ok) return false;
  std::sort(entries.begin(), entries.end());
  return true;
}

// One pass over a folder's entries for the one equal to name without regard
// to case (the smallest in byte order; found stays empty when none is):
// false when the folder cannot be read.
bool ScanIgnoringCase(const std::string& dir, const std::string& name, std::string& found) {
  found.clear();
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  while (dirent* entry = readdir(d)) {
    const std::string_view candidate(entry->d_name);
    if (candidate.size() != name.size() || candidate == "." || candidate == "..") continue;
    if (!EqualsIgnoringAsciiCase(candidate, name)) continue;
    if (found.empty() || candidate < found) found.assign(candidate);
  }
  closedir(d);
  return true;
}

// The folders one load has read: each read once, its entries kept in
// order, so a name missing from it or spelt in another case costs a search
// of the entries (charged by the name's length and the entries' count)
// instead of a scan of the folder for every name. A folder the load could
// not pay for is kept as unreadable: nothing is found in it.
struct Folder {
  bool readable = false;
  FolderEntries entries;
};
using LoadFolders = std::map<std::string, Folder, std::less<>>;

LoadFolders* FoldersOfLoad() {
  LoadBudget* budget = LoadBudget::Current();
  if (!budget) return nullptr;
  std::shared_ptr<void>& kept = budget->Kept();
  if (!kept) kept = std::make_shared<LoadFolders>();
  return static_cast<LoadFolders*>(kept.get());
}

// The steps of a search for a name among n entries: each of the compares
// reads at most the name, a step for every 64 bytes.
std::uint64_t SearchSteps(std::size_t entries, std::size_t nameBytes) {
  const std::uint64_t compares = static_cast<std::uint64_t>(std::bit_width(entries)) + 1;
  return 1 + compares * (std::uint64_t{nameBytes} + 1) / 64;
}

// Whether `name` is in `dir` as spelt (path being the two joined): from the
// folder's entries when this load has read them, else by looking at the
// path.
bool ExistsInFolder(const std::string& dir, const std::string& name, const std::string& path) {
  if (LoadFolders* folders = FoldersOfLoad()) {
    auto at = folders->find(dir);
    if (at != folders->end() && at->second.readable) {
      const FolderEntries& entries = at->second.entries;
      if (!ChargeSteps(SearchSteps(entries.size(), name.size()))) return false;
      const auto wanted = std::make_pair(Folded(name), name);
      return std::binary_search(entries.begin(), entries.end(), wanted);
    }
  }
  return Exists(path);
}

// The entry of `dir` equal to `name` without regard to ASCII case; the
// smallest in byte order when several are, so the choice is stable. *listed
// tells whether the folder's entries were searched (so a false means the
// name is not there).
bool FindIgnoringCase(const std::string& dir, const std::string& name, std::string& found, bool* listed) {
  *listed = false;
  LoadFolders* folders = FoldersOfLoad();
  if (!folders) {
    // Outside a load nothing is kept, so one pass over the entries answers
    // the name without copying or ordering them.
    if (!ScanIgnoringCase(dir, name, found)) return false;
    *listed = true;
    return !found.empty();
  }
  auto at = folders->find(dir);
  if (at == folders->end()) {
    Folder folder;
    folder.readable = ReadFolder(dir, folder.entries);
    if (!folder.readable) folder.entries.clear();
    // (held until the load ends: charged as made)
    std::size_t bytes = 64 + 2 * dir.size();
    for (const auto& [folded, original] : folder.entries) bytes += 2 * sizeof(std::string) + 2 * original.size();
    if (!LoadBudget::Current()->Charge(bytes)) return false;
    at = folders->emplace(dir, std::move(folder)).first;
  }
  const Folder& folder = at->second;
  if (!folder.readable || !ChargeSteps(SearchSteps(folder.entries.size(), name.size()))) return false;
  *listed = true;
  const std::string key = Folded(name);
  auto it = std::lower_bound(folder.entries.begin(), folder.entries.end(), std::make_pair(key, std::string()));
  if (it == folder.entries.end() || it->first != key) return false;
  found = it->second;
  return true;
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
  DWORD missing = ERROR_SUCCESS;
  return MapPath(path, posixPath, error, &missing);
}

bool MapPath(std::string_view path, std::string& posixPath, DWORD* error, DWORD* missing) {
  *missing = ERROR_SUCCESS;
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
  DWORD absent = ERROR_SUCCESS;
  bool namesFit = true;  // (a name or path too long is the file system's to refuse)
  for (std::size_t i = 0; i < components.size(); ++i) {
    std::string name;
    if (!TryCp932ToUtf8(components[i], name)) return Fail(ERROR_INVALID_NAME, error);
    namesFit = namesFit && name.size() <= NAME_MAX;
    std::string candidate = result + name;
    if (lookUp && name != "." && name != ".." && !ExistsInFolder(result, name, candidate)) {
      std::string found;
      bool listed = false;
      if (FindIgnoringCase(result, name, found, &listed)) {
        candidate = result + found;
      } else {
        lookUp = false;
        // Absent from a folder read whole: the last name is a file not
        // found in it, an earlier one a folder that is not there.
        if (listed) absent = i + 1 == components.size() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
      }
    }
    result = std::move(candidate);
    if (i + 1 < components.size()) result.push_back('/');
  }
  if (result.empty()) result.push_back('.');
  if (namesFit && result.size() < PATH_MAX) *missing = absent;
  posixPath = std::move(result);
  if (error) *error = ERROR_SUCCESS;
  return true;
}

void NoteMadeInLoad(const std::string& posixPath) {
  if (!LoadBudget::Current()) return;
  LoadFolders* folders = FoldersOfLoad();
  const std::size_t slash = posixPath.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : posixPath.substr(0, slash + 1);
  const std::string name = posixPath.substr(dir.size());
  if (name.empty() || name == "." || name == "..") return;
  auto at = folders->find(dir);
  if (at == folders->end() || !at->second.readable) return;
  Folder& folder = at->second;
  auto entry = std::make_pair(Folded(name), name);
  auto it = std::lower_bound(folder.entries.begin(), folder.entries.end(), entry);
  if (it != folder.entries.end() && *it == entry) return;
  // (held until the load ends: charged as made; a folder the load cannot
  // pay for finds nothing from now on)
  if (!LoadBudget::Current()->Charge(2 * sizeof(std::string) + 2 * name.size())) {
    folder.readable = false;
    folder.entries.clear();
    return;
  }
  folder.entries.insert(it, std::move(entry));
}

void ForgetRelativeFoldersInLoad() {
  if (!LoadBudget::Current()) return;
  LoadFolders* folders = FoldersOfLoad();
  for (auto it = folders->begin(); it != folders->end();)
    it = it->first.starts_with('/') ? std::next(it) : folders->erase(it);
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
