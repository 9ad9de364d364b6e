# The example host, run as a user runs it: a text given as an argument, a bad option, and the
# README's command (the sample text on standard input with the sample dictionary).
if(TARGET tokenize)
  add_test(NAME example.tokenize_argument COMMAND tokenize -m search "C++ and T!")
  set_tests_properties(example.tokenize_argument PROPERTIES LABELS examples
    PASS_REGULAR_EXPRESSION "^C\\+\\+\t0\\.\\.3\t0\\.\\.3\trule\nand\t4\\.\\.7\t4\\.\\.7\trule\n$")
  add_test(NAME example.tokenize_usage COMMAND tokenize -m fast)
  set_tests_properties(example.tokenize_usage PROPERTIES LABELS examples WILL_FAIL TRUE)
  add_test(NAME example.tokenize_sample
    COMMAND sh -c "\"$0\" -d \"$1\" < \"$2\"" $<TARGET_FILE:tokenize>
            ${PROJECT_SOURCE_DIR}/examples/sample-dict.txt ${PROJECT_SOURCE_DIR}/examples/sample.txt)
  set_tests_properties(example.tokenize_sample PROPERTIES LABELS examples
    PASS_REGULAR_EXPRESSION "\n北京大学\t9\\.\\.21\t3\\.\\.7\tbase_dict\n.*\n卡拉OK\t100\\.\\.108\t36\\.\\.40\tbase_dict\n")
endif()
