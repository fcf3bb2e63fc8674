#!/usr/bin/env python3
"""One table of benchmark figures beside their goals.

    report.py GOALS_FILE RESULT.json... [--all] [--strict]

Reads Google Benchmark JSON files (--benchmark_out; a missing file stands for a program
that failed) and a goals file, and prints one row
per goal: the figure, the baseline's figure and the ratio where there is one, the goal and
whether this run met it. bench/README.md describes both conventions (goals file and
goal counters). With --all, every run without a goal gets a row too; with --strict, the
exit status is 1 when a goal was missed or its benchmark did not run.
"""

import json
import math
import os
import re
import sys

TIME_FIGURES = {"real_time", "cpu_time", "real_ms", "cpu_ms"}
TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def normalise(name):
    """BM_X/100/min_time:2.000/real_time -> BM_X/100: the parts that only say how it ran."""
    parts = [p for p in name.split("/")
             if not re.fullmatch(r"(min_time|min_warmup_time|iterations|repeats|threads):.*"
                                 r"|real_time|manual_time|process_time", p)]
    return "/".join(parts)


class Run:
    def __init__(self, program, entry):
        self.program = program
        self.name = normalise(entry.get("run_name") or entry["name"])
        self.key = f"{program}:{self.name}"
        self.label = entry.get("label", "")
        self.error = entry.get("error_message") if entry.get("error_occurred") else None
        unit = TO_MS.get(entry.get("time_unit", "ns"), 1e-6)
        self.values = {}
        reserved = {"name", "run_name", "run_type", "family_index", "per_family_instance_index",
                    "repetitions", "repetition_index", "threads", "iterations", "real_time",
                    "cpu_time", "time_unit", "label", "error_occurred", "error_message",
                    "aggregate_name", "aggregate_unit"}
        for k, v in entry.items():
            if k not in reserved and isinstance(v, (int, float)) and not isinstance(v, bool):
                self.values[k] = float(v)
        self.counters = set(self.values)
        # Times per iteration in ms; a counter of the same name, if the benchmark set one,
        # is its own measurement and wins.
        for k in ("real_time", "cpu_time"):
            if k in entry:
                self.values[k] = float(entry[k]) * unit
                self.values.setdefault(k.replace("_time", "_ms"), self.values[k])

    def figure(self, name):
        return self.values.get(name)


def program_of(path):
    return re.sub(r"(_bench)?\.json$", "", os.path.basename(path))


def load_runs(paths):
    """Runs by PROGRAM:NAME. A path that does not exist is a program that ran and failed."""
    runs = {}
    for path in paths:
        program = program_of(path)
        if not os.path.exists(path):
            continue
        try:
            with open(path, encoding="utf-8") as f:
                data = json.load(f)
        except (OSError, ValueError) as e:
            print(f"{path}: unreadable ({e})", file=sys.stderr)
            continue
        for entry in data.get("benchmarks", []):
            # With repetitions, the mean stands for the benchmark.
            if entry.get("run_type") == "aggregate" and entry.get("aggregate_name") != "mean":
                continue
            run = Run(program, entry)
            if entry.get("run_type") == "aggregate" or run.key not in runs:
                runs[run.key] = run
    return runs


class Goal:
    """'<= 5', '< 100', '>= 2', or the same with x for a ratio to the baseline: '<= 0.5x'."""

    def __init__(self, text):
        text = text.strip()
        self.text = text
        self.op = None
        self.on_ratio = False
        self.unit = ""
        if not text or text in ("-", "—"):
            return
        m = re.fullmatch(r"(<=|>=|<|>)\s*([0-9.eE+-]+)\s*(x?)\s*(\S*)", text)
        if not m:
            raise ValueError(f"goal '{text}' is not like '<= 5' or '<= 0.5x'")
        self.op, self.value, self.on_ratio = m.group(1), float(m.group(2)), m.group(3) == "x"
        self.unit = m.group(4)

    def met(self, figure, ratio):
        x = ratio if self.on_ratio else figure
        if self.op is None or x is None or math.isnan(x):
            return None
        return {"<=": x <= self.value, "<": x < self.value,
                ">=": x >= self.value, ">": x > self.value}[self.op]

    def show(self):
        if self.op is None:
            return "—"
        op = {"<=": "≤", ">=": "≥"}.get(self.op, self.op)
        number = f"{self.value:g}"
        return f"{op} {number}×" if self.on_ratio else f"{op} {number}{' ' + self.unit if self.unit else ''}"


class Row:
    def __init__(self, what, run_key, figure, baseline_key, goal):
        self.what, self.run_key, self.figure_name = what, run_key, figure
        self.baseline_key, self.goal = baseline_key, goal


