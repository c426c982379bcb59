/*
 * Reads a single-question DNS query and builds the reply bytes for it. parseQuery walks the
 * 12-byte header and the question's labels, and records in Question the offset where the question
 * ends. buildAnswer copies the query's question bytes unchanged up to that offset and appends at
 * most one address record. buildHeaderOnlyAnswer covers queries whose question was never parsed.
 * Both builders share header(), which turns the query's flags into response flags.
 */
#include "dns_message.h"

namespace miraxo::refcore::dns {
namespace {

// Big-endian 16-bit read; callers have already checked that two bytes are present.
uint16_t be16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

void push16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

constexpr uint16_t kResponse = 0x8000;
constexpr uint16_t kOpcodeMask = 0x7800;
constexpr uint16_t kRecursionDesired = 0x0100;
constexpr uint16_t kRecursionAvailable = 0x0080;

// Only the opcode and recursion-desired bits carry over from the query; QR and RA are set and the
// rcode fills the low 4 bits, so a query with flags 0x0100 and rcode 0 gets 0x8180. Authority and
// additional counts are zero.
std::vector<uint8_t> header(uint16_t id, uint16_t queryFlags, uint8_t rcode, uint16_t qd, uint16_t an) {
  std::vector<uint8_t> out;
  out.reserve(64);
  push16(out, id);
  push16(out, static_cast<uint16_t>(kResponse | (queryFlags & (kOpcodeMask | kRecursionDesired)) |
                                    kRecursionAvailable | (rcode & 0x0f)));
  push16(out, qd);
  push16(out, an);
  push16(out, 0);
  push16(out, 0);
  return out;
}

}  // namespace

bool isHostName(const std::string& name) {
  // 253 is the longest name once its trailing dot is left off.
  if (name.empty() || name.size() > 253) return false;
  size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      // An empty label (a leading dot or two dots in a row) fails here; a trailing dot fails at
      // the end, because label is then 0.
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok || ++label > 63) return false;
  }
  return label > 0;
}

QueryStatus parseQuery(std::span<const uint8_t> m, Question& out) {
  if (m.size() < 12) return QueryStatus::Ignore;
  out.id = be16(&m[0]);
  out.flags = be16(&m[2]);
  if (out.flags & kResponse) return QueryStatus::Ignore;
  if (out.flags & kOpcodeMask) return QueryStatus::NotImplemented;
  // The question count must be exactly 1.
  if (be16(&m[4]) != 1) return QueryStatus::FormatError;
  size_t off = 12;
  std::string name;
  for (;;) {
    if (off >= m.size()) return QueryStatus::FormatError;
    const uint8_t len = m[off];
    if (len == 0) {
      ++off;
      break;
    }
    // Compression pointers have no place in a question of its own.
    if (len & 0xc0) return QueryStatus::FormatError;
    // off + 1 + len - 12 is the wire length of the name read so far, so a name longer than 255
    // bytes is a format error.
    if (off + 1 + len > m.size() || off + 1 + len - 12 > 255) return QueryStatus::FormatError;
    if (!name.empty()) name += '.';
    for (size_t i = 0; i < len; ++i) {
      char c = static_cast<char>(m[off + 1 + i]);
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      name += c;
    }
    off += 1 + len;
  }
  // Type and class are the four bytes after the name's zero terminator.
  if (off + 4 > m.size()) return QueryStatus::FormatError;
  out.type = be16(&m[off]);
  out.klass = be16(&m[off + 2]);
  out.end = off + 4;
  out.name = std::move(name);
  // A well-formed question whose name fails isHostName is refused; this includes the root name,
  // which parses as empty.
  if (!isHostName(out.name)) return QueryStatus::Refused;
  return QueryStatus::Ok;
}

std::vector<uint8_t> buildAnswer(std::span<const uint8_t> query, const Question& q, uint8_t rcode,
                                 const std::optional<IpAddr>& address, uint32_t ttl) {
  std::vector<uint8_t> out = header(q.id, q.flags, rcode, 1, address ? 1 : 0);
  out.insert(out.end(), query.begin() + 12, query.begin() + static_cast<long>(q.end));
  if (address) {
    // 0xc00c is a compression pointer to offset 12, where the echoed question name starts. The
    // record type follows the address's family, not q.type.
    push16(out, 0xc00c);  // the name of the question
    push16(out, address->v6 ? kTypeAaaa : kTypeA);
    push16(out, kClassIn);
    // The 32-bit TTL is written as its high half, then its low half.
    push16(out, static_cast<uint16_t>(ttl >> 16));
    push16(out, static_cast<uint16_t>(ttl));
    const size_t n = address->v6 ? 16 : 4;
    push16(out, static_cast<uint16_t>(n));
    out.insert(out.end(), address->bytes.begin(), address->bytes.begin() + static_cast<long>(n));
  }
  return out;
}

std::vector<uint8_t> buildHeaderOnlyAnswer(std::span<const uint8_t> query, uint8_t rcode) {
  if (query.size() < 12) return {};
  return header(be16(&query[0]), be16(&query[2]), rcode, 0, 0);
}

}  // namespace miraxo::refcore::dns
