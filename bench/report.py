#!/usr/bin/env python3
"""Prints the tables of one bench/run.sh run from the outputs it kept in RESULTS.

Usage: report.py RESULTS

Reads, for every round R of the run, floor-CORPUS-R-{1,2,3}.txt (the floor program's runs
before, between and after the single-thread measurements) and tokenize-CORPUS-{single,user,
batch}-R.txt, and load-{binary,text}.txt and checksums.txt (qz_throughput's "result ..." and
"checksum ..." lines). Prints the throughput of every configuration, the single-thread ratios to
the floor (each divided by the mean of the two floor runs around it) and the batch scaling with
their targets, each the median over the rounds (with every round's value beside the ratios),
the dictionary load figures with their limits, and the checksums, which must agree across
rounds and thread counts.
"""
import os
import pathlib
import re
import statistics
import sys

CORPORA = ["corpus-mixed.txt", "corpus-han.txt"]
MIB = 1024 * 1024


def results(path, kind):
    """The key=value fields of every 'result KIND' line of a qz_throughput output."""
    return [dict(kv.split("=", 1) for kv in line.split()[2:])
            for line in path.read_text().splitlines() if line.startswith(f"result {kind} ")]


def floor_mbs(res, corpus, round_, run):
    """The floor's MB/s in one of its runs on a corpus."""
    text = (res / f"floor-{corpus}-{round_}-{run}.txt").read_text()
    return float(re.search(r"^floor\s+([\d.]+) MB/s", text, re.M).group(1))


def rounds_of(res):
    """The rounds of the run, in order."""
    found = {int(m.group(1)) for p in res.glob(f"floor-{CORPORA[0]}-*-1.txt")
             if (m := re.search(r"-(\d+)-1\.txt$", p.name))}
    if not found:
        sys.exit(f"report.py: no floor runs in {res}")
    return sorted(found)


def table(head, rows):
    widths = [max(len(str(r[k])) for r in [head] + rows) for k in range(len(head))]
    for row in [head] + rows:
        print("  ".join(f"{str(x):{widths[k]}}" for k, x in enumerate(row)).rstrip())
    print()


def mark(ok):
    return "ok" if ok else "MISSED"


def main():
    res = pathlib.Path(sys.argv[1])
    rounds = rounds_of(res)
    floors = {(c, r): [floor_mbs(res, c, r, run) for run in (1, 2, 3)]
              for c in CORPORA for r in rounds}
    # The floor around each single-thread measurement: base only between runs 1 and 2, with
    # the user dictionary between runs 2 and 3.
    floor = {(c, r, user): sum(floors[c, r][user:user + 2]) / 2
             for c in CORPORA for r in rounds for user in (0, 1)}
    tok = {r: [x for c in CORPORA for name in ("single", "user", "batch")
               for x in results(res / f"tokenize-{c}-{name}-{r}.txt", "tokenize")]
           for r in rounds}

    def get(round_, corpus, mode, threads, user=False):
        for x in tok[round_]:
            if (x["corpus"], x["mode"], x["threads"], x["user"] != "none") == \
                    (corpus, mode, threads, user):
                return x
        sys.exit(f"report.py: no result for {corpus} {mode} threads={threads} user={user} "
                 f"in round {round_}")

    def median(values):
        return statistics.median(list(values))

    def per_round(field, *key):
        return [float(get(r, *key)[field]) for r in rounds]

    configs = [(m, t, False) for m in ("accurate", "search")
               for t in ("single", "1", "2", "4", "8")]
    configs.append(("accurate", "single", True))
    all_floors = {c: sorted(x for r in rounds for x in floors[c, r]) for c in CORPORA}
    rows = [["floor (median; lowest .. highest run)",
             *(f"{median(all_floors[c]):.1f} MB/s ({all_floors[c][0]:.1f} .. "
               f"{all_floors[c][-1]:.1f})" for c in CORPORA)]]
    for mode, threads, user in configs:
        how = ("qz_tokenize per line" if threads == "single"
               else f"batch, {threads} thread{'' if threads == '1' else 's'}")
        cells = [f"{median(per_round('mb_s', c, mode, threads, user)):7.2f} MB/s "
                 f"{median(per_round('tokens_s', c, mode, threads, user)) / 1e6:5.2f} Mtokens/s"
                 for c in CORPORA]
        rows.append([f"{mode}, {how}" + (", + user-words" if user else ""), *cells])
    table([f"throughput (median of {len(rounds)} rounds)", *CORPORA], rows)

    def cell(values, target):
        m = median(values)
        return f"{m:.3f} {mark(m >= target)} (" + " ".join(f"{x:.3f}" for x in values) + ")"

    rows = []
    for label, mode, user, target in (("accurate, 1 thread, base only", "accurate", False, 0.30),
                                      ("accurate, 1 thread, + user-words", "accurate", True, 0.20),
                                      ("search, 1 thread, base only", "search", False, 0.30)):
        cells = [cell([float(get(r, c, mode, "single", user)["mb_s"]) / floor[c, r, int(user)]
                       for r in rounds], target) for c in CORPORA]
        rows.append([label, *cells, f">= {target:.2f}"])
    for mode in ("accurate", "search"):
        cells = [cell([float(get(r, c, mode, "8")["mb_s"]) / float(get(r, c, mode, "1")["mb_s"])
                       for r in rounds], 7) for c in CORPORA]
        rows.append([f"{mode}, batch 8 threads / batch 1 thread", *cells,
                     f">= 7 ({os.cpu_count()} cores)"])
    table(["ratio, median (each round)", *CORPORA, "target"], rows)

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
    timed_all = [x for r in rounds for x in tok[r]]
    rows = []
    for c in CORPORA:
        for p in (x for x in plain if x["corpus"] == c):
            timed = {t["checksum"] for t in timed_all
                     if (t["corpus"], t["mode"], t["user"]) == (c, p["mode"], "none")}
            agree = "" if timed <= {p["checksum"]} else "MISMATCH " + " ".join(sorted(timed))
            rows.append([c, p["mode"], "base", p["tokens"], p["checksum"], agree])
        user = {t["checksum"] for t in timed_all if t["corpus"] == c and t["user"] != "none"}
        u = get(rounds[0], c, "accurate", "single", True)
        rows.append([c, "accurate", "+ user", u["tokens"], u["checksum"],
                     "" if len(user) == 1 else "MISMATCH"])
    table(["corpus", "mode", "dictionaries", "tokens", "checksum", ""], rows)

main()
