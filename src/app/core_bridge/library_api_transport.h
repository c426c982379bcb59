#pragma once
// The core library as the API client's envelope transport.

#include <memory>

#include "app/api/encrypted_transport.h"
#include "app/core_bridge/core_exports.h"

namespace miraxo::core {

class CoreLibrary;

// The envelope and encrypted-request exports of the loaded core library,
// each called on a worker thread. A library that cannot be loaded, a missing
// export or a failed call gives no text.
class LibraryApiTransport final : public api::EncryptedTransport {
 public:
  // The shipped library.
  LibraryApiTransport();
  explicit LibraryApiTransport(std::shared_ptr<const CoreLibrary> library);

  QCoro::Task<std::optional<std::string>> postEncryptedApi(std::string requestJson) override;
  QCoro::Task<std::optional<std::string>> postEncryptedApiWithUrl(std::string requestJson) override;
  QCoro::Task<std::optional<std::string>> encryptEnvelope(std::string requestJson) override;
  QCoro::Task<std::optional<std::string>> decryptEnvelope(std::string envelopeJson) override;

 private:
  QCoro::Task<std::optional<std::string>> _call(TextArgExport which, std::string argument);

  std::shared_ptr<const CoreLibrary> _library;
};

}  // namespace miraxo::core
