#pragma once
// Persistent state of the backend: one SQLite file in the data folder.
// Every public method is thread-safe (one lock around the connection).

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devserver/db.h"

namespace miraxo::devserver {

struct User {
  std::int64_t id = 0;
  std::string username;
  std::string uid;
  std::string passwordHash;
  std::string status;  // "1" active, "banned"
  int memberLevel = 0;
  std::int64_t validFrom = 0;
  std::int64_t validUntil = 0;
  std::int64_t createdAt = 0;
  bool forceDeviceLimit = false;
};

struct NewUser {
  std::string username;
  std::string passwordHash;
  int memberLevel = 0;
  std::int64_t validFrom = 0;
  std::int64_t validUntil = 0;
  std::int64_t createdAt = 0;
};

struct Device {
  std::int64_t id = 0;
  std::string deviceId;
  std::string hardwareId;
  std::string machineName;
  std::string system;
  std::int64_t firstLoginAt = 0;
  std::int64_t lastLoginAt = 0;
  std::int64_t lastSeenAt = 0;
  bool removed = false;
};

struct Token {
  std::int64_t userId = 0;
  std::string deviceId;
  std::int64_t expiresAt = 0;
};

struct Continent {
  std::int64_t id = 0;
  std::string name, nameEn, nameZhTw, nameRu;
};

struct Region {
  std::int64_t id = 0;
  std::int64_t continentId = 0;
  std::string code, name, nameEn, nameZhTw, nameRu;
};

struct Node {
  std::int64_t id = 0;
  std::int64_t regionId = 0;
  std::string name;
  std::string protocol;  // "hysteria2", "vless", "socks5"
  std::string host;
  int port = 0;
  std::string sni;
  bool insecure = false;
  std::string password;
  // VLESS + REALITY
  std::string uuid, publicKey, shortId, serverName, fingerprint, flow;
};

struct BlogPost {
  std::int64_t id = 0;
  std::string title, titleEn, titleZhTw, titleRu;
  std::string content, contentEn, contentZhTw, contentRu;
  std::int64_t publishedAt = 0;
};

struct SupportMessage {
  std::int64_t id = 0;
  int senderType = 1;  // 1 the user, 2 an agent
  int msgType = 1;     // 1 text, 2 image URL
  std::string content;
  std::int64_t sentAt = 0;
};

struct Invitation {
  std::string inviteeName;
  std::int64_t registeredAt = 0;
  int rewardHours = 0;
};

struct DrawTotals {
  int claimCount = 0;
  int awardedHours = 0;
};

class Store {
 public:
  explicit Store(const std::filesystem::path& file);

  // accounts
  std::optional<User> userByName(const std::string& username);
  std::optional<User> userById(std::int64_t id);
  std::optional<User> userByUid(const std::string& uid);
  std::int64_t createUser(const NewUser& user);
  void setPasswordHash(std::int64_t userId, const std::string& hash);
  void setStatus(std::int64_t userId, const std::string& status);
  void setMembership(std::int64_t userId, int level, std::int64_t validFrom, std::int64_t validUntil);
  /// Extends the membership by `hours` from the later of now and the current end.
  void addMembershipHours(std::int64_t userId, int hours, std::int64_t now);
  void setForceDeviceLimit(std::int64_t userId, bool on);
  std::int64_t userCount();

  // devices
  std::vector<Device> devices(std::int64_t userId);  // active ones only
  std::optional<Device> device(std::int64_t userId, const std::string& deviceId);
  /// Adds the device or brings a removed one back, and stamps the login.
  void recordLogin(std::int64_t userId, const Device& device, std::int64_t now);
  void touchDevice(std::int64_t userId, const std::string& deviceId, std::int64_t now);
  /// Marks the device removed; false when the account has no such active device.
  bool removeDevice(std::int64_t userId, const std::string& deviceId);

  // tokens (stored hashed)
  void saveToken(const std::string& token, const Token& info);
  std::optional<Token> token(const std::string& token);
  void expireTokens(std::int64_t userId, std::int64_t now);
  void revokeTokens(std::int64_t userId);

  // regions and nodes
  std::int64_t addContinent(const Continent& continent);
  std::int64_t addRegion(const Region& region);
  std::int64_t addNode(const Node& node);
  std::vector<Continent> continents();
  std::vector<Region> regions();
  std::optional<Region> regionByCode(const std::string& code);
  std::vector<Node> nodes(std::int64_t regionId);
  std::int64_t createSession(std::int64_t userId, const std::string& deviceId, std::int64_t nodeId,
                             std::int64_t now);

  // content
  std::int64_t addBlog(const BlogPost& post);
  std::vector<BlogPost> blogs();
  std::int64_t addSupportMessage(std::int64_t userId, const SupportMessage& message);
  /// Newest `limit` messages with id below `beforeId` (0: no bound), oldest first.
  std::vector<SupportMessage> supportBefore(std::int64_t userId, std::int64_t beforeId, int limit);
  std::vector<SupportMessage> supportAfter(std::int64_t userId, std::int64_t afterId, int limit);
  bool supportHasOlder(std::int64_t userId, std::int64_t id);
  std::int64_t supportCount(std::int64_t userId);

  /// Records a draw for the day; false when the account already drew that day.
  bool recordDraw(std::int64_t userId, const std::string& day, bool won, int hours, std::int64_t now);
  DrawTotals drawTotals(const std::string& day);
  void addInvitation(std::int64_t inviterId, std::int64_t inviteeId, int rewardHours, std::int64_t now);
  std::vector<Invitation> invitations(std::int64_t inviterId);

  // settings
  std::optional<std::string> setting(const std::string& key);
  void setSetting(const std::string& key, const std::string& value);

 private:
  void migrate();
  Db _db;
  std::mutex _mutex;
};

}  // namespace miraxo::devserver
