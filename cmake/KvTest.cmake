include(GoogleTest)

# Both are called only where KV_BUILD_TESTS is on: the folders of tests and
# benchmarks are added only then.

# kv_add_test(NAME SOURCES a.cpp b.cpp LIBS x y)
# A GoogleTest executable in build/tests, run by CTest. Its main()
# (testsupport/test_main.cpp) puts the shipped machine profiles on the search
# path and the simulator state and registry store into the build tree; tests
# that change them make their own (testsupport), so tests never touch the
# user's files.
function(kv_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kvtestsupport kvtestmain GTest::gtest GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(${name} machines)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()

# kv_add_benchmark(NAME SOURCES ... LIBS ...): a Google Benchmark program in
# build/bench; not part of the test run. build/bench holds no machine
# profiles: KV_BENCH_MACHINES_DIR names the shipped ones, for a benchmark to
# put on KELVANE_MACHINES_DIR when the caller has not.
function(kv_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} kvtestsupport benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE KV_BENCH_MACHINES_DIR="${KV_PROGRAM_DIR}/machines")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_dependencies(${name} machines)
endfunction()
