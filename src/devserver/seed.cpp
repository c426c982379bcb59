// Demo data. The accounts are documented in README.md; they exist only in
// databases created with --seed demo.
#include "devserver/seed.h"

#include <sodium.h>

#include "devserver/util.h"
#include "envelope/envelope.h"

namespace miraxo::devserver {

namespace {

// One demo account. Status "1" leaves the account as created; any other value is applied with
// setStatus.
struct DemoUser {
  const char* username;
  const char* password;
  int level;
  std::int64_t validSeconds;  // relative to now; negative: already expired
  const char* status;
};

constexpr std::int64_t kDay = 86400;

// The expired account's validity ends one day before seeding. banned keeps a valid period but gets
// a non-default status.
const DemoUser kUsers[] = {
    {"demo", "demo12345", 1, 30 * kDay, "1"},          {"vip", "vip12345", 3, 365 * kDay, "1"},
    {"free", "free12345", 0, 3 * kDay, "1"},           {"expired", "expired12345", 1, -kDay, "1"},
    {"banned", "banned12345", 1, 30 * kDay, "banned"},
};

struct DemoRegion {
  int continent;  // index into the continents below
  const char *code, *name, *nameEn, *nameZhTw, *nameRu;
};

// Each row's continent index picks one of the three ids that seedRegions gets back, in the order
// the continents are created.
const DemoRegion kRegions[] = {
    {0, "HK", "香港", "Hong Kong", "香港", "Гонконг"},
    {0, "JP", "日本", "Japan", "日本", "Япония"},
    {0, "SG", "新加坡", "Singapore", "新加坡", "Сингапур"},
    {1, "US", "美国", "United States", "美國", "США"},
    {2, "DE", "德国", "Germany", "德國", "Германия"},
    {2, "GB", "英国", "United Kingdom", "英國", "Великобритания"},
};

// Random version-4 UUID: byte 6 gets version nibble 4 and byte 8 gets the variant bits 10. The 32
// hex digits are then split 8-4-4-4-12. hex holds 32 digits plus the terminator that
// sodium_bin2hex writes.
std::string uuid() {
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, b, sizeof b);
  std::string h(hex);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
         h.substr(20);
}

// URL-safe base64 without padding: + becomes -, / becomes _, and trailing = signs are dropped. So
// 32 bytes give 43 characters instead of 44.
std::string base64Url(const unsigned char* bytes, std::size_t size) {
  std::string b64 = envelope::toBase64(bytes, size);
  for (auto& c : b64) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return b64;
}

void seedRegions(Store& store) {
  // The continent ids of 0 are ignored; the real ids come back from addContinent.
  const Continent continents[] = {
      {0, "亚洲", "Asia", "亞洲", "Азия"},
      {0, "北美洲", "North America", "北美洲", "Северная Америка"},
      {0, "欧洲", "Europe", "歐洲", "Европа"},
  };
  std::int64_t ids[3];
  for (int i = 0; i < 3; ++i) ids[i] = store.addContinent(continents[i]);
  // Each region's two nodes take consecutive ports starting at 44301, so the six regions use 44301
  // to 44312.
  int port = 44301;
  for (const auto& r : kRegions) {
    Region region{0, ids[r.continent], r.code, r.name, r.nameEn, r.nameZhTw, r.nameRu};
    const auto regionId = store.addRegion(region);

    // Nothing listens on these ports: the nodes exist for the profile paths.
    Node hy;
    hy.regionId = regionId;
    hy.name = std::string(r.name) + " 01";
    hy.protocol = "hysteria2";
    hy.host = "127.0.0.1";
    hy.port = port++;
    hy.sni = "localhost";
    hy.insecure = true;
    hy.password = randomHex(12);
    store.addNode(hy);

    unsigned char pk[32];
    // 32 random bytes, sent as URL-safe base64 in the vless node's public key field.
    randombytes_buf(pk, sizeof pk);
    Node vl;
    vl.regionId = regionId;
    vl.name = std::string(r.name) + " 02";
    vl.protocol = "vless";
    vl.host = "127.0.0.1";
    vl.port = port++;
    vl.uuid = uuid();
    vl.publicKey = base64Url(pk, sizeof pk);
    vl.shortId = randomHex(4);
    vl.serverName = "localhost";
    vl.fingerprint = "chrome";
    vl.flow = "xtls-rprx-vision";
    store.addNode(vl);
  }
}

// Three posts dated seven, two and one day before now, so their relative order is fixed.
void seedBlogs(Store& store, std::int64_t now) {
  store.addBlog({0, "欢迎使用 MiraxoVPN", "Welcome to MiraxoVPN", "歡迎使用 MiraxoVPN",
                 "Добро пожаловать в MiraxoVPN", "感谢您的支持！选择地区后点击连接即可开始使用。",
                 "Thanks for joining! Pick a region and press Connect.",
                 "感謝您的支持！選擇地區後點擊連線即可開始使用。",
                 "Спасибо, что вы с нами! Выберите регион и нажмите «Подключить».", now - 7 * kDay});
  store.addBlog({0, "新增日本与新加坡节点", "New nodes in Japan and Singapore", "新增日本與新加坡節點",
                 "Новые узлы в Японии и Сингапуре", "日本与新加坡地区已上线新的高速节点。",
                 "Fast new nodes are live in Japan and Singapore.", "日本與新加坡地區已上線新的高速節點。",
                 "В Японии и Сингапуре заработали новые быстрые узлы.", now - 2 * kDay});
  store.addBlog({0, "每日抽奖活动", "Daily lucky draw", "每日抽獎活動", "Ежедневный розыгрыш",
                 "每天登录即可参与一次抽奖，赢取免费会员时长。",
                 "Sign in every day for a free draw of membership time.",
                 "每天登入即可參與一次抽獎，贏取免費會員時長。",
                 "Заходите каждый день и участвуйте в розыгрыше бесплатного времени.", now - kDay});
}

}  // namespace

bool seedDemo(Store& store, std::int64_t now) {
  // Any value of the seeded setting counts, so seeding runs once per database and returns false
  // after that. The marker is written only after all rows are added.
  if (store.setting("seeded")) return false;
  seedRegions(store);
  seedBlogs(store, now);
  std::int64_t demoId = 0;
  for (const auto& u : kUsers) {
    // Every demo account was created 30 days before now and expires at now plus its validSeconds.
    NewUser fresh{u.username,      hashPassword(u.password), u.level,
                  now - 30 * kDay, now + u.validSeconds,     now - 30 * kDay};
    const auto id = store.createUser(fresh);
    if (std::string(u.status) != "1") store.setStatus(id, u.status);
    // demoId is needed below as the inviter, so an account named demo must stay in kUsers.
    if (std::string(u.username) == "demo") demoId = id;
  }
  // Two friends that "demo" invited, for the rewards page.
  for (const char* friendName : {"alice01", "bob2024"}) {
    // The friends' passwords are random and their plain text is dropped at once, so no one can
    // sign in as them.
    NewUser fresh{friendName, hashPassword(randomHex(16)), 0, now - 5 * kDay, now + kDay, now - 5 * kDay};
    const auto id = store.createUser(fresh);
    // Each friend is recorded as invited by demo five days before now.
    store.addInvitation(demoId, id, 24, now - 5 * kDay);
  }
  store.setSetting("seeded", "demo");
  return true;
}

}  // namespace miraxo::devserver
