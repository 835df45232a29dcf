#include "dictation/result_task.hpp"

#include "protocol/line_output.hpp"

namespace vozeraz {

asio::awaitable<void> resultTask(Channel& channel) {
  Transcript& transcript = channel.transcript;
  while (true) {
    const RecognitionEvent event = co_await channel.results().next();
    switch (event.kind) {
      case RecognitionEvent::Kind::finalResult:
        transcript.append(event.text);
        if (!event.text.empty()) transcript.touch();
        break;
      case RecognitionEvent::Kind::partialResult:
        if (event.text.empty()) break;
        emit("PARTIAL " + headed(roleLabel(channel.role), event.text));
        transcript.touch();
        break;
      case RecognitionEvent::Kind::failed:
        emit("ERROR " + event.text);
        co_return;
      case RecognitionEvent::Kind::ended:
        co_return;
    }
  }
}

}  // namespace vozeraz
