# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads, which Qt
# needs for std::thread). VELLORA_WINDOWS_PREFIX names the folder that holds the Windows
# builds of Qt and the other dependencies (scripts/windows/deps.sh makes it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_AR ${triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-gcc-ranlib-posix CACHE FILEPATH "")

# Passed on to try_compile projects, which see only the toolchain file.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELLORA_WINDOWS_PREFIX)
if(NOT VELLORA_WINDOWS_PREFIX AND DEFINED ENV{VELLORA_WINDOWS_PREFIX})
  set(VELLORA_WINDOWS_PREFIX "$ENV{VELLORA_WINDOWS_PREFIX}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${VELLORA_WINDOWS_PREFIX})
# Programs (moc, rcc, windres ...) run here; libraries, headers and packages are Windows'.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's own tools come from the host's Qt of the same version.
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
