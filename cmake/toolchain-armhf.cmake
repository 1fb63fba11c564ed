# Cross-builds everything for 32-bit ARM with hard float (armhf: ARMv7, VFPv3-D16, Thumb-2) with
# clang and lld, against Debian's armhf multiarch libraries. The programs run under
# qemu-arm-static (scripts/arm-stage.sh).
set(KVX_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(KVX_CROSS_EMULATOR qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross-clang.cmake)
