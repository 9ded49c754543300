# cmake -DOUTPUT=file.cpp -DSOURCE_DIR=dir -P embed_web_assets.cmake ASSET=FILE=URL...
# Writes the web files as byte arrays and the table FindWebAsset looks in.
set(entries "")
set(arrays "")
set(index 0)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 0 ${last})
  set(argument "${CMAKE_ARGV${i}}")
  if(NOT argument MATCHES "^ASSET=([^=]+)=([^=]+)$")
    continue()
  endif()
  set(file "${CMAKE_MATCH_1}")
  set(url "${CMAKE_MATCH_2}")
  if(file MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(file MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(file MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  else()
    message(FATAL_ERROR "no content type for ${file}")
  endif()
  file(READ "${SOURCE_DIR}/${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kAsset${index}[] = {${bytes}0};\n")
  string(APPEND entries "    {\"${url}\", \"${type}\", kAsset${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Made by embed_web_assets.cmake from dashboard/web; do not edit.
#include \"web_assets.h\"

namespace {
${arrays}
const WebAsset kAssets[] = {
${entries}};
}  // namespace

const WebAsset *FindWebAsset(const std::string &path)
{
    for (const WebAsset &asset : kAssets)
        if (path == asset.path)
            return &asset;
    return nullptr;
}
")
configure_file("${OUTPUT}.tmp" "${OUTPUT}" COPYONLY)
