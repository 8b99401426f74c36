# Shared helpers for the layer libraries, their tests and embedded files.

set(ORVEL_WARNINGS -Wall -Wextra)
if(ORVEL_WERROR)
  list(APPEND ORVEL_WARNINGS -Werror)
endif()

# The test programs' own files are compiled unoptimised in a Debug build (the
# sanitizer build the tests run in): optimising them was half the build's time
# and they spend theirs waiting on the libraries, the program and its page,
# which keep the build type's optimisation.
set(ORVEL_TEST_OPTIONS ${ORVEL_WARNINGS} $<$<CONFIG:Debug>:-O0>)

# Precompiled headers: the headers most files of a target read are parsed once
# for the target instead of once for each file (parsing is a third of a
# file's compile time, the test framework and the standard library most of
# it). ORVEL_PCH=OFF builds without them, to check that every file includes
# what it uses.
option(ORVEL_PCH "Precompile the headers most files read" ON)
# CMake marks a precompiled header as a system header, which would silence the
# warnings of this tree's own headers in it; they stay ordinary headers here.
set(CMAKE_PCH_PROLOGUE "")
set(ORVEL_PCH_STD
  <algorithm> <array> <chrono> <cstddef> <cstdint> <cstring> <expected> <functional> <map>
  <memory> <optional> <set> <span> <string> <string_view> <tuple> <unordered_map> <utility>
  <variant> <vector>)
set(ORVEL_PCH_TEST <gtest/gtest.h> <filesystem> <fstream> <mutex> <thread>)

# Unity builds: the files of the layer libraries and of the test programs are
# compiled a group at a time, each group as one translation unit. Most of a
# file's compile time goes to the inline and template code of the headers it
# reads (the standard library, the JSON records, and in a test the test
# framework), which a group generates once instead of once for each file. The
# groups are named in cmake/UnityGroups.cmake, and they are checked against the
# files on every configure: a file of a grouped program or library that no
# group names, or a name there that is no longer a file of it, stops
# configuring with the file's name. ORVEL_UNITY=OFF compiles every file alone,
# to check that each includes what it uses (the names are checked all the same).
option(ORVEL_UNITY "Compile the files of the libraries and test programs in groups" ON)

