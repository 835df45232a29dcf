#!/usr/bin/env bash
# Fills a Hugging Face hub cache with a model's files, in the layout the hub's own client writes
# (models--OWNER--NAME/{refs/main,blobs/ETAG,snapshots/COMMIT/FILE}): what the tests and the
# benchmarks run the Whisper engine on. A file already there is kept; a large file is checked
# against the SHA-256 the hub gives as its ETag, and moved into place only when whole.
# usage: scripts/fetch-hub-model.sh REPOSITORY CACHE_DIR   (honours HF_ENDPOINT)
set -euo pipefail
repository=${1:?usage: fetch-hub-model.sh REPOSITORY CACHE_DIR}
cache=${2:?usage: fetch-hub-model.sh REPOSITORY CACHE_DIR}
endpoint=${HF_ENDPOINT:-https://huggingface.co}
folder="$cache/models--${repository//\//--}"
files=(config.json generation_config.json vocab.json added_tokens.json merges.txt tokenizer.json
       preprocessor_config.json normalizer.json model.safetensors)
mkdir -p "$folder/blobs" "$folder/refs"
if [ -s "$folder/refs/main" ]; then
  commit=$(cat "$folder/refs/main")
  missing=false
  for file in "${files[@]}"; do [ -e "$folder/snapshots/$commit/$file" ] || missing=true; done
  $missing || exit 0
fi
headers=$(curl -sSfIL --retry 3 "$endpoint/$repository/resolve/main/config.json") ||
  { echo "cannot reach $endpoint for $repository" >&2; exit 1; }
commit=$(printf '%s' "$headers" | tr -d '\r' | sed -n 's/^x-repo-commit: *//Ip' | tail -n 1)
[ -n "$commit" ] || { echo "$endpoint gave no commit for $repository" >&2; exit 1; }
mkdir -p "$folder/snapshots/$commit"
for file in "${files[@]}"; do
  [ -e "$folder/snapshots/$commit/$file" ] && continue
  etag=$(curl -sSfIL --retry 3 "$endpoint/$repository/resolve/$commit/$file" | tr -d '\r' |
         sed -n 's/^x-linked-etag: *//Ip; s/^etag: *//Ip' | head -n 1 | tr -d '"' | sed 's/^W\///')
  [ -n "$etag" ] || { echo "$endpoint gave no ETag for $repository/$file" >&2; exit 1; }
  partial="$folder/blobs/$etag.incomplete"
  curl -sSfL --retry 3 -C - -o "$partial" "$endpoint/$repository/resolve/$commit/$file" ||
    { echo "cannot download $repository/$file" >&2; exit 1; }
  if [ ${#etag} -eq 64 ]; then  # an LFS file: its ETag is its SHA-256
    sum=$(sha256sum "$partial" | cut -d' ' -f1)
    [ "$sum" = "$etag" ] || { rm -f "$partial"; echo "$repository/$file: its SHA-256 is not the hub's" >&2; exit 1; }
  fi
  mv "$partial" "$folder/blobs/$etag"
  ln -sfn "../../blobs/$etag" "$folder/snapshots/$commit/$file"
done
printf '%s' "$commit" > "$folder/refs/main"
