/*
 * Builds and sends rtnetlink requests over one blocking NETLINK_ROUTE socket. Message assembles a
 * request in a byte vector: a header, one fixed body struct, then aligned attributes, and finish()
 * writes the total length. ruleMessage, routeMessage and addressMessage fill those bodies. Each
 * change method sends the result through request(), which tags it with a new sequence number and
 * waits for the kernel's acknowledgement. The query methods go through dump(), which hands every
 * reply part to a callback until NLMSG_DONE, while forEachAttr and u32 pull attribute values out
 * of each part.
 */
#include "netlink.h"

#include <linux/fib_rules.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace miraxo::refcore::nl {
namespace {

class Message {
 public:
  // The vector starts zero-filled at NLMSG_HDRLEN bytes, so length, seq and pid stay 0 until
  // finish() and request() set them; NLM_F_REQUEST is always added to the caller's flags.
  Message(uint16_t type, uint16_t flags) : _buf(NLMSG_HDRLEN) {
    hdr()->nlmsg_type = type;
    hdr()->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
  }
  template <class T>
  void body(const T& value) {
    const size_t at = _buf.size();
    // Padding the body to NLMSG_ALIGN keeps the first attribute on a 4-byte boundary; body() must
    // be called once and before any attr(), since attributes are read from right after the fixed
    // header.
    _buf.resize(at + NLMSG_ALIGN(sizeof value));
    std::memcpy(&_buf[at], &value, sizeof value);
  }
  void attr(uint16_t type, const void* data, size_t length) {
    rtattr a{};
    a.rta_type = type;
    // rta_len counts header plus unpadded payload while the buffer grows by the padded RTA_SPACE;
    // e.g. a 4-byte value gives rta_len 8 and 8 bytes, a 6-byte one rta_len 10 and 12 bytes.
    a.rta_len = static_cast<uint16_t>(RTA_LENGTH(length));
    const size_t at = _buf.size();
    _buf.resize(at + RTA_SPACE(length));
    std::memcpy(&_buf[at], &a, sizeof a);
    std::memcpy(&_buf[at + RTA_LENGTH(0)], data, length);
  }
  void attr32(uint16_t type, uint32_t value) { attr(type, &value, sizeof value); }
  std::vector<char>& finish() {
    // Must come after the last body() or attr(), because the length is not updated as parts are
    // added.
    hdr()->nlmsg_len = static_cast<uint32_t>(_buf.size());
    return _buf;
  }

 private:
  nlmsghdr* hdr() { return reinterpret_cast<nlmsghdr*>(_buf.data()); }
  std::vector<char> _buf;
};

// Calls fn(type, data, length) for each attribute after a fixed header.
template <class Header, class Fn>
void forEachAttr(const nlmsghdr* h, Fn fn) {
  // Parts too short to hold the fixed header are skipped without calling fn.
  if (h->nlmsg_len < NLMSG_LENGTH(sizeof(Header))) return;
  auto* a = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(NLMSG_DATA(h)) +
                                            NLMSG_ALIGN(sizeof(Header)));
  // left is the byte count after the aligned header; RTA_OK stops at the first attribute whose
  // length is invalid or runs past the message.
  int left = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(Header)));
  for (; RTA_OK(a, left); a = RTA_NEXT(a, left)) fn(a->rta_type, RTA_DATA(a), RTA_PAYLOAD(a));
}

// Reads a native-endian 32-bit value; payloads shorter than 4 bytes give 0.
uint32_t u32(const void* data, size_t length) {
  uint32_t v = 0;
  if (length >= sizeof v) std::memcpy(&v, data, sizeof v);
  return v;
}

