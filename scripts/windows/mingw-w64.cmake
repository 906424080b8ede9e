# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix threads). The libraries built by
# scripts/windows/deps.sh are found under VELKOR_WIN_PREFIX (a cache variable or the environment).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELKOR_WIN_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELKOR_WIN_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELKOR_WIN_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELKOR_WIN_TRIPLE}-windres)
set(CMAKE_AR ${VELKOR_WIN_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${VELKOR_WIN_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT VELKOR_WIN_PREFIX AND DEFINED ENV{VELKOR_WIN_PREFIX})
  set(VELKOR_WIN_PREFIX $ENV{VELKOR_WIN_PREFIX})
endif()
# try_compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELKOR_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${VELKOR_WIN_TRIPLE})
if(VELKOR_WIN_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${VELKOR_WIN_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${VELKOR_WIN_PREFIX})
endif()
# Build tools run here, so they are searched on this machine; libraries and headers only in the
# Windows roots.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the Windows .pc files only.
if(VELKOR_WIN_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} ${VELKOR_WIN_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# Test programs (and the icon drawn at build time) run under Wine; the scripts that run them set
# up its prefix and the folders of the DLLs (scripts/windows/build.sh, test.sh).
find_program(VELKOR_WINE NAMES wine)
if(VELKOR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELKOR_WINE})
endif()
