#!/usr/bin/env bash
# Times `lexo compile` of a generated text of ENTRIES entries (default 4
# million; distinct random lower-case keys in random order, each with an
# SZZ pronunciation of one phone per letter) and reports its elapsed time and peak resident size
# against the text's size, from GNU time.
#   scripts/bench_compile.sh LEXO WORKDIR [ENTRIES]
# Writes WORKDIR/compile.json for scripts/bench_summary.py.
set -euo pipefail
lexo=$1
dir=$2
entries=${3:-4000000}
mkdir -p "$dir"
text=$dir/compile-$entries.txt
if [ ! -s "$text" ]; then
  python3 - "$text" "$entries" <<'PY'
import random, sys
path, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(0x5EED + n)
letters = "etaoinshrdlcumwfgypbvkjxqz"
weights = [12.7, 9.1, 8.2, 7.5, 7.0, 6.7, 6.3, 6.1, 6.0, 4.3, 4.0, 2.8, 2.8, 2.4, 2.4, 2.2, 2.0, 2.0, 1.9, 1.5, 1.0, 0.8, 0.2, 0.2, 0.1, 0.1]
seen = set()
with open(path, "w", encoding="utf-8", newline="") as out:
    out.write("[Header]\r\nName = generated\r\n\r\n[SubHeader]\r\nContent = LEXO_CONTENT_BROAD_NARROWS\r\n"
              "Representation = LEXO_REPR_SZZ_STRING\r\n\r\n[Data]\r\n")
    lines = []
    while len(seen) < n:
        key = "".join(rng.choices(letters, weights, k=rng.randint(4, 12)))
        if key in seen:
            continue
        seen.add(key)
        lines.append("%s\t//%s\r\n" % (key, " ".join(key)))
        if len(lines) == 65536:
            out.write("".join(lines))
            lines = []
    out.write("".join(lines))
PY
fi
bytes=$(stat -c %s "$text")
log=$dir/compile-time.log
/usr/bin/time -v "$lexo" compile "$text" -o "$dir/compile-$entries.lexo" 2> "$log"
elapsed=$(sed -n 's/^\s*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$log")
rss_kb=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$log")
image=$(stat -c %s "$dir/compile-$entries.lexo")
python3 - "$dir/compile.json" "$entries" "$bytes" "$image" "$elapsed" "$rss_kb" <<'PY'
import json, sys
path, entries, text, image, elapsed, rss_kb = sys.argv[1:]
parts = [float(p) for p in elapsed.split(":")]
seconds = sum(p * 60 ** i for i, p in enumerate(reversed(parts)))
facts = {"entries": int(entries), "text_bytes": int(text), "image_bytes": int(image),
         "seconds": seconds, "peak_rss_bytes": int(rss_kb) * 1024}
facts["peak_per_text"] = facts["peak_rss_bytes"] / facts["text_bytes"]
json.dump(facts, open(path, "w"), indent=1)
print("lexo compile: %d entries, text %.1f MB, image %.1f MB: %.2f s, peak RSS %.1f MB = %.2f x the text"
      % (facts["entries"], facts["text_bytes"] / 2**20, facts["image_bytes"] / 2**20, seconds,
         facts["peak_rss_bytes"] / 2**20, facts["peak_per_text"]))
PY
