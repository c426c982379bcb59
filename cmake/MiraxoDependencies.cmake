# Every dependency is a Debian package (see scripts/setup.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_package(Qt6 6.4 REQUIRED COMPONENTS
  Core Gui Quick QuickControls2 Svg Widgets Network Concurrent Test QuickTest)
find_package(QCoro6 REQUIRED COMPONENTS Core Network Qml)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(LibArchive REQUIRED)
find_package(OpenSSL REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

if(MIRAXOVPN_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(MIRAXOVPN_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# yaml-cpp's config names its target differently across releases.
if(TARGET yaml-cpp::yaml-cpp)
  set(MIRAXO_YAML_TARGET yaml-cpp::yaml-cpp)
else()
  set(MIRAXO_YAML_TARGET yaml-cpp)
endif()

# The dynamic loader's library as a target, so that every link item is one.
add_library(Miraxo::dl INTERFACE IMPORTED)
set_target_properties(Miraxo::dl PROPERTIES INTERFACE_LINK_LIBRARIES "${CMAKE_DL_LIBS}")
