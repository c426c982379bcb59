# The Debian package (cpack -G DEB in the build folder; see README.md). It holds what
# MiraxoInstall.cmake installs, under /usr, with maintainer scripts from packaging/debian/.

# A release build names a contact: -DMIRAXOVPN_PACKAGE_MAINTAINER="Name <address>".
set(MIRAXOVPN_PACKAGE_MAINTAINER "MiraxoVPN developers" CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME miraxovpn)
set(CPACK_PACKAGE_VENDOR MiraxoVPN)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MiraxoVPN desktop client")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debug information stays in the build tree.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MIRAXOVPN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.miraxovpn.com")
# The summary is the first line; cpack indents these lines and marks the empty one.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A desktop client for the MiraxoVPN membership service: pick a region and
connect through the system proxy or, with the privileged TUN helper service,
through a virtual network device that carries all traffic.

The package holds the app (Qt Quick), its core library, the reference proxy
core and the TUN helper with its systemd unit and polkit action.")
# Libraries the programs link come from dpkg-shlibdeps; these are loaded at run time only.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, libqt6svg6, qml6-module-qtqml, qml6-module-qtqml-models, \
qml6-module-qtqml-workerscript, qml6-module-qtquick, qml6-module-qtquick-window, \
qml6-module-qtquick-controls, qml6-module-qtquick-templates, qml6-module-qtquick-layouts, \
qml6-module-qtquick-shapes, fonts-noto-cjk, iproute2")
# pkexec asks for the password of the TUN service's installation; gsettings sets the desktop's
# proxy in system proxy mode; Wayland sessions run the app natively with the Wayland plugin.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec, libglib2.0-bin, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/debian/postinst;${PROJECT_SOURCE_DIR}/packaging/debian/prerm;${PROJECT_SOURCE_DIR}/packaging/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

# Only the binary package; the source is the repository.
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
