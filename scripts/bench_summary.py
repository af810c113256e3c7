#!/usr/bin/env python3
"""Prints the compact tables of a benchmark run: lexo against plain C++ on
the three lexicons, writes of a dictionary built in random order against
key order, the scaling table, and lexo compile's time and memory.

    scripts/bench_summary.py [--compile COMPILE_JSON] BENCH_JSON...

Each BENCH_JSON is one lexo_bench --benchmark_out (JSON); with repetitions
the fastest run of each benchmark counts. Names are Group/impl/size, any
further part (such as iterations:3) is dropped. Ratios are lexo's time over the
baseline's from the same run.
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
             ("read-only lookup", "ScaleRoLookup", "per_key"), ("text write", "ScaleTextWrite", "per_byte"),
             ("text read", "ScaleTextRead", "per_byte")]
    sizes = sorted({int(n.split("/")[2]) for n in runs if n.startswith("ScaleBuild/lexo/")})
    if not sizes:
        return
    print("\nScaling (synthetic keys in random order): cost per key (per byte for texts), x its cost at %d;"
          " heap bytes per entry; peak resident growth" % sizes[0])
    print("  %-17s %s" % ("path", "".join("%-44s" % ("N=%d" % n) for n in sizes)))
    for label, group, counter in paths:
        cells = []
        first = None
        for n in sizes:
            b = runs.get("%s/lexo/%d" % (group, n))
            if not b:
                cells.append("%-44s" % "-")
                continue
            if counter:
                cost = b[counter] * 1e9
                unit = "ns/B" if counter == "per_byte" else "ns/key"
            else:
                cost = b["seconds"] * 1e6
                unit = "us"
            first = cost if first is None else first
            cell = "%8.2f %-6s x%5.2f%s" % (cost, unit, cost / first, "!" if cost / first > 1.5 and counter else " ")
            if "heap_per_entry" in b:
                cell += " %5.0f B/e" % b["heap_per_entry"]
            cell += " %6.0f MB" % b.get("peak_rss_mb", 0)
            cells.append("%-44s" % cell)
        print("  %-17s %s" % (label, "".join(cells)))
    print("  (! marks a cost per key over 1.5x its cost at the smallest size)")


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
