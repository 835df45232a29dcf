#include "speech/sphinx/sphinx_decoder.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/failure.hpp"
#include "speech/sphinx/decoder_log.hpp"
#include "speech/sphinx/model_files.hpp"
#include "speech/sphinx/model_load_guard.hpp"
#include "speech/speech_service.hpp"

namespace vozeraz {
namespace {

struct ConfigDelete {
  void operator()(cmd_ln_t* c) const noexcept { cmd_ln_free_r(c); }
};
using ConfigHandle = std::unique_ptr<cmd_ln_t, ConfigDelete>;

// The decoder settings for live audio, measured on flite speech led by a second of digital
// silence or of low noise (see the README, "Speech models"):
// - no spectral noise removal, dither (our own, see Dither) and a speech threshold of 3.0
//   (2.0 by default): the monitor of an idle sink delivers exact zeros, on which the noise
//   estimate collapses; a sentence starting right after them lost its first words and came out
//   garbled ("which shop you dog"), depending on where it fell in the decoder's frames. With
//   these settings 31 of 31 cases pass (zero leads of 1 to 10 s at 16 offsets, low white and
//   brown noise leads, speech at −16 dB), against 22 of 31 with noise removal on;
// - 0.6 s of silence ends an utterance (0.5 s by default): a pause between two sentences no
//   longer cuts the utterance, which in low noise cost the words after it;
// - 0.3 s of audio kept before detected speech (0.2 s by default), for quiet first syllables;
// - at most 8,000 HMMs searched per frame (30,000 by default): a call in mode both, both sides
//   reading LibriVox, took 0.65 CPU seconds per second of call against 0.82 unbounded (medians
//   of three), with the same errors on the echo benchmark and on flite and LibriVox speech (kal,
//   held out: 2 more of 216 words); 5,000 cost 12 more errors in 250 words of double talk;
// - word exits within 1e-20 of the best (7e-29 by default), at most 10 words ending per frame
//   (unbounded by default): 12 % less CPU on that call (0.35 against 0.40 CPU seconds a second)
//   and 10 to 20 % less on single voices, with the same errors on flite's slt and rms and
//   LibriVox (93 of 747 words), on flite's awb and kal and Allison's prompts (held out: 269 of
//   773) and on the echo benchmark's calls (2 more of 230 words of double talk, held out).
ConfigHandle decoderConfig(const SpeechModel& model, double sampleRateHz, bool withLanguageModel,
                           const PinnedModelFiles* pinned = nullptr) {
  const std::string rate = std::to_string(static_cast<int>(sampleRateHz));
  const std::string endFrames = std::to_string(static_cast<int>(endOfSpeechSeconds * 100));  // 10 ms frames
  const std::string hmm = model.acousticModel.string(), lm = model.languageModel.string(),
                    dict = model.dictionary.string();
  std::vector<const char*> argv = {"-hmm", hmm.c_str(), "-dict", dict.c_str(), "-samprate", rate.c_str(),
                                   "-dither", "no", "-remove_noise", "no", "-vad_threshold", "3.0",
                                   "-vad_prespeech", "30", "-vad_postspeech", endFrames.c_str(), "-maxhmmpf", "8000",
                                   "-wbeam", "1e-20", "-maxwpf", "10"};
  if (withLanguageModel) argv.insert(argv.end(), {"-lm", lm.c_str()});
  const std::string means = pinned ? pinned->means() : "", variances = pinned ? pinned->variances() : "";
  if (pinned) argv.insert(argv.end(), {"-mean", means.c_str(), "-var", variances.c_str()});
  return ConfigHandle(cmd_ln_parse_r(nullptr, ps_args(), static_cast<int>(argv.size()), const_cast<char**>(argv.data()),
                                     FALSE));
}

// The trial load's child: where the library's exit() sends its last error, and the status that
// says it was the library's exit().
int trialReport = -1;
constexpr int libraryExitStatus = 70;

void reportLibraryExit() {
  const std::string error = takeDecoderError();
  if (!error.empty()) (void)!::write(trialReport, error.data(), error.size());
  ::_exit(libraryExitStatus);
}

// How long a trial load may take: several times the slowest load seen (a model from a cold
// disk on a busy machine), so that only a child that hangs is stopped.
constexpr int trialDeadlineMs = 60'000;

}  // namespace

AudioFormat recognizerFormat(double sampleRateHz) { return AudioFormat{sampleRateHz, 1, SampleType::int16, true}; }

DecoderHandle makeDecoder(const SpeechModel& model, double sampleRateHz, bool withLanguageModel,
                          const std::string& fatalLoadMessage, const PinnedModelFiles* pinned) {
  const ConfigHandle config = decoderConfig(model, sampleRateHz, withLanguageModel, pinned);
  if (!config) throw Failure("the speech model in " + model.folder.string() + " has an unusable configuration");
  if (const auto incomplete = incompleteModelFile(model.acousticModel))
    throw Failure("the speech model in " + model.folder.string() + " is damaged: " +
                  incomplete->filename().string() + " is incomplete");
  DecoderHandle decoder;
  takeDecoderError();  // only what this load says counts
  {
    const ModelLoadGuard guard(fatalLoadMessage);
    decoder.reset(ps_init(config.get()));
  }
  if (!decoder) throw Failure(withDecoderError("the speech model in " + model.folder.string() + " could not be loaded"));
  return decoder;
}

std::optional<std::string> loadEndsTheProcess(const SpeechModel& model, double sampleRateHz) {
  const ConfigHandle config = decoderConfig(model, sampleRateHz, false);
  if (!config || incompleteModelFile(model.acousticModel)) return std::nullopt;  // makeDecoder says why
  int report[2];
  if (::pipe2(report, O_CLOEXEC) < 0) return std::string("cannot try it: ") + std::strerror(errno);
  std::fflush(nullptr);  // nothing this process has buffered is written twice
  const pid_t child = ::fork();
  if (child < 0) {
    const std::string cause = std::string("cannot try it: ") + std::strerror(errno);
    ::close(report[0]);
    ::close(report[1]);
    return cause;
  }
  if (child == 0) {
    // Nothing of the child reaches the host's streams; the library's own exit() reports through
    // the pipe, a crash by its signal, with no core dump or crash report (the parent says why).
    ::prctl(PR_SET_DUMPABLE, 0);
    // The stop signals too: the trial ends on a service manager's SIGTERM, and never writes to
    // the parent's stop pipe.
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE, SIGTERM, SIGINT, SIGHUP})
      ::signal(signal, SIG_DFL);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    trialReport = report[1];
    std::atexit(reportLibraryExit);
    takeDecoderError();
    ::_exit(ps_init(config.get()) ? 0 : 1);
  }
  ::close(report[1]);
  std::string error;
  bool hung = false;
  for (pollfd wait{report[0], POLLIN, 0};;) {
    const int ready = ::poll(&wait, 1, trialDeadlineMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      hung = true;
      ::kill(child, SIGKILL);
      break;
    }
    char chunk[512];
    const ssize_t n = ::read(report[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    error.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(report[0]);
  int status = 0;
  pid_t waited;
  while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited < 0) return std::string("cannot try it: ") + std::strerror(errno);
  if (hung) return "loading it did not finish in " + std::to_string(trialDeadlineMs / 1000) + " s";
  if (WIFSIGNALED(status)) return std::string("the speech library crashed loading it (") + ::strsignal(WTERMSIG(status)) + ")";
  if (WIFEXITED(status) && WEXITSTATUS(status) == libraryExitStatus)
    return "the speech library stopped loading it" + (error.empty() ? std::string() : ": " + error);
  return std::nullopt;
}

}  // namespace vozeraz
