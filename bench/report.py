#!/usr/bin/env python3
"""Prints the tables of one bench/run.sh run from the outputs it kept in RESULTS.

Usage: report.py RESULTS

Reads floor-CORPUS-{1,2,3}.txt (the floor program's runs before, between and after the
single-thread measurements), tokenize-CORPUS-{single,user,batch}.txt and
load-{binary,text}.txt and checksums.txt (qz_throughput's "result ..." and "checksum ..."
lines). Prints the throughput of every
configuration, the single-thread ratios to the floor (each divided by the mean of the two floor
runs around it) and the batch scaling with their targets, the dictionary load figures with
their limits, and the checksums, which must agree across thread counts.
"""
import os
import pathlib
import re
import sys

CORPORA = ["corpus-mixed.txt", "corpus-han.txt"]
MIB = 1024 * 1024


def results(path, kind):
    """The key=value fields of every 'result KIND' line of a qz_throughput output."""
    return [dict(kv.split("=", 1) for kv in line.split()[2:])
            for line in path.read_text().splitlines() if line.startswith(f"result {kind} ")]


def floor_mbs(res, corpus, run):
    """The floor's MB/s in one of its runs on a corpus."""
    text = (res / f"floor-{corpus}-{run}.txt").read_text()
    return float(re.search(r"^floor\s+([\d.]+) MB/s", text, re.M).group(1))


def table(head, rows):
    widths = [max(len(str(r[k])) for r in [head] + rows) for k in range(len(head))]
    for row in [head] + rows:
        print("  ".join(f"{str(x):{widths[k]}}" for k, x in enumerate(row)).rstrip())
    print()


def mark(ok):
    return "ok" if ok else "MISSED"


def main():
    res = pathlib.Path(sys.argv[1])
    floors = {c: [floor_mbs(res, c, run) for run in (1, 2, 3)] for c in CORPORA}
    # The floor around each single-thread measurement: base only between runs 1 and 2, with
    # the user dictionary between runs 2 and 3.
    floor = {(c, user): sum(floors[c][user:user + 2]) / 2 for c in CORPORA for user in (0, 1)}
    tok = [r for c in CORPORA for name in ("single", "user", "batch")
           for r in results(res / f"tokenize-{c}-{name}.txt", "tokenize")]

    def get(corpus, mode, threads, user=False):
        for r in tok:
            if (r["corpus"], r["mode"], r["threads"], r["user"] != "none") == \
                    (corpus, mode, threads, user):
                return r
        sys.exit(f"report.py: no result for {corpus} {mode} threads={threads} user={user}")

    def mbs(*key):
        return float(get(*key)["mb_s"])

    configs = [(m, t, False) for m in ("accurate", "search")
               for t in ("single", "1", "2", "4", "8")]
    configs.append(("accurate", "single", True))
    rows = [["floor (its three runs)", *(" ".join(f"{x:.1f}" for x in floors[c]) + " MB/s"
                                         for c in CORPORA)]]
    for mode, threads, user in configs:
        how = ("qz_tokenize per line" if threads == "single"
               else f"batch, {threads} thread{'' if threads == '1' else 's'}")
        cells = [f"{mbs(c, mode, threads, user):7.2f} MB/s "
                 f"{float(get(c, mode, threads, user)['tokens_s']) / 1e6:5.2f} Mtokens/s"
                 for c in CORPORA]
        rows.append([f"{mode}, {how}" + (", + user-words" if user else ""), *cells])
    table(["throughput (median of the passes)", *CORPORA], rows)

    rows = []
    for label, mode, user, target in (("accurate, 1 thread, base only", "accurate", False, 0.30),
                                      ("accurate, 1 thread, + user-words", "accurate", True, 0.20),
                                      ("search, 1 thread, base only", "search", False, 0.30)):
        cells = []
        for c in CORPORA:
            v, f = mbs(c, mode, "single", user), floor[c, int(user)]
            cells.append(f"{v:.2f} / {f:.1f} = {v / f:.3f} {mark(v / f >= target)}")
        rows.append([label, *cells, f">= {target:.2f}"])
    for mode in ("accurate", "search"):
        q = [mbs(c, mode, "8", False) / mbs(c, mode, "1", False) for c in CORPORA]
        rows.append([f"{mode}, batch 8 threads / batch 1 thread",
                     *(f"{x:.2f} {mark(x >= 7)}" for x in q), f">= 7 ({os.cpu_count()} cores)"])
    table(["ratio (throughput / floor)", *CORPORA, "target"], rows)

    load = results(res / "load-binary.txt", "load")[0]
    text = results(res / "load-text.txt", "load")[0]
    size = int(load["bytes"])
    ratio = float(load["load_ms"]) / float(load["read_ms"])
    kept, peak = int(load["kept_kib"]) * 1024, int(load["peak_load_kib"]) * 1024
    table(["dictionary load", "measured", "limit", ""], [
        ["binary words-large: load / file read",
         f"{load['load_ms']} / {load['read_ms']} ms = {ratio:.2f}", "3", mark(ratio <= 3)],
        ["resident kept after the load", f"{kept / MIB:.1f} MiB",
         f"{(2 * size + 8 * MIB) / MIB:.1f} MiB (2 x file + 8 MiB)",
         mark(kept <= 2 * size + 8 * MIB)],
        ["peak during the load", f"{peak / MIB:.1f} MiB", f"{4 * size / MIB:.1f} MiB (4 x file)",
         mark(peak <= 4 * size)],
        ["text words-large.txt: load / file read",
         f"{text['load_ms']} / {text['read_ms']} ms", "", ""]])
    print(f"binary dictionary {size} bytes; load and read each timed in fresh processes")
    print()

    print("checksums (--checksum-only, and every timed configuration of the same corpus and mode):")
    plain = [dict(kv.split("=", 1) for kv in line.split()[1:])
             for line in (res / "checksums.txt").read_text().splitlines()
             if line.startswith("checksum ")]
    rows = []
    for c in CORPORA:
        for r in (x for x in plain if x["corpus"] == c):
            timed = {t["checksum"] for t in tok
                     if (t["corpus"], t["mode"], t["user"]) == (c, r["mode"], "none")}
            agree = "" if timed <= {r["checksum"]} else "MISMATCH " + " ".join(sorted(timed))
            rows.append([c, r["mode"], "base", r["tokens"], r["checksum"], agree])
        user = {t["checksum"] for t in tok if t["corpus"] == c and t["user"] != "none"}
        r = get(c, "accurate", "single", True)
        rows.append([c, "accurate", "+ user", r["tokens"], r["checksum"],
                     "" if len(user) == 1 else "MISMATCH"])
    table(["corpus", "mode", "dictionaries", "tokens", "checksum", ""], rows)

main()
