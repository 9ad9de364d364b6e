# Valgrind's memcheck over the ABI tests: every read of undefined memory, every bad access and
# every leak through libquorzel.so fails the test. Not in the sanitizer builds (they cannot run
# under valgrind); skipped, not failed, where valgrind is not installed.
if(NOT QZ_SANITIZE STREQUAL "" OR NOT TARGET quorzel_abi_tests)
  return()
endif()

find_program(QZ_VALGRIND valgrind)
if(QZ_VALGRIND)
  add_test(NAME valgrind.abi_tests
    COMMAND ${QZ_VALGRIND} --error-exitcode=1 --leak-check=full --quiet
            $<TARGET_FILE:quorzel_abi_tests> --gtest_brief=1)
else()
  add_test(NAME valgrind.abi_tests COMMAND sh -c "echo 'valgrind is not installed'; exit 77")
  set_tests_properties(valgrind.abi_tests PROPERTIES SKIP_RETURN_CODE 77)
endif()
set_tests_properties(valgrind.abi_tests PROPERTIES LABELS valgrind)
