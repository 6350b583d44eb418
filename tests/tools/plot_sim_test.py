#!/usr/bin/env python3
"""tools/plot_sim.py on a small report: the PNG is written; bad lines and arguments are refused."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "tools", "plot_sim.py")
FIXTURE = os.path.join(HERE, "sim_report.jsonl")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def run(*args):
    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True, check=False)


class PlotSimTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.dir.name, "out.png")

    def tearDown(self):
        self.dir.cleanup()

    def write(self, text):
        path = os.path.join(self.dir.name, "report.jsonl")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def test_writes_the_png(self):
        done = run(FIXTURE, self.out)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.out, "rb") as f:
            self.assertEqual(f.read(8), PNG_SIGNATURE)

    def test_refuses_a_line_that_is_not_a_report_naming_it(self):
        with open(FIXTURE, encoding="utf-8") as f:
            good = f.readline()
        cases = [
            ("not json", "not JSON"),
            ("[1, 2]", "not a JSON object"),
            ('{"levelIndex": 0, "outcome": "complete", "durationSeconds": 1}', "levelIndex"),
            ('{"levelIndex": 2, "outcome": "won", "durationSeconds": 1}', "outcome"),
            ('{"levelIndex": 2, "outcome": "failed", "durationSeconds": "long"}', "durationSeconds"),
            ('{"levelIndex": 2, "outcome": "failed", "durationSeconds": 3, "seats": 5}', "seats"),
        ]
        for line, why in cases:
            with self.subTest(line=line):
                path = self.write(good + line + "\n")
                done = run(path, self.out)
                self.assertEqual(done.returncode, 1)
                self.assertIn(f"{path}:2:", done.stderr)
                self.assertIn(why, done.stderr)
                self.assertFalse(os.path.exists(self.out))

    def test_a_missing_or_empty_report_is_an_error(self):
        for path in (os.path.join(self.dir.name, "missing.jsonl"), self.write("\n")):
            with self.subTest(path=path):
                done = run(path, self.out)
                self.assertEqual(done.returncode, 1)
                self.assertIn(path, done.stderr)

    def test_bad_arguments_show_the_usage(self):
        for args in ([], [FIXTURE], [FIXTURE, self.out, "extra"]):
            with self.subTest(args=args):
                done = run(*args)
                self.assertEqual(done.returncode, 2)
                self.assertIn("usage:", done.stderr)


if __name__ == "__main__":
    unittest.main()
