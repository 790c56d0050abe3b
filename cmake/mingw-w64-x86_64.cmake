# Cross build for 64-bit Windows with Debian's MinGW-w64: the compilers of the POSIX thread
# model, whose libstdc++ has std::thread and std::jthread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PELTO_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PELTO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELTO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PELTO_MINGW_TRIPLET}-windres)

# Libraries and headers of the target only; programs (wine, cmp) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${PELTO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The tests run under Wine, in a prefix of the build folder (cmake/WineEmulator.cmake).
find_program(PELTO_WINE wine REQUIRED)
