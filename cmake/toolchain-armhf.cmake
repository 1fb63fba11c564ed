# Cross-builds everything for 32-bit ARM with hard float (armhf: ARMv7, VFPv3-D16, Thumb-2) with
# clang and lld against a Debian armhf sysroot (KVX_SYSROOT; scripts/foreign-stage.sh makes it with
# scripts/sysroot.sh), so dpkg needs no armhf architecture. The programs run under
# qemu-arm-static (scripts/foreign-stage.sh).
set(KVX_TARGET armhf)
include(${CMAKE_CURRENT_LIST_DIR}/portable.cmake)
