/*
 * Tests sealing and opening request and response envelopes. A request is sealed for a server's
 * public key. It carries a version, a timestamp, a nonce, an ephemeral public key (epk) and a
 * base64 payload, and only the server's key pair opens it. Opening yields the shared key and epk
 * that sealResponse needs, so a response opens only with the key its own request was sealed with.
 * Every test makes fresh key pairs; the key-file test works under MIRAXO_TEST_TMP or the system
 * temp directory.
 */
#include "envelope/envelope.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

using namespace miraxo::envelope;
using json = nlohmann::ordered_json;

namespace {

// MIRAXO_TEST_TMP wins whenever it is set, even to an empty string; otherwise the system temp
// directory is used.
std::filesystem::path tempDir() {
  const char* dir = std::getenv("MIRAXO_TEST_TMP");
  return dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
}

// Flips one bit inside a base64 member while keeping it valid base64.
void flipBit(json& envelope, const char* member) {
  // The optional is dereferenced unchecked, so the member must exist and decode to at least one
  // byte; with 40 decoded bytes, byte 20 has its low bit flipped.
  auto bytes = *fromBase64(envelope[member].get<std::string>());
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
  // Re-encoding keeps the member's base64 and length valid, so any refusal has to come from
  // authentication rather than from parsing.
  envelope[member] = toBase64(bytes);
}

}  // namespace

TEST(Envelope, RequestAndResponseRoundTrip) {
  const KeyPair server = generateKeyPair();
  const std::string payload = R"({"username":"张三","password":"secret"})";

  // The timestamp travels in the clear as "ts"; the tamper cases show it is still bound to the
  // ciphertext.
  SealedRequest sealed = sealRequest(payload, 1765000000, publicKeyBase64(server));
  EXPECT_EQ(sealed.envelope["v"], 1);
  EXPECT_EQ(sealed.envelope["ts"], 1765000000);
  EXPECT_EQ(fromBase64(sealed.envelope["iv"].get<std::string>())->size(), kNonceBytes);
  EXPECT_EQ(sealed.envelope["epk"], sealed.epk);
  // Nothing of the plaintext shows through.
  EXPECT_EQ(sealed.envelope.dump().find("secret"), std::string::npos);

  // Going through the dumped text exercises the parse step on top of openRequest.
  const OpenedRequest opened = openRequestText(sealed.envelope.dump(), server);
  EXPECT_EQ(opened.payload, payload);
  EXPECT_EQ(opened.timestamp, 1765000000);
  EXPECT_EQ(opened.epk, sealed.epk);
  // Both sides must hold the same key, because sealResponse and openResponse depend on it.
  EXPECT_TRUE(opened.key == sealed.key);

  // The response carries the request's epk, which is what the next check compares.
  const json response = sealResponse(R"({"ok":true,"data":[1,2]})", opened.key, opened.epk);
  EXPECT_EQ(response["epk"], sealed.epk);
  EXPECT_EQ(openResponse(response, sealed.key), R"({"ok":true,"data":[1,2]})");

  // Two requests never share an ephemeral key or a nonce.
  SealedRequest other = sealRequest(payload, 1765000000, publicKeyBase64(server));
  // Two seals of identical input must still differ, which shows a fresh ephemeral key and nonce
  // per call.
  EXPECT_NE(other.epk, sealed.epk);
  EXPECT_NE(other.envelope["iv"], sealed.envelope["iv"]);
}

