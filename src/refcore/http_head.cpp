/*
 * Parses HTTP/1.x request heads and response status lines from raw bytes. parseRequestHead uses
 * findHeadEnd to find the blank line within the first kMaxHeadBytes. It then splits the request
 * line on its two spaces and each later line at its first colon, copying every header into out in
 * order. parseStatusLine checks only the fixed-width start of a response.
 */
#include "http_head.h"

#include <cctype>

namespace miraxo::refcore {
namespace {

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  // Rejects control bytes, space, non-ASCII bytes and the separator characters, so an empty name
  // or one containing a space fails.
  for (unsigned char c : s)
    if (c <= 32 || c >= 127 ||
        std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  return true;
}

std::string_view trimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

const std::string* HttpRequestHead::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return &v;
  return nullptr;
}

size_t findHeadEnd(std::string_view data) {
  auto pos = data.find("\r\n\r\n");
  // A complete head is at least four bytes long, so 0 cannot be a real length.
  return pos == std::string_view::npos ? 0 : pos + 4;
}

HeadStatus parseRequestHead(std::string_view data, HttpRequestHead& out) {
  // Searching only the capped prefix keeps the scan bounded, however much data has arrived.
  size_t end = findHeadEnd(data.substr(0, std::min(data.size(), kMaxHeadBytes)));
  if (end == 0) {
    if (data.size() >= kMaxHeadBytes) return HeadStatus::TooLarge;
    // A request line that is already not HTTP need not wait for more.
    for (unsigned char c : data.substr(0, data.find(' ')))
      if (c < 'A' || c > 'Z') return HeadStatus::Malformed;
    // Reached only when every byte before the first space is an uppercase letter. With no space
    // yet, all bytes so far are checked, so "GE" waits while a TLS hello fails at once; empty data
    // also waits.
    return HeadStatus::NeedMore;
  }
  std::string_view head = data.substr(0, end - 4);
  out = HttpRequestHead{};
  out.headBytes = end;

  size_t lineEnd = head.find("\r\n");
  std::string_view line = head.substr(0, lineEnd);
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // Exactly two spaces must appear on the request line, so a target containing a space makes a
  // third and is malformed.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return HeadStatus::Malformed;
  out.method = std::string(line.substr(0, sp1));
  out.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  out.version = std::string(line.substr(sp2 + 1));
  if (!isToken(out.method) || out.target.empty() || (out.version != "HTTP/1.1" && out.version != "HTTP/1.0"))
    return HeadStatus::Malformed;
  for (unsigned char c : out.target)
    if (c <= 32 || c == 127) return HeadStatus::Malformed;

  while (lineEnd != std::string_view::npos) {
    size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    std::string_view h = head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
    size_t colon = h.find(':');
    // A continuation line that starts with a space or tab fails here, since its name would not be
    // a token.
    if (colon == std::string_view::npos || !isToken(h.substr(0, colon))) return HeadStatus::Malformed;
    std::string_view value = trimOws(h.substr(colon + 1));
    for (unsigned char c : value)
      if ((c < 32 && c != '\t') || c == 127) return HeadStatus::Malformed;
    // Repeated names are kept in arrival order, and header() returns the first.
    out.headers.emplace_back(std::string(h.substr(0, colon)), std::string(value));
  }
  return HeadStatus::Complete;
}

int parseStatusLine(std::string_view head) {
  // "HTTP/1.x NNN reason"
  if (head.size() < 12 || head.substr(0, 7) != "HTTP/1." || head[8] != ' ') return -1;
  int code = 0;
  for (size_t i = 9; i < 12; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(head[i]))) return -1;
    code = code * 10 + (head[i] - '0');
  }
  // After the three digits only a space, a CR or the end of the head may follow: "HTTP/1.1 200 OK"
  // gives 200, while "HTTP/1.1 2000" gives -1.
  if (head.size() > 12 && head[12] != ' ' && head[12] != '\r') return -1;
  return code;
}

}  // namespace miraxo::refcore
