miraxo_add_gtest(controller_failure_texts_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/failure_texts_test.cpp
  LIBS miraxovpn_controller)

miraxo_add_gtest(controller_flows_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/connect_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/heartbeat_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/monitor_switching_test.cpp
  LIBS miraxovpn_controller Qt6::Test)
target_include_directories(controller_flows_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})

miraxo_add_gtest(controller_screen_ops_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_ops_test.cpp
  LIBS miraxovpn_controller)
target_include_directories(controller_screen_ops_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
