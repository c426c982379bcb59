# Rewards, renewal, messages, settings and the in-app update.
list(APPEND MIRAXO_UI_QML_FILES
  # shared parts of the group
  screens/settings/PillButton.qml
  screens/settings/IconBadge.qml
  screens/settings/RoundIconButton.qml
  # settings
  screens/settings/SettingsSection.qml
  screens/settings/ToggleSwitch.qml
  screens/settings/SwitchCard.qml
  screens/settings/ChoiceCard.qml
  screens/settings/ActionCard.qml
  # messages
  screens/messages/MessagesSection.qml
  screens/messages/BlogCard.qml
  # rewards
  screens/rewards/RewardSection.qml
  screens/rewards/LuckyDrawCard.qml
  screens/rewards/MiniStat.qml
  screens/rewards/StatTile.qml
  screens/rewards/InviteCard.qml
  screens/rewards/InvitationList.qml
  # renewal
  screens/renew/RenewSection.qml
  screens/renew/PlanCard.qml
  # in-app update
  screens/update/UpdateLayer.qml
  screens/update/UpdatePrompt.qml
  screens/update/UpdateDialog.qml
  screens/update/ProgressTrack.qml
  screens/update/UpdateStartFailedAlert.qml)
list(APPEND MIRAXO_UI_SOURCES
  backends/messages/row_model.h backends/messages/row_model.cpp
  backends/messages/view_timers.h
  backends/messages/view_services.h backends/messages/view_services.cpp
  backends/messages/messages_view.h backends/messages/messages_view.cpp
  backends/settings/settings_view.h backends/settings/settings_view.cpp
  backends/rewards/reward_view.h backends/rewards/reward_view.cpp
  backends/renew/renew_view.h backends/renew/renew_view.cpp
  backends/update/archive_download.h backends/update/archive_download.cpp
  backends/update/update_failure_texts.h backends/update/update_failure_texts.cpp
  backends/update/update_flow.h backends/update/update_flow.cpp)
# The generated type registration names each backend's header by file name.
target_include_directories(miraxovpn_ui PRIVATE
  "${CMAKE_CURRENT_SOURCE_DIR}/backends/settings" "${CMAKE_CURRENT_SOURCE_DIR}/backends/messages"
  "${CMAKE_CURRENT_SOURCE_DIR}/backends/rewards" "${CMAKE_CURRENT_SOURCE_DIR}/backends/renew"
  "${CMAKE_CURRENT_SOURCE_DIR}/backends/update")
target_link_libraries(miraxovpn_ui PUBLIC miraxovpn_update Qt6::Concurrent)
