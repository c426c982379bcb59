# The backend API client: records, base URL manager, failover transport and
# the endpoint operations. Included from this folder's CMakeLists.txt.
add_library(miraxovpn_api STATIC
  ${CMAKE_CURRENT_LIST_DIR}/auth_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/region_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/content_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/api_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/api_url_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_transport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_account.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_regions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_content.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_failover_check.cpp
)
add_library(miraxovpn::api ALIAS miraxovpn_api)
target_include_directories(miraxovpn_api PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(miraxovpn_api
  PUBLIC miraxovpn_common miraxovpn_l10n miraxovpn_async miraxovpn_prefs miraxovpn_logging miraxovpn_platform
         Qt6::Core Qt6::Network QCoro6::Core QCoro6::Network
  PRIVATE PkgConfig::SODIUM)
if(TARGET miraxovpn_api_config)
  target_link_libraries(miraxovpn_api PUBLIC miraxovpn_api_config)
endif()
miraxo_target_defaults(miraxovpn_api)
