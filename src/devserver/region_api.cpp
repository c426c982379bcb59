// Region list and the connect request.
#include <sodium.h>

#include <algorithm>
#include <cctype>

#include "devserver/backend.h"

namespace miraxo::devserver {

namespace {

// One region entry. The continent name is passed in because Region carries only its continent id.
Json regionJson(const Region& r, const std::string& continent) {
  Json j = Json::object();
  j["region_id"] = r.id;
  j["region_code"] = r.code;
  j["region_name"] = r.name;
  j["region_name_en"] = r.nameEn;
  j["region_name_zh_tw"] = r.nameZhTw;
  j["region_name_ru"] = r.nameRu;
  j["continent_name"] = continent;
  return j;
}

// Groups regions under continents in the order the store returns the continents. A continent with
// no regions is left out, and a region whose continent id matches no continent never appears. Each
// continent scans the full region list.
Json regions(Backend& b, const Json&, const RequestInfo&) {
  const auto continents = b.store.continents();
  const auto all = b.store.regions();
  Json groups = Json::array();
  for (const auto& c : continents) {
    Json list = Json::array();
    for (const auto& r : all) {
      if (r.continentId == c.id) list.push_back(regionJson(r, c.name));
    }
    if (list.empty()) continue;
    Json g = Json::object();
    g["continent_id"] = c.id;
    g["continent_name"] = c.name;
    g["continent_name_en"] = c.nameEn;
    g["continent_name_zh_tw"] = c.nameZhTw;
    g["continent_name_ru"] = c.nameRu;
    g["regions"] = std::move(list);
    groups.push_back(std::move(g));
  }
  Json data = Json::object();
  data["continents"] = std::move(groups);
  return b.success(std::move(data));
}

// The REALITY parameters of a vless node. They are emitted for each vless node and once more at
// the top of the connect reply.
Json vlessJson(const Node& n) {
  Json v = Json::object();
  v["uuid"] = n.uuid;
  v["public_key"] = n.publicKey;
  v["short_id"] = n.shortId;
  v["server_name"] = n.serverName;
  v["client_fingerprint"] = n.fingerprint;
  v["host"] = n.host;
  v["port"] = n.port;
  v["flow"] = n.flow;
  return v;
}

// connection always carries all six fields, even where a protocol leaves some of them empty.
// vless_reality is added only for vless nodes.
Json nodeJson(const Node& n) {
  Json connection = Json::object();
  connection["host"] = n.host;
  connection["port"] = n.port;
  connection["protocol"] = n.protocol;
  connection["sni"] = n.sni;
  connection["insecure"] = n.insecure;
  connection["password"] = n.password;
  Json j = Json::object();
  j["node_id"] = n.id;
  j["node_name"] = n.name;
  j["connection"] = std::move(connection);
  if (n.protocol == "vless") j["vless_reality"] = vlessJson(n);
  return j;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Checks run in this order: token, device_id, account status, the device record, then the forced
// device limit. The first check that fails decides the error.
Json connect(Backend& b, const Json& p, const RequestInfo&) {
  auto caller = authenticate(b, p);
  const auto deviceId = requireNonBlank(p, "device_id", 128);
  const auto code = optionalText(p, "region_code");
  const auto now = b.clock.now();
  const auto status = accountStatus(caller.user, now);
  if (status == "banned") throw ApiError("账号已被禁用，请联系客服");
  if (status == "expired") throw ApiError("会员已过期，请续费后再连接");
  const auto device = b.store.device(caller.user.id, deviceId);
  if (!device || device->removed) throw ApiError("当前设备已被移除，请重新登录");
  if (caller.user.forceDeviceLimit) throw ApiError("超出设备数量限制");

  std::optional<Region> region;
  std::string trimmed = code.value_or("");
  // Trims spaces and tabs. For an all-blank code, the first erase clears the string.
  // find_last_not_of then returns npos, npos + 1 is 0, and the second erase does nothing.
  trimmed.erase(0, trimmed.find_first_not_of(" \t"));
  trimmed.erase(trimmed.find_last_not_of(" \t") + 1);
  // A blank code, or ALL in any letter case, picks a random region among those that have stored
  // nodes. randombytes_uniform gives an unbiased index below the count.
  if (trimmed.empty() || upper(trimmed) == "ALL") {
    std::vector<Region> candidates;
    for (const auto& r : b.store.regions()) {
      if (!b.store.nodes(r.id).empty()) candidates.push_back(r);
    }
    if (candidates.empty()) throw ApiError("暂无可用节点");
    region = candidates[randombytes_uniform(static_cast<std::uint32_t>(candidates.size()))];
  } else {
    if (trimmed.size() > 32) throw ApiError("参数错误：region_code 过长");
    // upper() is applied only to the ALL comparison; the lookup gets the trimmed code as the
    // caller sent it.
    region = b.store.regionByCode(trimmed);
    if (!region) throw ApiError("地区不存在");
  }

  auto nodes = b.store.nodes(region->id);
  // With a SOCKS node set, a region named explicitly gets a reply even when it has no stored
  // nodes, because the local node is always added at the front.
  if (b.socksNode) {
    // The loopback SOCKS node carries real traffic, so demos put it first.
    Node local;
    local.id = 0;
    local.regionId = region->id;
    local.name = region->name + " 本地演示节点";
    local.protocol = "socks5";
    local.host = b.socksNode->host;
    local.port = b.socksNode->port;
    nodes.insert(nodes.begin(), local);
  }
  if (nodes.empty()) throw ApiError("该地区暂无可用节点");

  // The session records the first node's id, which is 0 when the local SOCKS node leads the list.
  const auto sessionId = b.store.createSession(caller.user.id, deviceId, nodes.front().id, now);
  std::string continent;
  for (const auto& c : b.store.continents()) {
    if (c.id == region->continentId) continent = c.name;
  }
  Json list = Json::array();
  for (const auto& n : nodes) list.push_back(nodeJson(n));
  Json data = Json::object();
  data["session_id"] = sessionId;
  data["device_id"] = deviceId;
  data["region"] = regionJson(*region, continent);
  data["node"] = nodeJson(nodes.front());
  data["nodes"] = std::move(list);
  // The top-level vless_reality comes from the first vless node in the list, which need not be the
  // first node.
  const auto vless =
      std::find_if(nodes.begin(), nodes.end(), [](const Node& n) { return n.protocol == "vless"; });
  if (vless != nodes.end()) data["vless_reality"] = vlessJson(*vless);
  return b.success(std::move(data));
}

}  // namespace

void addRegionEndpoints(std::map<std::string, ApiHandler>& out) {
  out["/api/user/regions"] = regions;
  out["/api/user/connect"] = connect;
}

}  // namespace miraxo::devserver
