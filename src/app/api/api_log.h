#pragma once
// The API client's runtime-log events. Secrets are masked here, before the
// data leaves the client, whatever the sink does with it.

#include <functional>
#include <string>
#include <string_view>

#include "common/json_read.h"

namespace miraxo::api {

enum class LogLevel { info, warn, error };

using LogSink = std::function<void(LogLevel, std::string_view event, const Json& data)>;

void apiLog(LogLevel level, std::string_view event, const Json& data);
inline void logInfo(std::string_view event, const Json& data) {
  apiLog(LogLevel::info, event, data);
}
inline void logWarn(std::string_view event, const Json& data) {
  apiLog(LogLevel::warn, event, data);
}
inline void logError(std::string_view event, const Json& data) {
  apiLog(LogLevel::error, event, data);
}

// A response body as it may be logged: a JSON body with secret members comes
// back re-serialised with them masked; any other body unchanged.
std::string maskedBodyText(const std::string& body);

// Replaces the runtime log as the destination (tests); an empty sink restores it.
void setApiLogSink(LogSink sink);

}  // namespace miraxo::api
