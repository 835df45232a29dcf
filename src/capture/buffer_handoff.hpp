#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/audio/pcm_buffer.hpp"

namespace vozeraz {

// Takes captured buffers off a capture callback and processes them on a thread of its own, in
// order: the callback only copies the samples and returns, so a slow step (conversion, pitch
// tracking) never holds up the audio server's thread. Unbounded, so the callback never waits; the
// processing runs far faster than real time, and what follows it has its own queue.
class BufferHandoff {
 public:
  // Runs on the handoff's thread, one buffer at a time.
  using Process = std::function<void(PcmBuffer buffer)>;

  explicit BufferHandoff(Process process);
  ~BufferHandoff();  // finish()
  BufferHandoff(const BufferHandoff&) = delete;
  BufferHandoff& operator=(const BufferHandoff&) = delete;

  // Copies the buffer for the handoff's thread. Capture thread; never blocks on the processing.
  // Buffers pushed after finish() are dropped.
  void push(const PcmBuffer& buffer);

  // Blocks until nothing pushed waits or is being processed: every buffer pushed before the call
  // has been processed. While pushes go on faster than the processing, it waits for them too.
  // Any thread but the handoff's own.
  void waitUntilProcessed();

  // Processes what was pushed before, then ends the thread; when it returns, `process` has run
  // for the last time. Any thread but the handoff's own; idempotent.
  void finish();

 private:
  void run();

  Process process_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable processed_;
  std::deque<PcmBuffer> queue_;  // under mutex_
  bool busy_ = false;            // under mutex_: a buffer is being processed
  bool ended_ = false;           // under mutex_
  std::thread thread_;
};

}  // namespace vozeraz