def read_goals(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            cells = [c.strip() for c in line.split("|")]
            if len(cells) != 5:
                sys.exit(f"{path}:{number}: expected 5 cells separated by '|', got {len(cells)}")
            run, figure, baseline, goal, what = cells
            try:
                rows.append(Row(what, run, figure, baseline or None, Goal(goal)))
            except ValueError as e:
                sys.exit(f"{path}:{number}: {e}")
    return rows


def counter_rows(runs, taken):
    """Rows for runs that carry their own goal counters (goal_<figure>, goal_min_<figure>)."""
    rows = []
    for run in runs.values():
        for k, v in run.values.items():
            m = re.fullmatch(r"goal_(min_)?(.+)", k)
            if not m:
                continue
            figure = m.group(2)
            if (run.key, figure) in taken:
                continue
            unit = " ms" if figure in TIME_FIGURES or figure.endswith("_ms") else ""
            goal = Goal(f"{'>=' if m.group(1) else '<='} {v:g}{unit}")
            what = run.label or run.key
            row = Row(what, run.key, figure, None, goal)
            row.from_counters = True
            rows.append(row)
    return rows


def fmt(value, figure):
    if value is None:
        return "—"
    if figure in TIME_FIGURES or figure.endswith("_ms"):
        return f"{value:.2f} ms" if value < 10 else f"{value:,.0f} ms" if value >= 1000 else f"{value:.1f} ms"
    if figure.endswith("%"):
        return f"{value:.1f} %"
    if figure == "bytes_per_second":
        return f"{value / 1e6:.0f} MB/s"
    return f"{value:.3g}"


def main(argv):
    flags = {a for a in argv if a.startswith("--")}
    args = [a for a in argv if not a.startswith("--")]
    if len(args) < 1:
        sys.exit(__doc__)
    goals_file, results = args[0], args[1:]
    runs = load_runs(results)
    # Goals of programs left out of this run (scripts/bench.sh store) are not shown.
    attempted = {program_of(p) for p in results}
    rows = [r for r in read_goals(goals_file) if r.run_key.split(":", 1)[0] in attempted]
    taken = {(r.run_key, r.figure_name) for r in rows}
    rows += counter_rows(runs, taken)
    if "--all" in flags:
        shown = {r.run_key for r in rows}
        for run in runs.values():
            if run.key not in shown:
                figure = "cpu_ms" if "cpu_ms" in run.counters else "real_time"
                rows.append(Row(run.label or run.key, run.key, figure, None, Goal("")))

    table = []
    met = missed = absent = 0
    for row in rows:
        run = runs.get(row.run_key)
        base = runs.get(row.baseline_key) if row.baseline_key else None
        if run is None or run.error:
            status = "not run" if run is None else "error: " + run.error
            if row.goal.op:
                absent += 1
            table.append([row.what, "—", "—", "—", row.goal.show(), status])
            continue
        figure = run.figure(row.figure_name)
        base_figure = base.figure(row.figure_name) if base else None
        if base_figure:
            ratio = figure / base_figure if figure is not None else None
        else:
            # vs_baseline is the run's own time against its baseline, not any counter's.
            own_time = row.figure_name in TIME_FIGURES
            ratio = run.values.get("vs_baseline") if own_time and not row.baseline_key else None
        result = row.goal.met(figure, ratio)
        if row.baseline_key and base is None and row.goal.on_ratio:
            status = "no baseline"
            absent += 1
        elif result is None:
            status = "" if row.goal.op is None else "no figure"
            if row.goal.op is not None:
                absent += 1
        elif result:
            status, met = "met", met + 1
        else:
            status, missed = "MISSED", missed + 1
        table.append([row.what, fmt(figure, row.figure_name),
                      fmt(base_figure, row.figure_name) if base else "—",
                      f"{ratio:.2f}×" if ratio is not None else "—", row.goal.show(), status])

    header = ["benchmark", "figure", "baseline", "ratio", "goal", ""]
    widths = [max(len(str(r[i])) for r in table + [header]) for i in range(len(header))]
    line = lambda cells: "  ".join(str(c).ljust(w) if i == 0 else str(c).rjust(w) if i < 5
                                  else str(c) for i, (c, w) in enumerate(zip(cells, widths)))
    print(line(header).rstrip())
    print("  ".join("-" * w for w in widths))
    for r in table:
        print(line(r).rstrip())
    print()
    print(f"{met} goal(s) met, {missed} missed, {absent} without a figure "
          "(ratio = figure ÷ baseline figure, same run; lower is faster for times)")
    if "--strict" in flags and (missed or absent):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
