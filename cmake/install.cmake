# What `cmake --install` puts on the machine:
#   <prefix>/bin/orbisk
#   <etc>/orbisk/orbisk.yaml                       example configuration, mode 0600, kept if present
#   <prefix>/lib/systemd/system/orbisk.service     unit running <prefix>/bin/orbisk -c <etc>/orbisk/orbisk.yaml
#   <prefix>/share/man/man1/orbisk.1.gz
#   <prefix>/share/doc/orbisk/README.md, copyright
# <etc> is /etc for the prefixes /usr and /, and <prefix>/etc otherwise. It is decided when the
# install runs, not at configure time, so `cmake --install build --prefix /usr` (and the Debian
# package, built with the prefix /usr) put the configuration in /etc/orbisk.
include(GNUInstallDirs)
# Every rule belongs to the component "orbisk", the agent's package (cmake/packaging.cmake).
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME orbisk)

install(TARGETS orbisk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page, compressed as Debian expects it; -n keeps the output byte for byte reproducible.
set(orbisk_man_dir ${PROJECT_BINARY_DIR}/man)
add_custom_command(
  OUTPUT ${orbisk_man_dir}/orbisk.1.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${orbisk_man_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/deploy/man/orbisk.1 ${orbisk_man_dir}/orbisk.1
  COMMAND gzip -9nf ${orbisk_man_dir}/orbisk.1
  DEPENDS ${PROJECT_SOURCE_DIR}/deploy/man/orbisk.1
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(orbisk_man ALL DEPENDS ${orbisk_man_dir}/orbisk.1.gz)
install(FILES ${orbisk_man_dir}/orbisk.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/deploy/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The configuration file and the unit depend on the prefix in force when the install runs.
install(CODE "
  set(orbisk_source_dir \"${PROJECT_SOURCE_DIR}\")
  set(orbisk_generated_dir \"${PROJECT_BINARY_DIR}/deploy\")
  set(orbisk_bindir \"${CMAKE_INSTALL_BINDIR}\")
")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_host_files.cmake)
