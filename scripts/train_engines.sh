#!/usr/bin/env bash
# Refits the shipped classifier models from data/math-train.jsonl (the MATH train
# split) plus the training part of data/questions-dev.jsonl (a fixed fifth of it is
# held out), with the project's science sentences (data/science-terms.tsv) for the
# field model, and prints every figure: cross-validation on the training part, then
# the held-out evaluation, the image path (question pages drawn, read by OCR) included.
# Deterministic: the same data gives the same model files. OCR outputs are kept in
# build/ so a second run does not read the pages again (LERNOX_OCR_CACHE= to read afresh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${LERNOX_BUILD_DIR:-build}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target lernox-engines-lab -j2
lab="$build/tools/engines/lernox-engines-lab"
export QT_QPA_PLATFORM=offscreen OMP_THREAD_LIMIT=1
data=(--data data/questions-dev.jsonl --train-data data/math-train.jsonl --terms data/science-terms.tsv)
"$lab" train "${data[@]}" --out src/engines/models
# The models are resources of lernox_engines: rebuild so the evaluation uses them.
cmake --build "$build" --target lernox-engines-lab -j2
"$lab" cv "${data[@]}"
cache=${LERNOX_OCR_CACHE-$build/engines-lab-ocr.jsonl}
"$lab" evaluate "${data[@]}" --ocr "${LERNOX_OCR_SAMPLES:-1000}" ${cache:+--ocr-cache "$cache"}
