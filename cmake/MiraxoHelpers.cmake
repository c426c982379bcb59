# Project-wide compile settings, applied to every target we define.
function(miraxo_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # In a unity build every file is an included one, so g++ takes a coroutine frame
    # holding an anonymous-namespace type for a header's type and warns about it.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
  if(MIRAXOVPN_SANITIZE)
    # Undefined behaviour stops the program, so a finding fails its test
    # instead of passing with a printed warning.
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=undefined
                                             -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  endif()
endfunction()

# miraxo_add_library(<name> <STATIC|SHARED|OBJECT> <sources>...)
# A library of ours: the project's compile settings, src/ on its include path
# and, for names starting with miraxovpn_, the alias miraxovpn::<rest>.
function(miraxo_add_library name type)
  add_library(${name} ${type} ${ARGN})
  miraxo_target_defaults(${name})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  if(name MATCHES "^miraxovpn_(.+)$")
    add_library(miraxovpn::${CMAKE_MATCH_1} ALIAS ${name})
  endif()
endfunction()

# Precompiles the headers that nearly every file of a Qt-side library reads
# (Qt's object model, coroutine tasks, nlohmann-json and the common standard
# headers), plus any given ones. Parsing them once per library instead of
# once per file is most of what a fresh build saves.
function(miraxo_precompile_qt_headers target)
  target_precompile_headers(${target} PRIVATE
    <QObject> <QString> <QCoro/QCoroTask> <nlohmann/json.hpp>
    <functional> <memory> <optional> <string> <vector> ${ARGN})
endfunction()

# Test code is compiled without optimisation (the product libraries it
# drives keep theirs): its files are large, mostly macros and lambdas, and
# optimising them costs a third of their compile time for no gain.
function(miraxo_test_defaults target)
  miraxo_target_defaults(${target})
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O0>)
endfunction()

# Registers a GoogleTest executable with ctest. Tests run with a private
# home and XDG folders so nothing lands in the real ones.
function(miraxo_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  miraxo_test_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Compiled file by file, a program of three or more files pays for parsing
  # GoogleTest and json once; in a unity build its files are one or two units
  # already, and the precompiled header would cost more than it saves.
  list(FILTER ARG_SOURCES INCLUDE REGEX "\\.cpp$")
  list(LENGTH ARG_SOURCES file_count)
  if(file_count GREATER_EQUAL 3 AND NOT CMAKE_UNITY_BUILD)
    target_precompile_headers(${name} PRIVATE
      <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> <functional> <memory> <optional> <string> <vector>)
  endif()
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/run_isolated.sh $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

# Registers a Qt Test executable (it has its own main via QTEST_MAIN or
# QTEST_GUILESS_MAIN).
function(miraxo_add_qtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  miraxo_test_defaults(${name})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test)
  add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/run_isolated.sh $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()
