#include "common/free_memory.h"

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace marovex::common {
namespace {

// This process's resident set in kB.
long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(FreeMemory, WhatAThreadFreedAmongBlocksStillHeldGoesBackToTheSystem) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "glibc only";
#elif defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator stands in for glibc's";
#endif
  // 128 MB of small blocks (below the allocator's mmap threshold); one block in 64 stays, so the arena
  // cannot simply shrink its top: the free pages lie between blocks still held.
  constexpr size_t kBlocks = 128 * 1024;
  std::vector<std::unique_ptr<char[]>> kept;
  std::thread([&] {
    std::vector<std::unique_ptr<char[]>> blocks;
    blocks.reserve(kBlocks);
    for (size_t i = 0; i < kBlocks; ++i) {
      blocks.push_back(std::make_unique<char[]>(1000));
      for (size_t at = 0; at < 1000; at += 256) blocks.back()[at] = static_cast<char>(i);
    }
    for (size_t i = 0; i < kBlocks; i += 64) kept.push_back(std::move(blocks[i]));
  }).join();
  const long freed = residentKb();
  EXPECT_TRUE(returnFreeMemory());
  const long returned = residentKb();
  EXPECT_LT(returned, freed - 64 * 1024) << "resident " << freed << " kB before, " << returned << " kB after";
}

}  // namespace
}  // namespace marovex::common
