/*
 * Checks that IsPrivateDirectory accepts an owner-only directory and nothing else. It refuses a
 * world-writable directory, a symlink to a private directory, a plain file and a missing path. The
 * runtime directory used for lock files must itself pass the check.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/kernel/named_lock.h"

namespace {

// Lock files are only kept where nobody else can swap them.
TEST(NamedLocks, OnlyPrivateDirectoriesAreTrusted) {
  char tmpl[] = "/tmp/named-lock-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  const std::string own = root + "/own", open = root + "/open", link = root + "/link",
                    file = root + "/file";
  ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  // The mode given to mkdir is reduced by the umask, so chmod is needed to make the directory
  // truly world-writable.
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  ASSERT_EQ(symlink(own.c_str(), link.c_str()), 0);
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);

  struct Case {
    std::string path;
    bool trusted;
  } cases[] = {{own, true}, {open, false}, {link, false}, {file, false}, {root + "/missing", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(platform::kernel::IsPrivateDirectory(c.path), c.trusted) << c.path;
  }
  EXPECT_TRUE(platform::kernel::IsPrivateDirectory(platform::kernel::RuntimeDirectory()));

  unlink(link.c_str());
  unlink(file.c_str());
  rmdir(own.c_str());
  rmdir(open.c_str());
  rmdir(root.c_str());
}

}  // namespace
