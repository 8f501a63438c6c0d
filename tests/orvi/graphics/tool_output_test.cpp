// The project's tools write their output through whatever its name stands
// for (a link, a pipe, a device, the longest name), whole or not at all: on
// a disk that refuses the bytes in any of its ways each says why and exits
// 1, keeping the earlier file whole with nothing beside it.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/output_kinds.h"
#include "orvi/support/temp_dir.h"
#include "x_writer.h"

namespace {

const std::string kBin = std::string(TEST_BINARY_DIR) + "/tools/";
const char kFont[] = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// Runs a command; what it printed first, and how it ended.
output_kinds::Outcome RunTool(const std::string& command) {
  output_kinds::Outcome out;
  std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
  const int status = ::pclose(p);
  out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  out.said = text.substr(0, text.find('\n')) + " (" +
             (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                : "signal " + std::to_string(WTERMSIG(status))) +
             ")";
  return out;
}

// Runs a command with standard output on fd; what it said on its error
// stream first, and how it ended.
output_kinds::Outcome RunToolOnto(const std::string& command, int fd) {
  output_kinds::Outcome out;
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return out;
  const pid_t child = ::fork();
  if (child == 0) {
    if (::dup2(fd, 1) < 0 || ::dup2(err[1], 2) < 0) ::_exit(127);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(err[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) != 0;)
    if (n > 0)
      text.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR)
      break;
  ::close(err[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  out.said = text;
  return out;
}

// A 3 x 2 grey PNG.
std::string GreyPng() {
  auto chunk = [](std::string& png, const char* type, const std::string& data) {
    const std::uint32_t n = static_cast<std::uint32_t>(data.size());
    for (int s = 24; s >= 0; s -= 8) png += static_cast<char>(n >> s);
    const std::string body = type + data;
    png += body;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    for (int s = 24; s >= 0; s -= 8) png += static_cast<char>(crc >> s);
  };
  const std::string header("\0\0\0\3\0\0\0\2\x08\0\0\0\0", 13);
  const std::string raw("\0\x10\x80\xF0\0\x20\x40\x60", 8);
  std::string z(compressBound(raw.size()), '\0');
  uLongf size = z.size();
  compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  z.resize(size);
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  return png;
}

class ToolOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orvi_test::WriteFile(dir_ / "in/Tile.png", GreyPng());
    orvi_test::WriteFile(dir_ / "in/text.txt", "ABC");
    orvi_test::WriteFile(dir_ / "in/src/a.txt", "member");
    orvi_test::WriteFile(dir_ / "in/src/sub/b.txt", "another member");
  }
  // What `w` writes into a folder "reference" of its own, made afresh, in
  // `bytes`; false where the write failed.
  bool ReferenceOutput(const output_kinds::Writer& w, std::string& bytes) const {
    const std::string reference = dir_ / "reference";
    std::filesystem::remove_all(reference);
    std::filesystem::create_directories(reference);
    if (!w.write(reference, w.name).ok) return false;
    bytes = orvi_test::ReadFile(reference + "/" + w.name);
    return true;
  }
  // The tool of this name, with its output in folder: the single-output
  // ones under any name, the makers of many files under their own.
  output_kinds::Writer Tool(const std::string& name) const {
    const std::string in = dir_ / "in";
    auto tool = [&](const std::string& file, bool nameFree, std::function<std::string(const std::string&)> command) {
      output_kinds::Writer w;
      w.name = file;
      w.nameFree = nameFree;
      w.write = [command](const std::string& folder, const std::string& n) {
        return RunTool(command(folder + "/" + n));
      };
      if (nameFree) w.writeOnto = [command](int fd) { return RunToolOnto(command("/dev/stdout"), fd); };
      w.says = [name](const std::string& path, const std::string& reason) {
        return name + ": cannot write " + path + ": " + reason + " (status 1)";
      };
      return w;
    };
    auto folderOf = [](const std::string& path, const std::string& file) {
      return Quoted(path.substr(0, path.size() - file.size() - 1));
    };
    if (name == "oag_pack")
      return tool("out.oag", true, [=](const std::string& out) {
        return kBin + "orvi_assets/oag_pack " + Quoted(out) + " " + in + "/Tile.png";
      });
    // The font file is the output in question; its texture archive goes beside the folder.
    if (name == "ofd_make")
      return tool("out.ofd", true, [=](const std::string& out) {
        return kBin + "orvi_assets/ofd_make " + kFont + " 12 " + in + "/text.txt " + Quoted(out) + " " +
               Quoted(std::filesystem::path(out).parent_path().string() + ".oag") + " 64";
      });
    // A fixed time in the font's header, so that every run makes the same bytes.
    if (name == "make_font") {
      output_kinds::Writer w = tool("out.ttf", true, [=](const std::string& out) {
        return "SOURCE_DATE_EPOCH=0 /usr/bin/python3 " + std::string(TEST_SOURCE_DIR) + "/tools/font_maker/make_font.py " +
               kFont + " " + Quoted(out) + " Nubera --width=0.75 " + in + "/text.txt";
      });
      w.says = [](const std::string& path, const std::string& reason) {
        return "make_font.py: cannot write " + path + ": " + reason + " (status 1)";
      };
      return w;
    }
    if (name == "tva_pack")
      return tool("out.tva", true,
                  [=](const std::string& out) { return kBin + "tva_pack/tva_pack " + in + "/src " + Quoted(out); });
    if (name == "orvi_pack")
      return tool("out.bin", true,
                  [=](const std::string& out) { return kBin + "orvi_pack " + in + "/src " + Quoted(out); });
    // The slowest maker: the bytes it writes come from its own writer, so
    // that a row needs no reference run.
    if (name == "x_model_maker") {
      output_kinds::Writer w =
          tool("cube.x", false,
               [=](const std::string& out) { return kBin + "x_model/x_model_maker " + folderOf(out, "cube.x"); });
      w.bytes = xmodel::WriteText(xmodel::TexturedCube());
      return w;
    }
    return tool("graph/bg.png", false, [=](const std::string& out) {
      return kBin + "asset_maker/asset_maker mirtel " + folderOf(out, "graph/bg.png");
    });
  }
  orvi_test::TempDir dir_;
};

// One tool and one kind of name (or one way of a full disk) each, so that
// the slower makers have time of their own.
struct Case {
  const char* tool;
  std::string kind;
};

class EveryTool : public ToolOutputTest, public ::testing::WithParamInterface<Case> {};

const char* const kTools[] = {"oag_pack",      "ofd_make",    "tva_pack", "orvi_pack",
                              "x_model_maker", "asset_maker", "make_font"};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = std::string(info.param.tool) + "_" + info.param.kind;
  for (char& c : name)
    if (c == ' ' || c == ',') c = '_';
  return name;
}

