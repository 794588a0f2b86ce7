#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Prints the goals table of a benchmark run from its JSON output.

Every ratio is computed per repetition (repetition i of one benchmark against
repetition i of the other; bench/run.sh interleaves them in random order), and
printed as the median with its spread (min..max over the repetitions). A goal
is met only when the whole spread meets it.

    bench/ratios.py build/bench/bench-results.json
"""
import json
import re
import statistics
import sys


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        name = re.sub(r"/(iterations:\d+|manual_time|repeats:\d+)", "", b["run_name"])
        runs.setdefault(name, []).append(b)
    return data.get("context", {}), runs


def series(runs, name, key):
    return [float(b[key]) for b in runs.get(name, []) if key in b]


def pairs(a, b, f):
    n = min(len(a), len(b))
    return [f(a[i], b[i]) for i in range(n)]


def main():
    _, runs = load(sys.argv[1] if len(sys.argv) > 1 else "build/bench/bench-results.json")
    rows = []

    def goal(what, values, op, bound, figures=""):
        if not values:
            rows.append((what, "-", "-", f"{op} {bound:g}", "no data", figures))
            return
        lo, hi, med = min(values), max(values), statistics.median(values)
        ok = all((v >= bound) if op == ">=" else (v <= bound) for v in values)
        rows.append((what, f"{med:.3g}", f"{lo:.3g}..{hi:.3g}", f"{op} {bound:g}",
                     "yes" if ok else "NO", figures))

    def med(name, key):
        v = series(runs, name, key)
        return statistics.median(v) if v else 0.0

    ui4 = series(runs, "BM_Flood/SimpleUI/4", "delivered_per_s")
    qt4 = series(runs, "BM_Flood/QtQueued/4", "delivered_per_s")
    goal("flood, 4 posters: delivered items/s", ui4, ">=", 1e6)
    goal("flood, 4 posters: delivered SimpleUI / QtQueued", pairs(ui4, qt4, lambda a, b: a / b),
         ">=", 1.0, f"{med('BM_Flood/SimpleUI/4', 'delivered_per_s'):.0f} / "
         f"{med('BM_Flood/QtQueued/4', 'delivered_per_s'):.0f}")
    for t in (1, 16):
        u = series(runs, f"BM_Flood/SimpleUI/{t}", "delivered_per_s")
        q = series(runs, f"BM_Flood/QtQueued/{t}", "delivered_per_s")
        goal(f"flood, {t} poster(s): delivered SimpleUI / QtQueued (reference)",
             pairs(u, q, lambda a, b: a / b), ">=", 1.0)
    d = series(runs, "BM_DrainDepth/1000000", "ns_per_item")
    goal("drain of 10^6 queued items, us per item", [x / 1000 for x in d], "<=", 1.0)
    for probe in ("timer", "event"):
        worst = []
        for t in (1, 4, 16):
            worst.append(series(runs, f"BM_Flood/SimpleUI/{t}", f"{probe}_p99_ms"))
        per_rep = [max(v) for v in zip(*worst)] if all(worst) else []
        goal(f"flood: {probe} probe lateness p99 ms (worst of 1/4/16 posters)", per_rep, "<=", 2.0,
             "Qt Queued: " + ", ".join(f"{med(f'BM_Flood/QtQueued/{t}', f'{probe}_p99_ms'):.3g}"
                                       for t in (1, 4, 16)))
    p1 = series(runs, "BM_Posters/1", "items_per_second")
    for t, bound in ((4, 0.9), (16, 0.8)):
        pt = series(runs, f"BM_Posters/{t}", "items_per_second")
        goal(f"posters: {t} / 1 poster, items/s", pairs(pt, p1, lambda a, b: a / b), ">=", bound,
             f"{med(f'BM_Posters/{t}', 'items_per_second'):.0f} / "
             f"{med('BM_Posters/1', 'items_per_second'):.0f}")
        goal(f"posters: {t} / 1 poster, paired in each iteration",
             series(runs, f"BM_Posters/{t}", "vs_one_poster"), ">=", bound)
    cu = series(runs, "BM_PacedCpu/SimpleUI", "cpu_us_per_item")
    cb = series(runs, "BM_PacedCpu/QtBlockingQueued", "cpu_us_per_item")
    goal("CPU per item at 1 kHz, all threads, SimpleUI / QtBlockingQueued",
         pairs(cu, cb, lambda a, b: a / b), "<=", 1.5,
         f"{med('BM_PacedCpu/SimpleUI', 'cpu_us_per_item'):.1f} / "
         f"{med('BM_PacedCpu/QtBlockingQueued', 'cpu_us_per_item'):.1f} us "
         f"(main {med('BM_PacedCpu/SimpleUI', 'main_cpu_us_per_item'):.1f} / "
         f"{med('BM_PacedCpu/QtBlockingQueued', 'main_cpu_us_per_item'):.1f}; "
         f"QtQueued {med('BM_PacedCpu/QtQueued', 'cpu_us_per_item'):.1f})")
    goal("CPU per item at 1 kHz, SimpleUI / QtBlockingQueued, paired in each run",
         series(runs, "BM_PacedCpuPaired", "vs_blocking_queued"), "<=", 1.5,
         f"{med('BM_PacedCpuPaired', 'cpu_us_per_item'):.1f} / "
         f"{med('BM_PacedCpuPaired', 'blocking_cpu_us_per_item'):.1f} us")
    lu = series(runs, "BM_DispatchLatency/SimpleUI", "p50_us")
    two = series(runs, "BM_Floor/TwoWakesInSeries", "p50_us")
    goal("latency p50 / two wake-ups in series, p50", pairs(lu, two, lambda a, b: a / b), "<=", 1.2,
         f"{med('BM_DispatchLatency/SimpleUI', 'p50_us'):.1f} / "
         f"{med('BM_Floor/TwoWakesInSeries', 'p50_us'):.1f} us")
    goal("latency p50 / two wake-ups in series, paired sample by sample",
         series(runs, "BM_LatencyPaired", "vs_floor_p50"), "<=", 1.2,
         f"{med('BM_LatencyPaired', 'p50_us'):.1f} / {med('BM_LatencyPaired', 'floor_p50_us'):.1f} us")
    pu = series(runs, "BM_DispatchLatency/SimpleUI", "p99_us")
    two99 = series(runs, "BM_Floor/TwoWakesInSeries", "p99_us")
    goal("latency p99 / two wake-ups in series, p99", pairs(pu, two99, lambda a, b: a / b), "<=",
         1.5, f"{med('BM_DispatchLatency/SimpleUI', 'p99_us'):.1f} / "
         f"{med('BM_Floor/TwoWakesInSeries', 'p99_us'):.1f} us")
    goal("latency p99 / two wake-ups in series, paired sample by sample",
         series(runs, "BM_LatencyPaired", "vs_floor_p99"), "<=", 1.5,
         f"{med('BM_LatencyPaired', 'p99_us'):.1f} / {med('BM_LatencyPaired', 'floor_p99_us'):.1f} us")
    pb = series(runs, "BM_DispatchLatency/QtBlockingQueued", "p99_us")
    goal("latency p99 SimpleUI / QtBlockingQueued (reference)", pairs(pu, pb, lambda a, b: a / b),
         "<=", 2.0, f"{med('BM_DispatchLatency/SimpleUI', 'p99_us'):.1f} / "
         f"{med('BM_DispatchLatency/QtBlockingQueued', 'p99_us'):.1f} us")
    goal("heap bytes per queued item", series(runs, "BM_QueuedBytes/SimpleUI",
                                              "heap_bytes_per_item"), "<=", 100,
         f"QtQueued {med('BM_QueuedBytes/QtQueued', 'heap_bytes_per_item'):.0f}")
    tu = series(runs, "BM_Dispatch/SimpleUI", "items_per_second")
    tb = series(runs, "BM_Dispatch/QtBlockingQueued", "items_per_second")
    goal("throughput SimpleUI / QtBlockingQueued", pairs(tu, tb, lambda a, b: a / b), ">=", 3.0)
    mean = series(runs, "BM_SumRun/100", "mean_ms")
    floor = series(runs, "BM_SumRun/100", "floor_ms")
    shortest = series(runs, "BM_SumRun/100", "min_ms")
    goal("100-term run: mean / 500 ms floor", pairs(mean, floor, lambda a, b: a / b), "<=", 1.015)
    goal("100-term run: shortest / 500 ms floor", pairs(shortest, floor, lambda a, b: a / b),
         ">=", 1.0)

    print()
    print(f"{'goal':<66} {'median':>8} {'spread':>17} {'goal':>9} {'met':>5}  figures (medians)")
    for what, m, spread, g, ok, fig in rows:
        print(f"{what:<66} {m:>8} {spread:>17} {g:>9} {ok:>5}  {fig}")
    print()
    print("floors (medians): futex wake one way "
          f"{med('BM_Floor/FutexPingPong', 'one_way_us'):.2f} us, two wake-ups in series "
          f"{med('BM_Floor/TwoWakesInSeries', 'p50_us'):.1f} us (p99 "
          f"{med('BM_Floor/TwoWakesInSeries', 'p99_us'):.1f}), spin hand-off one way "
          f"{med('BM_Floor/SpinHandoff', 'one_way_us'):.3f} us")
    for m in ("SimpleUI", "QtQueued", "QtBlockingQueued"):
        n = f"BM_DispatchLatency/{m}"
        print(f"latency {m}: p50 {med(n, 'p50_us'):.1f} us, p99 {med(n, 'p99_us'):.1f} us, "
              f"max {med(n, 'max_us'):.0f} us")
    for m in ("SimpleUI", "QtQueued"):
        for t in (1, 4, 16):
            n = f"BM_Flood/{m}/{t}"
            print(f"flood {m} x{t}: posted {med(n, 'posted_per_s'):.0f}/s, delivered "
                  f"{med(n, 'delivered_per_s'):.0f}/s, timer p50/p99/max "
                  f"{med(n, 'timer_p50_ms'):.2f}/{med(n, 'timer_p99_ms'):.2f}/"
                  f"{med(n, 'timer_max_ms'):.1f} ms, event p50/p99/max "
                  f"{med(n, 'event_p50_ms'):.2f}/{med(n, 'event_p99_ms'):.2f}/"
                  f"{med(n, 'event_max_ms'):.1f} ms, drain after {med(n, 'drain_after_s'):.2f} s")
    for n in sorted(k for k in runs if k.startswith("BM_DrainDepth/")):
        print(f"drain {n.split('/')[1]}: {med(n, 'ns_per_item'):.0f} ns per item")


if __name__ == "__main__":
    main()
