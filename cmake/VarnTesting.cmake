# varn_add_gtest(name SOURCES file... [LIBRARIES target...] [DEPENDS target...]
#                [DEFINITIONS definition...] [TIMEOUT seconds] [LABELS label...]
#                [PROPERTIES property value...] [PREFIX text])
# A GoogleTest program whose tests ctest lists one by one. Each test is
# stopped after TIMEOUT seconds, 60 unless given. The ThreadSanitizer build
# runs the tests labelled "concurrency" alone. PROPERTIES are further test
# properties (a fixture the tests need, for one); PREFIX opens each test's
# name.
include(GoogleTest)

function(varn_add_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT;PREFIX" "SOURCES;LIBRARIES;DEPENDS;DEFINITIONS;LABELS;PROPERTIES")
  if(NOT arg_SOURCES OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "varn_add_gtest(${name}): needs SOURCES; not understood: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 60)
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest GTest::gtest_main)
  if(arg_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
  endif()
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
  set(labels)
  if(arg_LABELS)
    set(labels LABELS ${arg_LABELS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 TEST_PREFIX "${arg_PREFIX}" PROPERTIES TIMEOUT ${arg_TIMEOUT} ${labels}
    ${arg_PROPERTIES})
endfunction()
