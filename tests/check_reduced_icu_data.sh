#!/bin/bash
# SPDX-License-Identifier: MIT
# Line breaking with no more of ICU's data than a firmware needs: the line
# breaking tests pass with what scripts/icu-line-breaking-data.sh cuts out of
# the whole data (the break rules and the Thai dictionary, as the tests write
# no other script without spaces between words); with the rules alone every
# test but the Thai paragraph's passes, which shows that the reduced data is
# the data loaded.
# Usage: tests/check_reduced_icu_data.sh CUT_SCRIPT LIBICUDATA OUTDIR CC COMMAND...
#   COMMAND runs the line breaking tests; each @DATA@ in it stands for the
#   folder of the reduced libicudata, to put first on the library path.
set -euo pipefail
cut=$1
library=$2
out=$3
cc=$4
shift 4

# Runs COMMAND with the data of folder $1 and the test options that follow.
run() {
    local data=$1
    shift
    local command=()
    for word in "${@:2}"; do command+=("${word//@DATA@/$data}"); done
    "${command[@]}" "$1" --gtest_brief=1
}
tests=("$@")

"$cut" "$library" "$out/thai" "$cc" thaidict
run "$out/thai" "--gtest_filter=*" "${tests[@]}"

"$cut" "$library" "$out/rules" "$cc" -
run "$out/rules" "--gtest_filter=-ParagraphTable.*" "${tests[@]}"
if run "$out/rules" "--gtest_filter=ParagraphTable.*" "${tests[@]}" >"$out/rules/paragraphs.log" 2>&1; then
    echo "the paragraphs broke as with the Thai dictionary: the reduced data was not loaded" >&2
    exit 1
fi
grep -q 'ParagraphTable.LinesFollowTheRulesAtEveryWidth' "$out/rules/paragraphs.log"
echo "line breaking: the tests pass with the break rules and the Thai dictionary alone; without the dictionary, Thai words are not found"
