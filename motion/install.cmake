# Installation of the motion library: `cmake --install <build> --prefix <dir>` puts
#   lib/libDrevMotion32.so and the modules it loads (platform layers, board driver,
#       simulated boards, settings store), each finding the others through $ORIGIN;
#   include/DrevMotion32/DrevMotion32.h, generated from the export list and error table;
#   lib/cmake/DrevMotion32/ (find_package(DrevMotion32), target DrevMotion32::DrevMotion32);
#   lib/pkgconfig/DrevMotion32.pc.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(drev_install_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/DrevMotion32)
set(drev_install_includedir ${CMAKE_INSTALL_INCLUDEDIR}/DrevMotion32)

# The library finds its modules in its own directory: the kernel layer loads the board
# driver and the settings store from there.
set(drev_runtime_modules qvcore qvwin32 qvkernel qvdrvif qvsim QuoMotion QVMCInit)
foreach(module DrevMotion32 ${drev_runtime_modules})
  if(TARGET ${module})
    set_property(TARGET ${module} PROPERTY INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${module} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endforeach()

# The installed header is generated from the export list and the error table: one file
# that declares every export with its parameters, readable without the lists.
file(GLOB drev_header_lists ${CMAKE_CURRENT_SOURCE_DIR}/include/*.inc ${CMAKE_CURRENT_SOURCE_DIR}/include/exports/*.inc
  ${PROJECT_SOURCE_DIR}/constants/*.inc)
set(drev_readable_header ${CMAKE_CURRENT_BINARY_DIR}/readable/DrevMotion32.h)
add_custom_command(OUTPUT ${drev_readable_header}
  COMMAND ${CMAKE_COMMAND} -DINCLUDE_DIR=${CMAKE_CURRENT_SOURCE_DIR}/include
          -DCONSTANTS_DIR=${PROJECT_SOURCE_DIR}/constants -DOUTPUT=${drev_readable_header}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/install/readable_header.cmake
  DEPENDS ${drev_header_lists} ${CMAKE_CURRENT_SOURCE_DIR}/include/drev_objects.h
          ${CMAKE_CURRENT_SOURCE_DIR}/install/readable_header.cmake
  COMMENT "Generating the installed DrevMotion32.h")
add_custom_target(drev_readable_header ALL DEPENDS ${drev_readable_header})
install(FILES ${drev_readable_header} DESTINATION ${drev_install_includedir})

# The package configuration declares the imported library itself: an exported target
# would carry the library's private module links into every program.
configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/install/DrevMotion32Config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/DrevMotion32Config.cmake INSTALL_DESTINATION ${drev_install_cmakedir}
  PATH_VARS drev_install_includedir CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/DrevMotion32ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/DrevMotion32Config.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/DrevMotion32ConfigVersion.cmake DESTINATION ${drev_install_cmakedir})

# The package file names the prefix relative to its own place, so the tree can be moved.
file(RELATIVE_PATH drev_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/install/DrevMotion32.pc.in ${CMAKE_CURRENT_BINARY_DIR}/DrevMotion32.pc
  @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/DrevMotion32.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