Message ruleMessage(uint16_t type, uint16_t flags, const Rule& r) {
  Message m(type, flags);
  fib_rule_hdr h{};
  h.family = static_cast<uint8_t>(r.family);
  // Every rule built here looks up a table; no other rule action is used.
  h.action = FR_ACT_TO_TBL;
  // The header's table field is one byte: ids below 256 go there, larger ones leave it
  // RT_TABLE_UNSPEC, and FRA_TABLE carries the full id either way; e.g. table 1000 gives header 0
  // and FRA_TABLE 1000.
  h.table = static_cast<uint8_t>(r.table < 256 ? r.table : RT_TABLE_UNSPEC);
  if (r.invert) h.flags |= FIB_RULE_INVERT;
  m.body(h);
  m.attr32(FRA_PRIORITY, r.priority);
  m.attr32(FRA_TABLE, r.table);
  // Mark and mask are sent only when one of them is nonzero, so a rule with both 0 carries no mark
  // condition.
  if (r.fwmark || r.fwmask) {
    m.attr32(FRA_FWMARK, r.fwmark);
    m.attr32(FRA_FWMASK, r.fwmask);
  }
  return m;
}

// No RTA_DST is added, so the route has destination length 0 and covers every address of the
// family; there is no gateway, only the output device.
Message routeMessage(uint16_t type, uint16_t flags, int family, uint32_t table, int ifindex) {
  Message m(type, flags);
  rtmsg r{};
  r.rtm_family = static_cast<uint8_t>(family);
  // The real table id, which may exceed 255, travels in RTA_TABLE.
  r.rtm_table = RT_TABLE_UNSPEC;
  r.rtm_protocol = RTPROT_BOOT;
  // IPv4 device routes without a gateway get link scope; any other family gets universe scope.
  r.rtm_scope = family == AF_INET ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
  r.rtm_type = RTN_UNICAST;
  m.body(r);
  m.attr32(RTA_TABLE, table);
  m.attr32(RTA_OIF, static_cast<uint32_t>(ifindex));
  return m;
}

Message addressMessage(uint16_t type, uint16_t flags, int ifindex, const IpAddr& a, int prefix) {
  Message m(type, flags);
  ifaddrmsg h{};
  h.ifa_family = a.v6 ? AF_INET6 : AF_INET;
  h.ifa_prefixlen = static_cast<uint8_t>(prefix);
  h.ifa_scope = RT_SCOPE_UNIVERSE;
  h.ifa_index = static_cast<uint32_t>(ifindex);
  m.body(h);
  // 16 bytes for IPv6, 4 for IPv4, taken from the start of bytes; IPv4 sends the same bytes as
  // both IFA_LOCAL and IFA_ADDRESS, IPv6 only IFA_ADDRESS.
  const size_t n = a.v6 ? 16 : 4;
  if (!a.v6) m.attr(IFA_LOCAL, a.bytes.data(), n);
  m.attr(IFA_ADDRESS, a.bytes.data(), n);
  // The device has no neighbours to ask; an address in duplicate detection
  // could not be bound for a second.
  if (a.v6) m.attr32(IFA_FLAGS, IFA_F_NODAD);
  return m;
}

}  // namespace

// Text for a positive errno value such as the methods below return.
std::string errnoText(int err) {
  return std::strerror(err);
}

