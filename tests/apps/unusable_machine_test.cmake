# Runs PROGRAM (the board probe) on machine descriptions that cannot be used: the program
# must not be stopped, board 1 answers -70012 (no such board), and the reason is printed
# once on stderr.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/data ${WORK_DIR}/runtime ${WORK_DIR}/a-directory)
set(ENV{QV_DATA_DIR} ${WORK_DIR}/data)
set(ENV{QV_RUNTIME_DIR} ${WORK_DIR}/runtime)
file(WRITE ${WORK_DIR}/truncated.json "{\"boards\": [")
file(WRITE ${WORK_DIR}/board40.json "{\"boards\": [{\"board\": 40, \"model\": \"pci-h594\"}]}")
# file name | what stderr must say
set(cases
  "missing.json|cannot be read"
  "a-directory|cannot be read"
  "truncated.json|unexpected end"
  "board40.json|board 40 is out of range")
foreach(case ${cases})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 1 reason)
  set(ENV{QV_MACHINE} ${WORK_DIR}/${file})
  execute_process(COMMAND ${PROGRAM} 1 1 RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${file}: the program ended with \"${result}\"\n${out}${err}")
  endif()
  if(NOT out STREQUAL "board 1: type 2989, status register: -70012\nboard 1: type 2989, status register: -70012\n")
    message(FATAL_ERROR "${file}: unexpected answers:\n${out}")
  endif()
  string(REPLACE ";" "," flat "${err}")
  string(REGEX MATCHALL "machine description[^\n]*\n" lines "${flat}")
  list(LENGTH lines count)
  if(NOT count EQUAL 1 OR NOT err MATCHES "${reason}")
    message(FATAL_ERROR "${file}: stderr must tell \"${reason}\" once:\n${err}")
  endif()
endforeach()
