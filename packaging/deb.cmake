# The Debian package: `cpack -G DEB` in a Release tree configured with
# CMAKE_INSTALL_PREFIX=/usr (scripts/package.sh does both) makes
# vexload_<version>_<arch>.deb from the install layout above.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexload)
set(CPACK_PACKAGE_VERSION "${VEXLOAD_DEB_VERSION}")
set(CPACK_PACKAGE_CONTACT "${VEXLOAD_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "flash and configure Orvel boards over USB")
set(CPACK_PACKAGE_DESCRIPTION
    "vexload installs firmware on Orvel boards (nRF52840 LoRa and Bluetooth mesh
nodes running Reticulum) through their UF2 bootloader drive, after
confirming each board from its own bootloader. It configures boards that
are already running over their USB serial port, watches a board's debug
log with timestamps across resets, and summarises such logs.

The package brings a udev rule that gives the boards' serial ports to the
person at the seat and keeps ModemManager off them, a manual page and
bash and zsh completions. Writing firmware needs root; everything else
works as a normal user.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME "vexload")  # replaced by DEB-DEFAULT below

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VEXLOAD_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the shared libraries the binary links (dpkg-shlibdeps), after
# libmount, which the binary loads itself only when it looks at the mount table.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libmount1")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# udevadm for the rule; the completions need their shells only when used.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${CMAKE_CURRENT_SOURCE_DIR}/postinst;${CMAKE_CURRENT_SOURCE_DIR}/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
