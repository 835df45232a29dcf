#!/usr/bin/env python3
"""Word error rate of a recognised text against the spoken one: bench/wer.py SPOKEN RECOGNISED.

Words are compared in lower case, letters and apostrophes only; prints the rate as a percentage
with the counts of substitutions, deletions and insertions behind it."""
import re
import sys


def words(text):
    return re.findall(r"[a-z']+", text.lower())


def main():
    spoken, recognised = words(sys.argv[1]), words(sys.argv[2])
    # Levenshtein over words, keeping (cost, substitutions, deletions, insertions) per cell.
    previous = [(j, 0, 0, j) for j in range(len(recognised) + 1)]
    for i, word in enumerate(spoken, 1):
        current = [(i, 0, i, 0)]
        for j, heard in enumerate(recognised, 1):
            same = word == heard
            sub = previous[j - 1]
            dele = previous[j]
            ins = current[j - 1]
            current.append(min(
                (sub[0] + (0 if same else 1), sub[1] + (0 if same else 1), sub[2], sub[3]),
                (dele[0] + 1, dele[1], dele[2] + 1, dele[3]),
                (ins[0] + 1, ins[1], ins[2], ins[3] + 1)))
        previous = current
    cost, subs, dels, ins = previous[-1]
    print(f"{100.0 * cost / max(1, len(spoken)):.1f} % ({subs} substituted, {dels} deleted, {ins} inserted"
          f" of {len(spoken)} words)")


if __name__ == "__main__":
    main()
