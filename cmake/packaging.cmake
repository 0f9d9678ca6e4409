# Debian packages: `cpack -G DEB` in the build directory gives two packages:
#   orbisk_<version>-1_<arch>.deb          the agent, its binary stripped (about 4 MB)
#   orbisk-dbgsym_<version>-1_<arch>.deb   the binary's debug information (line tables), at
#                                          /usr/lib/debug/.build-id/<xx>/<rest of the ID>.debug
# The release build keeps line tables (-g1) so that failure records name file and line; in the
# binary they take 70 MB. The agent's stack printer (libbacktrace) finds the separate file by the
# binary's build ID, so with orbisk-dbgsym installed the records keep file and line; without it,
# they show addresses. cmake/package_debug_symbols.cmake makes the split.
# The packages install with the prefix /usr, so the configuration lands in /etc/orbisk
# (cmake/install_host_files.cmake); it is a conffile, kept across upgrades.

# Set it to your own contact when you publish the packages. The default is a valid address of the
# documentation domain: Debian's tools refuse a host without a domain, such as the earlier
# default's localhost, which a build tree configured before keeps until it is replaced here.
set(ORBISK_PACKAGE_MAINTAINER "orbisk maintainers <orbisk@example.org>"
    CACHE STRING "Maintainer field of the Debian packages: 'Name <address>'")
if(ORBISK_PACKAGE_MAINTAINER STREQUAL "orbisk maintainers <orbisk@localhost>")
  set(ORBISK_PACKAGE_MAINTAINER "orbisk maintainers <orbisk@example.org>"
      CACHE STRING "Maintainer field of the Debian packages: 'Name <address>'" FORCE)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orbisk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ORBISK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The configuration goes to /etc, outside the prefix: install into a staging root (DESTDIR)
# with the real prefix rather than into a relocated prefix.
set(CPACK_SET_DESTDIR ON)
# One package per component: "orbisk" holds every install rule (cmake/install.cmake), and
# "dbgsym" is filled by the split before packaging.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL orbisk dbgsym)
# Before packaging: split the debug information off, then make every directory 0755 whatever
# the umask of the build.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_debug_symbols.cmake
                            ${PROJECT_SOURCE_DIR}/cmake/package_directory_modes.cmake)
set(CPACK_ORBISK_OBJCOPY "${CMAKE_OBJCOPY}")
set(CPACK_ORBISK_READELF "${CMAKE_READELF}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# xz, as dpkg-deb itself compresses: the debug package is 3 MB instead of 8 MB with gzip.
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The debug package's 70 MB take most of the packaging time: xz works on every core.
set(CPACK_THREADS 0)

set(CPACK_DEBIAN_ORBISK_PACKAGE_NAME orbisk)
set(CPACK_DEBIAN_ORBISK_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_ORBISK_DESCRIPTION
    "small host-status agent answering HTTP with JSON\n"
    "orbisk runs on the machine it describes and answers HTTP GET requests with\n"
    "a JSON status document: per-CPU busy fractions and per-interface network\n"
    "rates over a 500 ms window, memory and swap, host identity, root filesystem\n"
    "and partition usage. One shared access key guards every endpoint.")
string(JOIN "" CPACK_DEBIAN_ORBISK_DESCRIPTION ${CPACK_DEBIAN_ORBISK_DESCRIPTION})
# Dependencies from the shared libraries the binary really links: libc and libssl3.
set(CPACK_DEBIAN_ORBISK_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ORBISK_PACKAGE_SUGGESTS lsb-release)
# Maintainer scripts (0755 in the package) and the conffiles list, which dpkg needs to keep an
# edited /etc/orbisk/orbisk.yaml across upgrades.
set(orbisk_debian_dir ${PROJECT_BINARY_DIR}/debian-control)
file(MAKE_DIRECTORY ${orbisk_debian_dir})
file(WRITE ${orbisk_debian_dir}/conffiles "/etc/orbisk/orbisk.yaml\n")
set(CPACK_DEBIAN_ORBISK_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/deploy/debian/postinst
    ${PROJECT_SOURCE_DIR}/deploy/debian/prerm
    ${PROJECT_SOURCE_DIR}/deploy/debian/postrm
    ${orbisk_debian_dir}/conffiles)
set(CPACK_DEBIAN_ORBISK_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DBGSYM_PACKAGE_NAME orbisk-dbgsym)
set(CPACK_DEBIAN_DBGSYM_PACKAGE_SECTION debug)
set(CPACK_DEBIAN_DBGSYM_DESCRIPTION
    "debug symbols for orbisk\n"
    "The line tables of /usr/bin/orbisk, found by its build ID. With them, the\n"
    "agent's failure records name the file and line of every stack frame.")
string(JOIN "" CPACK_DEBIAN_DBGSYM_DESCRIPTION ${CPACK_DEBIAN_DBGSYM_DESCRIPTION})
# Only the binary of the same build matches its build ID.
set(CPACK_DEBIAN_DBGSYM_PACKAGE_DEPENDS
    "orbisk (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
set(CPACK_DEBIAN_DBGSYM_PACKAGE_SHLIBDEPS OFF)

include(CPack)
