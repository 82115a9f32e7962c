# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the ufw profile into the configuration folder of the prefix given
# at install time (cmake --install --prefix), reckoned as GNUInstallDirs does:
# /etc only for /usr, /etc/opt/X for /opt/X, else inside the prefix. A folder
# fixed at configure time would send a user-prefix install outside its prefix.
# Set by data/CMakeLists.txt: BREMO_SYSCONFDIR, BREMO_UFW_PROFILE.
set(_etc "${BREMO_SYSCONFDIR}")
if(NOT IS_ABSOLUTE "${_etc}")
  if(CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$")
    set(_etc "/${_etc}")
  elseif(CMAKE_INSTALL_PREFIX MATCHES "^/opt/(.*)")
    set(_etc "/${_etc}/opt/${CMAKE_MATCH_1}")
  else()
    set(_etc "${CMAKE_INSTALL_PREFIX}/${_etc}")
  endif()
endif()
file(INSTALL DESTINATION "${_etc}/ufw/applications.d" TYPE FILE RENAME bremo
     FILES "${BREMO_UFW_PROFILE}")
