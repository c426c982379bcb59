// miraxovpn-devserver: the reference backend for tests and demos.
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

#include "devserver/backend.h"
#include "devserver/seed.h"
#include "devserver/server.h"
#include "devserver/socks_node.h"
#include "devserver/udp_responder.h"

using namespace miraxo::devserver;
namespace envelope = miraxo::envelope;

namespace {

constexpr const char* kUsage = R"(usage: miraxovpn-devserver [options]
  --listen HOST:PORT    address to serve on (default 127.0.0.1:0; port 0 picks a free one)
  --data DIR            database, uploads and keys (default ./devserver-data)
  --seed demo           fill an empty database with the demo data set
  --tls                 serve HTTPS with a self-signed certificate made at start
  --node-socks HOST:PORT  run a SOCKS5 node on loopback and offer it first in connects
  --node-source IP      the SOCKS node's outgoing address for loopback targets (a 127.x
                        address, e.g. 127.0.0.2, so /ip through the node differs)
  --udp-responder HOST:PORT  answer the app's start-up UDP probe on loopback
  --admin-token TOKEN   admin API token (default: random, printed at start)
  --token-ttl SECONDS   lifetime of access tokens (default 604800)
  --no-access-log       do not write the per-request JSON lines
Prints the bound URL as the first line on stdout, then one JSON line with the
admin token, the envelope public key and the data folder; then access log lines.
)";

// Command-line settings. The defaults match the usage text; for example, tokenTtl is 7*24*3600 =
// 604800 seconds.
struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::filesystem::path data = "devserver-data";
  bool seed = false;
  bool tls = false;
  // These are set only when the option is given, and that is what turns on the SOCKS node or the
  // UDP responder.
  std::optional<std::pair<std::string, int>> socks;
  std::string socksSource;
  std::optional<std::pair<std::string, int>> udpResponder;
  std::string adminToken;
  std::int64_t tokenTtl = 7 * 24 * 3600;
  bool accessLog = true;
};

// Splits at the last colon so IPv6 literals work: "[::1]:8080" gives host ::1 and port 8080. A
// leading colon is rejected because the host would be empty. std::stoi throws on a non-numeric
// port, and used must cover the rest of the text, so "80x" fails.
std::pair<std::string, int> hostPort(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0)
    throw std::invalid_argument("expected HOST:PORT, got " + text);
  auto host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::size_t used = 0;
  const int port = std::stoi(text.substr(colon + 1), &used);
  if (used != text.size() - colon - 1 || port < 0 || port > 65535)
    throw std::invalid_argument("bad port in " + text);
  return {host, port};
}

// Options are read left to right, and a repeated option overwrites the earlier value. Every error
// throws, and main turns it into exit code 2 with the usage text.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as this option's value by advancing i, so the loop skips over it.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--listen") {
      std::tie(o.host, o.port) = hostPort(value());
    } else if (arg == "--data") {
      o.data = value();
    } else if (arg == "--seed") {
      // --seed takes a value even though demo is the only value it accepts.
      if (value() != "demo") throw std::invalid_argument("--seed knows only 'demo'");
      o.seed = true;
    } else if (arg == "--tls") {
      o.tls = true;
    } else if (arg == "--node-socks") {
      o.socks = hostPort(value());
    } else if (arg == "--node-source") {
      o.socksSource = value();
    } else if (arg == "--udp-responder") {
      o.udpResponder = hostPort(value());
    } else if (arg == "--admin-token") {
      o.adminToken = value();
      if (o.adminToken.size() < 8) throw std::invalid_argument("--admin-token needs at least 8 characters");
    } else if (arg == "--token-ttl") {
      // std::stoll throws on non-numeric or out-of-range text, which also ends in main's usage
      // error.
      o.tokenTtl = std::stoll(value());
      if (o.tokenTtl < 1) throw std::invalid_argument("--token-ttl must be positive");
    } else if (arg == "--no-access-log") {
      o.accessLog = false;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else {
      throw std::invalid_argument("unknown option " + arg);
    }
  }
  return o;
}

