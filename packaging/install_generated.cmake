# Runs at install time (cmake --install, cpack): writes the files that name the programs' final
# absolute paths, which are known only now, and installs them. Set by the caller:
#   MIRAXO_APPDIR           the programs' folder, relative to the prefix (lib/miraxovpn)
#   MIRAXO_UNIT_WRITER      the build's write_service_unit program
#   MIRAXO_PACKAGING_DIR    packaging/ in the source tree
#   MIRAXO_GENERATED_DIR    a folder of the build tree for the written files
# DESTDIR (cpack sets it) is added by file(INSTALL); the texts name the prefix alone.

set(_appdir "${CMAKE_INSTALL_PREFIX}/${MIRAXO_APPDIR}")
set(_helper "${_appdir}/ruvellovpn-tun-helper")
set(_app "${CMAKE_INSTALL_PREFIX}/bin/miraxovpn")
file(MAKE_DIRECTORY "${MIRAXO_GENERATED_DIR}")

# The TUN service's unit, exactly as the helper's install-service writes it for this path.
execute_process(COMMAND "${MIRAXO_UNIT_WRITER}" "${_helper}" "${MIRAXO_GENERATED_DIR}/MiraxoVPNSvc.service"
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "write_service_unit failed (${_rc})")
endif()
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE
     FILES "${MIRAXO_GENERATED_DIR}/MiraxoVPNSvc.service")

# The polkit action names the helper's path as an XML text.
set(MIRAXO_HELPER_PATH "${_helper}")
string(REPLACE "&" "&amp;" MIRAXO_HELPER_PATH "${MIRAXO_HELPER_PATH}")
string(REPLACE "<" "&lt;" MIRAXO_HELPER_PATH "${MIRAXO_HELPER_PATH}")
string(REPLACE ">" "&gt;" MIRAXO_HELPER_PATH "${MIRAXO_HELPER_PATH}")
configure_file("${MIRAXO_PACKAGING_DIR}/polkit/com.miraxovpn.tun-helper.policy.in"
               "${MIRAXO_GENERATED_DIR}/com.miraxovpn.tun-helper.policy" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/polkit-1/actions" TYPE FILE
     FILES "${MIRAXO_GENERATED_DIR}/com.miraxovpn.tun-helper.policy")

# The desktop entry's Exec: one quoted argument ("  `  $  \ escaped, % doubled), then the
# string-value escape of its backslashes.
set(MIRAXO_APP_EXEC "${_app}")
string(REPLACE "\\" "\\\\" MIRAXO_APP_EXEC "${MIRAXO_APP_EXEC}")
string(REPLACE "\"" "\\\"" MIRAXO_APP_EXEC "${MIRAXO_APP_EXEC}")
string(REPLACE "`" "\\`" MIRAXO_APP_EXEC "${MIRAXO_APP_EXEC}")
string(REPLACE "$" "\\$" MIRAXO_APP_EXEC "${MIRAXO_APP_EXEC}")
string(REPLACE "%" "%%" MIRAXO_APP_EXEC "${MIRAXO_APP_EXEC}")
set(MIRAXO_APP_EXEC "\"${MIRAXO_APP_EXEC}\"")
string(REPLACE "\\" "\\\\" MIRAXO_APP_EXEC "${MIRAXO_APP_EXEC}")
configure_file("${MIRAXO_PACKAGING_DIR}/desktop/miraxovpn.desktop.in"
               "${MIRAXO_GENERATED_DIR}/miraxovpn.desktop" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
     FILES "${MIRAXO_GENERATED_DIR}/miraxovpn.desktop")

# bin/miraxovpn leads to the app in its folder; the app still runs from there (it looks for the
# core library and its assets beside its real path), and a relative link survives relocation.
file(RELATIVE_PATH _target "${CMAKE_INSTALL_PREFIX}/bin" "${_appdir}/miraxovpn")
file(MAKE_DIRECTORY "${MIRAXO_GENERATED_DIR}/bin")
file(REMOVE "${MIRAXO_GENERATED_DIR}/bin/miraxovpn")
file(CREATE_LINK "${_target}" "${MIRAXO_GENERATED_DIR}/bin/miraxovpn" SYMBOLIC)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/bin" TYPE FILE FILES "${MIRAXO_GENERATED_DIR}/bin/miraxovpn")
