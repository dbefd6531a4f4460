# Installation of the explorer: `cmake --install <build> --prefix <dir>` puts bin/qv-explorer
# and bin/qv-register, and in lib/ the modules they load (the plug-ins, the KQ controls, the
# settings controls, the explorer's platform layers and resource libraries) beside the
# motion library, each finding the others through $ORIGIN. It then runs qv-register on the
# installed modules, which registers them in the saved registry of the installing user's
# data directory (QV_DATA_DIR). A staged installation (DESTDIR) registers nothing: run
# qv-register on the modules where they finally lie.
include(GNUInstallDirs)

set(qv_explorer_runtime_modules kxhost kxs qvatl qvaxhost qvcom qvcomctl qvdisplay qvexplorerwnd qvgdi qvhtml qvmfc
  qvuser KxKex QvKexRes QvKexResDeu QvKexResFra QvKexResJpn ${QV_EXPLORER_MODULE_TARGETS})
foreach(module ${qv_explorer_runtime_modules})
  # A plug-in of a build with test hooks is installed from its copy without them.
  if(TARGET ${module}_installed)
    set(module ${module}_installed)
  endif()
  set_property(TARGET ${module} PROPERTY INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${module} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endforeach()
foreach(program qv-explorer qv-register)
  set_property(TARGET ${program} PROPERTY INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

string(REPLACE ";" " " qv_explorer_module_words "${QV_EXPLORER_MODULES}")
install(CODE "
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    execute_process(COMMAND \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/qv-register\" ${qv_explorer_module_words}
                    RESULT_VARIABLE qv_registered)
    if(NOT qv_registered EQUAL 0)
      message(FATAL_ERROR \"qv-register could not register the explorer's modules\")
    endif()
  else()
    message(STATUS \"Staged installation: run qv-register ${qv_explorer_module_words} once the files are in place\")
  endif()
")
