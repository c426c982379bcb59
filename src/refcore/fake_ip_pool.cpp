/*
 * Maps host names to slot numbers, and slot numbers to IPv4 and IPv6 addresses. assign, lookup and
 * expire take the mutex and share three structures. _byName and _bySlot index the same entries,
 * and _lru orders slots from least to most recently used. Each entry holds its own list iterator,
 * so touch and release work without searching. Addresses are plain arithmetic on slot numbers, so
 * slotOf and contains read only fields fixed at construction.
 */
#include "fake_ip_pool.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace miraxo::refcore {
namespace {

uint32_t toNumber(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void fromNumber(uint32_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The network address and the one after it (often a gateway) stay unused.
constexpr uint32_t kFirstOffset = 2;

}  // namespace

FakeIpPool::FakeIpPool(const Cidr& range4, const IpAddr& prefix6, size_t capacity,
                       std::chrono::seconds idleExpiry)
    : _range4(range4), _prefix6(prefix6), _idle(idleExpiry) {
  if (range4.net.v6 || range4.prefix > 30 || range4.prefix < 8)
    throw std::invalid_argument("the fake-ip range must be an IPv4 block between /8 and /30");
  // For a /24, size is 256 and 253 slots remain, giving .2 through .254 once the first two
  // addresses and the last are excluded; a /30 leaves one slot.
  const uint32_t size = uint32_t(1) << (32 - range4.prefix);
  _base4 = toNumber(range4.net.bytes.data()) & ~(size - 1);
  _slots = size - 3;
  _capacity = std::max<size_t>(1, std::min<size_t>(capacity, _slots));
  _prefix6.v6 = true;
}

FakeIpPool::Addresses FakeIpPool::addressesOf(uint32_t slot) const {
  Addresses a;
  fromNumber(_base4 + kFirstOffset + slot, a.v4.bytes.data());
  a.v6 = _prefix6;
  // The IPv6 address carries the same offset, slot + 2, in its last four bytes.
  fromNumber(kFirstOffset + slot, a.v6.bytes.data() + 12);
  return a;
}

std::optional<uint32_t> FakeIpPool::slotOf(const IpAddr& ip) const {
  uint32_t offset;
  if (ip.v6) {
    if (std::memcmp(ip.bytes.data(), _prefix6.bytes.data(), 12) != 0) return std::nullopt;
    offset = toNumber(ip.bytes.data() + 12);
  } else {
    const uint32_t n = toNumber(ip.bytes.data());
    // Unsigned subtraction turns an address below the base into a huge number, so one comparison
    // covers both ends of the range.
    if (n - _base4 >= _slots + kFirstOffset) return std::nullopt;  // also below the base (wraps)
    offset = n - _base4;
  }
  // Offsets 0 and 1, and any offset past the last slot, have no slot.
  if (offset < kFirstOffset || offset - kFirstOffset >= _slots) return std::nullopt;
  return offset - kFirstOffset;
}

bool FakeIpPool::contains(const IpAddr& ip) const {
  if (ip.v6) return std::memcmp(ip.bytes.data(), _prefix6.bytes.data(), 12) == 0;
  return _range4.contains(ip);
}

void FakeIpPool::touch(Entry& e, Clock::time_point now) {
  e.lastUsed = now;
  // Moves the entry to the most recent end of the list without invalidating its iterator.
  _lru.splice(_lru.end(), _lru, e.lru);
}

void FakeIpPool::release(uint32_t slot) {
  auto it = _bySlot.find(slot);
  if (it == _bySlot.end()) return;
  _byName.erase(it->second.name);
  _lru.erase(it->second.lru);
  _bySlot.erase(it);
}

FakeIpPool::Addresses FakeIpPool::assign(const std::string& name, Clock::time_point now) {
  std::lock_guard lock(_mutex);
  if (auto it = _byName.find(name); it != _byName.end()) {
    touch(_bySlot.at(it->second), now);
    return addressesOf(it->second);
  }
  // Capacity never exceeds _slots, so after this release at least one slot is free and the search
  // below ends.
  if (_bySlot.size() >= _capacity) release(_lru.front());
  // Walk on from the last slot handed out, so that a slot that was just
  // given up is the last to be reused (programs may still hold its address).
  uint32_t slot = _cursor;
  while (_bySlot.count(slot)) slot = (slot + 1) % _slots;
  _cursor = (slot + 1) % _slots;
  _lru.push_back(slot);
  _bySlot.emplace(slot, Entry{name, now, std::prev(_lru.end())});
  _byName.emplace(name, slot);
  return addressesOf(slot);
}

std::optional<std::string> FakeIpPool::lookup(const IpAddr& ip, Clock::time_point now) {
  const auto slot = slotOf(ip);
  if (!slot) return std::nullopt;
  std::lock_guard lock(_mutex);
  auto it = _bySlot.find(*slot);
  if (it == _bySlot.end()) return std::nullopt;
  touch(it->second, now);
  return it->second.name;
}

void FakeIpPool::expire(Clock::time_point now) {
  std::lock_guard lock(_mutex);
  while (!_lru.empty()) {
    const auto& e = _bySlot.at(_lru.front());
    // The list is in touch order, so the first entry that is still young enough stops the sweep.
    if (now - e.lastUsed < _idle) break;
    release(_lru.front());
  }
}

size_t FakeIpPool::size() const {
  std::lock_guard lock(_mutex);
  return _bySlot.size();
}

}  // namespace miraxo::refcore
