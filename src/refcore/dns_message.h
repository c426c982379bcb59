// The DNS messages the TUN inbound answers itself: one question in, one
// address record (or none) out. Pure functions over bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "address.h"

namespace miraxo::refcore::dns {

inline constexpr uint16_t kTypeA = 1;
inline constexpr uint16_t kTypeAaaa = 28;
inline constexpr uint16_t kClassIn = 1;

inline constexpr uint8_t kNoError = 0;
inline constexpr uint8_t kFormatError = 1;
inline constexpr uint8_t kNotImplemented = 4;
inline constexpr uint8_t kRefused = 5;

struct Question {
  uint16_t id = 0;
  uint16_t flags = 0;
  std::string name;  // lower case, without the trailing dot
  uint16_t type = 0;
  uint16_t klass = 0;
  size_t end = 0;  // offset just past the question
};

enum class QueryStatus {
  Ok,
  Ignore,          // not a query (too short for a header, or a response): no answer at all
  FormatError,     // answer FORMERR
  NotImplemented,  // an opcode other than a standard query: answer NOTIMP
  Refused,         // a name that cannot be a host name: answer REFUSED
};

QueryStatus parseQuery(std::span<const uint8_t> message, Question& out);

// The answer to a parsed query: its question echoed, and one record of the
// question's type when `address` is given (4 bytes for A, 16 for AAAA).
std::vector<uint8_t> buildAnswer(std::span<const uint8_t> query, const Question& q, uint8_t rcode,
                                 const std::optional<IpAddr>& address, uint32_t ttl);

// A header-only answer with the given code, for queries whose question could
// not be read. Needs at least the 12-byte header.
std::vector<uint8_t> buildHeaderOnlyAnswer(std::span<const uint8_t> query, uint8_t rcode);

// The host name of a question as the proxy dials it: letters, digits, '-'
// and '_' in labels of 1 to 63 bytes.
bool isHostName(const std::string& name);

}  // namespace miraxo::refcore::dns
