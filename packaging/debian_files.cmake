# Run by CPack in the staging tree, after the install rules and before the package is made:
# the files whose contents depend on the package's version, which `cpack -R VERSION` may set
# differently from the project's version (the upgrade test builds two versions this way).
#   share/lumacast/version                 what the program compares with a run directory's stamp
#   share/doc/lumacast/changelog.Debian.gz  as Debian policy asks of every binary package
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(version "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

file(WRITE "${root}/share/lumacast/version" "${version}\n")

string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)  # SOURCE_DATE_EPOCH when set
set(changelog "${root}/share/doc/lumacast/changelog.Debian")
file(WRITE "${changelog}"
     "lumacast (${version}) unstable; urgency=medium\n\n"
     "  * Package built from the Lumacast source tree, version ${CPACK_PACKAGE_VERSION}.\n\n"
     " -- ${CPACK_PACKAGE_CONTACT}  ${date}\n")
execute_process(COMMAND gzip -9nf "${changelog}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip of ${changelog} failed")
endif()
file(CHMOD "${root}/share/lumacast/version" "${changelog}.gz"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
