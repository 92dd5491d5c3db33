# Helpers that give every library, program and test the same settings.

set(QORVA_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

function(_qorva_common target)
  target_compile_options(${target} PRIVATE ${QORVA_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${target} PUBLIC SPDLOG_FMT_EXTERNAL BOOST_ASIO_NO_DEPRECATED)
endfunction()

# The heavy, stable outside headers most .cpp files use (cmake/pch_common.hpp,
# and GoogleTest's for tests) reach every source that asks for them in one of
# two ways. By default they are included as text: sources are compiled in
# unity batches, where a precompiled header saved next to nothing, and a .gch
# file differs from one build to the next, so ccache could never reuse an
# object made with one in another clone (CI's fresh clone of the machine a
# session built on recompiled every source). With QORVA_PRECOMPILED_HEADERS
# they are precompiled once, here, and every library reuses that one copy (a
# copy per library cost a minute of CPU and 120 MB of disk each); extra -D
# flags of a library do not spoil the reuse as long as the headers never
# look at them.
#
# Which way is chosen when the build folder is first configured: as text when
# the compiler cache can serve this build (ccache found, not turned off with
# CCACHE_DISABLE, already holding objects), precompiled when it cannot (no
# ccache, turned off, or an empty cache, as on a fresh CI machine): a whole
# build then compiles every source, and reading the headers once per program
# instead of once per unity batch saves about a quarter of a test batch's
# processor time. -DQORVA_PRECOMPILED_HEADERS=ON|OFF overrides the choice.
set(_qorva_cache_serves OFF)
if(QORVA_CCACHE AND NOT "$ENV{CCACHE_DISABLE}")
  execute_process(COMMAND ${QORVA_CCACHE} --print-stats
    OUTPUT_VARIABLE _qorva_cache_stats RESULT_VARIABLE _qorva_cache_result ERROR_QUIET)
  if(NOT _qorva_cache_result EQUAL 0)
    # An older ccache without the statistics: assume it may serve.
    set(_qorva_cache_serves ON)
  elseif(_qorva_cache_stats MATCHES "files_in_cache[ \t]+([0-9]+)" AND CMAKE_MATCH_1 GREATER 0)
    set(_qorva_cache_serves ON)
  endif()
endif()
if(_qorva_cache_serves)
  set(_qorva_pch_default OFF)
else()
  set(_qorva_pch_default ON)
endif()
option(QORVA_PRECOMPILED_HEADERS "Precompile the shared outside headers instead of including them as text" ${_qorva_pch_default})
message(STATUS "Shared outside headers precompiled: ${QORVA_PRECOMPILED_HEADERS}")
add_library(qorva_pch STATIC "${PROJECT_SOURCE_DIR}/cmake/pch_anchor.cpp")
_qorva_common(qorva_pch)
target_link_libraries(qorva_pch PUBLIC nlohmann_json::nlohmann_json fmt::fmt spdlog::spdlog)

# Gives `target` the shared headers of `from` (qorva_pch, or
# qorva_test_support for test programs), precompiled or as text.
function(qorva_shared_headers target from)
  if(QORVA_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM ${from})
  else()
    get_target_property(headers ${from} QORVA_SHARED_HEADERS)
    foreach(header IN LISTS headers)
      string(REGEX REPLACE "^<(.*)>$" "\\1" header "${header}")
      target_compile_options(${target} PRIVATE "SHELL:-include ${header}")
    endforeach()
  endif()
endfunction()
# Declares the shared headers of `target` (qorva_pch, qorva_test_support).
function(qorva_declare_shared_headers target)
  set_target_properties(${target} PROPERTIES QORVA_SHARED_HEADERS "${ARGN}")
  if(QORVA_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  else()
    qorva_shared_headers(${target} ${target})
  endif()
endfunction()
qorva_declare_shared_headers(qorva_pch "${PROJECT_SOURCE_DIR}/cmake/pch_common.hpp")

# qorva_library(NAME SOURCES a.cpp ... DEPS lib ... [PCH])
# The texts of the list `key` of the JSON file `file` (a list one of the
# runner's files keeps for the server too) into `out`, as a CMake list; an
# empty list stops the configuration, and a change of the file runs it again.
# Each caller checks that its texts can be written where it puts them.
function(qorva_json_text_list out file key)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} _json)
  string(JSON _count LENGTH "${_json}" ${key})
  if(_count EQUAL 0)
    message(FATAL_ERROR "${file}: the list ${key} is empty")
  endif()
  math(EXPR _last "${_count} - 1")
  set(_texts "")
  foreach(_i RANGE ${_last})
    string(JSON _text GET "${_json}" ${key} ${_i})
    list(APPEND _texts "${_text}")
  endforeach()
  set(${out} "${_texts}" PARENT_SCOPE)
endfunction()

# The texts of the list `key` of the JSON file `file` into `out` as plain C
# texts, each followed by a comma ("a", "b", ), for a header's initializer;
# a text that would need an escape there stops the configuration.
function(qorva_json_c_texts out file key)
  qorva_json_text_list(_texts ${file} ${key})
  set(_written "")
  foreach(_text IN LISTS _texts)
    string(FIND "${_text}" "\"" _quote)
    if(_text STREQUAL "" OR _text MATCHES "[\\\n]" OR NOT _quote EQUAL -1)
      message(FATAL_ERROR "${file}: the text ${_text} of ${key} cannot be written into a C text")
    endif()
    string(APPEND _written "\"${_text}\", ")
  endforeach()
  set(${out} "${_written}" PARENT_SCOPE)
endfunction()

function(qorva_library name)
  cmake_parse_arguments(ARG "PCH" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  _qorva_common(${name})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${QORVA_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE ${QORVA_UNITY_BATCH})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(ARG_PCH)
    qorva_shared_headers(${name} qorva_pch)
  endif()
endfunction()

# qorva_executable(NAME SOURCES ... DEPS ...)
function(qorva_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  _qorva_common(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# Build-time settings. Unity builds compile a library's (or a test program's)
# sources in batches of one translation unit each: the shared headers are read
# and their templates instantiated once per batch instead of once per file.
# So two files of one target may not both define the same name in an
# anonymous namespace ("redefinition of ..." in a Unity/unity_N_cxx.cxx):
# give the helper a more specific name, or, for a test file, list it in
# QORVA_TESTS_OUTSIDE_UNITY (tests/CMakeLists.txt). -DQORVA_UNITY_BUILD=OFF
# builds file by file.
option(QORVA_UNITY_BUILD "Compile sources in unity batches" ON)
set(QORVA_UNITY_BATCH 8 CACHE STRING "Sources per unity batch of a library")
# Test batches are larger: a test program's sources share most of what they
# instantiate (GoogleTest, the test support, JSON), and two batches of 8 cost
# a fifth more processor time than one of 16.
set(QORVA_TEST_UNITY_BATCH 16 CACHE STRING "Sources per unity batch of a test program")
# Test code (tests/) is built with less optimisation than the product: it is
# compiled often and runs briefly, while the code under test keeps the
# product's flags in its own libraries. -Og runs the few passes that keep the
# code quick without the ones that cost the compile: on the largest test batch
# it took a third less processor time than -O1. Nor does test code carry
# debug information in any build type (a fifth of its compile time): a
# failure says where in its own words.
set(QORVA_TEST_COMPILE_FLAGS -Og -g0)

# LLVM's linker, where installed, links the test programs several times faster
# than the default one.
find_program(QORVA_LLD ld.lld)
if(QORVA_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# How ctest schedules the tests. Every entry has a time limit that fits its
# work, so a fault fails fast with what it saw instead of hanging the run.
# "Heavy" tests (a browser, the codex agent or the whole server under a large
# load) each take a slot of the "heavy" resource: `make test` gives ctest a
# resource file with half as many slots as cores (at least two), so on a small
# machine two of them never starve each other while the cheap tests fill the
# other cores. COST makes ctest start the long ones first, so the run does not
# end waiting on one long test begun last. Without the resource file (a plain
# `ctest`), the slots are not counted.
set(QORVA_UNIT_TEST_TIMEOUT 120)
set(QORVA_INTEGRATION_TEST_TIMEOUT 300)
# Test programs all of whose tests drive a real browser or agent, and what one
# of their tests costs in seconds on a busy two-core machine.
set(QORVA_HEAVY_TEST_PROGRAMS integration_runner)
set(QORVA_HEAVY_TEST_COST 40)

# qorva_test_schedule(<out-var> <program> <label>): the ctest properties of the
# tests of one test program.
function(qorva_test_schedule out program label)
  if(label STREQUAL "unit")
    set(props LABELS ${label} TIMEOUT ${QORVA_UNIT_TEST_TIMEOUT})
  else()
    set(props LABELS ${label} TIMEOUT ${QORVA_INTEGRATION_TEST_TIMEOUT})
  endif()
  if(program IN_LIST QORVA_HEAVY_TEST_PROGRAMS)
    list(APPEND props RESOURCE_GROUPS heavy:1 COST ${QORVA_HEAVY_TEST_COST})
  endif()
  set(${out} ${props} PARENT_SCOPE)
endfunction()

# qorva_heavy_test(<ctest name> COST <seconds> TIMEOUT <seconds>): a test added
# with add_test that drives a browser or an agent.
function(qorva_heavy_test name)
  cmake_parse_arguments(ARG "" "COST;TIMEOUT" "" ${ARGN})
  set_tests_properties(${name} PROPERTIES RESOURCE_GROUPS heavy:1 COST ${ARG_COST} TIMEOUT ${ARG_TIMEOUT})
endfunction()

# Test programs. qorva_test(NAME SOURCES ... DEPS ... [LABEL unit|integration] [OWN_PROGRAM])
# describes one group of test sources. The groups of one area (the first folder
# under tests/, or tests/services/<feature>) with the same label are built into
# one program, tests/unit_<area> or tests/integration_<area>: one link, one test
# listing and unity batches across the whole area instead of a program per group.
# NAME stays a target, so the folder may still give it compile definitions,
# include folders, libraries, dependencies and DISABLE_PRECOMPILE_HEADERS;
# qorva_finish_tests() hands them on to the area's program. Building NAME builds
# that program. Groups that need a process of their own (a global test
# environment, process-wide shut-down) say OWN_PROGRAM and keep the old shape.
# Every GoogleTest case becomes a ctest test of the same name either way.
# Every test runs with a temporary folder of its own, removed when it ends,
# passed or failed (scripts/with-own-tmp.sh): the discovered tests of a
# program run through its emulator, and add_test commands start with
# QORVA_OWN_TMP.
set(QORVA_OWN_TMP "${PROJECT_SOURCE_DIR}/scripts/with-own-tmp.sh")
function(qorva_own_tmp target)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${QORVA_OWN_TMP}")
endfunction()

function(qorva_test name)
  cmake_parse_arguments(ARG "OWN_PROGRAM" "LABEL" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  # Every group may start from the test application (tests/support/test_app.hpp).
  set(links ${ARG_DEPS} qorva_test_app qorva_test_support GTest::gtest_main GTest::gmock)
  if(NOT ARG_OWN_PROGRAM)
    foreach(src IN LISTS ARG_SOURCES)
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
      file(STRINGS "${src}" global_env REGEX "AddGlobalTestEnvironment")
      if(global_env)
        set(ARG_OWN_PROGRAM ON)
      endif()
    endforeach()
  endif()
  if(ARG_OWN_PROGRAM)
    add_executable(${name} ${ARG_SOURCES})
    _qorva_common(${name})
    target_link_libraries(${name} PRIVATE ${links})
    qorva_shared_headers(${name} qorva_test_support)
    qorva_test_schedule(schedule ${name} ${ARG_LABEL})
    qorva_own_tmp(${name})
    gtest_discover_tests(${name}
      PROPERTIES ${schedule}
      DISCOVERY_TIMEOUT 60
      DISCOVERY_MODE PRE_TEST)
    return()
  endif()

  # The area: tests/<area>/... or tests/services/<feature>/...
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" ";" parts "${rel}")
  list(GET parts 0 area)
  if(area STREQUAL "services" AND parts MATCHES ";")
    list(GET parts 1 area)
  endif()

  # Never built by default: its sources are compiled in the area's program.
  add_library(${name} OBJECT EXCLUDE_FROM_ALL ${ARG_SOURCES})
  _qorva_common(${name})
  target_link_libraries(${name} PRIVATE ${links})
  set_target_properties(${name} PROPERTIES QORVA_TEST_AREA "${area}" QORVA_TEST_LABEL "${ARG_LABEL}")
  set_property(GLOBAL APPEND PROPERTY QORVA_TEST_GROUPS ${name})
endfunction()

# Creates the programs of the groups that qorva_test() collected; called once,
# after every test folder is read.
function(qorva_finish_tests)
  get_property(groups GLOBAL PROPERTY QORVA_TEST_GROUPS)
  set(programs)
  foreach(group IN LISTS groups)
    get_target_property(area ${group} QORVA_TEST_AREA)
    get_target_property(label ${group} QORVA_TEST_LABEL)
    get_target_property(no_pch ${group} DISABLE_PRECOMPILE_HEADERS)
    if(label STREQUAL "unit")
      set(program unit_${area})
    else()
      set(program ${label}_${area})
    endif()
    # Sources with other compile flags than the shared precompiled header's
    # (GTK) get a program of their own beside the area's.
    if(no_pch)
      string(APPEND program "_no_pch")
    endif()
    if(NOT program IN_LIST programs)
      list(APPEND programs ${program})
      set(${program}_groups)
      set(${program}_label ${label})
      set(${program}_no_pch ${no_pch})
    endif()
    list(APPEND ${program}_groups ${group})
  endforeach()

  foreach(program IN LISTS programs)
    set(sources)
    foreach(group IN LISTS ${program}_groups)
      get_target_property(dir ${group} SOURCE_DIR)
      get_target_property(group_sources ${group} SOURCES)
      foreach(src IN LISTS group_sources)
        cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${dir}" NORMALIZE)
        list(APPEND sources "${src}")
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES sources)
    add_executable(${program} ${sources})
    _qorva_common(${program})
    set_target_properties(${program} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests"
      UNITY_BUILD ${QORVA_UNITY_BUILD}
      UNITY_BUILD_BATCH_SIZE ${QORVA_TEST_UNITY_BATCH})

    set(definitions)
    foreach(group IN LISTS ${program}_groups)
      foreach(prop COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES LINK_LIBRARIES LINK_OPTIONS)
        get_target_property(values ${group} ${prop})
        if(values)
          set_property(TARGET ${program} APPEND PROPERTY ${prop} ${values})
        endif()
      endforeach()
      get_target_property(values ${group} COMPILE_DEFINITIONS)
      if(values)
        list(APPEND definitions ${values})
      endif()
      get_target_property(values ${group} MANUALLY_ADDED_DEPENDENCIES)
      if(values)
        add_dependencies(${program} ${values})
      endif()
      add_dependencies(${group} ${program})
    endforeach()
    # One program means one set of macros: the same name may not mean two things.
    list(REMOVE_DUPLICATES definitions)
    set(names)
    foreach(definition IN LISTS definitions)
      string(REGEX REPLACE "=.*" "" macro "${definition}")
      if(macro IN_LIST names)
        message(FATAL_ERROR "${program}: the test groups of one program define ${macro} differently")
      endif()
      list(APPEND names ${macro})
    endforeach()
    foreach(prop COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES LINK_LIBRARIES LINK_OPTIONS)
      get_target_property(values ${program} ${prop})
      if(values)
        list(REMOVE_DUPLICATES values)
        set_target_properties(${program} PROPERTIES ${prop} "${values}")
      endif()
    endforeach()

    if(${program}_no_pch)
      set_target_properties(${program} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
    else()
      qorva_shared_headers(${program} qorva_test_support)
    endif()
    foreach(src IN LISTS sources)
      cmake_path(GET src FILENAME file_name)
      if(file_name IN_LIST QORVA_TESTS_OUTSIDE_UNITY)
        set_source_files_properties("${src}" TARGET_DIRECTORY ${program}
          PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
    qorva_test_schedule(schedule ${program} ${${program}_label})
    qorva_own_tmp(${program})
    gtest_discover_tests(${program}
      PROPERTIES ${schedule}
      DISCOVERY_TIMEOUT 60
      DISCOVERY_MODE PRE_TEST)
  endforeach()
endfunction()
