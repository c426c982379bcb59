/*
 * Turns the sign-in form's input into a login or register call on the page state, and keeps the
 * busy flag that the QML button reads. setPage makes refresh run on the page's authBusyChanged and
 * on language changes; refresh reloads the tab texts and the page's auth-busy flag. submit checks
 * the fields and then starts _submit, which holds this view's submitting flag until the account
 * call ends and then emits submitted.
 */
#include "app/ui/backends/auth/auth_page_view.h"

#include "app/controller/home_page_state.h"
#include "app/ui/backends/home/screen_task.h"
#include "app/ui/backends/l10n_bridge.h"
#include "common/text.h"

namespace miraxo::ui {

std::optional<std::pair<std::string, std::string>> credentialsToSend(const QString& username,
                                                                     const QString& password) {
  // Trimming makes a name of only spaces count as empty, while the password is sent as typed: "
  // ann " with "x" gives {"ann", "x"}, and "   " with "x" gives none.
  std::string name = trim(username.toStdString());
  std::string secret = password.toStdString();
  if (name.empty() || secret.empty()) return std::nullopt;
  return std::pair{std::move(name), std::move(secret)};
}

AuthPageView::AuthPageView(QObject* parent) : QObject(parent) {
  // Loading the texts here gives a view with no page its labels at once, with busy false.
  refresh();
}

void AuthPageView::setPage(QObject* object) {
  if (_binding.attach(this, object, {&controller::HomePageState::authBusyChanged}, &AuthPageView::refresh))
    emit pageChanged();
}

void AuthPageView::refresh() {
  const AppL10n& l = L10nBridge::instance().catalogue();
  _loginTab = qs(l.loginTab());
  _registerTab = qs(l.registerTab());
  _usernameHint = qs(l.usernameHint());
  _passwordHint = qs(l.passwordHint());
  emit textsChanged();
  const bool before = busy();
  // busy() ORs this flag with _submitting, so busyChanged fires only when the combined value
  // flips; auth turning busy while already submitting emits nothing.
  _authBusy = _binding.live() && _binding.live()->authBusy();
  if (busy() != before) emit busyChanged();
}

void AuthPageView::selectTab(int tab) {
  // Any value but 0 or 1 is ignored, so the tab is always login or register.
  if (tab != 0 && tab != 1) return;
  if (tab == _tab) return;
  _tab = tab;
  emit tabChanged();
  // submitText follows the tab, so the texts change too.
  emit textsChanged();
}

void AuthPageView::setSubmitting(bool submitting) {
  const bool before = busy();
  _submitting = submitting;
  if (busy() != before) emit busyChanged();
}

void AuthPageView::submit(const QString& username, const QString& password) {
  controller::HomePageState* page = _binding.live();
  // Without a live page (none bound, or disposed) a submit does nothing, not even the warning.
  if (!page) return;
  auto credentials = credentialsToSend(username, password);
  if (!credentials) {
    const AppL10n& l = L10nBridge::instance().catalogue();
    page->showScreenNotice(controller::AppNoticeType::warning, l.hintLabel(),
                           std::string(l.enterCredentialsHint()));
    return;
  }
  // The button is disabled while busy; a second submit meanwhile is ignored.
  if (busy()) return;
  // The fields are checked before the busy test, so empty fields still warn while busy; tab 1
  // means register.
  runScreenTask(_submit(std::move(credentials->first), std::move(credentials->second), _tab == 1));
}

QCoro::Task<void> AuthPageView::_submit(std::string username, std::string password, bool registering) {
  // The call suspends here; the guards let a view or page deleted meanwhile end the task without
  // touching members.
  QPointer<AuthPageView> self(this);
  QPointer<controller::HomePageState> page(_binding.page());
  setSubmitting(true);
  bool ok = false;
  if (page) {
    QCoro::Task<bool> signingIn =
        registering ? page->account()->registerAccount(std::move(username), std::move(password))
                    : page->account()->login(std::move(username), std::move(password));
    ok = co_await signingIn;
  }
  // A deleted view stops here; otherwise submitted(false) still follows a missing page, so the
  // busy state always clears.
  if (!self) co_return;
  setSubmitting(false);
  emit submitted(ok);
}

}  // namespace miraxo::ui
