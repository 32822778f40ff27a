# Cross build for 64-bit Arm Linux with Debian's aarch64-linux-gnu
# compilers and the :arm64 development packages (multiarch, beside the
# amd64 ones). Built programs and tests run through qemu-user; the arm64
# dynamic loader and libraries sit in their multiarch places, so qemu finds
# them without a sysroot (-L would load a second C library and hang threads).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Libraries, headers and CMake packages: the cross tool chain's own root,
# then the multiarch folders (/usr/lib/aarch64-linux-gnu, chosen by the
# library architecture above). Programs such as git and gzip are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config reads only the arm64 and architecture-independent .pc files.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)

# Debian's name for this machine, for the package cpack makes here.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
