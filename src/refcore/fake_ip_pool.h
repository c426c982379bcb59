// Host names handed out as addresses from a reserved range, so that a
// connection to such an address can be sent on by its name. One slot holds a
// name with an IPv4 and an IPv6 address; the table is bounded (the least
// recently used name gives its slot up when it is full) and names unused for
// a while expire. Safe to use from several threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "address.h"

namespace miraxo::refcore {

class FakeIpPool {
 public:
  using Clock = std::chrono::steady_clock;

  // range4: an IPv4 block of at most /30 (its first two and last addresses
  // are never handed out); prefix6: the /96 whose last 32 bits carry the slot.
  FakeIpPool(const Cidr& range4, const IpAddr& prefix6, size_t capacity = 65536,
             std::chrono::seconds idleExpiry = std::chrono::minutes(30));

  struct Addresses {
    IpAddr v4, v6;
  };
  Addresses assign(const std::string& name, Clock::time_point now = Clock::now());
  // The name behind an address of the pool (refreshing it), if any.
  std::optional<std::string> lookup(const IpAddr& ip, Clock::time_point now = Clock::now());
  // The address lies in one of the pool's ranges (assigned or not).
  bool contains(const IpAddr& ip) const;
  void expire(Clock::time_point now);
  size_t size() const;
  size_t capacity() const { return _capacity; }

 private:
  struct Entry {
    std::string name;
    Clock::time_point lastUsed;
    std::list<uint32_t>::iterator lru;
  };
  std::optional<uint32_t> slotOf(const IpAddr& ip) const;
  Addresses addressesOf(uint32_t slot) const;
  void touch(Entry& e, Clock::time_point now);
  void release(uint32_t slot);

  Cidr _range4;
  uint32_t _base4 = 0;  // the range's first address as a number
  IpAddr _prefix6;
  uint32_t _slots = 0;  // usable slot numbers: 0 .. _slots-1
  size_t _capacity;
  std::chrono::seconds _idle;

  mutable std::mutex _mutex;
  std::unordered_map<std::string, uint32_t> _byName;
  std::unordered_map<uint32_t, Entry> _bySlot;
  std::list<uint32_t> _lru;  // oldest first
  uint32_t _cursor = 0;
};

}  // namespace miraxo::refcore
