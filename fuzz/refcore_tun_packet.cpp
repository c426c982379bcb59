// The reference core's TUN packet parser and what the TUN inbound does with a
// parsed packet. Beyond not crashing, the code promises that:
// - a rewrite of both endpoints leaves a packet that parses with the new
//   endpoints and keeps a right transport checksum right;
// - every packet the inbound writes back into the device parses.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "refcore/tun_packet.h"
#include "refcore/tun_stack.h"

using namespace miraxo::refcore;

namespace {

IpAddr ip(const char* text) {
  return *IpAddr::parse(text);
}

void checkRewrite(const std::vector<uint8_t>& original, const tun::Packet& p) {
  std::vector<uint8_t> bytes(original);
  const bool v6 = p.version == 6;
  const IpAddr src = v6 ? ip("fdb5:9c41:7e02::2") : ip("198.19.0.2");
  const IpAddr dst = v6 ? ip("fdb5:9c41:7e02::1") : ip("198.19.0.1");
  const bool checksumWasRight = tun::transportChecksumValid(bytes, p);
  tun::rewriteEndpoints(bytes, p, src, 20000, dst, 40507);

  const auto again = tun::parsePacket(bytes);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again.packet.src == src && again.packet.dst == dst);
  FUZZ_CHECK(again.packet.srcPort == 20000 && again.packet.dstPort == 40507);
  if (checksumWasRight) FUZZ_CHECK(tun::transportChecksumValid(bytes, again.packet));
}

struct CheckedOutput : TunStack::Output {
  void write(std::span<const uint8_t> packet) override {
    const std::vector<uint8_t> copy(packet.begin(), packet.end());  // exact size for ASan
    FUZZ_CHECK(tun::parsePacket(copy).ok());
  }
  void forwardDns(const tun::Packet&, std::span<const uint8_t>) override {}
};

void runInbound(const std::vector<uint8_t>& original) {
  TcpNat nat(20000);
  FakeIpPool pool(*Cidr::parse("198.18.0.1/16"), ip("fdb5:9c41:7e02:f::"), 16);
  TunStack::Options options;
  options.addressing = {ip("198.19.0.1"),
                        ip("198.19.0.2"),
                        ip("fdb5:9c41:7e02::1"),
                        ip("fdb5:9c41:7e02::2"),
                        true,
                        40507,
                        40508};
  options.hijack = {DnsHijack{}};
  options.ownLookup = [](const std::string& name) { return name == "own.test"; };
  TunStack stack(options, nat, pool);
  stack.setDeviceNetworks({*Cidr::parse("198.19.0.1/30")});

  std::vector<uint8_t> bytes(original);
  CheckedOutput out;
  stack.handle(bytes, std::chrono::steady_clock::time_point{} + std::chrono::hours(1), out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);  // exact size, so ASan sees any overread
  const auto r = tun::parsePacket(bytes);
  if (r.ok()) {
    const tun::Packet& p = r.packet;
    FUZZ_CHECK(p.length <= bytes.size());
    FUZZ_CHECK(p.transportOffset <= p.length);
    FUZZ_CHECK(p.payloadOffset >= p.transportOffset && p.payloadOffset <= p.length);
    if (p.isTcp() || p.isUdp()) checkRewrite(bytes, p);
    if (p.isTcp()) {
      const auto reset = tun::buildTcpReset(p);
      if (!reset.empty()) FUZZ_CHECK(tun::parsePacket(reset).ok());
    }
    if (p.isUdp()) {
      const auto icmp = tun::buildPortUnreachable(bytes, p);
      if (!icmp.empty()) FUZZ_CHECK(tun::parsePacket(icmp).ok());
    }
  }
  runInbound(bytes);
  return 0;
}
