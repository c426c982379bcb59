#pragma once
// Texts that are not catalogue entries: fixed Chinese labels that every UI
// language shows, and a few per-language texts the screens choose themselves.
// They live here so that every user-visible text comes from this folder.

#include <string_view>

#include "app/l10n/app_language.h"

namespace miraxo::fixed_text {

// --- Application name, window and tray ---
inline constexpr std::string_view kAppNameChinese = "米拉索VPN";
inline constexpr std::string_view kAppNameLatin = "MiraxoVPN";
inline constexpr std::string_view kTrayTooltip = "米拉索VPN";
inline constexpr std::string_view kTrayShowMainWindow = "显示主界面";
inline constexpr std::string_view kTrayExit = "退出软件";

// Title of the window before any preference or configuration is read:
// the Chinese name for a Chinese system language, else the Latin one.
std::string_view firstWindowTitle(AppLanguage language) noexcept;

// --- Per-language texts outside the catalogue (followSystem is resolved) ---

// Detail of every startup check still open when the 60 s watchdog fires.
std::string_view startupWatchdogSkipped(AppLanguage language) noexcept;
// Title of the success notice after signing in ("Synced").
std::string_view signInSyncedTitle(AppLanguage language) noexcept;
// Cancel button of the network mode confirmation sheet.
std::string_view modeSwitchCancel(AppLanguage language) noexcept;
// Closing button of the update start failure alert and the network rescue dialog.
std::string_view gotIt(AppLanguage language) noexcept;
// "Yesterday" in the support chat's time headers.
std::string_view chatYesterday(AppLanguage language) noexcept;
// Hour unit after the hours of one invitation row in the rewards page.
std::string_view inviteRowHourUnit(AppLanguage language) noexcept;

// --- The same in every UI language ---

// Log category label of URL-test entries in the logs sheet.
inline constexpr std::string_view kLogCategoryUrlTest = "URL-Test";
// Group heading of regions without a continent.
inline constexpr std::string_view kOtherContinent = "其他";

// Membership time left (home dashboard and account page).
inline constexpr std::string_view kRemainingNone = "--";
inline constexpr std::string_view kRemainingExpired = "已过期";
inline constexpr std::string_view kRemainingDaysUnit = " 天";
inline constexpr std::string_view kRemainingHoursUnit = " 小时";
inline constexpr std::string_view kRemainingMinutesUnit = " 分钟";
inline constexpr std::string_view kRemainingUnderOneMinute = "1 分钟";

// Account page: placeholder device card when the profile lists no device.
inline constexpr std::string_view kPlaceholderDeviceName = "Current Device";
inline constexpr std::string_view kPlaceholderDeviceId = "-";
inline constexpr std::string_view kPlaceholderDeviceSystem = "Unknown";

// Account page, developer rows.
inline constexpr std::string_view kFailoverTestButton = "容灾链路检测";
inline constexpr std::string_view kFailoverTestRunning = "正在测试…";
inline constexpr std::string_view kClearCacheButton = "清除缓存";
inline constexpr std::string_view kClearCacheRunning = "清除中…";

// Change-password sheet and the developer options reached from it.
inline constexpr std::string_view kConfirm = "确认";
inline constexpr std::string_view kDevOptionsTitle = "开发者选项";
inline constexpr std::string_view kDevModeOn = "开启开发者模式";
inline constexpr std::string_view kDevModeOnSubtitle = "显示延迟、协议等调试信息";
inline constexpr std::string_view kDevModeOff = "关闭开发者模式";
inline constexpr std::string_view kDevModeOffSubtitle = "隐藏调试信息，恢复普通视图";
inline constexpr std::string_view kDevUnlockCodeLabel = "请输入解锁密码";

// Clear-cache confirmation.
inline constexpr std::string_view kClearCacheTitle = "清除本地缓存";
inline constexpr std::string_view kClearCacheMessage =
    "将清除所有本地缓存，包括用户会话、地址配置、地区/公告等数据，清除后需重新登录。确认继续？";
inline constexpr std::string_view kClearCacheCancel = "取消";
inline constexpr std::string_view kClearCacheConfirm = "确认清除";

// Failover test dialog.
inline constexpr std::string_view kFailoverResultTitle = "容灾链路检测结果";
inline constexpr std::string_view kFailoverRetesting = "正在重新检测…";
inline constexpr std::string_view kFailoverCountOk = "通 ";
inline constexpr std::string_view kFailoverCountFailed = "断 ";
inline constexpr std::string_view kFailoverCountSkipped = "跳 ";
inline constexpr std::string_view kFailoverClose = "关闭";
inline constexpr std::string_view kFailoverStatusOk = "畅通";
inline constexpr std::string_view kFailoverStatusFailed = "断开";
inline constexpr std::string_view kFailoverStatusSkipped = "跳过";
inline constexpr std::string_view kFailoverRestore = "恢复";
inline constexpr std::string_view kFailoverBreak = "断开";

}  // namespace miraxo::fixed_text