// Writes the text plus a newline, then sets the given permission bits. The inner scope closes the
// stream before chmod runs.
void writePrivateFile(const std::filesystem::path& path, const std::string& text, mode_t mode) {
  {
    std::ofstream out(path, std::ios::trunc);
    out << text << '\n';
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  ::chmod(path.c_str(), mode);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = parse(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "miraxovpn-devserver: " << e.what() << "\n" << kUsage;
    return 2;
  }

  // Signals are taken by one waiting thread; block them before any thread starts.
  sigset_t stopSignals;
  // Threads created later inherit this mask, so SIGTERM and SIGINT stay pending until the stopper
  // thread's sigwait takes them.
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // With SIGPIPE ignored, a write to a closed socket fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  try {
    envelope::ensureSodium();
    std::filesystem::create_directories(options.data);
    // The envelope key pair is kept in the data folder, so restarts keep the same public key. Its
    // public half is written next to it.
    const auto keys = envelope::loadOrCreateKeyFile(options.data / "envelope_secret.key");
    const auto publicKey = envelope::publicKeyBase64(keys);
    writePrivateFile(options.data / "envelope_public.key", publicKey, 0644);

    Store store(options.data / "devserver.sqlite3");
    ServerClock clock;
    // seedDemo does nothing on a database that is already seeded, so passing --seed again on a
    // later start adds no rows.
    if (options.seed) seedDemo(store, clock.now());

    Backend backend(store, clock, options.data);
    backend.tokenTtlSeconds = options.tokenTtl;

    SocksNode socks;
    if (options.socks) {
      if (!options.socksSource.empty()) socks.setOutgoingSource(options.socksSource);
      // The port that start returns, not the requested one, is what the connect endpoint offers.
      // This matters when port 0 is requested.
      const int port = socks.start(options.socks->first, options.socks->second);
      backend.socksNode = SocksEndpoint{options.socks->first, port};
    }

    UdpResponder udpResponder;
    std::optional<int> udpPort;
    if (options.udpResponder)
      udpPort = udpResponder.start(options.udpResponder->first, options.udpResponder->second);

    // Without --admin-token, a new random token is made on each start. It is saved to admin.token
    // with mode 0600 and also printed in the ready line.
    if (options.adminToken.empty()) options.adminToken = randomHex(16);
    writePrivateFile(options.data / "admin.token", options.adminToken, 0600);

    FaultTable faults;
    ServerOptions serverOptions{options.host, options.port, options.tls, options.adminToken,
                                options.accessLog};
    DevServer server(backend, faults, keys, serverOptions, std::cout);
    // bind comes before the ready lines are printed, so the printed URL is taken after the
    // listener is bound.
    server.bind();

    Json ready = Json::object();
    ready["event"] = "ready";
    ready["url"] = server.url();
    ready["admin_token"] = options.adminToken;
    ready["public_key"] = publicKey;
    ready["data_dir"] = std::filesystem::absolute(options.data).string();
    ready["socks_node"] = backend.socksNode
                              ? Json(backend.socksNode->host + ":" + std::to_string(backend.socksNode->port))
                              : Json(nullptr);
    ready["udp_responder"] =
        udpPort ? Json(options.udpResponder->first + ":" + std::to_string(*udpPort)) : Json(nullptr);
    // std::endl flushes, so a parent process reading stdout gets both lines right away instead of
    // when the buffer fills.
    std::cout << server.url() << "\n" << ready.dump() << std::endl;

    // The stopper gets a copy of the signal set and a reference to server, and it stops the run
    // loop on the first SIGTERM or SIGINT.
    std::thread stopper([&server, stopSignals] {
      int sig = 0;
      sigwait(&stopSignals, &sig);
      server.stop();
    });
    // run blocks until stop() is called or the listener fails; false means the listener failed.
    const bool ok = server.run();
    if (!ok) {
      // The listener failed on its own: wake the signal thread so it can end.
      pthread_kill(stopper.native_handle(), SIGTERM);
    }
    // The stopper is joined before the SOCKS node and the UDP responder are stopped. An exception
    // thrown earlier skips all of this and exits with 1.
    stopper.join();
    socks.stop();
    udpResponder.stop();
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "miraxovpn-devserver: " << e.what() << "\n";
    return 1;
  }
}
