#!/usr/bin/env python3
"""The starvation verdict on small traces, one per way a row can fail."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import scheduling  # noqa: E402
import unit_trace  # noqa: E402


def trace(*lines):
    return [unit_trace.parse_line(line) for line in lines]


def write(t, ready, cmd="page:1:0"):
    return "%d WriteDevice call=1 handle=00ab0001 len=21 st=0 cmd=%s reply=0001 ready=%s " \
        "data=10" % (t, cmd, ready)


def polls(first, last, gap, waiting):
    return "%d CheckRxQueue calls=1-9 polls=9 first=%d last=%d gap=%d waiting=%d st=0" % (
        first, first, last, gap, waiting)


def read(t):
    return "%d ReadDevice call=1 handle=00ab0001 want=2 st=0 got=2 left=0 data=0001" % t


CASES = [
    # name, trace, how long the worst finding is (us), or None for no finding
    ("a reply seen at once", trace(write(0, 1_000), polls(5, 1_003, 40, 2), read(1_010)), None),
    ("a reply after the wait is not the program's to see",
     trace(write(0, 2_100_000), polls(5, 1_999_990, 30, 0), write(3_000_000, 3_000_000)), None),
    ("polls that stop before a reply ready inside the wait",
     trace(write(0, 1_900_000), polls(10, 1_850_000, 30, 0)), 150_000),
    ("the process stopped right after the write",
     trace(write(0, 1_500_000), polls(10, 20_000, 5, 0), write(2_600_000, 2_600_000, "exit:1")),
     1_980_000),
    ("a long pause in the polls and the reply seen late",
     trace(write(0, 1_200_000), polls(10, 1_650_000, 450_000, 2), read(1_650_010)), 450_000),
    ("a pause just short of the bound",
     trace(write(0, 1_200_000), polls(10, 1_200_050, scheduling.STARVED_US - 1, 2)), None),
]


class Verdict(unittest.TestCase):
    def test_cases(self):
        for name, calls, worst in CASES:
            with self.subTest(name):
                found = scheduling.findings(calls)
                if worst is None:
                    self.assertEqual(found, [])
                    self.assertIn("not a starved machine", scheduling.verdict(calls)[0])
                else:
                    self.assertTrue(found, "no finding")
                    self.assertEqual(found[0][0], worst, found)
                    self.assertIn("starved the program", scheduling.verdict(calls)[0])

    def test_margins_used_by_a_passing_row(self):
        # The pause and the lateness a row that passed still took from its margins.
        calls = trace(write(0, 1_000), polls(5, 1_003, 40, 2), read(1_010),
                      write(2_000, 1_202_000), polls(2_005, 1_652_000, 450_000, 2))
        self.assertEqual(scheduling.margins_used(calls), (450_000, 450_000))

    def test_the_load_is_named(self):
        self.assertIn("load average", scheduling.machine_load())


if __name__ == "__main__":
    unittest.main()
