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
