// The account page's failover self-test: probes each level of the ladder in
// turn and reports what answered.
#include "app/api/api_log.h"
#include "app/api/external_api_client.h"
#include "app/async/scheduler.h"
#include "common/text.h"

namespace miraxo::api {
namespace {

using namespace std::chrono_literals;

// Shortens text to at most `limit` code points, counted with codePointLength so a multi-byte
// character is never split. The ellipsis is appended only when something was cut: a 200-code-point
// error with limit 160 becomes its first 160 code points plus "…".
std::string cut(const std::string& text, std::size_t limit) {
  if (codePointLength(text) <= limit) return text;
  return codePointSubstr(text, 0, limit) + "…";
}

// Adds an "[i/n]" suffix only when a level has more than one address, so a single backup keeps its
// plain title. For example, the second of three direct-IP URLs gets "[2/3]".
std::string numbered(const std::string& title, std::size_t i, std::size_t n) {
  if (n <= 1) return title;
  return title + " [" + std::to_string(i) + "/" + std::to_string(n) + "]";
}

// Message for a level that was not probed because an earlier level already answered.
constexpr const char* kSkippedAfterSuccess = "上级链路畅通，已跳过";
// Message for a level listed in brokenLevels. Such a level is reported as failed with zero elapsed
// time and no network call.
constexpr const char* kManuallyBroken = "已手动断开（模拟失效）";

}  // namespace

// Sends one heartbeat through _doSendClientHttp, using the probe token and device id from the
// options rather than a user session. The answer is discarded: only whether the call throws
// matters. _withLimit turns a probe slower than `limit` into a TransportFailure.
// allowBusinessError is true, so a business failure from the backend still counts as an answer.
QCoro::Task<void> ExternalApiClient::_probe(std::string baseUrl, HttpAttempt options,
                                            std::chrono::milliseconds limit) {
  // Holds a strong reference so the client outlives every suspension of this coroutine.
  auto self = shared_from_this();
  const ApiClientSettings config = co_await ensureConfig();
  const Json payload{{"access_token", _options.failoverProbeToken},
                     {"device_id", _options.failoverProbeDeviceId}};
  co_await _withLimit(limit,
                      _doSendClientHttp(true, baseUrl, config, "/api/user/heartbeat", payload, options));
}

// Walks levels 1 to 5 in order and stops probing at the first success. It records one row for each
// of levels 1, 4 and 5, and one row per address tried for levels 2 and 3. After a success every
// later level is listed as skipped. Levels in brokenLevels are reported as failed without being
// probed. Unlike _postEncrypted, it promotes no backup and touches no failure counters; only a
// level-5 success changes state, by installing the rescued URL list.
QCoro::Task<std::vector<FailoverLevelResult>> ExternalApiClient::runFailoverTest(std::set<int> brokenLevels) {
  auto self = shared_from_this();
  // Kept in a named value: g++ 12 destroys a discarded co_await result twice.
  const ApiClientSettings loadedConfig = co_await ensureConfig();
  (void)loadedConfig;
  std::vector<FailoverLevelResult> results;
  // Shared with every level through the lambdas' by-reference captures; once true, each remaining
  // level is recorded as skipped.
  bool succeeded = false;
  const std::string primary = _primaryUrl();
  const std::optional<std::string> host = _primaryHost();
  // Named rather than temporary: g++ 12 destroys braced temporaries passed to
  // a coroutine inside co_await twice.
  const HttpAttempt plain{};
  // Direct-IP options: skip TLS verification and send the primary's host name, the same as level 3
  // of _postEncrypted.
  const HttpAttempt direct{true, host, false};
  // Tunnel options: normal TLS, no host override, routed through the local proxy.
  const HttpAttempt proxied{false, std::nullopt, true};

  // Rows are appended in the order levels are visited, so the returned vector reads top to bottom
  // as the ladder.
  auto add = [&](int level, std::string title, std::string address, FailoverTestStatus status,
                 std::int64_t elapsed, std::string message) {
    results.push_back(FailoverLevelResult{level, std::move(title), std::move(address), status, elapsed,
                                          std::move(message)});
  };
  // Uses the scheduler's monotonic clock, so wall-clock or server-offset changes do not distort
  // the measured milliseconds.
  auto elapsedSince = [this](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(_scheduler.monotonicNow() - start).count();
  };
  // Runs one probe; returns the error text, empty on success.
  auto tryProbe = [&](std::string url, HttpAttempt options, std::chrono::milliseconds limit,
                      std::int64_t& elapsed) -> QCoro::Task<std::string> {
    // Timing starts before the call, so a failed probe's row includes the time spent reaching its
    // timeout.
    const auto start = _scheduler.monotonicNow();
    std::string error;
    try {
      co_await _probe(std::move(url), options, limit);
    } catch (const std::exception& e) {
      error = e.what();
      // Guarantees a non-empty error, because the caller tells success from failure only by an
      // empty string.
      if (error.empty()) error = "unknown error";
    }
    // Written through the reference on both paths, so failed rows also carry their duration.
    elapsed = elapsedSince(start);
    co_return error;
  };

  // Level 1: the primary URL.
  {
    const std::string title = "Level-1 主地址";
    if (brokenLevels.count(1) != 0) {
      add(1, title, primary, FailoverTestStatus::failed, 0, kManuallyBroken);
    } else {
      std::int64_t elapsed = 0;
      // Level 1 uses the configured request timeout; levels 2 and 3 use a fixed 5 s.
      const std::string error = co_await tryProbe(primary, plain, _requestTimeout(), elapsed);
      if (error.empty()) {
        add(1, title, primary, FailoverTestStatus::ok, elapsed, "主链路畅通");
        succeeded = true;
      } else {
        add(1, title, primary, FailoverTestStatus::failed, elapsed, cut(error, 160));
      }
    }
  }

  // Levels 2 and 3: each address of a list in turn until one answers.
  auto probeList = [&](int level, std::string title, std::vector<std::string> urls, HttpAttempt options,
                       std::string noneConfigured, std::string okText) -> QCoro::Task<void> {
    // Falls back to "—" when no URL is configured, so skipped or broken rows still show an
    // address.
    const std::string first = urls.empty() ? "—" : urls.front();
    // The order of the checks decides precedence: an earlier success beats brokenLevels, and a
    // manual break beats "none configured".
    if (succeeded) {
      add(level, title, first, FailoverTestStatus::skipped, 0, kSkippedAfterSuccess);
    } else if (brokenLevels.count(level) != 0) {
      add(level, title, first, FailoverTestStatus::failed, 0, kManuallyBroken);
    } else if (urls.empty()) {
      add(level, title, "—", FailoverTestStatus::skipped, 0, noneConfigured);
    } else {
      // Stops at the first answering address; the remaining addresses of the list get no rows.
      for (std::size_t i = 0; i < urls.size() && !succeeded; ++i) {
        std::int64_t elapsed = 0;
        const std::string error = co_await tryProbe(urls[i], options, 5s, elapsed);
        const std::string t = numbered(title, i + 1, urls.size());
        if (error.empty()) {
          add(level, t, urls[i], FailoverTestStatus::ok, elapsed, okText);
          succeeded = true;
        } else {
          add(level, t, urls[i], FailoverTestStatus::failed, elapsed, cut(error, 160));
        }
      }
    }
  };

  // Level 2: the backups other than the primary.
  std::vector<std::string> backups;
  // Drops the primary so level 2 does not repeat the level-1 address.
  for (auto& url : _urls->backupBaseUrls())
    if (url != primary) backups.push_back(url);
  // Tasks named before the await (g++ 12 and temporaries in co_await).
  QCoro::Task<void> level2 =
      probeList(2, "Level-2 备用地址", std::move(backups), plain, "未配置备用地址", "备用链路畅通");
  // Level 2 must finish before level 3 starts, because level 3 reads `succeeded` to decide whether
  // to skip.
  co_await level2;

  // Level 3: direct-IP URLs without certificate checks.
  QCoro::Task<void> level3 = probeList(3, "Level-3 IP 直连", _urls->directIpUrls(), direct,
                                       "未配置 IP 直连地址", "IP 直连畅通（跳过 TLS 验证）");
  co_await level3;

  // Level 4: the primary through the tunnel's local proxy.
  {
    const std::string title = "Level-4 VPN 代理";
    // The shown address is the primary plus the proxy host and port, because level 4 re-sends to
    // the primary through the tunnel.
    const std::string address = primary + " (via " + _localProxyText() + ")";
    if (succeeded) {
      add(4, title, address, FailoverTestStatus::skipped, 0, kSkippedAfterSuccess);
    } else if (brokenLevels.count(4) != 0) {
      add(4, title, address, FailoverTestStatus::failed, 0, kManuallyBroken);
    } else if (!_tunnelUp()) {
      add(4, title, address, FailoverTestStatus::skipped, 0, "VPN 未连接，跳过此通道");
    } else {
      std::int64_t elapsed = 0;
      const std::string error = co_await tryProbe(primary, proxied, _requestTimeout(), elapsed);
      if (error.empty()) {
        add(4, title, address, FailoverTestStatus::ok, elapsed, "VPN 隧道代理畅通");
        succeeded = true;
      } else {
        add(4, title, address, FailoverTestStatus::failed, elapsed, cut(error, 120));
      }
    }
  }

  // Level 5: the rescue files; a success also installs the rescued list.
  {
    const std::string title = "Level-5 CDN 救援";
    // Only the first rescue source is shown as the address.
    const auto sources = _urls->rescueSources();
    const std::string address = sources.empty() ? "—" : sources.front();
    if (succeeded) {
      add(5, title, address, FailoverTestStatus::skipped, 0, kSkippedAfterSuccess);
    } else if (brokenLevels.count(5) != 0) {
      add(5, title, address, FailoverTestStatus::failed, 0, kManuallyBroken);
    } else {
      const auto start = _scheduler.monotonicNow();
      std::vector<std::string> rescued;
      std::string error;
      try {
        // Capped at 20 s here, shorter than the 30 s rescue limit the transport uses.
        rescued = co_await _rescueWithLimit(20s);
      } catch (const std::exception& e) {
        error = e.what();
      }
      const auto elapsed = elapsedSince(start);
      if (!error.empty()) {
        add(5, title, address, FailoverTestStatus::failed, elapsed, cut(error, 160));
      } else if (rescued.empty()) {
        add(5, title, address, FailoverTestStatus::failed, elapsed,
            "文件已下载但未解析到有效 URL（需以 https:// 开头，每行一条，详见日志 cdn.rescue.*）");
      } else {
        // Persists and then updates memory, the same order as level 5 of _postEncrypted. The
        // rescued list therefore survives a restart and also takes effect for the next call.
        _urls->persistBaseUrls(rescued);
        _urls->updateInMemoryBaseUrls(rescued);
        add(5, title, address, FailoverTestStatus::ok, elapsed,
            "下载成功并已写入 L2 缓存，共 " + std::to_string(rescued.size()) + " 条新地址：" +
                rescued.front() + (rescued.size() >= 2 ? " 等" : ""));
      }
    }
  }
  // Every level has at least one row, because levels 2 and 3 either add a skip or failure row or
  // enter the loop with `succeeded` false.
  co_return results;
}

}  // namespace miraxo::api
