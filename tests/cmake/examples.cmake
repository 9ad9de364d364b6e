# The example host, run as a user runs it: a text given as an argument, and the sample text on
# standard input with the sample dictionary.
if(TARGET tokenize)
  add_test(NAME example.tokenize_argument COMMAND tokenize -m search "C++ and T!")
  set_tests_properties(example.tokenize_argument PROPERTIES LABELS examples
    PASS_REGULAR_EXPRESSION "^C\\+\\+\t0\\.\\.3\t0\\.\\.3\trule\nand\t4\\.\\.7\t4\\.\\.7\trule\n$")
  add_test(NAME example.tokenize_usage COMMAND tokenize -m fast)
  set_tests_properties(example.tokenize_usage PROPERTIES LABELS examples WILL_FAIL TRUE)
endif()