// The kinds that a tool meets: a maker of fixed names meets those where
// names differ in kind (see CheckEveryKind).
std::vector<Case> KindCases() {
  std::vector<Case> cases;
  for (const char* tool : kTools) {
    const bool nameFree = std::string(tool) != "x_model_maker" && std::string(tool) != "asset_maker";
    for (const char* kind : output_kinds::kKinds) {
      const std::string k = kind;
      if (nameFree || k == "symlink" || k == "dangling" || k == "fifo" || k == "device") cases.push_back({tool, k});
    }
  }
  return cases;
}

std::vector<Case> DiskCases() {
  std::vector<Case> cases;
  for (const char* tool : kTools)
    for (const char* road : {"file size limit", "full disk", "no free inode"}) cases.push_back({tool, road});
  return cases;
}

class EveryKind : public EveryTool {};
class EveryDisk : public EveryTool {};
class EveryStream : public EveryTool {};

TEST_P(EveryKind, WritesThroughTheName) {
  output_kinds::CheckEveryKind(Tool(GetParam().tool), dir_ / "kinds", GetParam().kind);
}

// A file-size limit (which would end a tool by SIGXFSZ), a full disk and a
// disk with no free inode.
TEST_P(EveryDisk, SaysWhyAndKeepsTheEarlierFile) {
  output_kinds::CheckFullDisks(Tool(GetParam().tool), dir_ / "disk", false, GetParam().kind);
}

