// Every export from eight threads at once for a couple of seconds: no crash,
// no malformed answer, no leak or race under the sanitizers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core_api.h"
#include "envelope/envelope.h"

using namespace coretest;

// Eight threads cycle through twelve kinds of call, each thread offset by its index, for two
// seconds. The test then joins them, stops the session and checks that no answer was malformed and
// that nothing is left running.
TEST(CoreStress, AllExportsFromEightThreads) {
  ::setenv("MIRAXOVPN_MIXED_PORT", std::to_string(freePort()).c_str(), 1);
  ::setenv("MIRAXOVPN_TUN_HELPER_PORT", std::to_string(freePort()).c_str(), 1);
  ::unsetenv("XDG_CURRENT_DESKTOP");
  // The config adds an envelope public key whose key pair the test keeps, a 30 ms guardian, a
  // helper that always answers ok, and a base_url on a port with no listener.
  trustWorkingConfig();
  const auto keys = miraxo::envelope::generateKeyPair();
  writeConfig(std::string("core_executable: ") + MIRAXO_FAKE_CORE_PATH + "\n" +
              "api_envelope_public_key: \"" + miraxo::envelope::publicKeyBase64(keys) + "\"\n" +
              "rescue_dns_probe_host: localhost\nguardian_interval_ms: 30\n" + "tun_helper_executable: " +
              writeScript("helper", "echo '{\"ok\":true,\"data\":{}}'\n").string() +
              "\nbase_url: http://127.0.0.1:" + std::to_string(freePort()) + "\n");
  CoreApi& api = CoreApi::get();
  const std::string profile = R"({"name":"S","node":{"name":"S","protocol":"hysteria2","server":"h",
        "port":443,"password":"p"},"network_mode":"smart","tun_mode":false})";

  std::atomic<bool> stop{false};
  std::atomic<int> malformed{0};
  std::atomic<long> calls{0};
  // Parsing with exceptions turned off returns a discarded value on bad text. That value, or
  // anything that is not an object, counts as malformed.
  const auto check = [&](const std::string& text) {
    const json value = json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) ++malformed;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        // Thread t starts at case t, so at any moment the threads tend to be calling different
        // exports.
        switch ((i + t) % 12) {
          case 0:
            // Start's answer is only freed, not checked, because whether it succeeds depends on
            // what the other threads are doing.
            api.take(api.start(profile.c_str()));
            break;
          case 1:
            api.stop();
            break;
          case 2:
            check(api.call(api.status));
            break;
          case 3:
            check(api.call(api.guardian));
            // Acknowledging right after reading the guardian state has it cleared and read again
            // at the same time from many threads.
            api.acknowledge();
            break;
          case 4:
            check(api.call(api.urlTest));
            break;
          case 5:
            check(api.call(api.exitIp));
            break;
          case 6:
            check(api.call(api.logs));
            api.take(api.clearLogs());
            break;
          case 7:
            check(api.call(api.config));
            api.setDevMode(i & 1);
            break;
          case 8: {
            // Round trip: encrypt seals a request, the test opens it with the private key and
            // seals a reply with the request's key and epk, and decrypt must answer ok.
            const json sealed = api.callJson(api.encrypt, R"({"payload":{"i":1},"timestamp":5})");
            const auto opened = miraxo::envelope::openRequest(sealed["envelope"], keys);
            const auto reply = miraxo::envelope::sealResponse(R"({"ok":true})", opened.key, opened.epk);
            if (api.callJson(api.decrypt, reply.dump())["ok"] != true) ++malformed;
            break;
          }
          case 9:
            check(api.call(api.post, R"({"path":"/x","payload":{},"timeout_seconds":1})"));
            break;
          case 10:
            check(api.call(api.tunStatus));
            // Undecryptable input such as "{}" must still produce a JSON object.
            check(api.call(api.decrypt, "{}"));
            break;
          case 11:
            // Case 11 with i % 24 == 11 means i is 11 mod 12, which only happens for t = 0. So
            // only thread 0 runs diagnose, on every other visit to this case.
            if (i % 24 == 11) check(api.call(api.diagnose));
            break;
        }
        ++calls;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  stop = true;
  for (auto& thread : threads) thread.join();
  api.stop();
  EXPECT_EQ(malformed.load(), 0);
  // More than eight calls means the threads did more than one call each on average.
  EXPECT_GT(calls.load(), 8);
  // After the joins and a final stop, nothing runs, whichever thread's start came last.
  EXPECT_EQ(api.callJson(api.status)["running"], false);
}
