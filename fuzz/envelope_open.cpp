// Opening request and response envelopes: the backend opens what any client
// sends, the core library opens what comes back from the network. Every
// failure must be an EnvelopeError (the callers turn it into an answer or an
// error text); what opens must seal and open again to the same payload.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "envelope/envelope.h"
#include "fuzz_check.h"

using namespace miraxo::envelope;

namespace {

// Fixed keys, so that the seed corpus can hold envelopes that open.
const KeyPair& serverKeys() {
  static const KeyPair pair = [] {
    ensureSodium();
    KeyPair p;
    for (std::size_t i = 0; i < kKeyBytes; ++i) p.secretKey[i] = static_cast<unsigned char>(i + 1);
    crypto_scalarmult_base(p.publicKey.data(), p.secretKey.data());
    return p;
  }();
  return pair;
}

const SharedKey& responseKey() {
  static const SharedKey key = [] {
    SharedKey k;
    for (std::size_t i = 0; i < kKeyBytes; ++i) k.data()[i] = static_cast<unsigned char>(0xa0 + i);
    return k;
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  try {
    const OpenedRequest opened = openRequestText(text, serverKeys());
    const auto answer = sealResponse(opened.payload, opened.key, opened.epk);
    FUZZ_CHECK(openResponse(answer, opened.key) == opened.payload);
  } catch (const EnvelopeError&) {
  }

  const auto value = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!value.is_discarded()) {
    try {
      (void)openResponse(value, responseKey());
    } catch (const EnvelopeError&) {
    }
  }
  if (auto bytes = fromBase64(text)) FUZZ_CHECK(toBase64(*bytes) == text);
  return 0;
}
