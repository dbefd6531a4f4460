# A warning stops only the builds that ask for it to (CMAKE_COMPILE_WARNING_AS_ERROR, as the
# test command and CI set): the project's own settings built alone, as tools/build.sh,
# tools/run-main.sh and CMake on its own build, show it and go on.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DCXX=... -P warnings_test.cmake
foreach(as_error OFF ON)
  set(dir ${WORK_DIR}/${as_error})
  file(REMOVE_RECURSE ${dir})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/tools/warnings -B ${dir}
                          -DDREV_SOURCE_DIR=${SOURCE_DIR} -DCMAKE_CXX_COMPILER=${CXX}
                          -DCMAKE_COMPILE_WARNING_AS_ERROR=${as_error}
                  RESULT_VARIABLE configured OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT configured EQUAL 0)
    message(FATAL_ERROR "the probe did not configure:\n${out}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir} RESULT_VARIABLE built OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT out MATCHES "unused-variable")
    message(FATAL_ERROR "warnings as errors ${as_error}: the warning was not shown:\n${out}")
  endif()
  if(as_error STREQUAL "OFF" AND NOT built EQUAL 0)
    message(FATAL_ERROR "a plain build stopped at a warning:\n${out}")
  endif()
  if(as_error STREQUAL "ON" AND built EQUAL 0)
    message(FATAL_ERROR "a build with warnings as errors went on past a warning:\n${out}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
