#pragma once
// The core library's part of the API transport: it seals and opens request
// envelopes and can itself send an encrypted request. Hidden behind this
// interface so the failover ladder does not depend on how the library is
// loaded.

#include <QCoro/QCoroTask>
#include <optional>
#include <string>

namespace miraxo::api {

class EncryptedTransport {
 public:
  virtual ~EncryptedTransport() = default;

  // Each takes the export's JSON argument text and gives its answer text,
  // or none when the call failed or the library is not available. Calls may
  // run concurrently on worker threads.
  virtual QCoro::Task<std::optional<std::string>> postEncryptedApi(std::string requestJson) = 0;
  virtual QCoro::Task<std::optional<std::string>> postEncryptedApiWithUrl(std::string requestJson) = 0;
  virtual QCoro::Task<std::optional<std::string>> encryptEnvelope(std::string requestJson) = 0;
  virtual QCoro::Task<std::optional<std::string>> decryptEnvelope(std::string envelopeJson) = 0;
};

}  // namespace miraxo::api
