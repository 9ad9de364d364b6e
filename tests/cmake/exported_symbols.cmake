# libquorzel.so exports only the qz_* functions and is named libquorzel.so.1 to the loader.
add_test(NAME exported_symbols
  COMMAND ${CMAKE_COMMAND}
    -DLIBRARY=$<TARGET_FILE:quorzel> -DNM=${CMAKE_NM} -DREADELF=${CMAKE_READELF}
    -DSONAME=libquorzel.so.1
    -P ${PROJECT_SOURCE_DIR}/tests/scripts/check_exports.cmake)
set_tests_properties(exported_symbols PROPERTIES LABELS packaging)
