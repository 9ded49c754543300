# Read by cpack for each generator. For the .deb packages: the library
# package's Depends, from dpkg-shlibdeps on the built library and VarnCmd, as
# CPack finds them for the other packages (it would also add maintainer
# scripts calling ldconfig, where this package has its trigger).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(varn_scratch ${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/varn-shlibdeps)
file(MAKE_DIRECTORY ${varn_scratch}/debian)
# dpkg-shlibdeps wants a control file; it reads nothing else from it.
file(WRITE ${varn_scratch}/debian/control "Source: varnlink\n\nPackage: varnlink\nArchitecture: any\n")
set(varn_shlibdeps_arguments "")
foreach(binary IN LISTS CPACK_VARN_LIBRARY_BINARIES)
  list(APPEND varn_shlibdeps_arguments -e ${binary})
endforeach()
execute_process(COMMAND dpkg-shlibdeps -O ${varn_shlibdeps_arguments} WORKING_DIRECTORY ${varn_scratch}
  OUTPUT_VARIABLE varn_shlibdeps ERROR_VARIABLE varn_shlibdeps_error RESULT_VARIABLE varn_shlibdeps_status)
if(NOT varn_shlibdeps_status EQUAL 0)
  message(FATAL_ERROR "dpkg-shlibdeps failed on ${CPACK_VARN_LIBRARY_BINARIES}: ${varn_shlibdeps_error}")
endif()
string(REGEX REPLACE "^.*shlibs:Depends=([^\n]*).*$" "\\1" CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "${varn_shlibdeps}")
