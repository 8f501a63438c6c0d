// The whole-file writer shared by the tools and the picture saves: every
// kind of output name, every way a disk refuses the bytes, a step that
// fails as a file system reports it, two names for one file, a pipe whose
// reader left, and writers on two threads at once.
#include "platform/whole_file.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <random>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/output_kinds.h"

namespace {

namespace fs = std::filesystem;
using platform::files::FailStepForTesting;
using platform::files::Step;

// Bytes that differ from one place to the next, larger than a page.
std::string Payload(std::size_t size = 12345) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return bytes;
}

class WholeFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (Step s : {Step::kCreate, Step::kWrite, Step::kClose, Step::kFlush, Step::kUnnamed, Step::kLink})
      FailStepForTesting(s, 0);
    fs::remove_all(scratch_);
  }
  static output_kinds::Writer Direct(const std::string& bytes) {
    output_kinds::Writer w;
    w.name = "out.bin";
    w.nameFree = true;
    w.write = [bytes](const std::string& folder, const std::string& name) {
      output_kinds::Outcome out;
      out.ok = platform::files::WriteWhole(folder + "/" + name, bytes.data(), bytes.size(), &out.said);
      return out;
    };
    w.says = [](const std::string& path, const std::string& reason) { return "cannot write " + path + ": " + reason; };
    return w;
  }
  const std::string scratch_ = "/tmp/whole_file_test_" + std::to_string(::getpid());
};

TEST_F(WholeFileTest, WritesThroughEveryKindOfName) { output_kinds::CheckEveryKind(Direct(Payload()), scratch_); }

TEST_F(WholeFileTest, AFullDiskInEveryFormKeepsTheEarlierFile) {
  output_kinds::CheckFullDisks(Direct(Payload()), scratch_, true);
}

// A file system without files that have no name: every kind of name and
// every full disk go the road of a named new file beside the output.
TEST_F(WholeFileTest, WithoutUnnamedFilesEveryRoadStillHolds) {
  FailStepForTesting(Step::kUnnamed, EOPNOTSUPP);
  output_kinds::CheckEveryKind(Direct(Payload()), scratch_);
  output_kinds::CheckFullDisks(Direct(Payload()), scratch_, true);
  FailStepForTesting(Step::kUnnamed, EISDIR);
  output_kinds::CheckEveryKind(Direct(Payload()), scratch_, "earlier");
}

// A step that fails as a file system reports it: only a folder that refuses
// new files sends an earlier file the in-place road; any other failure to
// make the new file (a full disk, no free inode, a quota, no file handle
// left, too long a name), a failed write and a close that reports a lost
// write keep the earlier file and leave nothing beside it.
TEST_F(WholeFileTest, AFailingStepKeepsTheEarlierFile) {
  const std::string bytes = Payload();
  const struct {
    Step step;
    int error;
    bool written;  // in place
  } cases[] = {
      {Step::kCreate, ENOSPC, false}, {Step::kCreate, EDQUOT, false},      {Step::kCreate, EMFILE, false},
      {Step::kCreate, ENAMETOOLONG, false}, {Step::kCreate, EROFS, false}, {Step::kCreate, EACCES, true},
      {Step::kCreate, EPERM, true},   {Step::kWrite, EIO, false},          {Step::kClose, EIO, false},
      {Step::kClose, ENOSPC, false},  {Step::kFlush, EIO, false},          {Step::kFlush, ENOSPC, false},
  };
  const char* const stepNames[] = {"create", "write", "close", "flush"};
  // (the new file unnamed while written, and named where unnamed files are refused)
  for (const int unnamedRefused : {0, EOPNOTSUPP})
  for (const auto& c : cases) {
    for (bool earlier : {true, false}) {
      SCOPED_TRACE(std::string(stepNames[static_cast<int>(c.step)]) + ": " + std::strerror(c.error) +
                   (earlier ? ", earlier file" : ", new name") + (unnamedRefused ? ", named new file" : ""));
      FailStepForTesting(Step::kUnnamed, unnamedRefused);
      fs::remove_all(scratch_);
      fs::create_directories(scratch_);
      const std::string path = scratch_ + "/out.bin";
      if (earlier) output_kinds::Put(path, "earlier");
      FailStepForTesting(c.step, c.error);
      std::string why;
      const bool ok = platform::files::WriteWhole(path, bytes.data(), bytes.size(), &why);
      FailStepForTesting(c.step, 0);
      const bool expectWritten = c.written && earlier;
      EXPECT_EQ(ok, expectWritten);
      if (!expectWritten) {
        // A new name in a folder that refuses new files fails as plainly.
        EXPECT_EQ(why, "cannot write " + path + ": " + std::strerror(c.error));
      }
      if (earlier)
        EXPECT_EQ(output_kinds::Read(path), expectWritten ? bytes : "earlier");
      EXPECT_EQ(output_kinds::Listing(scratch_), earlier ? std::set<std::string>{"out.bin"} : std::set<std::string>{});
    }
  }
  // In place, a close or a flush that reports a lost write is a failure too.
  for (const Step step : {Step::kClose, Step::kFlush}) {
    SCOPED_TRACE(stepNames[static_cast<int>(step)]);
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
    output_kinds::Put(scratch_ + "/out.bin", "earlier");
    FailStepForTesting(Step::kCreate, EACCES);
    FailStepForTesting(step, EIO);
    std::string why;
    EXPECT_FALSE(platform::files::WriteWhole(scratch_ + "/out.bin", bytes.data(), bytes.size(), &why));
    EXPECT_EQ(why, "cannot write " + scratch_ + "/out.bin: Input/output error");
    FailStepForTesting(step, 0);
  }
}

