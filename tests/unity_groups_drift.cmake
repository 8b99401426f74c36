# The unity groups of cmake/UnityGroups.cmake cannot drift from the files. Each
# kind of drift is made alone in a copy of the tree that configures as it is: a
# library file and a test file that no group names, a grouped file and one
# compiled alone renamed without their names, and a file named in two groups.
# Configuring the copy with any one of them must stop (an error, not a warning)
# and name its files. Once the list names them all as they are, the copy must
# configure and compile the renamed file in its group.
#   cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch> -DGENERATOR=<generator> -P unity_groups_drift.cmake
foreach(var SOURCE_DIR WORK_DIR GENERATOR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "unity_groups_drift: ${var} is not set")
  endif()
endforeach()

set(tree ${WORK_DIR}/tree)
set(build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${tree})
file(COPY ${SOURCE_DIR}/CMakeLists.txt ${SOURCE_DIR}/cmake ${SOURCE_DIR}/src DESTINATION ${tree})
file(COPY ${SOURCE_DIR}/tests DESTINATION ${tree} PATTERN fuzz EXCLUDE)

# Replaces each FROM=TO of the copy's list, each FROM found once at least.
set(list_file ${tree}/cmake/UnityGroups.cmake)
file(READ ${list_file} list_as_it_is)
function(edit_list)
  file(READ ${list_file} groups)
  foreach(edit IN LISTS ARGN)
    string(REPLACE "=" ";" edit "${edit}")
    list(GET edit 0 from)
    list(GET edit 1 to)
    string(FIND "${groups}" "${from}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "unity_groups_drift: cmake/UnityGroups.cmake names no ${from}")
    endif()
    string(REPLACE "${from}" "${to}" groups "${groups}")
  endforeach()
  file(WRITE ${list_file} "${groups}")
endfunction()

function(configure_copy result_var output_var)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${build} -G ${GENERATOR} -DORVEL_BENCH=OFF
    RESULT_VARIABLE result
    OUTPUT_VARIABLE out
    ERROR_VARIABLE out)
  # CMake wraps the lines of its messages at spaces; the names hold none.
  string(REGEX REPLACE "[ \n]+" " " out "${out}")
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${out}" PARENT_SCOPE)
endfunction()

# The drifts: what a developer does who forgets the list. Each is made, and
# undone, alone.
set(drifts new_library_file new_test_file grouped_file_renamed alone_file_renamed named_twice)
function(make_drift drift)
  if(drift STREQUAL "new_library_file")
    file(WRITE ${tree}/src/store/site_diary.cpp "namespace orvel {}\n")
  elseif(drift STREQUAL "new_test_file")
    file(WRITE ${tree}/tests/window/site_diary_test.cpp "namespace orvel {}\n")
  elseif(drift STREQUAL "grouped_file_renamed")
    file(RENAME ${tree}/src/core/days.cpp ${tree}/src/core/day_numbers.cpp)
  elseif(drift STREQUAL "alone_file_renamed")
    file(RENAME ${tree}/src/app/cmd/wbs.cpp ${tree}/src/app/cmd/work_breakdown.cpp)
  elseif(drift STREQUAL "named_twice")
    edit_list("\"xer_template.cpp=\"xer.cpp xer_template.cpp")
  endif()
endfunction()
function(undo_drift drift)
  if(drift STREQUAL "new_library_file")
    file(REMOVE ${tree}/src/store/site_diary.cpp)
  elseif(drift STREQUAL "new_test_file")
    file(REMOVE ${tree}/tests/window/site_diary_test.cpp)
  elseif(drift STREQUAL "grouped_file_renamed")
    file(RENAME ${tree}/src/core/day_numbers.cpp ${tree}/src/core/days.cpp)
  elseif(drift STREQUAL "alone_file_renamed")
    file(RENAME ${tree}/src/app/cmd/work_breakdown.cpp ${tree}/src/app/cmd/wbs.cpp)
  elseif(drift STREQUAL "named_twice")
    file(WRITE ${list_file} "${list_as_it_is}")
  endif()
endfunction()
# What configuring must say of each drift.
set(new_library_file_says "src/store/site_diary.cpp is a file of orvel_store that no group names")
set(new_test_file_says
    "tests/window/site_diary_test.cpp is a file of orvel_e2e_tests that no group names")
set(grouped_file_renamed_says "src/core/day_numbers.cpp is a file of orvel_core that no group names"
                              "src/core/days.cpp is not a file of orvel_core")
set(alone_file_renamed_says "src/app/cmd/work_breakdown.cpp is a file of orvel_app that no group names"
                            "src/app/cmd/wbs.cpp is not a file of orvel_app")
set(named_twice_says "src/store/xer.cpp is named twice for orvel_store")

# The copy as it is configures: a drift's copy that does not is stopped by
# the drift.
configure_copy(result out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "unity_groups_drift: the copy as it is does not configure:\n${out}")
endif()

set(faults "")
foreach(drift IN LISTS drifts)
  make_drift(${drift})
  configure_copy(result out)
  undo_drift(${drift})
  set(said "")
  if(result EQUAL 0)
    string(APPEND said "\n  configuring went on")
  endif()
  string(FIND "${out}" "CMake Error" error_at)
  if(error_at EQUAL -1)
    string(APPEND said "\n  configuring reported no error")
  endif()
  foreach(expected IN LISTS ${drift}_says)
    string(FIND "${out}" "${expected}" at)
    if(at EQUAL -1)
      string(APPEND said "\n  configuring did not say: ${expected}")
    endif()
  endforeach()
  if(said)
    string(APPEND faults "\n${drift}:${said}\n  The configure output:\n${out}\n")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "unity_groups_drift: a drift did not stop configuring:${faults}")
endif()

# All of them at once, and the mend the messages ask for: each file named
# once, as it is now.
foreach(drift IN LISTS drifts)
  make_drift(${drift})
endforeach()
edit_list("\"xer.cpp xer_template.cpp=\"xer_template.cpp" "\"audit.cpp=\"audit.cpp site_diary.cpp"
          "window/shell_test.cpp=window/shell_test.cpp window/site_diary_test.cpp"
          " days.cpp= day_numbers.cpp" "cmd/wbs.cpp=cmd/work_breakdown.cpp")

configure_copy(result out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "unity_groups_drift: the mended copy does not configure:\n${out}")
endif()
file(GLOB core_units ${build}/src/core/CMakeFiles/orvel_core.dir/Unity/*.cxx)
set(grouped NO)
foreach(unit IN LISTS core_units)
  file(READ ${unit} text)
  if(text MATCHES "src/core/day_numbers\\.cpp" AND text MATCHES "src/core/base64\\.cpp")
    set(grouped YES)
  endif()
endforeach()
if(NOT grouped)
  message(FATAL_ERROR "unity_groups_drift: the renamed src/core/day_numbers.cpp is not compiled in its group")
endif()
