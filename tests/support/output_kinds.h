// Every kind of output name a writer may be given, and every way a disk can
// refuse its bytes, checked for any writer (a tool run as a program, a
// picture save, the whole-file writer itself): where the bytes went, what
// became of the name, what the writer said, and what was left beside it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>

namespace output_kinds {

struct Outcome {
  bool ok = false;
  std::string said;  // what the writer reported, as the test compares it
};

struct Writer {
  // Writes into folder the file name (a path below folder).
  std::function<Outcome(const std::string& folder, const std::string& name)> write;
  std::string name;       // the file the writer makes in its folder
  bool nameFree = false;  // it writes any name it is given
  // What it says when the disk refuses: path is folder/name.
  std::function<std::string(const std::string& path, const std::string& reason)> says;
  // The bytes it writes under name, when known without a run of its own (a
  // slow maker): its rows then find nothing left beside by the writer's
  // names for new files, rather than against a reference run's listing.
  std::string bytes;
  // Writes with its output named after the open descriptor fd (/dev/stdout
  // with fd as standard output, /dev/fd/N, /proc/self/fd/N): a shell's
  // redirection of the writer's output. Empty: it takes no output name.
  std::function<Outcome(int fd)> writeOnto;
};

inline std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The names in a folder, leaving out those a road filled the disk with.
inline std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("fill", 0) != 0) names.insert(n);
  }
  return names;
}

inline std::string FolderOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

// A writer's output in every kind of name: a new name, an earlier file with
// its own mode and owner, an earlier file with a second hard link, a symlink
// to a file in another folder, a dangling symlink, a FIFO with a reader, a
// character device node, and a name as long as the file system allows.
// The rows' names, for a caller that runs one at a time (only).
inline const char* const kKinds[] = {"new", "earlier", "hard_link", "symlink", "dangling", "fifo", "device", "longest"};

