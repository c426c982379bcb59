/*
 * Table-driven check of AppRuntimeLogger::summarize, which turns an event name and its JSON
 * payload into one line of readable text. Each row gives an event, a payload (an object, an empty
 * object or null) and the exact text expected. The rows cover fixed texts that ignore the payload,
 * the default for unknown events, the choice between url and path, defaults for missing fields,
 * and trimming with fallbacks. The loop checks every row and prints the event and the dumped
 * payload on a mismatch.
 */
#include <gtest/gtest.h>

#include "app/logging/app_runtime_logger.h"

namespace miraxo {
namespace {

using Json = nlohmann::ordered_json;

TEST(RuntimeLogSummaryTest, FixedComposedAndDefaultSummaries) {
  // One row. A Json member lets a row pass nullptr for "no payload", which is distinct from
  // Json::object().
  struct Case {
    const char* event;
    Json data;
    const char* expected;
  } cases[] = {
      // Fixed texts ignore the data.
      {"api.config.load_failed", {{"error", "x"}}, "加载运行配置失败。"},
      {"tun.toggle.ignored", nullptr, "当前版本仅保留虚拟网卡开关界面，不执行实际操作。"},
      {"probe.exit_ip.started", nullptr, "开始执行出口检测。"},
      // Default summary.
      {"some.unknown", {{"k", 1}}, "some.unknown 已记录。"},
      {"some.unknown", Json::object(), "some.unknown"},
      {"some.unknown", nullptr, "some.unknown"},
      // U(): url, then path, then the default.
      {"api.request", {{"path", "/p"}}, "正在请求接口：/p"},
      {"api.request", {{"url", "https://h/x"}, {"path", "/p"}}, "正在请求接口：https://h/x"},
      {"api.request", {{"other", 1}}, "正在请求接口：未知路径"},
      {"api.request", nullptr, "正在请求接口：未知路径"},
      {"api.failover.l1_start", nullptr, "[L1] 主地址请求："},
      {"api.failover.level1_failed", {{"cycle", 3}, {"url", "u"}, {"error", "e"}}, "[L3] 主地址失败（u）：e"},
      // R() defaults and blanks copied as they are.
      {"api.failover.max_cycles_reached", Json::object(), "容灾已达最大轮次上限（5 轮），放弃重试。"},
      {"api.failover.level5_rescued",
       {{"new_active", "https://n"}, {"url_count", 4}},
       "[第 1 轮] CDN 救援成功，新主地址：https://n，共 4 个，下一轮：2。"},
      {"api.failover.level2_start", {{"cycle", 2}}, "[L2] 开始备用地址轮询，共 0 个。"},
      {"api.failover.level3_start", {{"ip_count", 3}}, "[L1] 开始 IP 直连轮询，共 3 个。"},
      {"api.failover.level2_try", {{"url", "  "}}, "备用地址尝试：  "},
      {"api.failover.level5_failed", {{"cycle", nullptr}, {"error", "boom"}}, "[第 1 轮] CDN 救援失败：boom"},
      // F() trims, and blank or null takes the fallback.
      {"api.config.loaded",
       {{"heartbeat_interval_seconds", 30},
        {"support_chat_poll_interval_seconds", "  "},
        {"request_timeout_seconds", " 12 "}},
       "已加载运行配置：心跳 30 秒，在线客服轮询 未知 秒，请求超时 12 秒。"},
      {"probe.exit_ip.completed",
       {{"exit_ip", " 1.2.3.4 "}, {"elapsed_ms", 250}},
       "出口检测完成：1.2.3.4，耗时 250ms。"},
      {"probe.exit_ip.completed", nullptr, "出口检测完成：未返回 IP，耗时 -ms。"},
      {"probe.exit_ip.failed",
       {{"elapsed_ms", 1.5}, {"error", "timeout"}},
       "出口检测失败，耗时 1.5ms，原因：timeout。"},
      {"connection.health.timer.start",
       {{"interval_seconds", 30}, {"failure_reconnect_threshold", 3}, {"url_test_url", "https://t"}},
       "URL-Test 监控已启动：每 30 秒检查一次，连续失败 3 次自动重连，探测地址 https://t。"},
      {"connection.health.tick.warmup",
       {{"url_test_url", "https://t"}},
       "URL-Test 预热中：当前策略节点 未选出，探测地址 https://t，-。"},
      {"connection.health.tick.success",
       {{"success_count", 2},
        {"current_proxy", "hk-1"},
        {"latest_delay_ms", 80},
        {"url_test_url", "https://t"}},
       "URL-Test 成功第 2 次：当前策略节点 hk-1，最近延迟 80ms，最近探测时间 未知时间，探测地址 https://t。"},
      {"connection.health.tick.failure",
       {{"failure_count", 1}, {"reconnect_threshold", 3}},
       "URL-Test 失败，第 1/3 次：当前策略节点 未选出，最近延迟 0ms，最近探测时间 无，探测地址 -，原因：-。"},
      {"connection.health.auto_reconnect.started",
       {{"failure_count", 3}, {"reconnect_threshold", 3}, {"last_error", "timeout"}},
       "URL-Test 连续失败已达到 3/3 次，开始自动断开并重新请求新节点。最后原因：timeout。"},
      {"connection.health.auto_reconnect.failed",
       {{"error", "e2"}},
       "URL-Test 自动重连失败。上一次探测原因：-。重连错误：e2。"},
  };
  // Unknown events append a suffix only when the payload has content; an empty object and null
  // both give the bare event name. For failover rows, the cycle fills the bracket: level1_failed
  // with cycle 3 prints [L3], and with no cycle the round shows 1 and the next round 2.
  for (const auto& c : cases) {
    // summarize is static. The streamed event and dump appear only when the comparison fails.
    EXPECT_EQ(AppRuntimeLogger::summarize(c.event, c.data), c.expected) << c.event << " " << c.data.dump();
  }
}

}  // namespace
}  // namespace miraxo
