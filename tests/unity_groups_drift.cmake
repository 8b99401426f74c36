# The unity groups of cmake/UnityGroups.cmake cannot drift from the files: a
# copy of the tree gains a library file and a test file that no group names, a
# grouped file and one compiled alone are renamed without their names, and a
# file is named in two groups. Configuring the copy must stop and name each of
# them; once the list names them as they are, it must configure and compile the
# renamed file in its group.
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

# The drift: what a developer does who forgets the list.
file(WRITE ${tree}/src/store/site_diary.cpp "namespace orvel {}\n")
file(WRITE ${tree}/tests/window/site_diary_test.cpp "namespace orvel {}\n")
file(RENAME ${tree}/src/core/days.cpp ${tree}/src/core/day_numbers.cpp)
file(RENAME ${tree}/src/app/cmd/wbs.cpp ${tree}/src/app/cmd/work_breakdown.cpp)
edit_list("\"xer_template.cpp=\"xer.cpp xer_template.cpp")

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

configure_copy(result out)
set(faults "")
if(result EQUAL 0)
  string(APPEND faults "\n  configuring the drifted copy succeeded")
endif()
foreach(
  expected IN
  ITEMS "src/store/site_diary.cpp is a file of orvel_store that no group names"
        "tests/window/site_diary_test.cpp is a file of orvel_e2e_tests that no group names"
        "src/core/day_numbers.cpp is a file of orvel_core that no group names"
        "src/core/days.cpp is not a file of orvel_core"
        "src/app/cmd/work_breakdown.cpp is a file of orvel_app that no group names"
        "src/app/cmd/wbs.cpp is not a file of orvel_app"
        "src/store/xer.cpp is named twice for orvel_store")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    string(APPEND faults "\n  configuring did not say: ${expected}")
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "unity_groups_drift:${faults}\nThe configure output:\n${out}")
endif()

# The mend the messages ask for: each file named once, as it is now.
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
