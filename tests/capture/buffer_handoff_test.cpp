/*
 * Checks the handoff that takes buffers from a capturing thread and runs a handler on them in a
 * thread of its own. Each test pushes numbered one-frame buffers, then uses finish() or
 * waitUntilProcessed() to know when the handler's results can be read. What the handler captures
 * is declared before the handoff, so it outlives it.
 */
#include "capture/buffer_handoff.hpp"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vozeraz {
namespace {

const AudioFormat mono{16000, 1, SampleType::int16, true};

// The single sample serves as the buffer's identity.
PcmBuffer numbered(std::int16_t number) {
  PcmBuffer buffer = *PcmBuffer::make(mono, 1);
  buffer.channelData<std::int16_t>(0)[0] = number;
  buffer.setFrameLength(1);
  return buffer;
}

TEST(BufferHandoffTest, ProcessesCopiesInOrderAndFinishWaitsForAll) {
  std::vector<std::int16_t> seen;  // the handoff's thread only, until finish() returns
  BufferHandoff handoff([&seen](PcmBuffer buffer) { seen.push_back(buffer.channelData<std::int16_t>(0)[0]); });
  PcmBuffer reused = numbered(0);
  for (std::int16_t i = 0; i < 500; ++i) {
    reused.channelData<std::int16_t>(0)[0] = i;  // the capture side reuses its buffer at once
    // Must copy the samples: sharing them would let the next round overwrite a number not yet
    // seen.
    handoff.push(reused);
  }
  handoff.finish();
  ASSERT_EQ(seen.size(), 500u);
  for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], static_cast<std::int16_t>(i)) << "at " << i;
}

TEST(BufferHandoffTest, PushDoesNotWaitForTheProcessing) {
  std::atomic<bool> release{false};
  std::atomic<int> processed{0};
  BufferHandoff handoff([&](PcmBuffer) {
    while (!release) std::this_thread::yield();
    ++processed;
  });
  // If push() waited, this loop would hang, since release is set only after it.
  for (int i = 0; i < 100; ++i) handoff.push(numbered(1));  // returns although the first is stuck
  EXPECT_EQ(processed, 0);
  release = true;
  handoff.finish();
  EXPECT_EQ(processed, 100);
}

TEST(BufferHandoffTest, WaitUntilProcessedReturnsOnceEverythingPushedIsDone) {
  std::atomic<int> processed{0};
  BufferHandoff handoff([&processed](PcmBuffer) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++processed;
  });
  // At 1 ms each, the handler is still busy when the loop ends.
  for (int i = 0; i < 50; ++i) handoff.push(numbered(1));
  handoff.waitUntilProcessed();
  EXPECT_EQ(processed, 50);
}

TEST(BufferHandoffTest, BuffersAfterFinishAreDropped) {
  int processed = 0;
  BufferHandoff handoff([&processed](PcmBuffer) { ++processed; });
  handoff.finish();
  handoff.push(numbered(1));
  handoff.finish();
  EXPECT_EQ(processed, 0);
}

}  // namespace
}  // namespace vozeraz
