#!/usr/bin/env python3
"""Bjøntegaard delta rate of AVIF settings against a reference, from avif_effort's --csv.

For each file, log(bytes) of each setting is interpolated (monotone piecewise cubic) in its
PSNR (or SSIM, as decibels of 1 - SSIM) over its qualities; the two curves are averaged over
the range of quality both reach, and the difference is the rate change at equal quality.
Files where the ranges do not overlap are left out (the count shows how many were used). The
table gives the mean over files (negative: the setting needs fewer bytes than the
reference), the number of files where it is smaller, and its CPU time against the
reference's and against a third setting's (`--cpu-base`, today's writer).

  bench/bd_rate.py rd.csv --reference avifenc [--cpu-base 9:420] [--metric psnr|ssim]
"""
import argparse
import collections
import csv
import math
import sys


def pchip(xs, ys):
    """Monotone piecewise-cubic interpolant through (xs, ys), xs strictly increasing
    (Fritsch-Carlson slopes): unlike one cubic over all points, it cannot swing between
    them, so a curve of a few qualities integrates sensibly."""
    n = len(xs)
    h = [xs[i + 1] - xs[i] for i in range(n - 1)]
    d = [(ys[i + 1] - ys[i]) / h[i] for i in range(n - 1)]
    m = [0.0] * n
    m[0], m[-1] = d[0], d[-1]
    for i in range(1, n - 1):
        if d[i - 1] * d[i] > 0:
            w1, w2 = 2 * h[i] + h[i - 1], h[i] + 2 * h[i - 1]
            m[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i])

    def at(x):
        i = max(0, min(n - 2, next((k for k in range(n - 1) if x <= xs[k + 1]), n - 2)))
        t = (x - xs[i]) / h[i]
        return ((2 * t**3 - 3 * t**2 + 1) * ys[i] + (t**3 - 2 * t**2 + t) * h[i] * m[i]
                + (-2 * t**3 + 3 * t**2) * ys[i + 1] + (t**3 - t**2) * h[i] * m[i + 1])
    return at


def mean_over(f, lo, hi, steps=400):
    step = (hi - lo) / steps
    return sum(f(lo + (k + 0.5) * step) for k in range(steps)) / steps


def curve(points):
    """(quality, log bytes) sorted by quality, keeping only points that improve on the last
    one, and those of finite quality (a lossless file has none)."""
    kept = []
    for size, quality in sorted(points, key=lambda p: (p[1], p[0])):
        if math.isfinite(quality) and (not kept or quality > kept[-1][0] + 1e-9):
            kept.append((quality, math.log(size)))
    return kept


def bd_rate(reference, test):
    """Mean log-rate difference of `test` over `reference` at equal quality, as a ratio - 1.
    Each curve is a list of (bytes, quality); None when the quality ranges do not overlap."""
    ref, tst = curve(reference), curve(test)
    if len(ref) < 2 or len(tst) < 2:
        return None
    lo, hi = max(ref[0][0], tst[0][0]), min(ref[-1][0], tst[-1][0])
    if hi - lo < 1e-6:
        return None
    ref_f = pchip([q for q, _ in ref], [r for _, r in ref])
    tst_f = pchip([q for q, _ in tst], [r for _, r in tst])
    return math.exp(mean_over(tst_f, lo, hi) - mean_over(ref_f, lo, hi)) - 1


def quality_of(row, metric):
    if metric == "psnr":
        return float(row["psnr"])
    return -10 * math.log10(max(1e-10, 1 - float(row["ssim"])))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("csv")
    parser.add_argument("--reference", default="avifenc")
    parser.add_argument("--cpu-base", default=None)
    parser.add_argument("--metric", choices=["psnr", "ssim"], default="psnr")
    args = parser.parse_args()

    curves = collections.defaultdict(lambda: collections.defaultdict(list))
    seconds = collections.defaultdict(float)
    with open(args.csv, newline="") as f:
        for row in csv.DictReader(f):
            curves[row["setting"]][row["file"]].append(
                (float(row["bytes"]), quality_of(row, args.metric)))
            seconds[row["setting"]] += float(row["seconds"])
    if args.reference not in curves:
        sys.exit(f"no rows for the reference {args.reference!r}")

    print(f"{'setting':<32} {'BD-rate':>8} {'smaller':>8} {'cpu_s':>8} {'cpu/ref':>8} {'cpu/base':>8}")
    for setting, files in curves.items():
        rates = []
        for name, points in files.items():
            reference = curves[args.reference].get(name)
            if reference and len(points) >= 2 and len(reference) >= 2:
                rate = bd_rate(reference, points)
                if rate is not None:
                    rates.append(rate)
        mean = sum(rates) / len(rates) if rates else float("nan")
        smaller = sum(1 for r in rates if r < 0)
        base = seconds.get(args.cpu_base) if args.cpu_base else None
        print(f"{setting:<32} {100 * mean:+7.1f}% {smaller:>4}/{len(rates):<3} "
              f"{seconds[setting]:8.2f} {seconds[setting] / seconds[args.reference]:7.2f}x "
              + (f"{seconds[setting] / base:7.2f}x" if base else f"{'':>8}"))


if __name__ == "__main__":
    main()
