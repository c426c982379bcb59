// Regions, nodes, news, support chat, lucky draws and invitations.
#include "devserver/store.h"

namespace miraxo::devserver {

// The new row id is read under the same lock, so no other insert on this connection can change
// lastInsertId in between.
std::int64_t Store::addContinent(const Continent& c) {
  std::lock_guard lock(_mutex);
  _db.prepare("INSERT INTO continents (name, name_en, name_zh_tw, name_ru) VALUES (?, ?, ?, ?)")
      .with(c.name, c.nameEn, c.nameZhTw, c.nameRu)
      .run();
  return _db.lastInsertId();
}

std::int64_t Store::addRegion(const Region& r) {
  std::lock_guard lock(_mutex);
  _db.prepare(
         "INSERT INTO regions (continent_id, code, name, name_en, name_zh_tw, name_ru) VALUES (?, ?, ?, ?, "
         "?, ?)")
      .with(r.continentId, r.code, r.name, r.nameEn, r.nameZhTw, r.nameRu)
      .run();
  return _db.lastInsertId();
}

std::int64_t Store::addNode(const Node& n) {
  std::lock_guard lock(_mutex);
  _db.prepare(
         "INSERT INTO nodes (region_id, name, protocol, host, port, sni, insecure, password, uuid, "
         "public_key, "
         "short_id, server_name, fingerprint, flow) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .with(n.regionId, n.name, n.protocol, n.host, n.port, n.sni, n.insecure, n.password, n.uuid,
            n.publicKey, n.shortId, n.serverName, n.fingerprint, n.flow)
      .run();
  return _db.lastInsertId();
}

std::vector<Continent> Store::continents() {
  std::lock_guard lock(_mutex);
  // The brace initialiser below follows Continent's field order, which matches this column order.
  auto s = _db.prepare("SELECT id, name, name_en, name_zh_tw, name_ru FROM continents ORDER BY id");
  std::vector<Continent> out;
  while (s.step()) out.push_back({s.i64(0), s.text(1), s.text(2), s.text(3), s.text(4)});
  return out;
}

namespace {

// The order of these columns must match the indices in readRegion; change both together.
constexpr const char* kRegionColumns = "id, continent_id, code, name, name_en, name_zh_tw, name_ru";

Region readRegion(const Stmt& s) {
  return {s.i64(0), s.i64(1), s.text(2), s.text(3), s.text(4), s.text(5), s.text(6)};
}

}  // namespace

std::vector<Region> Store::regions() {
  std::lock_guard lock(_mutex);
  // Regions are grouped by continent, in insertion order within each.
  auto s = _db.prepare(std::string("SELECT ") + kRegionColumns + " FROM regions ORDER BY continent_id, id");
  std::vector<Region> out;
  while (s.step()) out.push_back(readRegion(s));
  return out;
}

std::optional<Region> Store::regionByCode(const std::string& code) {
  std::lock_guard lock(_mutex);
  auto s =
      _db.prepare(std::string("SELECT ") + kRegionColumns + " FROM regions WHERE code = ? COLLATE NOCASE");
  s.with(code);
  if (!s.step()) return std::nullopt;
  return readRegion(s);
}

std::vector<Node> Store::nodes(std::int64_t regionId) {
  std::lock_guard lock(_mutex);
  auto s = _db.prepare(
      "SELECT id, region_id, name, protocol, host, port, sni, insecure, password, uuid, public_key, "
      "short_id, "
      "server_name, fingerprint, flow FROM nodes WHERE region_id = ? ORDER BY id");
  s.with(regionId);
  std::vector<Node> out;
  while (s.step()) {
    Node n;
    n.id = s.i64(0);
    n.regionId = s.i64(1);
    n.name = s.text(2);
    n.protocol = s.text(3);
    n.host = s.text(4);
    // The port is stored as an integer and narrowed to int.
    n.port = static_cast<int>(s.i64(5));
    n.sni = s.text(6);
    // insecure is stored as an integer; any nonzero value reads as true.
    n.insecure = s.i64(7) != 0;
    n.password = s.text(8);
    n.uuid = s.text(9);
    n.publicKey = s.text(10);
    n.shortId = s.text(11);
    n.serverName = s.text(12);
    n.fingerprint = s.text(13);
    n.flow = s.text(14);
    out.push_back(std::move(n));
  }
  return out;
}

// Returns the new session's row id.
std::int64_t Store::createSession(std::int64_t userId, const std::string& deviceId, std::int64_t nodeId,
                                  std::int64_t now) {
  std::lock_guard lock(_mutex);
  _db.prepare("INSERT INTO sessions (user_id, device_id, node_id, created_at) VALUES (?, ?, ?, ?)")
      .with(userId, deviceId, nodeId, now)
      .run();
  return _db.lastInsertId();
}

std::int64_t Store::addBlog(const BlogPost& p) {
  std::lock_guard lock(_mutex);
  _db.prepare(
         "INSERT INTO blogs (title, title_en, title_zh_tw, title_ru, content, content_en, content_zh_tw, "
         "content_ru, published_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .with(p.title, p.titleEn, p.titleZhTw, p.titleRu, p.content, p.contentEn, p.contentZhTw, p.contentRu,
            p.publishedAt)
      .run();
  return _db.lastInsertId();
}

std::vector<BlogPost> Store::blogs() {
  std::lock_guard lock(_mutex);
  // Newest first; posts with the same published_at are ordered by higher id first.
  auto s = _db.prepare(
      "SELECT id, title, title_en, title_zh_tw, title_ru, content, content_en, content_zh_tw, content_ru, "
      "published_at FROM blogs ORDER BY published_at DESC, id DESC");
  std::vector<BlogPost> out;
  while (s.step()) {
    // Positional initialisation must follow BlogPost's field order: id, the four titles, the four
    // contents, then publishedAt.
    out.push_back({s.i64(0), s.text(1), s.text(2), s.text(3), s.text(4), s.text(5), s.text(6), s.text(7),
                   s.text(8), s.i64(9)});
  }
  return out;
}

std::int64_t Store::addSupportMessage(std::int64_t userId, const SupportMessage& m) {
  std::lock_guard lock(_mutex);
  _db.prepare(
         "INSERT INTO support_messages (user_id, sender_type, msg_type, content, sent_at) VALUES (?, ?, ?, "
         "?, ?)")
      .with(userId, m.senderType, m.msgType, m.content, m.sentAt)
      .run();
  return _db.lastInsertId();
}

namespace {

// Expects the columns id, sender_type, msg_type, content, sent_at in that order.
std::vector<SupportMessage> readMessages(Stmt& s) {
  std::vector<SupportMessage> out;
  while (s.step()) {
    out.push_back({s.i64(0), static_cast<int>(s.i64(1)), static_cast<int>(s.i64(2)), s.text(3), s.i64(4)});
  }
  return out;
}

}  // namespace

std::vector<SupportMessage> Store::supportBefore(std::int64_t userId, std::int64_t beforeId, int limit) {
  std::lock_guard lock(_mutex);
  // The inner query takes the newest rows below beforeId and the outer one puts them back in
  // ascending order. Example: with ids 1 to 10, beforeId 8 and limit 3, the inner query gives 7,
  // 6, 5 and the result is 5, 6, 7.
  auto s = _db.prepare(
      "SELECT id, sender_type, msg_type, content, sent_at FROM ("
      " SELECT * FROM support_messages WHERE user_id = ? AND (? = 0 OR id < ?) ORDER BY id DESC LIMIT ?"
      ") ORDER BY id ASC");
  // beforeId is bound twice, once for the "= 0" test and once for the bound itself.
  s.with(userId, beforeId, beforeId, limit);
  return readMessages(s);
}

// Example: with afterId 7 and limit 2, the result is ids 8 and 9, oldest first.
std::vector<SupportMessage> Store::supportAfter(std::int64_t userId, std::int64_t afterId, int limit) {
  std::lock_guard lock(_mutex);
  auto s = _db.prepare(
      "SELECT id, sender_type, msg_type, content, sent_at FROM support_messages WHERE user_id = ? AND id > ? "
      "ORDER BY id ASC LIMIT ?");
  s.with(userId, afterId, limit);
  return readMessages(s);
}

bool Store::supportHasOlder(std::int64_t userId, std::int64_t id) {
  std::lock_guard lock(_mutex);
  auto s = _db.prepare("SELECT EXISTS(SELECT 1 FROM support_messages WHERE user_id = ? AND id < ?)");
  s.with(userId, id);
  // EXISTS always yields exactly one row of 0 or 1, so the single step needs no check.
  s.step();
  return s.i64(0) != 0;
}

std::int64_t Store::supportCount(std::int64_t userId) {
  std::lock_guard lock(_mutex);
  auto s = _db.prepare("SELECT COUNT(*) FROM support_messages WHERE user_id = ?");
  s.with(userId);
  // COUNT always yields one row, 0 when the account has no messages.
  s.step();
  return s.i64(0);
}

bool Store::recordDraw(std::int64_t userId, const std::string& day, bool won, int hours, std::int64_t now) {
  std::lock_guard lock(_mutex);
  // When the insert is ignored for a conflicting row, no row changes and the method returns false.
  _db.prepare("INSERT OR IGNORE INTO draws (user_id, day, won, hours, drawn_at) VALUES (?, ?, ?, ?, ?)")
      .with(userId, day, won, hours, now)
      .run();
  // changes() is read under the same lock, so it reflects this insert only.
  return _db.changes() > 0;
}

DrawTotals Store::drawTotals(const std::string& day) {
  std::lock_guard lock(_mutex);
  // COALESCE turns the NULL sum of a day with no draws into 0.
  auto s = _db.prepare("SELECT COUNT(*), COALESCE(SUM(hours), 0) FROM draws WHERE day = ?");
  s.with(day);
  s.step();
  // Both totals are narrowed from 64-bit to int.
  return {static_cast<int>(s.i64(0)), static_cast<int>(s.i64(1))};
}

void Store::addInvitation(std::int64_t inviterId, std::int64_t inviteeId, int rewardHours, std::int64_t now) {
  std::lock_guard lock(_mutex);
  _db.prepare(
         "INSERT INTO invitations (inviter_id, invitee_id, reward_hours, created_at) VALUES (?, ?, ?, ?)")
      .with(inviterId, inviteeId, rewardHours, now)
      .run();
}

std::vector<Invitation> Store::invitations(std::int64_t inviterId) {
  std::lock_guard lock(_mutex);
  // The inner join leaves out invitations whose invitee has no row in users. The list is newest
  // first, with id breaking ties.
  auto s = _db.prepare(
      "SELECT u.username, i.created_at, i.reward_hours FROM invitations i JOIN users u ON u.id = "
      "i.invitee_id "
      "WHERE i.inviter_id = ? ORDER BY i.created_at DESC, i.id DESC");
  s.with(inviterId);
  std::vector<Invitation> out;
  while (s.step()) out.push_back({s.text(0), s.i64(1), static_cast<int>(s.i64(2))});
  return out;
}

}  // namespace miraxo::devserver
