// The reference core's DNS query parser and the answers the TUN inbound
// builds from it. An answer echoes the query's id and question bytes; its
// question, read back as a query, gives the same name.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "refcore/dns_message.h"
#include "refcore/tun_stack.h"

using namespace miraxo::refcore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> query(data, data + size);  // exact size, so ASan sees any overread

  dns::Question q;
  const auto status = dns::parseQuery(query, q);
  if (status == dns::QueryStatus::Ok || status == dns::QueryStatus::Refused) {
    FUZZ_CHECK(q.end >= 12 + 5 && q.end <= query.size());
    const auto answer = dns::buildAnswer(query, q, dns::kNoError, IpAddr{}, 60);
    FUZZ_CHECK(answer.size() >= q.end);
    FUZZ_CHECK(answer[0] == query[0] && answer[1] == query[1]);
    FUZZ_CHECK(std::equal(query.begin() + 12, query.begin() + static_cast<long>(q.end), answer.begin() + 12));

    // The echoed question, with the answer's header turned back into a query.
    std::vector<uint8_t> echoed(answer.begin(), answer.begin() + static_cast<long>(q.end));
    echoed[2] = query[2];
    echoed[3] = query[3];
    dns::Question back;
    FUZZ_CHECK(dns::parseQuery(echoed, back) == status);
    FUZZ_CHECK(back.name == q.name && back.type == q.type && back.klass == q.klass);
  }
  if (status == dns::QueryStatus::Ok) FUZZ_CHECK(dns::isHostName(q.name));

  FakeIpPool pool(*Cidr::parse("198.18.0.1/16"), *IpAddr::parse("fdb5:9c41:7e02:f::"), 16);
  const auto answer = answerDnsQuery(query, pool, true, 1, std::chrono::steady_clock::time_point{});
  if (status == dns::QueryStatus::Ignore)
    FUZZ_CHECK(answer.empty());
  else
    FUZZ_CHECK(answer.size() >= 12);
  return 0;
}
