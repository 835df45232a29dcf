/*
 * Measures recordings and prints one labelled line for each. Measuring goes on past a failed file,
 * so that each failure gets its ERROR line, and labelling starts only when all succeeded. The same
 * converted samples feed both the pitch windows and the cepstral front end.
 */
#include "app/voice_report.hpp"

#include <cstdint>
#include <cstdio>

#include "app/recording_reader.hpp"
#include "protocol/line_output.hpp"
#include "speakers/cepstral_front_end.hpp"
#include "speakers/pitch_tracker.hpp"
#include "speakers/signature_tracker.hpp"

namespace vozeraz {

std::optional<SegmentVoice> measureVoice(const std::string& path, std::string& error) {
  std::vector<double> pitches;
  PitchWindows windows;
  CepstralFrontEnd frontEnd(reportRateHz);
  VoicedFrames frames;
  const auto failure = readRecording(path, [&](std::span<const float> samples) {
    frontEnd.add(samples, [&](const CepstralFrontEnd::Frame& frame) { frames.add(frame); });
    windows.add(samples, reportRateHz, pitches);
  });
  // Pitches and frames gathered before the failure are dropped here.
  if (failure) {
    error = *failure;
    return std::nullopt;
  }
  return SegmentVoice{upperMedian(pitches), frames.signature()};
}

int reportVoices(const std::vector<std::string>& paths) {
  std::vector<SegmentVoice> voices;
  bool failed = false;
  for (const std::string& path : paths) {
    std::string error;
    if (auto voice = measureVoice(path, error)) {
      voices.push_back(std::move(*voice));
    } else {
      emit("ERROR " + error);
      failed = true;
    }
  }
  if (failed) return 1;
  SpeakerBook book;
  // voices[i] matches paths[i] only because any failure has already returned.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string label = book.label(voices[i]);
    char voiced[32];
    std::snprintf(voiced, sizeof voiced, "%.2f", static_cast<double>(voices[i].signature.frames) * CepstralFrontEnd::hopSeconds);
    const auto& pitch = voices[i].pitchHz;
    // The text after the label's last space is printed, so "Speaker 2" gives 2; without a space,
    // npos + 1 wraps to 0 and the whole label is printed. A pitch of 187.9 prints as 187.
    emit("VOICE speaker=" + label.substr(label.rfind(' ') + 1) +
         " pitch=" + (pitch ? std::to_string(static_cast<std::int64_t>(*pitch)) : std::string("none")) +
         " voiced=" + voiced + " file=" + paths[i]);
  }
  return 0;
}

}  // namespace vozeraz
