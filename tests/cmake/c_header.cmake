# The public headers compile as strict C99 and as C++ (the oldest and the newest standard we
# support), warning-free; a header that breaks for either language breaks the build.
set(QZ_HEADER_TEST_FLAGS -Wall -Wextra -Wpedantic -Werror)
set(QZ_HEADER_TEST_SOURCE ${PROJECT_SOURCE_DIR}/tests/c/header_test.c)

add_library(quorzel_header_test_c99 OBJECT ${QZ_HEADER_TEST_SOURCE})
set_target_properties(quorzel_header_test_c99 PROPERTIES
  C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_include_directories(quorzel_header_test_c99 PRIVATE ${PROJECT_SOURCE_DIR}/core/include)
target_compile_options(quorzel_header_test_c99 PRIVATE ${QZ_HEADER_TEST_FLAGS})

# The same source as C++, through a C++ file that includes it (a source file has one language,
# and diagnostics still point into header_test.c).
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/header_test_cxx.cpp
  CONTENT "#include \"${QZ_HEADER_TEST_SOURCE}\"\n")
foreach(standard 11 23)
  add_library(quorzel_header_test_cxx${standard} OBJECT
    ${CMAKE_CURRENT_BINARY_DIR}/header_test_cxx.cpp)
  set_target_properties(quorzel_header_test_cxx${standard} PROPERTIES
    CXX_STANDARD ${standard} CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
  target_include_directories(quorzel_header_test_cxx${standard} PRIVATE
    ${PROJECT_SOURCE_DIR}/core/include)
  target_compile_options(quorzel_header_test_cxx${standard} PRIVATE ${QZ_HEADER_TEST_FLAGS})
endforeach()
