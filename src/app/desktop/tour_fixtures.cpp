/*
 * Builds the screenshot tour's backend, VPN core, TUN service control, probe sockets and
 * configuration, each answering from constant data so that screens can be drawn without a network.
 * The backend serves a demo account, four regions, blog posts, support messages and lucky-draw
 * statistics shaped by the Scene it is given, and calls the tour does not use fail with an
 * ApiError through refuse. Every time value is read from the passed Scheduler when the call is
 * made, so it moves only with that scheduler's clock. The backend and core hold the scheduler by
 * reference, so it must outlive them, and their delayed answers are sleeps on it.
 */
#include "app/desktop/tour_fixtures.h"

#include "app/api/api_error.h"
#include "app/async/scheduler.h"
#include "app/desktop/tour_diagnostics.h"

namespace miraxo::desktop::tour {
namespace {

using namespace std::chrono_literals;

// Calls the tour never makes answer with a failure rather than a made-up value.
template <typename T>
QCoro::Task<T> refuse() {
  throw api::ApiError("not available in the screenshot tour");
  co_return T{};
}
// A void task cannot co_return a value, so this specialization ends with a bare co_return instead.
template <>
QCoro::Task<void> refuse<void>() {
  throw api::ApiError("not available in the screenshot tour");
  co_return;
}

// The first device's id equals deviceId, so the list shows the current machine plus one other,
// both seen five minutes ago. The account expires in 30 days and the membership in 45, and
// memberLevel 2 reads as the platinum level in the catalogue.
api::AuthSession demoSession(Scheduler& scheduler) {
  api::AuthSession s;
  s.username = "demo";
  s.password = "demo-pass";
  s.accessToken = "tour";
  s.deviceId = "windows-0123456789ab";
  s.expiresAt = scheduler.now() + 24h * 30;
  s.serverTime = scheduler.now();
  s.lastHeartbeatAt = scheduler.now();
  s.user.username = "demo";
  s.user.uid = "10001";
  s.user.status = "1";
  s.user.memberLevel = 2;
  s.user.validUntilAt = scheduler.now() + 24h * 45;
  for (auto [id, name, system] :
       {std::tuple{"windows-0123456789ab", "DESKTOP-MIRAXO", "Windows 11 Pro 23H2"},
        std::tuple{"windows-fedcba987654", "Study laptop", "Windows 10 Home 22H2"}}) {
    api::DeviceProfile device;
    device.id = id;
    device.name = name;
    device.system = system;
    device.lastSeenAt = scheduler.now() - 5min;
    s.user.deviceProfiles.push_back(device);
  }
  return s;
}

// Four regions with ids 1 to 4; the continent names are the Simplified Chinese forms that the
// catalogue's localizeContinent matches exactly.
std::vector<api::ApiRegion> demoRegions() {
  auto region = [](std::int64_t id, const char* code, const char* name, const char* en,
                   const char* continent) {
    api::ApiRegion r;
    r.id = id;
    r.code = code;
    r.name = name;
    r.regionNameEn = en;
    r.continent = continent;
    return r;
  };
  return {region(1, "JP", "日本", "Japan", "亚洲"), region(2, "SG", "新加坡", "Singapore", "亚洲"),
          region(3, "DE", "德国", "Germany", "欧洲"), region(4, "US", "美国", "United States", "北美洲")};
}

class TourBackend final : public api::BackendApi {
 public:
  // The Scene is copied, so later changes to the caller's Scene do not reach this backend.
  TourBackend(Scheduler& scheduler, Scene scene) : _scheduler(scheduler), _scene(scene) {}

