/*
 * Reads the loosely shaped server JSON for regions, nodes, VLESS Reality parameters and the
 * connect answer, and writes a node back out as the profile object the core runs. Each fromJson
 * accepts several alias keys, falls back to defaults for missing values, and throws ApiError only
 * where a nested member that must be an object or an array has another type. Each toJson writes
 * one of the keys its fromJson accepts. extractRegions tries the grouped continents layout first
 * and otherwise searches the tree for region-like objects. ConnectResponse::fromAnswer goes from
 * data down to its region, node, nodes and vless_reality members.
 */
#include "app/api/region_records.h"

#include <QUrl>
#include <QUrlQuery>

#include "common/text.h"

namespace miraxo::api {
namespace {

// Members that must be objects when present (null counts as absent).
const Json* objectMember(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  if (v == nullptr || v->is_null()) return nullptr;
  // Any type other than object or null throws, and the message names the key that had the wrong
  // type.
  if (!v->is_object()) throw ApiError("连接响应格式无效：" + std::string(key) + " 不是对象");
  return v;
}

bool isRegionLike(const Json& obj) {
  if (!obj.is_object()) return false;
  if (obj.contains("region_code") || obj.contains("region_name")) return true;
  // region_code or region_name alone is enough, but a bare code also needs a name-like key. For
  // example, {"code":"jp"} is not region-like, while {"code":"jp","label":"Japan"} is.
  return obj.contains("code") && (obj.contains("name") || obj.contains("title") || obj.contains("label"));
}

std::vector<const Json*> searchRegions(const Json& value) {
  // The search is depth-first and returns pointers into `value`, so they are valid only while
  // `value` lives.
  std::vector<const Json*> found;
  if (value.is_array()) {
    for (const auto& v : value)
      if (isRegionLike(v)) found.push_back(&v);
    if (!found.empty()) return found;
    for (const auto& v : value)
      if (auto inner = searchRegions(v); !inner.empty()) return inner;
  } else if (value.is_object()) {
    // The container keys are tried in this order. For
    // {"data":{"list":[{"code":"jp","name":"X"}]}}, the search goes through data, then list, and
    // returns the single element.
    for (auto key : {"regions", "items", "list", "records", "rows", "data"})
      if (const Json* v = member(value, key))
        if (auto inner = searchRegions(*v); !inner.empty()) return inner;
    // The object itself is tested only after its container keys, so a region-like wrapper that
    // holds an items list yields that list.
    if (isRegionLike(value)) return {&value};
    // This is the last resort: every member is searched in the Json type's iteration order, and
    // the first non-empty result wins.
    for (const auto& [_, v] : value.items())
      if (auto inner = searchRegions(v); !inner.empty()) return inner;
  }
  return found;
}

}  // namespace

// ---- ApiRegion ----

ApiRegion ApiRegion::fromJson(const Json& json) {
  ApiRegion r;
  r.id = readIntAt(json, {"region_id", "id"});
  r.name = readTextAt(json, {"region_name", "name", "title", "label"}, "未命名地区");
  // The code falls back to the already resolved name, so a region named Tokyo with no code gets
  // the code Tokyo.
  r.code = readTextAt(json, {"region_code", "code"}, r.name);
  r.continent = readTextAt(json, {"continent_name", "continent", "group_name", "category"}, "其他");
  r.regionNameEn = readTextAt(json, {"region_name_en", "name_en"});
  r.regionNameZhTw = readTextAt(json, {"region_name_zh_tw", "name_zh_tw"});
  r.regionNameRu = readTextAt(json, {"region_name_ru", "name_ru"});
  return r;
}

Json ApiRegion::toJson() const {
  Json out = Json::object();
  out["id"] = id;
  out["code"] = code;
  out["name"] = name;
  out["continent"] = continent;
  out["region_name_en"] = regionNameEn;
  out["region_name_zh_tw"] = regionNameZhTw;
  out["region_name_ru"] = regionNameRu;
  return out;
}

std::string ApiRegion::localizedName(AppLanguage language) const {
  const std::string* localized = nullptr;
  switch (language) {
    case AppLanguage::zhTw:
      localized = &regionNameZhTw;
      break;
    case AppLanguage::en:
      localized = &regionNameEn;
      break;
    case AppLanguage::ru:
      localized = &regionNameRu;
      break;
    default:
      break;
  }
  // An empty translation falls back to name, and so does any language value not listed, because it
  // is not resolved first here.
  return localized != nullptr && !localized->empty() ? *localized : name;
}

std::vector<ApiRegion> extractRegions(const Json& data) {
  std::vector<ApiRegion> regions;
  // In the grouped form, each group's continent name is written into each of its regions and
  // overrides any continent the region carried. Non-object groups and items, and groups without a
  // regions array, are skipped silently.
  if (const Json* continents = member(data, "continents"); continents != nullptr && continents->is_array()) {
    for (const auto& group : *continents) {
      if (!group.is_object()) continue;
      const std::string continent = readTextAt(group, {"continent_name", "name"}, "其他");
      const Json* list = member(group, "regions");
      if (list == nullptr || !list->is_array()) continue;
      for (const auto& item : *list) {
        if (!item.is_object()) continue;
        // The item is copied so the answer being read is not modified.
        Json region = item;
        region["continent_name"] = continent;
        regions.push_back(ApiRegion::fromJson(region));
      }
    }
    // If the grouped form yields nothing, the search below runs over the whole of `data`,
    // continents included.
    if (!regions.empty()) return regions;
  }
  for (const Json* item : searchRegions(data)) regions.push_back(ApiRegion::fromJson(*item));
  return regions;
}

// ---- nodes ----

ApiNodeConnection ApiNodeConnection::fromJson(const Json& json) {
  ApiNodeConnection c;
  c.host = readText(member(json, "host"));
  c.port = readInt(member(json, "port"));
  c.protocol = readText(member(json, "protocol"));
  c.sni = readText(member(json, "sni"));
  const Json* insecure = member(json, "insecure");
  // Only a JSON boolean true sets insecure; the string "true" leaves it false.
  c.insecure = insecure != nullptr && insecure->is_boolean() && insecure->get<bool>();
  c.password = readText(member(json, "password"));
  return c;
}

Json ApiNodeConnection::toJson() const {
  Json out = Json::object();
  out["host"] = host;
  out["port"] = port;
  out["protocol"] = protocol;
  out["sni"] = sni;
  out["insecure"] = insecure;
  out["password"] = password;
  return out;
}

std::string extractVlessFingerprintFromUri(std::string_view uri) {
  if (trim(uri).empty()) return {};
  const QUrl url(QString::fromUtf8(uri.data(), static_cast<qsizetype>(uri.size())), QUrl::StrictMode);
  if (!url.isValid()) return {};
  const QUrlQuery query(url);
  if (!query.hasQueryItem(QStringLiteral("fp"))) return {};
  return query.queryItemValue(QStringLiteral("fp"), QUrl::FullyDecoded).toStdString();
}

VlessRealityParams VlessRealityParams::fromJson(const Json& json) {
  VlessRealityParams p;
  p.uuid = readText(member(json, "uuid"));
  p.publicKey = readText(member(json, "public_key"));
  p.shortId = readText(member(json, "short_id"));
  p.serverName = readText(member(json, "server_name"));
  // A present explicit key wins even when its text is empty, so the URI is consulted only when
  // both keys are absent or null.
  if (const Json* fp = firstPresent(json, {"client_fingerprint", "fingerprint"}))
    p.clientFingerprint = readText(fp);
  else
    p.clientFingerprint = extractVlessFingerprintFromUri(readText(member(json, "uri")));
  p.host = readText(member(json, "host"));
  p.port = readInt(member(json, "port"));
  p.flow = readText(member(json, "flow"));
  return p;
}

Json VlessRealityParams::toJson() const {
  Json out = Json::object();
  out["uuid"] = uuid;
  out["public_key"] = publicKey;
  out["short_id"] = shortId;
  out["server_name"] = serverName;
  out["client_fingerprint"] = clientFingerprint;
  out["host"] = host;
  out["port"] = port;
  out["flow"] = flow;
  return out;
}

ApiNode ApiNode::fromJson(const Json& json) {
  ApiNode n;
  n.name = readTextAt(json, {"node_name", "name"}, "未命名节点");
  const Json* connection = objectMember(json, "connection");
  // An absent or null connection reads as an empty object, so every connection field keeps its
  // default.
  n.connection = ApiNodeConnection::fromJson(connection != nullptr ? *connection : Json::object());
  return n;
}

Json ApiNode::toJson() const {
  Json out = Json::object();
  out["name"] = name;
  out["connection"] = connection.toJson();
  return out;
}

Json ApiNode::toRuntimeProfile(std::string_view networkModeName, bool tunMode,
                               const std::optional<VlessRealityParams>& vless) const {
  Json node = Json::object();
  node["name"] = name;
  // With VLESS, the host comes from the connection unless it is blank, and the port unless it is
  // below 1; otherwise both come from the VLESS parameters. Password, SNI and insecure are not
  // written. For example, a host of "  " gives vless->host.
  if (vless) {
    node["protocol"] = "vless";
    node["server"] = trim(connection.host).empty() ? vless->host : connection.host;
    node["port"] = connection.port >= 1 ? connection.port : vless->port;
    Json params = Json::object();
    params["uuid"] = vless->uuid;
    params["public_key"] = vless->publicKey;
    params["short_id"] = vless->shortId;
    params["server_name"] = vless->serverName;
    params["client_fingerprint"] = vless->clientFingerprint;
    params["flow"] = vless->flow;
    node["vless_reality"] = std::move(params);
  } else {
    node["protocol"] = connection.protocol;
    node["server"] = connection.host;
    node["port"] = connection.port;
    node["password"] = connection.password;
    node["sni"] = connection.sni;
    node["insecure"] = connection.insecure;
  }
  Json profile = Json::object();
  profile["name"] = name;
  profile["node"] = std::move(node);
  profile["network_mode"] = std::string(networkModeName);
  profile["tun_mode"] = tunMode;
  return profile;
}

ConnectResponse ConnectResponse::fromAnswer(const Json& answer) {
  const Json* dataPtr = objectMember(answer, "data");
  // A missing or null data member becomes an empty object, so the region and node get their
  // defaults instead of throwing.
  const Json data = dataPtr != nullptr ? *dataPtr : Json::object();
  ConnectResponse r;
  const Json* region = objectMember(data, "region");
  r.region = ApiRegion::fromJson(region != nullptr ? *region : Json::object());
  const Json* node = objectMember(data, "node");
  r.node = ApiNode::fromJson(node != nullptr ? *node : Json::object());
  // A null nodes member is ignored, but a single non-object element rejects the whole answer.
  if (const Json* nodes = member(data, "nodes"); nodes != nullptr && !nodes->is_null()) {
    if (!nodes->is_array()) throw ApiError("连接响应格式无效：nodes 不是数组");
    for (const auto& item : *nodes) {
      if (!item.is_object()) throw ApiError("连接响应格式无效：nodes 含有非对象元素");
      r.nodes.push_back(ApiNode::fromJson(item));
    }
  }
  // The node's own vless_reality is preferred. A null value there falls through to the data-level
  // one, while a wrongly typed value in either place throws.
  const Json* vless = node != nullptr ? objectMember(*node, "vless_reality") : nullptr;
  if (vless == nullptr) vless = objectMember(data, "vless_reality");
  if (vless != nullptr) r.vlessReality = VlessRealityParams::fromJson(*vless);
  r.sessionId = readInt(member(data, "session_id"));
  r.deviceId = readText(member(data, "device_id"));
  return r;
}

}  // namespace miraxo::api
