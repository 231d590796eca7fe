# Run by ctest (through the include file tests/CMakeLists.txt writes for each
# test executable) before it runs anything: lists the executable's tests and
# writes one ctest entry per gtest suite into OUT. A suite runs in one
# process, in its written order; gtest names each test it runs, and a
# failing one by its full name, in the entry's output.
#
# Variables: EXE (the test executable), OUT (the file to write), PREFIX (the
# start of each entry's name: the executable's target name), TREE (core, ui
# or app), LABEL (the entries' ctest label: the area), WORKDIR (the folder
# the tests run in), SELECT (a regular expression on "Suite.Test" that keeps
# only the matching tests; empty keeps all), WRAPPER (a program each entry
# runs the executable through; empty runs it directly).
cmake_minimum_required(VERSION 3.25)

# OUT is written whole under another name and then renamed into place: two
# ctest runs of one build (each lists an executable whose OUT is missing or
# older) may write it at once, and one of them may be reading it meanwhile;
# a reader of a half-written OUT would lose the suites silently.
function(write_entries content)
  string(RANDOM LENGTH 12 ALPHABET 0123456789abcdef tag)
  set(part "${OUT}.${tag}.part")
  file(WRITE "${part}" "${content}")
  file(RENAME "${part}" "${OUT}")
endfunction()

set(ENV{QT_QPA_PLATFORM} offscreen)
execute_process(
  COMMAND "${EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}"
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE listing_result
  TIMEOUT 300)

set(wrapper "")
if(WRAPPER)
  set(wrapper "[==[${WRAPPER}]==] ")
endif()
set(content "# Written by tests/suite_tests.cmake from `${EXE} --gtest_list_tests`.\n")
if(NOT listing_result EQUAL 0)
  # The listing itself failed: one entry runs it again, so the failure and
  # its output show in the test results rather than in a missing suite.
  string(APPEND content
    "add_test([==[${PREFIX}/LISTING_FAILED]==] [==[${EXE}]==] --gtest_list_tests)\n"
    "set_tests_properties([==[${PREFIX}/LISTING_FAILED]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
    " ENVIRONMENT QT_QPA_PLATFORM=offscreen LABELS [==[${LABEL}]==])\n")
  write_entries("${content}")
  return()
endif()

# Comments after a name (the type or value of a parameterised test) go; no
# test or suite name holds a semicolon, so the text splits into a list.
string(REGEX REPLACE "  #[^\n]*" "" listing "${listing}")
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(all_${suite} 0)
    set(kept_${suite} "")
  elseif(suite AND line MATCHES "^  ([^ ]+)$")
    set(test "${CMAKE_MATCH_1}")
    math(EXPR all_${suite} "${all_${suite}} + 1")
    if(NOT SELECT OR "${suite}.${test}" MATCHES "${SELECT}")
      list(APPEND kept_${suite} "${test}")
    endif()
  endif()
endforeach()

foreach(suite IN LISTS suites)
  list(LENGTH kept_${suite} count)
  if(count EQUAL 0)
    continue()
  endif()
  if(count EQUAL all_${suite})
    set(filter "${suite}.*")
  else()
    list(TRANSFORM kept_${suite} PREPEND "${suite}." OUTPUT_VARIABLE names)
    list(JOIN names ":" filter)
  endif()
  set(name "${PREFIX}/${suite}")
  # A suite's share of the run: widget suites take about three times as
  # long per test. ctest starts the costly ones first on a cold run, before
  # it has times of its own; the limit stops a hung test, not a slow one:
  # ten minutes plus a minute a test, about ten times what the slowest
  # suites take on a loaded machine (the three contrast tests of the window
  # took 41 s at load 15 and over six minutes once at load 25).
  if(TREE STREQUAL "core")
    set(cost ${count})
  else()
    math(EXPR cost "${count} * 3")
  endif()
  math(EXPR timeout "600 + 60 * ${count}")
  string(APPEND content
    "add_test([==[${name}]==] ${wrapper}[==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
    " ENVIRONMENT QT_QPA_PLATFORM=offscreen LABELS [==[${LABEL}]==] COST ${cost} TIMEOUT ${timeout})\n")
endforeach()
write_entries("${content}")
