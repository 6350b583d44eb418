#!/usr/bin/env python3
"""Plays the tutorial headless once per seed with the autopilot and summarises the match reports.

Each run gets a fresh profile (so it starts with the tutorial) in a data folder of its own, and a
session-service address nobody listens on, as the tutorial needs none.

  tools/tutorial_seeds.py --binary build/release/src/apps/orebound --seeds 1-10
"""

import argparse
import concurrent.futures
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile


def closed_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def seed_list(text):
    seeds = []
    for part in text.split(","):
        if "-" in part:
            lo, hi = part.split("-", 1)
            seeds.extend(range(int(lo), int(hi) + 1))
        else:
            seeds.append(int(part))
    if not seeds:
        raise argparse.ArgumentTypeError("no seeds")
    return seeds


def play(binary, content, seed, timeout):
    with tempfile.TemporaryDirectory(prefix="orebound-seed-") as data:
        report = os.path.join(data, "report.jsonl")
        env = dict(os.environ, XDG_DATA_HOME=data)
        for key in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(key, None)
        args = [binary, "--headless", "--autopilot", "--matches", "1", "--profile", f"seed{seed}",
                "--seed", str(seed), "--relay", f"127.0.0.1:{closed_port()}", "--report", report]
        if content:
            args += ["--content", content]
        try:
            run = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                 timeout=timeout)
        except subprocess.TimeoutExpired:
            return seed, None, "timed out"
        if run.returncode != 0:
            tail = "\n".join(run.stdout.splitlines()[-5:])
            return seed, None, f"exit {run.returncode}: {tail}"
        with open(report, encoding="utf-8") as f:
            lines = [json.loads(line) for line in f if line.strip()]
        if len(lines) != 1:
            return seed, None, f"{len(lines)} report lines"
        return seed, lines[0], None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", required=True, help="the orebound binary")
    parser.add_argument("--content", help="content folder (default: the binary's)")
    parser.add_argument("--seeds", type=seed_list, default=seed_list("1-10"), help="e.g. 1-10 or 3,5,8")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--timeout", type=float, default=600.0, help="wall seconds per run")
    args = parser.parse_args()
    if not os.access(args.binary, os.X_OK):
        parser.error(f"not an executable: {args.binary}")

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        results = sorted(pool.map(lambda s: play(args.binary, args.content, s, args.timeout), args.seeds))

    print("| seed | outcome | stones | goal | game s | per player (stones) |")
    print("|---:|---|---:|---:|---:|---|")
    stones, complete, failures = [], 0, 0
    for seed, line, error in results:
        if error:
            failures += 1
            print(f"| {seed} | run failed: {error} | | | | |")
            continue
        players = ", ".join(
            f"{'bot ' if p.get('bot') else ''}{p.get('name', '?')} {p.get('ingotsCollected', '?')}"
            for p in line.get("players", []))
        stones.append(line["stones"])
        complete += line["outcome"] == "complete"
        print(f"| {seed} | {line['outcome']} | {line['stones']} | {line['goal']} | "
              f"{line['durationSeconds']:.0f} | {players} |")
    played = len(stones)
    median = statistics.median(stones) if stones else 0
    print(f"\n{complete} of {played} tutorials complete; median stones {median:g}"
          + (f"; {failures} runs failed" if failures else ""))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
