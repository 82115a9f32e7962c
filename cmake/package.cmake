# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package, built by scripts/package.sh with cpack -G DEB.
set(CPACK_PACKAGE_NAME bremo)
set(CPACK_PACKAGE_VENDOR "The Bremo developers")
set(CPACK_PACKAGE_CONTACT "The Bremo developers <devel@bremo.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serverless messenger for the local network")
set(CPACK_PACKAGE_DESCRIPTION
    "Bremo sends messages, files and whole folders between the people on a local\n\
network without any server. Every copy announces itself by broadcast on UDP\n\
port 2425, keeps the list of users online and talks to its peers directly;\n\
it speaks the protocol of the Windows copies on the same network.\n\
Messages can be sealed and locked, bodies are encrypted when both sides\n\
hold keys, and an absence mode answers with canned replies.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://bremo.org/")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_SET_DESTDIR OFF)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Qt library packages do not pull in the platform plugins.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "qt6-wayland, fonts-noto-cjk | fonts-wqy-microhei, qt6-translations-l10n, sound-theme-freedesktop, libqt6svg6")
# The ufw profile lives in /etc: a configuration file the admin may edit.
file(WRITE ${CMAKE_BINARY_DIR}/deb/conffiles "/etc/ufw/applications.d/bremo\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/deb/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
