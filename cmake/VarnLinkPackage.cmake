# What an installed VarnLink offers other projects, and the packages.
#
# Components: "library" is everything a user of the library needs:
# libVarnLink.so (VarnLink.dll), VarnLink.h, VarnCmd, the CMake package, the
# pkg-config file, the licence, the user guide and the library's manuals. The
# library is loaded by its unversioned file name, so it is the run-time and the
# link-time file at once and a separate development part would hold little
# more than the header. "tools" is the project's own helpers: VarnSim,
# MakeImage and their manuals.
#
# The version travels in VarnLinkConfigVersion.cmake, in varnlink.pc and in
# the packages' names and control data; the library file has no versioned name.
include(CMakePackageConfigHelpers)

set(varn_summary "Burns RAM images into ARM Cortex-M chips over a UART at 1 Mbaud")

set(varn_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/VarnLink)
install(EXPORT VarnLinkTargets NAMESPACE VarnLink:: DESTINATION ${varn_cmake_dir} COMPONENT library)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VarnLinkConfig.cmake.in
  ${CMAKE_BINARY_DIR}/generated/VarnLinkConfig.cmake INSTALL_DESTINATION ${varn_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/VarnLinkConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/generated/VarnLinkConfig.cmake
  ${CMAKE_BINARY_DIR}/generated/VarnLinkConfigVersion.cmake DESTINATION ${varn_cmake_dir} COMPONENT library)

# The .pc file names its folders relative to itself, so a moved prefix works.
set(varn_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH varn_pc_to_prefix ${CMAKE_INSTALL_PREFIX}/${varn_pc_dir} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" varn_pc_to_prefix "${varn_pc_to_prefix}")
file(RELATIVE_PATH varn_pc_libdir ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH varn_pc_includedir ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/varnlink.pc.in ${CMAKE_BINARY_DIR}/generated/varnlink.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/varnlink.pc DESTINATION ${varn_pc_dir} COMPONENT library)

set(varn_docs ${PROJECT_SOURCE_DIR}/docs)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${varn_docs}/user-guide.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT library)
if(EXISTS ${varn_docs}/hardware.md)
  install(FILES ${varn_docs}/hardware.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT library)
endif()
install(FILES ${varn_docs}/VarnCmd.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT library)
install(FILES ${varn_docs}/VarnLink.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT library)
if(NOT WIN32)
  install(FILES ${varn_docs}/VarnSim.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endif()

set(CPACK_PACKAGE_NAME varnlink)
set(CPACK_PACKAGE_VENDOR "The VarnLink developers")
set(CPACK_PACKAGE_CONTACT "The VarnLink developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${varn_summary})
set(CPACK_PACKAGE_DESCRIPTION
  "VarnLink is a shared library that opens serial ports, switches a chip's serial debug bridge into debug mode, \
loads a RAM image, starts it and polls it for its pass/fail result; it also reads the chip's unique ID and \
target memory. VarnCmd drives it from the console, on one port or on up to ten in parallel. VarnSim, an \
emulated target on pseudo-terminals, and MakeImage, a sample image writer, come with it.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_GENERATOR DEB TGZ)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
