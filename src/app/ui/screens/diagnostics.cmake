# Support chat, connection logs, network rescue and failover test.
list(APPEND MIRAXO_UI_QML_FILES
  # support chat
  screens/support/SupportSection.qml
  screens/support/ChatState.qml
  screens/support/ChatSnackBar.qml
  screens/support/ChatList.qml
  screens/support/ChatBubble.qml
  screens/support/ChatText.qml
  screens/support/ChatImage.qml
  screens/support/BrokenImage.qml
  screens/support/ImagePreview.qml
  screens/support/ChatInputBar.qml
  # connection logs sheet
  screens/logs/LogsSheet.qml
  screens/logs/LogsSheetBody.qml
  screens/logs/LogHeaderButton.qml
  screens/logs/LogChip.qml
  screens/logs/LogChipRow.qml
  screens/logs/LogEntryCard.qml
  screens/logs/TunInfoDialog.qml
  # network rescue and failover test dialogs
  screens/rescue/RescueDialog.qml
  screens/rescue/RescueDialogBody.qml
  screens/rescue/RescueItemTile.qml
  screens/failover/FailoverDialog.qml
  screens/failover/FailoverDialogBody.qml
  screens/failover/FailoverLevelTile.qml)
list(APPEND MIRAXO_UI_SOURCES
  backends/detached_task.h
  backends/logs/log_filter.h backends/logs/log_filter.cpp
  backends/logs/logs_sheet.h backends/logs/logs_sheet.cpp
  backends/support/chat_format.h backends/support/chat_format.cpp
  backends/support/image_picker.h backends/support/image_picker.cpp
  backends/support/support_chat_view.h backends/support/support_chat_view.cpp
  backends/rescue/rescue_dialog.h backends/rescue/rescue_dialog.cpp
  backends/failover/failover_dialog.h backends/failover/failover_dialog.cpp)
# The image picker opens the desktop's file dialog.
target_link_libraries(miraxovpn_ui PRIVATE Qt6::Widgets)
# The generated type registration names the backends' headers by file name.
target_include_directories(miraxovpn_ui PRIVATE
  "${CMAKE_CURRENT_SOURCE_DIR}/backends/logs" "${CMAKE_CURRENT_SOURCE_DIR}/backends/support"
  "${CMAKE_CURRENT_SOURCE_DIR}/backends/rescue" "${CMAKE_CURRENT_SOURCE_DIR}/backends/failover")
