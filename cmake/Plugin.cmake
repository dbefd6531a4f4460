# drev_explorer_plugin(NAME name RESOURCES source.qvrc SOURCES ... TEST_HOOKS ... LIBS ...)
# An explorer plug-in: the module lib<name>.so ("<name>.kxx"), MFC-shaped, with its
# resources and hidden symbols, and unloadable (GNU unique symbols would pin it).
#
# Its test hooks (TEST_HOOKS) join it only with DREV_TEST_HOOKS. Then a second module of the
# same name without them, target <name>_installed in installed/lib/, is built from the same
# objects: it is what `cmake --install` puts in place, so an installed plug-in never exports
# an entry point for tests, whichever build it comes from.
function(drev_explorer_plugin)
  cmake_parse_arguments(P "" "NAME;RESOURCES" "SOURCES;TEST_HOOKS;LIBS" ${ARGN})
  set(objects ${P_NAME}_objects)
  add_library(${objects} OBJECT ${P_SOURCES})
  set_target_properties(${objects} PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${objects} PUBLIC ${P_LIBS} qvmfc)
  target_compile_options(${objects} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  drev_resources(${objects} ${P_RESOURCES})
  drev_warnings(${objects})

  set(modules ${P_NAME})
  if(DREV_TEST_HOOKS)
    list(APPEND modules ${P_NAME}_installed)
  endif()
  foreach(module ${modules})
    add_library(${module} SHARED)
    set_target_properties(${module} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_link_libraries(${module} PRIVATE ${objects})
    drev_mfc_module(${module})
    target_compile_options(${module} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
    drev_warnings(${module})
  endforeach()
  if(DREV_TEST_HOOKS)
    target_sources(${P_NAME} PRIVATE ${P_TEST_HOOKS})
    set_target_properties(${P_NAME}_installed PROPERTIES OUTPUT_NAME ${P_NAME}
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/installed/lib)
  endif()
endfunction()
