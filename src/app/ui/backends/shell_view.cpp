/*
 * Derives the shell's app name, account card and version footer from the page state's session,
 * runtime configuration and version. memberLevelTheme and expiryLine are pure helpers; refresh
 * recomputes every field through them and emits one changed signal. It runs at construction, on
 * the page's session, configuration and version signals, and on each UI language switch.
 */
#include "app/ui/backends/shell_view.h"

#include "app/l10n/fixed_texts.h"
#include "app/ui/backends/l10n_bridge.h"
#include "common/date_format.h"

namespace miraxo::ui {

MemberLevelTheme memberLevelTheme(std::optional<std::int64_t> level) {
  const QColor none = Qt::transparent;
  // Only the guest look has a border, and its two gradient colours are equal, so it renders flat.
  if (!level) return {QColor("#4A78A8"), QColor("#EAF4FF"), QColor("#EAF4FF"), QColor("#D4E7FA")};
  switch (*level) {
    case 1:
      return {QColor("#C07A00"), QColor("#FFF8D9"), QColor("#FFCF48"), none};
    case 2:
      return {QColor("#5F3FD3"), QColor("#F6F0FF"), QColor("#D9C7FF"), none};
    case 3:
      return {QColor("#FFF5D8"), QColor("#2A2A2A"), QColor("#080808"), none};
    default:
      return {QColor("#374151"), QColor("#F6F7F8"), QColor("#E3E8EE"), none};
  }
}

QString expiryLine(const AppL10n& l10n,
                   const std::optional<std::chrono::system_clock::time_point>& validUntil,
                   const std::optional<std::chrono::system_clock::time_point>& sessionExpiry) {
  // Example: with no valid-until time but a session expiry, the session expiry is formatted; with
  // neither, the line is an empty string.
  const auto& time = validUntil ? validUntil : sessionExpiry;
  if (!time) return {};
  return qs(l10n.expiresPrefix()) + QString::fromStdString(formatDateTime(*time));
}

ShellView::ShellView(controller::HomePageState* page, QObject* parent) : QObject(parent), _page(page) {
  if (page) {
    using controller::HomePageState;
    for (auto signal : {&HomePageState::sessionChanged, &HomePageState::runtimeConfigChanged,
                        &HomePageState::appVersionChanged})
      connect(page, signal, this, &ShellView::refresh);
  }
  connect(&L10nBridge::instance(), &L10nBridge::languageChanged, this, &ShellView::refresh);
  refresh();
}

void ShellView::refresh() {
  const AppL10n& l = L10nBridge::instance().catalogue();
  const auto config = _page ? _page->runtimeConfig() : nullptr;
  const auto& session = _page ? _page->session() : std::nullopt;
  // With no page or no configuration the fixed Latin app name is shown; with no page the footer is
  // just "v".
  _appName = config ? QString::fromStdString(config->appName) : qs(fixed_text::kAppNameLatin);
  _versionFooter = QStringLiteral("v") + (_page ? _page->qmlAppVersion() : QString());
  if (session) {
    // An empty username falls back to the login prompt, the same text a guest sees.
    _accountName =
        session->user.username.empty() ? qs(l.loginPrompt()) : QString::fromStdString(session->user.username);
    _levelText = qs(l.memberLevel(static_cast<int>(session->user.memberLevel)));
    _theme = memberLevelTheme(session->user.memberLevel);
    _expiryText = expiryLine(l, session->user.validUntilAt, session->expiresAt);
  } else {
    _accountName = qs(l.loginPrompt());
    _levelText = qs(l.guestLabel());
    _theme = memberLevelTheme(std::nullopt);
    _expiryText.clear();
  }
  emit changed();
}

}  // namespace miraxo::ui
