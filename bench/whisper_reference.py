#!/usr/bin/env python3
"""Reference values of a Whisper model's numerics from the Hugging Face `transformers`
implementation, for the engine's test fixture: a few values of the log-mel spectrogram, of the
encoder's output and of the first decoding step's log probabilities on a fixed clip.

usage: whisper_reference.py MODEL_FOLDER AUDIO_RAW_16K_S16 OUTPUT_JSON
(run in a virtual environment with torch and transformers; not by CI: its output is committed)
"""
import json
import sys

import numpy as np
import torch
from transformers import WhisperFeatureExtractor, WhisperForConditionalGeneration

folder, audio_path, output = sys.argv[1:4]
samples = np.fromfile(audio_path, dtype="<i2").astype(np.float32) / 32768.0
extractor = WhisperFeatureExtractor.from_pretrained(folder)
features = extractor(samples, sampling_rate=16000, return_tensors="pt").input_features  # 1 × bins × 3000
model = WhisperForConditionalGeneration.from_pretrained(folder, torch_dtype=torch.float32).eval()
prefix = [50258, 50259, 50359, 50363]  # startoftranscript, en, transcribe, notimestamps
with torch.no_grad():
    encoded = model.model.encoder(features).last_hidden_state[0]  # 1500 × width
    logits = model(input_features=features, decoder_input_ids=torch.tensor([prefix])).logits[0, -1]
log_probabilities = torch.log_softmax(logits.double(), dim=-1).float()

mel = features[0].numpy()
rng = np.random.default_rng(7)
mel_points = [(int(b), int(t)) for b, t in zip(rng.integers(0, mel.shape[0], 24), rng.integers(0, 280, 24))]
mel_points += [(0, 2999), (mel.shape[0] - 1, 1500)]
encoder_points = [(int(r), int(c)) for r, c in zip(rng.integers(0, 1500, 32), rng.integers(0, encoded.shape[1], 32))]
top = torch.topk(log_probabilities, 10).indices.tolist()
tokens = top + [50257, 50362, 220, 1, 40, 2000]
json.dump(
    {
        "commit": folder.rstrip("/").split("/")[-1],
        "prefix": prefix,
        "mel": [[b, t, float(mel[b, t])] for b, t in mel_points],
        "encoder": [[r, c, float(encoded[r, c])] for r, c in encoder_points],
        "log_probabilities": [[t, float(log_probabilities[t])] for t in tokens],
    },
    open(output, "w"),
    indent=1,
)
