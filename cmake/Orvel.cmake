# Shared helpers for the layer libraries, their tests and embedded files.

set(ORVEL_WARNINGS -Wall -Wextra)
if(ORVEL_WERROR)
  list(APPEND ORVEL_WARNINGS -Werror)
endif()

# orvel_layer(NAME DIR DEPS...): one static library from DIR/*.cpp (tests excluded),
# and one GoogleTest program from DIR/*_test.cpp registered with CTest.
function(orvel_layer name)
  cmake_parse_arguments(L "" "" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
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
    target_compile_options(orvel_${name}_tests PRIVATE ${ORVEL_WARNINGS})
    target_link_libraries(orvel_${name}_tests PRIVATE orvel_${name} ${L_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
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
