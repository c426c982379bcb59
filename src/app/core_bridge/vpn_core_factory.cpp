#include "app/core_bridge/core_library.h"
#include "app/core_bridge/ffi_vpn_core.h"
#include "app/core_bridge/local_preview_vpn_core.h"
#include "app/core_bridge/vpn_core.h"

namespace miraxo::core {

std::unique_ptr<VpnCore> VpnCoreFactory::create() {
  return create(std::make_shared<const CoreLibrary>());
}

std::unique_ptr<VpnCore> VpnCoreFactory::create(std::shared_ptr<const CoreLibrary> library) {
  // Only whether the file loads is tested here; a library without the exports
  // the core needs fails each later call instead.
  const std::string loadError = library->loadError();
  if (loadError.empty()) return std::make_unique<FfiVpnCore>(std::move(library));
  return std::make_unique<LocalPreviewVpnCore>("Windows DLL 加载失败：" + loadError);
}

}  // namespace miraxo::core