RouteSocket::RouteSocket() {
  _fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (_fd < 0) throw std::runtime_error("netlink socket: " + errnoText(errno));
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  // The five-second receive timeout makes recv in request() and dump() fail with EAGAIN instead of
  // waiting forever for a missing reply; that errno is returned to the caller.
  timeval tv{5, 0};
  ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Binding with nl_pid 0 lets the kernel pick the socket's port id.
  if (::bind(_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    // errno is saved before close(), which may overwrite it.
    const int e = errno;
    ::close(_fd);
    throw std::runtime_error("netlink bind: " + errnoText(e));
  }
}

RouteSocket::~RouteSocket() {
  if (_fd >= 0) ::close(_fd);
}

// Sends one change request and returns 0 on the kernel's acknowledgement, or the positive errno
// from its error reply, from sendto or from recv (EAGAIN after the timeout).
int RouteSocket::request(std::vector<char>& message) {
  auto* h = reinterpret_cast<nlmsghdr*>(message.data());
  // NLM_F_ACK makes the kernel answer success too, with an NLMSG_ERROR whose error is 0; that
  // reply is what ends the wait below.
  h->nlmsg_flags |= NLM_F_ACK;
  h->nlmsg_seq = ++_seq;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(_fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) <
      0)
    return errno;
  alignas(nlmsghdr) char buf[8192];
  for (;;) {
    const ssize_t n = ::recv(_fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    int left = static_cast<int>(n);
    for (auto* r = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(r, left); r = NLMSG_NEXT(r, left)) {
      // Replies with another sequence number, such as leftovers of an earlier request, and any
      // non-error message are skipped.
      if (r->nlmsg_seq != _seq || r->nlmsg_type != NLMSG_ERROR) continue;
      if (r->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return EPROTO;
      // The kernel reports negative errno values; flipping the sign keeps 0 for success.
      return -static_cast<const nlmsgerr*>(NLMSG_DATA(r))->error;
    }
  }
}

// Requests a full listing of one family and passes each reply part carrying the current sequence
// number to each, in order; returns 0 at NLMSG_DONE or the errno of an error reply or failed
// system call, after which parts already passed stay processed.
int RouteSocket::dump(uint16_t type, int family, const std::function<void(const nlmsghdr*)>& each) {
  Message m(type, NLM_F_DUMP);
  // The body type must match the listed object; any type other than rules and addresses gets an
  // rtmsg.
  if (type == RTM_GETRULE) {
    fib_rule_hdr h{};
    h.family = static_cast<uint8_t>(family);
    m.body(h);
  } else if (type == RTM_GETADDR) {
    ifaddrmsg h{};
    h.ifa_family = static_cast<uint8_t>(family);
    m.body(h);
  } else {
    rtmsg r{};
    r.rtm_family = static_cast<uint8_t>(family);
    m.body(r);
  }
  auto& message = m.finish();
  auto* h = reinterpret_cast<nlmsghdr*>(message.data());
  // No NLM_F_ACK here: a dump ends with NLMSG_DONE instead.
  h->nlmsg_seq = ++_seq;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(_fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) <
      0)
    return errno;
  std::vector<char> storage(32768);  // heap memory is aligned for nlmsghdr
  char* buf = storage.data();
  for (;;) {
    const ssize_t n = ::recv(_fd, buf, storage.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    int left = static_cast<int>(n);
    for (auto* r = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(r, left); r = NLMSG_NEXT(r, left)) {
      if (r->nlmsg_seq != _seq) continue;
      if (r->nlmsg_type == NLMSG_DONE) return 0;
      if (r->nlmsg_type == NLMSG_ERROR) {
        if (r->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return EPROTO;
        return -static_cast<const nlmsgerr*>(NLMSG_DATA(r))->error;
      }
      each(r);
    }
  }
}

int RouteSocket::addAddress(int ifindex, const IpAddr& address, int prefix) {
  // NLM_F_EXCL makes an existing identical address come back as EEXIST rather than being updated.
  auto m = addressMessage(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, ifindex, address, prefix);
  return request(m.finish());
}

int RouteSocket::deleteAddress(int ifindex, const IpAddr& address, int prefix) {
  auto m = addressMessage(RTM_DELADDR, 0, ifindex, address, prefix);
  return request(m.finish());
}

int RouteSocket::addDefaultRoute(int family, uint32_t table, int ifindex) {
  // NLM_F_REPLACE with NLM_F_CREATE overwrites a matching default route in the table or adds one
  // when there is none.
  auto m = routeMessage(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_REPLACE, family, table, ifindex);
  return request(m.finish());
}

int RouteSocket::deleteDefaultRoute(int family, uint32_t table, int ifindex) {
  auto m = routeMessage(RTM_DELROUTE, 0, family, table, ifindex);
  return request(m.finish());
}

int RouteSocket::addRule(const Rule& rule) {
  auto m = ruleMessage(RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL, rule);
  return request(m.finish());
}

int RouteSocket::deleteRule(const Rule& rule) {
  auto m = ruleMessage(RTM_DELRULE, 0, rule);
  return request(m.finish());
}

std::vector<Rule> RouteSocket::rules(int family) {
  std::vector<Rule> out;
  dump(RTM_GETRULE, family, [&](const nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWRULE) return;
    const auto* frh = static_cast<const fib_rule_hdr*>(NLMSG_DATA(h));
    Rule r;
    r.family = frh->family;
    // The one-byte header table is kept only when no FRA_TABLE attribute overrides it below.
    r.table = frh->table;
    r.invert = frh->flags & FIB_RULE_INVERT;
    forEachAttr<fib_rule_hdr>(h, [&](uint16_t type, const void* data, size_t len) {
      if (type == FRA_PRIORITY) r.priority = u32(data, len);
      if (type == FRA_TABLE) r.table = u32(data, len);
      if (type == FRA_FWMARK) r.fwmark = u32(data, len);
      if (type == FRA_FWMASK) r.fwmask = u32(data, len);
    });
    out.push_back(r);
  });
  return out;
}

std::vector<Cidr> RouteSocket::addresses(int ifindex) {
  std::vector<Cidr> out;
  // Addresses of both families are dumped and filtered by ifindex; one Cidr is added per
  // IFA_ADDRESS at least as long as the family's address, with the message's prefix length.
  dump(RTM_GETADDR, AF_UNSPEC, [&](const nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWADDR) return;
    const auto* a = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
    if (static_cast<int>(a->ifa_index) != ifindex || (a->ifa_family != AF_INET && a->ifa_family != AF_INET6))
      return;
    forEachAttr<ifaddrmsg>(h, [&](uint16_t type, const void* data, size_t len) {
      const size_t n = a->ifa_family == AF_INET ? 4 : 16;
      if (type != IFA_ADDRESS || len < n) return;
      Cidr c;
      c.net.v6 = a->ifa_family == AF_INET6;
      std::memcpy(c.net.bytes.data(), data, n);
      c.prefix = a->ifa_prefixlen;
      out.push_back(c);
    });
  });
  return out;
}

std::vector<Route> RouteSocket::routes(int family) {
  std::vector<Route> out;
  dump(RTM_GETROUTE, family, [&](const nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWROUTE) return;
    const auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(h));
    Route r;
    r.family = rt->rtm_family;
    r.table = rt->rtm_table;
    r.dstLength = rt->rtm_dst_len;
    r.type = rt->rtm_type;
    forEachAttr<rtmsg>(h, [&](uint16_t type, const void* data, size_t len) {
      if (type == RTA_TABLE) r.table = u32(data, len);
      if (type == RTA_OIF) r.oif = static_cast<int>(u32(data, len));
      // metric stays 0 when RTA_PRIORITY is absent, oif stays 0 for routes without a device.
      if (type == RTA_PRIORITY) r.metric = u32(data, len);
    });
    out.push_back(r);
  });
  return out;
}