// Run as a user who may not write the file (the tests run as root, so a
// child takes another user's id): the file is left as it is and nothing is
// made beside it, whether its folder takes new files from that user or not,
// and whether the file is another user's or the user's own, made read-only.
TEST_F(WholeFileTest, AFileThisUserMayNotWriteIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run the writer as another user here";
  constexpr uid_t kUser = 65534;
  const std::string bytes = Payload();
  const struct {
    const char* name;
    mode_t folderMode;
    uid_t owner;
    mode_t fileMode;
  } cases[] = {
      {"another user's file, a folder anyone may write", 0777, 0, 0644},
      {"another user's file, a folder only its owner may write", 0755, 0, 0644},
      {"the user's own read-only file, a folder anyone may write", 0777, kUser, 0444},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
    const std::string path = scratch_ + "/out.bin";
    output_kinds::Put(path, "earlier");
    ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.fileMode), 0);
    ASSERT_EQ(::chmod(scratch_.c_str(), c.folderMode), 0);
    struct stat before{};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(3);
      std::string why;
      if (platform::files::WriteWhole(path, bytes.data(), bytes.size(), &why)) ::_exit(1);
      ::_exit(why == "cannot write " + path + ": Permission denied" ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    struct stat after{};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, c.owner);
    EXPECT_EQ(after.st_mode & 07777, c.fileMode);
    EXPECT_EQ(output_kinds::Read(path), "earlier");
    EXPECT_EQ(output_kinds::Listing(scratch_), std::set<std::string>{"out.bin"});
  }
}

// Written where it stands, the file has the room for its new bytes before
// the first of them is written: a write that fails at once finds a sparse
// earlier file's blocks taken already (its bytes as they were).
TEST_F(WholeFileTest, WrittenInPlaceTheRoomIsTakenBeforeAnyByte) {
  fs::create_directories(scratch_);
  constexpr off_t kSize = 1 << 20;
  {
    const std::string probe = scratch_ + "/probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const bool takesRoom = ::fallocate(fd, 0, 0, 4096) == 0;
    ::close(fd);
    ::unlink(probe.c_str());
    if (!takesRoom) GTEST_SKIP() << "this file system reserves no room";
  }
  const std::string path = scratch_ + "/out.bin";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, kSize), 0);
  ASSERT_EQ(::close(fd), 0);
  struct stat sparse{};
  ASSERT_EQ(::stat(path.c_str(), &sparse), 0);
  ASSERT_LT(sparse.st_blocks * 512, kSize / 2);
  const std::string bytes = Payload(static_cast<std::size_t>(kSize));
  FailStepForTesting(Step::kCreate, EACCES);
  FailStepForTesting(Step::kWrite, EIO);
  std::string why;
  EXPECT_FALSE(platform::files::WriteWhole(path, bytes.data(), bytes.size(), &why));
  EXPECT_EQ(why, "cannot write " + path + ": Input/output error");
  struct stat after{};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_GE(after.st_blocks * 512, kSize);
  EXPECT_EQ(after.st_size, kSize);
  EXPECT_EQ(output_kinds::Read(path), std::string(static_cast<std::size_t>(kSize), '\0'));
}

