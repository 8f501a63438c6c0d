// Runs this test program again as a child process with one hidden
// (DISABLED_) test selected, for behaviour that ends the process.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

// `test` is "Suite.DISABLED_Name"; `env` adds "NAME=value" entries. The
// child's exit code, or a negative number when it did not exit normally.
inline int RunTestInChild(const std::string& test, const std::vector<std::string>& env) {
  std::string exe(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
  if (n <= 0) return -1000;
  exe.resize(static_cast<std::size_t>(n));
  std::string filter = "--gtest_filter=" + test;
  std::vector<char*> argv = {exe.data(), filter.data(), const_cast<char*>("--gtest_also_run_disabled_tests"),
                             nullptr};
  std::vector<std::string> extra = env;
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (std::string& e : extra) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1000;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2000;
}
