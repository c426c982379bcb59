# Home and network dashboards, sign-in and account pages.
list(APPEND MIRAXO_UI_QML_FILES
  screens/home/HomeSection.qml
  screens/home/ConnectButton.qml
  screens/home/InfoChip.qml
  screens/home/RemainingTimeCard.qml
  screens/network/NetworkSection.qml
  screens/network/SummaryCard.qml
  screens/network/ChoiceButton.qml
  screens/network/RegionTile.qml
  screens/auth/AuthSurface.qml
  screens/auth/FormField.qml
  screens/auth/BusyButton.qml
  screens/account/AccountSurface.qml
  screens/account/BottomSheet.qml
  screens/account/CentredDialog.qml
  screens/account/InfoCard.qml
  screens/account/DeviceCard.qml
  screens/account/DeveloperRows.qml
  screens/account/ChangePasswordSheet.qml)
list(APPEND MIRAXO_UI_SOURCES
  backends/home/page_binding.h
  backends/home/remaining_time.h backends/home/remaining_time.cpp
  backends/home/home_dashboard_view.h backends/home/home_dashboard_view.cpp
  backends/network/network_dashboard_view.h backends/network/network_dashboard_view.cpp
  backends/home/screen_task.h
  backends/auth/auth_page_view.h backends/auth/auth_page_view.cpp
  backends/account/account_values.h backends/account/account_values.cpp
  backends/account/account_page_view.h backends/account/account_page_view.cpp)
# The generated type registration names each backend's header by file name.
target_include_directories(miraxovpn_ui PRIVATE
  "${CMAKE_CURRENT_LIST_DIR}/../backends/home" "${CMAKE_CURRENT_LIST_DIR}/../backends/network"
  "${CMAKE_CURRENT_LIST_DIR}/../backends/auth" "${CMAKE_CURRENT_LIST_DIR}/../backends/account")
