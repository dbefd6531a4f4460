# drev_resources(TARGET SOURCE)
# Compiles a module's resource source (tools/qvrc) into the table the module carries.
function(drev_resources target source)
  get_filename_component(src ${source} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND qvrc ${src} -o ${out} -d ${out}.d
    DEPENDS qvrc ${src}
    DEPFILE ${out}.d
    COMMENT "Compiling the resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform)
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "EXECUTABLE")
    # The program hands its table out like a module.
    set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  endif()
endfunction()

# drev_typelib_header(TARGET QVTL HEADER)
# Generates HEADER, the C++ declarations of the type library text QVTL (LIBID, CLSIDs, the
# dual interfaces with their IIDs and member lists), and an interface library TARGET whose
# users include it.
function(drev_typelib_header target qvtl header)
  get_filename_component(src ${qvtl} ABSOLUTE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_include)
  set(out ${dir}/${header})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${src} -DOUT=${out} -P ${PROJECT_SOURCE_DIR}/cmake/TypelibHeader.cmake
    DEPENDS ${src} ${PROJECT_SOURCE_DIR}/cmake/TypelibHeader.cmake
    COMMENT "Declaring the interfaces of ${qvtl}"
    VERBATIM)
  add_custom_target(${target}_generate DEPENDS ${out})
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE ${dir} ${PROJECT_SOURCE_DIR}/platform)
  add_dependencies(${target} ${target}_generate)
endfunction()
