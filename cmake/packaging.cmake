# Debian package: `cpack -G DEB` in the build directory gives orbisk_<version>-1_<arch>.deb.
# The package installs with the prefix /usr, so the configuration lands in /etc/orbisk
# (cmake/install_host_files.cmake); it is a conffile, kept across upgrades.

set(ORBISK_PACKAGE_MAINTAINER "orbisk maintainers <orbisk@localhost>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orbisk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ORBISK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small host-status agent answering HTTP with JSON")
set(CPACK_PACKAGE_DESCRIPTION
    "orbisk runs on the machine it describes and answers HTTP GET requests with a JSON status\n"
    "document: per-CPU busy fractions and per-interface network rates over a 500 ms window,\n"
    "memory and swap, host identity, root filesystem and partition usage. One shared access\n"
    "key guards every endpoint.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The configuration goes to /etc, outside the prefix: install into a staging root (DESTDIR)
# with the real prefix rather than into a relocated prefix.
set(CPACK_SET_DESTDIR ON)
# Directories in the package are 0755 whatever the umask of the build.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_directory_modes.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies from the shared libraries the binary really links: libc and libssl3.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS lsb-release)

# Maintainer scripts (0755 in the package) and the conffiles list, which dpkg needs to keep an
# edited /etc/orbisk/orbisk.yaml across upgrades.
set(orbisk_debian_dir ${PROJECT_BINARY_DIR}/debian-control)
file(MAKE_DIRECTORY ${orbisk_debian_dir})
file(WRITE ${orbisk_debian_dir}/conffiles "/etc/orbisk/orbisk.yaml\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/deploy/debian/postinst
    ${PROJECT_SOURCE_DIR}/deploy/debian/prerm
    ${PROJECT_SOURCE_DIR}/deploy/debian/postrm
    ${orbisk_debian_dir}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
