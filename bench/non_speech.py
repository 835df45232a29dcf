#!/usr/bin/env python3
"""Words written from sounds that are no speech, and the right words of speech, with the recogniser
judging what is no speech (decode_bench words) and without (decode_bench words-all).

usage: bench/non_speech.py DECODE_BENCH WORK_FOLDER

Sounds are Debian's: frozen-bubble-data's game sounds (applause, a typewriter, snoring, effects,
music) and asterisk-moh-opsound-wav's music on hold. Speech: flite voices reading
bench/voice-sentences.txt, pocketsphinx-testdata's LibriVox clips, and asterisk-core-sounds-en's
telephone prompts (a real voice recorded at 8 kHz, telephone band) with their transcription. Each kind is split
in two: the sets the thresholds were chosen on (tune) and the others (held out). Prints one line
per set: "sounds SET MINUTES WORDS_WITH WORDS_WITHOUT" or "speech SET WORDS RIGHT_WITH
RIGHT_WITHOUT INSERTED_WITH INSERTED_WITHOUT".
"""
import gzip
import os
import re
import subprocess
import sys

GAME = "/usr/share/games/frozen-bubble/snd"
HOLD = "/usr/share/asterisk/moh"
PROMPTS = "/usr/share/asterisk/sounds/en_US_f_Allison"
PROMPT_TEXTS = "/usr/share/doc/asterisk-core-sounds-en/core-sounds-en.txt.gz"
LIBRIVOX = "/usr/share/pocketsphinx/test/data/librivox"
HERE = os.path.dirname(os.path.abspath(__file__))


def sox(*args):
    subprocess.run(["sox", *args], check=True, stderr=subprocess.DEVNULL)


def words(text):
    return re.findall(r"[a-z']+", text.lower())


def counts(spoken, heard):
    """Right words and inserted words of `heard` against `spoken`, by the alignment of fewest edits."""
    previous = [(j, 0, 0, j) for j in range(len(heard) + 1)]  # (cost, substituted, deleted, inserted)
    for i, word in enumerate(spoken, 1):
        current = [(i, 0, i, 0)]
        for j, h in enumerate(heard, 1):
            miss = word != h
            sub, dele, ins = previous[j - 1], previous[j], current[j - 1]
            current.append(min((sub[0] + miss, sub[1] + miss, sub[2], sub[3]), (dele[0] + 1, dele[1], dele[2] + 1, dele[3]),
                               (ins[0] + 1, ins[1], ins[2], ins[3] + 1)))
        previous = current
    _, subs, dels, ins = previous[-1]
    return len(spoken) - subs - dels, ins


def heard(bench, wav, mode):
    """The words written from `wav` on our whole path."""
    out = subprocess.run([bench, mode, wav], capture_output=True, text=True, check=True).stderr
    return [line.split()[1].lower() for line in out.splitlines() if line.startswith("heard ")]


def minutes(wav):
    return float(subprocess.run(["soxi", "-D", wav], capture_output=True, text=True, check=True).stdout) / 60


def join(work, parts, out, gap=1.2):
    """`parts` one after another at 16 kHz mono, led, parted and followed by `gap` s of low noise."""
    quiet = os.path.join(work, f"gap{gap}.wav")
    if not os.path.exists(quiet):
        sox("-n", "-r", "16000", "-c", "1", "-b", "16", quiet, "synth", str(gap), "whitenoise", "vol", "0.002")
    converted = []
    for k, part in enumerate(parts):
        wav = os.path.join(work, f"{os.path.basename(out)}-{k}.wav")
        sox(part, "-r", "16000", "-c", "1", "-b", "16", wav)
        converted += [wav, quiet]
    sox(quiet, *converted, out)
    for wav in converted[0::2]:
        os.remove(wav)
    return out


