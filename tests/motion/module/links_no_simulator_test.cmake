# The installed library links no simulated board: LIBRARY's dynamic section must not name
# the simulated boards' module, which the kernel layer loads only when a machine needs it.
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} RESULT_VARIABLE result OUTPUT_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${LIBRARY}")
endif()
if(NOT out MATCHES "NEEDED")
  message(FATAL_ERROR "no dynamic section read from ${LIBRARY}")
endif()
if(out MATCHES "NEEDED +libqvsim")
  message(FATAL_ERROR "${LIBRARY} links the simulated boards")
endif()
