/*
 * Sends the API client's log events to the sink set through setApiLogSink or, when none is set, to
 * the app's runtime logger at the matching level, with secrets masked before either sees the data.
 * The sink lives in a function-local static guarded by its own mutex.
 */
#include "app/api/api_log.h"

#include <mutex>

#include "app/logging/app_runtime_logger.h"
#include "common/json_bounded.h"
#include "common/mask.h"

namespace miraxo::api {
namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

LogSink& sink() {
  static LogSink s;
  return s;
}

}  // namespace

std::string maskedBodyText(const std::string& body) {
  const Json parsed = parseJsonBounded(body);
  if (parsed.is_discarded() || !parsed.is_structured()) return body;
  const Json masked = maskSecrets(parsed);
  // Comparing the masked tree to the parsed one means a body without secrets is logged byte for
  // byte as it arrived, not reformatted.
  if (masked == parsed) return body;  // nothing secret: keep the text as it came
  return masked.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void setApiLogSink(LogSink s) {
  std::lock_guard lock(sinkMutex());
  sink() = std::move(s);
}

void apiLog(LogLevel level, std::string_view event, const Json& data) {
  const Json masked = maskSecrets(data);
  LogSink current;
  {
    std::lock_guard lock(sinkMutex());
    // The sink is copied under the lock and called after it is released, so a sink that logs again
    // or replaces itself does not block on the mutex.
    current = sink();
  }
  if (current) {
    current(level, event, masked);
    return;
  }
  switch (level) {
    case LogLevel::info:
      AppRuntimeLogger::info(event, masked);
      break;
    case LogLevel::warn:
      AppRuntimeLogger::warn(event, masked);
      break;
    case LogLevel::error:
      AppRuntimeLogger::error(event, masked);
      break;
  }
}

}  // namespace miraxo::api
