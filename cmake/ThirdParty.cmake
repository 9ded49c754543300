# The libraries from the system's packages that parts of the tree build on,
# each as one target, so that every user links it the same way.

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
  # built with, which its pkg-config file gives. Without it the tree builds
  # without the dashboard.
  if(NOT TARGET varn_httplib)
    find_package(PkgConfig)
    if(PkgConfig_FOUND)
      pkg_check_modules(varn_cpp_httplib IMPORTED_TARGET cpp-httplib)
    endif()
    if(varn_cpp_httplib_FOUND)
      add_library(varn_httplib INTERFACE IMPORTED GLOBAL)
      target_link_libraries(varn_httplib INTERFACE PkgConfig::varn_cpp_httplib)
    endif()
  endif()
endif()
