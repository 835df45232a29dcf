#!/usr/bin/env python3
"""Word errors, speed and peak memory of vozeraz's Whisper engine beside the Hugging Face
`transformers` implementation and faster-whisper (CTranslate2, fp32 and int8) on the same
recordings, the same model, the same threads, greedy decoding without timestamps, in one run.

vozeraz runs with its int8 weights (as users get it) and with the model's f32 ones.

usage: whisper_bench.py VOZERAZ_BINARY HUB_CACHE MODEL... [--threads N] [--limit N] [--engines A,B,...]
Run by bench/run.sh whisper in a virtual environment of its own (torch, transformers,
faster-whisper); every engine runs in a process of its own, so that its peak memory is its own.
The sets: the speechocean762 sentences (split by speaker: even speakers are the tuning half,
odd ones held out), FLEURS in five languages and Debian's LibriVox clips; nothing in the engine
was tuned on any of them yet, so every figure here is one of speech not tuned on.
"""
import json
import os
import re
import resource
import subprocess
import sys
import time

SPEECH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "speech")
LIBRIVOX = "/usr/share/pocketsphinx/test/data/librivox"


def items(limit):
    """(id, path, language, set, reference text) of every recording."""
    found = []
    ocean = os.path.join(SPEECH, "speechocean762")
    with open(os.path.join(ocean, "transcripts.tsv")) as tsv:
        for line in tsv:
            key, text = line.rstrip("\n").split("\t", 1)
            speaker = int(key[:5])
            found.append((key, os.path.join(ocean, key + ".flac"), "en",
                          "speechocean762 " + ("tune" if speaker % 2 == 0 else "held out"), text))
    fleurs = os.path.join(SPEECH, "fleurs")
    for name in sorted(os.listdir(fleurs)):
        if name.endswith(".ogg"):
            language = name.split("-")[1]
            with open(os.path.join(fleurs, name[:-4] + ".txt")) as text:
                found.append((name[:-4], os.path.join(fleurs, name), language, "fleurs " + language, text.read().strip()))
    with open(os.path.join(LIBRIVOX, "transcription")) as transcription:
        for line in transcription:
            match = re.match(r"(.*) \((.*)\)$", line.strip())
            if match:
                found.append((match.group(2), os.path.join(LIBRIVOX, match.group(2) + ".wav"), "en", "librivox",
                              match.group(1)))
    if limit:
        found = [item for item in found if not item[3].startswith("speechocean762")] + \
                [item for item in found if item[3].startswith("speechocean762")][:limit]
    return found


def snapshot(cache, model):
    folder = os.path.join(cache, "models--" + model.replace("/", "--"))
    with open(os.path.join(folder, "refs", "main")) as ref:
        return os.path.join(folder, "snapshots", ref.read().strip())