// A saving child killed (SIGKILL) at random moments of its saves, the file
// unnamed while written: the file is always one of the two whole files.
// Nothing is left beside it but, for a kill between the link of the new
// file and its move over the earlier one, that one fixed name, which the
// next save removes.
TEST_F(WholeFileTest, SavesKilledAtAnyMomentLeaveNothingBeside) {
  const std::string a = Payload(200000), b = Payload(70000);
  fs::create_directories(scratch_);
  const std::string path = scratch_ + "/out.bin";
  ASSERT_TRUE(platform::files::WriteWhole(path, b.data(), b.size(), nullptr));
  const std::set<std::string> alone{"out.bin"}, linked{"out.bin", "out.bin.partwhole"};
  std::mt19937 rng(7);
  int bad = 0;
  for (int kill = 0; kill < 40 && bad < 3; ++kill) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
      for (int i = 0;; ++i) {
        const std::string& bytes = i % 2 == 0 ? a : b;
        platform::files::WriteWhole(path, bytes.data(), bytes.size(), nullptr);
      }
    ::usleep(static_cast<useconds_t>(500 + rng() % 5000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const std::string got = output_kinds::Read(path);
    const auto names = output_kinds::Listing(scratch_);
    if ((got != a && got != b) || (names != alone && names != linked)) {
      ++bad;
      std::string listed;
      for (const auto& n : names) listed += " " + n;
      ADD_FAILURE() << "after kill " << kill << ": " << got.size() << " bytes;" << listed;
    }
  }
  // One left by a kill between link and move (marked as the writer's while
  // it stands there) is another save's to remove; the file that takes the
  // name keeps no mark.
  const std::string left = scratch_ + "/out.bin.partwhole";
  output_kinds::Put(left, "left by a killed save");
  if (::setxattr(left.c_str(), "user.partwhole", "", 0, 0) != 0) GTEST_SKIP() << "no user attributes here";
  ASSERT_TRUE(platform::files::WriteWhole(path, a.data(), a.size(), nullptr));
  EXPECT_EQ(output_kinds::Read(path), a);
  EXPECT_EQ(output_kinds::Listing(scratch_), alone);
  EXPECT_LT(::getxattr(path.c_str(), "user.partwhole", nullptr, 0), 0);
}

// A termination signal (SIGTERM, SIGINT, SIGHUP) that ends a program while
// its new file stands named beside the output (a file system without
// unnamed files) removes that file: nothing is left beside the earlier one,
// the signal coming at any moment (while the file is being made too).
TEST_F(WholeFileTest, ATerminationSignalRemovesANamedNewFile) {
  const std::string big = Payload(256 << 10);
  std::mt19937 rng(11);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
    const std::string path = scratch_ + "/out.bin";
    output_kinds::Put(path, "earlier");
    int ended = 0;
    for (int round = 0; round < 30; ++round) {
      int ready[2];
      ASSERT_EQ(::pipe(ready), 0);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        FailStepForTesting(Step::kUnnamed, EOPNOTSUPP);
        ::close(ready[0]);
        static_cast<void>(::write(ready[1], "r", 1));
        for (;;) platform::files::WriteWhole(path, big.data(), big.size(), nullptr);
      }
      ::close(ready[1]);
      char c;
      ASSERT_EQ(::read(ready[0], &c, 1), 1);
      ::close(ready[0]);
      ::usleep(static_cast<useconds_t>(200 + rng() % 3000));
      ::kill(child, sig);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
      ended += WIFSIGNALED(status);
      const std::string got = output_kinds::Read(path);
      EXPECT_TRUE(got == "earlier" || got == big) << got.size();
      EXPECT_EQ(output_kinds::Listing(scratch_), std::set<std::string>{"out.bin"}) << "round " << round;
    }
    EXPECT_EQ(ended, 30);
  }
}

// A file of another owner, which this user may write but not give a new
// file to, stays its owner's: it is written where it stands. (Root gives
// the new file the earlier owner; a child takes another user's id.)
TEST_F(WholeFileTest, AFileOfAnotherOwnerStaysItsOwners) {
  const std::string bytes = Payload();
  fs::create_directories(scratch_);
  const std::string path = scratch_ + "/out.bin";
  output_kinds::Put(path, "earlier");
  ASSERT_EQ(::chmod(scratch_.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make another user's file here";
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  struct stat before{};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65533) != 0 || ::setuid(65533) != 0) ::_exit(3);
    std::string why;
    ::_exit(platform::files::WriteWhole(path, bytes.data(), bytes.size(), &why) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  struct stat after{};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, 65534u);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(output_kinds::Read(path), bytes);
  EXPECT_EQ(output_kinds::Listing(scratch_), std::set<std::string>{"out.bin"});
}