  std::optional<api::AuthSession> loadCachedSession() override {
    // With signedIn false there is no cached session, so the app starts signed out; bootstrap
    // passes the same value on.
    return _scene.signedIn ? std::optional(demoSession(_scheduler)) : std::nullopt;
  }
  QCoro::Task<api::ApiBootstrapData> bootstrap() override {
    co_return api::ApiBootstrapData{loadCachedSession(), demoRegions(), _scheduler.now()};
  }
  QCoro::Task<api::RegionSnapshot> syncRegions(bool) override {
    co_return api::RegionSnapshot{demoRegions(), _scheduler.now()};
  }
  std::optional<api::RegionSnapshot> loadCachedRegions() override {
    return api::RegionSnapshot{demoRegions(), _scheduler.now()};
  }
  std::optional<api::BlogSnapshot> loadCachedBlogs() override { return blogs(); }
  QCoro::Task<api::BlogSnapshot> syncBlogs() override { co_return blogs(); }
  QCoro::Task<api::ConnectResponse> connect(std::optional<std::string>, api::AuthSession) override {
    return refuse<api::ConnectResponse>();
  }
  QCoro::Task<api::AuthSession> login(std::string, std::string) override {
    return refuse<api::AuthSession>();
  }
  QCoro::Task<api::AuthSession> registerAccount(std::string, std::string,
                                                std::vector<api::ApiRegion>) override {
    return refuse<api::AuthSession>();
  }
  void logout() override {}
  QCoro::Task<api::HeartbeatResult> heartbeat(api::AuthSession session, bool) override {
    api::HeartbeatResult result;
    result.session = session;
    result.status = "active";
    result.syncedAt = _scheduler.now();
    result.lastHeartbeatAt = _scheduler.now();
    result.serverTime = _scheduler.now();
    co_return result;
  }
  void clearAllCache() override {}
  QCoro::Task<api::AuthSession> changePassword(std::string, std::string, api::AuthSession) override {
    return refuse<api::AuthSession>();
  }
  QCoro::Task<void> removeDevice(std::string, std::string, api::AuthSession) override {
    return refuse<void>();
  }
  std::optional<api::SupportMessagesSnapshot> loadCachedSupportMessages(const api::AuthSession&) override {
    return demoSupportMessages(_scheduler);
  }
  QCoro::Task<api::SupportMessagesPage> fetchSupportMessages(std::optional<std::int64_t> afterId,
                                                             std::optional<std::int64_t> beforeId,
                                                             api::AuthSession) override {
    // The whole conversation once; nothing newer or older.
    api::SupportMessagesPage page;
    // Only the unpaged first request gets messages; any request with afterId or beforeId gets an
    // empty page, which ends paging in both directions.
    if (!afterId && !beforeId) page.messages = demoSupportMessages(_scheduler).messages;
    co_return page;
  }
  QCoro::Task<api::SupportChatMessage> sendSupportMessage(std::string, api::AuthSession) override {
    return refuse<api::SupportChatMessage>();
  }
  QCoro::Task<std::string> uploadImage(std::string, std::string, api::AuthSession) override {
    return refuse<std::string>();
  }
  QCoro::Task<api::SupportChatMessage> sendSupportImage(std::string, api::AuthSession) override {
    return refuse<api::SupportChatMessage>();
  }
  QCoro::Task<api::LuckyStatsResult> fetchLuckyStats(std::optional<api::AuthSession>) override {
    co_return luckyStats();
  }
  std::optional<api::LuckyStatsResult> loadCachedLuckyStats() override { return luckyStats(); }
  QCoro::Task<api::LuckyDrawResult> luckyDraw(api::AuthSession) override {
    // Every draw succeeds with the same result, however often it is called.
    co_return api::LuckyDrawResult{true, 24};
  }
  QCoro::Task<api::AppVersionInfo> fetchAppVersion() override { return refuse<api::AppVersionInfo>(); }
  std::string inviteBaseUrl() override { return "https://miraxo.example/invite/"; }
  std::string officialWebsiteUrl() override { return "https://miraxo.example"; }
  // The first run answers at once; a re-test runs for as long as the tour.
  QCoro::Task<std::vector<api::FailoverLevelResult>> runFailoverTest(std::set<int>) override {
    // The post-increment tests the old count: the first call sees 0 and answers at once, and every
    // later call sleeps an hour on the scheduler first, which keeps a re-test pending while
    // pictures are taken.
    if (_failoverRuns++ > 0) {
      QCoro::Task<void> waiting = _scheduler.sleep(std::chrono::hours(1));
      co_await waiting;
    }
    co_return demoFailoverResults();
  }

