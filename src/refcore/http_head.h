// HTTP/1.x message heads: the proxy's inbound requests, the controller's
// requests and the status line of an upstream answer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace miraxo::refcore {

inline constexpr size_t kMaxHeadBytes = 64 * 1024;

struct HttpRequestHead {
  std::string method;
  std::string target;   // as written on the request line
  std::string version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;
  size_t headBytes = 0;  // length including the blank line

  // First header with this name (case-insensitive), or nullptr.
  const std::string* header(std::string_view name) const;
};

enum class HeadStatus { NeedMore, Complete, Malformed, TooLarge };

// Parses a request head at the start of data; bytes after it are left alone.
HeadStatus parseRequestHead(std::string_view data, HttpRequestHead& out);

// Finds the end of a head ("\r\n\r\n"); returns its length or 0.
size_t findHeadEnd(std::string_view data);

// Status code of a response head's first line, or -1 when it is not one.
int parseStatusLine(std::string_view head);

bool iequals(std::string_view a, std::string_view b);

}  // namespace miraxo::refcore
