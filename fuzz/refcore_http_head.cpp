// The reference core's HTTP head parser as the proxy inbound and the
// controller use it: the request head, the CONNECT and absolute-form targets,
// the Host header, and the status line of an upstream answer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "refcore/address.h"
#include "refcore/http_head.h"

using namespace miraxo::refcore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const size_t end = findHeadEnd(text);
  FUZZ_CHECK(end <= text.size());

  HttpRequestHead head;
  const HeadStatus status = parseRequestHead(text, head);
  if (status == HeadStatus::Complete) {
    FUZZ_CHECK(head.headBytes > 0 && head.headBytes <= text.size() && head.headBytes <= kMaxHeadBytes);
    FUZZ_CHECK(!head.method.empty());
    // What the inbound does with a complete head.
    if (auto hp = parseHostPort(head.target)) FUZZ_CHECK(hp->host.size() <= head.target.size());
    if (head.target.rfind("http://", 0) == 0) {
      const std::string_view rest = std::string_view(head.target).substr(7);
      (void)parseHostPort(rest.substr(0, rest.find_first_of("/?")), 80);
    }
    if (const std::string* host = head.header("host")) {
      if (auto hp = parseHostPort(*host, 80)) (void)IpAddr::parse(hp->host);
    }
  }
  (void)parseStatusLine(text.substr(0, text.find("\r\n")));
  return 0;
}
