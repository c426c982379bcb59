add_library(miraxovpn_tun_helper STATIC
  logger.cpp
  protocol.cpp
  tasks.cpp
)
target_include_directories(miraxovpn_tun_helper PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(miraxovpn_tun_helper PUBLIC nlohmann_json::nlohmann_json Threads::Threads)
miraxo_target_defaults(miraxovpn_tun_helper)
