#include "speech/sphinx/voice_transform.hpp"

#include <feat.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/failure.hpp"
#include "speech/sphinx/decoder_log.hpp"

namespace vozeraz {

std::vector<int> featureStreamLengths(ps_decoder_t* ps) {
  feat_t* feat = ps_get_feat(ps);
  std::vector<int> lengths;
  for (int stream = 0; stream < static_cast<int>(feat_dimension1(feat)); ++stream)
    lengths.push_back(static_cast<int>(feat_dimension2(feat, stream)));
  return lengths;
}

namespace {

// A transform of one class is a few thousand numbers: anything far larger is not one.
constexpr std::uintmax_t largestTransformBytes = 1 << 20;

// Checks the layout the library reads: the class count (1: the library only ever uses the first,
// and with more the tools write the numbers in another order than it reads them), the stream
// count, then per stream its length, its matrix, its offset and its variance scale.
void checkLayout(std::istream& in, const std::vector<int>& streamLengths) {
  const auto count = [&in](const char* what) {
    long value = 0;
    if (!(in >> value)) throw Failure(std::string("its ") + what + " is missing");
    return value;
  };
  if (const long classes = count("class count"); classes != 1)
    throw Failure("it has " + std::to_string(classes) + " classes, not 1");
  if (const long streams = count("stream count"); streams != static_cast<long>(streamLengths.size()))
    throw Failure("it has " + std::to_string(streams) + " feature streams, the model " +
                  std::to_string(streamLengths.size()));
  for (std::size_t stream = 0; stream < streamLengths.size(); ++stream) {
    const long length = count("stream length");
    if (length != streamLengths[stream])
      throw Failure("its stream " + std::to_string(stream + 1) + " has " + std::to_string(length) +
                    " dimensions, the model's " + std::to_string(streamLengths[stream]));
    for (long i = 0; i < length * length + 2 * length; ++i) {
      double value = 0;
      if (!(in >> value) || !std::isfinite(value) || std::fabs(value) > FLT_MAX)
        throw Failure("it is cut short or holds a number that is none");
    }
  }
  std::string rest;
  if (in >> rest) throw Failure("it goes on after its last stream");
}

}  // namespace

std::string transformText(const std::filesystem::path& file) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error) throw Failure("cannot read it: " + error.message());
  if (size > largestTransformBytes) throw Failure("it is " + std::to_string(size) + " bytes, too large for a transform");
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) throw Failure("cannot read it");
  return text.str();
}

TransformHandle parseVoiceTransform(std::string_view text, const std::vector<int>& streamLengths) {
  std::istringstream in{std::string(text)};
  checkLayout(in, streamLengths);
  // The library reads a transform from a file only: the checked text goes to one in memory.
  const int file = ::memfd_create("vozeraz-transform", MFD_CLOEXEC);
  if (file < 0) throw Failure(std::string("cannot hold it in memory: ") + std::strerror(errno));
  bool written = true;
  for (std::size_t done = 0; done < text.size() && written;) {
    const ssize_t n = ::write(file, text.data() + done, text.size() - done);
    written = n > 0 || (n < 0 && errno == EINTR);
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  TransformHandle transform;
  if (written) {
    takeDecoderError();  // only what this read says counts
    transform.reset(ps_mllr_read(("/proc/self/fd/" + std::to_string(file)).c_str()));
  }
  ::close(file);
  if (!written) throw Failure("cannot hold it in memory");
  if (!transform) throw Failure(withDecoderError("the speech library cannot read it"));
  return transform;
}

void applyVoiceTransform(ps_decoder_t* ps, TransformHandle transform) {
  ps_update_mllr(ps, transform.release());  // returns what it was given: it cannot fail but by ending the process
}

}  // namespace vozeraz
