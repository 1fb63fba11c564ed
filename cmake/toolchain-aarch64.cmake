# Cross-builds everything for 64-bit ARM (aarch64) with clang and lld against a Debian arm64
# sysroot (KVX_SYSROOT; scripts/foreign-stage.sh makes it with scripts/sysroot.sh), so dpkg needs no
# arm64 architecture. The programs run under qemu-aarch64-static (scripts/foreign-stage.sh).
set(KVX_TARGET aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/portable.cmake)