// Files written together: two names for one file (the same name, another
// spelling of it, a symlink, a hard link, a name yet to be made) are refused
// before anything is written; a failure on one of them keeps the other's
// earlier file.
TEST_F(WholeFileTest, TwoNamesForOneFileAreRefusedBeforeAnythingIsWritten) {
  const std::string a = Payload(100), b = Payload(200);
  const struct {
    const char* name;
    const char* first;
    const char* second;
    const char* setup;  // "link": second is a symlink to first; "hard": a hard link
  } cases[] = {
      {"the same name", "one", "one", ""},
      {"another spelling", "one", "./sub/../one", ""},
      {"a symlink", "one", "link", "link"},
      {"a hard link", "one", "hard", "hard"},
      {"a dangling symlink to the first", "one", "link", "link"},
  };
  for (const auto& c : cases) {
    for (bool earlier : {true, false}) {
      const bool dangling = std::string(c.name).find("dangling") != std::string::npos;
      if (dangling && earlier) continue;
      if (std::string(c.setup) == "hard" && !earlier) continue;
      SCOPED_TRACE(std::string(c.name) + (earlier ? ", earlier file" : ", no earlier file"));
      fs::remove_all(scratch_);
      fs::create_directories(scratch_ + "/sub");
      const std::string first = scratch_ + "/" + c.first, second = scratch_ + "/" + c.second;
      if (earlier) output_kinds::Put(first, "earlier");
      if (std::string(c.setup) == "link") ASSERT_EQ(::symlink(c.first, second.c_str()), 0);
      if (std::string(c.setup) == "hard") ASSERT_EQ(::link(first.c_str(), second.c_str()), 0);
      std::string why;
      EXPECT_FALSE(platform::files::WriteAllWhole({{first, a.data(), a.size()}, {second, b.data(), b.size()}}, &why));
      EXPECT_EQ(why, "cannot write " + second + ": the same file as " + first);
      if (earlier)
        EXPECT_EQ(output_kinds::Read(first), "earlier");
      else
        EXPECT_FALSE(fs::exists(first));
    }
  }
  // A device or a pipe named for both takes both, in their order.
  {
    std::string why;
    EXPECT_TRUE(platform::files::WriteAllWhole({{"/dev/null", a.data(), a.size()}, {"/dev/null", b.data(), b.size()}},
                                               &why))
        << why;
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
    const std::string fifo = scratch_ + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // The reader's end is open before the writer starts; both outputs fit
    // in the pipe, and are read once the writer is done.
    const int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    EXPECT_TRUE(platform::files::WriteAllWhole({{fifo, a.data(), a.size()}, {fifo, b.data(), b.size()}}, &why)) << why;
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(readEnd, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    ::close(readEnd);
    EXPECT_EQ(got, a + b);
  }
  // Two files indeed: both written, nothing left beside them.
  fs::remove_all(scratch_);
  fs::create_directories(scratch_);
  output_kinds::Put(scratch_ + "/one", "earlier");
  std::string why;
  ASSERT_TRUE(platform::files::WriteAllWhole(
      {{scratch_ + "/one", a.data(), a.size()}, {scratch_ + "/two", b.data(), b.size()}}, &why))
      << why;
  EXPECT_EQ(output_kinds::Read(scratch_ + "/one"), a);
  EXPECT_EQ(output_kinds::Read(scratch_ + "/two"), b);
  EXPECT_EQ(output_kinds::Listing(scratch_), (std::set<std::string>{"one", "two"}));
  // The second written straight into a pipe whose reader leaves after one
  // byte: the write fails (the program is not ended by SIGPIPE) and the
  // first keeps its earlier bytes.
  output_kinds::Put(scratch_ + "/one", "earlier");
  const std::string pipe = scratch_ + "/pipe", big = Payload(1 << 20);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    std::thread reader([&] {
      const int fd = ::open(pipe.c_str(), O_RDONLY);
      char c;
      if (fd >= 0 && ::read(fd, &c, 1) >= 0) ::close(fd);
    });
    std::string said;
    const bool ok = platform::files::WriteAllWhole(
        {{scratch_ + "/one", a.data(), a.size()}, {pipe, big.data(), big.size()}}, &said);
    reader.join();
    ::_exit(ok ? 1 : said == "cannot write " + pipe + ": Broken pipe" ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(output_kinds::Read(scratch_ + "/one"), "earlier");
  EXPECT_EQ(output_kinds::Listing(scratch_), (std::set<std::string>{"one", "pipe", "two"}));
}

// A name for a descriptor already open (a shell's redirection of standard
// output, named as /dev/fd/N, /proc/self/fd/N or /dev/stdout) is written
// into the open file at the stream's position, never replaced by a new file.
TEST_F(WholeFileTest, ANameForAnOpenDescriptorWritesIntoItsFile) {
  const std::string bytes = Payload();
  for (const char* form : {"/dev/fd/%d", "/proc/self/fd/%d", "/dev/stdout", "a symlink to /dev/stdout"}) {
    SCOPED_TRACE(form);
    output_kinds::Writer w = Direct(bytes);
    const std::string scratch = scratch_;
    w.writeOnto = [&, form](int fd) {
      output_kinds::Outcome out;
      const bool onStdout = std::string(form).find("stdout") != std::string::npos;
      std::string name = "/dev/stdout";
      if (!onStdout) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, form, fd);
        name = buffer;
      } else if (form[0] == 'a') {
        name = scratch + "/to_stdout";
        fs::remove(name);
        fs::create_symlink("/dev/stdout", name);
      }
      std::fflush(stdout);
      const int saved = onStdout ? ::dup(1) : -1;
      if (onStdout) ::dup2(fd, 1);
      out.ok = platform::files::WriteWhole(name, bytes.data(), bytes.size(), &out.said);
      if (onStdout) {
        ::dup2(saved, 1);
        ::close(saved);
      }
      return out;
    };
    output_kinds::CheckOpenStreams(w, scratch_ + "/streams");
  }
  // A write that fails on an appending stream gives back what it added; a
  // descriptor open only for reading is refused.
  fs::create_directories(scratch_);
  const std::string path = scratch_ + "/appended";
  output_kinds::Put(path, "earlier");
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  FailStepForTesting(Step::kWrite, EIO);
  std::string why;
  const std::string name = "/dev/fd/" + std::to_string(fd);
  EXPECT_FALSE(platform::files::WriteWhole(name, bytes.data(), bytes.size(), &why));
  EXPECT_EQ(why, "cannot write " + name + ": Input/output error");
  FailStepForTesting(Step::kWrite, 0);
  ::close(fd);
  EXPECT_EQ(output_kinds::Read(path), "earlier");
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(platform::files::WriteWhole("/proc/self/fd/" + std::to_string(fd), bytes.data(), bytes.size(), &why));
  EXPECT_EQ(why, "cannot write /proc/self/fd/" + std::to_string(fd) + ": Bad file descriptor");
  ::close(fd);
  EXPECT_EQ(output_kinds::Read(path), "earlier");
  EXPECT_EQ(output_kinds::Listing(scratch_), (std::set<std::string>{"appended", "streams", "to_stdout"}));
}

