// Envelope encrypt+decrypt of a 1 KiB payload (target: at most 50 us), against
// a bare XChaCha20-Poly1305 seal+open of the same payload as the baseline; and
// StartZurazozUror until the core runs (target: at most 300 ms) with the
// reference core. Everything goes through the shared library's C interface.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "envelope/envelope.h"

namespace fs = std::filesystem;
namespace env = miraxo::envelope;
using json = nlohmann::ordered_json;

namespace {

// Holds the shared library's C entry points, resolved once and shared by every benchmark; every
// text the library returns is passed through take, which copies it and frees it with the library's
// own FreeCString.
struct Library {
  using ArgFn = char* (*)(const char*);
  using TextFn = char* (*)();
  void* handle = nullptr;
  ArgFn encrypt, decrypt, start;
  TextFn status;
  void (*stop)();
  void (*freeText)(char*);

  // The lambda runs only on the first call; if dlopen fails it throws with dlerror's message, the
  // static stays uninitialised, and a later call tries again.
  static Library& get() {
    static Library lib = [] {
      Library l;
      l.handle = dlopen(MIRAXO_CORE_LIBRARY_PATH, RTLD_NOW);
      if (!l.handle) throw std::runtime_error(dlerror());
      l.encrypt = reinterpret_cast<ArgFn>(dlsym(l.handle, "EncryptAPIEnvelope"));
      l.decrypt = reinterpret_cast<ArgFn>(dlsym(l.handle, "DecryptAPIEnvelope"));
      l.start = reinterpret_cast<ArgFn>(dlsym(l.handle, "StartZurazozUror"));
      l.status = reinterpret_cast<TextFn>(dlsym(l.handle, "QueryStatus"));
      l.stop = reinterpret_cast<void (*)()>(dlsym(l.handle, "StopZurazozUror"));
      l.freeText = reinterpret_cast<void (*)(char*)>(dlsym(l.handle, "FreeCString"));
      return l;
    }();
    return lib;
  }
  // Copies the text into a std::string before freeText releases it, so the result does not depend
  // on the library's buffer; a null pointer yields an empty string.
  std::string take(char* text) const {
    std::string out = text ? text : "";
    freeText(text);
    return out;
  }
};

// Binding to port 0 lets the kernel pick a free loopback port; getsockname reads the choice back
// and the socket is closed, leaving only the number for the mixed-port variable.
std::uint16_t freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A private working folder with the configuration and data dirs; removed at exit.
struct Sandbox {
  fs::path root;
  // A fresh key pair for each run; its public half goes into api.yaml below, and the private half
  // lets the encrypt/decrypt benchmark open what the library seals.
  env::KeyPair keys = env::generateKeyPair();
  Sandbox() {
    char pattern[] = "/tmp/miraxo-bench-core.XXXXXX";
    // mkdtemp replaces the XXXXXX suffix with a unique name and creates the folder.
    root = ::mkdtemp(pattern);
    fs::create_directories(root / "config");
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("MIRAXOVPN_MIXED_PORT", std::to_string(freePort()).c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    // Only the installation's configuration may name the proxy core.
    ::setenv("MIRAXOVPN_INSTALL_CONFIG", (root / "config" / "api.yaml").c_str(), 1);
    // The temporary ofstream writes and closes the file within this one statement, so api.yaml is
    // complete before any library call.
    std::ofstream(root / "config" / "api.yaml")
        << "api_envelope_public_key: \"" << env::publicKeyBase64(keys) << "\"\n"
        << "core_executable: \"" << MIRAXO_BENCH_CORE_PATH << "\"\n"
        << "guardian_interval_ms: 600000\n";
    // From here on, any relative path resolves inside the sandbox.
    fs::current_path(root);
  }
  // The error_code overload keeps a failed removal at exit from throwing out of the destructor.
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  static Sandbox& get() {
    static Sandbox box;
    return box;
  }
};

// The blob is 1024 - 110 = 914 characters, so together with the 64-character token, the device id
// and the JSON keys the request comes to about 1 KiB; it is then wrapped with a fixed timestamp.
std::string kilobytePayload() {
  json payload;
  payload["access_token"] = std::string(64, 't');
  payload["device_id"] = "bench-device";
  payload["blob"] = std::string(1024 - 110, 'x');
  return json({{"payload", payload}, {"timestamp", 1765000000}}).dump();
}

void BM_EnvelopeEncryptDecrypt1KiB(benchmark::State& state) {
  // Sandbox::get runs before Library::get, so the environment variables, configuration file and
  // working directory are all in place before the library is loaded.
  Sandbox& box = Sandbox::get();
  Library& lib = Library::get();
  const std::string request = kilobytePayload();
  // The backend's side happens outside the timed part.
  for (auto _ : state) {
    // Timed: the library seals the request, and the result is parsed to reach its "envelope"
    // member.
    const json sealed = json::parse(lib.take(lib.encrypt(request.c_str())));
    state.PauseTiming();
    // Acting as the backend with the sandbox's private key: open the envelope, then seal its
    // payload back as the answer, using the key and epk carried by the request.
    const env::OpenedRequest opened = env::openRequest(sealed["envelope"], box.keys);
    const std::string reply = env::sealResponse(opened.payload, opened.key, opened.epk).dump();
    state.ResumeTiming();
    const std::string answer = lib.take(lib.decrypt(reply.c_str()));
    // rfind at position 0 is a prefix test: the answer must begin with {"ok":true, otherwise the
    // run stops with the answer as its error text.
    if (answer.rfind("{\"ok\":true", 0) != 0) {
      state.SkipWithError(answer.c_str());
      break;
    }
  }
  state.SetLabel("C ABI: envelope out + answer in");
}

void BM_BaselineAeadSealOpen1KiB(benchmark::State& state) {
  env::ensureSodium();
  const std::string plain(1024, 'x');
  unsigned char key[32], nonce[24];
  // One random key serves all iterations.
  randombytes_buf(key, sizeof key);
  // The ciphertext is the plaintext plus the 16-byte tag given by ABYTES, 1040 bytes here.
  std::string cipher(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
  std::string opened(plain.size(), '\0');
  for (auto _ : state) {
    // A fresh random 24-byte nonce each iteration, because a nonce must not repeat under the same
    // key; drawing it is part of the measured cost.
    randombytes_buf(nonce, sizeof nonce);
    unsigned long long size = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(cipher.data()), &size,
                                               reinterpret_cast<const unsigned char*>(plain.data()),
                                               plain.size(), nullptr, 0, nullptr, nonce, key);
    // No additional data on either side; a non-zero result means the tag failed to verify.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(opened.data()), &size,
                                                   nullptr,
                                                   reinterpret_cast<const unsigned char*>(cipher.data()),
                                                   cipher.size(), nullptr, 0, nonce, key) != 0) {
      state.SkipWithError("baseline open failed");
      break;
    }
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetLabel("baseline: bare AEAD, no key exchange, no JSON");
}

void BM_StartToRunning(benchmark::State& state) {
  // An empty core path means the build has no reference core, so the benchmark skips instead of
  // failing.
  if (std::string(MIRAXO_BENCH_CORE_PATH).empty()) {
    state.SkipWithError("the reference core is not part of this build");
    return;
  }
  Sandbox::get();
  Library& lib = Library::get();
  const std::string profile = R"({"name":"bench","node":{"name":"bench","protocol":"socks5",
        "server":"127.0.0.1","port":1080},"network_mode":"smart","tun_mode":false})";
  for (auto _ : state) {
    // Only this call is timed; an empty returned text counts as success, and any other text is the
    // error reported below.
    const std::string error = lib.take(lib.start(profile.c_str()));
    state.PauseTiming();
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    // The status text must contain "running":true; this check and the stop both run with timing
    // paused, so each timed start begins from a stopped core.
    if (lib.take(lib.status()).find("\"running\":true") == std::string::npos) {
      state.SkipWithError("core not running after a successful start");
      break;
    }
    lib.stop();
    state.ResumeTiming();
  }
  state.SetLabel("target <= 300 ms");
}

}  // namespace

