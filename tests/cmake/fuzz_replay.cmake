# The fuzz targets built with the ordinary compiler against a replay main(): every run of the
# test suite replays each target's corpus (its seeds and the inputs of every fault it found), in
# the normal build and under the sanitizers of the asan preset.

# ThreadSanitizer runs only the threaded tests; the replay has nothing for it.
if(QZ_SANITIZE STREQUAL "thread")
  return()
endif()

include(${PROJECT_SOURCE_DIR}/fuzz/targets.cmake)

foreach(name IN LISTS QZ_FUZZ_TARGETS)
  set(source ${PROJECT_SOURCE_DIR}/fuzz/${name}.cpp)
  set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  if(NOT EXISTS ${source} OR NOT IS_DIRECTORY ${corpus})
    continue()
  endif()
  add_executable(fuzz_replay_${name} ${source} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_include_directories(fuzz_replay_${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz
    ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(fuzz_replay_${name} PRIVATE -Wall -Wextra)
  target_link_libraries(fuzz_replay_${name} PRIVATE quorzel_core)
  add_test(NAME fuzz_replay.${name} COMMAND fuzz_replay_${name} ${corpus})
  set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS fuzz)
endforeach()