// A stream that a parent process set non-blocking (a pipe to a slow
// reader): the writer waits for room rather than failing part-way.
TEST_F(WholeFileTest, ANonBlockingStreamTakesEveryByte) {
  const std::string bytes = Payload(1 << 20);
  for (const char* form : {"/dev/fd/", "/proc/self/fd/"}) {
    SCOPED_TRACE(form);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK), 0);
    std::string got;
    std::thread reader([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      char buffer[4096];
      for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) != 0;)
        if (n > 0)
          got.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR)
          break;
    });
    std::string why;
    const bool ok = platform::files::WriteWhole(form + std::to_string(ends[1]), bytes.data(), bytes.size(), &why);
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    EXPECT_TRUE(ok) << why;
    EXPECT_TRUE(got == bytes) << "read " << got.size() << " of " << bytes.size() << " bytes";
  }
}

// A descriptor open for reading and writing at a position inside or past
// the end of its file: the bytes go there, and the stream's position
// follows them. Over a file-size limit the write fails and the file keeps
// its earlier bytes and length.
TEST_F(WholeFileTest, ADescriptorAtAnyPositionKeepsItsFileWhenTheWriteFails) {
  const std::string earlier(300, 'e');
  const std::string bytes = Payload(12345);
  const struct {
    off_t at;
    rlim_t limit;  // 0: none
  } cases[] = {{0, 0}, {3, 0}, {300, 0}, {1000, 0}, {0, 4096}, {3, 4096}, {299, 4096}, {300, 4096}, {1000, 4096}};
  fs::create_directories(scratch_);
  const std::string path = scratch_ + "/file";
  for (const auto& c : cases) {
    SCOPED_TRACE("at " + std::to_string(c.at) + ", limit " + std::to_string(c.limit));
    output_kinds::Put(path, earlier);
    const pid_t child = ::fork();
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_DFL);
      const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0 || ::lseek(fd, c.at, SEEK_SET) != c.at) ::_exit(3);
      if (c.limit != 0) {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = c.limit;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
      }
      std::string why;
      const bool ok = platform::files::WriteWhole("/dev/fd/" + std::to_string(fd), bytes.data(), bytes.size(), &why);
      if (ok != (c.limit == 0)) ::_exit(1);
      if (!ok && why != "cannot write /dev/fd/" + std::to_string(fd) + ": File too large") ::_exit(1);
      // The stream stands after the bytes, or where it stood.
      const off_t expected = ok ? c.at + static_cast<off_t>(bytes.size()) : c.at;
      ::_exit(::lseek(fd, 0, SEEK_CUR) == expected ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    std::string expected = earlier;
    if (c.limit == 0) {
      if (expected.size() < static_cast<std::size_t>(c.at)) expected.resize(static_cast<std::size_t>(c.at), '\0');
      expected.replace(static_cast<std::size_t>(c.at), std::min(bytes.size(), expected.size() - static_cast<std::size_t>(c.at)), bytes);
    }
    const std::string got = output_kinds::Read(path);
    EXPECT_TRUE(got == expected) << "holds " << got.size() << " bytes, not " << expected.size();
  }
  EXPECT_EQ(output_kinds::Listing(scratch_), std::set<std::string>{"file"});
}

