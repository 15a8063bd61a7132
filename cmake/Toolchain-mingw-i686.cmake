# Cross build for 32-bit Windows with Debian's mingw-w64 (i686, posix thread model).
#
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/Toolchain-mingw-i686.cmake
#
# The libraries the suite needs (JsonCpp, Lua 5.3, spdlog, fmt, GoogleTest) come from the i686 prefix
# that cmake/win32-deps.sh builds from Debian's source packages (default .deps-win32/prefix in the work
# tree; BRISVEL_WIN32_DEPS in the environment names another one). pkg-config and find_package look only
# there and in the mingw sysroot, so the same target names as on Linux resolve to the Windows builds.
# Test programs run under Wine (CMAKE_CROSSCOMPILING_EMULATOR, cmake/win32-wine.sh).
include(${CMAKE_CURRENT_LIST_DIR}/MingwCompilers-i686.cmake)

if(DEFINED ENV{BRISVEL_WIN32_DEPS} AND NOT "$ENV{BRISVEL_WIN32_DEPS}" STREQUAL "")
  set(BRISVEL_WIN32_DEPS "$ENV{BRISVEL_WIN32_DEPS}")
else()
  get_filename_component(BRISVEL_WIN32_DEPS "${CMAKE_CURRENT_LIST_DIR}/../.deps-win32/prefix" ABSOLUTE)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${BRISVEL_MINGW_TRIPLE} ${BRISVEL_WIN32_DEPS})
set(CMAKE_PREFIX_PATH ${BRISVEL_WIN32_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers for the Windows libraries only.
set(ENV{PKG_CONFIG_LIBDIR} "${BRISVEL_WIN32_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/win32-wine.sh")
