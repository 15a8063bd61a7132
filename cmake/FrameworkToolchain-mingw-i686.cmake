# A plug-in of one's own for 32-bit Windows, built against the framework of the development ZIP with
# the compilers the framework itself was built with: Debian's mingw-w64 for i686, posix thread model,
# DWARF-2 exceptions (g++-mingw-w64-i686-posix). Installed beside the framework's CMake package:
#
#   cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=FOLDER/lib/cmake/BrisvelFramework/Toolchain-mingw-i686.cmake
#
# find_package(BrisvelFramework) then finds the framework of FOLDER, with the JsonCpp and Lua it carries;
# libraries are looked for only there and in the mingw sysroot, never among the machine's Linux ones.
include(${CMAKE_CURRENT_LIST_DIR}/MingwCompilers-i686.cmake)

# This file lies in FOLDER/lib/cmake/BrisvelFramework.
get_filename_component(BRISVEL_FRAMEWORK_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH /usr/${BRISVEL_MINGW_TRIPLE} ${BRISVEL_FRAMEWORK_PREFIX})
set(BrisvelFramework_ROOT ${BRISVEL_FRAMEWORK_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A plug-in imports system DLLs and LogLibrary.dll only, as the host and the suite's plug-in do: libgcc,
# libstdc++ and winpthread are linked in, for the host's folder holds none of their DLLs.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