inline void CheckEveryKind(const Writer& writer, const std::string& scratch, const std::string& only = "") {
  namespace fs = std::filesystem;
  fs::remove_all(scratch);
  const std::string leaf = fs::path(writer.name).filename().string();
  std::string bytes = writer.bytes;
  std::set<std::string> listing;
  if (bytes.empty()) {
    fs::create_directories(scratch + "/reference");
    ASSERT_TRUE(writer.write(scratch + "/reference", writer.name).ok);
    bytes = Read(scratch + "/reference/" + writer.name);
    ASSERT_FALSE(bytes.empty());
    listing = Listing(FolderOf(scratch + "/reference/" + writer.name));
  }
  auto run = [&](const char* kind) { return only.empty() || only == kind; };
  // What the folder holds is what the reference run left there; or, with
  // no reference, the name itself and no new file of the writer's left.
  auto expectNothingBeside = [&](const std::string& f) {
    const std::set<std::string> now = Listing(f);
    if (writer.bytes.empty()) {
      EXPECT_EQ(now, listing);
      return;
    }
    EXPECT_EQ(now.count(leaf), 1u);
    for (const std::string& n : now)
      EXPECT_TRUE(n.find(".part") == std::string::npos && n.find(".old") == std::string::npos) << n << " left beside";
  };
  int row = 0;
  // A fresh folder for the row, with the name's own subfolders.
  auto folder = [&](const std::string& kind) {
    const std::string f = scratch + "/" + std::to_string(++row) + "_" + kind;
    fs::create_directories(FolderOf(f + "/" + writer.name));
    fs::create_directories(f + "_other");
    return f;
  };
  // A maker of fixed names wrote its reference under a new name already.
  if (writer.nameFree && run("new")) {
    SCOPED_TRACE("new name");
    const std::string f = folder("new");
    EXPECT_TRUE(writer.write(f, writer.name).ok);
    EXPECT_EQ(Read(f + "/" + writer.name), bytes);
    expectNothingBeside(FolderOf(f + "/" + writer.name));
  }
  // A maker of many fixed names (slow to run) meets the rows where names
  // differ in kind; an earlier file's mode, owner and hard links are the
  // shared writer's, met through the tools that take any name.
  if (writer.nameFree && run("earlier")) {
    SCOPED_TRACE("earlier file with its mode and owner");
    const std::string f = folder("earlier"), path = f + "/" + writer.name;
    Put(path, "earlier");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    EXPECT_TRUE(writer.write(f, writer.name).ok);
    struct stat st{};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
      EXPECT_EQ(st.st_uid, 65534u);
    }
    EXPECT_EQ(Read(path), bytes);
    expectNothingBeside(FolderOf(path));
  }
  if (writer.nameFree && run("hard_link")) {
    SCOPED_TRACE("earlier file with a second hard link");
    const std::string f = folder("hard_link"), path = f + "/" + writer.name;
    Put(path, "earlier");
    ASSERT_EQ(::link(path.c_str(), (f + "_other/second").c_str()), 0);
    EXPECT_TRUE(writer.write(f, writer.name).ok);
    EXPECT_EQ(Read(path), bytes);
    EXPECT_EQ(Read(f + "_other/second"), bytes);
    expectNothingBeside(FolderOf(path));
  }
  // The link's text as a relative path from the name's folder.
  std::string up = "../";
  for (char c : writer.name) up += c == '/' ? "../" : "";
  for (bool dangling : {false, true}) {
    if (!run(dangling ? "dangling" : "symlink")) continue;
    SCOPED_TRACE(dangling ? "dangling symlink" : "symlink to a file in another folder");
    const std::string f = folder(dangling ? "dangling" : "symlink"), path = f + "/" + writer.name;
    const std::string real = f + "_other/real", text = up + fs::path(f).filename().string() + "_other/real";
    if (!dangling) Put(real, "earlier");
    ASSERT_EQ(::symlink(text.c_str(), path.c_str()), 0);
    EXPECT_TRUE(writer.write(f, writer.name).ok);
    struct stat st{};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
    EXPECT_EQ(fs::read_symlink(path).string(), text);
    EXPECT_EQ(Read(real), bytes);
    expectNothingBeside(FolderOf(path));
    EXPECT_EQ(Listing(f + "_other"), std::set<std::string>{"real"});
  }
  if (run("fifo")) {
    SCOPED_TRACE("FIFO with a reader");
    const std::string f = folder("fifo"), path = f + "/" + writer.name;
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    // The reader's end is opened before the writer starts; it then reads
    // until every writer has gone. Once the writer is done the test opens
    // the FIFO itself for writing once, even if its name now stands for
    // another file: a writer that never opened it would leave the reader
    // waiting for ever.
    const int readEnd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    std::string got;
    std::thread reader([&] {
      char buffer[65536];
      for (;;) {
        pollfd p{readEnd, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
        const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
      }
    });
    const Outcome out = writer.write(f, writer.name);
    const int end = ::open(("/proc/self/fd/" + std::to_string(readEnd)).c_str(), O_WRONLY | O_NONBLOCK);
    if (end >= 0) ::close(end);
    reader.join();
    ::close(readEnd);
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes);
    struct stat st{};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
    expectNothingBeside(FolderOf(path));
  }
  if (run("device")) {
    SCOPED_TRACE("character device node");
    const std::string f = folder("device"), path = f + "/" + writer.name;
    // The null device's numbers: what is written goes nowhere.
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
      std::printf("[ note ] no device node can be made here (%s); that row is left out\n", std::strerror(errno));
    } else {
      EXPECT_TRUE(writer.write(f, writer.name).ok);
      struct stat st{};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device node was replaced";
      expectNothingBeside(FolderOf(path));
    }
  }
  if (writer.nameFree && run("longest")) {
    const std::string f = folder("longest");
    const long nameMax = ::pathconf(f.c_str(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 16);
    // Multibyte characters up to the limit, so that a shortened temporary
    // name has a character to cut.
    std::string name;
    while (name.size() + 3 <= static_cast<std::size_t>(nameMax)) name += "\xE3\x81\x82";
    name.append(static_cast<std::size_t>(nameMax) - name.size(), 'n');
    for (bool earlier : {false, true}) {
      SCOPED_TRACE(std::string("name of ") + std::to_string(name.size()) + " bytes" +
                   (earlier ? ", earlier file" : ""));
      if (earlier) Put(f + "/" + name, "earlier");
      EXPECT_TRUE(writer.write(f, name).ok);
      EXPECT_EQ(Read(f + "/" + name), bytes);
      EXPECT_EQ(Listing(f), std::set<std::string>{name});
    }
  }
}

// The output named after a descriptor already open, in each kind a shell
// opens one: a regular file by ">" (with a second hard link) and by ">>",
// a file through a symlink, a pipe and a device. The bytes go into the
// open file at the stream's position, as a plain open of the name would:
// the stream still leads to the file afterwards (what it writes next comes
// after them) and nothing new is left in the folder. A writer that prints
// to its standard output after its file may add its own text after the
// bytes.
inline const char* const kStreams[] = {"truncated", "appended", "symlink", "pipe", "nonblocking", "device"};

