// A fresh directory per test, made current, with the log pointed at it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tarvo/core/log.h"
#include "tarvo/core/system_state.h"

class LogDirFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarvo-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    saved_ = g_system;  // restored after the test; the memory list stays live
    std::snprintf(g_system.logDirectory, sizeof(g_system.logDirectory), "%s", dir_.c_str());
    g_system.logOff = 0;
    g_system.logNoTimeStamp = 0;
    g_system.logIndent = 0;
    g_system.logLineOpen = 0;
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
    std::memcpy(g_system.logDirectory, saved_.logDirectory, sizeof(saved_.logDirectory));
    g_system.logIndent = saved_.logIndent;
    g_system.logLineOpen = saved_.logLineOpen;
  }

  std::string LogPath() const { return dir_ + "/Log.txt"; }
  bool LogExists() const { return std::filesystem::exists(LogPath()); }

  std::string RawLog() const {
    std::ifstream in(LogPath(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The log with every line's millisecond stamp replaced by "T:".
  std::string Log() const {
    static const std::regex stamp("(^|\n)[0-9]+:");
    return std::regex_replace(RawLog(), stamp, "$1T:");
  }

  std::string dir_;
  std::filesystem::path previous_;
  SystemState saved_{};
};
