// One URL test: a real HTTP(S) request through an outbound, timed from the
// start of the connection to the response's status line. Blocking; runs on
// a worker thread.
#pragma once

#include <string>

#include "config.h"

namespace miraxo::refcore {

struct DelayResult {
  bool ok = false;
  bool timedOut = false;
  int delayMs = 0;
  std::string error;
};

DelayResult probeDelay(const ProxySpec& via, const std::string& url, int timeoutMs);

struct ParsedUrl {
  bool https = false;
  std::string host;
  uint16_t port = 0;
  std::string path;  // with query, starts with '/'
};
bool parseUrl(const std::string& url, ParsedUrl& out);

}  // namespace miraxo::refcore
