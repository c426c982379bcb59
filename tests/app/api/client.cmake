add_library(miraxovpn_api_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/support/api_test_support.cpp)
target_include_directories(miraxovpn_api_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(miraxovpn_api_test_support
  PUBLIC miraxovpn_api PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto Qt6::Network)
miraxo_target_defaults(miraxovpn_api_test_support)

miraxo_add_gtest(api_records_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/records_test.cpp
  LIBS miraxovpn_api)

miraxo_add_qtest(api_transport_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transport_test.cpp
  LIBS miraxovpn_api_test_support)

miraxo_add_qtest(api_operations_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/operations_test.cpp
  LIBS miraxovpn_api_test_support)

# Against the real backend and core library over loopback.
if(TARGET miraxovpn-devserver AND TARGET miraxovpn_core)
  miraxo_add_qtest(api_backend_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/backend_e2e_test.cpp
    LIBS miraxovpn_api_test_support e2e_support miraxovpn_core_bridge miraxovpn_platform miraxovpn_prefs
         miraxovpn_async)
  target_include_directories(api_backend_e2e_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/e2e)
  add_dependencies(api_backend_e2e_test miraxovpn_core miraxovpn-devserver)
endif()
