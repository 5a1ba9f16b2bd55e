# Run at build time, after a test program links: lists its tests and writes
# one CTest test per test suite, "<prefix>.<label>.<Suite>", which runs that suite's
# tests in one process. Variables: EXE, PREFIX, LABEL, WORKDIR, TIMEOUT, OUT.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 LSAN_OPTIONS=detect_leaks=0
          "${EXE}" --gtest_list_tests --gtest_also_run_disabled_tests
  WORKING_DIRECTORY "${WORKDIR}"
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE rc
  TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${EXE} failed (${rc}):\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
set(count 0)
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end in '.', perhaps followed
  # by a comment naming a type parameter; test lines are indented.
  if(line MATCHES "^([^ #]+)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    set(name "${PREFIX}.${LABEL}.${suite}")
    string(APPEND content
      "add_test([==[${name}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==] --gtest_also_run_disabled_tests)\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==] "
      "LABELS ${LABEL} TIMEOUT ${TIMEOUT} SKIP_RETURN_CODE 77)\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${EXE} lists no tests:\n${listing}")
endif()
# Rewritten only when it changes, so that CTest's own files stay put.
set(tmp "${OUT}.new")
file(WRITE "${tmp}" "${content}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${tmp}" "${OUT}")
file(REMOVE "${tmp}")
