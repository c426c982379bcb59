#pragma once
// TunService: the app's view of the TUN helper service. The app never talks to
// the helper itself; it asks the core library, which opens a fresh reference
// to the library for every call.

#include <QCoro/QCoroTask>
#include <memory>
#include <string>

#include "app/core_bridge/core_library.h"
#include "app/core_bridge/strict_json.h"

namespace miraxo::core {

struct TunServiceStatus {
  // The helper answered and reports its virtual adapter as present.
  bool running = false;

  static TunServiceStatus notRunning() { return {}; }
  // Reads the helper's status data (strict: `version` and `tun_ip` must be
  // texts when present).
  static TunServiceStatus fromJson(const Json& data);
  bool operator==(const TunServiceStatus&) const = default;
};

// What the app asks of the helper service; TunService is the real one.
class TunServiceControl {
 public:
  virtual ~TunServiceControl() = default;
  // `running` of the service's status, false on any failure.
  virtual QCoro::Task<bool> isServiceReady() = 0;
  // Installs (or reinstalls) and starts the service; fails with the
  // service's own message when that is refused.
  virtual QCoro::Task<void> installService() = 0;
};

class TunService final : public TunServiceControl {
 public:
  // The shared instance, on the shipped library.
  static TunService& instance();

  explicit TunService(std::shared_ptr<const CoreLibrary> library);

  // A refusal is a StateError starting with "TUN 服务安装失败："; a failure
  // before the library answers reaches the caller as it is.
  QCoro::Task<void> installService() override;
  // Malformed answers read as not running; failures before the answer reach
  // the caller.
  QCoro::Task<TunServiceStatus> queryStatus();
  QCoro::Task<bool> isServiceReady() override;

  // The failure code of an install answer; empty when it succeeded.
  static std::string extractError(const std::string& answer);
  static TunServiceStatus parseTunStatus(const std::string& answer);

 private:
  std::shared_ptr<const CoreLibrary> _library;
};

}  // namespace miraxo::core
