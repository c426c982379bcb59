/*
 * Diagnoses the machine's network as five checks, each returning an item object with the same
 * shape. report combines the items and sets the overall healthy flag only if every item is
 * healthy. repairNetwork reruns all five checks but acts only on the browser-proxy item: it
 * restores a backed-up desktop proxy or disables a dead local one. It does so only through
 * CoreDriver's withoutSession, and marks every other unhealthy item manual_required.
 */
#include "rescue.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "config.h"
#include "core_driver.h"
#include "ports.h"
#include "system_proxy.h"

namespace miraxo::corelib {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// repair_state stays null in a diagnosis; repairNetwork overwrites it.
json item(const char* key, const char* title, bool healthy, const std::string& details,
          bool repairable = false) {
  json out;
  out["key"] = key;
  out["title"] = title;
  out["healthy"] = healthy;
  out["details"] = details;
  out["repairable"] = repairable;
  out["repair_state"] = nullptr;
  return out;
}

json checkAddressing() {
  bool defaultRoute = false;
  std::string routeDevice;
  std::ifstream routes("/proc/net/route");
  std::string line;
  // Discards the header line of /proc/net/route.
  std::getline(routes, line);
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string device, destination, gateway, flags;
    fields >> device >> destination >> gateway >> flags;
    if (destination == "00000000" && (std::stoul(flags, nullptr, 16) & 0x1u)) {
      defaultRoute = true;
      routeDevice = device;
      break;
    }
  }
  if (!defaultRoute) {
    // The IPv6 route table has no header. A destination of 32 zero digits with prefix "00" is
    // ::/0. Lines containing " lo" are skipped, and the device is taken from the last field.
    std::ifstream routes6("/proc/net/ipv6_route");
    while (std::getline(routes6, line)) {
      std::istringstream fields(line);
      std::string destination, prefix;
      fields >> destination >> prefix;
      if (destination == std::string(32, '0') && prefix == "00" && line.find(" lo") == std::string::npos) {
        defaultRoute = true;
        routeDevice = line.substr(line.find_last_of(' ') + 1);
        break;
      }
    }
  }
  std::string address;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* it = list; it; it = it->ifa_next) {
      if (!it->ifa_addr || (it->ifa_flags & IFF_LOOPBACK) || !(it->ifa_flags & IFF_UP)) continue;
      char text[INET6_ADDRSTRLEN] = {0};
      if (it->ifa_addr->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, text, sizeof text);
      else if (it->ifa_addr->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<sockaddr_in6*>(it->ifa_addr);
        // Link-local IPv6 addresses are not counted as usable.
        if (IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr)) continue;
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
      } else
        continue;
      address = std::string(it->ifa_name) + " " + text;
      break;
    }
    freeifaddrs(list);
  }
  // Healthy needs both a default route and an address; each of the other three combinations gets
  // its own text.
  const bool healthy = defaultRoute && !address.empty();
  std::string details;
  if (healthy)
    details = "Default route via " + routeDevice + "; address " + address + ".";
  else if (!defaultRoute && address.empty())
    details = "No network address and no default route: the network connection is down.";
  else if (!defaultRoute)
    details = "Address " + address + " but no default route.";
  else
    details = "Default route present but no usable network address.";
  return item("dhcp", "DHCP Service", healthy, details);
}

// getaddrinfo can hang for a long time; give it a bounded wait and let a
// late answer land in shared state nobody reads any more.
bool resolves(const std::string& host, std::chrono::milliseconds limit) {
  // State is shared through a shared_ptr, so a lookup that finishes after the timeout still writes
  // into live memory.
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool ok = false;
  };
  auto state = std::make_shared<State>();
  std::thread([state, host] {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const bool ok = getaddrinfo(host.c_str(), nullptr, &hints, &result) == 0;
    if (result) freeaddrinfo(result);
    std::lock_guard lock(state->mutex);
    state->finished = true;
    state->ok = ok;
    state->done.notify_all();
  }).detach();
  std::unique_lock lock(state->mutex);
  // Returns early once finished. After the limit, finished is still false and the result is false.
  state->done.wait_for(lock, limit, [&] { return state->finished; });
  return state->finished && state->ok;
}

json checkDns() {
  std::ifstream in("/etc/resolv.conf");
  std::vector<std::string> servers;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string keyword, value;
    fields >> keyword >> value;
    // Lines such as "#nameserver x" fail the keyword match and are ignored.
    if (keyword == "nameserver" && !value.empty()) servers.push_back(value);
  }
  if (servers.empty())
    return item("dns", "DNS Service", false, "No DNS server is configured in /etc/resolv.conf.");
  std::string list;
  for (const auto& server : servers) list += (list.empty() ? "" : ", ") + server;
  const std::string host = currentConfig().text("rescue_dns_probe_host");
  // An empty probe host skips the live lookup, so the check passes on the configuration alone.
  if (host.empty()) return item("dns", "DNS Service", true, "DNS servers: " + list + ".");
  if (!resolves(host, 4s))
    return item("dns", "DNS Service", false, "DNS servers " + list + " did not resolve " + host + ".");
  return item("dns", "DNS Service", true, "DNS servers " + list + " answer.");
}

