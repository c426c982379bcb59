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
  # -fPIC as the Qt programs need it anyway: one code model for every test
  # unit, so that they can share one precompiled header.
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O0> -fPIC)
endfunction()

# GoogleTest, gmock and json are parsed by every test unit and cost seconds
# each; they are precompiled once, by one small target, and every GoogleTest
# program reuses that header. A compiler accepts it only where it was made
# with the same code-generation flags and definitions, so it is made with
# what all test programs share (test defaults, position-independent code,
# GoogleTest's own definitions) and each program adds only definitions the
# header does not read.
function(miraxo_reuse_test_headers target)
  if(NOT TARGET miraxo_test_headers)
    set(anchor "${PROJECT_BINARY_DIR}/miraxo_test_headers.cpp")
    file(CONFIGURE OUTPUT "${anchor}" CONTENT "// Hosts the test programs' precompiled header.\n")
    add_library(miraxo_test_headers OBJECT "${anchor}")
    miraxo_test_defaults(miraxo_test_headers)
    target_link_libraries(miraxo_test_headers PRIVATE GTest::gtest GTest::gmock nlohmann_json::nlohmann_json)
    target_precompile_headers(miraxo_test_headers PRIVATE
      <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> <functional> <memory> <optional> <string> <vector>)
  endif()
  target_precompile_headers(${target} REUSE_FROM miraxo_test_headers)
endfunction()

# Registers a GoogleTest executable with ctest. Tests run with a private
# home and XDG folders so nothing lands in the real ones.
#
# CASES <test>=<suite>[,<suite>...] ... registers the program as several
# tests instead, each running its suites in a process of its own (for tests
# that load a library once per process or share files in their folder), plus
# `<name>.uncovered`, which fails when the program has a suite no case names.
function(miraxo_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;CASES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  miraxo_test_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  miraxo_reuse_test_headers(${name})
  if(NOT ARG_CASES)
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/run_isolated.sh $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
    return()
  endif()
  set(covered)
  foreach(case IN LISTS ARG_CASES)
    string(REPLACE "=" ";" parts "${case}")
    list(GET parts 0 test)
    list(GET parts 1 suites)
    string(REPLACE "," ";" suites "${suites}")
    set(filter)
    foreach(suite IN LISTS suites)
      list(APPEND filter "${suite}.*" "*/${suite}.*")
    endforeach()
    list(APPEND covered ${filter})
    list(JOIN filter ":" filter)
    add_test(NAME ${test}
             COMMAND ${CMAKE_SOURCE_DIR}/tests/run_isolated.sh $<TARGET_FILE:${name}> --gtest_filter=${filter})
    set_tests_properties(${test} PROPERTIES TIMEOUT 300)
  endforeach()
  list(JOIN covered ":" covered)
  add_test(NAME ${name}.uncovered COMMAND $<TARGET_FILE:${name}> --gtest_list_tests --gtest_filter=-${covered})
  set_tests_properties(${name}.uncovered PROPERTIES FAIL_REGULAR_EXPRESSION "\n  [A-Za-z_]")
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
