#!/usr/bin/env python3
"""Prints the compact tables of a benchmark run: lexo against plain C++ on
the three lexicons, writes of a dictionary built in random order against
key order, the scaling table, and lexo compile's time and memory.

    scripts/bench_summary.py [--compile COMPILE_JSON] BENCH_JSON...

Each BENCH_JSON is one lexo_bench --benchmark_out (JSON); with repetitions
the fastest run of each benchmark counts. Names are Group/impl/size, any
further part (such as iterations:3) is dropped. Ratios are lexo's time over the
baseline's from the same run; in the scaling table a path's growth is its cost
at the largest size over its cost at the smallest, for lexo and for the
baseline alike.
"""
import json
import sys

UNIT = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def load(paths):
    runs = {}
    for path in paths:
        try:
            benchmarks = json.load(open(path))["benchmarks"]
        except (OSError, ValueError, KeyError) as e:
            print("bench_summary: %s skipped (%s)" % (path, e), file=sys.stderr)
            continue
        for b in benchmarks:
            if b.get("run_type") != "iteration" or b.get("error_occurred"):
                continue
            b["seconds"] = b["real_time"] * UNIT[b["time_unit"]]
            name = "/".join(b.get("run_name", b["name"]).split("/")[:3])
            if name not in runs or b["seconds"] < runs[name]["seconds"]:
                runs[name] = b
    return runs


def mark(value, target):
    if value is None:
        return "  -  "
    return ("%5.2f" % value) + (" ok " if value <= target else " MISS")


def ratio(runs, group, impl, n, base="baseline"):
    a, b = runs.get("%s/%s/%s" % (group, impl, n)), runs.get("%s/%s/%s" % (group, base, n))
    if not a or not b or b["seconds"] <= 0:
        return None
    return a["seconds"] / b["seconds"]


def rate(runs, name):
    b = runs.get(name)
    return b.get("bytes_per_second", 0) / 1e6 if b else 0


def lexicons(runs):
    sets = ["cmudict", "french", "japanese"]
    rows = [("text write (DctWriteStream / std::string)", "TextWrite", 1.5, True),
            ("text read (DctReadStream / getline+split+map)", "TextRead", 1.5, True),
            ("build (DctAdd / std::map insert)", "Build", 1.0, False)]
    if not any("TextWrite/lexo/%s" % s in runs for s in sets):
        return
    print("\nlexo over plain C++ on the lexicons (time ratio; MB/s of lexo):")
    for s in sets:
        b = runs.get("TextWrite/lexo/%s" % s) or runs.get("Build/lexo/%s" % s)
        print("  %-9s %s" % (s, b.get("label", "?") if b else "not run"))
    print("  %-46s %-20s %-20s %-20s target" % ("path", *sets))
    for label, group, target, mbs in rows:
        cells = []
        for s in sets:
            r = ratio(runs, group, "lexo", s)
            cell = mark(r, target)
            if mbs and r is not None:
                cell += " %4.0f" % rate(runs, "%s/lexo/%s" % (group, s))
            cells.append(cell)
        print("  %-46s %-20s %-20s %-20s <= %.1fx" % (label, *cells, target))


def order(runs):
    rows = [("image writer", "ImageWriteOrder"), ("text writer", "TextWriteOrder")]
    shown = False
    for label, group in rows:
        for name in runs:
            if name.startswith(group + "/random/"):
                n = name.split("/")[2]
                if not shown:
                    print("\nWrites of a dictionary built in random order over one built in key order:")
                    shown = True
                r = ratio(runs, group, "random", n)
                print("  %-14s N=%-9s %s  (sorted %6.1f MB/s, random %6.1f MB/s; target <= 1.5x)"
                      % (label, n, mark(r, 1.5), rate(runs, "%s/baseline/%s" % (group, n)), rate(runs, name)))


