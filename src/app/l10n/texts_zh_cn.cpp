// Simplified Chinese texts of the message catalogue. This is also the fallback
// language: Traditional Chinese shows these texts where it has none of its own.
//
// 术语表（全文统一）：
//   TUN 网卡 ..... 虚拟网卡（短标签可写 “TUN 模式”）
//   系统代理 ..... 系统代理
//   连接 / 断开 .. 连接、连接中、已连接；断开、断开中
//   节点 / 地区 .. 节点；地区（不用“区域”）
//   会员 ......... 会员、会员时长、续费
//   账号 ......... 账号（不用“帐号”）；登录、注册、退出登录
//   设备 ......... 设备
//   心跳 ......... 心跳
//   检测 ......... 检测（出口检测、网络检测）；日志；客服；设置
//   软件 ......... 指本应用

#include "app/l10n/catalogue_tables.h"

namespace miraxo::l10n_detail {
namespace {

using K = L10nKey;

// clang-format off
constexpr TextEntry kEntries[] = {
    // Errors that replace raw failures
    {K::errBootstrap, "软件启动失败，请检查网络后重试。"},
    {K::errCancelConnect, "取消连接失败，请稍后重试。"},
    {K::errChangePassword, "修改失败，请检查输入信息后重试。"},
    {K::errClearLogs, "清空日志失败，请稍后重试。"},
    {K::errConfigLoad, "设置读取失败，请重启软件后重试。"},
    {K::errConnectCheckNetwork, "连接失败，请检查网络后重试。"},
    {K::errConnectTimeoutRetryExhausted, "连接连续超时，请稍后再试。"},
    {K::errConnectTryLater, "连接失败，请稍后重试。"},
    {K::errConnectUdpMayBlocked, "连接失败，当前网络可能限制了 UDP。请切换到 VLESS 协议后重试。"},
    {K::errDisconnect, "断开连接失败，请稍后重试。"},
    {K::errHeartbeatCheckFailed, "后台连接检测失败，请检查网络后重试。"},
    {K::errLogin, "登录失败，请检查账号信息或网络后重试。"},
    {K::errProbeExitIp, "出口检测失败，请检查网络后重试。"},
    {K::errRegionNoAvailableNode, "该地区暂时不可用，请更换地区。"},
    {K::errRegionSync, "地区同步失败，请检查网络后重试。"},
    {K::errRegister, "注册失败，请检查输入信息或网络后重试。"},
    {K::errStatusLoad, "获取状态失败，请稍后重试。"},
    {K::errTunComponentMissing, "虚拟网卡功能异常，请检查组件是否完整后重试。"},
    {K::errTunNeedAdmin, "虚拟网卡功能异常，请使用管理员权限重新打开软件后重试。"},
    {K::errTunRestartApp, "虚拟网卡功能异常，请重启软件后重试。"},
    {K::runtimeConfigNotReady, "运行配置尚未加载完成，请稍后再试。"},

    // Notices raised by the connection controller
    {K::noticeAutoDisconnected, "连接已自动断开"},
    {K::noticeAutoSwitchProxy, "已切换为系统代理"},
    {K::noticeAutoSwitchProxyConnectedMsg, "虚拟网卡模式连接失败，已自动切换为系统代理模式并成功连接。"},
    {K::noticeAutoSwitchProxyMsg, "虚拟网卡服务不可用，已自动切换为系统代理模式，请重新点击连接。"},
    {K::noticeBgCheckAbnormal, "后台检测异常"},
    {K::noticeBgSyncFailed, "同步失败"},
    {K::noticeBootstrapFailed, "软件启动失败"},
    {K::noticeCancelConnect, "连接已取消"},
    {K::noticeCancelConnectFailed, "取消连接失败"},
    {K::noticeCancelConnectMsg, "已取消本次连接。"},
    {K::noticeChangePasswordSuccess, "修改成功"},
    {K::noticeChangePasswordSuccessMsg, "密码已更新，请使用新密码继续登录。"},
    {K::noticeCheckUpdateFailed, "检查失败"},
    {K::noticeCheckUpdateFailedMsg, "无法连接服务器，请检查网络后重试。"},
    {K::noticeConnectedWithWarning, "已连接（有提示）"},
    {K::noticeConnectFailed, "连接失败"},
    {K::noticeDeviceLimitExceeded, "设备数量超出限制"},
    {K::noticeDeviceLimitExceededMsg, "当前账号已超出授权设备数量限制，请在账号管理中移除多余设备后重试。"},
    {K::noticeDeviceRemovedLogoutMsg, "当前设备已被移除，请重新登录。"},
    {K::noticeDisconnectFailed, "断开失败"},
    {K::noticeForbiddenMsg, "你已被禁止使用，请联系客服。"},
    {K::noticeHeartbeatAbnormal, "心跳持续异常"},
    {K::noticeLaunchAtStartupFailed, "开机启动设置失败"},
    {K::noticeLoggedOut, "已退出登录"},
    {K::noticeLoggedOutMsg, "账号信息已从本地清除。"},
    {K::noticeLoginFailed, "登录失败"},
    {K::noticeMemberExpiredMsg, "会员已过期，请续费后再试！"},
    {K::noticePleaseLogin, "请先登录"},
    {K::noticePleaseLoginMsg, "请先登录账号，再尝试建立连接。"},
    {K::noticeRegionSynced, "地区已同步"},
    {K::noticeRegionSyncFailed, "同步失败"},
    {K::noticeRegisterFailed, "注册失败"},
    {K::noticeRegisterSuccess, "注册成功"},
    {K::noticeRegisterSuccessMsg, "账号已创建并自动登录。"},
    {K::noticeRenewLoginRequiredMsg, "续费前请先登录或注册账户。"},
    {K::noticeRunningHint, "运行提示"},
    {K::noticeSettingsLoadFailed, "设置读取失败"},
    {K::noticeSetupFailed, "设置失败，请稍后重试。"},
    {K::noticeStatusFailed, "获取状态失败"},
    {K::noticeSwitchingMode, "正在切换模式"},
    {K::noticeSwitchingModeTitle, "正在切换模式"},
    {K::noticeSynced, "已同步"},
    {K::noticeSyncedMsg, "账号状态已更新。"},
    {K::noticeTunEnabled, "虚拟网卡模式已开启"},
    {K::noticeTunInstalled, "虚拟网卡安装成功，下次无需再次授权。"},
    {K::noticeTunInstallFailed, "虚拟网卡安装失败"},
    {K::noticeTunReady, "虚拟网卡已就绪，可以使用。"},
    {K::noticeUpToDate, "当前已是最新版本"},

    // Confirmations
    {K::confirmModeSwitchMsg, "当前已连接，将断开并以新的网络模式重新连接。"},
    {K::confirmSwitchBtn, "确认"},
    {K::confirmTunSwitchMsg, "当前已连接，将断开并以新的模式重新连接。"},

    // Connection health
    {K::urlTestNotChecked, "未检测"},
    {K::urlTestTesting, "检测中..."},

    // Startup checks
    {K::chkConfigLoaded, "配置已加载"},
    {K::chkHintConfig, "加载用户偏好设置"},
    {K::chkHintNetwork, "检测 UDP 443 连通性"},
    {K::chkHintTun, "准备 TUN 虚拟网卡"},
    {K::chkHintVersion, "检查更新"},
    {K::chkLabelConfig, "加载配置"},
    {K::chkLabelNetwork, "网络检测"},
    {K::chkLabelTun, "虚拟网卡"},
    {K::chkLabelVersion, "版本检测"},
    {K::chkNetworkOk, "UDP 443 可用，已选择 Hysteria2"},
    {K::chkNetworkRejected, "（连接被拒绝）"},
    {K::chkNetworkTimeout, "（无响应）"},
    {K::chkStatusFailed, "失败"},
    {K::chkStatusPending, "等待中"},
    {K::chkStatusSkipped, "已跳过"},
    {K::chkStatusSuccess, "完成"},
    {K::chkStatusWarning, "提示"},
    {K::chkTunFailed, "初始化失败或已取消，虚拟网卡已关闭"},
    {K::chkTunInstalled, "服务安装成功"},
    {K::chkTunInstalling, "正在安装，请授予管理员权限..."},
    {K::chkTunReady, "虚拟网卡已就绪"},
    {K::chkVersionOk, "已是最新版本"},
    {K::chkVersionSkipEmpty, "无法获取版本信息，已跳过"},
    {K::chkVersionSkipNetwork, "网络异常，版本检测已跳过"},
    {K::chkVersionSkipTimeout, "请求超时，版本检测已跳过"},
    {K::startupChecking, "正在初始化..."},
    {K::startupComplete, "检测完成，正在启动..."},
    {K::startupFooter, "系统初始化"},
    {K::startupProgressLabel, "进度"},

    // Shell and navigation
    {K::sectionHome, "首页"},
    {K::sectionNetwork, "网络"},
    {K::sectionReward, "福利"},
    {K::sectionMessages, "消息中心"},
    {K::sectionSupport, "客服"},
    {K::sectionSettings, "设置"},
    {K::sectionRenew, "会员"},
    {K::badgeFree, "免费"},
    {K::guestLabel, "游客"},
    {K::loginPrompt, "未登录"},
    {K::loginRegister, "登录 / 注册"},
    {K::logout, "退出登录"},
    {K::logsLabel, "日志"},
    {K::expiresPrefix, "到期："},
    {K::noRegionSelected, "未选择地区"},

    // Home dashboard
    {K::connectConnected, "已连接"},
    {K::connectConnecting, "连接中"},
    {K::connectDisconnected, "连接"},
    {K::connectDisconnecting, "断开中"},
    {K::connectSubtitleConnected, "水流澎湃，请放心畅游。"},
    {K::connectSubtitleConnecting, "正在校准全球阀门.."},
    {K::connectSubtitleDisconnected, "点击开始连接"},
    {K::connectSubtitleDisconnectedError, "糟糕，前方管道似乎遭遇强力拦截（堵塞中），网络米拉索已提着扳手出发，请尝试更换其他管道！"},
    {K::connectSubtitleDisconnecting, "安全总阀已生效。"},
    {K::remainingTimeLabel, "剩余时长"},

    // Network dashboard
    {K::autoSelect, "自动选择"},
    {K::autoSelectDisabled, "开启自动选择"},
    {K::autoSelectEnabled, "自动选择已开启"},
    {K::autoSelectHint, "系统将为你选择速度最快、延迟最低的节点。"},
    {K::currentModeLabel, "模式"},
    {K::currentRegionLabel, "地区"},
    {K::selectModeLabel, "选择模式"},
    {K::lastSyncedLabel, "上次同步"},
    {K::noRegionDataText, "暂无地区数据，点击同步加载。"},
    {K::systemProxyChip, "系统代理"},
    {K::tunModeChip, "TUN 模式"},

    // Sign-in and account
    {K::loginTab, "登录"},
    {K::registerTab, "注册"},
    {K::usernameHint, "用户名"},
    {K::passwordHint, "密码"},
    {K::enterCredentialsHint, "请输入用户名和密码。"},
    {K::myAccountTitle, "我的账号"},
    {K::accountStatusTitle, "账号状态"},
    {K::memberLevelTitle, "会员等级"},
    {K::notLoggedIn, "未登录"},
    {K::notSyncedLabel, "未同步"},
    {K::serverTimeLabel, "服务器时间"},
    {K::lastHeartbeatLabel, "上次心跳"},
    {K::deviceMgmtTitle, "设备管理"},
    {K::deviceIdLabel, "设备 ID"},
    {K::lastActiveLabel, "最近活跃"},
    {K::actionsLabel, "操作"},
    {K::removeLabel, "移除"},
    {K::removeDeviceTitle, "移除设备"},
    {K::removeDeviceLogoutHint, "移除后，该设备将退出登录。"},
    {K::removeDeviceFailed, "移除失败"},
    {K::removeDeviceFailedMsg, "移除设备失败，请稍后重试。"},
    {K::changePasswordTitle, "修改密码"},
    {K::changePasswordFailed, "修改失败"},
    {K::currentPasswordHint, "当前密码"},
    {K::newPasswordHint, "新密码"},
    {K::fillPasswordHint, "请完整填写当前密码和新密码。"},
    {K::hintLabel, "提示"},

    // Rewards and renewal
    {K::inviteRewardHours, "奖励时长"},
    {K::inviteRewardNote, "每邀请一位好友注册并订阅，你和好友各得 20% 的赠送时长。"},
    {K::inviteRewardTitle, "邀请奖励"},
    {K::inviteRewardTitle2, "邀请好友，共享奖励"},
    {K::inviteSuccessCount, "已邀请"},
    {K::inviteSuccessRecord, "成功邀请记录"},
    {K::loginToSeeInviteLink, "登录后查看邀请链接"},
    {K::noInviteRecord, "暂无邀请记录"},
    {K::myRewardsTitle, "我的奖励"},
    {K::freeMembership, "免费会员"},
    {K::freeMembershipTime, "免费会员时长"},
    {K::tryYourLuck, "试试手气"},
    {K::dailyLimitOnce, "每天一次，抽奖有机会获得免费会员时长。"},
    {K::todayClaimCount, "今日领取次数"},
    {K::totalClaimHours, "累计领取时长"},
    {K::alreadyDrawnToday, "今日已领取"},
    {K::drawLoginFirst, "登录后参与"},
    {K::luckyDrawFailed, "今日已领取，请明天再来。"},
    {K::luckyDrawMissed, "很遗憾，本次未中奖，明天再来吧。"},
    {K::hourUnit, "小时"},
    {K::personUnit, "人"},
    {K::renewMembership, "续费会员"},
    {K::recommendedLabel, "推荐"},
    {K::deviceLimitNote, "各会员等级设备数量上限："},
    {K::deviceCountSuffix, "台"},

    // Messages and settings
    {K::markAllReadBtn, "全部已读"},
    {K::noMessagesText, "暂无消息"},
    {K::readLabel, "已读"},
    {K::unreadLabel, "未读"},
    {K::unknownTimeLabel, "未知"},
    {K::settingsSubtitle, "修改即时生效，开启后体验更稳定。"},
    {K::tunModeTitle, "虚拟网卡模式"},
    {K::tunModeDesc, "接管系统全部流量，首次开启需要管理员权限。"},
    {K::launchAtStartupTitle, "开机自启动"},
    {K::launchAtStartupDesc, "占用资源少，建议开启开机自启动。"},
    {K::displayLanguageTitle, "显示语言"},
    {K::followSystemLabel, "跟随系统"},
    {K::selectProtocolTitle, "协议"},
    {K::versionTitle, "软件版本"},
    {K::checkUpdatesBtn, "检查更新"},
    {K::currentVersionPrefix, "当前版本：v"},

    // Connection logs sheet and exit probe
    {K::logPageTitle, "连接日志"},
    {K::logPageDesc, "开发期间会保留详细的连接步骤、耗时、响应和错误信息。"},
    {K::logReadError, "读取日志失败"},
    {K::logEmptyHint, "暂无连接日志。连接或断开一次后，即可在这里查看详细过程。"},
    {K::logEmptyFilterHint, "当前筛选条件下暂无日志。"},
    {K::logNoTimestamp, "无时间戳"},
    {K::logClearTooltip, "清空日志"},
    {K::logClearedTitle, "日志已清空"},
    {K::logClearedMsg, "连接日志已成功清空。"},
    {K::logClearFailedTitle, "清空失败"},
    {K::logExitProbeTooltip, "出口检测"},
    {K::logCatAll, "全部"},
    {K::logCatApi, "接口"},
    {K::logCatAuth, "认证"},
    {K::logCatConnect, "连接"},
    {K::logCatDisconnect, "断开"},
    {K::logCatHeartbeat, "心跳"},
    {K::logCatOther, "其他"},
    {K::logCatProbe, "探测"},
    {K::logCatTun, "虚拟网卡"},
    {K::logLevelAll, "全部级别"},
    {K::logLevelError, "错误"},
    {K::logLevelInfo, "信息"},
    {K::logLevelSuccess, "成功"},
    {K::logLevelWarn, "警告"},
    {K::logTunInfoTooltip, "虚拟网卡说明"},
    {K::logTunInfoTitle, "虚拟网卡功能"},
    {K::logTunInfoBody, "当前版本保留了相关设置和日志分类，但不再执行虚拟网卡接管流程。"},
    {K::logTunFilesTitle, "建议查看的文件"},
    {K::logTunFocusTitle, "重点关注"},
    {K::logTunCurrentBehaviorTitle, "当前行为"},
    {K::exitProbeDoneTitle, "出口检测完成"},
    {K::exitProbeFailedTitle, "出口检测失败"},

    // Support chat
    {K::supportAgentLabel, "客服"},
    {K::supportAutoLoadOlder, "上滑加载更早的消息"},
    {K::supportCopied, "已复制"},
    {K::supportCopyLabel, "复制"},
    {K::supportImageAlt, "[图片]"},
    {K::supportInputHint, "输入消息..."},
    {K::supportLoginFirst, "请先登录后使用在线客服"},
    {K::supportNoChatRecord, "暂无聊天记录"},
    {K::supportNoMoreHistory, "没有更早的消息了"},
    {K::supportPickImageFailed, "选择图片失败："},
    {K::supportQuoteLabel, "引用"},
    {K::supportReplyHint, "发送消息后，我们的团队会尽快回复你。"},
    {K::supportRetry, "重试"},
    {K::supportSelfLabel, "我"},
    {K::supportSendBtn, "发送"},
    {K::supportUploadImageTooltip, "上传图片"},
    {K::supportViewOriginal, "查看原图"},
    {K::yesterdayLabel, "昨天"},

    // In-app update
    {K::updateAvailable, "有新版本"},
    {K::updateContentLabel, "更新内容"},
    {K::updateDownloadFailedDefault, "下载更新失败，请检查网络后重试。"},
    {K::updateDownloadingProgress, "正在下载..."},
    {K::updateDownloadingTitle, "正在下载更新"},
    {K::updateExtractingHint, "正在解压文件，即将完成..."},
    {K::updateFailedTitle, "更新失败"},
    {K::updateInstallingTitle, "正在安装更新"},
    {K::updateLater, "稍后"},
    {K::updateMustUpdate, "需要更新"},
    {K::updateNow, "立即更新"},
    {K::updatePreparingRestart, "正在准备重启..."},
    {K::updateReadyMessage, "更新已准备就绪，重启后将替换当前版本。"},
    {K::updateReadyTitle, "更新已就绪"},
    {K::updateRestartNow, "立即重启"},
    {K::updateStartFailedTitle, "启动更新失败"},
    {K::updateViewChangelog, "查看完整更新日志"},

    // Network rescue
    {K::networkRescueAction, "立即检测"},
    {K::networkRescueCheckingDetail, "正在检测，请稍候..."},
    {K::networkRescueDesc, "检测 DHCP、DNS、HOSTS、浏览器代理和 LSP，一键修复发现的问题。"},
    {K::networkRescueDialogDesc, "检测 Windows 网络协议栈，并列出可以自动修复的问题。"},
    {K::networkRescueDialogTitle, "网络急救箱"},
    {K::networkRescueItemBrowserProxy, "浏览器代理"},
    {K::networkRescueItemDhcp, "DHCP 服务"},
    {K::networkRescueItemDns, "DNS 服务"},
    {K::networkRescueItemHosts, "HOSTS"},
    {K::networkRescueItemWinsock, "LSP / Winsock 协议"},
    {K::networkRescueNoDetail, "暂无更多信息。"},
    {K::networkRescuePendingDetail, "等待检测"},
    {K::networkRescueRepairAll, "一键修复"},
    {K::networkRescueRepairResultPrefix, "修复结果："},
    {K::networkRescueStatusChecking, "检测中"},
    {K::networkRescueStatusIssue, "发现问题"},
    {K::networkRescueStatusNormal, "正常"},
    {K::networkRescueStatusPending, "待检测"},
    {K::networkRescueTitle, "网络急救"},

    // Shared buttons
    {K::cancelLabel, "取消"},
    {K::iUnderstand, "知道了"},
};
// clang-format on

static_assert(!hasDuplicateKeys(kEntries), "a key is given twice");

// Aggregate-initialised in member order: first the key-indexed table built from kEntries, then
// three lists of three texts each, in the order logTunFilesItems, logTunFocusItems and
// logTunCurrentBehaviorItems. buildTable runs at compile time and writes each entry's text at its
// key's index, so the order of kEntries does not matter, and any key left out keeps an empty view.
// A fourth item in a list will not compile because TextList holds exactly three. Fewer items would
// leave the remaining slots empty.
constexpr LanguageTexts kTexts{
    buildTable(kEntries),
    // logTunFilesItems
    {"核心日志：log/zurazozuror.log", "软件运行日志：log/rivuduzedi_duv.iva", "temp/log 下的其他日志"},
    // logTunFocusItems
    {"以 connect.flow.completed 和 connect.flow.core_connect_succeeded 判断是否连接成功。",
     "以 URL-Test、出口检测和系统代理判断节点是否健康。", "优先排查节点配置、核心启动、端口冲突和代理设置。"},
    // logTunCurrentBehaviorItems
    {"设置中的虚拟网卡开关仅作展示。", "建立连接只走标准的核心启动流程。",
     "旧的 tun.toggle 日志来自早期版本。"}};

// Together with the duplicate check above, this proves at compile time that kEntries gives every
// key exactly once, each with a non-empty text. An entry written as "" counts as missing too.
// Adding a key to the shared key list therefore breaks the build until a Simplified Chinese text
// is added here. This table must be complete because Traditional Chinese may leave keys empty, and
// those keys show the texts from this table.
static_assert(countMissing(kTexts.texts) == 0, "every key needs a Simplified Chinese text");

}  // namespace

// Returns the constant-initialised table, which has static storage duration. The reference stays
// valid for the whole program and can be used even during other static initialisation, with no
// copy or lookup.
const LanguageTexts& simplifiedChineseTexts() noexcept {
  return kTexts;
}

}  // namespace miraxo::l10n_detail