def sound_sets(work):
    game = lambda name: f"{GAME}/{name}.ogg"
    # A typist: eight bursts of 6 to 15 keys, the same every run.
    bursts, seed = [], 3
    for burst in range(8):
        seed = (seed * 1103515245 + 12345) % 2**31
        bursts.append(join(work, [game("typewriter")] * (6 + seed % 10), os.path.join(work, f"burst{burst}.wav"), 0.15))
    effects = [game(n) for n in ("chatted", "destroy_group", "hurry", "launch", "lose", "noh", "rebound", "stick")] * 2
    music = lambda path, name: sox(path, "-r", "16000", "-c", "1", "-b", "16", os.path.join(work, name), "trim", "30", "60")
    music(game("introzik"), "introzik.wav")
    music(f"{HOLD}/macroform-cold_day.wav", "cold_day.wav")
    music(game("frozen-mainzik-1p"), "mainzik.wav")
    for name in ("macroform-robot_dity", "macroform-the_simplicity", "manolo_camp-morning_coffee", "reno_project-system"):
        music(f"{HOLD}/{name}.wav", f"{name}.wav")
    w = lambda name: os.path.join(work, name)
    return {
        "tune": [join(work, effects, w("effects.wav"), 0.7), join(work, bursts, w("typing.wav")), w("introzik.wav"),
                 w("cold_day.wav"), join(work, [game("applause")] * 6, w("applause.wav")),
                 join(work, [game("snore")] * 5, w("snore.wav"))],
        "held-out": [w("mainzik.wav")] + [w(f"{n}.wav") for n in ("macroform-robot_dity", "macroform-the_simplicity",
                                                                 "manolo_camp-morning_coffee", "reno_project-system")],
    }


def speech_sets(work):
    """{set: [(wav, spoken text)]}"""
    sentences = [s for s in open(os.path.join(HERE, "voice-sentences.txt"), encoding="utf-8").read().splitlines()
                 if s and not s.startswith("#")]
    def flite(voice):
        parts = []
        for k, sentence in enumerate(sentences):
            wav = os.path.join(work, f"{voice}-{k}.wav")
            subprocess.run(["flite", "-voice", voice, "-t", sentence, "-o", wav], check=True)
            parts.append(wav)
        return [(join(work, parts, os.path.join(work, f"{voice}.wav")), " ".join(sentences))]
    prompts = []
    with gzip.open(PROMPT_TEXTS, "rt", encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^([\w-]+): (.*)$", line.strip())
            # Tones and silences are described in brackets; long menus are left out.
            if m and "[" not in m[2] and len(m[2].split()) <= 30 and os.path.exists(f"{PROMPTS}/{m[1]}.wav"):
                prompts.append((f"{PROMPTS}/{m[1]}.wav", m[2]))
    def telephone(half, name):
        chosen = prompts[half::2]
        return [(join(work, [p for p, _ in chosen], os.path.join(work, name)), " ".join(t for _, t in chosen))]
    librivox = []
    for line in open(os.path.join(LIBRIVOX, "transcription"), encoding="utf-8"):
        clip = re.search(r"\((.*)\)$", line.strip())[1]
        librivox.append((f"{LIBRIVOX}/{clip}.wav", re.sub(r"</?s>|\(.*\)$", "", line)))
    return {
        "flite rms, slt (tune)": flite("rms") + flite("slt"),
        "telephone prompts, even (tune)": telephone(0, "prompts-even.wav"),
        "flite awb, kal (held out)": flite("awb") + flite("kal"),
        "LibriVox (held out)": librivox,
        "telephone prompts, odd (held out)": telephone(1, "prompts-odd.wav"),
    }


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    bench, work = sys.argv[1:]
    for name, wavs in sound_sets(work).items():
        total = sum(minutes(w) for w in wavs)
        with_ = sum(len(heard(bench, w, "words")) for w in wavs)
        without = sum(len(heard(bench, w, "words-all")) for w in wavs)
        print(f"sounds {name} {total:.2f} {with_} {without}", flush=True)
    for name, items in speech_sets(work).items():
        spoken, with_, without = [], [], []
        for wav, text in items:
            spoken += words(text)
            with_ += heard(bench, wav, "words")
            without += heard(bench, wav, "words-all")
        right_with, ins_with = counts(spoken, with_)
        right_without, ins_without = counts(spoken, without)
        print(f"speech {name.replace(' ', '_')} {len(spoken)} {right_with} {right_without} {ins_with} {ins_without}", flush=True)


if __name__ == "__main__":
    main()
