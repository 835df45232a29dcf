/*
 * Delivers scripted recognition events to a sink: timed ones from a timer thread, the others from
 * finish(), followed by an `ended` event. Audio is only counted and does not influence the
 * results. The service picks each recogniser's events by its place in the starting order and
 * shares one InputEnds among them, through which finish() can wait for the others' input to end.
 */
#include "fakes/scripted_speech_service.hpp"

#include <algorithm>
#include <chrono>

namespace vozeraz::testing {

ScriptedRecognizer::ScriptedRecognizer(std::vector<ScriptedEvent> script, RecognitionSink sink,
                                       std::shared_ptr<InputEnds> ends, bool together)
    : script_(std::move(script)), sink_(std::move(sink)), ends_(std::move(ends)), together_(together) {
  {
    std::lock_guard lock(ends_->mutex);
    ends_->recognizers += 1;
  }
  // Untimed events sort last, which lets the timer stop at the first one; the stable sort keeps
  // events of equal time in script order.
  std::stable_sort(script_.begin(), script_.end(), [](const ScriptedEvent& a, const ScriptedEvent& b) {
    return a.atSeconds.value_or(1e300) < b.atSeconds.value_or(1e300);
  });
  timer_ = std::thread([this] {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    for (const ScriptedEvent& e : script_) {
      if (!e.atSeconds) break;
      const auto when = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(*e.atSeconds));
      wake_.wait_until(lock, when, [this] { return finishing_; });
      if (finishing_) return;  // finish() delivers the rest
      deliver(e.event);
    }
  });
}

ScriptedRecognizer::~ScriptedRecognizer() { finish(); }

// The sink runs with mutex_ held, so it must not call endInput() or finish() on this recogniser.
// After a failure even the closing `ended` event is dropped.
void ScriptedRecognizer::deliver(const RecognitionEvent& event) {
  if (closed_) return;
  sink_(event);
  if (event.kind == RecognitionEvent::Kind::failed) closed_ = true;
}

void ScriptedRecognizer::enqueue(PcmBuffer buffer) {
  buffers_ += 1;
  frames_ += buffer.frameLength();
  const std::int16_t* samples = buffer.channelData<std::int16_t>(0);
  sounding_ += static_cast<std::size_t>(
      std::count_if(samples, samples + buffer.frameLength(), [](std::int16_t s) { return s != 0; }));
}

void ScriptedRecognizer::endInput() {
  {
    std::lock_guard lock(mutex_);
    // Counts this recogniser's input as ended once, however often endInput() and finish() are
    // called; a second count would upset the comparison with `recognizers`.
    if (finishing_) return;
    finishing_ = true;
  }
  wake_.notify_all();
  {
    std::lock_guard lock(ends_->mutex);
    ends_->ended += 1;
  }
  ends_->changed.notify_all();
}

void ScriptedRecognizer::finish() {
  endInput();
  // A joined timer means the results were already given, so the destructor's call adds nothing
  // after an explicit finish().
  if (!timer_.joinable()) return;
  // Joined before mutex_ is taken, since the timer needs that mutex to wake and leave.
  timer_.join();
  bool othersEnded = true;
  if (together_) {
    std::unique_lock lock(ends_->mutex);
    // With two recognisers started, the first to finish waits here until the second's endInput()
    // raises `ended` from 1 to 2.
    othersEnded = ends_->changed.wait_for(lock, std::chrono::seconds(20),
                                          [this] { return ends_->ended == ends_->recognizers; });
  }
  std::lock_guard lock(mutex_);
  if (!othersEnded) deliver({RecognitionEvent::Kind::failed, "waited for the other recognisers' input to end"});
  // Timed events not yet due are dropped, as audio never fed; end-of-input events come now.
  for (const ScriptedEvent& e : script_)
    if (!e.atSeconds) deliver(e.event);
  deliver({RecognitionEvent::Kind::ended, {}});
}

std::unique_ptr<Recognizer> ScriptedSpeechService::startRecognizer(const Locale&, const AudioFormat&,
                                                                   RecognitionSink sink, const WritingOptions&,
                                                                   Voice) {
  if (startFailure) throw Failure(*startFailure);
  std::vector<ScriptedEvent> mine;
  // The size before the push is the new recogniser's index: the first gets the events marked 0. A
  // start that fails above uses up no index.
  for (const ScriptedEvent& e : script)
    if (e.recognizer == started.size()) mine.push_back(e);
  auto recognizer = std::make_unique<ScriptedRecognizer>(std::move(mine), std::move(sink), inputEnds, endsTogether);
  // Not owned: the pointer is good only as long as the caller keeps the returned recogniser.
  started.push_back(recognizer.get());
  return recognizer;
}

}  // namespace vozeraz::testing
