# Read by CTest after the discovered tests. CTest starts the costliest tests
# first, so that the short ones fill the cores around them rather than leaving
# a long one to run alone at the end; with no timings of its own yet (a clean
# clone) it goes by these.
foreach(test IN LISTS orvel_e2e_tests_TESTS)
  # Each window share runs its part of the window tests in a program of its own.
  if(test MATCHES "^Shares/WindowShare\\.")
    set_tests_properties("${test}" PROPERTIES COST 60)
  endif()
  # The share of the window tests timed against a click runs alone.
  if(test MATCHES "^Shares/WindowShare\\.WindowUnderXvfb/12$")
    set_tests_properties("${test}" PROPERTIES RUN_SERIAL TRUE)
  endif()
endforeach()