 private:
  // Counts runFailoverTest calls for the life of this backend; it is never reset.
  int _failoverRuns = 0;
  // Builds one post per unread post in the Scene; zero or a negative count gives no posts.
  api::BlogSnapshot blogs() const {
    api::BlogSnapshot snapshot;
    snapshot.syncedAt = _scheduler.now();
    // Posts in every language, newest first, a day apart.
    static const char* const texts[][8] = {
        {"新节点上线：东京与新加坡", "新增多条低延迟线路，晚高峰更稳定。", "New nodes in Tokyo and Singapore",
         "Several new low-latency routes keep evenings smooth.", "新節點上線：東京與新加坡",
         "新增多條低延遲線路，晚高峰更穩定。", "Новые узлы в Токио и Сингапуре",
         "Несколько новых маршрутов с низкой задержкой для вечерних часов."},
        {"每日抽奖升级", "每天登录即可免费抽取会员时长，邀请好友双方各得 20% 奖励。", "Daily draw upgraded",
         "Sign in every day for a free draw of membership time; invite friends and both of you get a 20% "
         "bonus.",
         "每日抽獎升級", "每天登入即可免費抽取會員時長，邀請好友雙方各得 20% 獎勵。",
         "Обновлённый ежедневный розыгрыш",
         "Заходите каждый день, чтобы бесплатно выиграть время подписки; за приглашение друга вы оба "
         "получаете 20% бонуса."},
        {"维护通知", "本周六凌晨 2:00–3:00 进行例行维护，期间连接可能短暂中断。", "Scheduled maintenance",
         "Routine maintenance on Saturday 2:00–3:00; connections may drop briefly.", "維護通知",
         "本週六凌晨 2:00–3:00 進行例行維護，期間連線可能短暫中斷。", "Плановые работы",
         "Плановое обслуживание в субботу с 2:00 до 3:00; соединение может ненадолго прерваться."},
    };
    // Columns 0 to 7 of each row are title and content in Simplified Chinese, English, Traditional
    // Chinese and Russian, in that order; the row cycles with (i - 1) % 3, so post 4 reuses the
    // first row.
    for (int i = 1; i <= _scene.unreadPosts; ++i) {
      api::ApiBlogPost post;
      post.id = i;
      const auto& t = texts[(i - 1) % 3];
      post.title = t[0];
      post.content = t[1];
      post.titleEn = t[2];
      post.contentEn = t[3];
      post.titleZhTw = t[4];
      post.contentZhTw = t[5];
      post.titleRu = t[6];
      post.contentRu = t[7];
      // Post 1 is two hours old and post 2 is 26 hours old; only post 3 is left without a
      // publishedAt, while posts after it get dates again.
      if (i != 3) post.publishedAt = _scheduler.now() - 24h * (i - 1) - 2h;
      snapshot.posts.push_back(post);
    }
    return snapshot;
  }

  // The totals are constant: 5760 hours over 128 draws averages 45 hours, and the 48 invite hours
  // are the two listed invitees at 24 hours each.
  static api::LuckyStatsResult luckyStats() {
    api::LuckyStatsResult stats;
    stats.count = 128;
    stats.hours = 5760;
    stats.inviteCount = 2;
    stats.inviteHours = 48;
    stats.inviteUsers = {{"lucas", "2025-02-27 18:42", 24}, {"mei", "2025-02-14 09:05", 24}};
    return stats;
  }

  Scheduler& _scheduler;
  Scene _scene;
};

// A core that never connects: connecting and exit-IP probing are refused, and status, disconnect,
// guardian and URL-test queries return default-constructed results.
class StoppedCore final : public core::VpnCore {
 public:
  explicit StoppedCore(Scheduler& scheduler) : _scheduler(scheduler) {}
  QCoro::Task<core::VpnStatus> connectMap(Json) override { return refuse<core::VpnStatus>(); }
  QCoro::Task<core::VpnStatus> disconnect() override { co_return core::VpnStatus{}; }
  QCoro::Task<core::VpnStatus> queryStatus() override { co_return core::VpnStatus{}; }
  QCoro::Task<void> setDevMode(bool) override { co_return; }
  QCoro::Task<core::ConnectionLogSnapshot> getConnectionLogs() override { co_return demoConnectionLogs(); }
  QCoro::Task<void> clearConnectionLogs() override { co_return; }
  QCoro::Task<core::GuardianStatus> queryGuardianStatus() override { co_return core::GuardianStatus{}; }
  QCoro::Task<void> acknowledgeGuardianReconnect() override { co_return; }
  QCoro::Task<core::UrlTestHealthResult> queryUrlTestHealth() override {
    co_return core::UrlTestHealthResult{};
  }
  QCoro::Task<core::ExitIpProbeResult> probeExitIp() override { return refuse<core::ExitIpProbeResult>(); }
  // Waits one second on the scheduler before answering, so the rescue dialog can be pictured both
  // while the diagnosis runs and after the report arrives.
  QCoro::Task<core::NetworkRescueReport> diagnoseNetworkRescue() override {
    QCoro::Task<void> waiting = _scheduler.sleep(std::chrono::seconds(1));
    co_await waiting;
    co_return demoRescueReport();
  }
  QCoro::Task<core::NetworkRescueReport> repairNetworkRescue() override {
    return refuse<core::NetworkRescueReport>();
  }
  void stopNow() noexcept override {}

