# Dependencies of the Windows cross build. Only header-only nlohmann-json and GoogleTest are
# needed, and neither ships Windows binaries in Debian: the JSON headers are used from the host
# through a folder of their own (the host's /usr/include must not shadow mingw's headers), and
# GoogleTest is built from the sources of Debian's googletest package.
find_package(Threads REQUIRED)

find_path(MIRAXO_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT MIRAXO_NLOHMANN_INCLUDE)
  message(FATAL_ERROR "nlohmann/json.hpp not found: run scripts/setup.sh windows")
endif()
set(_json_dir "${CMAKE_BINARY_DIR}/deps/include")
file(MAKE_DIRECTORY "${_json_dir}")
file(CREATE_LINK "${MIRAXO_NLOHMANN_INCLUDE}/nlohmann" "${_json_dir}/nlohmann" SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE "${_json_dir}")
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

if(MIRAXOVPN_BUILD_TESTS)
  set(MIRAXO_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")
  if(NOT EXISTS "${MIRAXO_GOOGLETEST_SOURCE}/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest sources not found in ${MIRAXO_GOOGLETEST_SOURCE}: run scripts/setup.sh windows")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory("${MIRAXO_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()
