#pragma once
// The message catalogue: every text the client composes for the user, in the
// four UI languages. Framework-free.
//
// A catalogue holds one effective language. There are exactly four of them,
// shared and immutable; `of` hands them out. Texts without parameters come back
// as views of static storage (valid for the life of the program); texts with
// parameters are composed into a new string on each call.
//
// An entry picks its text by the held language: English, Russian, Traditional
// Chinese, and Simplified Chinese for everything else. Simplified Chinese is
// the fallback: a few entries have no Traditional text and show the Simplified
// one there.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/l10n/app_enums.h"
#include "app/l10n/app_language.h"
#include "app/l10n/l10n_key.h"

namespace miraxo {

class AppL10n {
 public:
  using TextList = std::array<std::string_view, 3>;

  // The shared catalogue of `language`'s effective language: followSystem is
  // resolved through detectSystemLanguage() on every call. Two calls for the
  // same effective language return the same object.
  static const AppL10n& of(AppLanguage language) noexcept;

  // Catalogues are compared by identity; hold them by reference or pointer.
  AppL10n(const AppL10n&) = delete;
  AppL10n& operator=(const AppL10n&) = delete;

  // The held language; never followSystem.
  AppLanguage language() const noexcept { return _language; }

  // The text of a single-text key (never empty).
  std::string_view text(L10nKey key) const noexcept;

  // One accessor per single-text key, named like the key (see l10n_keys.inc):
  // errBootstrap(), noticeSynced(), sectionHome(), ...
#define MIRAXO_L10N_TEXT(key)             \
  std::string_view key() const noexcept { \
    return text(L10nKey::key);            \
  }
#include "app/l10n/l10n_keys.inc"
#undef MIRAXO_L10N_TEXT

  // The three bulleted lists of the virtual adapter notice in the logs sheet.
  TextList logTunFilesItems() const noexcept;
  TextList logTunFocusItems() const noexcept;
  TextList logTunCurrentBehaviorItems() const noexcept;

  // --- Texts chosen by a value ---

  // 1 gold, 2 platinum, 3 premium; any other level is the plain member.
  std::string_view memberLevel(int level) const noexcept;
  // `auto_` reads like autoSelect(); the two protocol names are the same everywhere.
  std::string_view protocolName(VpnProtocol protocol) const noexcept;
  std::string_view networkModeTitle(NetworkMode mode) const noexcept;
  std::string_view networkModeDesc(NetworkMode mode) const noexcept;
  std::string_view sectionTitle(AppSection section) const noexcept;
  // Picker name: the four real languages carry their own name in every UI
  // language; followSystem reads followSystemLabel().
  std::string_view langName(AppLanguage language) const noexcept;
  std::string_view confirmTunSwitchTitle(bool enable) const noexcept;

  // --- Texts with parameters ---

  // The sentence followed directly by `detail` (the occupying programs).
  std::string errPortOccupied(std::string_view detail = {}) const;
  // `connected`: a connection was running and has just been closed.
  std::string noticeHeartbeatFailBody(int count, bool connected) const;
  std::string noticeSwitchingModeTunMsg(bool tun) const;
  // supportQuoteLabel(), then a blank and the name when the name is not empty.
  std::string quoteHeaderOf(std::string_view name) const;
  std::string noticeRegionSyncedMsg(int count) const;
  std::string welcomeBackUser(std::string_view name) const;
  // `modeTitle` is networkModeTitle() of the new mode.
  std::string noticeSwitchModeSuccess(std::string_view modeTitle) const;
  std::string noticeSwitchingModeMsg(std::string_view modeTitle) const;
  std::string confirmModeSwitchTitle(std::string_view modeTitle) const;
  // An empty detail gives the "please try again" sentence.
  std::string updateExtractFailed(std::string_view detail) const;
  std::string updateHttpStatusFailed(int status) const;
  std::string updateStartFailedDetail(std::string_view error, std::string_view marker,
                                      std::string_view script) const;
  // An empty ip gives the "no IP returned" form.
  std::string exitProbeDoneMsg(std::string_view ip, std::int64_t elapsedMs) const;
  std::string removeDeviceConfirm(std::string_view deviceName) const;
  std::string logRecentN(int count) const;
  // English: singular only for exactly 1 hour; Russian: its three plural forms (1 час,
  // 2 часа, 5 часов, 21 час, 22 часа…).
  std::string luckyDrawWon(int hours) const;
  std::string chkVersionNew(std::string_view version) const;
  std::string chkVersionNewForce(std::string_view version) const;
  // `reason` is chkNetworkRejected(), chkNetworkTimeout() or empty.
  std::string chkNetworkBlocked(std::string_view reason) const;

  // --- Backend values shown to the user; these never fail ---

  // A continent name as the backend sends it (Simplified Chinese), matched
  // exactly; unknown names, and every name under zhCn, come back unchanged.
  std::string localizeContinent(std::string_view name) const;
  // The account status, matched after trimming and lower-casing; an unknown
  // status comes back exactly as received, an empty one as "Unknown".
  std::string userStatus(std::string_view rawStatus) const;
  // A lucky-draw failure text mapped to alreadyDrawnToday(), drawLoginFirst()
  // or luckyDrawFailed().
  std::string_view localizeLuckyDrawError(std::string_view rawError) const noexcept;

 private:
  // One text per language, in the order of the catalogue's fallback rule. An
  // empty zhTw means both Chinese languages share the Simplified text.
  struct Variants {
    std::string_view zhCn;
    std::string_view zhTw{};
    std::string_view en;
    std::string_view ru;
  };

  explicit constexpr AppL10n(AppLanguage language) noexcept : _language(language) {}

  std::string_view pick(const Variants& variants) const noexcept;

  AppLanguage _language;
};

}  // namespace miraxo
