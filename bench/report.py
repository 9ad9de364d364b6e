#!/usr/bin/env python3
"""Prints the tables of one bench/run.sh run from the outputs it kept in RESULTS.

Usage: report.py RESULTS

Reads floor-{before,after}-CORPUS.txt (the floor program), throughput-base.txt and
throughput-user.txt (qz_throughput; its "result ..." lines) and load-text.txt, and prints the
throughput of every configuration, its ratio to the floor with the target, the dictionary load
figures with their limits, and the checksums, which must agree across thread counts.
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


def floor_mbs(res, corpus):
    """The floor's MB/s: the mean of its runs before and after the measurements."""
    runs = []
    for when in ("before", "after"):
        text = (res / f"floor-{when}-{corpus}.txt").read_text()
        runs.append(float(re.search(r"^floor\s+([\d.]+) MB/s", text, re.M).group(1)))
    return sum(runs) / len(runs)


def table(head, rows):
    widths = [max(len(str(r[k])) for r in [head] + rows) for k in range(len(head))]
    for row in [head] + rows:
        print("  ".join(f"{str(x):{widths[k]}}" for k, x in enumerate(row)).rstrip())
    print()


def mark(ok):
    return "ok" if ok else "MISSED"


def main():
    res = pathlib.Path(sys.argv[1])
    floor = {c: floor_mbs(res, c) for c in CORPORA}
    tok = results(res / "throughput-base.txt", "tokenize")
    tok += results(res / "throughput-user.txt", "tokenize")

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
    rows = [["floor", *(f"{floor[c]:7.2f} MB/s" for c in CORPORA)]]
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
        q = [mbs(c, mode, "single", user) / floor[c] for c in CORPORA]
        rows.append([label, *(f"{x:.3f} {mark(x >= target)}" for x in q), f">= {target:.2f}"])
    for mode in ("accurate", "search"):
        q = [mbs(c, mode, "8", False) / mbs(c, mode, "1", False) for c in CORPORA]
        rows.append([f"{mode}, batch 8 threads / batch 1 thread",
                     *(f"{x:.2f} {mark(x >= 7)}" for x in q), f">= 7 ({os.cpu_count()} cores)"])
    table(["ratio (throughput / floor)", *CORPORA, "target"], rows)

    load = results(res / "throughput-base.txt", "load")[0]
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
    print(f"binary dictionary {size} bytes; floor: mean of its runs before and after")
    print()

    print("checksums (every thread count must agree):")
    for c in CORPORA:
        for mode, user in (("accurate", False), ("search", False), ("accurate", True)):
            sums = {get(c, m, t, u)["checksum"] for m, t, u in configs if (m, u) == (mode, user)}
            r = get(c, mode, "single", user)
            print(f"  {c:17} {mode:8} {'+ user' if user else 'base  '} {r['tokens']:>9} tokens  "
                  f"{' '.join(sorted(sums))}{'' if len(sums) == 1 else '  MISMATCH'}")


main()
