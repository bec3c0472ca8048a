#!/usr/bin/env python3
"""Runs the probes of the benchmark program (syncs per commit and reads per
missing-name lookup under strace, peak resident size), joins them with the
benchmark results and writes results.json, the ratio table ratios.md and the
chart data commit.dat. Called by bench/run."""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

STORES = ["floor", "corvane", "sqlite-wal", "sqlite-rollback", "lmdb"]
PEERS = ["sqlite-wal", "sqlite-rollback", "lmdb"]
NAMES = {"floor": "floor", "corvane": "Corvane", "sqlite-wal": "SQLite WAL",
         "sqlite-rollback": "SQLite rollback", "lmdb": "LMDB"}
SYNC_CALLS = "fsync,fdatasync,msync,sync_file_range,sync,syncfs"
READ_CALLS = "read,pread64,readv,preadv,preadv2"


def run(cmd):
    result = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), result.stderr))
    return result.stdout


def strace_calls(binary, calls, args):
    """Total number of the given system calls made by the program."""
    with tempfile.NamedTemporaryFile(mode="r", suffix=".strace") as log:
        run(["strace", "-f", "-c", "-o", log.name, "-e", "trace=" + calls, binary] + args)
        for line in log.read().splitlines():
            fields = line.split()
            if fields and fields[-1] == "total":
                return int(fields[3])
    return 0


def per_operation(binary, calls, args, small, large):
    """Calls per operation: the difference of two runs of the probe, so that
    the set-up's calls cancel out."""
    low = strace_calls(binary, calls, args + ["--count=%d" % small])
    high = strace_calls(binary, calls, args + ["--count=%d" % large])
    return (high - low) / float(large - small)


def probes(binary, folder):
    syncs = {}
    for store in STORES:
        for buckets in (1, 100, 1000):
            key = "%s/%d" % (store, buckets)
            syncs[key] = per_operation(binary, SYNC_CALLS,
                                       ["--probe=syncs", "--store=" + store, "--buckets=%d" % buckets], 5, 15)
    reads = {}
    for store in ["corvane"] + PEERS:
        reads[store] = per_operation(binary, READ_CALLS, ["--probe=missing", "--store=" + store], 1000, 3000)
    memory = {}
    for store in ["corvane", "sqlite-wal", "lmdb"]:
        where = os.path.join(folder, "memory-" + store)
        os.makedirs(where, exist_ok=True)
        run([binary, "--probe=memory-build", "--store=" + store, "--dir=" + where])
        memory[store] = json.loads(run([binary, "--probe=memory", "--store=" + store, "--dir=" + where]))
    where = os.path.join(folder, "index")
    os.makedirs(where, exist_ok=True)
    run([binary, "--probe=index-build", "--dir=" + where])
    index = json.loads(run([binary, "--probe=index", "--dir=" + where]))
    return {"syncs_per_commit": syncs, "reads_per_missing_lookup": reads, "memory": memory, "index": index}


def load_times(path):
    """Benchmark name -> time in the benchmark's unit, the median of the
    repetitions when there are several."""
    data = json.load(open(path))
    times, medians = {}, {}
    for b in data["benchmarks"]:
        name = re.sub(r"/real_time", "", b["run_name"])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = (b["real_time"], b["time_unit"])
        elif "error_occurred" not in b:
            times.setdefault(name, (b["real_time"], b["time_unit"]))
    times.update(medians)
    return data.get("context", {}), times


def fmt_time(value):
    if value is None:
        return "–"
    t, unit = value
    return "%.4g %s" % (t, {"ns": "ns", "us": "µs", "ms": "ms"}[unit])


def ratio(a, b):
    if a is None or b is None:
        return None
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    return (a[0] * scale[a[1]]) / (b[0] * scale[b[1]])


def per_bucket(value, buckets):
    if value is None:
        return None
    return (value[0] / buckets, value[1])


def fmt_ratio(r):
    return "–" if r is None else "%.2f×" % r


