/*
 * Implements the home page's UI port as QObject state that QML reads and answers. The sheet and
 * the dialog each hold one shared PendingAnswer. Asking stores it and signals, and the coroutine
 * suspends on it. A view verb or pageGone settles it, clearing the pointer and signalling before
 * the waiter resumes.
 */
#include "app/ui/backends/page_ui.h"

#include "app/l10n/fixed_texts.h"
#include "app/ui/backends/l10n_bridge.h"

namespace miraxo::ui {

PageUi::PageUi(QObject* parent) : QObject(parent) {}

PageUi::~PageUi() {
  // Settling here resumes any coroutine still waiting on the sheet or dialog while this object
  // still exists.
  pageGone();
}

void PageUi::showNotice(controller::AppNoticeType type, const std::string& title,
                        const std::string& message) {
  ++_noticeSerial;
  _noticeType = static_cast<int>(type);
  _noticeTitle = QString::fromStdString(title);
  _noticeMessage = QString::fromStdString(message);
  emit noticeChanged();
}

QCoro::Task<std::optional<bool>> PageUi::confirmModeSwitch(NetworkMode mode) {
  const AppL10n& l = L10nBridge::instance().catalogue();
  // The answer is true or false from answerSheet, and empty when the sheet is dismissed, replaced
  // or the page goes away.
  auto ask = _askSheet(QString::fromStdString(l.confirmModeSwitchTitle(l.networkModeTitle(mode))),
                       qs(l.confirmModeSwitchMsg()), qs(fixed_text::modeSwitchCancel(l.language())),
                       qs(l.confirmSwitchBtn()));
  const SheetAnswer answer = co_await ask;
  co_return answer;
}

QCoro::Task<std::optional<bool>> PageUi::confirmTunSwitch(bool enable) {
  const AppL10n& l = L10nBridge::instance().catalogue();
  auto ask = _askSheet(qs(l.confirmTunSwitchTitle(enable)), qs(l.confirmTunSwitchMsg()), qs(l.cancelLabel()),
                       qs(l.confirmSwitchBtn()));
  const SheetAnswer answer = co_await ask;
  co_return answer;
}

QCoro::Task<PageUi::SheetAnswer> PageUi::_askSheet(QString title, QString message, QString cancel,
                                                   QString confirm) {
  // A newer question replaces an open one, which then counts as dismissed.
  _settleSheet(std::nullopt);
  // Besides _sheet, the coroutine's own pointer keeps the PendingAnswer alive after _settleSheet
  // drops _sheet, until the outcome has been read.
  auto pending = std::make_shared<PendingAnswer<SheetAnswer>>();
  _sheet = pending;
  _sheetTitle = std::move(title);
  _sheetMessage = std::move(message);
  _sheetCancel = std::move(cancel);
  _sheetConfirm = std::move(confirm);
  emit sheetChanged();
  PendingAnswerAwaiter<SheetAnswer> awaiter{pending.get()};
  const SheetAnswer answer = co_await awaiter;
  co_return answer;
}

void PageUi::_settleSheet(SheetAnswer answer) {
  // Settling with no open sheet, such as after a second tap, does nothing.
  if (!_sheet) return;
  // Close first: the awaiting flow resumes inside settle() and may ask again.
  auto pending = std::exchange(_sheet, nullptr);
  emit sheetChanged();
  pending->settle(answer);
}

void PageUi::answerSheet(bool confirmed) {
  _settleSheet(confirmed);
}

void PageUi::dismissSheet() {
  _settleSheet(std::nullopt);
}

QCoro::Task<void> PageUi::showHeartbeatFailureDialog(const std::string& title, const std::string& body) {
  // An open dialog is closed first, which resumes its earlier waiter, so only the newest dialog is
  // waited on.
  if (_dialog) closeDialog();
  auto pending = std::make_shared<PendingAnswer<bool>>();
  _dialog = pending;
  _dialogTitle = QString::fromStdString(title);
  _dialogBody = QString::fromStdString(body);
  _dialogButton = qs(L10nBridge::instance().catalogue().iUnderstand());
  emit dialogChanged();
  PendingAnswerAwaiter<bool> awaiter{pending.get()};
  const bool closed = co_await awaiter;
  (void)closed;
}

void PageUi::closeDialog() {
  if (!_dialog) return;
  auto pending = std::exchange(_dialog, nullptr);
  emit dialogChanged();
  // The pointer is cleared and dialogChanged sent before settle, so whatever resumes already sees
  // dialogOpen as false.
  pending->settle(true);
}

void PageUi::openUpdatePrompt(const api::AppVersionInfo& info, const std::string& currentVersion,
                              bool forced) {
  const AppLanguage language = L10nBridge::instance().language();
  // The map is rebuilt whole on each call, in the language current at that moment, and
  // updatePromptChanged fires even for a repeat.
  _updatePrompt = {
      {"version", QString::fromStdString(info.version)},
      {"minVersion", QString::fromStdString(info.minVersion)},
      {"currentVersion", QString::fromStdString(currentVersion)},
      {"forced", forced},
      {"title", QString::fromStdString(info.localizedTitle(language))},
      {"content", QString::fromStdString(info.localizedContent(language))},
      {"downloadUrl", QString::fromStdString(info.downloadUrl)},
      {"changelogUrl", QString::fromStdString(info.changelogUrl)},
  };
  emit updatePromptChanged();
}

void PageUi::clearUpdatePrompt() {
  // An already empty prompt emits nothing.
  if (_updatePrompt.isEmpty()) return;
  _updatePrompt.clear();
  emit updatePromptChanged();
}

void PageUi::showFloatingMessage(const std::string& text) {
  ++_floatingSerial;
  _floatingText = QString::fromStdString(text);
  emit floatingChanged();
}

void PageUi::pageGone() {
  // The sheet resolves as dismissed and the dialog as closed, and the prompt is cleared; a second
  // call emits nothing new.
  _settleSheet(std::nullopt);
  closeDialog();
  clearUpdatePrompt();
}

}  // namespace miraxo::ui
