# Build settings shared by every folder of the project.

set(DREV_WARNINGS -Wall -Wextra -Werror)

if(DREV_SANITIZE)
  # Light optimisation and line tables keep the sanitizer build quick to compile while
  # its reports still name files and lines.
  add_compile_options(-O1 -g1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(DREV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Adds every immediate subdirectory of DIR that has a CMakeLists.txt, in name order.
function(drev_add_subdirectories dir)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# Applies the project's warning set to one of our own targets.
function(drev_warnings target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${DREV_WARNINGS}> $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Werror>)
endfunction()

# Unity (jumbo) builds: each target's sources are compiled a few files at a time, so
# file-local names must be unique across the files of one target.
# -DCMAKE_UNITY_BUILD=OFF turns it off for a build directory.
if(NOT DEFINED CMAKE_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
endif()
if(NOT DEFINED CMAKE_UNITY_BUILD_BATCH_SIZE)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
endif()

# GoogleTest's header is the bulk of every test file's compile time: it is precompiled
# once, by this object library, and every test binary reuses that header.
function(drev_gtest_pch_target)
  if(TARGET drev_gtest_pch)
    return()
  endif()
  # The C file gives C a header of its own (test binaries with C files need one to
  # reuse from); those C files skip it.
  add_library(drev_gtest_pch OBJECT ${PROJECT_SOURCE_DIR}/tests/support/gtest_pch.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/gtest_pch.c)
  # Test binaries and this library must compile with the same code-generation flags.
  set_target_properties(drev_gtest_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_link_libraries(drev_gtest_pch PRIVATE GTest::gtest Threads::Threads)
  target_precompile_headers(drev_gtest_pch PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>" "$<$<COMPILE_LANGUAGE:C>:<stddef.h$<ANGLE-R>>")
endfunction()

# Tests keep their data and runtime files in the build tree and their registry in memory,
# never in the user's own directories. Test binaries run under `env` with these settings
# (as their launcher, which test discovery also uses); other tests take the list as their
# ENVIRONMENT.
set(DREV_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
file(MAKE_DIRECTORY ${DREV_TEST_HOME}/data ${DREV_TEST_HOME}/runtime)
set(DREV_TEST_ENVIRONMENT QV_DATA_DIR=${DREV_TEST_HOME}/data QV_RUNTIME_DIR=${DREV_TEST_HOME}/runtime QV_REGISTRY=memory)
function(drev_test_environment target)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "env;${DREV_TEST_ENVIRONMENT}")
endfunction()

# drev_test(NAME name SOURCES ... LIBS ... [LABELS ...])
# One GoogleTest binary, registered with CTest test by test.
function(drev_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  drev_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  drev_gtest_pch_target()
  set_target_properties(${T_NAME} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_precompile_headers(${T_NAME} REUSE_FROM drev_gtest_pch)
  # C files (checks that headers compile as C) take no GoogleTest header.
  set(c_sources ${T_SOURCES})
  list(FILTER c_sources INCLUDE REGEX "\\.c$")
  if(c_sources)
    set_source_files_properties(${c_sources} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
  drev_test_environment(${T_NAME})
  include(GoogleTest)
  if(T_LABELS)
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
  else()
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# drev_fuzz(NAME name SOURCES ... LIBS ... [SECONDS n])
# A fuzz target defines LLVMFuzzerTestOneInput. With DREV_LIBFUZZER it links libFuzzer;
# otherwise it links a small driver that replays random inputs for a bounded time.
# Either way CTest runs it briefly under the "fuzz" label.
function(drev_fuzz)
  cmake_parse_arguments(F "" "NAME;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 10)
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  drev_warnings(${F_NAME})
  drev_test_environment(${F_NAME})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS} Threads::Threads)
  if(DREV_LIBFUZZER)
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    add_test(NAME ${F_NAME} COMMAND ${F_NAME} -max_total_time=${F_SECONDS})
  else()
    target_link_libraries(${F_NAME} PRIVATE drev_fuzz_driver)
    add_test(NAME ${F_NAME} COMMAND ${F_NAME} --seconds ${F_SECONDS})
  endif()
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()