def table(times, extra):
    rows = [("commit, 1 bucket", "commit/%s/1"), ("commit, 100 buckets", "commit/%s/100"),
            ("commit, 1,000 buckets", "commit/%s/1000"), ("getBucket, in read cache", "read-cached/%s"),
            ("getBucket, from store (cache cold)", "read-cold/%s"), ("getBucket, missing name", "read-missing/%s"),
            ("open 10,000 buckets, compacted", "open-compacted/%s"),
            ("open 10,000 buckets, 1,000 records", "open-uncompacted/%s")]
    out = ["| Workload | Corvane | ÷ floor | ÷ SQLite WAL | ÷ SQLite rollback | ÷ LMDB | Corvane syncs per commit |",
           "|---|---|---|---|---|---|---|"]
    for label, pattern in rows:
        mine = times.get(pattern % "corvane")
        cells = [label, fmt_time(mine), fmt_ratio(ratio(mine, times.get(pattern % "floor")))]
        cells += [fmt_ratio(ratio(mine, times.get(pattern % p))) for p in PEERS]
        m = re.match(r"commit/%s/(\d+)", pattern)
        cells.append("%.2f" % extra["syncs_per_commit"]["corvane/" + m.group(1)] if m else "")
        out.append("| " + " | ".join(cells) + " |")
    mem = extra["memory"]
    mine = mem["corvane"]["peak_kb"] - mem["corvane"]["baseline_kb"]
    cells = ["peak resident, 10,000 × 1 KiB buckets", "%d KiB" % mine, "–"]
    for p in PEERS:
        peer = mem.get(p)
        cells.append("%.2f×" % (mine / float(peer["peak_kb"] - peer["baseline_kb"])) if peer else "–")
    cells.append("")
    out.append("| " + " | ".join(cells) + " |")
    return out


def detail(times, extra):
    out = ["", "Absolute times (median), syncs per commit and reads per missing-name lookup, every store:", "",
           "| Workload | " + " | ".join(NAMES[s] for s in STORES) + " |",
           "|---|" + "---|" * len(STORES)]
    for pattern in ["commit/%s/1", "commit/%s/100", "commit/%s/1000", "read-cached/%s", "read-cold/%s",
                    "read-missing/%s", "open-compacted/%s", "open-uncompacted/%s"]:
        out.append("| %s | " % (pattern % "…") + " | ".join(fmt_time(times.get(pattern % s)) for s in STORES) + " |")
    out.append("| commit/…/10000 | " + " | ".join(fmt_time(times.get("commit/%s/10000" % s)) for s in STORES) + " |")
    for n in (100, 1000, 10000):
        out.append("| commit per bucket, %d buckets | " % n + " | ".join(
            fmt_time(per_bucket(times.get("commit/%s/%d" % (s, n)), n)) for s in STORES) + " |")
    for n in (1, 100, 1000):
        out.append("| syncs per commit, %d | " % n + " | ".join(
            "%.2f" % extra["syncs_per_commit"]["%s/%d" % (s, n)] for s in STORES) + " |")
    out.append("| reads per missing lookup | – | " + " | ".join(
        "%.3f" % extra["reads_per_missing_lookup"][s] for s in ["corvane"] + PEERS) + " |")
    index = extra["index"]
    out.append("| open of %d buckets of 100 bytes: file, peak resident above baseline, index per bucket | – | "
               "%.1f MiB, %.1f MiB, %.1f bytes |" % (index["buckets"], index["file_bytes"] / 1048576.0,
                                                 index["open_peak_kb"] / 1024.0, index["index_bytes_per_bucket"])
               + " – |" * len(PEERS))
    out.append("| peak resident above baseline, 1 KiB buckets | – | " + " | ".join(
        "%d KiB" % (extra["memory"][s]["peak_kb"] - extra["memory"][s]["baseline_kb"]) if s in extra["memory"]
        else "–" for s in ["corvane"] + PEERS) + " |")
    return out


def targets(times, extra):
    def verdict(ok):
        return "met" if ok else "MISSED"
    out = ["", "Targets:", ""]
    r = ratio(times.get("commit/corvane/1"), times.get("commit/floor/1"))
    out.append("- one-bucket commit within 1.15× of the floor: %.2f× — %s" % (r, verdict(r <= 1.15)))
    r = ratio(times.get("commit/corvane/1"), times.get("commit/sqlite-rollback/1"))
    out.append("- one-bucket commit faster than SQLite rollback + FULL: %.2f× — %s" % (r, verdict(r < 1.0)))
    s = extra["syncs_per_commit"]["corvane/1000"]
    out.append("- a 1,000-bucket commit issues at most 3 syncs: %.2f — %s" % (s, verdict(s <= 3.0)))
    r = ratio(times.get("read-cached/sqlite-wal"), times.get("read-cached/corvane"))
    r2 = ratio(times.get("read-cached/sqlite-rollback"), times.get("read-cached/corvane"))
    low = min(r, r2)
    out.append("- cached getBucket ≥ 10× faster than SQLite's point select: %.1f× — %s" % (low, verdict(low >= 10)))
    n = extra["reads_per_missing_lookup"]["corvane"]
    out.append("- missing-name lookup reads no file: %.3f reads per lookup — %s" % (n, verdict(n == 0)))
    r = ratio(times.get("open-compacted/corvane"), times.get("open-compacted/floor"))
    out.append("- open of 10,000 compacted buckets under 2× reading the file: %.2f× — %s" % (r, verdict(r < 2)))
    return out


