#pragma once
// The reward screen: the daily lucky draw (its button, the 500 ms pause,
// the outcome and the per-account "used today" mark), the statistics, the
// invitation code and link with a copy control, and the invitation rows.

#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "app/controller/home_page_state.h"
#include "app/ui/backends/messages/row_model.h"
#include "app/ui/backends/messages/view_timers.h"

namespace miraxo::ui {

// The uid, else the user name, else "—" (also without a session).
QString inviteCodeOf(const std::optional<api::AuthSession>& session);
// One invitation row: initial, username, timeText, hoursText.
QVariantMap invitationRow(const api::InviteSuccessUser& user, AppLanguage language);

class RewardView : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* page READ page WRITE setPage NOTIFY pageChanged)
  // Whether the reward section is the one shown; each false → true activates.
  Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
  Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
  Q_PROPERTY(bool drawing READ drawing NOTIFY changed)
  Q_PROPERTY(bool drawnToday READ drawnToday NOTIFY changed)
  Q_PROPERTY(QString drawButtonText READ drawButtonText NOTIFY changed)
  Q_PROPERTY(bool drawEnabled READ drawEnabled NOTIFY changed)
  Q_PROPERTY(QString resultText READ resultText NOTIFY changed)
  Q_PROPERTY(bool won READ won NOTIFY changed)
  Q_PROPERTY(QString todayCountText READ todayCountText NOTIFY changed)
  Q_PROPERTY(QString totalHoursText READ totalHoursText NOTIFY changed)
  Q_PROPERTY(QString inviteCountText READ inviteCountText NOTIFY changed)
  Q_PROPERTY(QString inviteHoursText READ inviteHoursText NOTIFY changed)
  Q_PROPERTY(QString inviteLink READ inviteLink NOTIFY changed)
  Q_PROPERTY(bool canCopy READ canCopy NOTIFY changed)
  Q_PROPERTY(bool copied READ copied NOTIFY changed)
  Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
  Q_PROPERTY(RowModel* invitations READ invitations CONSTANT)

 public:
  explicit RewardView(QObject* parent = nullptr);

  QObject* page() const { return _page; }
  void setPage(QObject* page);
  bool active() const { return _active; }
  void setActive(bool active);

  bool signedIn() const { return _page && _page->session().has_value(); }
  bool drawing() const { return _drawing; }
  bool drawnToday() const { return _drawnToday; }
  QString drawButtonText() const;
  bool drawEnabled() const { return !_drawing && signedIn() && !_drawnToday; }
  QString resultText() const { return _result.value_or(QString()); }
  bool won() const { return _won; }
  QString todayCountText() const;
  QString totalHoursText() const;
  QString inviteCountText() const;
  QString inviteHoursText() const;
  // The invitation link, or the sign-in hint without a session.
  QString inviteLink() const;
  bool canCopy() const {
    return inviteCodeOf(_page ? _page->session() : std::nullopt) != QStringLiteral("—");
  }
  bool copied() const { return _copied; }
  bool refreshing() const { return _refreshing; }
  RowModel* invitations() { return &_invitations; }

  Q_INVOKABLE void draw();
  Q_INVOKABLE void copyInvite();
  Q_INVOKABLE void refresh();

  // Where the copied link goes (the system clipboard by default).
  void setClipboardWriter(std::function<void(const QString&)> writer) { _writeClipboard = std::move(writer); }

 signals:
  void pageChanged();
  void activeChanged();
  void changed();
  // A short message at the bottom of the screen (a failed manual refresh).
  void transientMessage(const QString& text);

 private:
  void activate();
  void checkDrawnToday();
  void applyStats(const api::LuckyStatsResult& stats);
  QCoro::Task<void> runDraw();
  QCoro::Task<void> fetchStats(bool quiet);
  void start(QCoro::Task<void> task);

  QPointer<controller::HomePageState> _page;
  bool _active = false;
  bool _drawing = false;
  bool _drawnToday = false;
  bool _won = false;
  bool _copied = false;
  bool _refreshing = false;
  std::optional<QString> _result;
  std::optional<api::LuckyStatsResult> _stats;
  std::string _drawKey;
  RowModel _invitations;
  ViewTimers _timers;
  std::function<void(const QString&)> _writeClipboard;
};

}  // namespace miraxo::ui
