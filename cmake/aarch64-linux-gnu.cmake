# Cross-compiling for 64-bit ARM Linux (Debian's arm64) with Debian's cross toolchain, on a Debian
# machine that has arm64 as a foreign architecture: the arm64 libraries and their CMake and
# pkg-config files are the multiarch ones in /usr/lib/aarch64-linux-gnu, Qt's build tools (moc, rcc)
# are the machine's own, and the tests run under qemu-user. scripts/release_root.sh --host arm64
# makes such a root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(triplet aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
# Libraries and packages are looked for in the arm64 multiarch folders (CMAKE_LIBRARY_ARCHITECTURE),
# pkg-config's files too; programs (Qt's tools, pkg-config) are the machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${triplet}/pkgconfig:/usr/share/pkgconfig)
# Qt's host tools, of the same Qt release as its arm64 libraries.
set(QT_HOST_PATH /usr CACHE PATH "Qt's build tools")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "their CMake packages")
# Debian's multiarch folder for its libraries, as a native build on Debian takes it (CMake's
# GNUInstallDirs does not pick it when cross-compiling).
set(CMAKE_INSTALL_LIBDIR lib/${triplet} CACHE PATH "object code libraries")
# The loader and the libraries the program runs with are arm64's own, in their multiarch places.
find_program(METRONOME_QEMU NAMES qemu-aarch64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${METRONOME_QEMU})
