# What an installed VarnLink offers other projects, and the packages.
#
# Components, one .deb each (see varn_components below):
# - library: libVarnLink.so (VarnLink.dll), VarnLink.h, VarnCmd, the CMake
#   package, the pkg-config file, the udev rule for USB serial adapters, the
#   library's manuals and VarnCmd's completion. The library is loaded by its
#   unversioned file name, so it is the run-time and the link-time file at
#   once and a separate development part would hold little more than the
#   header.
# - station: VarnLine and MakeImage, their manuals and completions, and an
#   example systemd unit for the dashboard (not enabled).
# - devtools: VarnSim, the emulated target, with its manual and completion.
# - python: the varnlink module in the system's dist-packages.
#
# A program joins a component by installing with COMPONENT <name>; its
# manual and completion are added with varn_install_manual and
# varn_install_completion below.
#
# VARN_SYSTEM_PACKAGE (the "package" preset) builds for /usr: varnlink.pc
# names plain folders and cpack makes the .deb packages. Otherwise the
# install is relocatable (varnlink.pc finds its prefix from where it is)
# and cpack makes the .tar.gz.
include(CMakePackageConfigHelpers)

option(VARN_SYSTEM_PACKAGE "Install into the system (prefix /usr): plain pkg-config paths, .deb packages" OFF)

