# Helpers that give every library, program and test the same settings.

set(QORVA_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

function(_qorva_common target)
  target_compile_options(${target} PRIVATE ${QORVA_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${target} PUBLIC SPDLOG_FMT_EXTERNAL BOOST_ASIO_NO_DEPRECATED)
endfunction()

# Precompiled header for the heavy, stable outside headers used by most .cpp
# files. It is built once, here, and every library that asks for it reuses this
# one copy: a copy per library cost a minute of CPU and 120 MB of disk each.
# Extra -D flags of a library do not spoil the reuse as long as the headers
# below never look at them.
add_library(qorva_pch STATIC "${PROJECT_SOURCE_DIR}/cmake/pch_anchor.cpp")
_qorva_common(qorva_pch)
target_link_libraries(qorva_pch PUBLIC nlohmann_json::nlohmann_json fmt::fmt spdlog::spdlog)
target_precompile_headers(qorva_pch PRIVATE "${PROJECT_SOURCE_DIR}/cmake/pch_common.hpp")

# qorva_library(NAME SOURCES a.cpp ... DEPS lib ... [PCH])
function(qorva_library name)
  cmake_parse_arguments(ARG "PCH" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  _qorva_common(${name})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if(ARG_PCH)
    target_precompile_headers(${name} REUSE_FROM qorva_pch)
  endif()
endfunction()

# qorva_executable(NAME SOURCES ... DEPS ...)
function(qorva_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  _qorva_common(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# qorva_test(NAME SOURCES ... DEPS ... [LABEL unit|integration])
# One test program per area; every GoogleTest case becomes a ctest test.
function(qorva_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  _qorva_common(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} qorva_test_support GTest::gtest_main GTest::gmock)
  target_precompile_headers(${name} REUSE_FROM qorva_test_support)
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${ARG_LABEL}
    DISCOVERY_TIMEOUT 60)
endfunction()
