// Traditional Chinese texts of the message catalogue. The wording follows the
// Traditional texts fixed elsewhere in the product (網絡, 伺服器, 賬號, 數據),
// i.e. Hong Kong usage. A key listed in kSimplifiedOnlyKeys has no entry here
// and shows the Simplified Chinese text.
//
// 術語表（全文統一）：
//   TUN 網卡 ..... 虛擬網卡（短標籤沿用簡體 “TUN 模式”）
//   系統代理 ..... 系統代理
//   連接 / 斷開 .. 連接、連接中、已連接；斷開、斷開中
//   節點 / 地區 .. 節點；地區
//   會員 ......... 會員、會員時長、續費
//   賬號 ......... 賬號；登入、註冊、登出
//   設備 ......... 設備
//   網絡 ......... 網絡（不用“網路”）；伺服器（固定文字另有“服務器”，照原樣保留）
//   設定 ......... 設定（不用“設置”）；軟件；資訊；載入；檔案；連結
//   檢測 ......... 檢測；日誌；客服

#include "app/l10n/catalogue_tables.h"

namespace miraxo::l10n_detail {
namespace {

using K = L10nKey;

// clang-format off
constexpr TextEntry kEntries[] = {
    // Errors that replace raw failures
    {K::errBootstrap, "軟件啟動失敗，請檢查網絡後重試。"},
    {K::errCancelConnect, "取消連接失敗，請稍後重試。"},
    {K::errChangePassword, "修改失敗，請檢查輸入資訊後重試。"},
    {K::errClearLogs, "清空日誌失敗，請稍後重試。"},
    {K::errConfigLoad, "設定讀取失敗，請重啟軟件後重試。"},
    {K::errConnectCheckNetwork, "連接失敗，請檢查網絡後重試。"},
    {K::errConnectTimeoutRetryExhausted, "連接連續超時，請稍後再試。"},
    {K::errConnectTryLater, "連接失敗，請稍後重試。"},
    {K::errConnectUdpMayBlocked, "連接失敗，當前網絡可能限制了 UDP。請切換到 VLESS 協議後重試。"},
    {K::errDisconnect, "斷開連接失敗，請稍後重試。"},
    {K::errHeartbeatCheckFailed, "後台連接檢測失敗，請檢查網絡後重試。"},
    {K::errLogin, "登入失敗，請檢查賬號資訊或網絡後重試。"},
    {K::errProbeExitIp, "出口檢測失敗，請檢查網絡後重試。"},
    {K::errRegionNoAvailableNode, "該地區暫時不可用，請更換地區。"},
    {K::errRegionSync, "地區同步失敗，請檢查網絡後重試。"},
    {K::errRegister, "註冊失敗，請檢查輸入資訊或網絡後重試。"},
    {K::errStatusLoad, "取得狀態失敗，請稍後重試。"},
    {K::errTunComponentMissing, "虛擬網卡功能異常，請檢查組件是否完整後重試。"},
    {K::errTunNeedAdmin, "虛擬網卡功能異常，請使用管理員權限重新開啟軟件後重試。"},
    {K::errTunRestartApp, "虛擬網卡功能異常，請重啟軟件後重試。"},
    {K::runtimeConfigNotReady, "運行配置尚未載入完成，請稍後再試。"},

    // Notices raised by the connection controller
    {K::noticeAutoDisconnected, "連接已自動斷開"},
    {K::noticeAutoSwitchProxy, "已切換為系統代理"},
    {K::noticeAutoSwitchProxyConnectedMsg, "虛擬網卡模式連接失敗，已自動切換為系統代理模式並成功連接。"},
    {K::noticeAutoSwitchProxyMsg, "虛擬網卡服務不可用，已自動切換為系統代理模式，請重新點擊連接。"},
    {K::noticeBgCheckAbnormal, "後台檢測異常"},
    {K::noticeBgSyncFailed, "同步失敗"},
    {K::noticeBootstrapFailed, "軟件啟動失敗"},
    {K::noticeCancelConnect, "連接已取消"},
    {K::noticeCancelConnectFailed, "取消連接失敗"},
    {K::noticeCancelConnectMsg, "已取消本次連接。"},
    {K::noticeChangePasswordSuccessMsg, "密碼已更新，請使用新密碼繼續登入。"},
    {K::noticeCheckUpdateFailed, "檢查失敗"},
    {K::noticeCheckUpdateFailedMsg, "無法連接伺服器，請檢查網絡後重試。"},
    {K::noticeConnectedWithWarning, "已連接（有提示）"},
    {K::noticeConnectFailed, "連接失敗"},
    {K::noticeDeviceLimitExceeded, "設備數量超出限制"},
    {K::noticeDeviceLimitExceededMsg, "當前賬號已超出授權設備數量限制，請在賬號管理中移除多餘設備後重試。"},
    {K::noticeDeviceRemovedLogoutMsg, "當前設備已被移除，請重新登入。"},
    {K::noticeDisconnectFailed, "斷開失敗"},
    {K::noticeForbiddenMsg, "你已被禁止使用，請聯絡客服。"},
    {K::noticeHeartbeatAbnormal, "心跳持續異常"},
    {K::noticeLaunchAtStartupFailed, "開機啟動設定失敗"},
    {K::noticeLoggedOut, "已登出"},
    {K::noticeLoggedOutMsg, "賬號資訊已從本機清除。"},
    {K::noticeLoginFailed, "登入失敗"},
    {K::noticeMemberExpiredMsg, "會員已過期，請續費後再試！"},
    {K::noticePleaseLogin, "請先登入"},
    {K::noticePleaseLoginMsg, "請先登入賬號，再嘗試建立連接。"},
    {K::noticeRegionSynced, "地區已同步"},
    {K::noticeRegionSyncFailed, "同步失敗"},
    {K::noticeRegisterFailed, "註冊失敗"},
    {K::noticeRegisterSuccess, "註冊成功"},
    {K::noticeRegisterSuccessMsg, "賬號已建立並自動登入。"},
    {K::noticeRenewLoginRequiredMsg, "續費前請先登入或註冊賬戶。"},
    {K::noticeRunningHint, "運行提示"},
    {K::noticeSettingsLoadFailed, "設定讀取失敗"},
    {K::noticeSetupFailed, "設定失敗，請稍後重試。"},
    {K::noticeStatusFailed, "取得狀態失敗"},
    {K::noticeSwitchingMode, "正在切換模式"},
    {K::noticeSwitchingModeTitle, "正在切換模式"},
    {K::noticeSyncedMsg, "賬號狀態已更新。"},
    {K::noticeTunEnabled, "虛擬網卡模式已開啟"},
    {K::noticeTunInstalled, "虛擬網卡安裝成功，下次無需再次授權。"},
    {K::noticeTunInstallFailed, "虛擬網卡安裝失敗"},
    {K::noticeTunReady, "虛擬網卡已就緒，可以使用。"},
    {K::noticeUpToDate, "當前已是最新版本"},

    // Confirmations
    {K::confirmModeSwitchMsg, "當前已連接，將斷開並以新的網絡模式重新連接。"},
    {K::confirmSwitchBtn, "確認"},
    {K::confirmTunSwitchMsg, "當前已連接，將斷開並以新的模式重新連接。"},

    // Connection health
    {K::urlTestNotChecked, "未檢測"},
    {K::urlTestTesting, "檢測中..."},

    // Startup checks
    {K::chkConfigLoaded, "配置已載入"},
    {K::chkHintConfig, "載入用戶偏好設定"},
    {K::chkHintNetwork, "檢測 UDP 443 連通性"},
    {K::chkHintTun, "準備 TUN 虛擬網卡"},
    {K::chkHintVersion, "檢查更新"},
    {K::chkLabelConfig, "載入配置"},
    {K::chkLabelNetwork, "網絡檢測"},
    {K::chkLabelTun, "虛擬網卡"},
    {K::chkLabelVersion, "版本檢測"},
    {K::chkNetworkOk, "UDP 443 可用，已選擇 Hysteria2"},
    {K::chkNetworkRejected, "（連接被拒絕）"},
    {K::chkNetworkTimeout, "（無響應）"},
    {K::chkStatusFailed, "失敗"},
    {K::chkStatusSkipped, "已跳過"},
    {K::chkTunFailed, "初始化失敗或已取消，虛擬網卡已關閉"},
    {K::chkTunInstalled, "服務安裝成功"},
    {K::chkTunInstalling, "正在安裝，請授予管理員權限..."},
    {K::chkTunReady, "虛擬網卡已就緒"},
    {K::chkVersionSkipEmpty, "無法取得版本資訊，已跳過"},
    {K::chkVersionSkipNetwork, "網絡異常，版本檢測已跳過"},
    {K::chkVersionSkipTimeout, "請求超時，版本檢測已跳過"},
    {K::startupChecking, "正在初始化..."},
    {K::startupComplete, "檢測完成，正在啟動..."},
    {K::startupFooter, "系統初始化"},
    {K::startupProgressLabel, "進度"},

    // Shell and navigation
    {K::sectionHome, "首頁"},
    {K::sectionNetwork, "網絡"},
    {K::sectionSupport, "客服"},
    {K::sectionSettings, "設定"},
    {K::sectionRenew, "會員"},
    {K::badgeFree, "免費"},
    {K::guestLabel, "訪客"},
    {K::loginPrompt, "未登入"},
    {K::loginRegister, "登入 / 註冊"},
    {K::logout, "登出"},
    {K::noRegionSelected, "未選擇地區"},

    // Home dashboard
    {K::connectConnected, "已連接"},
    {K::connectConnecting, "連接中"},
    {K::connectDisconnected, "連接"},
    {K::connectDisconnecting, "斷開中"},
    {K::connectSubtitleConnected, "水流澎湃，請放心暢遊。"},
    {K::connectSubtitleConnecting, "正在校準全球閥門…"},
    {K::connectSubtitleDisconnected, "點擊開始連接"},
    {K::connectSubtitleDisconnectedError, "糟糕，前方管道似乎遭遇強力攔截（堵塞中），網絡米拉索已提著扳手出發，請嘗試更換其他管道！"},
    {K::connectSubtitleDisconnecting, "安全總閥已生效。"},
    {K::remainingTimeLabel, "剩餘時長"},

    // Network dashboard
    {K::autoSelect, "自動選擇"},
    {K::autoSelectDisabled, "開啟自動選擇"},
    {K::autoSelectEnabled, "自動選擇已開啟"},
    {K::autoSelectHint, "系統將為你選擇速度最快、延遲最低的節點。"},
    {K::currentModeLabel, "模式"},
    {K::currentRegionLabel, "地區"},
    {K::selectModeLabel, "選擇模式"},
    {K::lastSyncedLabel, "上次同步"},
    {K::noRegionDataText, "暫無地區數據，點擊同步載入。"},
    {K::systemProxyChip, "系統代理"},

    // Sign-in and account
    {K::loginTab, "登入"},
    {K::registerTab, "註冊"},
    {K::usernameHint, "用戶名稱"},
    {K::enterCredentialsHint, "請輸入用戶名稱和密碼。"},
    {K::myAccountTitle, "我的賬號"},
    {K::accountStatusTitle, "賬號狀態"},
    {K::memberLevelTitle, "會員等級"},
    {K::notLoggedIn, "未登入"},
    {K::serverTimeLabel, "伺服器時間"},
    {K::lastHeartbeatLabel, "上次心跳"},
    {K::deviceMgmtTitle, "設備管理"},
    {K::lastActiveLabel, "最近活躍"},
    {K::removeDeviceTitle, "移除設備"},
    {K::removeDeviceLogoutHint, "移除後，該設備將被登出。"},
    {K::removeDeviceFailed, "移除失敗"},
    {K::removeDeviceFailedMsg, "移除設備失敗，請稍後重試。"},
    {K::changePasswordTitle, "修改密碼"},
    {K::changePasswordFailed, "修改失敗"},
    {K::currentPasswordHint, "當前密碼"},
    {K::newPasswordHint, "新密碼"},
    {K::fillPasswordHint, "請完整填寫當前密碼和新密碼。"},

    // Rewards and renewal
    {K::inviteRewardHours, "獎勵時長"},
    {K::inviteRewardNote, "每邀請一位好友註冊並訂閱，你和好友各得 20% 的贈送時長。"},
    {K::inviteRewardTitle, "邀請獎勵"},
    {K::inviteRewardTitle2, "邀請好友，共享獎勵"},
    {K::inviteSuccessCount, "已邀請"},
    {K::inviteSuccessRecord, "成功邀請記錄"},
    {K::loginToSeeInviteLink, "登入後查看邀請連結"},
    {K::noInviteRecord, "暫無邀請記錄"},
    {K::myRewardsTitle, "我的獎勵"},
    {K::freeMembership, "免費會員"},
    {K::freeMembershipTime, "免費會員時長"},
    {K::tryYourLuck, "試試手氣"},
    {K::dailyLimitOnce, "每天一次，抽獎有機會獲得免費會員時長。"},
    {K::todayClaimCount, "今日領取次數"},
    {K::totalClaimHours, "累計領取時長"},
    {K::alreadyDrawnToday, "今日已領取"},
    {K::drawLoginFirst, "登入後參與"},
    {K::luckyDrawFailed, "今日已領取，請明天再來。"},
    {K::luckyDrawMissed, "很遺憾，本次未中獎，明天再來吧。"},
    {K::renewMembership, "續費會員"},
    {K::deviceLimitNote, "各會員等級設備數量上限："},

    // Messages and settings
    {K::markAllReadBtn, "全部已讀"},
    {K::noMessagesText, "暫無消息"},
    {K::readLabel, "已讀"},
    {K::unreadLabel, "未讀"},
    {K::unknownTimeLabel, "未知"},
    {K::settingsSubtitle, "修改即時生效，開啟後體驗更穩定。"},
    {K::tunModeTitle, "虛擬網卡模式"},
    {K::tunModeDesc, "接管系統全部流量，首次開啟需要管理員權限。"},
    {K::launchAtStartupTitle, "開機自啟動"},
    {K::launchAtStartupDesc, "佔用資源少，建議開啟開機自啟動。"},
    {K::displayLanguageTitle, "顯示語言"},
    {K::followSystemLabel, "跟隨系統"},
    {K::selectProtocolTitle, "協議"},
    {K::versionTitle, "軟件版本"},
    {K::checkUpdatesBtn, "檢查更新"},
    {K::currentVersionPrefix, "當前版本：v"},

    // Connection logs sheet and exit probe
    {K::logPageTitle, "連接日誌"},
    {K::logPageDesc, "開發期間會保留詳細的連接步驟、耗時、響應和錯誤資訊。"},
    {K::logReadError, "讀取日誌失敗"},
    {K::logEmptyHint, "暫無連接日誌。連接或斷開一次後，即可在這裡查看詳細過程。"},
    {K::logEmptyFilterHint, "當前篩選條件下暫無日誌。"},
    {K::logNoTimestamp, "無時間戳"},
    {K::logClearTooltip, "清空日誌"},
    {K::logClearedTitle, "日誌已清空"},
    {K::logClearedMsg, "連接日誌已成功清空。"},
    {K::logClearFailedTitle, "清空失敗"},
    {K::logExitProbeTooltip, "出口檢測"},
    {K::logCatApi, "接口"},
    {K::logCatAuth, "認證"},
    {K::logCatConnect, "連接"},
    {K::logCatDisconnect, "斷開"},
    {K::logCatProbe, "探測"},
    {K::logCatTun, "虛擬網卡"},
    {K::logLevelAll, "全部級別"},
    {K::logLevelError, "錯誤"},
    {K::logTunInfoTooltip, "虛擬網卡說明"},
    {K::logTunInfoTitle, "虛擬網卡功能"},
    {K::logTunInfoBody, "當前版本保留了相關設定和日誌分類，但不再執行虛擬網卡接管流程。"},
    {K::logTunFilesTitle, "建議查看的檔案"},
    {K::logTunFocusTitle, "重點關注"},
    {K::logTunCurrentBehaviorTitle, "當前行為"},
    {K::exitProbeDoneTitle, "出口檢測完成"},
    {K::exitProbeFailedTitle, "出口檢測失敗"},

    // Support chat
    {K::supportAutoLoadOlder, "上滑載入更早的消息"},
    {K::supportCopied, "已複製"},
    {K::supportCopyLabel, "複製"},
    {K::supportInputHint, "輸入消息..."},
    {K::supportLoginFirst, "請先登入後使用在線客服"},
    {K::supportNoChatRecord, "暫無聊天記錄"},
    {K::supportNoMoreHistory, "沒有更早的消息了"},
    {K::supportPickImageFailed, "選擇圖片失敗："},
    {K::supportReplyHint, "發送消息後，我們的團隊會盡快回覆你。"},
    {K::supportRetry, "重試"},
    {K::supportSendBtn, "發送"},
    {K::supportUploadImageTooltip, "上傳圖片"},
    {K::supportViewOriginal, "查看原圖"},

    // In-app update
    {K::updateContentLabel, "更新內容"},
    {K::updateDownloadFailedDefault, "下載更新失敗，請檢查網絡後重試。"},
    {K::updateDownloadingProgress, "正在下載..."},
    {K::updateDownloadingTitle, "正在下載更新"},
    {K::updateExtractingHint, "正在解壓檔案，即將完成..."},
    {K::updateFailedTitle, "更新失敗"},
    {K::updateInstallingTitle, "正在安裝更新"},
    {K::updateLater, "稍後"},
    {K::updateMustUpdate, "需要更新"},
    {K::updatePreparingRestart, "正在準備重啟..."},
    {K::updateReadyMessage, "更新已準備就緒，重啟後將替換當前版本。"},
    {K::updateReadyTitle, "更新已就緒"},
    {K::updateRestartNow, "立即重啟"},
    {K::updateStartFailedTitle, "啟動更新失敗"},
    {K::updateViewChangelog, "查看完整更新日誌"},

    // Network rescue
    {K::networkRescueAction, "立即檢測"},
    {K::networkRescueCheckingDetail, "正在檢測，請稍候..."},
    {K::networkRescueDesc, "檢測 DHCP、DNS、HOSTS、瀏覽器代理和 LSP，一鍵修復發現的問題。"},
    {K::networkRescueDialogDesc, "檢測 Windows 網絡協議棧，並列出可以自動修復的問題。"},
    {K::networkRescueDialogTitle, "網絡急救箱"},
    {K::networkRescueItemBrowserProxy, "瀏覽器代理"},
    {K::networkRescueItemDhcp, "DHCP 服務"},
    {K::networkRescueItemDns, "DNS 服務"},
    {K::networkRescueItemHosts, "HOSTS"},
    {K::networkRescueItemWinsock, "LSP / Winsock 協議"},
    {K::networkRescueNoDetail, "暫無更多資訊。"},
    {K::networkRescuePendingDetail, "等待檢測"},
    {K::networkRescueRepairAll, "一鍵修復"},
    {K::networkRescueRepairResultPrefix, "修復結果："},
    {K::networkRescueStatusChecking, "檢測中"},
    {K::networkRescueStatusIssue, "發現問題"},
    {K::networkRescueStatusPending, "待檢測"},
    {K::networkRescueTitle, "網絡急救"},

    // Shared buttons
};
// clang-format on

static_assert(!hasDuplicateKeys(kEntries), "a key is given twice");

// The whole Traditional Chinese language table is built at compile time. The keyed entries above
// go through buildTable into the member that the check below reads as texts. The three brace lists
// after it fill the log sheet's bullet lists, in the order named by their comments: files to look
// at, points to focus on, and current behaviour. These bullets are fixed sequences outside the
// keyed table. Their lengths and order are exactly what is written here, so adding or removing a
// bullet means editing the list itself, not kEntries.
constexpr LanguageTexts kTexts{
    buildTable(kEntries),
    // logTunFilesItems
    {"核心日誌：log/zurazozuror.log", "軟件運行日誌：log/rivuduzedi_duv.iva", "temp/log 下的其他日誌"},
    // logTunFocusItems
    {"以 connect.flow.completed 和 connect.flow.core_connect_succeeded 判斷是否連接成功。",
     "以 URL-Test、出口檢測和系統代理判斷節點是否健康。", "優先排查節點配置、核心啟動、端口衝突和代理設定。"},
    // logTunCurrentBehaviorItems
    {"設定中的虛擬網卡開關僅作展示。", "建立連接只走標準的核心啟動流程。",
     "舊的 tun.toggle 日誌來自早期版本。"}};

// The table is checked while compiling, so the build stops when a key outside kSimplifiedOnlyKeys
// has no Traditional text. A missing translation therefore cannot slip through to run time.
// Together with the duplicate-key assertion above, this means a new L10nKey has two valid paths.
// It can be given exactly one entry in kEntries, or it can be listed in kSimplifiedOnlyKeys so
// that it shows the Simplified Chinese text.
static_assert(missingExactlySimplifiedOnly(kTexts.texts),
              "every key outside kSimplifiedOnlyKeys needs a Traditional text");

}  // namespace

// This is the only way code outside this file reaches kTexts, which lives in an unnamed namespace.
// The table is a constexpr object with static storage, so the returned reference stays valid for
// the whole run. Every call returns the same object, and it is never built or copied here. Nothing
// runs at call time, which is why the function can be noexcept.
const LanguageTexts& traditionalChineseTexts() noexcept {
  return kTexts;
}

}  // namespace miraxo::l10n_detail
