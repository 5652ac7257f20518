# The regular-expression library the filters use (PCRE2, 8-bit, with its
# JIT where the target has one), as the target trail_pcre2.
#
# A native build links the system's copy (Debian: libpcre2-dev). A cross
# build (static musl, macOS, Windows) compiles the distribution's source of
# the same version, fetched once into TRAIL_PCRE2_SOURCE_DIR by
# tools/pcre2_source.sh; nothing of it is kept in this repository.
if(CMAKE_CROSSCOMPILING)
  set(TRAIL_PCRE2_FROM_SOURCE_DEFAULT ON)
else()
  set(TRAIL_PCRE2_FROM_SOURCE_DEFAULT OFF)
endif()
option(TRAIL_PCRE2_FROM_SOURCE "Compile PCRE2 from the distribution's source instead of linking the system's" ${TRAIL_PCRE2_FROM_SOURCE_DEFAULT})
set(TRAIL_PCRE2_SOURCE_DIR "${CMAKE_BINARY_DIR}/pcre2-source" CACHE PATH "Where the PCRE2 source is fetched to and kept")

add_library(trail_pcre2 INTERFACE)
if(NOT TRAIL_PCRE2_FROM_SOURCE)
  find_path(PCRE2_INCLUDE_DIR pcre2.h)
  find_library(PCRE2_LIBRARY pcre2-8)
  if(NOT PCRE2_INCLUDE_DIR OR NOT PCRE2_LIBRARY)
    message(FATAL_ERROR "PCRE2 not found: install libpcre2-dev, or configure with -DTRAIL_PCRE2_FROM_SOURCE=ON")
  endif()
  target_include_directories(trail_pcre2 INTERFACE ${PCRE2_INCLUDE_DIR})
  # By name: a static program takes the archive, any other the shared one.
  target_link_libraries(trail_pcre2 INTERFACE pcre2-8)
  target_compile_definitions(trail_pcre2 INTERFACE PCRE2_CODE_UNIT_WIDTH=8)
  return()
endif()

set(source ${TRAIL_PCRE2_SOURCE_DIR}/pcre2)
if(NOT EXISTS ${source}/src/pcre2_compile.c)
  message(STATUS "Fetching PCRE2's source into ${TRAIL_PCRE2_SOURCE_DIR}")
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../tools/pcre2_source.sh ${TRAIL_PCRE2_SOURCE_DIR}
    RESULT_VARIABLE fetched)
  if(NOT fetched EQUAL 0)
    message(FATAL_ERROR "PCRE2's source could not be fetched (tools/pcre2_source.sh)")
  endif()
endif()
enable_language(C)
set(generated ${CMAKE_BINARY_DIR}/pcre2-generated)
configure_file(${source}/src/config.h.generic ${generated}/config.h COPYONLY)
configure_file(${source}/src/pcre2.h.generic ${generated}/pcre2.h COPYONLY)
configure_file(${source}/src/pcre2_chartables.c.dist ${generated}/pcre2_chartables.c COPYONLY)
set(names auto_possess compile config context convert dfa_match error extuni find_bracket jit_compile
  maketables match match_data newline ord2utf pattern_info script_run serialize string_utils study substitute
  substring tables ucd valid_utf xclass)
set(sources ${generated}/pcre2_chartables.c)
foreach(name ${names})
  list(APPEND sources ${source}/src/pcre2_${name}.c)
endforeach()
add_library(trail_pcre2_code STATIC ${sources})
# Someone else's code: built without trail's warning flags (whose -Werror
# would stop on its warnings), and for size: the matching is done by the
# code its JIT writes, which this does not touch, and the program grows by
# less than the library's own size (545 KB against 621 KB of Debian's).
set_property(TARGET trail_pcre2_code PROPERTY COMPILE_OPTIONS -w -Os)
if(TRAIL_STATIC AND NOT APPLE AND NOT MSVC)
  target_compile_options(trail_pcre2_code PRIVATE -ffunction-sections -fdata-sections)
endif()
target_include_directories(trail_pcre2_code PRIVATE ${generated} ${source}/src)
target_compile_definitions(trail_pcre2_code PRIVATE HAVE_CONFIG_H SUPPORT_UNICODE SUPPORT_JIT HAVE_MEMMOVE
  HAVE_STDINT_H HAVE_INTTYPES_H)
target_compile_definitions(trail_pcre2_code PUBLIC PCRE2_CODE_UNIT_WIDTH=8 PCRE2_STATIC)
target_include_directories(trail_pcre2_code INTERFACE ${generated})
target_link_libraries(trail_pcre2 INTERFACE trail_pcre2_code)
