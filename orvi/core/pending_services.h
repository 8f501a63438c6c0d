// The device, the object managers and the services that the application
// frame starts, ends and forwards window messages to. Each does nothing yet:
// a family's class moves to its own header when that family is built, and
// its block here goes away.
//
// Every call is recorded in a trace, and a start step can be made to fail,
// so the frame's start-up and shutdown orders can be checked.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win32_types.h"

namespace orvi::pending {

// The names ("Orvi3D::Initialize", ...) of the calls made so far, the
// latest ones only: when kTraceLimit are held, the older half is dropped.
constexpr std::size_t kTraceLimit = 4096;
std::vector<std::string>& Trace();
// Start steps named here return false.
void SetFailing(const std::vector<std::string>& names);
// Called with each name as it is recorded (null: none).
void SetObserver(std::function<void(const std::string&)> observer);
// Clears the trace, the failing steps and the observer.
void Reset();
bool Step(const char* name);

}  // namespace orvi::pending

// The device and the graphics kinds are built (orvi/graphics).
#include "orvi/graphics/kinds.h"
#include "orvi/graphics/orvi3d.h"
#include "orvi/graphics/shader_fx.h"
#include "orvi/graphics/simple.h"
// The model classes and the camera, light and field-mesh tables are built.
#include "orvi/graphics/camera_light.h"
#include "orvi/graphics/model.h"

// Built services.
#include "orvi/core/animation.h"
#include "orvi/core/cdda.h"
#include "orvi/core/fep.h"
#include "orvi/core/media.h"
#include "orvi/core/micro_thread.h"
#include "orvi/core/network.h"

class OrviDebug {
 public:
  static void Finalize();
};