// The client's share without the C boundary and JSON: key exchange + seal, then open.
void BM_EnvelopeCodeOnly1KiB(benchmark::State& state) {
  // Setup outside the loop: one probe request yields a response key, and a reply sealed under it
  // is reused, so the loop times one seal and one open with no C boundary or network.
  const env::KeyPair server = env::generateKeyPair();
  const std::string serverPk = env::publicKeyBase64(server);
  const std::string payload(1024, 'x');
  const env::SealedRequest probe = env::sealRequest(payload, 1, serverPk);
  const env::OpenedRequest opened = env::openRequest(probe.envelope, server);
  const json reply = env::sealResponse(payload, opened.key, opened.epk);
  for (auto _ : state) {
    env::SealedRequest sealed = env::sealRequest(payload, 1, serverPk);
    benchmark::DoNotOptimize(sealed.envelope);
    // The fixed reply is opened with probe.key, the key from the request it answers.
    benchmark::DoNotOptimize(env::openResponse(reply, probe.key));
  }
  state.SetLabel("seal (2 x X25519 + AEAD) + open");
}

// Registered in this order, so the bare AEAD baseline is listed first; the start benchmark runs a
// fixed 20 iterations and reports in milliseconds.
BENCHMARK(BM_BaselineAeadSealOpen1KiB);
BENCHMARK(BM_EnvelopeCodeOnly1KiB);
BENCHMARK(BM_EnvelopeEncryptDecrypt1KiB);
BENCHMARK(BM_StartToRunning)->Unit(benchmark::kMillisecond)->Iterations(20);

BENCHMARK_MAIN();
