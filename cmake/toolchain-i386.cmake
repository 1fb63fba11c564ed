# Builds everything for i386, the plug-in's original word size, with clang and lld against a
# Debian i386 sysroot (KVX_SYSROOT; scripts/foreign-stage.sh makes it with scripts/sysroot.sh),
# so dpkg needs no i386 architecture. Without KVX_SYSROOT: gcc -m32 with Debian's i386 multiarch
# libraries, where they are installed (scripts/bench.sh with KVX_BENCH_I386=1).
if(KVX_SYSROOT)
  set(KVX_TARGET i386)
  include(${CMAKE_CURRENT_LIST_DIR}/portable.cmake)
  return()
endif()
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
