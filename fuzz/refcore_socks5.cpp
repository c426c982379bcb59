// The reference core's SOCKS5 inbound parsers, fed as one stream the way a
// client sends it: the greeting, then the request from the bytes after it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "refcore/address.h"
#include "refcore/socks5.h"

using namespace miraxo::refcore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  socks5::Greeting greeting;
  size_t used = 0;
  const auto g = socks5::parseGreeting(in, greeting, used);
  // A stream that is not a greeting still goes through the request parser, so
  // both see every input.
  if (g == socks5::Status::Done) {
    FUZZ_CHECK(used >= 3 && used <= in.size());
    in.remove_prefix(used);
  }

  socks5::Request request;
  used = 0;
  if (socks5::parseRequest(in, request, used) == socks5::Status::Done) {
    FUZZ_CHECK(used <= in.size());
    if (request.addressType == 1 || request.addressType == 4) {
      // The address text the parser made must read back as an address.
      FUZZ_CHECK(IpAddr::parse(request.host).has_value());
    }
    if (request.addressType == 3) (void)formatHostPort(request.host, request.port);
  }
  return 0;
}
