#pragma once
// Per-request notes for the access log. A request is handled on one worker
// thread from routing to logging, so the notes live in a thread_local.

#include <chrono>
#include <optional>
#include <string>

#include "devserver/util.h"

namespace miraxo::devserver {

struct RequestNote {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  Json payload;                              // masked
  std::string fault;                         // fault applied, if any
  std::optional<std::string> businessError;  // injected business error to answer with
};

RequestNote& currentNote();

}  // namespace miraxo::devserver
