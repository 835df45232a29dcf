#include "enrolment/enrolment.hpp"

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/locale/locale.hpp"
#include "platform/failure.hpp"
#include "platform/process/stop_signals.hpp"
#include "protocol/line_output.hpp"
#include "speech/locale_resolution.hpp"
#include "enrolment/prompted_recording.hpp"
#include "words/pronunciations.hpp"

namespace vozeraz {
namespace fs = std::filesystem;

namespace {

// Speech below which an adapted model is no better than the stock one.
constexpr double minimumSeconds = 60;

int failWith(const std::string& description) {
  emit("ERROR " + description);
  return 1;
}

// A stop signal ends enrolment where it is: the recordings made so far stay for the next run,
// the voice profile is as it was.
int stoppedBySignal(const std::filesystem::path& folder) {
  return failWith(std::string("enrolment stopped by ") + stopSignalName() + ": the voice profile is unchanged" +
                  " and the recordings in " + folder.string() + " are kept");
}

}  // namespace

int runEnrolment(const EnrolmentOptions& options, SpeechService& speech, AudioSystem& audio) {
  // The voice is personal data: every folder and file enrolment makes (recordings, work folders,
  // the profile, and what the model tools write) is the user's alone, whatever the umask.
  ::umask(077);
  VoiceLearning* learning = speech.voiceLearning();
  if (!learning) return failWith("this recogniser does not learn voices: enrolment runs on pocketsphinx");
  const std::vector<Locale> supported = learning->locales();
  const Locale locale = resolveLocale(options.preferredLocale, supported, Locale::current());

  const fs::path folder(options.folder);
  // The recordings: every file but the texts, by name; each needs its NAME.txt.
  const auto listRecordings = [&folder] {
    std::map<std::string, fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
      if (it->is_regular_file(error) && it->path().extension() != ".txt") found[it->path().filename()] = it->path();
    return found;
  };
  std::unique_ptr<VoiceLesson> lesson;
  try {
    lesson = learning->lesson(locale);  // first: it checks that its tools are there
  } catch (const Failure& e) {
    return failWith(e.description());
  }
  VoiceLesson& adaptation = *lesson;
  try {
    if (const auto list = userWordList()) {
      try {
        if (const auto problem = adaptation.addWords(readListedWords(*list)))
          emit("ERROR " + pronunciationRulesMessage(*problem));
      } catch (const WordListError& e) {
        emit("ERROR " + e.description() + ": its words are left out");
      }
    }
    std::map<std::string, fs::path> recordings = listRecordings();
    // An empty folder is filled with our prompts; one a stopped prompted enrolment left goes on.
    if (const auto first = nextPrompt(folder)) {
      try {
        recordPrompts(folder, *first, locale, speech, audio);
      } catch (const Failure& e) {
        return failWith("cannot record: " + e.description());
      }
      recordings = listRecordings();
    }
    if (stopSignalArrived()) return stoppedBySignal(folder);
    if (recordings.empty())
      return failWith("no recordings in " + folder.string() + ": each NAME.wav needs a NAME.txt with what was said");
    int used = 0;
    double seconds = 0;
    for (const auto& [name, recording] : recordings) {
      fs::path textFile = recording;
      textFile.replace_extension(".txt");
      std::ifstream text(textFile);
      if (!text) {
        emit("ERROR " + recording.string() + ": no text beside it (" + textFile.filename().string() + "): left out");
        continue;
      }
      std::stringstream words;
      words << text.rdbuf();
      try {
        seconds += adaptation.add(recording, words.str());
        ++used;
      } catch (const Failure& e) {
        emit("ERROR " + recording.string() + ": " + e.what() + ": left out");
      }
    }
    if (used == 0) return failWith("no usable recordings in " + folder.string());
    if (seconds < minimumSeconds)
      return failWith("too little speech: " + std::to_string(static_cast<int>(std::round(seconds))) +
                      " s in the usable recordings; enrolment needs at least " +
                      std::to_string(static_cast<int>(minimumSeconds)) + " s");
    try {
      adaptation.adapt(
          [](const std::string& step, int done, int total) {
            emit("PROGRESS " + step + " " + std::to_string(done) + "/" + std::to_string(total));
          },
          stopSignalToken());
    } catch (const AdaptationStopped&) {
      return stoppedBySignal(folder);
    } catch (const Failure&) {
      if (stopSignalArrived()) return stoppedBySignal(folder);  // a tool the signal reached first
      throw;
    }
    emit("ENROLLED " + std::to_string(used) + " recordings, " + std::to_string(static_cast<int>(std::round(seconds))) +
         " s of speech");
    return 0;
  } catch (const Failure& e) {
    return failWith(std::string("enrolment failed: ") + e.what());
  } catch (const fs::filesystem_error& e) {
    return failWith(std::string("enrolment failed: ") + e.what());
  }
}

}  // namespace vozeraz
