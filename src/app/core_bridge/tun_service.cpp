/*
 * Asks the core library for the TUN helper's install and status, each request run on a worker
 * thread with a newly opened library handle. installService turns a non-empty failure code from
 * extractError into a StateError. queryStatus maps refused or malformed answers to not running
 * through parseTunStatus. isServiceReady also turns failures before any answer into false.
 * instance shares one service over a default CoreLibrary.
 */
#include "app/core_bridge/tun_service.h"

#include <exception>

#include "app/core_bridge/core_errors.h"
#include "common/json_bounded.h"

namespace miraxo::core {

namespace {

// The library pointer is moved into the work, so the library stays alive for as long as the work
// is held on the worker.
QCoro::Task<std::string> callOnFreshLoad(std::shared_ptr<const CoreLibrary> library, TextExport which) {
  auto work = [library = std::move(library), which] {
    // A new reference per call, no per-thread cache: the helper's state may
    // change between calls and nothing here depends on SetDevMode.
    const CoreLibraryHandle handle = library->open();
    return handle.text(which, NullText::fail);
  };
  QCoro::Task<std::string> call = CoreLibrary::onWorker(std::move(work));
  co_return co_await call;
}

}  // namespace

// version and tun_ip are checked only for type, so a wrong type fails the reading; running comes
// from adapter_exists alone and is true only for JSON true.
TunServiceStatus TunServiceStatus::fromJson(const Json& data) {
  requireObject(data, "TUN status");
  (void)strictFlag(data, "connected");
  checkText(data, "version");
  checkText(data, "tun_ip");
  return TunServiceStatus{strictFlag(data, "adapter_exists")};
}

TunService& TunService::instance() {
  // A function-local static, built on first use and shared until exit.
  static TunService service(std::make_shared<const CoreLibrary>());
  return service;
}

TunService::TunService(std::shared_ptr<const CoreLibrary> library) : _library(std::move(library)) {}

// Examples: {"ok":true} gives "" even when an error is present; {"ok":false} gives
// "unknown_error"; {"error":5} and non-JSON text give "parse_response_failed".
std::string TunService::extractError(const std::string& answer) {
  const Json json = parseJsonBounded(answer);
  if (json.is_discarded() || !json.is_object()) return "parse_response_failed";
  if (strictFlag(json, "ok")) return {};
  const auto error = json.find("error");
  if (error == json.end() || error->is_null()) return "unknown_error";
  if (!error->is_string()) return "parse_response_failed";
  // An empty code must not read as success.
  std::string code = error->get<std::string>();
  return code.empty() ? "unknown_error" : code;
}

TunServiceStatus TunService::parseTunStatus(const std::string& answer) {
  // Parse, depth and object errors, and type errors from fromJson, all end in the catch as not
  // running.
  try {
    const Json json = parseJsonObject(answer);
    if (!strictFlag(json, "ok")) {
      checkText(json, "error");  // a malformed refusal is still a refusal
      return TunServiceStatus::notRunning();
    }
    const auto data = json.find("data");
    if (data == json.end() || !data->is_object()) return TunServiceStatus::notRunning();
    return TunServiceStatus::fromJson(*data);
  } catch (const std::exception&) {
    return TunServiceStatus::notRunning();
  }
}

QCoro::Task<void> TunService::installService() {
  QCoro::Task<std::string> call = callOnFreshLoad(_library, &CoreExports::TunServiceInstall);
  const std::string answer = co_await call;
  const std::string failure = extractError(answer);
  // Only a non-empty failure code throws here; errors from the call itself propagate unchanged.
  if (!failure.empty()) throw StateError("TUN 服务安装失败：" + failure);
}

QCoro::Task<TunServiceStatus> TunService::queryStatus() {
  QCoro::Task<std::string> call = callOnFreshLoad(_library, &CoreExports::TunServiceStatus);
  const std::string answer = co_await call;
  co_return parseTunStatus(answer);
}

// catch (...) also swallows worker and library-open failures, so readiness never throws.
QCoro::Task<bool> TunService::isServiceReady() {
  try {
    QCoro::Task<TunServiceStatus> query = queryStatus();
    const TunServiceStatus status = co_await query;
    co_return status.running;
  } catch (...) {
    co_return false;
  }
}

}  // namespace miraxo::core
