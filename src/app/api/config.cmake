# The run-time configuration (config/api.yaml over the core library's
# effective configuration). Included from this folder's CMakeLists.txt.
add_library(miraxovpn_api_config STATIC
  ${CMAKE_CURRENT_LIST_DIR}/external_api_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renew_plan.cpp
)
add_library(miraxovpn::api_config ALIAS miraxovpn_api_config)
target_include_directories(miraxovpn_api_config PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(miraxovpn_api_config
  PUBLIC miraxovpn_common miraxovpn_l10n miraxovpn_logging Qt6::Core QCoro6::Core
  PRIVATE Qt6::Concurrent ${MIRAXO_YAML_TARGET})
miraxo_target_defaults(miraxovpn_api_config)
