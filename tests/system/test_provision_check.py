#!/usr/bin/env python3
"""Tests of the provisioning job's checks (provision_check.py) without a
machine: a console that shows every answer as it must gives no problem,
and each fault planted in it gives its own.

  python3 tests/system/test_provision_check.py
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import provision_check as pc  # noqa: E402

FLAG = "0123456789abcdef0123456789abcdef0123"
KEY = "fedcba98-7654-3210-fedc-ba9876543210" * 2
GOOD = "CDM123456789012,654321,aa:bb:cc:dd:ee:ff,02:A7:3c:f0:4d:5e,%s,%s" % (
    FLAG, KEY)


def passing():
    """The outputs, markers and console lines of a guest that answered as
    it must."""
    runs = pc.expected_runs(GOOD)
    extras = pc.expected_extras(GOOD)
    outputs = {"provision-%d" % n: verdict + "\n"
               for n, (_, verdict, _) in runs.items()}
    markers = ["provision-%d status %d" % (n, status)
               for n, (_, _, status) in runs.items()]
    for name, (out, status) in extras.items():
        outputs[name] = out
        markers.append("%s status %d" % (name, status))
    markers.append("provision-interrupted children 0")
    t = "2026-12-16T05:30:00Z"
    outputs["provision-log"] = "\n".join([
        t + " nvram_provision tag=device-1: start product=cadmira serial=x",
        "Write NVRAM Success",
        "KEY: " + "*" * len(KEY),
        "Regex Not Match, Check NVRAM Failed",
        t + " nvram_provision tag=interrupted: nvram_helper -w cadmira: "
        "stopped",
        t + " nvram_provision tag=interrupted: result=interrupted x",
        t + " nvram_provision tag=retry: result=provisioned x",
    ]) + "\n"
    return runs, extras, outputs, markers, ["@@ finished"]


class Problems(unittest.TestCase):
    def found(self, change=None):
        runs, extras, outputs, markers, lines = passing()
        if change:
            change(outputs, markers, lines)
        return pc.problems(outputs, markers, lines, runs, KEY, extras)

    def test_expected(self):
        runs = pc.expected_runs(GOOD)
        self.assertEqual(runs[1][1], "result=provisioned product=cadmira "
                         "serial=CDM123456789012 bt-address=aa:bb:cc:dd:ee:ff "
                         "wifi-address=02:a7:3c:f0:4d:5e")
        self.assertEqual(runs[2][1], "result=refused product=cadmira "
                         "serial= reason=serial")
        self.assertEqual(runs[2][2], 7)
        extras = pc.expected_extras(GOOD)
        self.assertEqual(extras["provision-get"], ("02:a7:3c:f0:4d:5e\n", 0))
        self.assertEqual(extras["provision-interrupted"], (
            "result=interrupted product=cadmira serial=CDM123456789012 "
            "step=write\n", 8))
        self.assertEqual(extras["provision-retry"],
                         (runs[1][1] + "\n", 0))

    def test_passing_console(self):
        self.assertEqual(self.found(), [])

    def test_each_fault(self):
        def drop(markers, text):
            markers.remove(text)

        def set_log(outputs, old, new):
            outputs["provision-log"] = outputs["provision-log"].replace(
                old, new)

        cases = {
            "a process started": lambda o, m, ln: (
                drop(m, "provision-interrupted children 0"),
                m.append("provision-interrupted children 1")),
            "children not counted": lambda o, m, ln: drop(
                m, "provision-interrupted children 0"),
            "retry not provisioned": lambda o, m, ln: o.update(
                {"provision-retry": "result=occupied x\n"}),
            "retry not logged": lambda o, m, ln: set_log(
                o, "tag=retry", "tag=other"),
            "interrupted status": lambda o, m, ln: (
                drop(m, "provision-interrupted status 8"),
                m.append("provision-interrupted status 143")),
            "no verdict": lambda o, m, ln: o.update(
                {"provision-interrupted": ""}),
            "get prints more": lambda o, m, ln: o.update(
                {"provision-get": "info ver:654321\n02:a7:3c:f0:4d:5e\n"}),
            "get status": lambda o, m, ln: (
                drop(m, "provision-get status 0"),
                m.append("provision-get status 1")),
            "refused as a write failure": lambda o, m, ln: (
                drop(m, "provision-2 status 7"),
                m.append("provision-2 status 1")),
            "stop not logged": lambda o, m, ln: set_log(
                o, "cadmira: stopped", "cadmira"),
            "key unmasked in the log": lambda o, m, ln: set_log(
                o, "*" * len(KEY), KEY),
            "key on the console": lambda o, m, ln: ln.append("KEY: " + KEY),
        }
        for name, change in cases.items():
            with self.subTest(name):
                self.assertNotEqual(self.found(change), [])


if __name__ == "__main__":
    unittest.main()
