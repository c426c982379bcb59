miraxo_add_gtest(api_config_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/external_api_config_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/renew_plan_test.cpp
  LIBS miraxovpn_api_config)
miraxo_add_qtest(api_config_load_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/external_api_config_load_test.cpp
  LIBS miraxovpn_api_config Qt6::Core QCoro6::Core)
target_compile_definitions(api_config_test PRIVATE MIRAXO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
