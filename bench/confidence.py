#!/usr/bin/env python3
"""How well the recogniser's word confidence tells right words from wrong ones.

usage: bench/confidence.py SPOKEN_TEXT WORDS_FILE [SPOKEN_TEXT WORDS_FILE]...
WORDS_FILE holds "heard WORD CONFIDENCE" lines (decode_bench words; other lines are left out). Each recognised word is aligned
with what was said (the alignment of the fewest edits); it is right when it matches the word it
stands against, wrong when it replaces another or was never said. Prints, for the words under 0.5
and for those at 0.5 or over, how many there are and what share is wrong.
"""
import re
import sys

UNSURE = 0.5


def words(text):
    return re.findall(r"[a-z']+", text.lower())


def right_or_wrong(spoken, heard):
    """For each heard word, whether it is right, by the alignment of the fewest edits."""
    n, m = len(spoken), len(heard)
    cost = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(n + 1):
        cost[i][0] = i
    for j in range(m + 1):
        cost[0][j] = j
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            cost[i][j] = min(cost[i - 1][j - 1] + (spoken[i - 1] != heard[j - 1]), cost[i - 1][j] + 1,
                             cost[i][j - 1] + 1)
    right = [False] * m
    i, j = n, m
    while i > 0 and j > 0:
        if cost[i][j] == cost[i - 1][j - 1] + (spoken[i - 1] != heard[j - 1]):
            right[j - 1] = spoken[i - 1] == heard[j - 1]
            i, j = i - 1, j - 1
        elif cost[i][j] == cost[i][j - 1] + 1:
            j -= 1  # inserted: wrong
        else:
            i -= 1  # left out: no heard word to judge
    return right


def main():
    pairs = sys.argv[1:]
    if not pairs or len(pairs) % 2:
        sys.exit(__doc__)
    counts = {True: [0, 0], False: [0, 0]}  # unsure? -> [words, wrong]
    for spoken_text, words_file in zip(pairs[0::2], pairs[1::2]):
        heard, confidence = [], []
        with open(words_file, encoding="utf-8") as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3 and parts[0] == "heard":
                    heard.append(parts[1].lower())
                    confidence.append(float(parts[2]))
        for right, c in zip(right_or_wrong(words(spoken_text), heard), confidence):
            counts[c < UNSURE][0] += 1
            counts[c < UNSURE][1] += 0 if right else 1
    for unsure, label in ((True, "under 0.5"), (False, "0.5 or over")):
        total, wrong = counts[unsure]
        share = f"{100 * wrong / total:.0f} %" if total else "-"
        print(f"{label}: {total} words, {wrong} wrong ({share})")


if __name__ == "__main__":
    main()