// The output named /dev/stdout while a shell sends standard output to a
// file (by > or >>, or through a link), a pipe or a device.
TEST_P(EveryStream, WritesIntoTheShellsStream) {
  output_kinds::CheckOpenStreams(Tool(GetParam().tool), dir_ / "streams", GetParam().kind);
}

std::vector<Case> StreamCases() {
  std::vector<Case> cases;
  for (const char* tool : {"oag_pack", "ofd_make", "tva_pack", "orvi_pack", "make_font"})
    for (const char* kind : output_kinds::kStreams) cases.push_back({tool, kind});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Tools, EveryStream, ::testing::ValuesIn(StreamCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Tools, EveryKind, ::testing::ValuesIn(KindCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Tools, EveryDisk, ::testing::ValuesIn(DiskCases()), CaseName);

// x_model_maker stops at its first failed write: one line saying why,
// status 1, and no later file made.
TEST_F(ToolOutputTest, ModelMakerStopsAtTheFirstFailedWrite) {
  const std::string out = dir_ / "models";
  std::filesystem::create_directories(out + "/cube_bin.x");
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  const output_kinds::Outcome got = RunToolOnto(kBin + "x_model/x_model_maker " + Quoted(out), null);
  ::close(null);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.said, "x_model_maker: cannot write " + out + "/cube_bin.x: Is a directory\n");
  EXPECT_EQ(output_kinds::Listing(out), (std::set<std::string>{"cube.x", "cube_bin.x"}));
}

// Run by a user who may write the earlier output but not its folder, a
// tool writes the output where it stands; one this user may not write is
// left as it was, though its folder takes new files.
TEST_F(ToolOutputTest, AnOutputInAFolderThatTakesNoNewFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second user to run the tools as";
  for (std::string f = dir_.path(); f != "/" && !f.empty(); f = std::filesystem::path(f).parent_path()) {
    struct stat st{};
    if (::stat(f.c_str(), &st) == 0) ::chmod(f.c_str(), st.st_mode | 0111);
  }
  for (const char* tool : {"oag_pack", "tva_pack", "orvi_pack", "make_font"}) {
    const output_kinds::Writer w = Tool(tool);
    std::string bytes;
    ASSERT_TRUE(ReferenceOutput(w, bytes)) << tool;
    for (bool shut : {true, false}) {
      SCOPED_TRACE(std::string(tool) + (shut ? ": a folder that takes no new file" : ": an output it may not write"));
      const std::string folder = dir_ / (shut ? "shut" : "own"), path = folder + "/" + w.name;
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
      orvi_test::WriteFile(path, "earlier");
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chmod(path.c_str(), shut ? 0666 : 0444), 0);
      ASSERT_EQ(::chmod(folder.c_str(), shut ? 0555 : 0755), 0);
      const pid_t child = ::fork();
      if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const output_kinds::Outcome out = w.write(folder, w.name);
        if (shut) ::_exit(out.ok ? 0 : 1);
        ::_exit(!out.ok && out.said == w.says(path, "Permission denied") ? 0 : 2);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
      EXPECT_TRUE(orvi_test::ReadFile(path) == (shut ? bytes : std::string("earlier")));
      EXPECT_EQ(output_kinds::Listing(folder), std::set<std::string>{w.name});
      ::chmod(folder.c_str(), 0755);
    }
  }
}

