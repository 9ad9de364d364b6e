# tools/: the "QZDICT1" writer, tested by loading what it writes into the library's trie.
if(TARGET quorzel_dictwriter)
  qz_add_test_executable(quorzel_tools_tests tools quorzel_dictwriter quorzel_core)
  if(TARGET quorzel_tools_tests)
    add_dependencies(quorzel_tools_tests qzdict)
  endif()
endif()
