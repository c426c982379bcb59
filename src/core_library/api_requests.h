#pragma once
// Encrypted backend requests: envelopes for the app's own HTTP client and
// complete POSTs through libcurl. Every function takes and returns JSON text
// in the shapes the app reads; failures come back as {"ok":false,"error":...}.

#include <string>

namespace miraxo::corelib {

std::string encryptApiEnvelope(const std::string& requestJson);
std::string decryptApiEnvelope(const std::string& envelopeJson);
/// `withUrl` false: the configured base_url; true: the request's base_url.
std::string postEncryptedApi(const std::string& requestJson, bool withUrl);

/// Forgets every remembered request key (tests and library unload).
void clearEnvelopeKeys();

}  // namespace miraxo::corelib