 private:
  Scheduler& _scheduler;
};

// Reports the readiness given at construction; installService succeeds without changing it, so a
// service that was not ready stays not ready.
class ReadyTun final : public core::TunServiceControl {
 public:
  explicit ReadyTun(bool ready) : _ready(ready) {}
  QCoro::Task<bool> isServiceReady() override { co_return _ready; }
  QCoro::Task<void> installService() override { co_return; }

 private:
  bool _ready;
};

class ScriptedUdp final : public ui::ProbeUdpSocket {
 public:
  explicit ScriptedUdp(bool answers) : _answers(answers) {}
  bool send(const ui::ProbeEndpoint&, const QByteArray&) override { return true; }
  // Answers at once whatever timeout is passed: arrived when constructed to answer, otherwise
  // timedOut.
  QCoro::Task<ui::DatagramWait> waitForDatagram(std::chrono::milliseconds) override {
    co_return _answers ? ui::DatagramWait::arrived : ui::DatagramWait::timedOut;
  }

 private:
  bool _answers;
};

class ScriptedSockets final : public ui::ProbeSockets {
 public:
  explicit ScriptedSockets(bool answers) : _answers(answers) {}
  // Each bind gives a new socket with the same answering flag.
  std::unique_ptr<ui::ProbeUdpSocket> bindUdp() override { return std::make_unique<ScriptedUdp>(_answers); }
  // TCP connections always succeed, whatever the answers flag says.
  QCoro::Task<bool> tcpConnects(ui::ProbeEndpoint, std::chrono::milliseconds) override { co_return true; }

 private:
  bool _answers;
};

}  // namespace

std::shared_ptr<api::BackendApi> makeBackend(Scheduler& scheduler, const Scene& scene) {
  return std::make_shared<TourBackend>(scheduler, scene);
}

std::shared_ptr<core::VpnCore> makeCore(Scheduler& scheduler) {
  return std::make_shared<StoppedCore>(scheduler);
}

std::shared_ptr<core::TunServiceControl> makeTun(bool ready) {
  return std::make_shared<ReadyTun>(ready);
}

// The API base URL and the URL-test target both point at the local loopback address, so no outside
// host is contacted.
std::shared_ptr<const api::ExternalApiConfig> tourConfig() {
  auto config = std::make_shared<api::ExternalApiConfig>();
  config->baseUrl = "http://127.0.0.1:18080";
  config->heartbeatIntervalSeconds = 60;
  config->heartbeatFailureDisconnectThreshold = 3;
  config->mihomoUrlTestIntervalSeconds = 30;
  config->mihomoUrlTestUrl = "http://127.0.0.1:18080/healthz";
  config->mihomoUrlTestFailureReconnectThreshold = 3;
  config->mihomoUrlTestResultStaleSeconds = 120;
  config->connectNodeTimeoutSeconds = 15;
  config->connectNodeTimeoutRetryCount = 2;
  config->regionCacheDays = 7;
  config->requestTimeoutSeconds = 15;
  config->appVersion = "1.0.0";
  config->appName = "MiraxoVPN";
  config->appDisplayName = "米拉索VPN";
  auto plan = [](const char* label, std::int64_t days, double price, std::int64_t level,
                 std::optional<std::int64_t> discount, bool featured, std::int64_t devices) {
    api::RenewPlan p;
    p.durationLabel = label;
    p.days = days;
    p.usdPrice = price;
    p.memberLevel = level;
    p.discountPercent = discount;
    p.isFeatured = featured;
    p.maxDevices = devices;
    return p;
  };
  // The discounts match the monthly price: three months at 4.9 would be 14.7, and 12.9 is about
  // 12% less; twelve would be 58.8, and 39.9 is about 32% less. Levels 1 to 3 read as gold,
  // platinum and premium in the catalogue.
  config->renewPlans = {plan("1个月", 30, 4.9, 1, std::nullopt, false, 2),
                        plan("3个月", 90, 12.9, 2, 12, true, 3), plan("12个月", 365, 39.9, 3, 32, false, 5)};
  return config;
}

std::shared_ptr<ui::ProbeSockets> makeProbeSockets(bool udpAnswers) {
  return std::make_shared<ScriptedSockets>(udpAnswers);
}

}  // namespace miraxo::desktop::tour
