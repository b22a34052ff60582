#!/usr/bin/env bash
# Refits the shipped classifier models from data/questions-dev.jsonl (training part
# only; a fixed fifth of the questions is held out) and prints the evaluation.
# Deterministic: the same data gives the same model files.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${LERNOX_BUILD_DIR:-build}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target lernox-engines-lab -j2
lab="$build/src/engines/lernox-engines-lab"
export QT_QPA_PLATFORM=offscreen OMP_THREAD_LIMIT=1
"$lab" train --data data/questions-dev.jsonl --out src/engines/models
# The models are resources of lernox_engines: rebuild so the evaluation uses them.
cmake --build "$build" --target lernox-engines-lab -j2
"$lab" cv --data data/questions-dev.jsonl
"$lab" evaluate --data data/questions-dev.jsonl --ocr "${LERNOX_OCR_SAMPLES:-40}"