def load_16k(path):
    """16 kHz mono float: read by libsndfile (as vozeraz reads it), resampled by sox where needed."""
    import numpy as np
    import soundfile
    samples, rate = soundfile.read(path, dtype="float32", always_2d=True)
    samples = np.ascontiguousarray(samples.mean(axis=1), dtype="<f4")
    if rate == 16000:
        return samples
    raw = subprocess.run(["sox", "-t", "raw", "-r", str(rate), "-e", "float", "-b", "32", "-c", "1", "-",
                          "-t", "raw", "-r", "16000", "-e", "float", "-b", "32", "-c", "1", "-"],
                         input=samples.tobytes(), check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<f4").copy()


def run_engine(engine, model, cache, threads, listing):
    """One engine over every recording: {id: text}, seconds of transcription, peak memory (MiB)."""
    with open(listing) as f:
        todo = json.load(f)
    texts, seconds = {}, 0.0
    folder = snapshot(cache, model)
    if engine.startswith("vozeraz"):
        binary = os.environ["VOZERAZ_BINARY"]
        env = dict(os.environ, HF_HUB_CACHE=cache, OPENBLAS_NUM_THREADS=str(threads),
                   VOZERAZ_WEIGHTS="f32" if engine == "vozeraz-f32" else "int8")
        # A process a recording: its start-up (mapping the model) is measured on 0.1 s of silence and
        # taken off, so that the time is the transcription's, as the others' is.
        silence = os.path.join(os.environ["BENCH_WORK"], "silence.wav")
        subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", silence, "trim", "0", "0.1"], check=True)
        starts = []
        for _ in range(3):
            began = time.perf_counter()
            subprocess.run([binary, "--transcribe", silence, "--model", model, "en"], env=env, capture_output=True)
            starts.append(time.perf_counter() - began)
        start = sorted(starts)[1]
        peak = 0
        for key, path, language, _, _ in todo:
            began = time.perf_counter()
            done = subprocess.run(["/usr/bin/time", "-f", "%M", binary, "--transcribe", path, "--model", model,
                                   language], env=env, capture_output=True, text=True)
            seconds += max(0.0, time.perf_counter() - began - start)
            peak = max(peak, int(done.stderr.strip().splitlines()[-1]))
            texts[key] = " ".join(line[len("SEGMENT "):] for line in done.stdout.splitlines()
                                  if line.startswith("SEGMENT "))
        return texts, seconds, peak / 1024
    if engine == "transformers":
        import torch
        from transformers import WhisperForConditionalGeneration, WhisperProcessor
        torch.set_num_threads(threads)
        processor = WhisperProcessor.from_pretrained(folder)
        network = WhisperForConditionalGeneration.from_pretrained(folder, torch_dtype=torch.float32).eval()
        for key, path, language, _, _ in todo:
            audio = load_16k(path)
            began = time.perf_counter()
            features = processor(audio, sampling_rate=16000, return_tensors="pt").input_features
            with torch.no_grad():
                tokens = network.generate(features, language=language, task="transcribe", num_beams=1,
                                          do_sample=False, return_timestamps=False)
            texts[key] = processor.batch_decode(tokens, skip_special_tokens=True)[0].strip()
            seconds += time.perf_counter() - began
    else:
        from faster_whisper import WhisperModel
        converted = os.path.join(os.environ["BENCH_WORK"], "ct2-" + model.replace("/", "-"))
        if not os.path.exists(os.path.join(converted, "model.bin")):
            import ctranslate2
            ctranslate2.converters.TransformersConverter(folder).convert(converted, quantization="float32", force=True)
        network = WhisperModel(converted, device="cpu", compute_type=engine.split("-")[1], cpu_threads=threads)
        for key, path, language, _, _ in todo:
            audio = load_16k(path)
            began = time.perf_counter()
            segments, _ = network.transcribe(audio, language=language, beam_size=1, temperature=0,
                                             without_timestamps=True, vad_filter=False,
                                             condition_on_previous_text=False)
            texts[key] = " ".join(segment.text.strip() for segment in segments)
            seconds += time.perf_counter() - began
    return texts, seconds, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def word_errors(reference, hypothesis):
    previous = list(range(len(hypothesis) + 1))
    for i, word in enumerate(reference, 1):
        current = [i]
        for j, heard in enumerate(hypothesis, 1):
            current.append(min(previous[j - 1] + (word != heard), previous[j] + 1, current[j - 1] + 1))
        previous = current
    return previous[-1]


def paired_difference(ours, theirs, resamplings=2000):
    """The difference in word errors (points) of two engines on the same recordings, and the
    2.5th and 97.5th percentiles of it over sets of recordings drawn again with replacement (how
    much of it the choice of recordings alone can make)."""
    import random

    def points(picks):
        words = sum(ours[i][1] for i in picks) or 1
        return 100.0 * (sum(ours[i][0] for i in picks) - sum(theirs[i][0] for i in picks)) / words

    draw = random.Random(0)
    count = len(ours)
    spread = sorted(points([draw.randrange(count) for _ in range(count)]) for _ in range(resamplings))
    return points(range(count)), spread[int(0.025 * resamplings)], spread[int(0.975 * resamplings) - 1]


def main():
    args = sys.argv[1:]
    if args and args[0] == "--engine":  # a child: one engine's run
        engine, model, cache, threads, listing, output = args[1:7]
        texts, seconds, peak = run_engine(engine, model, cache, int(threads), listing)
        with open(output, "w") as f:
            json.dump({"texts": texts, "seconds": seconds, "peak": peak}, f)
        return
    threads, limit = 2, 0
    engines = ["vozeraz", "vozeraz-f32", "transformers", "faster-float32", "faster-int8"]
    if "--engines" in args:  # a comma-separated choice of them, vozeraz first
        i = args.index("--engines")
        engines = args[i + 1].split(",")
        del args[i:i + 2]
    if "--threads" in args:
        i = args.index("--threads")
        threads = int(args[i + 1])
        del args[i:i + 2]
    if "--limit" in args:
        i = args.index("--limit")
        limit = int(args[i + 1])
        del args[i:i + 2]
    binary, cache, models = args[0], args[1], args[2:]
    work = os.environ.setdefault("BENCH_WORK", os.path.join(os.environ.get("TMPDIR", "/tmp"), "whisper-bench"))
    os.makedirs(work, exist_ok=True)
    os.environ["VOZERAZ_BINARY"] = binary
    todo = items(limit)
    listing = os.path.join(work, "items.json")
    with open(listing, "w") as f:
        json.dump(todo, f)
    from transformers.models.whisper.english_normalizer import BasicTextNormalizer, EnglishTextNormalizer
    for model in models:
        with open(os.path.join(snapshot(cache, model), "normalizer.json")) as f:
            english = EnglishTextNormalizer(json.load(f))
        basic = BasicTextNormalizer()
        results = {}
        for engine in engines:
            output = os.path.join(work, f"{engine}-{model.replace('/', '-')}.json")
            subprocess.run([sys.executable, __file__, "--engine", engine, model, cache, str(threads), listing, output],
                           check=True)
            with open(output) as f:
                results[engine] = json.load(f)
        sets = sorted({item[3] for item in todo})
        print(f"\n{model}, greedy, no timestamps, {threads} threads, {len(todo)} recordings")
        print("word errors (%) by set: " + ", ".join(engines))
        for name in sets + ["all"]:
            row = []
            for engine in engines:
                errors = words = 0
                for key, _, language, set_name, text in todo:
                    if name != "all" and set_name != name:
                        continue
                    normalise = english if language == "en" else basic
                    reference = normalise(text).split()
                    errors += word_errors(reference, normalise(results[engine]["texts"].get(key, "")).split())
                    words += len(reference)
                row.append(f"{100.0 * errors / max(1, words):.1f}")
            print(f"  {name:28s} " + "  ".join(f"{v:>6s}" for v in row))
        counts = {}  # engine: (errors, reference words) of each recording
        for engine in engines:
            counts[engine] = []
            for key, _, language, _, text in todo:
                normalise = english if language == "en" else basic
                reference = normalise(text).split()
                counts[engine].append(
                    (word_errors(reference, normalise(results[engine]["texts"].get(key, "")).split()), len(reference)))
        for other, name, target in (("vozeraz-f32", "int8 against f32", 0.5),
                                    ("faster-int8", "against faster-whisper int8", 1)):
            if other in counts:
                difference, low, high = paired_difference(counts["vozeraz"], counts[other])
                print(f"  {name}: {difference:+.1f} points, 95 % of resampled sets {low:+.1f} to {high:+.1f}"
                      f" (target within {target})")
        ours = results["vozeraz"]
        for engine in engines[1:]:
            print(f"  time vozeraz / {engine}: {ours['seconds'] / results[engine]['seconds']:.2f}"
                  f" ({ours['seconds']:.1f} s against {results[engine]['seconds']:.1f} s);"
                  f" peak memory {ours['peak']:.0f} MiB against {results[engine]['peak']:.0f} MiB")


if __name__ == "__main__":
    main()