// Writers on two threads at once into one stream at its end (standard
// output sent to a file by ">"): each write follows the last, none lands
// over another.
TEST_F(WholeFileTest, WritersOnTwoThreadsIntoOneStream) {
  fs::create_directories(scratch_);
  const std::string path = scratch_ + "/stream";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string name = "/dev/fd/" + std::to_string(fd);
  const std::string payloads[2] = {std::string(5000, 'a'), std::string(5000, 'b')};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        if (!platform::files::WriteWhole(name, payloads[t].data(), payloads[t].size(), nullptr)) ++failures;
    });
  for (std::thread& t : threads) t.join();
  ::close(fd);
  EXPECT_EQ(failures.load(), 0);
  const std::string got = output_kinds::Read(path);
  ASSERT_EQ(got.size(), 100u * 5000);
  int whole = 0;
  for (std::size_t at = 0; at < got.size(); at += 5000)
    whole += got.compare(at, 5000, payloads[0]) == 0 || got.compare(at, 5000, payloads[1]) == 0;
  EXPECT_EQ(whole, 100);
}

// Writers on two threads at once, each replacing its own file in one
// folder, then both replacing one file (two games saving at once), the new
// files unnamed and named: every write is whole, and nothing is left beside.
TEST_F(WholeFileTest, WritersOnTwoThreadsAtOnce) {
  for (const int unnamedRefused : {0, EOPNOTSUPP}) {
    SCOPED_TRACE(unnamedRefused ? "named new files" : "unnamed new files");
    FailStepForTesting(Step::kUnnamed, unnamedRefused);
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
    std::atomic<int> failures{0};
    auto twice = [&](auto work) {
      std::vector<std::thread> threads;
      for (int t = 0; t < 2; ++t) threads.emplace_back(work, t);
      for (std::thread& t : threads) t.join();
    };
    twice([&](int t) {
      const std::string bytes = Payload(5000 + t);
      for (int i = 0; i < 50; ++i)
        if (!platform::files::WriteWhole(scratch_ + "/file" + std::to_string(t), bytes.data(), bytes.size(), nullptr))
          ++failures;
    });
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(output_kinds::Read(scratch_ + "/file0"), Payload(5000));
    EXPECT_EQ(output_kinds::Read(scratch_ + "/file1"), Payload(5001));
    EXPECT_EQ(output_kinds::Listing(scratch_), (std::set<std::string>{"file0", "file1"}));
    twice([&](int t) {
      const std::string bytes = Payload(7000 + t);
      for (int i = 0; i < 50; ++i)
        if (!platform::files::WriteWhole(scratch_ + "/same", bytes.data(), bytes.size(), nullptr)) ++failures;
    });
    EXPECT_EQ(failures.load(), 0);
    const std::string same = output_kinds::Read(scratch_ + "/same");
    EXPECT_TRUE(same == Payload(7000) || same == Payload(7001)) << same.size();
    EXPECT_EQ(output_kinds::Listing(scratch_), (std::set<std::string>{"file0", "file1", "same"}));
  }
}

}  // namespace

