#!/usr/bin/env python3
"""Time from process start to the first drawn frame of "/home", for the real client.

    bench/startup/measure_startup.py [--build build] [--projects 1000,10000] [--runs 15]
                                     [--json FILE]

Prepares a documents folder with a store of N projects for each N, runs a private session bus with a
stand-in wallet that holds an access code (so that the client opens on the project page),
points the client at a server address that refuses connections (no network wait can hide
in the figure), and starts the client RUNS times with VELLORA_REPORT_FIRST_FRAME=quit.
The same is measured with an empty store as the baseline, alternating with the full one so
that the machine's load weighs on all alike. The first run of each warms the disk cache
and is not counted. --json writes the medians as a Google Benchmark result
(BM_FirstFrame/N, real_time in ms), for bench/report.py and the goals in bench/goals.txt. Needs a display (Xvfb or a
desktop session) or QT_QPA_PLATFORM=offscreen.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--projects", default="1000,10000",
                        help="stored project counts, comma-separated")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--json", help="write the medians here, as Google Benchmark does")
    args = parser.parse_args()
    counts = [int(c) for c in args.projects.split(",") if c.strip()]

    client = os.path.join(args.build, "src/app/vellora")
    keychain = os.path.join(args.build, "bench/startup/startup_keychain")
    store = os.path.join(args.build, "bench/startup/startup_store")
    for path in (client, keychain, store):
        if not os.access(path, os.X_OK):
            sys.exit(f"measure_startup: {path} is missing; build the targets vellora, "
                     "startup_keychain and startup_store first")

    with tempfile.TemporaryDirectory(prefix="vellora-startup-") as scratch:
        env = dict(os.environ)
        env.update({
            "HOME": scratch,
            "XDG_CONFIG_HOME": os.path.join(scratch, "config"),
            "XDG_DATA_HOME": os.path.join(scratch, "data"),
            "XDG_CACHE_HOME": os.path.join(scratch, "cache"),
            "VELLORA_SERVER_URL": "https://127.0.0.1:9",
            "VELLORA_REPORT_FIRST_FRAME": "quit",
            # QtKeychain asks KDE's wallet when it believes it runs on Plasma 5.
            "XDG_CURRENT_DESKTOP": "KDE",
            "KDE_SESSION_VERSION": "5",
            "QT_LOGGING_RULES": "vellora.*=false",
        })
        folders = {}
        for count in [0] + counts:
            folders[count] = os.path.join(scratch, f"documents-{count}")
            subprocess.run([store, folders[count], str(count)], check=True,
                           stdout=subprocess.DEVNULL)
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1",
                              "--print-pid=1"], check=True, capture_output=True, text=True,
                             env=env).stdout.split()
        env["DBUS_SESSION_BUS_ADDRESS"], bus_pid = bus[0], int(bus[1])
        wallet = subprocess.Popen([keychain, "startup-code"], env=env, stdout=subprocess.PIPE,
                                  text=True)
        figures = {count: [] for count in folders}
        try:
            if wallet.stdout.readline().strip() != "ready":
                sys.exit("measure_startup: the stand-in wallet did not start")
            for run in range(args.runs + 1):
                for count, folder in folders.items():
                    elapsed = first_frame(client, dict(env, VELLORA_DOCUMENTS_DIR=folder))
                    if run > 0:
                        figures[count].append(elapsed)
        finally:
            wallet.terminate()
            wallet.wait()
            os.kill(bus_pid, 15)

    print(f"process start to the first drawn frame of /home, {args.runs} runs each:")
    medians = {}
    for count, values in figures.items():
        values.sort()
        medians[count] = statistics.median(values)
        print(f"  {count:5d} stored projects: median {medians[count]:.0f} ms, "
              f"min {values[0]:.0f} ms, max {values[-1]:.0f} ms")
    for count in counts:
        print(f"  ratio {count} / empty: {medians[count] / medians[0]:.2f}")
    if args.json:
        entries = [{"name": f"BM_FirstFrame/{count}", "run_name": f"BM_FirstFrame/{count}",
                    "run_type": "iteration", "iterations": args.runs,
                    "real_time": medians[count], "cpu_time": medians[count],
                    "time_unit": "ms"} for count in medians]
        with open(args.json, "w", encoding="utf-8") as out:
            json.dump({"context": {"executable": "measure_startup.py"},
                       "benchmarks": entries}, out, indent=1)


def first_frame(client, env):
    """Milliseconds from starting the client to its report of the first frame."""
    start = time.monotonic_ns()
    process = subprocess.Popen([client], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    frame = None
    for line in process.stderr:
        if line.startswith("vellora: first frame of /home at "):
            frame = int(line.split()[-2])
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
    if frame is None:
        sys.exit("measure_startup: the client never drew /home (is an access code found? "
                 "is there a display?)")
    return (frame - start) / 1e6


if __name__ == "__main__":
    main()
