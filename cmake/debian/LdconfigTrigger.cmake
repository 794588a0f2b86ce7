# SPDX-License-Identifier: MIT
# Run by cpack after it has made the packages (CPACK_POST_BUILD_SCRIPTS, from
# LibraryPackaging.cmake). CPack's Debian generator has the shared-library
# package call ldconfig from its postinst and postrm; Debian asks for the
# ldconfig trigger instead (dpkg runs ldconfig once, after all packages of a
# run are unpacked). Rebuilds that package, CPACK_SIMPLE_LDCONFIG_PACKAGE,
# with the trigger in place of the two scripts; its files are unchanged.
foreach(_deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(_name "${_deb}" NAME)
  if(NOT _name MATCHES "^${CPACK_SIMPLE_LDCONFIG_PACKAGE}_.*\\.deb$")
    continue()
  endif()
  set(_tree "${CPACK_TOPLEVEL_DIRECTORY}/ldconfig-trigger")
  file(REMOVE_RECURSE "${_tree}")
  execute_process(COMMAND dpkg-deb -R "${_deb}" "${_tree}" RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -R ${_deb} failed")
  endif()
  file(REMOVE "${_tree}/DEBIAN/postinst" "${_tree}/DEBIAN/postrm")
  file(WRITE "${_tree}/DEBIAN/triggers" "activate-noawait ldconfig\n")
  file(CHMOD "${_tree}/DEBIAN/triggers" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b "${_tree}" "${_deb}"
    OUTPUT_QUIET RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -b of ${_deb} failed")
  endif()
  file(REMOVE_RECURSE "${_tree}")
endforeach()
