# What the ARM toolchain files share: clang for the target triple KVX_CROSS_TRIPLE, linked by
# lld, finding libraries and pkg-config files of that multiarch triple only.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${KVX_CROSS_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${KVX_CROSS_TRIPLE})
set(CMAKE_ASM_COMPILER_TARGET ${KVX_CROSS_TRIPLE})
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld")
endforeach()
set(CMAKE_LIBRARY_ARCHITECTURE ${KVX_CROSS_TRIPLE})
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${KVX_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig")
# Test discovery and anything else CMake runs at build time goes through the emulator, so the tree
# builds even where the kernel has no interpreter registered for the target.
find_program(KVX_CROSS_EMULATOR_PATH ${KVX_CROSS_EMULATOR})
if(KVX_CROSS_EMULATOR_PATH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KVX_CROSS_EMULATOR_PATH})
endif()
# The build machine's binutils know only x86; LLVM's tools read every target.
find_program(CMAKE_STRIP NAMES llvm-strip llvm-strip-14 REQUIRED)
find_program(CMAKE_OBJDUMP NAMES llvm-objdump llvm-objdump-14 REQUIRED)
