# Helpers shared by every module's CMakeLists.txt.
#
#   tessel_library(name SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#   tessel_program(name SOURCES ... [DEPS ...])
#   tessel_test(name LABELS product [system] SOURCES ... [DEPS ...])
#   tessel_fuzz(name SOURCES ... [DEPS ...] CORPUS dir [RUNS n])
#   tessel_bench(name SOURCES ... [DEPS ...])

include(CMakeParseArguments)

function(tessel_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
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
  # Each test case runs in its own process, and the test main gives every
  # process a fresh TESSEL_ROOT, so cases never share files.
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

function(tessel_fuzz name)
  if(NOT TESSEL_BUILD_FUZZ OR NOT TESSEL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "CORPUS;RUNS" "SOURCES;DEPS" ${ARGN})
  if(NOT A_RUNS)
    set(A_RUNS 20000)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(scratch ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
    file(MAKE_DIRECTORY ${scratch})
    # New inputs go to the scratch directory, never into the seed corpus.
    add_test(NAME fuzz.${name}
      COMMAND ${PROJECT_SOURCE_DIR}/cmake/in-fresh-root.sh $<TARGET_FILE:${name}>
              -runs=${A_RUNS} -max_total_time=60 -timeout=10 ${scratch} ${A_CORPUS})
  else()
    # Without libFuzzer the target still runs every seed through the parser.
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/platform/testing/fuzz_driver.cpp)
    add_test(NAME fuzz.${name} COMMAND ${PROJECT_SOURCE_DIR}/cmake/in-fresh-root.sh $<TARGET_FILE:${name}> ${A_CORPUS})
  endif()
  set_tests_properties(fuzz.${name} PROPERTIES LABELS "fuzz" TIMEOUT 180)
endfunction()

function(tessel_bench name)
  if(NOT TESSEL_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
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
