// Graphics started on either path (test parameter: true = Direct3D) in a
// fresh directory, ended again after the test with no block left behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/testing.h"
#include "platform/win32.h"
#include "tarvo/core/system_state.h"
#include "tarvo/graphics/graph_handles.h"
#include "tarvo/graphics/graphics_device.h"
#include "../core/log_fixture.h"

class GraphicsFixture : public LogDirFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Starts graphics with the path of the parameter; false when start-up fails.
  bool Start();
  void End();
  bool Hardware() const { return GetParam(); }
  // 0x00RRGGBB (alpha in the top byte when the graph has alpha) of a pixel.
  std::uint32_t ReadGraphPixel(ObjectHandle graph, int x, int y);
  std::string WriteFile(const char* name, const std::vector<std::uint8_t>& bytes);
  // A mask screen made by hand (the engine makes none) that holds back every
  // pixel left of `columns`, made active; EndTestMask takes it away.
  void StartTestMask(int columns);
  void EndTestMask();

  int blocksBefore_ = 0;
  bool started_ = false;
  bool comInit_ = false;
};

std::string HardwareName(const ::testing::TestParamInfo<bool>& info);
