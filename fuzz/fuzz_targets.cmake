# The fuzz programs themselves (MIRAXOVPN_FUZZ builds only).
add_custom_target(fuzz_targets)

# miraxo_fuzz_target(<name> LIBS <target>... [SOURCES <file>...]): the
# program fuzz_<name> from <name>.cpp, seeded from corpus/<name>/. SOURCES
# names product files to compile in when the library that holds them is too
# heavy to build here (the UI module).
function(miraxo_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES" ${ARGN})
  add_executable(fuzz_${name} ${name}.cpp ${ARG_SOURCES})
  target_compile_options(fuzz_${name} PRIVATE -Wall -Wextra -Wpedantic)
  target_include_directories(fuzz_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_targets fuzz_${name})
endfunction()

include(targets.cmake)
