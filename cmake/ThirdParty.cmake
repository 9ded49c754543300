# Header-only libraries from the build machine's Debian packages, each as one
# INTERFACE target. Only the library's own header folder is put on the
# include path, through a link in the build folder: the cross build must not
# see the rest of the host's /usr/include, which a package config's search
# would add.

# varn_header_library(target folder header): the target's include folder
# holds the host's <folder> (the one with <folder>/<header>) and nothing else.
function(varn_header_library target folder header)
  find_path(${target}_root ${folder}/${header} PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(include_dir ${CMAKE_BINARY_DIR}/third_party/${target})
  file(MAKE_DIRECTORY ${include_dir})
  file(CREATE_LINK ${${target}_root}/${folder} ${include_dir}/${folder} SYMBOLIC)
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${include_dir})
endfunction()

# JSON for VarnLine's results and its tests.
varn_header_library(nlohmann_json_headers nlohmann json.hpp)

# Compiled libraries from the system's packages, each as one target, so that
# every user links it the same way. The results store and the dashboard are
# Linux only for now.

if(NOT WIN32)
  # SQLite C library (libsqlite3-dev): the station's own results store.
  if(NOT TARGET varn_sqlite3)
    find_package(SQLite3 REQUIRED)
    add_library(varn_sqlite3 INTERFACE IMPORTED GLOBAL)
    target_link_libraries(varn_sqlite3 INTERFACE SQLite::SQLite3)
  endif()

  # libpq (libpq-dev): the whole line's PostgreSQL store.
  if(NOT TARGET varn_libpq)
    find_package(PostgreSQL REQUIRED)
    add_library(varn_libpq INTERFACE IMPORTED GLOBAL)
    target_link_libraries(varn_libpq INTERFACE PostgreSQL::PostgreSQL)
  endif()
endif()

if(NOT WIN32)
  # cpp-httplib (libcpp-httplib-dev): the dashboard's web server. Debian
  # ships it compiled; the header must see the same options the library was
  # built with, which its pkg-config file gives.
  if(NOT TARGET varn_httplib)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(varn_cpp_httplib REQUIRED IMPORTED_TARGET cpp-httplib)
    add_library(varn_httplib INTERFACE IMPORTED GLOBAL)
    target_link_libraries(varn_httplib INTERFACE PkgConfig::varn_cpp_httplib)
  endif()
endif()
