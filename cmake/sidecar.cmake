# sidecar_library(NAME SOURCES a.cpp b.cpp LIBS x y)
function(sidecar_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
endfunction()

# sidecar_test(NAME SOURCES a_test.cpp LIBS x y): one GoogleTest program,
# its cases registered with ctest one by one. ENV_CASES <gtest filter> with
# ENV <VAR=value ...> runs the matching cases with those variables set.
function(sidecar_test name)
  cmake_parse_arguments(A "" "TIMEOUT;ENV_CASES" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # Line tables only: full debug information of the template-heavy test bodies
  # costs about a third of their compile time, and a failure's stack trace
  # still names file and line.
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-g1>)
  target_compile_definitions(${name} PRIVATE
    SIDECAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    SIDECAR_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(A_ENV_CASES)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${A_ENV_CASES}"
      PROPERTIES TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${A_ENV}")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${A_ENV_CASES}"
      PROPERTIES TIMEOUT ${A_TIMEOUT})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${A_TIMEOUT})
  endif()
endfunction()
