#pragma once
// The main page's sink for what its state object shows beyond properties:
// the bottom notice, the mode and TUN confirmation sheets, the blocking
// heartbeat-failure dialog, the floating message, and requests for the
// update prompt, the logs sheet and the rescue dialog. QML binds to the
// properties and answers through the verbs; nothing here throws into QML.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "app/controller/controller_ports.h"
#include "app/ui/backends/pending_answer.h"

namespace miraxo::ui {

class PageUi : public QObject, public controller::HomePageUi {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the app's root owns the page sink")
  // The newest bottom notice; `noticeSerial` grows with each one, so the view
  // replaces the shown card at once even when the texts repeat.
  Q_PROPERTY(int noticeSerial READ noticeSerial NOTIFY noticeChanged)
  Q_PROPERTY(int noticeType READ noticeType NOTIFY noticeChanged)
  Q_PROPERTY(QString noticeTitle READ noticeTitle NOTIFY noticeChanged)
  Q_PROPERTY(QString noticeMessage READ noticeMessage NOTIFY noticeChanged)
  // The confirmation sheet (one at a time).
  Q_PROPERTY(bool sheetOpen READ sheetOpen NOTIFY sheetChanged)
  Q_PROPERTY(QString sheetTitle READ sheetTitle NOTIFY sheetChanged)
  Q_PROPERTY(QString sheetMessage READ sheetMessage NOTIFY sheetChanged)
  Q_PROPERTY(QString sheetCancelText READ sheetCancelText NOTIFY sheetChanged)
  Q_PROPERTY(QString sheetConfirmText READ sheetConfirmText NOTIFY sheetChanged)
  // The heartbeat-failure dialog.
  Q_PROPERTY(bool dialogOpen READ dialogOpen NOTIFY dialogChanged)
  Q_PROPERTY(QString dialogTitle READ dialogTitle NOTIFY dialogChanged)
  Q_PROPERTY(QString dialogBody READ dialogBody NOTIFY dialogChanged)
  Q_PROPERTY(QString dialogButtonText READ dialogButtonText NOTIFY dialogChanged)
  // The floating message ("Already up to date").
  Q_PROPERTY(int floatingSerial READ floatingSerial NOTIFY floatingChanged)
  Q_PROPERTY(QString floatingText READ floatingText NOTIFY floatingChanged)
  // The last update prompt request (version, current, forced, title, content).
  Q_PROPERTY(QVariantMap updatePrompt READ updatePrompt NOTIFY updatePromptChanged)

 public:
  explicit PageUi(QObject* parent = nullptr);
  ~PageUi() override;

  // ---- HomePageUi ----
  void showNotice(controller::AppNoticeType type, const std::string& title,
                  const std::string& message) override;
  QCoro::Task<std::optional<bool>> confirmModeSwitch(NetworkMode mode) override;
  QCoro::Task<std::optional<bool>> confirmTunSwitch(bool enable) override;
  QCoro::Task<void> showHeartbeatFailureDialog(const std::string& title, const std::string& body) override;
  void openUpdatePrompt(const api::AppVersionInfo& info, const std::string& currentVersion,
                        bool forced) override;
  void openLogs() override { emit logsRequested(); }
  void openRescue() override { emit rescueRequested(); }
  void setWindowTitle(const std::string& title) override {
    emit windowTitleRequested(QString::fromStdString(title));
  }
  void showFloatingMessage(const std::string& text) override;

  // ---- answers from the view ----
  Q_INVOKABLE void answerSheet(bool confirmed);
  // Tapping outside or closing the sheet otherwise: no answer, which counts as no.
  Q_INVOKABLE void dismissSheet();
  Q_INVOKABLE void closeDialog();
  Q_INVOKABLE void clearUpdatePrompt();

  // The page went away: every waiting sheet and dialog resolves as dismissed
  // or closed, and nothing stays on screen.
  void pageGone();

  int noticeSerial() const { return _noticeSerial; }
  int noticeType() const { return _noticeType; }
  QString noticeTitle() const { return _noticeTitle; }
  QString noticeMessage() const { return _noticeMessage; }
  bool sheetOpen() const { return _sheet != nullptr; }
  QString sheetTitle() const { return _sheetTitle; }
  QString sheetMessage() const { return _sheetMessage; }
  QString sheetCancelText() const { return _sheetCancel; }
  QString sheetConfirmText() const { return _sheetConfirm; }
  bool dialogOpen() const { return _dialog != nullptr; }
  QString dialogTitle() const { return _dialogTitle; }
  QString dialogBody() const { return _dialogBody; }
  QString dialogButtonText() const { return _dialogButton; }
  int floatingSerial() const { return _floatingSerial; }
  QString floatingText() const { return _floatingText; }
  QVariantMap updatePrompt() const { return _updatePrompt; }

 signals:
  void noticeChanged();
  void sheetChanged();
  void dialogChanged();
  void floatingChanged();
  void updatePromptChanged();
  void logsRequested();
  void rescueRequested();
  void windowTitleRequested(const QString& title);

 private:
  using SheetAnswer = std::optional<bool>;
  QCoro::Task<SheetAnswer> _askSheet(QString title, QString message, QString cancel, QString confirm);
  void _settleSheet(SheetAnswer answer);

  int _noticeSerial = 0;
  int _noticeType = 0;
  QString _noticeTitle;
  QString _noticeMessage;
  std::shared_ptr<PendingAnswer<SheetAnswer>> _sheet;
  QString _sheetTitle, _sheetMessage, _sheetCancel, _sheetConfirm;
  std::shared_ptr<PendingAnswer<bool>> _dialog;
  QString _dialogTitle, _dialogBody, _dialogButton;
  int _floatingSerial = 0;
  QString _floatingText;
  QVariantMap _updatePrompt;
};

}  // namespace miraxo::ui
