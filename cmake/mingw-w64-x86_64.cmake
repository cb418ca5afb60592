# Cross compiling for 64-bit Windows with Debian's mingw-w64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QMVSTAB_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix thread model: the win32 one has no std::thread or std::mutex in GCC 12.
set(CMAKE_C_COMPILER ${QMVSTAB_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QMVSTAB_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QMVSTAB_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QMVSTAB_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Outputs then import only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# DWARF 4 in builds with debug information: Wine's crash backtraces read no
# later version and would show no function names.
foreach(lang C CXX)
    set(CMAKE_${lang}_FLAGS_DEBUG_INIT "-gdwarf-4")
    set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO_INIT "-gdwarf-4")
endforeach()