set(varn_contact "The VarnLink developers <maintainers@varnlink.example.org>")
set(varn_generated ${CMAKE_BINARY_DIR}/generated)
set(varn_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(varn_docs ${PROJECT_SOURCE_DIR}/docs)

# component, .deb name, architecture ("" for the build's), the .deb's own
# dependencies beside those dpkg-shlibdeps finds, and its description: the
# first line is the synopsis; lines stay under 80 characters.
set(varn_components library station devtools python)

set(varn_library_package varnlink)
set(varn_library_architecture "")
set(varn_library_depends "")
set(varn_library_description "library and console tool that burn RAM images into Cortex-M chips
VarnLink opens serial ports, switches a chip's serial debug bridge into
debug mode, loads a RAM image over the UART at 1 Mbaud, starts it and polls
it for its pass/fail result; it also reads the chip's unique ID and target
memory. VarnCmd drives it from the console, on one port or on up to ten in
parallel.
.
This package holds the shared library, its C header, CMake and pkg-config
files, VarnCmd, and a udev rule that gives the dialout group the common USB
serial adapters (FTDI, Silicon Labs, WCH, Prolific) and keeps ModemManager
off them.")

set(varn_station_package varnline)
set(varn_station_architecture "")
set(varn_station_depends "varnlink (= ${PROJECT_VERSION})")
set(varn_station_description "production station that burns many boards at once with VarnLink
VarnLine burns one image into the boards on every given serial port at
once, one worker process per board, reads each board's unique ID first,
shows each board's phase live and appends one record per board to JSON and
CSV results files; a board is recorded as passed only when its image
reported a pass. It also reads the IDs alone and lists the machine's serial
ports with their stable names.
.
MakeImage writes sample RAM images. An example systemd unit for the
station's dashboard comes with the documentation, not enabled.")

set(varn_devtools_package varnsim)
set(varn_devtools_architecture "")
set(varn_devtools_depends "varnlink (= ${PROJECT_VERSION})")
set(varn_devtools_description "emulated VarnLink target chips on pseudo-terminals
VarnSim serves emulated target chips, one per pseudo-terminal or serial
device, so that VarnLink, VarnCmd and VarnLine can be tried and tested with
no board attached. Faults of the line and the target can be switched on one
by one.")

set(varn_python_package python3-varnlink)
set(varn_python_architecture all)
set(varn_python_depends "python3, varnlink (= ${PROJECT_VERSION})")
set(varn_python_description "Python module that drives the VarnLink library
The varnlink module calls the VarnLink library through ctypes: ports as
context managers, memory as bytes, failures as exceptions named after their
codes, a burn another thread can stop, and the library's console lines
captured for a block of code.")

# Each package's documentation folder carries its own name.
function(varn_doc_dir component result)
  set(${result} ${CMAKE_INSTALL_DATAROOTDIR}/doc/${varn_${component}_package} PARENT_SCOPE)
endfunction()

# The CMake package.
set(varn_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/VarnLink)
install(EXPORT VarnLinkTargets NAMESPACE VarnLink:: DESTINATION ${varn_cmake_dir} COMPONENT library)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VarnLinkConfig.cmake.in
  ${varn_generated}/VarnLinkConfig.cmake INSTALL_DESTINATION ${varn_cmake_dir})
write_basic_package_version_file(${varn_generated}/VarnLinkConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${varn_generated}/VarnLinkConfig.cmake
  ${varn_generated}/VarnLinkConfigVersion.cmake DESTINATION ${varn_cmake_dir} COMPONENT library)

# The .pc file: under the system prefix it names the folders as they are;
# elsewhere relative to itself, so a moved prefix works.
set(varn_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(VARN_SYSTEM_PACKAGE)
  set(varn_pc_prefix ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH varn_pc_to_prefix ${CMAKE_INSTALL_PREFIX}/${varn_pc_dir} ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" varn_pc_to_prefix "${varn_pc_to_prefix}")
  set(varn_pc_prefix "\${pcfiledir}/${varn_pc_to_prefix}")
endif()
file(RELATIVE_PATH varn_pc_libdir ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH varn_pc_includedir ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
set(varn_summary "Burns RAM images into ARM Cortex-M chips over a UART at 1 Mbaud")
configure_file(${CMAKE_CURRENT_LIST_DIR}/varnlink.pc.in ${varn_generated}/varnlink.pc @ONLY)
install(FILES ${varn_generated}/varnlink.pc DESTINATION ${varn_pc_dir} COMPONENT library)

# Manuals: gzip-compressed where man reads them so (not on Windows).
function(varn_install_manual component page)
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${name})
  if(WIN32)
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
    return()
  endif()
  varn_compress(${page} ${varn_generated}/man/${name}.gz)
  install(FILES ${varn_generated}/man/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
    COMPONENT ${component})
endfunction()

# gzip -9n: no name or time stamp in the file, so builds repeat exactly.
find_program(VARN_GZIP gzip)
file(MAKE_DIRECTORY ${varn_generated}/man)
function(varn_compress source output)
  add_custom_command(OUTPUT ${output} COMMAND ${VARN_GZIP} -9n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
  set_property(GLOBAL APPEND PROPERTY varn_compressed_files ${output})
endfunction()

function(varn_install_completion component script)
  if(NOT WIN32)
    install(FILES ${varn_packaging}/bash-completion/${script}
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT ${component})
  endif()
endfunction()

varn_install_manual(library ${varn_docs}/VarnCmd.1)
varn_install_manual(library ${varn_docs}/VarnLink.3)
varn_install_manual(station ${varn_docs}/VarnLine.1)
varn_install_manual(station ${varn_docs}/MakeImage.1)
varn_install_manual(station ${varn_docs}/VarnLineWorker.1)
varn_install_completion(library VarnCmd)
varn_install_completion(station VarnLine)
varn_install_completion(station MakeImage)
if(NOT WIN32)
  varn_install_manual(devtools ${varn_docs}/VarnSim.1)
  varn_install_completion(devtools VarnSim)
  install(FILES ${varn_packaging}/bash-completion/varnlink-helpers
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/helpers COMPONENT library)
  # Relative to the prefix: /usr/lib/udev/rules.d for the system package.
  install(FILES ${varn_packaging}/udev/70-varnlink-serial-adapters.rules DESTINATION lib/udev/rules.d
    COMPONENT library)
  varn_doc_dir(station station_doc)
  install(FILES ${varn_packaging}/systemd/varnline-serve.service DESTINATION ${station_doc}/examples
    COMPONENT station)
  install(FILES ${varn_packaging}/lintian/varnlink DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
    COMPONENT library)
  # The module as pip would install it from the wheel, with the version the
  # wheel's build writes.
  configure_file(${PROJECT_SOURCE_DIR}/python/varnlink_version.py.in ${varn_generated}/python/_version.py @ONLY)
  install(FILES ${PROJECT_SOURCE_DIR}/python/varnlink/__init__.py ${PROJECT_SOURCE_DIR}/python/varnlink/py.typed
    ${varn_generated}/python/_version.py DESTINATION lib/python3/dist-packages/varnlink COMPONENT python)
endif()

# Every package's documentation folder: the copyright file and the
# changelog; the library's also the user guide and the hardware notes, and
# the licence where there is no copyright file to hold it.
varn_doc_dir(library library_doc)
install(FILES ${varn_docs}/user-guide.md ${varn_docs}/hardware.md DESTINATION ${library_doc} COMPONENT library)
if(NOT VARN_SYSTEM_PACKAGE)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${library_doc} COMPONENT library)
endif()
if(NOT WIN32)
  varn_compress(${varn_packaging}/changelog ${varn_generated}/changelog.gz)
  foreach(component IN LISTS varn_components)
    varn_doc_dir(${component} doc)
    install(FILES ${varn_packaging}/copyright ${varn_generated}/changelog.gz DESTINATION ${doc}
      COMPONENT ${component})
  endforeach()
endif()
get_property(varn_compressed GLOBAL PROPERTY varn_compressed_files)
add_custom_target(varn_compressed_docs ALL DEPENDS ${varn_compressed})

# The packages.
set(CPACK_PACKAGE_NAME varnlink)
set(CPACK_PACKAGE_VENDOR "The VarnLink developers")
set(CPACK_PACKAGE_CONTACT ${varn_contact})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
elseif(VARN_SYSTEM_PACKAGE)
  set(CPACK_GENERATOR DEB)
else()
  set(CPACK_GENERATOR TGZ)
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${varn_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(VARN_SYSTEM_PACKAGE)
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
endif()
foreach(component IN LISTS varn_components)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${varn_${component}_package})
  set(CPACK_DEBIAN_${upper}_DESCRIPTION ${varn_${component}_description})
  set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS ${varn_${component}_depends})
  if(varn_${component}_architecture)
    set(CPACK_DEBIAN_${upper}_PACKAGE_ARCHITECTURE ${varn_${component}_architecture})
  endif()
endforeach()
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)

# The library's package tells dpkg to run ldconfig through its trigger.
# CPack writes maintainer scripts calling ldconfig for any package whose
# shared libraries it examines, so this one's dependencies are found at
# packaging time instead (cmake/VarnDebDepends.cmake), from the built files.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${varn_packaging}/deb/triggers)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/VarnDebDepends.cmake)
set(CPACK_VARN_LIBRARY_BINARIES ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/libVarnLink.so ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/VarnCmd)
include(CPack)
