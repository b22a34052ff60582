#!/usr/bin/env bash
# Quick check that the engines lab fits, writes and evaluates models end to end
# (on every 25th development question and every 100th MATH train problem).
set -euo pipefail
lab=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk 'NR % 25 == 0' "$source_dir/data/questions-dev.jsonl" > "$work/dev.jsonl"
awk 'NR % 100 == 0' "$source_dir/data/math-train.jsonl" > "$work/train.jsonl"
data=(--data "$work/dev.jsonl" --train-data "$work/train.jsonl")
"$lab" train "${data[@]}" --out "$work/models" > "$work/train.log"
for model in topic topic-words level field; do
    grep -q '^classes' "$work/models/$model-model.tsv"
done
"$lab" evaluate "${data[@]}" --models "$work/models" --ocr 2 --ocr-cache "$work/ocr.jsonl" > "$work/evaluate.log"
grep -q '^Image path on 2 held-out questions' "$work/evaluate.log"
grep -q 'topic, MATH labels' "$work/evaluate.log"
grep -q 'OCR character similarity mean' "$work/evaluate.log"
# A second run reads the pages from the cache.
"$lab" evaluate "${data[@]}" --models "$work/models" --ocr 2 --ocr-cache "$work/ocr.jsonl" > "$work/again.log"
! grep -q 'read now' "$work/again.log"
echo "lab smoke passed"
