/*
 * Backs the reward screen: lucky-draw statistics, invitation rows, the daily draw, and the
 * invitation link with its copy control, all taken from the bound HomePageState. Whenever the view
 * becomes active with a page, cached statistics are shown first and then refetched quietly. A
 * manual refresh shows its progress and reports a failure as a transient message. The per-account
 * mark for today's draw is read from preferences when the session's date key changes and is
 * written after each draw that completes while the view and the page remain. Coroutines run
 * through start(), which ties them to this object, and they check their QPointers after each
 * await.
 */
#include "app/ui/backends/rewards/reward_view.h"

#include <QClipboard>
#include <QGuiApplication>

#include "app/controller/lucky_draw_day.h"
#include "app/l10n/fixed_texts.h"
#include "app/ui/backends/l10n_bridge.h"
#include "app/ui/backends/messages/view_services.h"

namespace miraxo::ui {

using namespace std::chrono_literals;

namespace {

// This dash is shown wherever there is no value. canCopy compares against the same dash to detect
// a missing invite code.
const QString kNone = QStringLiteral("—");

// Only messages from std::exception survive; any other thrown type gives an empty text.
std::string failureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

}  // namespace

QString inviteCodeOf(const std::optional<api::AuthSession>& session) {
  if (!session) return kNone;
  if (!session->user.uid.empty()) return QString::fromStdString(session->user.uid);
  if (!session->user.username.empty()) return QString::fromStdString(session->user.username);
  return kNone;
}

QVariantMap invitationRow(const api::InviteSuccessUser& user, AppLanguage language) {
  const QString name = QString::fromStdString(user.username);
  // Taking the first code point rather than the first UTF-16 unit keeps a character outside the
  // BMP whole. An empty name gives "?".
  const QList<uint> points = name.toUcs4();
  const QString initial =
      points.isEmpty() ? QStringLiteral("?")
                       : QString::fromUcs4(reinterpret_cast<const char32_t*>(&points.front()), 1).toUpper();
  return {{"initial", initial},
          {"username", name},
          {"timeText", QString::fromStdString(user.at)},
          {"hoursText",
           QStringLiteral("+%1 ").arg(user.rewardHours) + qs(fixed_text::inviteRowHourUnit(language))}};
}

RewardView::RewardView(QObject* parent)
    : QObject(parent), _invitations({"initial", "username", "timeText", "hoursText"}) {
  // The default writer does nothing when the application is not a QGuiApplication.
  _writeClipboard = [](const QString& text) {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
      app->clipboard()->setText(text);
  };
  // Invitation rows hold a localized hour unit, so the cached stats are applied again to rebuild
  // the rows in the new language.
  connect(&L10nBridge::instance(), &L10nBridge::languageChanged, this, [this] {
    if (_stats) applyStats(*_stats);
    emit changed();
  });
}

void RewardView::setPage(QObject* page) {
  auto* state = qobject_cast<controller::HomePageState*>(page);
  if (state == _page) return;
  if (_page) disconnect(_page, nullptr, this, nullptr);
  _page = state;
  // Clearing the key makes checkDrawnToday read the mark again for the new page, even if the key
  // would have matched.
  _drawKey.clear();
  if (state) connect(state, &controller::HomePageState::sessionChanged, this, &RewardView::checkDrawnToday);
  emit pageChanged();
  checkDrawnToday();
  // A page set while the section is already shown loads its statistics here, because setActive
  // will not fire again.
  if (_active) activate();
}

void RewardView::setActive(bool active) {
  if (active == _active) return;
  _active = active;
  emit activeChanged();
  // Only a switch to active loads statistics. Going inactive keeps the stats that are shown.
  if (active) activate();
}

void RewardView::checkDrawnToday() {
  // The mark belongs to the account: a different account (or signing out)
  // reads its own; the same account keeps a mark once set.
  const std::string key = _page ? controller::luckyDrawDateKeyOf(_page->session()) : std::string();
  // When the key matches, _drawnToday is kept. Otherwise it is read again, and it is false without
  // a page, preferences or a scheduler.
  if (key != _drawKey) {
    _drawKey = key;
    const ViewServices services = viewServices();
    _drawnToday =
        _page && services.preferences && services.scheduler &&
        controller::luckyDrawnOn(*services.preferences, _page->session(), services.scheduler->now());
  }
  // changed is emitted even when the mark stays the same, because signedIn may have flipped with
  // the session.
  emit changed();
}

QString RewardView::drawButtonText() const {
  const AppL10n& l10n = L10nBridge::instance().catalogue();
  if (_drawing) return {};
  if (!signedIn()) return qs(l10n.drawLoginFirst());
  if (_drawnToday) return qs(l10n.alreadyDrawnToday());
  return qs(l10n.tryYourLuck());
}

QString RewardView::todayCountText() const {
  return _stats ? QString::number(_stats->count) : kNone;
}

QString RewardView::totalHoursText() const {
  return _stats ? QString::number(_stats->hours) : kNone;
}

QString RewardView::inviteCountText() const {
  // Without stats the count reads 0 rather than the dash, followed by the localized unit.
  return QString::number(_stats ? _stats->inviteCount : 0) + ' ' +
         qs(L10nBridge::instance().catalogue().personUnit());
}

QString RewardView::inviteHoursText() const {
  return QString::number(_stats ? _stats->inviteHours : 0) + ' ' +
         qs(L10nBridge::instance().catalogue().hourUnit());
}

QString RewardView::inviteLink() const {
  if (!signedIn()) return qs(L10nBridge::instance().catalogue().loginToSeeInviteLink());
  // signedIn guarantees a page and a session, so the appended code is the uid, or the user name
  // when the uid is empty.
  return QString::fromStdString(_page->rewards()->inviteBaseUrl()) + inviteCodeOf(_page->session());
}

void RewardView::start(QCoro::Task<void> task) {
  // QCoro runs the empty callback only while this object lives. The coroutines check self
  // themselves.
  QCoro::connect(std::move(task), this, [] {});
}

void RewardView::activate() {
  if (!_page) return;
  // Cached stats fill the screen at once, and then a quiet fetch replaces them without a progress
  // indicator or an error message.
  if (auto cached = _page->rewards()->loadCachedLuckyStats()) applyStats(*cached);
  start(fetchStats(true));
}

void RewardView::refresh() {
  // A manual refresh that is already running blocks further ones. Quiet fetches never set
  // _refreshing, so they do not block it.
  if (!_page || _refreshing) return;
  start(fetchStats(false));
}

void RewardView::applyStats(const api::LuckyStatsResult& stats) {
  _stats = stats;
  QVector<QVariantMap> rows;
  const AppLanguage language = L10nBridge::instance().language();
  for (const auto& user : stats.inviteUsers) rows.append(invitationRow(user, language));
  _invitations.setRows(std::move(rows));
  emit changed();
}

QCoro::Task<void> RewardView::fetchStats(bool quiet) {
  QPointer<RewardView> self(this);
  QPointer<controller::HomePageState> page = _page;
  if (!quiet) {
    _refreshing = true;
    emit changed();
  }
  std::optional<api::LuckyStatsResult> stats;
  std::string error;
  try {
    QCoro::Task<api::LuckyStatsResult> fetching = page->rewards()->fetchLuckyStats();
    stats = co_await fetching;
  } catch (...) {
    error = failureText(std::current_exception());
  }
  if (!self) co_return;
  if (stats) applyStats(*stats);
  if (!quiet) {
    _refreshing = false;
    emit changed();
    if (!stats) {
      QString text = QString::fromStdString(error);
      // This removes a "StateError: " prefix (12 characters) where it first appears, so
      // "StateError: offline" shows as "offline".
      const qsizetype prefix = text.indexOf(QStringLiteral("StateError: "));
      if (prefix >= 0) text.remove(prefix, 12);
      emit transientMessage(text);
    }
  }
}

void RewardView::draw() {
  const ViewServices services = viewServices();
  // The scheduler supplies the pause and the date, and preferences hold the mark, so both are
  // required.
  if (!drawEnabled() || !services.scheduler || !services.preferences) return;
  start(runDraw());
}

QCoro::Task<void> RewardView::runDraw() {
  QPointer<RewardView> self(this);
  QPointer<controller::HomePageState> page = _page;
  const ViewServices services = viewServices();
  // Clearing the old result and setting drawing before the pause hides the previous outcome and
  // disables the button at once.
  _drawing = true;
  _result.reset();
  emit changed();
  // The request is sent only after a half-second pause.
  QCoro::Task<void> pause = services.scheduler->sleep(500ms);
  co_await pause;
  if (!self || !page) co_return;
  std::optional<api::LuckyDrawResult> outcome;
  std::string error;
  try {
    QCoro::Task<api::LuckyDrawResult> drawing = page->rewards()->luckyDraw();
    outcome = co_await drawing;
  } catch (...) {
    error = failureText(std::current_exception());
  }
  if (!self || !page) co_return;
  const AppL10n& l10n = L10nBridge::instance().catalogue();
  _drawing = false;
  // won is false when the request threw, so a failure never shows as a win.
  _won = outcome && outcome->won;
  if (outcome) {
    _result = _won ? QString::fromStdString(l10n.luckyDrawWon(static_cast<int>(outcome->awardedHours)))
                   : qs(l10n.luckyDrawMissed());
  } else {
    _result = qs(l10n.localizeLuckyDrawError(error));
  }
  // Success or not, today's draw is used up for this account.
  _drawnToday = true;
  controller::markLuckyDrawn(*services.preferences, page->session(), services.scheduler->now());
  emit changed();
  // Only a completed draw refetches the stats; a failed draw leaves them as they were.
  if (outcome) start(fetchStats(true));
}

void RewardView::copyInvite() {
  if (!canCopy()) return;
  _writeClipboard(inviteLink());
  // The copied flag lasts two seconds, and then the timer clears it unless the view is gone.
  _copied = true;
  emit changed();
  Scheduler* scheduler = viewServices().scheduler;
  if (!scheduler) return;
  QPointer<RewardView> self(this);
  _timers.after(*scheduler, 2s, [self] {
    if (!self) return;
    self->_copied = false;
    emit self->changed();
  });
}

}  // namespace miraxo::ui
