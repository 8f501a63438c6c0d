// CPosture: yaw turns and the matrices built from the axes.
#include <gtest/gtest.h>

#include "orvi/core/posture.h"

namespace {

TEST(OrviPostureTest, YawQuarterTurnAndTranslation) {
  CPosture p;
  p.RotateYaw(16384);
  EXPECT_NEAR(p.right.x, 0.0f, 1e-6f);
  EXPECT_NEAR(p.right.z, -1.0f, 1e-6f);
  EXPECT_NEAR(p.front.x, 1.0f, 1e-6f);
  EXPECT_NEAR(p.front.z, 0.0f, 1e-6f);
  EXPECT_EQ(p.up.y, 1.0f);
  // The matrices wait for UpdateMatrices.
  EXPECT_EQ(p.world.At(0, 0), 1.0f);

  CPosture t;
  t.SetPosition(1, 2, 3);
  t.scale.Set(2, 2, 2);
  t.UpdateMatrices();
  const float world[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
  const float inverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, -3, 1};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(t.world.Data()[i], world[i]) << i;
    EXPECT_EQ(t.inverseWorld.Data()[i], inverse[i]) << i;  // the scale is left out
  }
  // Rotation rows are right, up, front; the inverse is the transpose.
  p.UpdateMatrices();
  EXPECT_NEAR(p.rotation.At(0, 2), -1.0f, 1e-6f);
  EXPECT_NEAR(p.inverseRotation.At(2, 0), -1.0f, 1e-6f);
  // Copies take everything; Reset restores the defaults.
  CPosture copy(t);
  EXPECT_EQ(copy.world.At(3, 1), 2.0f);
  EXPECT_EQ(copy.position.z, 3.0f);
  copy.Reset();
  EXPECT_EQ(copy.world.At(3, 1), 0.0f);
  EXPECT_EQ(copy.scale.x, 1.0f);
  t.CopyTo(&copy);
  EXPECT_EQ(copy.scale.y, 2.0f);
}

TEST(OrviPostureTest, TurnedScaledAndMovedMatrices) {
  // A quarter turn, scale 2 on x, position (1, 2, 3): the world scales the
  // right row; the inverse world has the turned axes' dot products.
  CPosture p;
  p.SetPosition(1, 2, 3);
  p.RotateYaw(16384);
  p.scale.Set(2, 1, 1);
  p.UpdateMatrices();
  const float world[16] = {0, 0, -2, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 2, 3, 1};
  // -p·right = -(3 × -1) = 3; -p·up = -2; -p·front = -1.
  const float inverseWorld[16] = {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 3, -2, -1, 1};
  for (int i = 0; i < 16; ++i) {
    EXPECT_NEAR(p.world.Data()[i], world[i], 1e-6f) << i;
    EXPECT_NEAR(p.inverseWorld.Data()[i], inverseWorld[i], 1e-6f) << i;
  }
}

}  // namespace
