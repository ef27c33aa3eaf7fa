# Helpers shared by every module's CMakeLists.txt.
#
#   tessel_library(name [STATIC] SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#     (STATIC: always an archive, for libraries that reference each other)
#   tessel_program(name SOURCES ... [DEPS ...])
#   tessel_test(name LABELS product [system] SOURCES ... [DEPS ...])
#   tessel_fuzz(name SOURCES ... [DEPS ...] CORPUS dir [DICT file] [RUNS n])
#   tessel_fuzz_dict(file TARGETS name ...)
#   tessel_bench(name SOURCES ... [DEPS ...])

include(CMakeParseArguments)

function(tessel_library name)
  cmake_parse_arguments(A "STATIC" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(A_STATIC)
    set(type STATIC)
  else()
    set(type ${TESSEL_LIBRARY_TYPE})
  endif()
  add_library(${name} ${type} ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  # What links the library links its private dependencies too, as it would
  # an archive's: tests reach into them.
  foreach(dep ${A_PRIVATE_DEPS})
    target_link_libraries(${name} INTERFACE "$<LINK_ONLY:${dep}>")
  endforeach()
endfunction()

function(tessel_program name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
endfunction()

function(tessel_test name)
  if(NOT TESSEL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_DEPS} tessel_test_main GTest::gtest GTest::gmock)
  # GoogleTest once per program, whatever its libraries bring.
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${name}> -P ${PROJECT_SOURCE_DIR}/cmake/GoogleTestOnce.cmake
    VERBATIM)
  if(TESSEL_FUZZ_COVERAGE)
    # A test program is never fuzzed: the code it tests carries the coverage
    # counters, and its own files, most of the build's objects, go without.
    target_compile_options(${name} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  if(NOT "system" IN_LIST A_LABELS)
    # A unit-test program runs whole, its cases in one process in an order
    # shuffled anew each run (GoogleTest prints the seed; rerun a failure
    # with --gtest_shuffle --gtest_random_seed=N): what one case leaves
    # behind meets the others, as it would in a daemon that runs for days.
    add_test(NAME ${name} COMMAND ${name} --gtest_shuffle)
    # A whole program is one long test: started first (CTest runs the
    # costliest first when it has no timings yet), it runs beside the
    # system cases instead of after them.
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT 900 COST 1000)
    return()
  endif()
  # Each case of a system test runs in its own process (they start daemons
  # and servers), and the test main gives every process a fresh
  # TESSEL_ROOT, so cases never share files.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT ${A_TIMEOUT})
  # Discovery flattens list-valued properties, so the labels are set by a
  # script of our own that CTest runs after the discovered tests are known.
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${labels_file}
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${A_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()

# Every fuzz target, built by `ninja tessel_fuzz_targets`.
if(TESSEL_BUILD_FUZZ AND TESSEL_BUILD_TESTS)
  add_custom_target(tessel_fuzz_targets)
endif()

# tessel_fuzz(name SOURCES ... [DEPS ...] CORPUS dir [DICT file] [RUNS n])
# A libFuzzer target with its seed corpus and, where keywords of the format
# help the mutator, its dictionary. <build>/fuzz/<name>.target describes it
# to scripts/fuzz-run.sh, which CTest (RUNS inputs, default 20000) and
# `./run.sh fuzz` run it through.
function(tessel_fuzz name)
  if(NOT TESSEL_BUILD_FUZZ OR NOT TESSEL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "CORPUS;RUNS;DICT" "SOURCES;DEPS" ${ARGN})
  if(NOT A_RUNS)
    set(A_RUNS ${TESSEL_FUZZ_RUNS})
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  add_dependencies(tessel_fuzz_targets ${name})
  if(A_DICT)
    tessel_fuzz_dict(${A_DICT} TARGETS ${name})
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(libfuzzer 1)
  else()
    # Without libFuzzer the target still runs every seed through the parser.
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/platform/testing/fuzz_driver.cpp)
    set(libfuzzer 0)
  endif()
  # The dictionary is read at generation time, so a module may name it after
  # making its targets (tessel_fuzz_dict).
  set(described ${CMAKE_BINARY_DIR}/fuzz/${name}.target)
  file(GENERATE OUTPUT ${described} CONTENT
    "exe=$<TARGET_FILE:${name}>\ncorpus=${A_CORPUS}\ndict=$<TARGET_PROPERTY:${name},TESSEL_FUZZ_DICT>\nlibfuzzer=${libfuzzer}\n")
  add_test(NAME fuzz.${name}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz-run.sh ${described}
            --runs ${A_RUNS} --seconds ${TESSEL_FUZZ_SECONDS} --seed 1)
  set_tests_properties(fuzz.${name} PROPERTIES LABELS "fuzz" TIMEOUT 180)
endfunction()

# tessel_fuzz_dict(file TARGETS name ...)
# Gives fuzz targets made elsewhere (by a module's glob) a dictionary; one
# file serves every target that reads the same format.
function(tessel_fuzz_dict file)
  cmake_parse_arguments(A "" "" "TARGETS" ${ARGN})
  get_filename_component(path ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "fuzz dictionary ${path} does not exist")
  endif()
  foreach(t ${A_TARGETS})
    if(TARGET ${t})
      set_property(TARGET ${t} PROPERTY TESSEL_FUZZ_DICT ${path})
    endif()
  endforeach()
endfunction()

function(tessel_bench name)
  if(NOT TESSEL_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # Benchmarks run from any directory: data of the tree is found from here.
  target_compile_definitions(${name} PRIVATE TESSEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${A_DEPS} tessel_bench_main benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# Every shipped launch description, as one target that wardend depends on.
add_custom_target(tessel_launch_daemons)

# tessel_launch_daemon(<plist file>)
# Ships a launch description with the build: copied at build time into
# ${CMAKE_BINARY_DIR}/share/tessel/LaunchDaemons, where wardend reads the
# platform's own descriptions (a name declared in a description under
# <TESSEL_ROOT>/System/Library/LaunchDaemons wins over a shipped one).
function(tessel_launch_daemon plist)
  get_filename_component(source ${plist} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(file ${source} NAME)
  set(dir ${CMAKE_BINARY_DIR}/share/tessel/LaunchDaemons)
  set(output ${dir}/${file})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source} ${output}
    DEPENDS ${source}
    COMMENT "Shipping launch description ${file}")
  string(MAKE_C_IDENTIFIER "launch_daemon_${file}" target)
  add_custom_target(${target} ALL DEPENDS ${output})
  add_dependencies(tessel_launch_daemons ${target})
endfunction()
