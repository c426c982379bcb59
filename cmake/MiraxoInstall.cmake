# Install rules. The four programs share one private folder, <prefix>/lib/miraxovpn, because
# that is where they look for each other: the app loads libmiraxovpn_core.so from its own folder
# first (by the real path of the running executable), the library starts zurazozuror and
# ruvellovpn-tun-helper from the library's folder, and both read config/api.yaml found upwards
# from the executable's folder. <prefix>/bin/miraxovpn is a relative link to the app.
#
# Files that name absolute paths (the systemd unit, the polkit action, the desktop entry) are
# written at install time by packaging/install_generated.cmake, so they name the real prefix.

set(MIRAXO_INSTALL_APPDIR "lib/miraxovpn")
set(MIRAXO_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")

# Packages are built with whatever umask the builder has; folders always get 0755.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_miraxo_file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# `miraxovpn --version` reports the version the package carries.
target_compile_definitions(miraxovpn PRIVATE MIRAXOVPN_VERSION="${PROJECT_VERSION}")

# The fuzz build compiles only fuzz programs; nothing of it is installed.
if(MIRAXOVPN_FUZZ)
  return()
endif()
# A bare-name load of the core library (the fallback when it is not beside the executable) also
# searches the app's own folder.
set_target_properties(miraxovpn PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS miraxovpn zurazozuror ruvellovpn-tun-helper RUNTIME DESTINATION ${MIRAXO_INSTALL_APPDIR})
install(TARGETS miraxovpn_core LIBRARY DESTINATION ${MIRAXO_INSTALL_APPDIR} PERMISSIONS ${_miraxo_file_mode})

# The tray icon and its fallback, where the app looks for them (beside the executable).
install(FILES "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/app_icon.ico" DESTINATION ${MIRAXO_INSTALL_APPDIR})
install(FILES "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/data/assets/brand_logo.png"
        DESTINATION ${MIRAXO_INSTALL_APPDIR}/data/assets)
# The installation's own configuration: the only one whose program keys count.
install(FILES "${PROJECT_SOURCE_DIR}/config/api.yaml" DESTINATION ${MIRAXO_INSTALL_APPDIR}/config)

# Application icon in the hicolor theme: the SVG and PNGs rendered from it at the usual sizes.
set(_miraxo_icon_dir "${CMAKE_BINARY_DIR}/packaging/icons")
set(_miraxo_icon_pngs "")
foreach(_size 16 22 24 32 48 64 128 256)
  set(_png "${_miraxo_icon_dir}/${_size}x${_size}/apps/miraxovpn.png")
  add_custom_command(
    OUTPUT "${_png}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_miraxo_icon_dir}/${_size}x${_size}/apps"
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            $<TARGET_FILE:miraxo_render_asset> "${PROJECT_SOURCE_DIR}/assets/app_icon.svg" "${_png}" ${_size}
    DEPENDS miraxo_render_asset "${PROJECT_SOURCE_DIR}/assets/app_icon.svg"
    VERBATIM)
  list(APPEND _miraxo_icon_pngs "${_png}")
endforeach()
add_custom_target(miraxovpn_package_icons ALL DEPENDS ${_miraxo_icon_pngs})
install(DIRECTORY "${_miraxo_icon_dir}/" DESTINATION share/icons/hicolor FILE_PERMISSIONS ${_miraxo_file_mode})
install(FILES "${PROJECT_SOURCE_DIR}/assets/app_icon.svg" DESTINATION share/icons/hicolor/scalable/apps
        RENAME miraxovpn.svg)

install(FILES "${MIRAXO_PACKAGING_DIR}/copyright" DESTINATION share/doc/miraxovpn)

# The unit is the helper's own text: built by a small program over the helper's code.
add_executable(miraxo_write_service_unit "${MIRAXO_PACKAGING_DIR}/tools/write_service_unit.cpp")
target_link_libraries(miraxo_write_service_unit PRIVATE miraxovpn_tun_helper)
miraxo_target_defaults(miraxo_write_service_unit)

install(CODE "
  set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
  set(MIRAXO_APPDIR \"${MIRAXO_INSTALL_APPDIR}\")
  set(MIRAXO_UNIT_WRITER \"$<TARGET_FILE:miraxo_write_service_unit>\")
  set(MIRAXO_PACKAGING_DIR \"${MIRAXO_PACKAGING_DIR}\")
  set(MIRAXO_GENERATED_DIR \"${CMAKE_BINARY_DIR}/packaging/generated\")
")
install(SCRIPT "${MIRAXO_PACKAGING_DIR}/install_generated.cmake")