def scaling(runs):
    paths = [("build", "ScaleBuild", "per_key"), ("image write", "ScaleImageWrite", "per_key"),
             ("editable load", "ScaleLoadEditable", "per_key"), ("read-only open", "ScaleRoOpen", None),
             ("read-only lookup", "ScaleRoLookup", "per_key"), ("editable lookup", "ScaleLookup", "per_key"),
             ("text write", "ScaleTextWrite", "per_byte"), ("text read", "ScaleTextRead", "per_byte")]
    sizes = sorted({int(n.split("/")[2]) for n in runs if n.startswith("ScaleBuild/lexo/")})
    if not sizes:
        return
    tags = ["1e%d" % (len(str(n)) - 1) for n in sizes]

    def get(group, impl, key):
        values = []
        for n in sizes:
            b = runs.get("%s/%s/%d" % (group, impl, n))
            values.append(None if not b else b["seconds"] * 1e6 if key is None else b.get(key))
        return values

    def growth(values):
        # The cost at the largest size run over the cost at the smallest.
        known = [v for v in values if v is not None]
        return known[-1] / values[0] if len(known) > 1 and values[0] else None

    def row(values, width, form):
        if all(v is None for v in values):
            return ""
        return " ".join("%*s" % (width, "-") if v is None else form % v for v in values)

    per_n = lambda width: " ".join("%*s" % (width, t) for t in tags)
    head = [("path", ""), ("unit", ""), ("lexo", per_n(8)), ("growth", ""), ("plain C++", per_n(8)),
            ("growth", ""), ("lexo/plain", per_n(5)), ("heap B/e", per_n(4)), ("peak MB", per_n(5))]
    lines = []
    for label, group, counter in paths:
        lexo = get(group, "lexo", counter)
        if all(v is None for v in lexo):
            continue
        base = get(group, "baseline", counter)
        scale = 1e9 if counter else 1.0
        lexo = [v * scale if v is not None else None for v in lexo]
        base = [v * scale if v is not None else None for v in base]
        g, bg = growth(lexo), growth(base)
        # An open's cost is not per key: its growth has no target.
        verdict = ("ok" if g <= 1.5 else "MISS") if counter and g is not None else ""
        ratios = [a / b if a is not None and b else None for a, b in zip(lexo, base)]
        lines.append([label, "ns/B" if counter == "per_byte" else "ns/key" if counter else "us",
                      row(lexo, 8, "%8.2f"), "" if g is None else "x%.2f %s" % (g, verdict), row(base, 8, "%8.2f"),
                      "" if bg is None else "x%.2f" % bg, row(ratios, 5, "%5.2f"),
                      row(get(group, "lexo", "heap_per_entry"), 4, "%4.0f"),
                      row(get(group, "lexo", "peak_rss_mb"), 5, "%5.0f")])
    widths = [max([len(h[0]), len(h[1])] + [len(l[i]) for l in lines]) for i, h in enumerate(head)]
    print("\nScaling (synthetic keys in random order): lexo's cost per key (per byte for texts) at each N and its"
          " growth, the cost at %s over the cost at %s (target <= 1.5x); plain C++ doing the same job in the same"
          " run; lexo's heap bytes per entry and peak resident growth" % (tags[-1], tags[0]))
    for cells in ([h[0] for h in head], [h[1] for h in head]) + tuple(lines):
        print("  " + "  ".join(c.ljust(w) for c, w in zip(cells, widths)).rstrip())


def compile_table(path):
    try:
        facts = json.load(open(path))
    except (OSError, ValueError):
        return
    print("\nlexo compile of a %d-entry text (%.1f MB): %.2f s, peak RSS %.1f MB = %s the text's size (target <= 3x)"
          % (facts["entries"], facts["text_bytes"] / 2**20, facts["seconds"], facts["peak_rss_bytes"] / 2**20,
             mark(facts["peak_per_text"], 3.0).strip()))


def main():
    args = sys.argv[1:]
    compile_json = None
    if len(args) >= 2 and args[0] == "--compile":
        compile_json, args = args[1], args[2:]
    if not args:
        sys.exit(__doc__)
    runs = load(args)
    lexicons(runs)
    order(runs)
    scaling(runs)
    if compile_json:
        compile_table(compile_json)


main()
