# Runs in CPack after the staging install of each component, before the packages are made
# (cmake/packaging.cmake). Paths here carry no DESTDIR: file(COPY), never file(INSTALL). It splits the agent's debug information off, as Debian's own tools do:
#   - the debug sections go, uncompressed, to the dbgsym component at
#     usr/lib/debug/.build-id/<first two hex digits of the build ID>/<the rest>.debug, the path
#     that libbacktrace and gdb look up;
#   - the agent's binary is stripped and names that file (.gnu_debuglink) as well.
# Uncompressed on purpose: libbacktrace maps the file as it is, while compressed sections would
# be inflated into the agent's own memory at its first failure record (about 60 MB more).
# Each package also gets the Debian changelog, and the dbgsym package the copyright file.

set(orbisk_staging "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/orbisk")
set(orbisk_dbgsym_staging "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/dbgsym")
set(orbisk_binary "${orbisk_staging}/usr/bin/orbisk")

function(orbisk_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${status}): ${err}")
  endif()
  set(orbisk_run_output "${out}" PARENT_SCOPE)
endfunction()

if(NOT EXISTS "${orbisk_binary}")
  message(FATAL_ERROR "no staged binary at ${orbisk_binary}")
endif()
orbisk_run(env LC_ALL=C "${CPACK_ORBISK_READELF}" -n "${orbisk_binary}")
if(NOT orbisk_run_output MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "${orbisk_binary} has no build ID (link it with --build-id)")
endif()
set(orbisk_debug_dir "${orbisk_dbgsym_staging}/usr/lib/debug/.build-id/${CMAKE_MATCH_1}")
set(orbisk_debug_file "${orbisk_debug_dir}/${CMAKE_MATCH_2}.debug")
file(MAKE_DIRECTORY "${orbisk_debug_dir}")
orbisk_run("${CPACK_ORBISK_OBJCOPY}" --only-keep-debug "${orbisk_binary}" "${orbisk_debug_file}")
# A data file, not a program.
file(CHMOD "${orbisk_debug_file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
orbisk_run("${CPACK_ORBISK_OBJCOPY}" --strip-unneeded --remove-section=.comment
           "--add-gnu-debuglink=${orbisk_debug_file}" "${orbisk_binary}")

# The Debian changelog, which Debian's tools look for beside the copyright file: one entry for
# this version, dated when the package is made (SOURCE_DATE_EPOCH, when set, fixes the date).
string(TIMESTAMP orbisk_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(orbisk_version "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(orbisk_changelog "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/changelog.Debian")
file(WRITE "${orbisk_changelog}"
     "orbisk (${orbisk_version}) unstable; urgency=medium\n\n"
     "  * orbisk ${CPACK_PACKAGE_VERSION}, packaged with CPack from the project's own build.\n\n"
     " -- ${CPACK_PACKAGE_CONTACT}  ${orbisk_date}\n")
# -n leaves the name and time out of the gzip header, so the same text gives the same bytes.
orbisk_run(gzip -9nf "${orbisk_changelog}")
foreach(doc_dir "${orbisk_staging}/usr/share/doc/orbisk"
        "${orbisk_dbgsym_staging}/usr/share/doc/orbisk-dbgsym")
  file(COPY "${orbisk_changelog}.gz" DESTINATION "${doc_dir}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
file(REMOVE "${orbisk_changelog}.gz")
file(COPY "${orbisk_staging}/usr/share/doc/orbisk/copyright"
     DESTINATION "${orbisk_dbgsym_staging}/usr/share/doc/orbisk-dbgsym"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
