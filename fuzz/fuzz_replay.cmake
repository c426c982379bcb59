# The fuzz programs as a regression check of the ordinary build, without
# clang: every program's entry point is compiled into one replay program
# (under its own name), which feeds it each seed of its corpus once. The
# fuzzing itself, with mutation and coverage, is scripts/fuzz.sh, or
# MIRAXOVPN_FUZZ_SUITE=libfuzzer for a few seconds of it in the suite.
set(_replay_sources)
set(_replay_libs)
set(_replay_names)

function(miraxo_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES" ${ARGN})
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  set_source_files_properties(${source} PROPERTIES COMPILE_DEFINITIONS
    "LLVMFuzzerTestOneInput=fuzz_one_${name};LLVMFuzzerInitialize=fuzz_init_${name}")
  set(_replay_sources ${_replay_sources} ${source} ${ARG_SOURCES} PARENT_SCOPE)
  set(_replay_libs ${_replay_libs} ${ARG_LIBS} PARENT_SCOPE)
  set(_replay_names ${_replay_names} ${name} PARENT_SCOPE)
endfunction()

include(targets.cmake)

set(_declarations "")
set(_entries "")
foreach(name IN LISTS _replay_names)
  string(APPEND _declarations
    "extern \"C\" int fuzz_one_${name}(const uint8_t*, size_t);\n"
    "extern \"C\" __attribute__((weak)) int fuzz_init_${name}(int*, char***);\n")
  string(APPEND _entries "    {\"${name}\", fuzz_one_${name}, fuzz_init_${name}},\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/fuzz_replay_table.cpp CONTENT
"// Generated from fuzz/targets.cmake: the entry points of the fuzz programs.
#include \"fuzz_replay.h\"

@_declarations@
const std::vector<FuzzEntry>& fuzzEntries() {
  static const std::vector<FuzzEntry> entries = {
@_entries@  };
  return entries;
}
" @ONLY)

list(REMOVE_DUPLICATES _replay_libs)
list(REMOVE_DUPLICATES _replay_sources)
add_executable(fuzz_replay replay_main.cpp ${CMAKE_CURRENT_BINARY_DIR}/fuzz_replay_table.cpp ${_replay_sources})
miraxo_test_defaults(fuzz_replay)
# Each entry file is renamed by its own definitions, and the programs share helper names.
set_target_properties(fuzz_replay PROPERTIES UNITY_BUILD OFF)
target_include_directories(fuzz_replay PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(fuzz_replay PRIVATE ${_replay_libs})

foreach(name IN LISTS _replay_names)
  add_test(NAME fuzz_${name}
           COMMAND ${PROJECT_SOURCE_DIR}/tests/run_isolated.sh $<TARGET_FILE:fuzz_replay> ${name}
                   ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endforeach()
