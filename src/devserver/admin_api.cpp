// Loopback admin API for tests and demos: faults, account switches, clock,
// rescue files, version data, update archives.
#include <httplib.h>
#include <sodium.h>
#include <sys/stat.h>

#include <fstream>

#include "devserver/server.h"

namespace miraxo::devserver {

namespace {

// Carries the HTTP status that the route wrapper answers with, so helpers can reject a request
// with 400, 404, 409 or 500 instead of the wrapper's default of 400.
struct AdminError : std::runtime_error {
  AdminError(int status, const std::string& message) : std::runtime_error(message), status(status) {}
  int status;
};

// Wraps data as {"ok":true,"data":...}; unlike Backend::success it adds no message or server_time.
Json okAnswer(Json data = Json::object()) {
  Json out = Json::object();
  out["ok"] = true;
  out["data"] = std::move(data);
  return out;
}

// An empty body counts as an empty object, so routes whose fields are all optional accept a bare
// POST; the non-throwing parse turns bad JSON into a discarded value, which answers 400, as does
// valid JSON that is not an object, such as an array.
Json body(const httplib::Request& req) {
  if (req.body.empty()) return Json::object();
  auto j = Json::parse(req.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw AdminError(400, "body must be a JSON object");
  return j;
}

// Only a JSON string passes; a number or null under the key is rejected with 400, just like a
// missing key.
std::string text(const Json& j, const char* key) {
  if (!j.contains(key) || !j[key].is_string())
    throw AdminError(400, std::string(key) + " (string) is required");
  return j[key].get<std::string>();
}

// An absent key gives the fallback, but a present key of another type, such as the string "true",
// is a 400 rather than being coerced.
bool flag(const Json& j, const char* key, bool fallback) {
  if (!j.contains(key)) return fallback;
  if (!j[key].is_boolean()) throw AdminError(400, std::string(key) + " must be a boolean");
  return j[key].get<bool>();
}

// Requires a JSON integer: 30 passes, while 30.0 or "30" is rejected with 400.
std::int64_t integer(const Json& j, const char* key, std::int64_t fallback) {
  if (!j.contains(key)) return fallback;
  if (!j[key].is_number_integer()) throw AdminError(400, std::string(key) + " must be an integer");
  return j[key].get<std::int64_t>();
}

// Looks up the account named by the "username" string member and turns an unknown name into a 404.
User user(Backend& b, const Json& j) {
  auto u = b.store.userByName(text(j, "username"));
  if (!u) throw AdminError(404, "no such user");
  return *u;
}

// Accepts 1 to 100 characters of letters, digits, '.', '_' and '-' with no leading dot, so a name
// cannot hold a path separator or be "." or "..", and the written file lands directly inside the
// updates directory.
bool safeFileName(const std::string& name) {
  if (name.empty() || name.size() > 100 || name[0] == '.') return false;
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
  }
  return true;
}

/// Ed25519 key for update archive signatures, created on first use (mode 0600).
std::string signingSeed(const std::filesystem::path& dataDir) {
  // The first line of the file must be exactly twice crypto_sign_SEEDBYTES characters long; a
  // missing file or a line of any other length makes a new seed that overwrites the file, after
  // which the derived public key changes and signatures made with the old key no longer verify
  // against it.
  const auto path = dataDir / "update_signing.key";
  std::string hex;
  if (std::ifstream in(path); in) std::getline(in, hex);
  if (hex.size() == crypto_sign_SEEDBYTES * 2) return hex;
  hex = randomHex(crypto_sign_SEEDBYTES);
  {
    std::ofstream out(path, std::ios::trunc);
    out << hex << '\n';
  }
  ::chmod(path.c_str(), 0600);
  return hex;
}

}  // namespace

// Both conditions must hold: a loopback peer address (IPv4 127.x, IPv6 ::1 or IPv4-mapped
// ::ffff:127.x) and a token equal to the configured adminToken, so an empty configured token
// rejects everyone. A loopback peer without a valid token gets 401; any other peer gets 403.
bool DevServer::adminAllowed(const httplib::Request& req, httplib::Response& res) const {
  const bool loopback = req.remote_addr.rfind("127.", 0) == 0 || req.remote_addr == "::1" ||
                        req.remote_addr.rfind("::ffff:127.", 0) == 0;
  std::string given = req.get_header_value("X-Admin-Token");
  const auto auth = req.get_header_value("Authorization");
  // X-Admin-Token wins; the Authorization header is read only when that header is empty, and only
  // in its "Bearer <token>" form.
  if (given.empty() && auth.rfind("Bearer ", 0) == 0) given = auth.substr(7);
  const auto& expected = _options.adminToken;
  // The length check runs first because sodium_memcmp compares a fixed count of bytes from both
  // buffers.
  const bool tokenOk = !expected.empty() && given.size() == expected.size() &&
                       sodium_memcmp(given.data(), expected.data(), expected.size()) == 0;
  if (loopback && tokenOk) return true;
  Json j = Json::object();
  j["ok"] = false;
  j["message"] = loopback ? "admin token required" : "admin API is loopback only";
  sendJson(res, j, loopback ? 401 : 403);
  return false;
}

void DevServer::addAdminRoutes() {
  using Action = std::function<Json(const httplib::Request&)>;
  // Every admin route goes through this wrapper: access is checked before the action runs, the
  // action's JSON is sent as is, an AdminError answers with its own status, and any other
  // std::exception, such as a store failure, answers 400 with its text.
  auto route = [this](const char* method, const std::string& path, Action action) {
    auto handler = [this, action](const httplib::Request& req, httplib::Response& res) {
      if (!adminAllowed(req, res)) return;
      try {
        sendJson(res, action(req));
      } catch (const AdminError& e) {
        Json j = Json::object();
        j["ok"] = false;
        j["message"] = e.what();
        sendJson(res, j, e.status);
      } catch (const std::exception& e) {
        Json j = Json::object();
        j["ok"] = false;
        j["message"] = e.what();
        sendJson(res, j, 400);
      }
    };
    // Only "GET" registers a GET handler; any other method string registers a POST.
    if (std::string(method) == "GET")
      _server->Get(path, handler);
    else
      _server->Post(path, handler);
  };
  Backend& b = _backend;

  route("GET", "/admin/faults", [this](const httplib::Request&) { return okAnswer(_faults.list()); });
  // The fault entry for "path" is built from the whole body, and the answer lists all faults after
  // the change.
  route("POST", "/admin/faults", [this](const httplib::Request& req) {
    const auto j = body(req);
    const auto path = text(j, "path");
    _faults.set(path, FaultTable::fromJson(j));
    return okAnswer(_faults.list());
  });
  // With a "path" only that entry is cleared; without one, every fault is removed.
  route("POST", "/admin/faults/clear", [this](const httplib::Request& req) {
    const auto j = body(req);
    if (j.contains("path"))
      _faults.clear(text(j, "path"));
    else
      _faults.clearAll();
    return okAnswer(_faults.list());
  });

  // member_level defaults to 1 and valid_days to 30, so a body with only username and password
  // makes an account valid for 30 × 86400 = 2,592,000 seconds from the server clock's now, which
  // includes any offset set through /admin/clock.
  route("POST", "/admin/users", [&b](const httplib::Request& req) {
    const auto j = body(req);
    const auto now = b.clock.now();
    NewUser u;
    u.username = text(j, "username");
    u.passwordHash = hashPassword(text(j, "password"));
    u.memberLevel = static_cast<int>(integer(j, "member_level", 1));
    if (u.memberLevel < 0 || u.memberLevel > 3) throw AdminError(400, "member_level must be 0..3");
    u.validFrom = now;
    u.validUntil = now + integer(j, "valid_days", 30) * 86400;
    u.createdAt = now;
    // A taken name answers 409 and the existing account is left untouched.
    if (b.store.userByName(u.username)) throw AdminError(409, "user exists");
    const auto id = b.store.createUser(u);
    // An optional status string is stored after the account exists; the answer reloads the user,
    // so it reflects that status.
    if (j.contains("status")) b.store.setStatus(id, text(j, "status"));
    return okAnswer(userJson(b, *b.store.userById(id)));
  });
  // The query parameter is placed in a JSON object so that the shared user() lookup and its 404
  // also apply to this GET route.
  route("GET", "/admin/users/info", [&b](const httplib::Request& req) {
    Json j = Json::object();
    j["username"] = req.get_param_value("username");
    return okAnswer(userJson(b, user(b, j)));
  });
  route("POST", "/admin/users/expire-token", [&b](const httplib::Request& req) {
    // Uses the offset-aware clock time, the same clock that authenticate compares expiresAt
    // against.
    b.store.expireTokens(user(b, body(req)).id, b.clock.now());
    return okAnswer();
  });
  route("POST", "/admin/users/remove-device", [&b](const httplib::Request& req) {
    const auto j = body(req);
    // A false result from removeDevice answers 404.
    if (!b.store.removeDevice(user(b, j).id, text(j, "device_id"))) throw AdminError(404, "no such device");
    return okAnswer();
  });
  route("POST", "/admin/users/ban", [&b](const httplib::Request& req) {
    const auto j = body(req);
    // banned defaults to true; sending "banned": false writes "1", the status that accountStatus
    // reports for an active account.
    b.store.setStatus(user(b, j).id, flag(j, "banned", true) ? "banned" : "1");
    return okAnswer();
  });
  route("POST", "/admin/users/expire-membership", [&b](const httplib::Request& req) {
    const auto u = user(b, body(req));
    const auto now = b.clock.now();
    // Ends membership one second before now, so accountStatus, which treats validUntil <= now as
    // expired, reports "expired" at once; validFrom is pulled back too when it lies later, which
    // keeps validFrom no later than validUntil.
    b.store.setMembership(u.id, u.memberLevel, std::min(u.validFrom, now - 1), now - 1);
    return okAnswer();
  });
  route("POST", "/admin/users/membership", [&b](const httplib::Request& req) {
    const auto j = body(req);
    const auto u = user(b, j);
    const auto now = b.clock.now();
    // member_level defaults to the user's current level, so a body with only username and
    // valid_days renews at the same level for valid_days × 86400 seconds, starting now rather than
    // at the old end date.
    const auto level = integer(j, "member_level", u.memberLevel);
    if (level < 0 || level > 3) throw AdminError(400, "member_level must be 0..3");
    b.store.setMembership(u.id, static_cast<int>(level), now, now + integer(j, "valid_days", 30) * 86400);
    return okAnswer(userJson(b, *b.store.userById(u.id)));
  });
  route("POST", "/admin/users/force-device-limit", [&b](const httplib::Request& req) {
    const auto j = body(req);
    // enabled defaults to true, so posting just a username turns the forced limit on.
    b.store.setForceDeviceLimit(user(b, j).id, flag(j, "enabled", true));
    return okAnswer();
  });
  route("POST", "/admin/support/reply", [&b](const httplib::Request& req) {
    const auto j = body(req);
    const auto u = user(b, j);
    // Stored with the same second and third values that supportSend gives its automatic agent
    // reply (2 and 1), so the message reads back as an agent text message.
    SupportMessage m{0, 2, 1, text(j, "content"), b.clock.now()};
    m.id = b.store.addSupportMessage(u.id, m);
    return okAnswer(Json{{"id", m.id}});
  });

  route("POST", "/admin/clock", [&b](const httplib::Request& req) {
    // offset_seconds defaults to 0, so an empty body resets the clock to real time; the answer
    // shows the resulting offset and the offset-adjusted time.
    b.clock.setOffset(integer(body(req), "offset_seconds", 0));
    return okAnswer(Json{{"offset_seconds", b.clock.offset()}, {"server_time", isoUtcText(b.clock.now())}});
  });
  route("POST", "/admin/rescue", [&b](const httplib::Request& req) {
    const auto j = body(req);
    const auto index = integer(j, "index", 0);
    // Only the slots "rescue.1" and "rescue.2" exist; the default of 0 turns a missing index into
    // a 400.
    if (index != 1 && index != 2) throw AdminError(400, "index must be 1 or 2");
    const auto key = "rescue." + std::to_string(index);
    // A missing or null content stores the JSON text null, which clears the slot; otherwise the
    // string is stored as a JSON string literal, quoted and escaped by dump().
    if (!j.contains("content") || j["content"].is_null()) {
      b.store.setSetting(key, Json(nullptr).dump());
    } else {
      b.store.setSetting(key, Json(text(j, "content")).dump());
    }
    return okAnswer();
  });
  route("POST", "/admin/failover-lists", [&b](const httplib::Request& req) {
    const auto j = body(req);
    // The body is stored whole, with no check of its members, and replaces both the stored and the
    // cached lists.
    b.setFailoverLists(j);
    return okAnswer(j);
  });
  route("POST", "/admin/app-version", [&b](const httplib::Request& req) {
    const auto j = body(req);
    // Stored as override keys that appVersionAnswer copies over its defaults, so any field of the
    // version answer can be set this way.
    b.store.setSetting("app_version", j.dump());
    return okAnswer(j);
  });
  route("POST", "/admin/lucky-draw", [&b](const httplib::Request& req) {
    const auto j = body(req);
    // mode defaults to "random"; any other text besides win, lose or random is a 400.
    const auto mode = j.contains("mode") ? text(j, "mode") : "random";
    if (mode == "win")
      b.drawMode = DrawMode::win;
    else if (mode == "lose")
      b.drawMode = DrawMode::lose;
    else if (mode == "random")
      b.drawMode = DrawMode::random;
    else
      throw AdminError(400, "mode must be win, lose or random");
    // hours ranges from 0 to 24 × 365 = 8760; 0 lets each win pick a prize at random.
    const auto hours = integer(j, "hours", 0);
    if (hours < 0 || hours > 24 * 365) throw AdminError(400, "hours out of range");
    b.drawHours = static_cast<int>(hours);
    return okAnswer();
  });
  route("POST", "/admin/update-archive", [&b](const httplib::Request& req) {
    // The archive name comes from the query string and its bytes are the raw request body, not a
    // JSON object.
    const auto name = req.get_param_value("name");
    if (!safeFileName(name)) throw AdminError(400, "name must be a plain file name");
    const auto dir = b.dataDir / "updates";
    std::filesystem::create_directories(dir);
    {
      // The archive is written before signing, and an existing file of the same name is replaced.
      std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
      out.write(req.body.data(), static_cast<std::streamsize>(req.body.size()));
      if (!out) throw AdminError(500, "cannot store the archive");
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    // The digest and the signature both cover the raw body; the signature is made over the bytes
    // themselves, not over the digest.
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(req.body.data()), req.body.size());
    const auto seedHex = signingSeed(b.dataDir);
    unsigned char seed[crypto_sign_SEEDBYTES], pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    // The key pair is rebuilt from the persisted seed on each upload, so the public key stays the
    // same for as long as update_signing.key is kept.
    sodium_hex2bin(seed, sizeof seed, seedHex.data(), seedHex.size(), nullptr, nullptr, nullptr);
    crypto_sign_seed_keypair(pk, sk, seed);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(req.body.data()),
                         req.body.size(), sk);
    // Secret key and seed are wiped from the stack as soon as the signature exists.
    sodium_memzero(sk, sizeof sk);
    sodium_memzero(seed, sizeof seed);
    Json a = Json::object();
    a["name"] = name;
    char digestHex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(digestHex, sizeof digestHex, digest, sizeof digest);
    a["sha256"] = std::string(digestHex);
    a["signature"] = envelope::toBase64(sig, sizeof sig);
    {
      // The detached signature beside the archive, where clients fetch it.
      std::ofstream out(dir / (name + ".sig"), std::ios::trunc);
      out << a["signature"].get<std::string>() << '\n';
      if (!out) throw AdminError(500, "cannot store the signature");
    }
    a["public_key"] = envelope::toBase64(pk, sizeof pk);
    // appVersionAnswer reads this setting to add the download URL, hash, signature and public key
    // to its answer; a later upload replaces it.
    b.store.setSetting("update_archive", a.dump());
    return okAnswer(a);
  });
}

}  // namespace miraxo::devserver
