# `cmake --install` of this build tree into a temporary prefix, then tests/consumer built against
# it with find_package and with pkg-config, and run. The nested builds use this tree's generator,
# compiler and global flags, so that a sanitizer build links its consumer the same way.
find_program(QZ_PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
get_directory_property(qz_global_compile_options DIRECTORY ${PROJECT_SOURCE_DIR} COMPILE_OPTIONS)
get_directory_property(qz_global_link_options DIRECTORY ${PROJECT_SOURCE_DIR} LINK_OPTIONS)
list(JOIN qz_global_compile_options " " qz_consumer_c_flags)
list(JOIN qz_global_link_options " " qz_consumer_link_flags)
string(PREPEND qz_consumer_c_flags "${CMAKE_C_FLAGS} ")
string(PREPEND qz_consumer_link_flags "${CMAKE_EXE_LINKER_FLAGS} ")

add_test(NAME install_consumer
  COMMAND ${CMAKE_COMMAND}
    -DBUILD_DIR=${PROJECT_BINARY_DIR}
    -DCONFIG=$<CONFIG>
    -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/install_consumer
    -DCONSUMER_DIR=${PROJECT_SOURCE_DIR}/tests/consumer
    -DGENERATOR=${CMAKE_GENERATOR}
    -DMAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
    -DC_COMPILER=${CMAKE_C_COMPILER}
    -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DC_FLAGS=${qz_consumer_c_flags}
    -DLINK_FLAGS=${qz_consumer_link_flags}
    -DPKG_CONFIG=${QZ_PKG_CONFIG}
    -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
    -P ${PROJECT_SOURCE_DIR}/tests/scripts/install_consumer.cmake)
set_tests_properties(install_consumer PROPERTIES LABELS packaging TIMEOUT 300)
