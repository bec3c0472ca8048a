# Cross build for 32-bit big-endian PowerPC Linux, run under user-mode
# emulation: Debian's g++-powerpc-linux-gnu and qemu-user. scripts/cross-test
# builds GoogleTest for this target and runs the suite with it.
#   cmake -S . -B build-ppc -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc-linux-gnu.cmake
# Under the emulator add -DCORVANE_PRIORITY_INHERITANCE=OFF (see README);
# a build for the real device keeps the default.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++)

# Every program the build runs (the test discovery, the tests, the tool
# started by its tests) goes through the emulator, with the target's
# libraries as its root.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc -L /usr/powerpc-linux-gnu)

# Target libraries come from the cross root (and from prefixes given in
# CMAKE_PREFIX_PATH, such as the cross-built GoogleTest); build programs and
# the header-only packages (CLI11, nlohmann_json) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/powerpc-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

