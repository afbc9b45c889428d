#!/usr/bin/env python3
"""Prints the figures of a vuro_bench JSON report as one table per kernel.

With repetitions the median aggregate of each benchmark is shown (the median over the
repetitions of each repetition's median call); without, the single run.
"""
import json
import sys

COLUMNS = [("ms", "ms", "{:9.3f}"), ("Mpx/s", "Mpx/s", "{:8.1f}"), ("GB/s", "GB/s", "{:7.2f}"),
           ("bound_ms", "bound ms", "{:9.3f}"), ("x_bound", "x bound", "{:8.2f}")]


def rows(report):
    medians = [b for b in report["benchmarks"] if b.get("aggregate_name") == "median"]
    if medians:
        return medians
    return [b for b in report["benchmarks"] if b.get("run_type") == "iteration"]


def main(path):
    with open(path) as f:
        report = json.load(f)
    context = report.get("context", {})
    print(f"host: {context.get('num_cpus', '?')} cpus, {context.get('date', '')}")
    for key in sorted(k for k in context if k.startswith("bandwidth_")):
        print(f"{key}: {context[key]}")
    kernel = None
    for b in rows(report):
        name = b.get("run_name", b["name"]).replace("/manual_time", "")
        if b.get("error_occurred"):
            print(f"{name}: {b.get('error_message', 'error')}")
            continue
        head = name.split("/")[0]
        if head != kernel:
            kernel = head
            print()
            print(f"{'benchmark':58s}" + "".join(f"{title:>10s}" for _, title, _ in COLUMNS))
        cells = "".join(f"{fmt.format(b[key]):>10s}" for key, _, fmt in COLUMNS)
        print(f"{name:58s}{cells}")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: summarize.py REPORT.json")
    main(sys.argv[1])
