// The display system scans the displays once per query: the list and the main display are
// scanned afresh, the look-ups by identifier answer from the last scan.
#include <thread>
#include <vector>

#include "CoreGraphics/CoreGraphics.h"
#include "OpenGL/OpenGL.h"
#include "host/queries.h"
#include "unit/linux_tree.h"
#include "unit/support.h"

namespace {

using kvx::platform::Display;
using kvx::platform::Value;

// A display with one framebuffer that reports the given memory. The mask is the bit numbered by
// the identifier modulo 32, so 101 gives bit 5, and up to 32 consecutive identifiers never share a
// bit.
Display display(uint32_t id, int64_t memory) {
  Display d;
  d.id = id;
  d.openGLMask = 1u << (id % 32);
  d.framebuffer.className = "IOFramebuffer";
  d.framebuffer.properties.emplace_back("IOFBMemorySize", Value::number(memory));
  return d;
}

using DisplayScans = kvxtest::QueryTest;

TEST_F(DisplayScans, EachQueryScansOnce) {
  for (size_t n : {1u, 4u, 16u, 32u}) {
    SCOPED_TRACE(std::to_string(n) + " displays");
    fake->displayList.clear();
    // Display number k gets k MiB, so the answer expected below is the last and largest one's
    // memory and not a sum: with 4 displays it is 4 MiB, not 10.
    for (uint32_t id = 1; id <= n; ++id) fake->displayList.push_back(display(100 + id, id << 20));
    // The counter only adds up, so it is set back right before each query that is measured.
    fake->displayScans = 0;
    EXPECT_EQ(MacVRAMSizeKVX(), static_cast<int64_t>(n) << 20);
    EXPECT_EQ(fake->displayScans, 1);

    fake->acceleratedPixelFormat = true;
    fake->extensions = "GL_ARB_fragment_program";
    fake->displayScans = 0;
    EXPECT_TRUE(MacHasHardwareAcceleratedCoreImageKVX());
    EXPECT_EQ(fake->displayScans, 1);
  }
  // The settings made in the loop are still in force here, so the list and the pixel format are
  // both undone.
  fake->displayList.clear();
  fake->acceleratedPixelFormat = false;
  fake->displayScans = 0;
  EXPECT_EQ(MacVRAMSizeKVX(), 0);
  EXPECT_FALSE(MacHasHardwareAcceleratedCoreImageKVX());
  EXPECT_EQ(fake->displayScans, 2) << "a headless machine too: one scan per query";
}

TEST_F(DisplayScans, LookUpsAnswerFromTheLastScan) {
  fake->displayList = {display(5, 1), display(6, 2)};
  CGDisplayCount count = 0;
  CGDirectDisplayID ids[4];
  CGGetActiveDisplayList(4, ids, &count);
  ASSERT_EQ(count, 2u);
  fake->displayList = {display(7, 3)};  // the displays change after the scan
  fake->displayScans = 0;
  // Display 6 is gone from the machine by now, and its mask can only come from the scan made by
  // the list call above.
  EXPECT_EQ(CGDisplayIDToOpenGLDisplayMask(6), 1u << 6);
  EXPECT_NE(CGDisplayIOServicePort(5), 0u);
  EXPECT_EQ(CGDisplayIOServicePort(7), 0u) << "not in the last scan";
  EXPECT_EQ(fake->displayScans, 0);
  // This scan replaces the earlier one, which is why display 5 has no mask afterwards and display
  // 7 has one.
  EXPECT_EQ(CGMainDisplayID(), 7u) << "the main display is scanned afresh";
  EXPECT_EQ(CGDisplayIDToOpenGLDisplayMask(5), 0u);
  EXPECT_EQ(CGDisplayIDToOpenGLDisplayMask(7), 1u << 7);
}

TEST_F(DisplayScans, AnotherMachineIsScannedBeforeALookUp) {
  fake->displayList = {display(5, 1)};
  EXPECT_EQ(CGMainDisplayID(), 5u);
  kvx::platform::FakeMachine other;
  other.displayList = {display(9, 1)};
  // A change of machine makes the last scan stale. The first look-up then has to scan by itself,
  // and the second is served by that same scan, hence the count of one.
  kvx::platform::setMachine(&other);
  EXPECT_EQ(CGDisplayIDToOpenGLDisplayMask(5), 0u);
  EXPECT_EQ(CGDisplayIDToOpenGLDisplayMask(9), 1u << 9);
  EXPECT_EQ(other.displayScans, 1);
  // The other machine is a local of this test, so the fixture's must be back in place before it is
  // destroyed.
  kvx::platform::setMachine(&*fake);
}

// Runs on a LinuxMachine reading a made-up tree with four connected outputs, so the threads go
// through real file reads as well as the shared scan.
TEST_F(DisplayScans, SafeFromManyThreads) {
  linuxtree::Tree tree;
  for (int i = 1; i <= 4; ++i) {
    tree.file("/sys/class/drm/card0-DP-" + std::to_string(i) + "/status", "connected\n");
  }
  tree.folder("/sys/class/drm/card0/device");
  tree.file("/sys/class/drm/card0/device/mem_info_vram_total", "4096\n");
  kvx::platform::LinuxMachine m(tree.root());
  kvx::platform::setMachine(&m);
  std::vector<std::thread> threads;
  // One counter per thread, sized before the threads start, so no two threads write the same
  // element and none moves; the main thread checks them after the joins.
  std::vector<int> wrong(16);
  for (size_t t = 0; t < wrong.size(); ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        CGDirectDisplayID ids[32];
        CGDisplayCount count = 0;
        CGGetActiveDisplayList(32, ids, &count);
        if (count != 4) ++wrong[t];
        for (CGDisplayCount i = 0; i < count; ++i) {
          // The displays are numbered in the order listed, so the masks must be 1, 2, 4 and 8;
          // anything else means a look-up met a scan of another state.
          if (CGDisplayIDToOpenGLDisplayMask(ids[i]) != 1u << i) ++wrong[t];
          if (CGDisplayIOServicePort(ids[i]) == 0) ++wrong[t];
        }
        if (CGDisplayIDToOpenGLDisplayMask(CGMainDisplayID()) != 1u) ++wrong[t];
      }
    });
  for (std::thread& t : threads) t.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
  kvx::platform::setMachine(&*fake);
}

}  // namespace
