#pragma once
// Fixed stand-ins for the screenshot tour: a backend with a signed-in demo
// account (or none), a core that is stopped, a TUN service that is ready, and
// probe sockets whose first datagram is answered (or not), so that every
// screen can be drawn in a fixed state without a network.

#include <memory>
#include <optional>

#include "app/controller/controller_ports.h"
#include "app/ui/backends/probe_sockets.h"

namespace miraxo::desktop::tour {

struct Scene {
  bool signedIn = true;
  int unreadPosts = 3;
};

std::shared_ptr<api::BackendApi> makeBackend(Scheduler& scheduler, const Scene& scene);
std::shared_ptr<core::VpnCore> makeCore(Scheduler& scheduler);
std::shared_ptr<core::TunServiceControl> makeTun(bool ready);

// The tour's configuration (what config/api.yaml ships).
std::shared_ptr<const api::ExternalApiConfig> tourConfig();

// Probe sockets that answer at once (`udpAnswers`) or never.
std::shared_ptr<ui::ProbeSockets> makeProbeSockets(bool udpAnswers);

}  // namespace miraxo::desktop::tour
