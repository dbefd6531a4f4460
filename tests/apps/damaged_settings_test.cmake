# Runs the main job (DEMO) and the explorer (EXPLORER) as a user runs them, over settings
# databases that another program damaged (DAMAGE: settings_damage):
# - every value of board 1 outside its limits (doubles at 1e308): the main job initialises
#   the board from the defaults and ends where its moves lead; the explorer shows the axis's
#   pages; nothing is said and the file stays;
# - a file that is no database: it is kept as settings.sqlite3.damaged, a new database with
#   the defaults takes its place, the main job and the explorer run as on a fresh machine
#   (the explorer shows the board's axes) and each says so once on standard error.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/data ${WORK_DIR}/runtime)
set(ENV{QV_DATA_DIR} ${WORK_DIR}/data)
set(ENV{QV_RUNTIME_DIR} ${WORK_DIR}/runtime)
set(ENV{QV_REGISTRY} memory)
unset(ENV{QV_MACHINE})
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
set(db ${WORK_DIR}/data/settings.sqlite3)
set(said "QVMCInit: the settings database ${db} was damaged")

# The explorer with the plug-ins on Axis 1 of board 1, its pictures in WORK_DIR/NAME.
function(show name)
  execute_process(COMMAND ${EXPLORER} --plugin QVMCInteractive.kxx --plugin QVMCCalibration.kxx
                  --select "Board 1/Motion Controller 1/Interactive/Axis 1" --png ${WORK_DIR}/${name}
                  RESULT_VARIABLE result ERROR_VARIABLE err TIMEOUT 60)
  if(NOT result EQUAL 0 OR NOT EXISTS ${WORK_DIR}/${name}/view-1.png)
    message(FATAL_ERROR "${name}: the explorer ended with \"${result}\" without the axis's pages\n${err}")
  endif()
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(run_demo name)
  execute_process(COMMAND ${DEMO} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 100)
  if(NOT result EQUAL 0 OR NOT out MATCHES "final positions: 10000 15000 8000 0\n")
    message(FATAL_ERROR "${name}: the main job ended with \"${result}\"\n${out}${err}")
  endif()
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(says_once text what)
  string(FIND "${text}" "${said}" first)
  string(FIND "${text}" "${said}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "${what} did not say once that the database was damaged:\n${text}")
  endif()
endfunction()

# A fresh machine records board 1.
show(fresh)

# Values outside their limits.
execute_process(COMMAND ${DAMAGE} ${db} outside-limits RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the database could not be damaged")
endif()
show(outside)
if(err MATCHES "damaged" OR EXISTS ${db}.damaged)
  message(FATAL_ERROR "the explorer took values outside their limits for a damaged database:\n${err}")
endif()
run_demo("values outside their limits")
if(err MATCHES "damaged" OR EXISTS ${db}.damaged)
  message(FATAL_ERROR "the main job took values outside their limits for a damaged database:\n${err}")
endif()

# No database at all: for the main job, then for the explorer.
execute_process(COMMAND ${DAMAGE} ${db} garbage)
file(READ ${db} garbage HEX)
run_demo("a file that is no database")
says_once("${err}" "the main job")
file(READ ${db}.damaged kept HEX)
if(NOT kept STREQUAL garbage)
  message(FATAL_ERROR "the damaged database was not kept as it was")
endif()
file(REMOVE ${db}.damaged)
execute_process(COMMAND ${DAMAGE} ${db} garbage)
show(garbage)
says_once("${err}" "the explorer")
if(NOT EXISTS ${db}.damaged)
  message(FATAL_ERROR "the damaged database was not kept")
endif()
