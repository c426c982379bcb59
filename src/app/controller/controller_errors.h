#pragma once
// Failures raised by the controller's own flows. Each carries its text form
// as what(): the user-facing texts are chosen by searching these texts.

#include <optional>
#include <stdexcept>
#include <string>

#include "app/platform/state_error.h"

namespace miraxo::controller {

class RegionNoAvailableNode : public std::runtime_error {
 public:
  explicit RegionNoAvailableNode(std::optional<std::string> regionCode)
      : std::runtime_error(regionCode ? "region_no_available_node:" + *regionCode
                                      : "region_no_available_node"),
        _regionCode(std::move(regionCode)) {}
  const std::optional<std::string>& regionCode() const { return _regionCode; }

 private:
  std::optional<std::string> _regionCode;
};

class ConnectNodeRequestRetryExhausted : public std::runtime_error {
 public:
  ConnectNodeRequestRetryExhausted(int requestTimeoutSeconds, int retryLimit, std::string lastError)
      : std::runtime_error("connect_node_request_retry_exhausted:" + std::to_string(requestTimeoutSeconds) +
                           ":" + std::to_string(retryLimit)),
        lastError(std::move(lastError)) {}
  std::string lastError;  // the trace of the last request failure
};

class ConnectNodeTimeoutRetryExhausted : public std::runtime_error {
 public:
  ConnectNodeTimeoutRetryExhausted(int nodeTimeoutSeconds, int retryCount, std::string lastError)
      : std::runtime_error("connect_node_timeout_retry_exhausted:" + std::to_string(nodeTimeoutSeconds) +
                           ":" + std::to_string(retryCount)),
        lastError(std::move(lastError)) {}
  std::string lastError;
};

}  // namespace miraxo::controller
