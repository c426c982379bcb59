# The helper for Windows: the portable files over the Windows implementations of the platform layer.
miraxo_add_library(miraxovpn_tun_helper STATIC
  ${MIRAXO_HELPER_PORTABLE_SOURCES}
  platform/windows/win_access.cpp
  platform/windows/win_adapter_system.cpp
  platform/windows/win_ipc.cpp
  platform/windows/win_ipc_stream.cpp
  platform/windows/win_platform.cpp
  platform/windows/win_process.cpp
  platform/windows/win_service.cpp
  platform/windows/win_service_install.cpp
  platform/windows/win_util.cpp
)
target_include_directories(miraxovpn_tun_helper PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(miraxovpn_tun_helper PUBLIC miraxovpn_common nlohmann_json::nlohmann_json Threads::Threads
                      ws2_32 iphlpapi advapi32 shell32 ole32)

miraxo_add_library(miraxovpn_tun_helper_fake STATIC platform/fake/fake_platform.cpp)
target_link_libraries(miraxovpn_tun_helper_fake PUBLIC miraxovpn_tun_helper)

# A GUI-subsystem program with a UTF-16 entry point.
add_executable(ruvellovpn-tun-helper platform/windows/main_windows.cpp)
target_link_libraries(ruvellovpn-tun-helper PRIVATE miraxovpn_tun_helper)
target_link_options(ruvellovpn-tun-helper PRIVATE -mwindows -municode)
miraxo_target_defaults(ruvellovpn-tun-helper)
