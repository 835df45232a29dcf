#pragma once

namespace vozeraz {

// What a recogniser does beyond decoding; each is on unless a measurement turns it off.
struct RecognizerHabits {
  bool cutsLongUtterances = true;  // see UtteranceLimit
  bool dropsNonSpeech = true;      // see soundsLikeNoSpeech
};

}  // namespace vozeraz
