# Runs the explorer (EXPLORER) as a user runs it, headless, with --initialize on board 1's
# Initialization Settings while another program holds the settings database (HOLD:
# settings_hold): Initialize Controller fails with the library's own code for a read that
# timed out and says that the settings are busy; the program ends with 1, never aborted by
# a question nobody can answer, and the database stays as it was. Once free, the same run
# initializes the board.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/data ${WORK_DIR}/runtime)
set(ENV{QV_DATA_DIR} ${WORK_DIR}/data)
set(ENV{QV_RUNTIME_DIR} ${WORK_DIR}/runtime)
set(ENV{QV_REGISTRY} memory)
unset(ENV{QV_MACHINE})
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
set(db ${WORK_DIR}/data/settings.sqlite3)
set(run ${EXPLORER} --initialize --select "Board 1/Initialization Settings")

function(explore what held expected said)
  if(held)
    set(command ${HOLD} ${db} ${run})
  else()
    set(command ${run})
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE result ERROR_VARIABLE err TIMEOUT 120)
  if(NOT result EQUAL expected OR NOT err MATCHES "${said}")
    message(FATAL_ERROR "${what}: the explorer ended with \"${result}\", not ${expected} saying \"${said}\"\n${err}")
  endif()
endfunction()

explore("a fresh machine" FALSE 0 "Board 1: the controller is initialized")
file(READ ${db} before HEX)
explore("the database held" TRUE 1
        "Board 1: Initialize Controller failed: -70136 [^\n]*read function timed out[^\n]*another program holds them")
file(READ ${db} after HEX)
if(NOT before STREQUAL after)
  message(FATAL_ERROR "the database changed while another program held it")
endif()
explore("the database free again" FALSE 0 "Board 1: the controller is initialized")