namespace {

// Runs body in a child that a stuck write cannot hold up: true when the
// child ended by itself, with status 0, within the seconds given.
bool EndsInChild(int seconds, const std::function<bool()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(static_cast<unsigned>(seconds));
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What already stands at the name a replacing save links its new file under
// before the move (OUT.partwhole) is not the writer's unless the writer left
// it: a user's own file of that name, a folder, a link, another user's file
// in a sticky folder are all left as they are, and the save succeeds beside
// them.
TEST_F(WholeFileTest, WhatStandsAtTheNameBesideIsLeftAlone) {
  const std::string bytes = Payload();
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    std::function<bool(const std::string&)> still;
  };
  const Case cases[] = {
      {"the user's own file",
       [](const std::string& at) { output_kinds::Put(at, "the user's own"); },
       [](const std::string& at) { return output_kinds::Read(at) == "the user's own"; }},
      {"a folder with a file in it",
       [](const std::string& at) {
         fs::create_directories(at);
         output_kinds::Put(at + "/inside", "inside");
       },
       [](const std::string& at) { return output_kinds::Read(at + "/inside") == "inside"; }},
      {"a symbolic link",
       [](const std::string& at) { fs::create_symlink("elsewhere", at); },
       [](const std::string& at) { return fs::is_symlink(at) && fs::read_symlink(at) == "elsewhere"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
    const std::string path = scratch_ + "/out.bin", beside = path + ".partwhole";
    output_kinds::Put(path, "earlier");
    c.make(beside);
    std::string why;
    EXPECT_TRUE(platform::files::WriteWhole(path, bytes.data(), bytes.size(), &why)) << why;
    EXPECT_TRUE(output_kinds::Read(path) == bytes);
    EXPECT_TRUE(c.still(beside));
    EXPECT_EQ(output_kinds::Listing(scratch_), (std::set<std::string>{"out.bin", "out.bin.partwhole"}));
  }
  // Another user's file of that name in a folder anyone may write (sticky):
  // this user may not remove it.
  if (::geteuid() == 0) {
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
    ASSERT_EQ(::chmod(scratch_.c_str(), 01777), 0);
    const std::string path = scratch_ + "/out.bin", beside = path + ".partwhole";
    output_kinds::Put(path, "earlier");
    output_kinds::Put(beside, "another user's");
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(EndsInChild(20, [&] {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) return false;
      return platform::files::WriteWhole(path, bytes.data(), bytes.size(), nullptr);
    }));
    EXPECT_TRUE(output_kinds::Read(path) == bytes);
    EXPECT_EQ(output_kinds::Read(beside), "another user's");
    EXPECT_EQ(output_kinds::Listing(scratch_), (std::set<std::string>{"out.bin", "out.bin.partwhole"}));
  }
}

// A folder another program holds locked (flock) while a file in it is
// replaced: the save neither waits for it nor fails, and leaves nothing.
TEST_F(WholeFileTest, AFolderLockedByAnotherProgramHoldsNoSaveUp) {
  const std::string bytes = Payload();
  for (const int unnamedRefused : {0, EOPNOTSUPP}) {
    SCOPED_TRACE(unnamedRefused ? "named new files" : "unnamed new files");
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
    const std::string path = scratch_ + "/out.bin";
    output_kinds::Put(path, "earlier");
    const int held = ::open(scratch_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_TRUE(EndsInChild(20, [&] {
      FailStepForTesting(Step::kUnnamed, unnamedRefused);
      return platform::files::WriteWhole(path, bytes.data(), bytes.size(), nullptr);
    }));
    ::close(held);
    EXPECT_TRUE(output_kinds::Read(path) == bytes);
    EXPECT_EQ(output_kinds::Listing(scratch_), std::set<std::string>{"out.bin"});
  }
}

// Where no name can be given to an unnamed file through /proc (a /proc that
// is not the kernel's, a policy against such links), every kind of name and
// every full disk go the road of a named new file, from the first save on.
TEST_F(WholeFileTest, WhereUnnamedFilesCannotBeLinkedEveryRoadStillHolds) {
  for (const int refused : {ENOENT, EPERM}) {
    SCOPED_TRACE(std::strerror(refused));
    FailStepForTesting(Step::kLink, refused);
    output_kinds::CheckEveryKind(Direct(Payload()), scratch_);
    output_kinds::CheckFullDisks(Direct(Payload()), scratch_, true);
    FailStepForTesting(Step::kLink, 0);
  }
  // The first save that finds the link refused replaces the file all the same.
  fs::remove_all(scratch_);
  fs::create_directories(scratch_);
  const std::string path = scratch_ + "/out.bin", bytes = Payload();
  output_kinds::Put(path, "earlier");
  FailStepForTesting(Step::kLink, ENOENT);
  std::string why;
  EXPECT_TRUE(platform::files::WriteWhole(path, bytes.data(), bytes.size(), &why)) << why;
  EXPECT_TRUE(output_kinds::Read(path) == bytes);
  EXPECT_EQ(output_kinds::Listing(scratch_), std::set<std::string>{"out.bin"});
}

// A link refused as /proc would refuse it, where the named road then fails
// as well (the folder gone meanwhile, a lost write), does not show that
// /proc refuses links: later saves still make their new files unnamed. The
// second save's link fails the way a folder would (EMLINK), which only the
// road of an unnamed file meets.
TEST_F(WholeFileTest, ARefusedLinkWhoseNamedRoadFailsTooKeepsUnnamedFiles) {
  fs::create_directories(scratch_);
  const std::string path = scratch_ + "/out.bin", bytes = Payload();
  output_kinds::Put(path, "earlier");
  FailStepForTesting(Step::kLink, ENOENT);
  FailStepForTesting(Step::kClose, EIO);
  EXPECT_FALSE(platform::files::WriteWhole(path, bytes.data(), bytes.size(), nullptr));
  FailStepForTesting(Step::kClose, 0);
  FailStepForTesting(Step::kLink, EMLINK);
  std::string why;
  EXPECT_FALSE(platform::files::WriteWhole(path, bytes.data(), bytes.size(), &why));
  EXPECT_EQ(why, "cannot write " + path + ": " + std::strerror(EMLINK));
  EXPECT_TRUE(output_kinds::Read(path) == "earlier");
  EXPECT_EQ(output_kinds::Listing(scratch_), std::set<std::string>{"out.bin"});
}

// Two programs saving one file at once (two games ending together), both
// killed at random moments: the file is always one of their whole files,
// and nothing is left beside it but the one fixed name a kill between link
// and move leaves.
TEST_F(WholeFileTest, TwoProgramsSavingOneFileKilledAtAnyMoment) {
  const std::string a = Payload(150000), b = Payload(90000);
  fs::create_directories(scratch_);
  const std::string path = scratch_ + "/out.bin";
  ASSERT_TRUE(platform::files::WriteWhole(path, b.data(), b.size(), nullptr));
  const std::set<std::string> alone{"out.bin"}, linked{"out.bin", "out.bin.partwhole"};
  std::mt19937 rng(5);
  int bad = 0;
  for (int round = 0; round < 40 && bad < 3; ++round) {
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
      children[c] = ::fork();
      ASSERT_GE(children[c], 0);
      if (children[c] == 0) {
        const std::string& bytes = c == 0 ? a : b;
        for (;;) platform::files::WriteWhole(path, bytes.data(), bytes.size(), nullptr);
      }
    }
    ::usleep(static_cast<useconds_t>(1000 + rng() % 8000));
    for (const pid_t child : children) ::kill(child, SIGKILL);
    for (const pid_t child : children) ::waitpid(child, nullptr, 0);
    const std::string got = output_kinds::Read(path);
    const auto names = output_kinds::Listing(scratch_);
    if ((got != a && got != b) || (names != alone && names != linked)) {
      ++bad;
      std::string listed;
      for (const auto& n : names) listed += " " + n;
      ADD_FAILURE() << "after round " << round << ": " << got.size() << " bytes;" << listed;
    }
  }
}

// The same in a program of several threads, where the signal may be taken
// by a thread other than the one writing.
TEST_F(WholeFileTest, ATerminationSignalRemovesANamedNewFileInAProgramOfThreads) {
  const std::string big = Payload(64 << 10);
  std::mt19937 rng(13);
  fs::remove_all(scratch_);
  fs::create_directories(scratch_);
  const std::string path = scratch_ + "/out.bin";
  output_kinds::Put(path, "earlier");
  int left = 0;
  for (int round = 0; round < 100 && left < 3; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      FailStepForTesting(Step::kUnnamed, EOPNOTSUPP);
      for (int t = 0; t < 3; ++t)
        std::thread([] {
          for (;;) ::pause();
        }).detach();
      ::close(ready[0]);
      static_cast<void>(::write(ready[1], "r", 1));
      for (;;) platform::files::WriteWhole(path, big.data(), big.size(), nullptr);
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(100 + rng() % 2000));
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    const auto names = output_kinds::Listing(scratch_);
    if (names != std::set<std::string>{"out.bin"}) {
      ++left;
      std::string listed;
      for (const auto& n : names) listed += " " + n;
      ADD_FAILURE() << "round " << round << ":" << listed;
      for (const auto& n : names)
        if (n != "out.bin") fs::remove(scratch_ + "/" + n);
    }
  }
}

// A thread with descriptors of its own (unshare of its file table) names
// its own new file, not the file the program's first thread holds under
// the same number.
TEST_F(WholeFileTest, AThreadWithItsOwnDescriptorsNamesItsOwnFile) {
  fs::create_directories(scratch_);
  const std::string path = scratch_ + "/out.bin", decoy = scratch_ + "/decoy", bytes = Payload();
  output_kinds::Put(path, "earlier");
  output_kinds::Put(decoy, "the first thread's file");
  EXPECT_TRUE(EndsInChild(20, [&] {
    int unshared[2], opened[2];
    if (::pipe(unshared) != 0 || ::pipe(opened) != 0) return false;
    bool ok = false;
    std::thread writer([&] {
      if (::unshare(CLONE_FILES) != 0) return;
      char c = 'u';
      static_cast<void>(::write(unshared[1], &c, 1));
      if (::read(opened[0], &c, 1) != 1) return;
      ok = platform::files::WriteWhole(path, bytes.data(), bytes.size(), nullptr);
    });
    char c;
    if (::read(unshared[0], &c, 1) != 1) return false;
    // The lowest free number here, the same one the writer's table has free.
    const int held = ::open(decoy.c_str(), O_RDONLY);
    static_cast<void>(::write(opened[1], "o", 1));
    writer.join();
    ::close(held);
    return ok;
  }));
  EXPECT_TRUE(output_kinds::Read(path) == bytes) << output_kinds::Read(path).substr(0, 40);
  EXPECT_EQ(output_kinds::Read(decoy), "the first thread's file");
}

}  // namespace