# orvel_unity_groups(TARGET DIR GROUP... [ALONE FILE...]): each GROUP names
# files under DIR (separated by spaces) that TARGET compiles together, and the
# files after ALONE are those it compiles one by one. The files of a group share
# one translation unit, so the names in their anonymous namespaces must differ.
# Every C++ file of TARGET must be named exactly once, and every name must be a
# file of TARGET: a new file joins a group (or ALONE), a renamed one is renamed
# here too.
function(orvel_unity_groups target dir)
  cmake_parse_arguments(PARSE_ARGV 2 U "" "" "ALONE")
  set(list_file ${PROJECT_SOURCE_DIR}/cmake/UnityGroups.cmake)
  if(NOT TARGET ${target})
    message(SEND_ERROR "${list_file}: there is no program or library ${target}")
    return()
  endif()
  # Every C++ file the target compiles, as a full path, to be ticked off.
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(unnamed "")
  foreach(file IN LISTS sources)
    if(file MATCHES "\\.cpp$" AND NOT file MATCHES "^\\$<")
      cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${source_dir} NORMALIZE)
      list(APPEND unnamed ${file})
    endif()
  endforeach()
  set(named "")
  list(LENGTH U_UNPARSED_ARGUMENTS group_count)
  set(n 0)
  foreach(group IN LISTS U_UNPARSED_ARGUMENTS U_ALONE)
    separate_arguments(files UNIX_COMMAND "${group}")
    list(TRANSFORM files PREPEND ${PROJECT_SOURCE_DIR}/${dir}/)
    foreach(file IN LISTS files)
      cmake_path(NORMAL_PATH file)
      cmake_path(RELATIVE_PATH file BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE shown)
      if(file IN_LIST named)
        message(SEND_ERROR "${list_file}: ${shown} is named twice for ${target}")
      elseif(NOT file IN_LIST unnamed)
        message(SEND_ERROR "${list_file}: ${shown} is not a file of ${target}"
                           " (renamed or removed? name it as it is now, or drop the name)")
      endif()
      list(APPEND named ${file})
      list(REMOVE_ITEM unnamed ${file})
    endforeach()
    if(ORVEL_UNITY AND n LESS group_count)
      set_source_files_properties(${files} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP group${n})
    endif()
    math(EXPR n "${n} + 1")
  endforeach()
  foreach(file IN LISTS unnamed)
    cmake_path(RELATIVE_PATH file BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE shown)
    message(SEND_ERROR "${list_file}: ${shown} is a file of ${target} that no group names:"
                       " add it to one of ${target}'s groups there, or to its ALONE files")
  endforeach()
  if(ORVEL_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  endif()
endfunction()

# orvel_precompile(TARGET HEADERS...): TARGET's files start from one precompiled
# header of the standard headers above and HEADERS (paths under src/, or
# <system> headers).
function(orvel_precompile target)
  if(NOT ORVEL_PCH)
    return()
  endif()
  set(headers ${ORVEL_PCH_STD})
  foreach(h IN LISTS ARGN)
    if(h MATCHES "^<")
      list(APPEND headers ${h})
    else()
      list(APPEND headers ${PROJECT_SOURCE_DIR}/src/${h})
    endif()
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# orvel_layer(NAME DIR DEPS...): one static library from DIR/*.cpp (tests excluded),
# and one GoogleTest program from DIR/*_test.cpp registered with CTest.
# PCH and TEST_PCH name the headers (under src/) most of the library's files and
# most of its tests' files read; they are precompiled for the test program only.
# The library keeps compiling without them: at its optimisation GCC 12 reports
# false bounds warnings from inside the standard library's inlined code once
# that code comes through a precompiled header that is not a system header.
function(orvel_layer name)
  cmake_parse_arguments(L "" "" "DEPS;TEST_DEPS;EXCLUDE;PCH;TEST_PCH" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(REMOVE_ITEM srcs ${tests})
  foreach(ex IN LISTS L_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT srcs)
    # A layer with no code yet still gives a library, so its users link.
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/empty_${name}.cpp "namespace orvel {}\n")
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/empty_${name}.cpp)
  endif()
  add_library(orvel_${name} STATIC ${srcs})
  target_include_directories(orvel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(orvel_${name} PRIVATE ${ORVEL_WARNINGS})
  target_link_libraries(orvel_${name} PUBLIC ${L_DEPS})
  if(tests)
    add_executable(orvel_${name}_tests ${tests})
    target_compile_options(orvel_${name}_tests PRIVATE ${ORVEL_TEST_OPTIONS})
    target_link_libraries(orvel_${name}_tests PRIVATE orvel_${name} ${L_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    orvel_precompile(orvel_${name}_tests ${ORVEL_PCH_TEST} ${L_PCH} ${L_TEST_PCH})
    gtest_discover_tests(orvel_${name}_tests
      DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "TZ=Asia/Kuwait")
  endif()
endfunction()

# orvel_embed(TARGET SYMBOL FILE): links FILE's bytes into TARGET as
#   extern "C" const unsigned char SYMBOL[]; extern "C" const unsigned long SYMBOL_size;
# The bytes are pulled in by the assembler, so large data costs no compile time.
function(orvel_embed target symbol file)
  set(asm ${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.S)
  file(WRITE ${asm}.in
"    .section .rodata
    .global ${symbol}
    .global ${symbol}_size
    .balign 16
${symbol}:
    .incbin \"${file}\"
${symbol}_end:
    .byte 0
    .balign 8
${symbol}_size:
    .quad ${symbol}_end - ${symbol}
    .section .note.GNU-stack,\"\",@progbits
")
  configure_file(${asm}.in ${asm} COPYONLY)
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${file})
  target_sources(${target} PRIVATE ${asm})
endfunction()
