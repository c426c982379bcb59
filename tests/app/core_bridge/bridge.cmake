# The scripted stand-in for the core library (and a copy of it without
# SetDevMode); the tests open them by path.
foreach(variant IN ITEMS full nodev)
  set(_lib miraxovpn_test_script_core_${variant})
  add_library(${_lib} SHARED ${CMAKE_CURRENT_LIST_DIR}/script_core.cpp)
  miraxo_target_defaults(${_lib})
  set_target_properties(${_lib} PROPERTIES CXX_VISIBILITY_PRESET hidden)
  if(variant STREQUAL "nodev")
    target_compile_definitions(${_lib} PRIVATE SCRIPT_CORE_NO_DEV_MODE)
  endif()
endforeach()

miraxo_add_gtest(core_bridge_records_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/records_test.cpp ${CMAKE_CURRENT_LIST_DIR}/log_reader_test.cpp
  LIBS miraxovpn_core_bridge)

miraxo_add_qtest(core_bridge_library_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/library_test.cpp
  LIBS miraxovpn_core_bridge)
add_dependencies(core_bridge_library_test miraxovpn_test_script_core_full miraxovpn_test_script_core_nodev)
target_compile_definitions(core_bridge_library_test PRIVATE
  SCRIPT_CORE_PATH="$<TARGET_FILE:miraxovpn_test_script_core_full>"
  SCRIPT_CORE_NODEV_PATH="$<TARGET_FILE:miraxovpn_test_script_core_nodev>")
target_link_libraries(core_bridge_library_test PRIVATE ${CMAKE_DL_LIBS})

if(TARGET miraxovpn_core)
  miraxo_add_qtest(core_bridge_real_library_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/real_library_test.cpp
    LIBS miraxovpn_core_bridge)
  add_dependencies(core_bridge_real_library_test miraxovpn_core)
  target_compile_definitions(core_bridge_real_library_test PRIVATE
    REAL_CORE_PATH="$<TARGET_FILE:miraxovpn_core>")
endif()

if(MIRAXOVPN_BUILD_BENCH)
  # getConnectionLogs over a 1 GiB runtime log (run by hand:
  # bin/core_bridge_log_bench). Kept here because bench/app has no list yet.
  add_executable(core_bridge_log_bench ${CMAKE_CURRENT_LIST_DIR}/log_bench.cpp)
  miraxo_target_defaults(core_bridge_log_bench)
  target_link_libraries(core_bridge_log_bench PRIVATE miraxovpn_core_bridge benchmark::benchmark ${CMAKE_DL_LIBS})
  add_dependencies(core_bridge_log_bench miraxovpn_test_script_core_full)
  target_compile_definitions(core_bridge_log_bench PRIVATE
    SCRIPT_CORE_PATH="$<TARGET_FILE:miraxovpn_test_script_core_full>")
endif()
