# The fuzz programs as a regression check of the ordinary (g++) build: a clang
# sub-build of this source tree with MIRAXOVPN_FUZZ, and one ctest entry per
# program that replays its seed corpus and mutates it for a few seconds.
set(MIRAXOVPN_FUZZ_SECONDS 3 CACHE STRING "Seconds each fuzz program runs in the test suite")

# clang with libFuzzer is optional: the probe compiles and links a tiny fuzz
# program, which fails when either the compiler or its runtime is missing. A
# success is remembered; a failure is probed again at the next configure, so
# installing clang later is enough.
find_program(MIRAXO_FUZZ_CLANG NAMES clang)
find_program(MIRAXO_FUZZ_CLANGXX NAMES clang++)
set(_fuzz_skip "")
if(NOT MIRAXO_FUZZ_CLANG OR NOT MIRAXO_FUZZ_CLANGXX)
  set(_fuzz_skip "clang is not installed (scripts/setup.sh fuzz installs it)")
elseif(NOT MIRAXO_FUZZ_PROBED STREQUAL MIRAXO_FUZZ_CLANGXX)
  set(_probe_dir ${CMAKE_CURRENT_BINARY_DIR}/probe)
  file(WRITE ${_probe_dir}/probe.cpp
       "#include <cstddef>\n#include <cstdint>\n"
       "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
  execute_process(
    COMMAND ${MIRAXO_FUZZ_CLANGXX} -fsanitize=fuzzer,address,undefined ${_probe_dir}/probe.cpp
            -o ${_probe_dir}/probe
    RESULT_VARIABLE _probe_result OUTPUT_QUIET ERROR_VARIABLE _probe_error)
  if(_probe_result EQUAL 0)
    set(MIRAXO_FUZZ_PROBED ${MIRAXO_FUZZ_CLANGXX} CACHE INTERNAL "")
  else()
    set(_fuzz_skip "${MIRAXO_FUZZ_CLANGXX} cannot link libFuzzer (scripts/setup.sh fuzz installs its runtime)")
    message(STATUS "Fuzz regression skipped: ${_probe_result} ${_probe_error}")
  endif()
endif()

if(_fuzz_skip)
  add_test(NAME fuzz_regression COMMAND ${CMAKE_COMMAND} -E echo "fuzz regression skipped: ${_fuzz_skip}")
  set_tests_properties(fuzz_regression PROPERTIES LABELS fuzz SKIP_REGULAR_EXPRESSION "skipped")
  return()
endif()

include(ExternalProject)
set(_fuzz_build ${CMAKE_BINARY_DIR}/fuzz-build)
set(_fuzz_args
    -DCMAKE_C_COMPILER=${MIRAXO_FUZZ_CLANG}
    -DCMAKE_CXX_COMPILER=${MIRAXO_FUZZ_CLANGXX}
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DMIRAXOVPN_FUZZ=ON)
foreach(launcher CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER)
  if(${launcher})
    list(APPEND _fuzz_args -D${launcher}=${${launcher}})
  endif()
endforeach()
ExternalProject_Add(fuzz_build
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${_fuzz_build}
  CMAKE_ARGS ${_fuzz_args}
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${_fuzz_build} --target fuzz_targets -j2
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)

# The sub-build comes last, when nothing else of this build is compiling, so
# that its two jobs never run beside the outer build's.
function(_miraxo_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _miraxo_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()
_miraxo_collect_targets(${PROJECT_SOURCE_DIR} _all_targets)
foreach(target IN LISTS _all_targets)
  get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
  if(NOT target MATCHES "^fuzz_build" AND NOT excluded)
    add_dependencies(fuzz_build ${target})
  endif()
endforeach()

function(miraxo_fuzz_target name)
  add_test(NAME fuzz_${name}
           COMMAND ${PROJECT_SOURCE_DIR}/tests/run_isolated.sh ${CMAKE_CURRENT_SOURCE_DIR}/run_corpus.sh
                   ${_fuzz_build}/bin/fuzz_${name} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}
                   ${MIRAXOVPN_FUZZ_SECONDS} ${CMAKE_BINARY_DIR}/fuzz-artifacts/${name})
  set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

include(targets.cmake)
