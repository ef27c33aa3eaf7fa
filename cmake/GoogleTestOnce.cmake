# Run after a test program is linked (cmake -DPROGRAM=<file> -P this file):
# fails, and removes the program, when GoogleTest is in it more than once,
# that is when more than one of the program and the shared objects it loads
# defines GoogleTest's own code. Two copies keep two registries of tests and
# two sets of flags: a case registered with one is never run by the other,
# and --gtest_filter or --gtest_shuffle reach only half of the program.
if(NOT PROGRAM)
  message(FATAL_ERROR "GoogleTestOnce.cmake: PROGRAM is not set")
endif()
# A function of gtest.cc that no header defines: only a copy of the library
# has it.
set(marker "_ZN7testing8UnitTest11GetInstanceEv")

execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE loaded RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd cannot read ${PROGRAM}")
endif()
string(REGEX MATCHALL "=> /[^ \t\n]+" objects "${loaded}")
list(TRANSFORM objects REPLACE "^=> " "")

set(copies)
foreach(file ${PROGRAM} ${objects})
  if(file STREQUAL PROGRAM)
    set(table "")
  else()
    set(table "--dynamic")
  endif()
  execute_process(COMMAND nm --defined-only ${table} ${file}
                  COMMAND grep -c " [TtW] ${marker}$"
                  OUTPUT_VARIABLE n OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(n GREATER 0)
    list(APPEND copies ${file})
  endif()
endforeach()

list(LENGTH copies count)
if(count GREATER 1)
  file(REMOVE ${PROGRAM})
  list(JOIN copies "\n  " where)
  message(FATAL_ERROR "${PROGRAM} has GoogleTest ${count} times, in:\n  ${where}\n"
                      "Link GoogleTest into one of them only.")
endif()
