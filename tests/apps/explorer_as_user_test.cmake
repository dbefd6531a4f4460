# Runs PROGRAM (qv-explorer) as a user runs it from the build tree: a fresh data directory,
# the registry saved there, no registration made for it and the catalogue of plug-ins left
# to the explorer. The first start registers the modules it ships with, initializes the
# board and writes every page of every item of board 1; each page must show every control
# it hosts (none left empty), and the pages of both plug-ins and of the board's
# Initialization Settings must be there. The second start finds everything registered,
# registers nothing more and shows the pages of an axis.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/data ${WORK_DIR}/runtime)
set(ENV{QV_DATA_DIR} ${WORK_DIR}/data)
set(ENV{QV_RUNTIME_DIR} ${WORK_DIR}/runtime)
unset(ENV{QV_REGISTRY})
unset(ENV{QV_MACHINE})
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})

function(run_explorer select pictures out_var err_var)
  execute_process(COMMAND ${PROGRAM} --initialize --select "${select}" --png ${WORK_DIR}/${pictures} --all
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the explorer ended with \"${result}\"\n${out}\n${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
  set(${err_var} "${err}" PARENT_SCOPE)
endfunction()

run_explorer("Board 1" first out err)
foreach(module KqControls QVMotionInitControls QVMCInteractive.kxx QVMCCalibration.kxx)
  if(NOT err MATCHES "registered ${module} ")
    message(FATAL_ERROR "the first start did not register ${module}:\n${err}")
  endif()
endforeach()
if(NOT err MATCHES "Board 1: the controller is initialized")
  message(FATAL_ERROR "Initialize Controller did not succeed:\n${err}")
endif()
if(out MATCHES "could not be made" OR err MATCHES "cannot be created|skipped")
  message(FATAL_ERROR "a page lacks controls or a plug-in did not load:\n${out}\n${err}")
endif()
# page | hosted controls it shows at least
set(pages
  "Interactive/Axis 1 \\[Main\\]|18" "Interactive/Axis 1 \\[Advanced\\]|20" "Interactive/Axis 4 \\[Misc. Plots\\]|1"
  "Interactive/Vector Space 1 \\[Main\\]|5" "Calibration/Servo Tune \\[Main\\]|10"
  "Calibration/Servo Tune \\[Control Loop\\]|10" "Calibration/Servo Tune \\[Static Friction\\]|5"
  "Calibration/Servo Tune \\[Bode\\]|1" "Initialization Settings \\[Device Settings\\]|1"
  "Initialization Settings \\[Control Loop\\]|10" "Initialization Settings \\[Trajectory Parameters\\]|10"
  "Initialization Settings \\[Breakpoint and High-Speed Capture\\]|3")
foreach(page ${pages})
  string(REPLACE "|" ";" parts "${page}")
  list(GET parts 0 name)
  list(GET parts 1 least)
  if(NOT out MATCHES "${name}: ([0-9]+) hosted controls")
    message(FATAL_ERROR "no page \"${name}\" was written:\n${out}")
  endif()
  if(CMAKE_MATCH_1 LESS least)
    message(FATAL_ERROR "\"${name}\" shows ${CMAKE_MATCH_1} hosted controls, not at least ${least}")
  endif()
endforeach()
string(REGEX MATCHALL "[^\n]+\\.png:" written "${out}")
foreach(line ${written})
  string(REGEX REPLACE ":$" "" file "${line}")
  if(NOT EXISTS ${WORK_DIR}/first/${file})
    message(FATAL_ERROR "${file} was reported but not written")
  endif()
endforeach()

# The second start shows a plug-in's pages from what the first registered.
run_explorer("Board 1/Motion Controller 1/Interactive/Axis 1" second out err)
if(err MATCHES "registered")
  message(FATAL_ERROR "the second start registered again:\n${err}")
endif()
if(NOT out MATCHES "Axis 1 \\[Main\\]: ([0-9]+) hosted controls" OR CMAKE_MATCH_1 LESS 18)
  message(FATAL_ERROR "the second start did not show Axis 1's Main page whole:\n${out}\n${err}")
endif()
