# Shared build settings and the small helpers every module's CMakeLists.txt uses.

set(TAVELO_WARNINGS -Wall -Wextra)

if(TAVELO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TAVELO_TSAN)
  if(TAVELO_SANITIZE OR TAVELO_FUZZ)
    message(FATAL_ERROR "TAVELO_TSAN cannot be combined with the address sanitizer builds")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(TAVELO_FUZZ)
  # Every library gets coverage instrumentation; only the fuzz targets link the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# tavelo_module(NAME SOURCES ... [DEPS ...]): one static library per module, headers included as "module/x.h".
function(tavelo_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(tavelo_${name} STATIC ${ARG_SOURCES})
  target_include_directories(tavelo_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(tavelo_${name} PRIVATE ${TAVELO_WARNINGS})
  target_link_libraries(tavelo_${name} PUBLIC ${ARG_DEPS})
endfunction()

# The test programs that start threads (the parallel loops of listing and search, the command bridge's
# workers, the plugin runner, the log): the ThreadSanitizer flavour builds them alone, as the target
# `thread_tests`, and their tests carry the CTest label "threads". vault_big_read_tests stays out: the
# sanitizer's allocator ends the process at its 2 TiB read before the test can see the failure.
set(TAVELO_THREAD_TESTS common_tests vault_tests search_tests plugins_tests window_commands_tests logger_tests)
add_custom_target(thread_tests)

# tavelo_test(NAME SOURCES ... [DEPS ...]): a GoogleTest executable registered with CTest.
function(tavelo_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${TAVELO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(labels "")
  if(name IN_LIST TAVELO_THREAD_TESTS)
    set(labels threads)
    add_dependencies(thread_tests ${name})
  endif()
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "TAVELO_SOURCE_DIR=${PROJECT_SOURCE_DIR}" LABELS "${labels}")
endfunction()

# tavelo_bench(NAME SOURCES ... [DEPS ...]): a Google Benchmark executable (run it from a Release build).
function(tavelo_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${TAVELO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# tavelo_fuzz(NAME SOURCES ... [DEPS ...]): a libFuzzer target; scripts/test runs every one briefly.
function(tavelo_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY TAVELO_FUZZ_TARGETS ${name})
endfunction()
