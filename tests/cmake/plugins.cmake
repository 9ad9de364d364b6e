# The test executables load the test plugins at run time: build those first.
if(QZ_TEST_PLUGINS)
  foreach(exe quorzel_unit_tests quorzel_fault_tests quorzel_abi_tests quorzel_thread_tests)
    if(TARGET ${exe})
      add_dependencies(${exe} ${QZ_TEST_PLUGINS})
    endif()
  endforeach()
endif()
