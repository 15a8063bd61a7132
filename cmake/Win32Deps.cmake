# Settings of the 32-bit Windows cross build (cmake/Toolchain-mingw-i686.cmake), included by the top
# CMakeLists.txt when it cross-compiles for Windows. The libraries themselves come from the prefix that
# cmake/win32-deps.sh builds; pkg-config and find_package find them there under the Linux names
# (PkgConfig::JSONCPP, PkgConfig::LUA, spdlog::spdlog, GTest::gtest, GTest::gmock, ...).

if(NOT EXISTS "${BRISVEL_WIN32_DEPS}/.brisvel-deps")
  message(FATAL_ERROR "The Windows libraries are missing in ${BRISVEL_WIN32_DEPS}: run cmake/win32-deps.sh first "
                      "(./run test-windows does).")
endif()

# Windows 7 and later: GetTickCount64, inet_pton, CancelIoEx.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601)

# The binaries depend on system DLLs only: libgcc, libstdc++ and winpthread are linked in.
add_link_options(-static -static-libgcc -static-libstdc++)

# A Windows installation names its libraries ProjectorBusiness.dll and LogLibrary.dll, not lib*.dll.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")

# Test programs are listed under Wine when ctest starts, one after the other, not while the build runs
# several Wine processes at once.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
