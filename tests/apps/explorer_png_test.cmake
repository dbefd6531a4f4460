# Runs PROGRAM (qv-explorer) as a user runs it on the default machine: --png writes the
# main window's picture (and one per view of the selection) and the program ends with 0; a
# plug-in that cannot load is reported and skipped; an unknown node or bad arguments end
# it with a message and no picture; without --png and without a display it says it runs
# headless and ends with 0.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/data ${WORK_DIR}/runtime)
set(ENV{QV_DATA_DIR} ${WORK_DIR}/data)
set(ENV{QV_RUNTIME_DIR} ${WORK_DIR}/runtime)
set(ENV{QV_REGISTRY} memory)
unset(ENV{QV_MACHINE})
# Always headless, whatever display the machine running the tests has.
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
# arguments (comma separated) | exit code | pictures written | what stderr must say
set(cases
  "--select,Board 1/Interactive,--png,${WORK_DIR}/good|0|yes|"
  "--plugin,KxTestPlugin.kxx,--plugin,KxMissing.kxx,--select,Interactive/Axis 1,--png,${WORK_DIR}/views|0|views|KxMissing"
  "--png,${WORK_DIR}/plain|0|yes|"
  "--select,Board 9,--png,${WORK_DIR}/unknown|1|no|no node \"Board 9\""
  "--select|2|no|usage"
  "--select,Board 1|0|no|running headless")
foreach(case ${cases})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 args)
  list(GET parts 1 expected)
  list(GET parts 2 picture)
  list(LENGTH parts n)
  set(reason "")
  if(n GREATER 3)
    list(GET parts 3 reason)
  endif()
  string(REPLACE "," ";" args "${args}")
  execute_process(COMMAND ${PROGRAM} ${args} RESULT_VARIABLE result ERROR_VARIABLE err TIMEOUT 60)
  if(NOT result EQUAL expected)
    message(FATAL_ERROR "${case}: ended with \"${result}\", not ${expected}\n${err}")
  endif()
  if(reason AND NOT err MATCHES "${reason}")
    message(FATAL_ERROR "${case}: stderr does not say \"${reason}\":\n${err}")
  endif()
  list(GET args -1 dir)
  if(picture MATCHES "yes|views" AND NOT EXISTS ${dir}/explorer.png)
    message(FATAL_ERROR "${case}: no explorer.png in ${dir}")
  endif()
  if(picture STREQUAL "views" AND (NOT EXISTS ${dir}/view-1.png OR NOT EXISTS ${dir}/view-2.png))
    message(FATAL_ERROR "${case}: the axis's two views were not written")
  endif()
  if(picture STREQUAL "no" AND EXISTS ${dir}/explorer.png)
    message(FATAL_ERROR "${case}: a picture was written")
  endif()
endforeach()
