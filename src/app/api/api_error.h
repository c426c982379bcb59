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

// No usable answer came back (connection, time limit, a gateway's error
// page): the failover tries another address.
class TransportFailure : public ApiError {
 public:
  using ApiError::ApiError;
};

// A socket-level failure of the app's own HTTP client (connection refused,
// reset, host lookup, time limit). Its text contains "socket".
class SocketError : public TransportFailure {
 public:
  using TransportFailure::TransportFailure;
};

// Something answered, but not with a usable answer for this request: a
// refusal in plain text, an answer that does not open with the request's
// key. Never a transport failure.
class AnswerRefused : public ApiError {
 public:
  using ApiError::ApiError;
};

// The backend's own business answer with `ok` false, opened with the
// request's key. The backend has answered, so no other address is tried.
class BusinessError : public AnswerRefused {
 public:
  using AnswerRefused::AnswerRefused;
};

}  // namespace miraxo::api