inline void CheckOpenStreams(const Writer& writer, const std::string& scratch, const std::string& only = "") {
  namespace fs = std::filesystem;
  fs::remove_all(scratch);
  std::string bytes = writer.bytes;
  if (bytes.empty()) {
    fs::create_directories(scratch + "/reference");
    ASSERT_TRUE(writer.write(scratch + "/reference", writer.name).ok);
    bytes = Read(scratch + "/reference/" + writer.name);
    ASSERT_FALSE(bytes.empty());
  }
  auto run = [&](const char* kind) { return only.empty() || only == kind; };
  // What the file holds: the earlier text, the bytes, perhaps the writer's
  // own printed text, and the stream's next words.
  auto expectHolds = [&](const std::string& path, const std::string& earlier) {
    const std::string got = Read(path);
    // Compared whole, without printing a binary file's bytes.
    EXPECT_TRUE(got.size() >= earlier.size() + bytes.size() + 5 &&
                got.compare(0, earlier.size() + bytes.size(), earlier + bytes) == 0)
        << "holds " << got.size() << " bytes, not the earlier " << earlier.size() << " and the writer's "
        << bytes.size();
    EXPECT_EQ(got.size() >= 5 ? got.substr(got.size() - 5) : got, "next\n") << "the stream lost its file";
  };
  auto next = [](int fd) { ASSERT_EQ(::write(fd, "next\n", 5), 5); };
  for (bool append : {false, true}) {
    if (!run(append ? "appended" : "truncated")) continue;
    SCOPED_TRACE(append ? "regular file by >>" : "regular file by > with a second hard link");
    const std::string f = scratch + (append ? "/appended" : "/truncated"), path = f + "/out";
    fs::create_directories(f);
    fs::create_directories(f + "_other");
    Put(path, "earlier text, longer than a line\n");
    if (!append) {
      ASSERT_EQ(::link(path.c_str(), (f + "_other/second").c_str()), 0);
    }
    struct stat before{};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (append ? O_APPEND : O_TRUNC));
    ASSERT_GE(fd, 0);
    const Outcome out = writer.writeOnto(fd);
    EXPECT_TRUE(out.ok) << out.said;
    next(fd);
    ::close(fd);
    struct stat after{};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    const std::string earlier = append ? "earlier text, longer than a line\n" : "";
    expectHolds(path, earlier);
    if (!append) expectHolds(f + "_other/second", earlier);
    EXPECT_EQ(Listing(f), std::set<std::string>{"out"});
  }
  if (run("symlink")) {
    SCOPED_TRACE("regular file by > through a symlink");
    const std::string f = scratch + "/symlink";
    fs::create_directories(f);
    Put(f + "/real", "earlier");
    ASSERT_EQ(::symlink("real", (f + "/link").c_str()), 0);
    const int fd = ::open((f + "/link").c_str(), O_WRONLY | O_CLOEXEC | O_TRUNC);
    ASSERT_GE(fd, 0);
    const Outcome out = writer.writeOnto(fd);
    EXPECT_TRUE(out.ok) << out.said;
    next(fd);
    ::close(fd);
    EXPECT_TRUE(fs::is_symlink(f + "/link"));
    expectHolds(f + "/real", "");
    EXPECT_EQ(Listing(f), (std::set<std::string>{"link", "real"}));
  }
  // The pipe a second time made non-blocking (as another program sharing
  // it may leave it) and filled by earlier text, its reader coming late.
  for (bool nonBlocking : {false, true}) {
    if (!run(nonBlocking ? "nonblocking" : "pipe")) continue;
    SCOPED_TRACE(nonBlocking ? "non-blocking pipe, full" : "pipe");
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    std::string earlier, got;
    int waiting = 0;  // what the pipe holds before the writer comes
    if (nonBlocking) {
      ASSERT_EQ(::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK), 0);
      const std::string block(512, 'f');
      while (::write(ends[1], block.data(), block.size()) == static_cast<ssize_t>(block.size())) earlier += block;
      // A page of room, so that the writer's first bytes go in and the next wait.
      got.resize(4096);
      ASSERT_EQ(::read(ends[0], got.data(), got.size()), 4096);
      waiting = static_cast<int>(earlier.size()) - 4096;
    }
    std::thread reader([&] {
      // Read on only once the writer has met the full pipe (or after a while).
      for (int i = 0; nonBlocking && i < 1000; ++i) {
        int queued = 0;
        if (::ioctl(ends[0], FIONREAD, &queued) != 0 || queued > waiting) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      char buffer[65536];
      for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) != 0;)
        if (n > 0)
          got.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR)
          break;
    });
    const Outcome out = writer.writeOnto(ends[1]);
    if (nonBlocking) ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) & ~O_NONBLOCK);
    next(ends[1]);
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    EXPECT_TRUE(out.ok) << out.said;
    EXPECT_TRUE(got.compare(0, earlier.size() + bytes.size(), earlier + bytes) == 0) << "read " << got.size() << " bytes";
    EXPECT_EQ(got.size() >= 5 ? got.substr(got.size() - 5) : got, "next\n");
  }
  if (run("device")) {
    SCOPED_TRACE("device");
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const Outcome out = writer.writeOnto(fd);
    ::close(fd);
    EXPECT_TRUE(out.ok) << out.said;
  }
}