json checkHosts() {
  std::ifstream in("/etc/hosts");
  if (!in) return item("hosts", "HOSTS", false, "/etc/hosts cannot be read.");
  bool loopback = false;
  std::string wrong;
  std::string line;
  while (std::getline(in, line)) {
    const auto hash = line.find('#');
    // Strips the comment before fields are split.
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream fields(line);
    std::string address, name;
    fields >> address;
    while (fields >> name) {
      if (name != "localhost") continue;
      // Any address starting with "127.", or ::1, counts as loopback. Any other address for
      // localhost is recorded, the last one wins, and it fails the check even when a loopback
      // entry also exists.
      if (address == "127.0.0.1" || address == "::1" || address.rfind("127.", 0) == 0)
        loopback = true;
      else
        wrong = address;
    }
  }
  if (!wrong.empty()) return item("hosts", "HOSTS", false, "/etc/hosts maps localhost to " + wrong + ".");
  if (!loopback) return item("hosts", "HOSTS", false, "/etc/hosts has no localhost entry.");
  return item("hosts", "HOSTS", true, "localhost maps to the loopback address.");
}

// Returns true only for manual mode with a loopback HTTP host and nothing accepting on its port.
// details is filled on every path.
bool deadLocalProxy(std::string& details) {
  const auto proxy = SystemProxy::current();
  if (!proxy) {
    details = "No desktop proxy settings found.";
    return false;
  }
  if (proxy->mode != "manual") {
    details = "Desktop proxy mode: " + proxy->mode + ".";
    return false;
  }
  const bool local =
      proxy->httpHost == "127.0.0.1" || proxy->httpHost == "localhost" || proxy->httpHost == "::1";
  const std::string target = proxy->httpHost + ":" + std::to_string(proxy->httpPort);
  if (!local) {
    details = "Desktop proxy points at " + target + ".";
    return false;
  }
  // Bounds are checked before the narrowing cast, so a port of 70000 counts as dead instead of
  // wrapping to 4464.
  if (proxy->httpPort > 0 && proxy->httpPort < 65536 &&
      portAccepting(static_cast<std::uint16_t>(proxy->httpPort))) {
    details = "Desktop proxy points at the running local proxy " + target + ".";
    return false;
  }
  details = "Desktop proxy points at " + target + ", where no proxy is running.";
  return true;
}

json checkBrowserProxy() {
  std::string details;
  const bool dead = deadLocalProxy(details);
  // The item is repairable exactly when the proxy is dead.
  return item("browser_proxy", "Browser Proxy", !dead, details, dead);
}

json checkWinsock() {
  return item("winsock", "LSP / Winsock", true,
              "Not applicable on Linux: there is no layered service provider catalogue.");
}

json report(json items) {
  bool healthy = true;
  // An item is healthy only if its value equals JSON true; an empty array yields true.
  for (const auto& entry : items) healthy = healthy && entry["healthy"] == json(true);
  json out;
  out["healthy"] = healthy;
  out["items"] = std::move(items);
  out["error"] = nullptr;
  return out;
}

}  // namespace

json diagnoseNetwork() {
  return report(
      json::array({checkAddressing(), checkDns(), checkHosts(), checkBrowserProxy(), checkWinsock()}));
}

json repairNetwork() {
  json items =
      json::array({checkAddressing(), checkDns(), checkHosts(), checkBrowserProxy(), checkWinsock()});
  for (auto& entry : items) {
    if (entry["healthy"] == json(true)) {
      entry["repair_state"] = "not_needed";
      continue;
    }
    // Only the browser-proxy item is repaired here.
    if (entry["key"] != "browser_proxy") {
      entry["repair_state"] = "manual_required";
      continue;
    }
    // Put back what the user had, or switch the dead proxy off, but only
    // while no session (of this process or another) owns the desktop proxy:
    // a core that is being restarted must find it still pointing at it.
    std::string error;
    const bool free = CoreDriver::instance().withoutSession([&] {
      // Restoring comes first; disable runs only if the restore succeeded (or nothing was backed
      // up) and the proxy is still dead.
      error = SystemProxy::hasBackup() ? SystemProxy::restore() : std::string();
      std::string details;
      if (error.empty() && deadLocalProxy(details)) error = SystemProxy::disable();
    });
    std::string details;
    // When a session owns the proxy, it is checked again, since it may now point at that session's
    // live proxy.
    if (!free && !deadLocalProxy(details)) {
      entry["repair_state"] = "not_needed";
      entry["healthy"] = true;
      entry["details"] = details;
    } else if (!free) {
      entry["repair_state"] = "failed: a connection owns the desktop proxy; disconnect first";
    } else if (error.empty()) {
      entry["repair_state"] = "repaired: the desktop proxy no longer points at the dead local proxy";
      entry["healthy"] = true;
    } else {
      entry["repair_state"] = "failed: " + error;
    }
  }
  return report(std::move(items));
}

}  // namespace miraxo::corelib
