# Support chat, connection logs, network rescue and failover test.
list(APPEND MIRAXO_UI_QML_FILES
  screens/support/SupportSection.qml)
list(APPEND MIRAXO_UI_SOURCES)
