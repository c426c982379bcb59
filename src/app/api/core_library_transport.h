#pragma once

#include <memory>

#include "app/api/encrypted_transport.h"
#include "app/core_bridge/core_exports.h"

namespace miraxo::core {
class CoreLibrary;
}

namespace miraxo::api {

// The envelope and encrypted-request exports of the loaded core library,
// each called on a worker thread. A library that cannot be loaded, a missing
// export or a failed call gives no text.
class CoreLibraryTransport final : public EncryptedTransport {
 public:
  CoreLibraryTransport();
  explicit CoreLibraryTransport(std::shared_ptr<core::CoreLibrary> library);

  QCoro::Task<std::optional<std::string>> postEncryptedApi(std::string requestJson) override;
  QCoro::Task<std::optional<std::string>> postEncryptedApiWithUrl(std::string requestJson) override;
  QCoro::Task<std::optional<std::string>> encryptEnvelope(std::string requestJson) override;
  QCoro::Task<std::optional<std::string>> decryptEnvelope(std::string envelopeJson) override;

 private:
  QCoro::Task<std::optional<std::string>> _call(core::TextArgExport which, std::string argument);

  std::shared_ptr<core::CoreLibrary> _library;
};

}  // namespace miraxo::api