enum class Road { kFileSizeLimit, kFullDisk, kNoFreeInode, kInPlaceOverLimit };

// In a child of its own (a limit, a mount, a user of its own), the writer
// meets a disk that refuses its bytes where an earlier file stands. The
// child reports what it found; "" when the road cannot be built here.
inline std::string RunRoad(const Writer& writer, const std::string& scratch, Road road) {
  namespace fs = std::filesystem;
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    auto report = [&](const std::string& text) {
      if (::write(pipeFds[1], text.data(), text.size()) < 0) ::_exit(2);
      ::_exit(0);
    };
    ::signal(SIGXFSZ, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    const std::string folder = scratch + "/disk", path = folder + "/" + writer.name;
    fs::create_directories(folder);
    if (road == Road::kFullDisk || road == Road::kNoFreeInode) {
      if (::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) report("");
        Put("/proc/self/setgroups", "deny");
        Put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        Put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
      }
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) report("");
      const char* options = road == Road::kFullDisk ? "size=64k" : "nr_inodes=16";
      if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options) != 0) report("");
    }
    fs::create_directories(FolderOf(path));
    Put(path, "earlier");
    if (road == Road::kFullDisk) {
      std::ofstream fill(folder + "/fill", std::ios::binary);
      const std::string block(4096, 'f');
      while (fill.write(block.data(), block.size())) {
      }
    } else if (road == Road::kNoFreeInode) {
      for (int i = 0;; ++i) {
        const int fd = ::open((folder + "/fill" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) break;
        ::close(fd);
      }
    } else if (road == Road::kInPlaceOverLimit) {
      // A folder that takes no new file, written by a user who may write the
      // earlier file but not the folder; the new bytes pass the size limit.
      ::chmod(path.c_str(), 0666);
      for (std::string f = FolderOf(path); f.size() >= folder.size(); f = FolderOf(f)) ::chmod(f.c_str(), 0555);
      for (std::string f = scratch; f != "/" && !f.empty(); f = FolderOf(f)) {
        struct stat st{};
        if (::stat(f.c_str(), &st) == 0) ::chmod(f.c_str(), st.st_mode | 0111);
      }
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) report("");
    }
    if (road == Road::kFileSizeLimit || road == Road::kInPlaceOverLimit) {
      rlimit limit{};
      ::getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = road == Road::kFileSizeLimit ? 0 : 4096;
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    const Outcome out = writer.write(folder, writer.name);
    std::string listing;
    for (const std::string& n : Listing(FolderOf(path))) listing += n + " ";
    report(std::string(out.ok ? "ok" : "failed") + "; said: " + out.said + "; holds: " + Read(path) +
           "; listing: " + listing);
  }
  ::close(pipeFds[1]);
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child ended with status " + std::to_string(status);
  return got;
}

// The full disk in each of its forms: the writer fails with the reason and
// the earlier file keeps its bytes, with nothing left beside it.
// only: the one road to take (its name below), or every one.
inline void CheckFullDisks(const Writer& writer, const std::string& scratch, bool inPlace, const std::string& only = "") {
  const struct {
    const char* name;
    Road road;
    const char* reason;
  } roads[] = {
      {"file size limit", Road::kFileSizeLimit, "File too large"},
      {"full disk", Road::kFullDisk, "No space left on device"},
      {"no free inode", Road::kNoFreeInode, "No space left on device"},
      {"in place, over a file size limit", Road::kInPlaceOverLimit, "File too large"},
  };
  for (const auto& r : roads) {
    if (r.road == Road::kInPlaceOverLimit && !inPlace) continue;
    if (!only.empty() && only != r.name) continue;
    SCOPED_TRACE(r.name);
    const std::string got = RunRoad(writer, scratch, r.road);
    if (got.empty()) {
      std::printf("[ note ] the road \"%s\" cannot be built here; left out\n", r.name);
      continue;
    }
    const std::string path = scratch + "/disk/" + writer.name;
    EXPECT_EQ(got, "failed; said: " + writer.says(path, r.reason) + "; holds: earlier; listing: " +
                       std::filesystem::path(writer.name).filename().string() + " ");
  }
}

}  // namespace output_kinds
