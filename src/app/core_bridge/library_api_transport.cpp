/*
 * Routes the API client's encrypted requests and envelope work through the core library's
 * text-with-argument exports. Each public method forwards its JSON text to _call, which runs the
 * export on a worker thread and turns every failure into an empty optional.
 */
#include "app/core_bridge/library_api_transport.h"

#include "app/core_bridge/core_library.h"

namespace miraxo::core {

LibraryApiTransport::LibraryApiTransport() : LibraryApiTransport(std::make_shared<const CoreLibrary>()) {}

LibraryApiTransport::LibraryApiTransport(std::shared_ptr<const CoreLibrary> library)
    : _library(std::move(library)) {}

QCoro::Task<std::optional<std::string>> LibraryApiTransport::_call(TextArgExport which,
                                                                   std::string argument) {
  std::shared_ptr<const CoreLibrary> library = _library;
  std::optional<std::string> text;
  // Work and task are named before the await: g++ 12 destroys temporaries of
  // a co_await expression twice, which freed the captured argument twice.
  auto work = [library, which, argument = std::move(argument)]() {
    // A null result reads as the empty text, so the caller then gets an engaged empty string, not
    // the no-text case.
    return library->threadHandle().text(which, NullText::empty, argument);
  };
  try {
    QCoro::Task<std::string> call = CoreLibrary::onWorker(std::move(work));
    text = co_await call;
  } catch (const std::exception&) {
    text.reset();  // the caller turns "no text" into its own failure message
  }
  co_return text;
}

QCoro::Task<std::optional<std::string>> LibraryApiTransport::postEncryptedApi(std::string requestJson) {
  return _call(&CoreExports::PostEncryptedAPI, std::move(requestJson));
}

QCoro::Task<std::optional<std::string>> LibraryApiTransport::postEncryptedApiWithUrl(
    std::string requestJson) {
  return _call(&CoreExports::PostEncryptedAPIWithURL, std::move(requestJson));
}

QCoro::Task<std::optional<std::string>> LibraryApiTransport::encryptEnvelope(std::string requestJson) {
  return _call(&CoreExports::EncryptAPIEnvelope, std::move(requestJson));
}

QCoro::Task<std::optional<std::string>> LibraryApiTransport::decryptEnvelope(std::string envelopeJson) {
  return _call(&CoreExports::DecryptAPIEnvelope, std::move(envelopeJson));
}

}  // namespace miraxo::core
