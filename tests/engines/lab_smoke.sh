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
awk 'NR % 10 == 0' "$source_dir/data/science-terms.tsv" > "$work/terms.tsv"
data=(--data "$work/dev.jsonl" --train-data "$work/train.jsonl")
"$lab" train "${data[@]}" --terms "$work/terms.tsv" --out "$work/models" > "$work/train.log"
grep -q 'science sentences from' "$work/train.log"
# A bad line in the science sentences stops the fit and names the line.
printf 'Physics\tgood\nAstrology\tnot a science here\n' > "$work/bad.tsv"
! "$lab" train "${data[@]}" --terms "$work/bad.tsv" --out "$work/bad" 2> "$work/bad.log"
grep -q 'line 2: unknown subject' "$work/bad.log"
[ ! -e "$work/bad" ]
for model in topic topic-words level field; do
    grep -q '^classes' "$work/models/$model-model.tsv"
done
"$lab" evaluate "${data[@]}" --models "$work/models" --ocr 2 --ocr-cache "$work/ocr.jsonl" > "$work/evaluate.log"
grep -q '^Image path on 2 held-out questions' "$work/evaluate.log"
grep -q 'topic, MATH labels' "$work/evaluate.log"
grep -q 'OCR character similarity mean' "$work/evaluate.log"
# The plain baseline is printed beside the shipped models, text and image path.
grep -q 'plain baseline (same questions)' "$work/evaluate.log"
grep -q 'plain baseline, image path' "$work/evaluate.log"
"$lab" baseline "${data[@]}" > "$work/baseline.log"
grep -q 'plain baseline, held-out part' "$work/baseline.log"
# A second run reads the pages from the cache.
"$lab" evaluate "${data[@]}" --models "$work/models" --ocr 2 --ocr-cache "$work/ocr.jsonl" > "$work/again.log"
! grep -q 'read now' "$work/again.log"
echo "lab smoke passed"
