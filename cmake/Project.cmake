# Build settings shared by every folder of the project.

# __FILE__ (in assertions and test failures) names a source by its path in the checkout,
# so that builds of two checkouts compile the same text and a compiler cache serves both.
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
# The files that unity sources (drev_relocatable_unity) include are named from their own
# folder, whether the compiler is given the unity source's absolute path or (through the
# compiler cache) its path from the build directory.
file(RELATIVE_PATH drev_unity_to_source ${CMAKE_BINARY_DIR}/drev_unity ${PROJECT_SOURCE_DIR})
string(REGEX REPLACE "/+$" "" drev_unity_to_source "${drev_unity_to_source}")
add_compile_options(-fmacro-prefix-map=${CMAKE_BINARY_DIR}/drev_unity/${drev_unity_to_source}/=
                    -fmacro-prefix-map=drev_unity/${drev_unity_to_source}/=)

# Warnings are errors only where asked for (CMAKE_COMPILE_WARNING_AS_ERROR, which the test
# command and CI set): a warning one compiler gives and another does not never stops a
# user's own build.
set(DREV_WARNINGS -Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Message-map macros define ProcessWindowMessage, virtual or not, in classes that mark
  # their other overrides.
  list(APPEND DREV_WARNINGS -Wno-inconsistent-missing-override)
endif()

if(DREV_SANITIZE)
  # Light optimisation and line tables keep the sanitizer build quick to compile while
  # its reports still name files and lines.
  add_compile_options(-O1 -g1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # C programs that load our C++ libraries need the C++ part of the runtimes too.
    add_link_options("$<$<LINK_LANGUAGE:C>:-fsanitize-link-c++-runtime;-lstdc++>")
  endif()
endif()

# drev_static_tls(target): the thread-local variables of a library that programs load at run
# time (the MFC- and ATL-shaped layers, the code compiled into plug-ins) go into the process's
# reserve of static TLS, a few bytes each, instead of blocks allocated per thread on first use.
# Done in the sanitizer build only: the leak checker of the clang it is built with takes a
# per-thread block that happens to start 16 bytes into a page for one of glibc's own, reads a
# start and size from the heap's bookkeeping before it and crashes scanning them (by chance,
# as code and allocations shift).
function(drev_static_tls target)
  if(DREV_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -ftls-model=initial-exec)
  endif()
endfunction()
if(DREV_TSAN)
  add_compile_options(-O1 -g1 -fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The sanitizer builds link with lld when it is there: it takes half the CPU time of the
# default linker for the same programs, and these builds link some two hundred.
if(DREV_SANITIZE OR DREV_TSAN)
  find_program(DREV_LLD NAMES ld.lld)
  if(DREV_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Fuzz targets are built in the sanitizer build only. Under clang they run on libFuzzer,
# coverage-guided: every file of the build is instrumented for it, so the libraries under
# test feed the fuzzer their coverage; elsewhere a stand-alone driver feeds them the
# corpus and random inputs.
option(DREV_FUZZ "Build the fuzz targets and run them briefly as tests" ${DREV_SANITIZE})
if(DREV_FUZZ AND DREV_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(drev_libfuzzer_default ON)
else()
  set(drev_libfuzzer_default OFF)
endif()
option(DREV_LIBFUZZER "Build the fuzz targets against libFuzzer (clang only)" ${drev_libfuzzer_default})
if(DREV_LIBFUZZER)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Programs built outside the project (the installed package's example) link the
# sanitizers' runtimes with these flags; a foreign program (the Python interpreter) loads
# a library of the sanitizer build with its shared runtime preloaded.
set(DREV_SANITIZER_LINK_FLAGS "")
set(DREV_SANITIZER_RUNTIME "")
if(DREV_SANITIZE)
  set(DREV_SANITIZER_LINK_FLAGS -fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    list(APPEND DREV_SANITIZER_LINK_FLAGS -fsanitize-link-c++-runtime -lstdc++)
    set(runtime libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
  else()
    set(runtime libasan.so)
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
    OUTPUT_VARIABLE DREV_SANITIZER_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
elseif(DREV_TSAN)
  set(DREV_SANITIZER_LINK_FLAGS -fsanitize=thread)
endif()

# Sanitizer builds register each test binary as one CTest test (a process per test would
# pay the sanitizers' start-up for every case); other builds register test by test.
if(DREV_SANITIZE OR DREV_TSAN)
  set(DREV_TEST_PER_BINARY ON)
else()
  set(DREV_TEST_PER_BINARY OFF)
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
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${DREV_WARNINGS}> $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra>)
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

# drev_relocatable_unity(): called once every target exists, replaces CMake's unity sources
# with our own. CMake's name each file by its absolute path, so the same files built in
# another folder read differently and the compiler cache matches them only after running
# the preprocessor (about half a second each). Ours name each file relative to the unity
# source, which lies in the build tree's drev_unity folder: a clone in another folder built
# into a folder of the same name reads the same bytes, and its compiles come straight from
# the cache. Generated files, files marked SKIP_UNITY_BUILD_INCLUSION and files with compile
# settings of their own are compiled on their own.
function(drev_relocatable_unity)
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  set(dirs ${CMAKE_SOURCE_DIR})
  set(targets)
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    get_property(dir_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND dirs ${subdirs})
    list(APPEND targets ${dir_targets})
  endwhile()
  foreach(target ${targets})
    get_target_property(unity ${target} UNITY_BUILD)
    get_target_property(type ${target} TYPE)
    if(NOT unity OR type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    _drev_unity_target(${target})
  endforeach()
endfunction()

function(_drev_unity_target target)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  get_target_property(batch ${target} UNITY_BUILD_BATCH_SIZE)
  if(NOT sources)
    return()
  endif()
  set(kept)
  set(cxx)
  set(c)
  foreach(source ${sources})
    set(path ${source})
    if(NOT source MATCHES "\\$<" AND NOT IS_ABSOLUTE ${path})
      set(path ${source_dir}/${source})
    endif()
    set(lang)
    if(source MATCHES "\\$<" OR NOT EXISTS ${path})
    elseif(path MATCHES "\\.(cpp|cc|cxx)$")
      set(lang cxx)
    elseif(path MATCHES "\\.c$")
      set(lang c)
    endif()
    if(lang)
      foreach(property GENERATED SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY COMPILE_DEFINITIONS
                       COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
        get_source_file_property(value ${path} DIRECTORY ${source_dir} ${property})
        if(value)
          set(lang)
        endif()
      endforeach()
      get_source_file_property(language ${path} DIRECTORY ${source_dir} LANGUAGE)
      string(TOUPPER "${lang}" expected)
      if(language AND NOT language STREQUAL expected)
        set(lang)
      endif()
    endif()
    if(lang)
      list(APPEND ${lang} ${path})
    else()
      list(APPEND kept ${source})
    endif()
  endforeach()
  set(unity_dir ${CMAKE_BINARY_DIR}/drev_unity)
  set(unity_sources)
  foreach(lang cxx c)
    set(index 0)
    set(count 0)
    set(content "// Generated: files of ${target} compiled as one.\n")
    list(LENGTH ${lang} total)
    set(seen 0)
    foreach(path ${${lang}})
      file(RELATIVE_PATH relative ${unity_dir} ${path})
      string(APPEND content "#include \"${relative}\"\n")
      math(EXPR count "${count} + 1")
      math(EXPR seen "${seen} + 1")
      if((batch GREATER 0 AND count EQUAL batch) OR seen EQUAL total)
        set(file ${unity_dir}/${target}_${index}.${lang})
        # Written only when it changes, so a new configure rebuilds nothing.
        file(CONFIGURE OUTPUT ${file} CONTENT "${content}" @ONLY)
        list(APPEND unity_sources ${file})
        math(EXPR index "${index} + 1")
        set(count 0)
        set(content "// Generated: files of ${target} compiled as one.\n")
      endif()
    endforeach()
  endforeach()
  # What is left compiles file by file, named relative to the checkout on the command line.
  set_property(TARGET ${target} PROPERTY UNITY_BUILD OFF)
  if(unity_sources)
    set_property(TARGET ${target} PROPERTY SOURCES ${unity_sources} ${kept})
  endif()
endfunction()

# drev_test_compile_options(target): test sources of the sanitizer builds compile without
# optimisation, debug information or libFuzzer's coverage instrumentation. Most of a test
# file's compile time goes to those passes, while a test's run time goes to the libraries
# under test, which keep all three; the sanitizers check test code at -O0 as well, and name
# its functions in their reports (the libraries' frames keep file and line).
function(drev_test_compile_options target)
  if(DREV_SANITIZE OR DREV_TSAN)
    target_compile_options(${target} PRIVATE -O0 -g0)
  endif()
  if(DREV_LIBFUZZER)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()

# drev_numeric_compile_options(target): numeric libraries with no fuzz target (the tuning
# mathematics) keep their sanitizers but compile at -O2 without libFuzzer's coverage in the
# sanitizer builds: the tests that tune simulated axes spend most of their time fitting
# recorded steps, which runs about four times slower at -O1 with the coverage callbacks.
function(drev_numeric_compile_options target)
  if(DREV_SANITIZE OR DREV_TSAN)
    target_compile_options(${target} PRIVATE -O2)
  endif()
  if(DREV_LIBFUZZER)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()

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
  drev_test_compile_options(drev_gtest_pch)
  target_link_libraries(drev_gtest_pch PRIVATE GTest::gtest Threads::Threads)
  target_precompile_headers(drev_gtest_pch PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>" "$<$<COMPILE_LANGUAGE:C>:<stddef.h$<ANGLE-R>>")
endfunction()

# Tests keep their data and runtime files in the build tree, their registry in memory and
# their machine in their own process, never in the user's own directories or service. Test binaries run under `env` with these settings
# (as their launcher, which test discovery also uses); other tests take the list as their
# ENVIRONMENT.
set(DREV_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
file(MAKE_DIRECTORY ${DREV_TEST_HOME}/data ${DREV_TEST_HOME}/runtime)
set(DREV_TEST_ENVIRONMENT QV_DATA_DIR=${DREV_TEST_HOME}/data QV_RUNTIME_DIR=${DREV_TEST_HOME}/runtime QV_REGISTRY=memory QV_MACHINE_HOST=process)
function(drev_test_environment target)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "env;${DREV_TEST_ENVIRONMENT}")
endfunction()

# drev_test_paths(target NAME VALUE [NAME VALUE ...]): paths of the checkout or the build
# (generator expressions allowed) that a test uses, as `extern const char NAME[]` declared
# by "test_paths.h". They are defined in a small file of their own, so that no other file
# of the test embeds where the tree lies, and a build of the same files in another folder
# is served by the compiler cache.
function(drev_test_paths target)
  set(declarations "#pragma once\n// Paths of this build (generated).\n")
  set(definitions "#include \"test_paths.h\"\n")
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs name value)
    string(APPEND declarations "extern const char ${name}[];\n")
    string(APPEND definitions "extern const char ${name}[] = \"${value}\";\n")
  endwhile()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths)
  file(CONFIGURE OUTPUT ${dir}/test_paths.h CONTENT "${declarations}" @ONLY)
  file(GENERATE OUTPUT ${dir}/test_paths.cpp CONTENT "${definitions}")
  target_sources(${target} PRIVATE ${dir}/test_paths.cpp)
  set_source_files_properties(${dir}/test_paths.cpp PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  target_include_directories(${target} PRIVATE ${dir})
endfunction()

# The CTest label of the tests defined in the current folder: its top folder under tests/.
function(drev_folder_label out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" label "${rel}")
  set(${out} ${label} PARENT_SCOPE)
endfunction()

# Time limits: a test that hangs fails at its limit instead of holding the run. One test
# case gets DREV_TEST_CASE_TIMEOUT seconds; a whole binary (or shard) run as one test gets
# its COST times 6 plus two minutes, at least five minutes, twice that under ThreadSanitizer.
set(DREV_TEST_CASE_TIMEOUT 120 CACHE STRING "Seconds one GoogleTest case may run as a CTest test")

# Every test has a time limit. add_test is wrapped: at the end of the folder that adds a
# test, a test still without a TIMEOUT stops the configuration, naming it. The arguments
# reach the command each one whole, lists and empty ones included.
function(add_test)
  if(ARGV0 STREQUAL "NAME")
    set(name "${ARGV1}")
  else()
    set(name "${ARGV0}")
  endif()
  set(call "_add_test(")
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE ${last})
    string(APPEND call " [==[${ARGV${i}}]==]")
  endforeach()
  cmake_language(EVAL CODE "${call})")
  cmake_language(EVAL CODE "cmake_language(DEFER CALL drev_require_time_limit [==[${name}]==])")
endfunction()

function(drev_require_time_limit name)
  get_test_property("${name}" TIMEOUT limit)
  if(NOT limit)
    message(FATAL_ERROR "Test ${name} (${CMAKE_CURRENT_SOURCE_DIR}) has no time limit: give it a TIMEOUT")
  endif()
endfunction()

# drev_test(NAME name SOURCES ... LIBS ... [LABELS ...] [SHARDS n] [COST seconds] [TIMEOUT seconds])
# One GoogleTest binary. Registered with CTest test by test, or as one test per binary
# (DREV_TEST_PER_BINARY), split into n GoogleTest shards run side by side when SHARDS is
# given. Labels: the folder under tests/ and LABELS. COST, the binary's rough run time
# under the sanitizers, makes a parallel CTest start it before the short ones (CTest runs
# tests in falling cost when it has no times of its own yet, as in a fresh clone), so that
# a long binary does not run alone at the end. TIMEOUT replaces the binary's time limit.
function(drev_test)
  cmake_parse_arguments(T "" "NAME;SHARDS;COST;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  drev_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  drev_gtest_pch_target()
  set_target_properties(${T_NAME} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  drev_test_compile_options(${T_NAME})
  target_precompile_headers(${T_NAME} REUSE_FROM drev_gtest_pch)
  # C files (checks that headers compile as C) take no GoogleTest header.
  set(c_sources ${T_SOURCES})
  list(FILTER c_sources INCLUDE REGEX "\\.c$")
  if(c_sources)
    set_source_files_properties(${c_sources} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
  drev_test_environment(${T_NAME})
  drev_folder_label(folder)
  set(labels ${folder} ${T_LABELS})
  if(T_TIMEOUT)
    set(binary_timeout ${T_TIMEOUT})
  else()
    set(binary_timeout 300)
    if(T_COST)
      math(EXPR binary_timeout "${T_COST} * 6 + 120")
      if(binary_timeout LESS 300)
        set(binary_timeout 300)
      endif()
    endif()
    if(DREV_TSAN)
      math(EXPR binary_timeout "${binary_timeout} * 2")
    endif()
  endif()
  if(NOT DREV_TEST_PER_BINARY)
    include(GoogleTest)
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60)
    # The labels and the time limit reach each case the binary lists when it is built (or the
    # binary's stand-in until then) from a file CTest reads after that list. Given to
    # gtest_discover_tests, a second label would take the time limit's place.
    set(properties "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake")
    file(CONFIGURE OUTPUT "${properties}" @ONLY CONTENT
"if(@T_NAME@_TESTS)
  set_tests_properties(\${@T_NAME@_TESTS} PROPERTIES LABELS [==[@labels@]==] TIMEOUT @DREV_TEST_CASE_TIMEOUT@)
elseif(NOT DEFINED @T_NAME@_TESTS)
  set_tests_properties(@T_NAME@_NOT_BUILT PROPERTIES LABELS [==[@labels@]==] TIMEOUT @DREV_TEST_CASE_TIMEOUT@)
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${properties}")
  elseif(T_SHARDS)
    math(EXPR last "${T_SHARDS} - 1")
    foreach(i RANGE ${last})
      add_test(NAME ${T_NAME}:${i} COMMAND ${T_NAME})
      set_tests_properties(${T_NAME}:${i} PROPERTIES LABELS "${labels}" TIMEOUT ${binary_timeout}
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${i}")
      if(T_COST)
        math(EXPR shard_cost "${T_COST} / ${T_SHARDS} + 1")
        set_tests_properties(${T_NAME}:${i} PROPERTIES COST ${shard_cost})
      endif()
    endforeach()
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${labels}" TIMEOUT ${binary_timeout})
    if(T_COST)
      set_tests_properties(${T_NAME} PROPERTIES COST ${T_COST})
    endif()
  endif()
endfunction()

# Each fuzz target runs this long as a test: a few seconds from its corpus in CI; longer
# runs are a cache setting away (-DDREV_FUZZ_SECONDS=600).
set(DREV_FUZZ_SECONDS 3 CACHE STRING "Seconds each fuzz target runs as a test")

# drev_fuzz(NAME name SOURCES ... LIBS ... [INCLUDES ...] [SECONDS n])
# A fuzz target defines LLVMFuzzerTestOneInput; its corpus is kept in corpus/<name>/ next
# to it. With DREV_LIBFUZZER it links libFuzzer, which starts from that corpus and keeps
# what it finds in the build directory; otherwise it links a small driver that replays the
# corpus, then random inputs. Either way CTest runs it for a few seconds under the "fuzz"
# label. Nothing is built without DREV_FUZZ.
function(drev_fuzz)
  cmake_parse_arguments(F "" "NAME;SECONDS" "SOURCES;LIBS;INCLUDES" ${ARGN})
  if(NOT DREV_FUZZ)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS ${DREV_FUZZ_SECONDS})
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  drev_warnings(${F_NAME})
  drev_test_environment(${F_NAME})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS} Threads::Threads)
  if(F_INCLUDES)
    target_include_directories(${F_NAME} PRIVATE ${F_INCLUDES})
  endif()
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${F_NAME})
  if(NOT EXISTS ${corpus})
    set(corpus "")  # a new target starts without one
  endif()
  if(DREV_LIBFUZZER)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    # The first directory receives the inputs that reach new code; the kept corpus is read only.
    set(found ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}.found)
    file(MAKE_DIRECTORY ${found})
    add_test(NAME ${F_NAME} COMMAND ${F_NAME} -max_total_time=${F_SECONDS} -timeout=30 -print_final_stats=1
      -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}- ${found} ${corpus})
  else()
    target_link_libraries(${F_NAME} PRIVATE drev_fuzz_driver)
    add_test(NAME ${F_NAME} COMMAND ${F_NAME} --seconds ${F_SECONDS} ${corpus})
  endif()
  drev_folder_label(folder)
  set_tests_properties(${F_NAME} PROPERTIES LABELS "${folder};fuzz" TIMEOUT 600)
endfunction()

# drev_direct_calls(target): the libraries every board request goes through (the motion
# library, the kernel layer, the driver) call other libraries' functions through their
# GOT entries rather than PLT stubs, and the kernel routines a library exports bind to
# their own definitions inside it, so that the compiler may inline them there.
function(drev_direct_calls target)
  target_compile_options(${target} PRIVATE -fno-plt -fno-semantic-interposition)
endfunction()
