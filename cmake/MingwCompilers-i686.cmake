# The compilers of every 32-bit Windows build here: Debian's mingw-w64 for i686, posix thread model,
# DWARF-2 exceptions (g++-mingw-w64-i686-posix). The cross build's toolchain file and the one of the
# development ZIP both include this file, so that a plug-in is built with the framework's compilers.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(BRISVEL_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${BRISVEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRISVEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BRISVEL_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${BRISVEL_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${BRISVEL_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")
