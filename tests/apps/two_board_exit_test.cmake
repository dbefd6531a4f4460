# Runs PROGRAM (the board probe) RUNS times on a machine of a PCI-H594 and an FW-H594,
# whose heartbeat thread runs while the process exits: every run must reach both boards
# and end within a few seconds with 0.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/data ${WORK_DIR}/runtime)
file(WRITE ${WORK_DIR}/machine.json [=[
{"boards": [
  {"board": 1, "model": "pci-h594", "description": "PCI-H594", "params": {"type": 28, "axes": 4}},
  {"board": 2, "model": "fw-h594", "description": "FW-H594", "bus": "1394"}
]}
]=])
set(ENV{QV_MACHINE} ${WORK_DIR}/machine.json)
set(ENV{QV_DATA_DIR} ${WORK_DIR}/data)
set(ENV{QV_RUNTIME_DIR} ${WORK_DIR}/runtime)
foreach(run RANGE 1 ${RUNS})
  execute_process(COMMAND ${PROGRAM} 1 2 RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 10)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "run ${run} ended with \"${result}\"\n${out}${err}")
  endif()
  if(NOT out MATCHES "board 1: type 28, status register: [0-9]+\nboard 2: type 31, status register: [0-9]+\n")
    message(FATAL_ERROR "run ${run} did not reach both boards:\n${out}${err}")
  endif()
endforeach()
