// The short summaries of the runtime event log, by event name.

#include <functional>
#include <string>
#include <unordered_map>

#include "app/logging/app_runtime_logger.h"
#include "common/json_read.h"
#include "common/text.h"

namespace miraxo {
namespace {

using Json = nlohmann::ordered_json;

// A member that exists and is not null.
const Json* present(const Json& data, std::string_view key) {
  const Json* value = member(data, key);
  return value && !value->is_null() ? value : nullptr;
}

// Field text: trimmed text form; the fallback when absent or blank.
std::string F(const Json& data, std::string_view key, std::string_view fallback = "-") {
  // Goes through present, so an absent key and a JSON null both take the fallback.
  const Json* value = present(data, key);
  if (!value) return std::string(fallback);
  // Trimming comes before the blank test, so a value of only spaces shows the fallback: with
  // {"current_proxy": "  "}, F(d, "current_proxy", "未选出") gives 未选出.
  std::string text = trim(textForm(*value));
  return text.empty() ? std::string(fallback) : text;
}

// Raw value: the untrimmed text form, or the default when absent.
std::string R(const Json& data, std::string_view key, std::string_view fallback = "") {
  // Unlike F, nothing is trimmed, and a present but empty value yields empty text rather than the
  // fallback; the failover summaries use this for URLs and error texts as they were logged.
  const Json* value = present(data, key);
  return value ? textForm(*value) : std::string(fallback);
}

// `url`, else `path`, else the default.
std::string U(const Json& data, std::string_view fallback = "") {
  // A present url wins even when its text is empty; path is read only when url is absent or null.
  if (const Json* url = present(data, "url")) return textForm(*url);
  if (const Json* path = present(data, "path")) return textForm(*path);
  return std::string(fallback);
}

// Events whose summary takes nothing from the data, with one fixed sentence per event name. The
// table is a function-local static, built once on the first call even when first calls run
// concurrently.
const std::unordered_map<std::string_view, std::string_view>& fixedSummaries() {
  static const std::unordered_map<std::string_view, std::string_view> table = {
      {"api.config.missing", "未找到运行配置文件。"},
      {"api.config.load_failed", "加载运行配置失败。"},
      {"api.response.raw", "已收到服务器原始响应。"},
      {"api.response.business", "接口请求已完成。"},
      {"api.response.business_error", "接口返回业务错误。"},
      {"api.request.network_error", "接口请求网络失败。"},
      {"api.request.failure", "接口请求失败。"},
      {"api.failover.level4_skipped", "VPN 未连接，跳过隧道代理。"},
      {"connect.button.clicked", "已点击连接按钮。"},
      {"connect.button.blocked", "连接已被当前状态拦截。"},
      {"connect.button.redirected", "连接按钮已切换到其他动作。"},
      {"connect.flow.invalid_state", "连接流程状态异常。"},
      {"connect.flow.started", "开始建立连接。"},
      {"connect.flow.blocked", "连接流程被条件拦截。"},
      {"connect.flow.ui_state_updated", "连接界面状态已更新。"},
      {"connect.flow.before_api_connect", "正在向服务端请求节点。"},
      {"connect.flow.api_connect_succeeded", "已收到服务端节点信息。"},
      {"connect.flow.runtime_profile_prepared", "已生成运行配置。"},
      {"connect.flow.before_core_connect", "正在调用连接核心。"},
      {"connect.flow.core_connect_succeeded", "连接核心调用成功。"},
      {"connect.flow.aborted_after_success", "连接结果已被更新状态覆盖。"},
      {"connect.flow.state_applied", "连接状态已写入界面。"},
      {"connect.flow.completed", "连接流程完成。"},
      {"connect.flow.failed", "连接流程失败。"},
      {"connect.flow.cancel_requested", "已请求取消连接。"},
      {"connect.flow.cancel_sync_started", "正在同步取消连接状态。"},
      {"connect.flow.cancel_sync_aborted", "取消连接同步已中断。"},
      {"connect.flow.cancel_sync_completed", "取消连接已完成。"},
      {"connect.flow.cancel_sync_failed", "取消连接同步失败。"},
      {"disconnect.flow.started", "开始断开连接。"},
      {"disconnect.flow.core_disconnect_succeeded", "断开核心调用成功。"},
      {"disconnect.flow.state_applied", "断开状态已写入界面。"},
      {"disconnect.flow.completed", "断开流程完成。"},
      {"disconnect.flow.failed", "断开流程失败。"},
      {"auth.login.started", "开始登录。"},
      {"auth.login.succeeded", "登录成功。"},
      {"auth.login.failed", "登录失败。"},
      {"auth.register.started", "开始注册。"},
      {"auth.register.succeeded", "注册成功。"},
      {"auth.register.failed", "注册失败。"},
      {"tun.toggle.started", "开始切换虚拟网卡开关。"},
      {"tun.toggle.ignored", "当前版本仅保留虚拟网卡开关界面，不执行实际操作。"},
      {"tun.toggle.disabled", "虚拟网卡开关已关闭。"},
      {"tun.toggle.prepare_started", "正在处理虚拟网卡开关请求。"},
      {"tun.toggle.prepare_failed", "虚拟网卡开关请求失败。"},
      {"tun.toggle.enabled", "虚拟网卡开关已开启。"},
      {"tun.toggle.reconnect_requested", "正在按新的虚拟网卡开关状态重连。"},
      {"tun.toggle.failed", "虚拟网卡开关切换失败。"},
      {"heartbeat.timer.start", "已启动心跳定时器。"},
      {"heartbeat.tick.skipped", "本次心跳已跳过。"},
      {"heartbeat.tick.request", "正在发送心跳请求。"},
      {"heartbeat.tick.response_decrypted", "已记录心跳解密响应。"},
      {"heartbeat.tick.success", "心跳请求成功。"},
      {"heartbeat.tick.user_snapshot", "已记录心跳用户字段快照。"},
      {"heartbeat.tick.stopped", "心跳已停止。"},
      {"heartbeat.tick.failure", "心跳请求失败。"},
      {"heartbeat.token.refresh", "正在刷新心跳令牌。"},
      {"probe.exit_ip.started", "开始执行出口检测。"},
  };
  return table;
}

using Composer = std::function<std::string(const Json&)>;

// Events whose summary quotes fields of the data. Each composer is handed an object and fills
// every missing field with its own fallback instead of dropping the sentence.
const std::unordered_map<std::string_view, Composer>& composedSummaries() {
  static const std::unordered_map<std::string_view, Composer> table = {
      {"api.config.loaded",
       [](const Json& d) {
         // F with 未知 covers a config that lacks an interval: with no request_timeout_seconds the
         // text reads …请求超时 未知 秒。
         return "已加载运行配置：心跳 " + F(d, "heartbeat_interval_seconds", "未知") + " 秒，在线客服轮询 " +
                F(d, "support_chat_poll_interval_seconds", "未知") + " 秒，请求超时 " +
                F(d, "request_timeout_seconds", "未知") + " 秒。";
       }},
      {"api.request", [](const Json& d) { return "正在请求接口：" + U(d, "未知路径"); }},
      {"connection.health.timer.start",
       [](const Json& d) {
         // Fields given no fallback of their own show "-", which is F's default.
         return "URL-Test 监控已启动：每 " + F(d, "interval_seconds") + " 秒检查一次，连续失败 " +
                F(d, "failure_reconnect_threshold") + " 次自动重连，探测地址 " + F(d, "url_test_url") + "。";
       }},
      {"connection.health.tick.warmup",
       [](const Json& d) {
         return "URL-Test 预热中：当前策略节点 " + F(d, "current_proxy", "未选出") + "，探测地址 " +
                F(d, "url_test_url") + "，" + F(d, "error_message") + "。";
       }},
      {"connection.health.tick.success",
       [](const Json& d) {
         return "URL-Test 成功第 " + F(d, "success_count") + " 次：当前策略节点 " +
                F(d, "current_proxy", "未选出") + "，最近延迟 " + F(d, "latest_delay_ms") +
                "ms，最近探测时间 " + F(d, "checked_at", "未知时间") + "，探测地址 " + F(d, "url_test_url") +
                "。";
       }},
      {"connection.health.tick.failure",
       [](const Json& d) {
         // With {"failure_count": 2, "reconnect_threshold": 3} the count reads 第 2/3 次. A missing
         // latest_delay_ms shows 0 here rather than -.
         return "URL-Test 失败，第 " + F(d, "failure_count") + "/" + F(d, "reconnect_threshold") +
                " 次：当前策略节点 " + F(d, "current_proxy", "未选出") + "，最近延迟 " +
                F(d, "latest_delay_ms", "0") + "ms，最近探测时间 " + F(d, "checked_at", "无") +
                "，探测地址 " + F(d, "url_test_url") + "，原因：" + F(d, "error_message") + "。";
       }},
      {"connection.health.auto_reconnect.started",
       [](const Json& d) {
         return "URL-Test 连续失败已达到 " + F(d, "failure_count") + "/" + F(d, "reconnect_threshold") +
                " 次，开始自动断开并重新请求新节点。最后原因：" + F(d, "last_error") + "。";
       }},
      {"connection.health.auto_reconnect.failed",
       [](const Json& d) {
         return "URL-Test 自动重连失败。上一次探测原因：" + F(d, "last_error") + "。重连错误：" +
                F(d, "error") + "。";
       }},
      {"probe.exit_ip.completed",
       [](const Json& d) {
         return "出口检测完成：" + F(d, "exit_ip", "未返回 IP") + "，耗时 " + F(d, "elapsed_ms") + "ms。";
       }},
      {"probe.exit_ip.failed",
       [](const Json& d) {
         return "出口检测失败，耗时 " + F(d, "elapsed_ms") + "ms，原因：" + F(d, "error") + "。";
       }},
      {"api.failover.l1_start",
       [](const Json& d) { return "[L" + R(d, "cycle", "1") + "] 主地址请求：" + U(d); }},
      {"api.failover.level1_failed",
       [](const Json& d) {
         // U is called without a fallback, so a record with neither url nor path leaves the
         // parentheses empty.
         return "[L" + R(d, "cycle", "1") + "] 主地址失败（" + U(d) + "）：" + R(d, "error");
       }},
      {"api.failover.level2_start",
       [](const Json& d) {
         // cycle defaults to 1 and the count to 0 when absent, so a bare record still reads as a
         // first round with no addresses.
         return "[L" + R(d, "cycle", "1") + "] 开始备用地址轮询，共 " + R(d, "backup_count", "0") + " 个。";
       }},
      {"api.failover.level2_try", [](const Json& d) { return "备用地址尝试：" + R(d, "url"); }},
      {"api.failover.level2_url_failed", [](const Json& d) { return "备用地址失败：" + R(d, "url"); }},
      {"api.failover.level3_start",
       [](const Json& d) {
         return "[L" + R(d, "cycle", "1") + "] 开始 IP 直连轮询，共 " + R(d, "ip_count", "0") + " 个。";
       }},
      {"api.failover.level3_try", [](const Json& d) { return "IP 直连尝试：" + R(d, "url"); }},
      {"api.failover.level3_url_failed", [](const Json& d) { return "IP 直连失败：" + R(d, "url"); }},
      {"api.failover.level4_start",
       [](const Json& d) { return "[L" + R(d, "cycle", "1") + "] VPN 隧道代理尝试：" + R(d, "url"); }},
      {"api.failover.level4_failed", [](const Json& d) { return "VPN 隧道代理失败：" + R(d, "error"); }},
      {"api.failover.level5_start",
       [](const Json& d) { return "[第 " + R(d, "cycle", "1") + " 轮] CDN 救援启动。"; }},
      {"api.failover.level5_rescued",
       [](const Json& d) {
         // next_cycle defaults to 2, the round after the default cycle of 1.
         return "[第 " + R(d, "cycle", "1") + " 轮] CDN 救援成功，新主地址：" + R(d, "new_active") + "，共 " +
                R(d, "url_count", "0") + " 个，下一轮：" + R(d, "next_cycle", "2") + "。";
       }},
      {"api.failover.level5_empty",
       [](const Json& d) { return "[第 " + R(d, "cycle", "1") + " 轮] CDN 救援返回空地址列表。"; }},
      {"api.failover.level5_failed",
       [](const Json& d) { return "[第 " + R(d, "cycle", "1") + " 轮] CDN 救援失败：" + R(d, "error"); }},
      {"api.failover.max_cycles_reached",
       [](const Json& d) {
         // max_cycles shows 5 when the record lacks it.
         return "容灾已达最大轮次上限（" + R(d, "max_cycles", "5") + " 轮），放弃重试。";
       }},
  };
  return table;
}

}  // namespace

// Tries the fixed table first, then the composed one, then falls back to the bare event name. An
// event listed in both tables gets the fixed sentence.
std::string AppRuntimeLogger::summarize(std::string_view event, const Json& data) {
  const auto& fixed = fixedSummaries();
  if (auto it = fixed.find(event); it != fixed.end()) return std::string(it->second);
  const auto& composed = composedSummaries();
  // Compositions read fields of a map; without one every field takes its fallback.
  if (auto it = composed.find(event); it != composed.end()) {
    // For example, probe.exit_ip.failed with null data gives 出口检测失败，耗时 -ms，原因：-。
    return it->second(data.is_object() ? data : Json::object());
  }
  // Null, an empty object and an empty array count as no data. Any other value counts as data,
  // including a number or an empty string, because nlohmann's empty() is false for scalars. So an
  // unknown event with {"a":1} reads "<event> 已记录。".
  const bool hasData = !data.is_null() && !data.empty();
  return hasData ? std::string(event) + " 已记录。" : std::string(event);
}

}  // namespace miraxo