// The output named /dev/stdout while a shell sends standard output to a
// file by ">>" or "<>" (at a position inside it), with a file-size limit
// the bytes pass: the tool says why, and the file keeps its earlier bytes,
// its length and the stream's position.
TEST_F(ToolOutputTest, AStreamOverAFileSizeLimitKeepsItsFile) {
  const std::string earlier(40, 'e');
  for (const char* tool : {"oag_pack", "tva_pack", "orvi_pack", "make_font"}) {
    const output_kinds::Writer w = Tool(tool);
    std::string bytes;
    ASSERT_TRUE(ReferenceOutput(w, bytes)) << tool;
    const std::size_t size = bytes.size();
    ASSERT_GT(size, earlier.size()) << tool;
    for (bool append : {true, false}) {
      SCOPED_TRACE(std::string(tool) + (append ? ", by >>" : ", by <> at 3"));
      const std::string path = dir_ / "stream";
      orvi_test::WriteFile(path, earlier);
      const pid_t child = ::fork();
      if (child == 0) {
        const int fd = ::open(path.c_str(), append ? O_WRONLY | O_APPEND | O_CLOEXEC : O_RDWR | O_CLOEXEC);
        if (fd < 0 || (!append && ::lseek(fd, 3, SEEK_SET) != 3)) ::_exit(3);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        // One byte short of the stream's new end.
        limit.rlim_cur = (append ? earlier.size() : 3) + size - 1;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
        const output_kinds::Outcome out = w.writeOnto(fd);
        // What it said on its error output, without the status RunTool adds.
        const std::string says = w.says("/dev/stdout", "File too large");
        if (out.ok || out.said != says.substr(0, says.rfind(" (status")) + "\n") ::_exit(1);
        ::_exit(::lseek(fd, 0, SEEK_CUR) == (append ? 0 : 3) ? 0 : 2);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
      EXPECT_EQ(orvi_test::ReadFile(path), earlier);
    }
  }
}

// The output named after another process's open file (/proc/PID/fd/1 of a
// program whose output a shell sends to a file by ">>"): the file is
// written where it stands, so that the program's stream still leads to it.
TEST_F(ToolOutputTest, AnotherProcesssOpenFileIsWrittenWhereItStands) {
  for (const char* tool : {"oag_pack", "tva_pack", "orvi_pack", "make_font"}) {
    SCOPED_TRACE(tool);
    const output_kinds::Writer w = Tool(tool);
    std::string bytes;
    ASSERT_TRUE(ReferenceOutput(w, bytes));
    const std::string path = dir_ / "other";
    orvi_test::WriteFile(path, "earlier text, longer than a line\n");
    struct stat before{};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t other = ::fork();
    if (other == 0) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
      if (fd < 0 || ::dup2(fd, 1) < 0 || ::write(ready[1], "r", 1) != 1) ::_exit(3);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char r = 0;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    ::close(ready[0]);
    const output_kinds::Outcome out = w.write("/proc/" + std::to_string(other) + "/fd", "1");
    struct stat after{};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    const std::string link = std::filesystem::read_symlink("/proc/" + std::to_string(other) + "/fd/1");
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    EXPECT_TRUE(out.ok) << out.said;
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    EXPECT_EQ(link, path);
    EXPECT_TRUE(orvi_test::ReadFile(path) == bytes) << "holds " << orvi_test::ReadFile(path).size() << " bytes";
    EXPECT_EQ(output_kinds::Listing(dir_.path()), (std::set<std::string>{"in", "other", "reference"}));
  }
}

// ofd_make's two outputs naming one file (by the same name, or through a
// link) are refused before either is written.
TEST_F(ToolOutputTest, FontMakerRefusesOneFileForBothOutputs) {
  const std::string command = kBin + "orvi_assets/ofd_make " + kFont + " 12 in/text.txt ";
  for (bool earlier : {false, true}) {
    for (const char* second : {"out/font.ofd", "out/link"}) {
      SCOPED_TRACE(std::string(second) + (earlier ? ", earlier file" : ""));
      std::filesystem::remove_all(dir_ / "out");
      std::filesystem::create_directories(dir_ / "out");
      if (earlier) orvi_test::WriteFile(dir_ / "out/font.ofd", "earlier");
      std::filesystem::create_symlink("font.ofd", dir_ / "out/link");
      const output_kinds::Outcome out = RunTool(command + "out/font.ofd " + second + " 64");
      EXPECT_EQ(out.said, std::string("ofd_make: cannot write ") + second + ": the same file as out/font.ofd (status 1)");
      if (earlier)
        EXPECT_EQ(orvi_test::ReadFile(dir_ / "out/font.ofd"), "earlier");
      else
        EXPECT_FALSE(std::filesystem::exists(dir_ / "out/font.ofd"));
      EXPECT_EQ(output_kinds::Listing(dir_ / "out"),
                earlier ? (std::set<std::string>{"font.ofd", "link"}) : std::set<std::string>{"link"});
    }
  }
}

}  // namespace
