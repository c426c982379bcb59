miraxo_add_gtest(api_records_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/records_test.cpp
  LIBS miraxovpn_api)
