# GoogleTest built from source with the project's own flags (sanitizers
# included), from the sources Debian's googletest package installs.
set(QMVSTAB_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest source tree")
if(NOT EXISTS "${QMVSTAB_GTEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest sources not found in ${QMVSTAB_GTEST_SOURCE_DIR} (run: make deps)")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
# MSVC: link the same runtime library as the project.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory("${QMVSTAB_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)

foreach(target gtest gtest_main gmock gmock_main)
    if(TARGET ${target} AND NOT TARGET GTest::${target})
        add_library(GTest::${target} ALIAS ${target})
    endif()
endforeach()

include(GoogleTest)
