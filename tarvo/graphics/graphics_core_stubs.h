// Draw-target and input calls the graphics code makes into the engine core.
#pragma once

int SetDrawTarget(int target);
int GetDrawTarget();
unsigned MakeScreenColor(int red, int green, int blue);
int StartDirectInput();
int EndDirectInput();
int IsVSyncWaitEnabled();
int ApplyWindowStyle();
