# Runs at install time (included by cmake_install.cmake after cmake/install.cmake has set
# orbisk_source_dir, orbisk_generated_dir and orbisk_bindir). CMAKE_INSTALL_PREFIX is the prefix
# of this install run, --prefix included; file(INSTALL) adds DESTDIR by itself.

string(REGEX REPLACE "/+$" "" orbisk_prefix "${CMAKE_INSTALL_PREFIX}")
if(orbisk_prefix STREQUAL "" OR orbisk_prefix STREQUAL "/usr")
  set(orbisk_etc "/etc/orbisk")
else()
  set(orbisk_etc "${orbisk_prefix}/etc/orbisk")
endif()
if(IS_ABSOLUTE "${orbisk_bindir}")
  set(orbisk_binary "${orbisk_bindir}/orbisk")
else()
  set(orbisk_binary "${orbisk_prefix}/${orbisk_bindir}/orbisk")
endif()
set(orbisk_config_file "${orbisk_etc}/orbisk.yaml")

# The configuration holds the access key: readable and writable by its owner only. An existing
# file is the administrator's and is never overwritten.
if(EXISTS "$ENV{DESTDIR}${orbisk_config_file}")
  message(STATUS "Keeping: $ENV{DESTDIR}${orbisk_config_file}")
else()
  file(INSTALL DESTINATION "${orbisk_etc}" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE
       FILES "${orbisk_source_dir}/deploy/orbisk.yaml")
endif()

set(ORBISK_BINARY "${orbisk_binary}")
set(ORBISK_CONFIG_FILE "${orbisk_config_file}")
configure_file("${orbisk_source_dir}/deploy/systemd/orbisk.service.in"
               "${orbisk_generated_dir}/orbisk.service" @ONLY)
file(INSTALL DESTINATION "${orbisk_prefix}/lib/systemd/system" TYPE FILE
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     FILES "${orbisk_generated_dir}/orbisk.service")
