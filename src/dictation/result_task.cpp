#include "dictation/result_task.hpp"

#include <algorithm>

#include "protocol/events.hpp"
#include "protocol/line_output.hpp"

namespace vozeraz {

asio::awaitable<void> resultTask(Channel& channel, UtteranceNumbers& numbers) {
  Transcript& transcript = channel.transcript;
  int current = 0;  // the number of the utterance under way, once a partial result gave it one
  SpeechEvent shown;  // the partial result last written for it
  while (true) {
    RecognitionEvent event = co_await channel.results().next();
    switch (event.kind) {
      case RecognitionEvent::Kind::finalResult: {
        const bool partialShown = current != 0;
        const int id = partialShown ? current : numbers.next();
        current = 0;
        for (TimedWord& word : event.words) {
          word.start = channel.sinceReady(word.start);
          word.end = channel.sinceReady(word.end);
        }
        const bool heard = !event.text.empty();
        // An utterance whose partial results went out and that came to nothing (a sound that is
        // no speech) is withdrawn: a partial result with no text, so that a host clears it.
        if (!heard && partialShown) {
          shown.text.clear();
          emitPartial(shown);
        }
        // The speech fell silent before the result came: by the end-of-speech wait, or less
        // where a cut or the end of input closed the utterance (a capture outage makes the
        // audio's clock lag, so no more than the wait counts).
        const double quiet = std::clamp(channel.secondsAgo(event.end), 0.0, endOfSpeechSeconds);
        transcript.append({id, std::move(event.text), channel.sinceReady(event.start), channel.sinceReady(event.end),
                           std::move(event.words)});
        if (heard) transcript.touch(quiet);
        break;
      }
      case RecognitionEvent::Kind::partialResult:
        if (event.text.empty()) break;
        if (!current) current = numbers.next();
        shown = {std::string(eventSource(channel.role)), std::string(roleLabel(channel.role)), {current},
                 event.text, channel.sinceReady(event.start), channel.sinceReady(event.end)};
        emitPartial(shown);
        transcript.touch();
        break;
      case RecognitionEvent::Kind::problem:
        emitError(ErrorCode::recognizerProblem, event.text);
        break;
      case RecognitionEvent::Kind::failed:
        emitError(ErrorCode::recognitionFailed, event.text);
        co_return;
      case RecognitionEvent::Kind::ended:
        co_return;
    }
  }
}

}  // namespace vozeraz
