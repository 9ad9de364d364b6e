# Installs a build tree into a fresh prefix and builds and runs tests/consumer against it, once
# through the CMake package (find_package) and once through pkg-config:
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DGENERATOR=... -DC_COMPILER=...
#         -DPKG_CONFIG=... -DLIBDIR=lib [-DCONFIG=...] [-DBUILD_TYPE=...] [-DMAKE_PROGRAM=...]
#         [-DC_FLAGS=...] [-DLINK_FLAGS=...] -P install_consumer.cmake
# C_FLAGS and LINK_FLAGS are the flags of the build tree (sanitizers included), so that the
# consumer can load the library it built.
foreach(var BUILD_DIR WORK_DIR CONSUMER_DIR GENERATOR C_COMPILER PKG_CONFIG LIBDIR)
  if(NOT ${var})
    message(FATAL_ERROR "install_consumer.cmake needs -D${var}=...")
  endif()
endforeach()

# Runs a command; stops with its output when it fails. Leaves the output in qz_output.
function(qz_run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${what} failed (${rc}):\n${command}\n${out}")
  endif()
  set(qz_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

set(install_config "")
if(CONFIG)
  set(install_config --config "${CONFIG}")
endif()
qz_run("install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}" ${install_config})

# 1. find_package(quorzel) and quorzel::quorzel.
set(configure_args -S "${CONSUMER_DIR}" -B "${WORK_DIR}/build" -G "${GENERATOR}"
  "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_PREFIX_PATH=${prefix}"
  "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
if(MAKE_PROGRAM)
  list(APPEND configure_args "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}")
endif()
if(BUILD_TYPE)
  list(APPEND configure_args "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}")
endif()
qz_run("configuring the consumer" "${CMAKE_COMMAND}" ${configure_args})
file(STRINGS "${WORK_DIR}/build/CMakeCache.txt" found_dir REGEX "^quorzel_DIR:")
string(FIND "${found_dir}" "=${prefix}/" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the consumer found quorzel outside ${prefix}: ${found_dir}")
endif()
qz_run("building the consumer" "${CMAKE_COMMAND}" --build "${WORK_DIR}/build" ${install_config})
find_program(consumer quorzel_consumer PATHS "${WORK_DIR}/build" PATH_SUFFIXES ${CONFIG}
  NO_DEFAULT_PATH REQUIRED)
qz_run("the consumer built with find_package" "${consumer}")
message(STATUS "find_package consumer: ${qz_output}")

# 2. The same source, compiled by hand with `pkg-config --cflags --libs quorzel`, seeing only
# the installed quorzel.pc.
set(ENV{PKG_CONFIG_LIBDIR} "${prefix}/${LIBDIR}/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})
unset(ENV{PKG_CONFIG_SYSROOT_DIR})
qz_run("pkg-config" "${PKG_CONFIG}" --cflags --libs quorzel)
separate_arguments(pc_flags UNIX_COMMAND "${qz_output}")
qz_run("pkg-config" "${PKG_CONFIG}" --variable=libdir quorzel)
string(STRIP "${qz_output}" pc_libdir)
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")
separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")
set(pc_consumer "${WORK_DIR}/quorzel_consumer_pkgconfig")
qz_run("compiling the consumer with pkg-config" "${C_COMPILER}" -std=c99 ${c_flags}
  "${CONSUMER_DIR}/main.c" ${pc_flags} ${link_flags} -o "${pc_consumer}")
set(ENV{LD_LIBRARY_PATH} "${pc_libdir}")
qz_run("the consumer built with pkg-config" "${pc_consumer}")
message(STATUS "pkg-config consumer: ${qz_output}")
