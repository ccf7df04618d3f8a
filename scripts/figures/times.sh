#!/bin/bash
# SPDX-License-Identifier: MIT
# Times per line on the desktop from kqbench: five randomly interleaved
# repetitions, the fastest of each (noise only ever adds time), in
# microseconds per line (per box), as "time.NAME VALUE" lines, NAME the
# benchmark's name with / and - made _ ("library_line_fill_16_argb8888",
# "sdl2_ttf_fresh_line_fill_16", "memset_box_argb8888",
# "library_line_fill_16_glyphs_255", "library_line_outlined_size_96").
# Times move with the machine's load: the documents state them to a factor.
# Usage: scripts/figures/times.sh DESKTOP_BENCH_BUILD
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$1/bench/kqbench" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
    --benchmark_out="$work/times.json" --benchmark_out_format=json >&2
python3 - "$work/times.json" <<'PROGRAM'
import json, sys
fastest = {}
for run in json.load(open(sys.argv[1]))["benchmarks"]:
    if run.get("run_type") == "iteration" and "line" in run:
        name = run["run_name"].replace("/", "_").replace("-", "_")
        fastest[name] = min(fastest.get(name, run["line"]), run["line"])
for name, seconds in sorted(fastest.items()):
    print(f"time.{name} {seconds * 1e6:.3f}")
PROGRAM
