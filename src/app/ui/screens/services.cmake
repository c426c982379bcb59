# Rewards, renewal, messages, settings and the in-app update.
list(APPEND MIRAXO_UI_QML_FILES
  screens/rewards/RewardSection.qml
  screens/messages/MessagesSection.qml
  screens/settings/SettingsSection.qml
  screens/renew/RenewSection.qml)
list(APPEND MIRAXO_UI_SOURCES)
