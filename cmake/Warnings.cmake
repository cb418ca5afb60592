# qmvstab_warnings: the warning flags of the project's own targets (not of
# GoogleTest), linked PRIVATE by every product target, the engine included,
# and by the tests. QMVSTAB_WERROR turns the warnings into errors; make test
# builds every tree with it.
option(QMVSTAB_WERROR "Treat the project's warnings as errors" OFF)

if(NOT TARGET qmvstab_warnings)
    add_library(qmvstab_warnings INTERFACE)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(qmvstab_warnings INTERFACE
            -Wall -Wextra -Wpedantic -Woverloaded-virtual)
        if(QMVSTAB_WERROR)
            target_compile_options(qmvstab_warnings INTERFACE -Werror)
        endif()
        # GCC's flow analysis under AddressSanitizer reports std::function
        # members inside std::regex as maybe uninitialized (a false positive
        # of the instrumented code; the uninstrumented build is clean).
        if(QMVSTAB_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
            target_compile_options(qmvstab_warnings INTERFACE -Wno-maybe-uninitialized)
        endif()
    elseif(MSVC)
        target_compile_options(qmvstab_warnings INTERFACE /W4)
        if(QMVSTAB_WERROR)
            target_compile_options(qmvstab_warnings INTERFACE /WX)
        endif()
    endif()
endif()

# qmvstab_shadow_warnings: -Wshadow for the engine and the tools, whose code
# has no macros of other projects that declare names (GoogleTest's do, and
# every COM interface's methods take names its implementations reuse).
if(NOT TARGET qmvstab_shadow_warnings)
    add_library(qmvstab_shadow_warnings INTERFACE)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(qmvstab_shadow_warnings INTERFACE -Wshadow)
    endif()
endif()