int RouteSocket::flushTable(int family, uint32_t table, int keepIfindex) {
  // Routes are only collected during the dump and deleted after it ends, because request() reads
  // replies from the same socket the dump is filling.
  std::vector<std::vector<char>> victims;
  dump(RTM_GETROUTE, family, [&](const nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWROUTE) return;
    const auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(h));
    uint32_t t = rt->rtm_table;
    int oif = 0;
    forEachAttr<rtmsg>(h, [&](uint16_t type, const void* data, size_t len) {
      if (type == RTA_TABLE) t = u32(data, len);
      if (type == RTA_OIF) oif = static_cast<int>(u32(data, len));
    });
    // Only with a nonzero keepIfindex is anything kept: a unicast route with destination length 0
    // through that device.
    const bool keep =
        keepIfindex != 0 && rt->rtm_dst_len == 0 && rt->rtm_type == RTN_UNICAST && oif == keepIfindex;
    if (t == table && !keep)
      victims.emplace_back(reinterpret_cast<const char*>(h), reinterpret_cast<const char*>(h) + h->nlmsg_len);
  });
  int removed = 0;
  for (auto& v : victims) {
    auto* h = reinterpret_cast<nlmsghdr*>(v.data());
    h->nlmsg_type = RTM_DELROUTE;
    // Flags are reset to a plain request; request() adds NLM_F_ACK and a fresh sequence number.
    h->nlmsg_flags = NLM_F_REQUEST;
    // Failed deletes are not counted and do not stop the loop; e.g. 3 victims with one ESRCH
    // return 2.
    if (request(v) == 0) ++removed;
  }
  return removed;
}

}  // namespace miraxo::refcore::nl
