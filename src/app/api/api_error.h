#pragma once

#include <stdexcept>
#include <string>

namespace miraxo::api {

// A failure of the API client. The message is the text shown to the user or
// matched by the controller, so it is kept exactly as raised.
class ApiError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A socket-level failure of the app's own HTTP client (connection refused,
// reset, host lookup, time-out). Always a transport error for the failover.
class SocketError : public ApiError {
 public:
  using ApiError::ApiError;
};

}  // namespace miraxo::api
