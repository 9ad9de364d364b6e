# The fuzz targets, one per input surface: each is fuzz/<name>.cpp, with seeds in
# fuzz/corpus/<name>/. Shared by the libFuzzer build (fuzz/CMakeLists.txt) and the corpus replay
# of the test suite (tests/cmake/fuzz_replay.cmake).
set(QZ_FUZZ_TARGETS tokenize text_dict binary_dict score_number plugin_candidates)
