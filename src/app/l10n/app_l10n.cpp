// The catalogue instances, text lookup and the texts chosen by a value.

#include "app/l10n/app_l10n.h"

#include "app/l10n/catalogue_tables.h"

namespace miraxo {
namespace {

using l10n_detail::LanguageTexts;

// Any value other than zhTw, en and ru, followSystem included, reads the Simplified Chinese table.
const LanguageTexts& textsOf(AppLanguage language) noexcept {
  switch (language) {
    case AppLanguage::zhTw:
      return l10n_detail::traditionalChineseTexts();
    case AppLanguage::en:
      return l10n_detail::englishTexts();
    case AppLanguage::ru:
      return l10n_detail::russianTexts();
    default:
      return l10n_detail::simplifiedChineseTexts();
  }
}

}  // namespace

const AppL10n& AppL10n::of(AppLanguage language) noexcept {
  // The four catalogues are function statics built once, so every call returns one of the same
  // four objects and identity comparison holds.
  static constexpr AppL10n kZhCn{AppLanguage::zhCn};
  static constexpr AppL10n kZhTw{AppLanguage::zhTw};
  static constexpr AppL10n kEn{AppLanguage::en};
  static constexpr AppL10n kRu{AppLanguage::ru};
  switch (effectiveLanguage(language)) {
    case AppLanguage::zhTw:
      return kZhTw;
    case AppLanguage::en:
      return kEn;
    case AppLanguage::ru:
      return kRu;
    default:
      return kZhCn;
  }
}

std::string_view AppL10n::text(L10nKey key) const noexcept {
  const auto index = static_cast<std::size_t>(key);
  // A key outside the table yields an empty view rather than reading past it.
  if (index >= kL10nKeyCount) return {};
  const std::string_view own = textsOf(_language).texts[index];
  // An empty entry in the held language falls back to the Simplified Chinese entry at the same
  // index.
  return own.empty() ? l10n_detail::simplifiedChineseTexts().texts[index] : own;
}

AppL10n::TextList AppL10n::logTunFilesItems() const noexcept {
  return textsOf(_language).logTunFilesItems;
}

AppL10n::TextList AppL10n::logTunFocusItems() const noexcept {
  return textsOf(_language).logTunFocusItems;
}

AppL10n::TextList AppL10n::logTunCurrentBehaviorItems() const noexcept {
  return textsOf(_language).logTunCurrentBehaviorItems;
}

std::string_view AppL10n::pick(const Variants& variants) const noexcept {
  // _language is never followSystem, so the default branch serves only Simplified Chinese. English
  // and Russian are returned as given, without fallback.
  switch (_language) {
    case AppLanguage::en:
      return variants.en;
    case AppLanguage::ru:
      return variants.ru;
    case AppLanguage::zhTw:
      // Entries that leave zhTw out, such as the mode titles, show the Simplified text under
      // Traditional Chinese.
      return variants.zhTw.empty() ? variants.zhCn : variants.zhTw;
    default:
      return variants.zhCn;
  }
}

std::string_view AppL10n::memberLevel(int level) const noexcept {
  switch (level) {
    case 1:
      return pick({.zhCn = "黄金会员", .zhTw = "黃金會員", .en = "Gold Member", .ru = "Золото"});
    case 2:
      return pick({.zhCn = "铂金会员", .zhTw = "鉑金會員", .en = "Platinum Member", .ru = "Платина"});
    case 3:
      return pick({.zhCn = "超级会员", .zhTw = "超級會員", .en = "Premium Member", .ru = "Премиум"});
    default:
      // Level 0, negative levels and any level above 3 all read as the plain member.
      return pick({.zhCn = "普通会员", .zhTw = "普通會員", .en = "Member", .ru = "Участник"});
  }
}

std::string_view AppL10n::protocolName(VpnProtocol protocol) const noexcept {
  switch (protocol) {
    case VpnProtocol::hysteria2:
      return "Hysteria2";
    case VpnProtocol::vlessReality:
      return "VLESS-Reality";
    case VpnProtocol::auto_:
      break;
  }
  // auto_ leaves the switch and reads as the catalogue's autoSelect text.
  return autoSelect();
}

std::string_view AppL10n::networkModeTitle(NetworkMode mode) const noexcept {
  if (mode == NetworkMode::global) return pick({.zhCn = "全局模式", .en = "Global Mode", .ru = "Глобальный"});
  return pick({.zhCn = "智能模式", .en = "Smart Mode", .ru = "Умный режим"});
}

std::string_view AppL10n::networkModeDesc(NetworkMode mode) const noexcept {
  if (mode == NetworkMode::global) {
    return pick({.zhCn = "代理全部网络流量，适合需要完整代理的场景。",
                 .zhTw = "代理全部網絡流量，適合需要完整代理的場景。",
                 .en = "Proxy all network traffic. Suitable for full proxy scenarios.",
                 .ru = "Проксирует весь трафик. Для полного VPN-режима."});
  }
  return pick({.zhCn = "智能分流，仅代理需要翻墙的网络流量，不影响本地资源访问。",
               .zhTw = "智能分流，僅代理需要翻牆的網絡流量，不影響本地資源訪問。",
               .en = "Smart tunneling: only proxies traffic that needs VPN, preserving local access.",
               .ru = "Умное туннелирование: только нужный трафик идёт через VPN."});
}

std::string_view AppL10n::sectionTitle(AppSection section) const noexcept {
  switch (section) {
    case AppSection::home:
      return sectionHome();
    case AppSection::network:
      return sectionNetwork();
    case AppSection::reward:
      return sectionReward();
    case AppSection::messages:
      // messages breaks out to the shared return below, which also serves any value outside the
      // enumeration.
      break;
    case AppSection::support:
      return sectionSupport();
    case AppSection::settings:
      return sectionSettings();
    case AppSection::renew:
      return sectionRenew();
  }
  return pick({.zhCn = "消息中心", .en = "Messages", .ru = "Сообщения"});
}

std::string_view AppL10n::langName(AppLanguage language) const noexcept {
  switch (language) {
    case AppLanguage::zhCn:
      return "简体中文";
    // Written in simplified characters in every UI language.
    case AppLanguage::zhTw:
      return "繁体中文";
    case AppLanguage::en:
      return "English";
    case AppLanguage::ru:
      return "Русский";
    case AppLanguage::followSystem:
      break;
  }
  // followSystem, and any value outside the enumeration, reads as the catalogue's
  // followSystemLabel text.
  return followSystemLabel();
}

std::string_view AppL10n::confirmTunSwitchTitle(bool enable) const noexcept {
  if (enable) {
    return pick({.zhCn = "开启虚拟网卡模式",
                 .zhTw = "開啟虛擬網卡模式",
                 .en = "Enable TUN Mode",
                 .ru = "Включить TUN"});
  }
  return pick({.zhCn = "关闭虚拟网卡模式",
               .zhTw = "關閉虛擬網卡模式",
               .en = "Disable TUN Mode",
               .ru = "Отключить TUN"});
}

}  // namespace miraxo
