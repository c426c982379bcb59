#pragma once
// The sign-in page: a login and a register tab over one form. The tabs stay
// switchable while a request runs; the submit button is busy (spinner,
// disabled) while this page submits or the page state signs in.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>
#include <string>
#include <utility>

#include "app/ui/backends/home/page_binding.h"

namespace miraxo::ui {

// The credentials a submit sends: the user name trimmed, the password as
// typed; none when either is empty.
std::optional<std::pair<std::string, std::string>> credentialsToSend(const QString& username,
                                                                     const QString& password);

class AuthPageView : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* page READ page WRITE setPage NOTIFY pageChanged)
  Q_PROPERTY(int tab READ tab NOTIFY tabChanged)  // 0 login, 1 register
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  Q_PROPERTY(QString loginTab READ loginTab NOTIFY textsChanged)
  Q_PROPERTY(QString registerTab READ registerTab NOTIFY textsChanged)
  Q_PROPERTY(QString usernameHint READ usernameHint NOTIFY textsChanged)
  Q_PROPERTY(QString passwordHint READ passwordHint NOTIFY textsChanged)
  Q_PROPERTY(QString submitText READ submitText NOTIFY textsChanged)

 public:
  explicit AuthPageView(QObject* parent = nullptr);

  QObject* page() const { return _binding.page(); }
  void setPage(QObject* page);
  int tab() const { return _tab; }
  bool busy() const { return _submitting || _authBusy; }
  QString loginTab() const { return _loginTab; }
  QString registerTab() const { return _registerTab; }
  QString usernameHint() const { return _usernameHint; }
  QString passwordHint() const { return _passwordHint; }
  QString submitText() const { return _tab == 1 ? _registerTab : _loginTab; }

  Q_INVOKABLE void selectTab(int tab);
  // Empty fields show a warning; otherwise signs in or registers with the
  // selected tab and reports `submitted` (the flow shows its own notices).
  Q_INVOKABLE void submit(const QString& username, const QString& password);

 signals:
  void pageChanged();
  void tabChanged();
  void busyChanged();
  void textsChanged();
  void submitted(bool ok);

 private:
  void refresh();
  QCoro::Task<void> _submit(std::string username, std::string password, bool registering);
  void setSubmitting(bool submitting);

  PageBinding _binding;
  int _tab = 0;
  bool _submitting = false;
  bool _authBusy = false;
  QString _loginTab, _registerTab, _usernameHint, _passwordHint;
};

}  // namespace miraxo::ui
