#!/usr/bin/env python3
"""The word error rate of live final results (bench/live_whisper_bench's `sounds` mode, one
"  FILE: TEXT" line per recording, on stdin) against what was said.

usage: live_whisper_bench MODEL sounds FILE... | bench/live_wer.py TRANSCRIPTS..."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from non_speech import words  # noqa: E402
from streaming import spoken_texts  # noqa: E402
from whisper_bench import word_errors  # noqa: E402


def main():
    texts = spoken_texts(sys.argv[1:])
    said = wrong = 0
    for line in sys.stdin:
        if not line.startswith("  ") or ":" not in line:
            continue
        name, heard = line.strip().split(":", 1)
        key = os.path.splitext(os.path.basename(name))[0]
        spoken = words(texts[key])
        said += len(spoken)
        wrong += word_errors(spoken, words(heard))
    if said == 0:
        sys.exit("live_wer.py: no recording's final result in the input")
    print(f"words {said}: live final results {100 * wrong / said:.1f} % wrong")


if __name__ == "__main__":
    main()