def feed(path, times):
    """The change feed: the subscriber's latency after a commit returned, and
    one-bucket commits with and without ten subscribing processes."""
    rows = {}
    for b in json.load(open(path))["benchmarks"]:
        if not b["run_name"].startswith("feed-latency/") or "error_occurred" in b:
            continue
        if b.get("run_type") != "aggregate" or b.get("aggregate_name") == "median":
            rows[b.get("run_type", "iteration")] = b
    row = rows.get("aggregate", rows.get("iteration"))
    if row is None:
        return []
    out = ["", "Change feed (another process subscribed; latency from commit() returned to next() returned):", "",
           "| Figure | Value |", "|---|---|",
           "| latency, median | %.1f µs |" % row["p50_us"], "| latency, 99th percentile | %.1f µs |" % row["p99_us"],
           "| commits the subscriber had before commit() returned | %.0f %% |" % (100 * row["before_return"])]
    alone, watched = times.get("commit-subscribers/corvane/0"), times.get("commit-subscribers/corvane/10")
    out.append("| one-bucket commit, no subscriber / 10 subscribers | %s / %s (%s) |"
               % (fmt_time(alone), fmt_time(watched), fmt_ratio(ratio(watched, alone))))
    return out


def growth(times):
    """Rows that grow one size tenfold (or a name's depth fourfold): the time
    per unit of work at the larger size over that at the smaller one, about
    1 for work that grows in step with its input and far above it for work
    that grows with its square."""
    cases = [("keys stored into one bucket, in key order", "bucket-keys/in-order/%d", 100000, 1000000, 1),
             ("keys stored into one bucket, scattered", "bucket-keys/scattered/%d", 100000, 1000000, 1),
             ("members of one JSON object read", "json-object-members/%d", 10000, 100000, 1),
             ("siblings put below one parent", "siblings/corvane/%d", 10000, 100000, 1),
             # The names written grow with the square of the depth.
             ("bytes of names imported for one deep name", "import-deep-name/corvane/%d", 1000, 4000, 2)]
    out = ["", "Growth (time per unit of work at the larger size ÷ at the smaller; ~1 is linear):", "",
           "| Work | smaller | larger | per unit, larger ÷ smaller |", "|---|---|---|---|"]
    for label, pattern, small, large, power in cases:
        a, b = times.get(pattern % small), times.get(pattern % large)
        r = ratio(b, a)
        units = (float(large) / small) ** power
        out.append("| %s (%d, %d) | %s | %s | %s |" % (label, small, large, fmt_time(a), fmt_time(b),
                                                   fmt_ratio(None if r is None else r / units)))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--results", required=True, help="benchmarks.json of the benchmark program")
    parser.add_argument("--out", required=True)
    parser.add_argument("--probe-folder", required=True)
    args = parser.parse_args()

    context, times = load_times(args.results)
    extra = probes(args.binary, args.probe_folder)
    lines = (table(times, extra) + targets(times, extra) + detail(times, extra) + feed(args.results, times)
             + growth(times))

    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump({"context": context,
                   "times": {k: {"time": v[0], "unit": v[1]} for k, v in sorted(times.items())},
                   **extra}, f, indent=2)
    with open(os.path.join(args.out, "ratios.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(args.out, "commit.dat"), "w") as f:
        f.write("# buckets " + " ".join(STORES) + "  (commit latency, µs)\n")
        for n in (1, 100, 1000, 10000):
            values = []
            for s in STORES:
                v = times.get("commit/%s/%d" % (s, n))
                values.append("%.3f" % (ratio(v, (1.0, "us"))) if v else "NaN")
            f.write("%d %s\n" % (n, " ".join(values)))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
