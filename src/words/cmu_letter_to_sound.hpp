#pragma once

#include <string>
#include <vector>

namespace vozeraz {

// A pronunciation for an English word the model's dictionary lacks, from the letter-to-sound
// rules CMU trained on that same dictionary (flite's lexicon), in its phones: "Grafana" →
// G R EY F AE N AH. It is a second reading beside espeak-ng's, which follows other conventions
// (G R AH F AA N AH): people read an unfamiliar name either way. None for a word that is not all
// letters a–z (either case) and apostrophes, which the rules would read with letters left out
// ("k8s" as K Z). The lexicon is one library state per process: one thread at a time.
std::vector<std::string> cmuLetterToSound(const std::string& word);

// The letters of an acronym said one by one, in the same phones: "IVR" → AY V IY AA R. None for
// a spelling that is not 2 to 6 capital letters A–Z: only such a spelling is read that way often
// enough to be worth a reading (people say "PBX" and "IVR" letter by letter, "NASA" as a word,
// and both readings are kept).
std::vector<std::string> spelledOutLetters(const std::string& acronym);

}  // namespace vozeraz
