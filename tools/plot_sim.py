#!/usr/bin/python3
"""Draws a simulator report: the win rate per level and the spread of match durations per level.

  tools/plot_sim.py REPORT.jsonl OUT.png

REPORT.jsonl is what `orebound-sim --report` writes, one match per line. When the report holds
matches with one and with two seats, each level shows both side by side. Exit status: 0 written,
1 the report cannot be read or holds a line that is not a match report, 2 bad arguments.
"""

import argparse
import json
import math
import sys

OUTCOMES = ("complete", "failed")


class ReportError(Exception):
    pass


def check_record(record):
    """Why `record` is not a match report, or None."""
    if not isinstance(record, dict):
        return "not a JSON object"
    level = record.get("levelIndex")
    if not isinstance(level, int) or isinstance(level, bool) or level < 1:
        return '"levelIndex" is not a level number (1, 2, ...)'
    if record.get("outcome") not in OUTCOMES:
        return '"outcome" is neither "complete" nor "failed"'
    duration = record.get("durationSeconds")
    if (not isinstance(duration, (int, float)) or isinstance(duration, bool) or not math.isfinite(duration)
            or duration < 0):
        return '"durationSeconds" is not a number of seconds'
    seats = record.get("seats", 2)
    if seats not in (1, 2) or isinstance(seats, bool):
        return '"seats" is neither 1 nor 2'
    return None


def read_report(path):
    records = []
    try:
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                if not line.strip():
                    continue
                try:
                    record = json.loads(line)
                except ValueError as e:
                    raise ReportError(f"{path}:{number}: not JSON: {e}") from None
                why = check_record(record)
                if why:
                    raise ReportError(f"{path}:{number}: not a match report: {why}")
                records.append(record)
    except OSError as e:
        raise ReportError(f"cannot read {path}: {e.strerror or e}") from None
    except UnicodeDecodeError as e:
        raise ReportError(f"{path}: not a text file: {e}") from None
    if not records:
        raise ReportError(f"{path}: no matches in the report")
    return records


def group(records):
    """{(levelIndex, seats): [record, ...]}, and the level names by index."""
    groups, names = {}, {}
    for r in records:
        groups.setdefault((r["levelIndex"], r.get("seats", 2)), []).append(r)
        if r.get("level"):
            names.setdefault(r["levelIndex"], r["level"])
    return groups, names


def plot(records, out):
    try:
        import matplotlib
    except ImportError:
        raise ReportError("matplotlib is missing: install python3-matplotlib (./dev deps) and run this "
                          "with the system's python3") from None

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    groups, names = group(records)
    levels = sorted({level for level, _ in groups})
    seat_counts = sorted({seats for _, seats in groups})
    width = 0.8 / len(seat_counts)
    labels = [f"{level}: {names[level]}" if level in names else str(level) for level in levels]

    fig, (wins, durations) = plt.subplots(1, 2, figsize=(12, 4.8))
    for i, seats in enumerate(seat_counts):
        offset = (i - (len(seat_counts) - 1) / 2) * width
        xs, rates, spreads, positions = [], [], [], []
        for x, level in enumerate(levels):
            matches = groups.get((level, seats))
            if not matches:
                continue
            won = sum(1 for r in matches if r["outcome"] == "complete")
            xs.append(x + offset)
            rates.append(100.0 * won / len(matches))
            spreads.append([r["durationSeconds"] for r in matches])
            positions.append(x + offset)
        label = "1 player and a bot" if seats == 1 else "2 players"
        bars = wins.bar(xs, rates, width=width * 0.9, label=label)
        wins.bar_label(bars, fmt="%.0f%%", fontsize=8)
        boxes = durations.boxplot(spreads, positions=positions, widths=width * 0.8, patch_artist=True,
                                  manage_ticks=False)
        for box in boxes["boxes"]:
            box.set_facecolor(bars.patches[0].get_facecolor())
    for axes in (wins, durations):
        axes.set_xticks(range(len(levels)), labels, rotation=15)
        axes.set_xlabel("level")
    wins.set_ylim(0, 125)
    wins.set_ylabel("win rate (%)")
    wins.set_title(f"Win rate per level ({len(records)} matches)")
    durations.set_ylabel("match duration (game seconds)")
    durations.set_title("Durations per level")
    if len(seat_counts) > 1:
        wins.legend(loc="upper center", ncol=2, fontsize=8)
    fig.tight_layout()
    try:
        fig.savefig(out, format="png", dpi=100)
    except OSError as e:
        raise ReportError(f"cannot write {out}: {e.strerror or e}") from None
    finally:
        plt.close(fig)


def main(argv):
    parser = argparse.ArgumentParser(prog="plot_sim.py",
                                     description="Win rate and durations per level from a simulator report.")
    parser.add_argument("report", help="the simulator's report (one JSON object per match and line)")
    parser.add_argument("out", help="the PNG to write")
    args = parser.parse_args(argv)  # exits 2 with the usage on bad arguments
    try:
        plot(read_report(args.report), args.out)
    except ReportError as e:
        print(f"plot_sim.py: {e}", file=sys.stderr)
        return 1
    print(f"plot_sim.py: wrote {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
