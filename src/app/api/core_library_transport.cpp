/*
 * Forwards each envelope and encrypted-request operation to one text export of a shared core
 * library, running the export on a worker thread through CoreLibrary::onWorker. The four public
 * methods only choose the export. _call moves the argument into the worker's closure and turns any
 * std::exception into an empty result, so callers only ever see a failure as no text.
 */
#include "app/api/core_library_transport.h"

#include "app/core_bridge/core_library.h"

namespace miraxo::api {
using core::CoreExports;
using core::CoreLibrary;
using core::NullText;

// The default constructor makes a fresh CoreLibrary, so each transport built this way holds its
// own instance rather than sharing one.
CoreLibraryTransport::CoreLibraryTransport() : CoreLibraryTransport(std::make_shared<CoreLibrary>()) {}

CoreLibraryTransport::CoreLibraryTransport(std::shared_ptr<CoreLibrary> library)
    : _library(std::move(library)) {}

QCoro::Task<std::optional<std::string>> CoreLibraryTransport::_call(core::TextArgExport which,
                                                                    std::string argument) {
  // The closure captures this local copy of the library pointer rather than `this`, so the library
  // stays alive for the worker while the coroutine is suspended.
  std::shared_ptr<CoreLibrary> library = _library;
  std::optional<std::string> text;
  // Work and task are named before the await: g++ 12 destroys temporaries of
  // a co_await expression twice, which freed the captured argument twice.
  auto work = [library, which, argument = std::move(argument)]() {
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

QCoro::Task<std::optional<std::string>> CoreLibraryTransport::postEncryptedApi(std::string requestJson) {
  return _call(&CoreExports::PostEncryptedAPI, std::move(requestJson));
}

QCoro::Task<std::optional<std::string>> CoreLibraryTransport::postEncryptedApiWithUrl(
    std::string requestJson) {
  return _call(&CoreExports::PostEncryptedAPIWithURL, std::move(requestJson));
}

QCoro::Task<std::optional<std::string>> CoreLibraryTransport::encryptEnvelope(std::string requestJson) {
  return _call(&CoreExports::EncryptAPIEnvelope, std::move(requestJson));
}

QCoro::Task<std::optional<std::string>> CoreLibraryTransport::decryptEnvelope(std::string envelopeJson) {
  return _call(&CoreExports::DecryptAPIEnvelope, std::move(envelopeJson));
}

}  // namespace miraxo::api
