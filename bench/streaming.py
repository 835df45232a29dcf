#!/usr/bin/env python3
"""Figures of the streaming policy from bench/streaming_bench's lines on stdin: the word error
rate of the text the partial results ended with and of the final text against what was said, the
partial decodings' cost in seconds per second of audio, the share of partial results that take
back a shown word before its last two, and the median audio heard before the first partial text.

usage: streaming_bench ... | bench/streaming.py TRANSCRIPTS...   (files of ID<TAB>TEXT, or a
pocketsphinx-testdata transcription, or a folder of FLEURS .txt files)"""
import os
import re
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from non_speech import words  # noqa: E402
from whisper_bench import word_errors as errors  # noqa: E402


def spoken_texts(sources):
    texts = {}
    for source in sources:
        if os.path.isdir(source):
            for name in os.listdir(source):
                if name.endswith(".txt"):
                    texts[name[:-4]] = open(os.path.join(source, name)).read()
            continue
        for line in open(source):
            match = re.match(r"<s> (.*) </s> \((.*)\)", line.strip())
            if match:
                texts[match.group(2)] = match.group(1)
            elif "\t" in line:
                key, text = line.rstrip("\n").split("\t", 1)
                texts[key] = text
    return texts


def main():
    texts = spoken_texts(sys.argv[1:])
    said = streamed = final = 0
    cost = audio = pairs = taken = 0.0
    firsts = []
    for line in sys.stdin:
        name, shown, whole, seconds, length, pair, back, first = line.rstrip("\n").split("\t")
        key = os.path.splitext(os.path.basename(name))[0]
        spoken = words(texts[key])
        said += len(spoken)
        streamed += errors(spoken, words(shown))
        final += errors(spoken, words(whole))
        cost += float(seconds)
        audio += float(length)
        pairs += int(pair)
        taken += int(back)
        if float(first) >= 0:
            firsts.append(float(first))
    print(f"words {said}: partial text at the end {100 * streamed / said:.1f} % wrong, final {100 * final / said:.1f} %")
    print(f"partial decoding {cost / audio:.2f} s a second of audio; take-backs {taken:.0f} of {pairs:.0f} pairs "
          f"({100 * taken / max(pairs, 1):.1f} %); first partial text at {statistics.median(firsts) if firsts else -1:.2f} s "
          f"of audio (median)")


if __name__ == "__main__":
    main()