// Each case spoils a fresh copy of one good envelope. Changes to authenticated data all end in
// "authentication failed", while structural faults each name their own cause.
TEST(Envelope, RejectsTamperedOrMalformedRequests) {
  const KeyPair server = generateKeyPair();
  const json good = sealRequest(R"({"a":1})", 100, publicKeyBase64(server)).envelope;

  struct Case {
    const char* name;
    std::function<void(json&)> spoil;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"ciphertext bit", [](json& e) { flipBit(e, "payload"); }, "authentication failed"},
      {"nonce bit", [](json& e) { flipBit(e, "iv"); }, "authentication failed"},
      {"timestamp changed", [](json& e) { e["ts"] = 101; }, "authentication failed"},
      {"other epk", [&](json& e) { e["epk"] = publicKeyBase64(generateKeyPair()); }, "authentication failed"},
      {"version 2", [](json& e) { e["v"] = 2; }, "version"},
      {"version as text", [](json& e) { e["v"] = "1"; }, "version"},
      {"ts missing", [](json& e) { e.erase("ts"); }, "'ts'"},
      {"bad base64", [](json& e) { e["payload"] = "%%%not base64"; }, "not valid base64"},
      {"non-ASCII digit", [](json& e) { e["epk"] = "\u00e9" + e["epk"].get<std::string>().substr(2); },
       "not valid base64"},
      {"short nonce", [](json& e) { e["iv"] = toBase64(std::string(12, 'x')); }, "wrong length"},
      {"iv not text", [](json& e) { e["iv"] = 5; }, "'iv'"},
      {"short payload", [](json& e) { e["payload"] = toBase64(std::string(3, 'x')); }, "too short"},
      {"zero epk", [](json& e) { e["epk"] = toBase64(std::string(32, '\0')); }, "invalid"},
  };
  for (const auto& c : cases) {
    json envelope = good;
    c.spoil(envelope);
    try {
      openRequest(envelope, server);
      // Reaching this line means the spoiled envelope was opened without an exception.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const EnvelopeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.name << ": " << e.what();
    }
  }
  // Text that is not JSON, and JSON that is not an object, are both refused with EnvelopeError
  // rather than a parser exception.
  EXPECT_THROW(openRequestText("not json", server), EnvelopeError);
  EXPECT_THROW(openRequestText("[1]", server), EnvelopeError);
  // The wrong server key cannot open it either.
  EXPECT_THROW(openRequest(good, generateKeyPair()), EnvelopeError);
}

TEST(Envelope, ResponseIsBoundToItsRequestKey) {
  const KeyPair server = generateKeyPair();
  SealedRequest first = sealRequest("{}", 1, publicKeyBase64(server));
  SealedRequest second = sealRequest("{}", 1, publicKeyBase64(server));
  const OpenedRequest opened = openRequest(first.envelope, server);
  json response = sealResponse(R"({"ok":true})", opened.key, opened.epk);

  // A different request's key cannot open the response.
  EXPECT_THROW(openResponse(response, second.key), EnvelopeError);
  json relabelled = response;
  relabelled["epk"] = second.epk;  // the epk is authenticated
  EXPECT_THROW(openResponse(relabelled, first.key), EnvelopeError);
  json tampered = response;
  flipBit(tampered, "payload");
  EXPECT_THROW(openResponse(tampered, first.key), EnvelopeError);
  // A public key string that does not decode to a key is refused when sealing, before anything is
  // encrypted.
  EXPECT_THROW(sealRequest("{}", 1, "too-short"), EnvelopeError);
}

TEST(Envelope, KeyFileRoundTripIsPrivate) {
  const auto path = tempDir() / "keys" / "server.key";
  // Removing the file first makes the next call take the create path, so the second call takes the
  // load path.
  std::filesystem::remove(path);
  const KeyPair created = loadOrCreateKeyFile(path);
  const KeyPair loaded = loadOrCreateKeyFile(path);
  EXPECT_EQ(publicKeyBase64(created), publicKeyBase64(loaded));
  EXPECT_EQ(created.secretKey, loaded.secretKey);

  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Only the owner may read or write the file; the other permission bits must be clear.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A key loaded from the file opens what was sealed for its public key.
  SealedRequest sealed = sealRequest(R"({"x":1})", 7, publicKeyBase64(created));
  EXPECT_EQ(openRequest(sealed.envelope, loaded).payload, R"({"x":1})");

  // The key file is never written over nor through a link planted in its place.
  EXPECT_THROW(saveSecretKeyFile(path, generateKeyPair()), EnvelopeError);
  EXPECT_EQ(loadSecretKeyFile(path).secretKey, created.secretKey);
  const auto linked = tempDir() / "keys" / "linked.key";
  const auto target = tempDir() / "keys" / "target";
  std::filesystem::remove(linked);
  std::filesystem::remove(target);
  // The link dangles: it points at a target that does not exist yet, so a create that followed it
  // would make that file.
  std::filesystem::create_symlink(target, linked);
  EXPECT_THROW(loadOrCreateKeyFile(linked), EnvelopeError);
  // The refusal happened before anything was written through the link.
  EXPECT_FALSE(std::filesystem::exists(target));
}
