# `make package`: a Debian package of what `cmake --install` installs, under /usr, with the
# runtime dependencies that dpkg-shlibdeps finds in the programs.
set(ORVAN_PACKAGE_MAINTAINER "Orvan FW Update Tool maintainers <fwupdate@orvan.example>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvan-fwupdate)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvan")
set(CPACK_PACKAGE_CONTACT "${ORVAN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # orvan-fwupdate_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORVAN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "firmware update tool for Orvan Aulo display devices
Updates the Main, Sub and GPS firmware and the sound data of an Orvan Aulo
display device over its USB cable, which shows up as a serial port.
.
Contains the dialog (orvan-fwupdate-gui), the command line orvan-fwupdate
(info, detect, update, ports), the device simulator orvan-devsim and the
image builder orvan-fwimage.")
include(CPack)
