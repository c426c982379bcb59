# Home and network dashboards, sign-in and account pages.
list(APPEND MIRAXO_UI_QML_FILES
  screens/home/HomeSection.qml
  screens/network/NetworkSection.qml
  screens/auth/AuthSurface.qml
  screens/account/AccountSurface.qml)
list(APPEND MIRAXO_UI_SOURCES)
