// The placeholder bodies: record the call, succeed unless told to fail.
#include "orvi/core/pending_services.h"

#include <algorithm>

namespace orvi::pending {
namespace {

struct PendingState {
  std::vector<std::string> trace;
  std::vector<std::string> failing;
  std::function<void(const std::string&)> observer;
};

PendingState& State() {
  static PendingState state;
  return state;
}

}  // namespace

std::vector<std::string>& Trace() { return State().trace; }

void SetFailing(const std::vector<std::string>& names) { State().failing = names; }

void SetObserver(std::function<void(const std::string&)> observer) {
  State().observer = std::move(observer);
}

void Reset() {
  State().trace.clear();
  State().failing.clear();
  State().observer = nullptr;
}

bool Step(const char* name) {
  PendingState& s = State();
  // Resets, mode switches and typed characters add steps for as long as the
  // program runs: only the latest ones are kept.
  if (s.trace.size() >= kTraceLimit) s.trace.erase(s.trace.begin(), s.trace.begin() + kTraceLimit / 2);
  s.trace.emplace_back(name);
  if (s.observer) s.observer(s.trace.back());
  return std::find(s.failing.begin(), s.failing.end(), name) == s.failing.end();
}

}  // namespace orvi::pending

void OrviDebug::Finalize() { orvi::pending::Step("OrviDebug::Finalize"); }
