# Cross-builds everything for 64-bit ARM (aarch64) with clang and lld, against Debian's arm64
# multiarch libraries. The programs run under qemu-aarch64-static (scripts/arm-stage.sh).
set(KVX_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KVX_CROSS_EMULATOR qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross-clang.cmake)
