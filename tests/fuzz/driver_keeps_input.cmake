# The bounded driver leaves the input that stopped its run in the test
# output folder, and nothing after a run without a fault.
#   cmake -D DRIVER=<driver with driver_stop_target.cpp> -D WORK=<scratch> -P ...
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/seeds)
# Seeds run in the order of their names: b stops the run before c.
file(WRITE ${WORK}/seeds/a "runs through")
file(WRITE ${WORK}/seeds/b "stop: kept")
file(WRITE ${WORK}/seeds/c "stop: never run")
get_filename_component(name ${DRIVER} NAME)
set(kept ${WORK}/out/fuzz/${name}.input)

execute_process(COMMAND ${CMAKE_COMMAND} -E env QV_TEST_OUTPUT=${WORK}/out ${DRIVER} ${WORK}/seeds 50
                RESULT_VARIABLE rc TIMEOUT 120)
if(rc EQUAL 0)
  message(FATAL_ERROR "the run went on past the input that stops it")
endif()
if(NOT EXISTS ${kept})
  message(FATAL_ERROR "the stopped run left no input in ${kept} (${rc})")
endif()
file(READ ${kept} got)
if(NOT got STREQUAL "stop: kept")
  message(FATAL_ERROR "the stopped run left '${got}', not the input that stopped it")
endif()

file(REMOVE ${WORK}/seeds/b ${WORK}/seeds/c)
execute_process(COMMAND ${CMAKE_COMMAND} -E env QV_TEST_OUTPUT=${WORK}/out ${DRIVER} ${WORK}/seeds 50
                RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a run without a stopping input failed (${rc})")
endif()
if(EXISTS ${kept})
  message(FATAL_ERROR "a run without a fault left ${kept}")
endif()
