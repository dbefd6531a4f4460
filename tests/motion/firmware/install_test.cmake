# Installs the build into a temporary prefix, checks that the installed plug-ins export no
# test hooks (NM: the binutils nm), then builds and runs the example application against
# it, once through find_package and once through pkg-config.
# LINK_FLAGS: further link flags of the example (a sanitizer build's runtimes).
cmake_minimum_required(VERSION 3.25)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/data ${WORK_DIR}/run)
# The library keeps its registry and settings in these directories, not the user's.
set(env ${CMAKE_COMMAND} -E env QV_DATA_DIR=${WORK_DIR}/data QV_RUNTIME_DIR=${WORK_DIR}/run)

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
foreach(expected include/DrevMotion32/DrevMotion32.h libDrevMotion32.so libQuoMotion.so libqvsim.so bin/qv-machine
                 DrevMotion32Config.cmake DrevMotion32ConfigVersion.cmake DrevMotion32.pc)
  set(found FALSE)
  foreach(file ${installed})
    if(file STREQUAL expected OR file MATCHES "/${expected}$")
      set(found TRUE)
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "not installed: ${expected}\ninstalled: ${installed}")
  endif()
endforeach()

# The installed plug-ins export no test hooks, whatever build they come from.
file(GLOB plugins ${prefix}/*/libQVMCInteractive.so ${prefix}/*/libQVMCCalibration.so)
list(LENGTH plugins installed_plugins)
if(NOT installed_plugins EQUAL 2)
  message(FATAL_ERROR "the two plug-ins are not installed: ${plugins}")
endif()
if(NM)
  foreach(plugin ${plugins})
    run("list the exports of ${plugin}" ${NM} -D --defined-only ${plugin})
    if(run_output MATCHES "[Tt]est[A-Za-z]*Hooks|_testing")
      string(REGEX MATCHALL "[^\n]*[Tt]est[A-Za-z]*Hooks[^\n]*" hooks "${run_output}")
      message(FATAL_ERROR "${plugin} exports test hooks: ${hooks}")
    endif()
  endforeach()
endif()

# The header declares each export itself, readable without the export lists.
file(READ ${prefix}/include/DrevMotion32/DrevMotion32.h header)
if(header MATCHES "DREV_EXPORT|#include \"" OR NOT header MATCHES "int32_t drev_start\\(int32_t board, int32_t resource, int32_t map\\);")
  message(FATAL_ERROR "the installed DrevMotion32.h is not the readable header")
endif()

run("configure the example" ${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${WORK_DIR}/example -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run("build the example" ${CMAKE_COMMAND} --build ${WORK_DIR}/example)
run("run the example" ${env} ${WORK_DIR}/example/board_info)
if(NOT run_output MATCHES "board 1: PCI-H594, type 28")
  message(FATAL_ERROR "unexpected output: ${run_output}")
endif()
# As users run it: through the installed machine service, which the program starts.
run("run the example on the machine service" ${env} QV_MACHINE_HOST=service ${WORK_DIR}/example/board_info)
if(NOT run_output MATCHES "board 1: PCI-H594, type 28")
  message(FATAL_ERROR "unexpected output through the service: ${run_output}")
endif()
run("stop the machine service" ${env} ${prefix}/bin/qv-machine --stop)

find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  file(GLOB_RECURSE pc ${prefix}/*/DrevMotion32.pc)
  get_filename_component(pcdir ${pc} DIRECTORY)
  run("pkg-config" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdir} ${PKG_CONFIG} --cflags --libs DrevMotion32)
  string(STRIP "${run_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run("build with pkg-config" ${C_COMPILER} ${EXAMPLE_DIR}/board_info.c -o ${WORK_DIR}/board_info_pc ${flags} ${link_flags})
  run("run the pkg-config build" ${env} ${WORK_DIR}/board_info_pc)
  if(NOT run_output MATCHES "type 28")
    message(FATAL_ERROR "unexpected output: ${run_output}")
  endif()
endif()
message(STATUS "installed package builds and runs: ${run_output}")
