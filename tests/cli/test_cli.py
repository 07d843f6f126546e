# SPDX-License-Identifier: MIT
"""meterview-log, the real binary, on simulated cables: its readings read back with the csv and
json modules and compared with what the simulated meter was told to show."""

import csv
import datetime
import io
import json
import math
import os
import random
import re
import pty
import resource
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

BIN = os.path.join(os.environ.get("MV_BIN_DIR", "build/bin"), "meterview-log")
PREFIX = "meterview-log: "
CSV_COLUMNS = ["time", "value", "base_unit", "text", "unit", "range", "function", "hold", "rel", "maxmin",
               "peak", "coupling", "low_battery", "overload", "manual_range"]
JSON_KEYS = set(CSV_COLUMNS) | {"cable"}  # a JSON line always names its cable
DEADLINE = 30  # seconds a condition may take on a loaded machine


def environment(**extra):
    env = dict(os.environ)
    env["METERVIEW_HIDRAW"] = "0"
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    env.setdefault("XDG_RUNTIME_DIR", RUNTIME_DIR)
    # The default journal goes into a folder of the test's own, never the user's.
    env.setdefault("XDG_DATA_HOME", DATA_HOME)
    for key, value in extra.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


def run(args, env=None, timeout=60, cwd=None, **popen):
    done = subprocess.run([os.path.abspath(BIN)] + args, capture_output=True, text=True, env=env or environment(),
                          timeout=timeout, cwd=cwd, **popen)
    return done.returncode, done.stdout, done.stderr


def events(stderr):
    return [line[len(PREFIX):] for line in stderr.splitlines() if line.startswith(PREFIX)]


def summary(stderr):
    """The stop line and the lines per unit after it."""
    said = events(stderr)
    at = [i for i, e in enumerate(said) if e.startswith("stopped: ")]
    assert len(at) == 1, stderr
    return said[at[0]], [e for e in said[at[0] + 1:] if e.startswith("  ")]


def text_of(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def summary_of_several(stderr):
    """The stop line of several cables and every line after it."""
    said = events(stderr)
    at = [i for i, e in enumerate(said) if e.startswith("stopped: ")]
    assert len(at) == 1, stderr
    return said[at[0]], said[at[0] + 1:]


FIGURES = re.compile(r"^(?P<unit>\S+): min (?P<min>\S+) at (?P<min_at>\S+), max (?P<max>\S+) at (?P<max_at>\S+), "
                     r"mean (?P<mean>\S+), sd (?P<sd>\S+)(, integral (?P<integral>\S+) \S+)? \((?P<n>\d+) readings?"
                     r"(, (?P<overloads>\d+) overloads?)?(, (?P<nan>\d+) non-numbers?)?\)$")


def check_figures(test, line, rows, unit="V"):
    """A summary line of figures against Python's from the rows written (within 1e-9)."""
    m = FIGURES.match(line)
    test.assertTrue(m, line)
    values = [float(r["value"]) for r in rows if r["value"] != ""]
    test.assertEqual(m["unit"], unit)
    test.assertEqual(int(m["n"]), len(values))
    test.assertEqual(float(m["min"]), min(values))
    test.assertEqual(float(m["max"]), max(values))
    # the first reading that reached each extreme
    test.assertEqual(m["min_at"], next(r["time"] for r in rows if r["value"] != "" and float(r["value"]) == min(values)))
    test.assertEqual(m["max_at"], next(r["time"] for r in rows if r["value"] != "" and float(r["value"]) == max(values)))
    mean = math.fsum(values) / len(values)
    sd = math.sqrt(math.fsum((v - mean) ** 2 for v in values) / (len(values) - 1)) if len(values) > 1 else 0.0
    test.assertLessEqual(abs(float(m["mean"]) - mean), 1e-9 * abs(mean) + 1e-12, line)
    test.assertLessEqual(abs(float(m["sd"]) - sd), 1e-9 * abs(sd) + 1e-12, line)


def csv_rows(text, cable_column=False):
    reader = csv.DictReader(io.StringIO(text))
    assert reader.fieldnames == CSV_COLUMNS + (["cable"] if cable_column else []), reader.fieldnames
    return list(reader)


def parse_time(text):
    # Milliseconds and an explicit offset, always.
    assert len(text) == len("2026-01-01T00:00:00.000+00:00") and text[19] == "." and text[23] in "+-", text
    return datetime.datetime.fromisoformat(text)


def wait_for(condition, what, deadline=DEADLINE):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        result = condition()
        if result:
            return result
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


class Running:
    """The logger as a background process, its standard error collected as it comes."""

    def __init__(self, args, env=None, merge=False):
        self.proc = subprocess.Popen([BIN] + args, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT if merge else subprocess.PIPE,
                                     env=env or environment())
        self.err = b""
        os.set_blocking(self.proc.stderr.fileno() if not merge else self.proc.stdout.fileno(), False)
        self.stream = self.proc.stdout if merge else self.proc.stderr

    def pump(self):
        chunk = self.stream.read()
        if chunk:
            self.err += chunk
        return self.err.decode("utf-8", "replace")

    def finish(self, timeout=DEADLINE):
        rest_out, rest_err = self.proc.communicate(timeout=timeout)
        if self.stream is self.proc.stdout:
            self.err += rest_out or b""
            return self.proc.returncode, "", self.err.decode()
        self.err += rest_err or b""
        return self.proc.returncode, (rest_out or b"").decode(), self.err.decode()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()


class TestList(unittest.TestCase):
    def test_zero_one_three_cables(self):
        cases = [
            ([], []),
            (["--simulate=uartbridge:serial=0042"], [("uartbridge", "0042", "10C4:EA80")]),
            (["--simulate=ch9329,uartbridge:serial=,uartbridge:serial=77"],
             [("ch9329", None, "1A86:E429"), ("uartbridge", None, "10C4:EA80"), ("uartbridge", "77", "10C4:EA80")]),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                code, out, err = run(args + ["--list"])
                self.assertEqual(code, 0, err)
                self.assertEqual(err, "" if expected else PREFIX + "no cable found\n")
                lines = out.splitlines()
                self.assertEqual(len(lines), len(expected))
                for line, (kind, serial, ids) in zip(lines, expected):
                    fields = line.split("\t")
                    self.assertEqual(fields[0], kind)
                    self.assertTrue(fields[1].startswith("\\\\?\\HID#VID_" + ids[:4]), fields[1])
                    self.assertEqual(fields[2], serial if serial else "-")
                    self.assertEqual(fields[3], ids)

                code, out, err = run(args + ["--list", "--format", "json"])
                self.assertEqual((code, err), (0, ""))
                listed = json.loads(out)
                self.assertEqual([(c["kind"], c["serial"], c["vid_pid"]) for c in listed], expected)
                self.assertEqual([c["path"] for c in listed], [line.split("\t")[1] for line in lines])


class TestReadings(unittest.TestCase):
    # (cable list, extra options, expected fields; value None: empty / null)
    CASES = [
        ("ch9329:fast:steady:mode=6:input=12340", [],
         dict(value=12340.0, base_unit="Ω", text="12.34", unit="KΩ", range="60", function="RES", overload=0,
              hold=False, low_battery=False)),
        ("uartbridge:fast:steady:mode=3:input=-0.1234", [],
         dict(value=-0.1234, base_unit="V", text="-123.4", unit="mV", range="600", function="DCmV", overload=0)),
        ("ch9329:fast:steady:overload:lowbattery", [],
         dict(value=None, base_unit="V", unit="V", function="DCV", overload=1, low_battery=True)),
        ("ch9329:fast:steady:variant2:mode=25", ["--model", "QM270E"],
         dict(function="AC+DC: DC", coupling="DC", base_unit="V")),
    ]

    def check(self, reading, expected, as_json):
        for key, want in expected.items():
            got = reading[key]
            if not as_json:
                if key == "value":
                    got = float(got) if got != "" else None
                elif key == "overload":
                    got = int(got)
                elif key in ("low_battery", "hold"):
                    got = got == "1"
            if key == "value" and want is not None:
                self.assertAlmostEqual(got, want, places=9, msg=reading)
            else:
                self.assertEqual(got, want, reading)

    def test_fields_match_the_meter(self):
        for cables, extra, expected in self.CASES:
            for fmt in ("csv", "jsonl"):
                with self.subTest(cables=cables, format=fmt):
                    before = datetime.datetime.now().astimezone()
                    code, out, err = run(["--simulate=" + cables, "--interval", "0", "--count", "2",
                                          "--format", fmt] + extra)
                    after = datetime.datetime.now().astimezone()
                    self.assertEqual(code, 0, err)
                    if fmt == "csv":
                        readings = csv_rows(out)
                    else:
                        readings = [json.loads(line) for line in out.splitlines()]
                        for r in readings:
                            self.assertEqual(set(r), JSON_KEYS)
                    self.assertEqual(len(readings), 2)
                    for r in readings:
                        self.check(r, expected, fmt == "jsonl")
                        stamp = parse_time(r["time"])
                        self.assertTrue(before - datetime.timedelta(seconds=1) <= stamp <= after, r["time"])

    def test_interval_paces_the_readings(self):
        # A fast cable answers about ten polls a second. At 300 ms the driver shows the first
        # reading at once and then one per display tick: in 1.5 s at most six, however the polls
        # fall (a coarse timer fires at most 5 % early).
        code, out, err = run(["--simulate=ch9329:fast", "--interval", "300", "--duration", "1500ms"])
        self.assertEqual(code, 0, err)
        self.assertTrue(1 <= len(csv_rows(out)) <= 6, out)

    def test_skip_repeat_leaves_out_repeats(self):
        code, out, err = run(["--simulate=ch9329:fast:steady", "--interval", "0", "--skip-repeat",
                              "--duration", "1500ms"])
        self.assertEqual(code, 0, err)
        # A steady meter shows one text: written once.
        self.assertEqual(len(csv_rows(out)), 1)


class TestStops(unittest.TestCase):
    def test_count_stops_exactly(self):
        for count in (1, 7):
            with self.subTest(count=count):
                code, out, err = run(["--simulate=ch9329:fast", "--interval", "0", "--count", str(count)])
                self.assertEqual(code, 0, err)
                self.assertEqual(len(csv_rows(out)), count)
                self.assertTrue(summary(err)[0].startswith("stopped: %d readings in " % count), err)

    def test_duration_stops_exactly(self):
        started = time.monotonic()
        code, out, err = run(["--simulate=ch9329:fast", "--interval", "0", "--duration", "1500ms"])
        took = time.monotonic() - started
        self.assertEqual(code, 0, err)
        stamps = [parse_time(r["time"]) for r in csv_rows(out)]
        self.assertGreater(len(stamps), 1)
        self.assertGreaterEqual(took, 1.5)
        self.assertLessEqual((stamps[-1] - stamps[0]).total_seconds(), 1.5)


class TestOutputFile(unittest.TestCase):
    def test_append_keeps_the_file_and_writes_one_header(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "log.csv")
            for _ in range(2):
                code, out, err = run(["--simulate=ch9329:fast", "--interval", "0", "--count", "3", "--output", path])
                self.assertEqual(code, 0, err)
                self.assertEqual(out, "")
            with open(path, encoding="utf-8") as f:
                text = f.read()
            self.assertEqual(text.count("time,value"), 1)
            self.assertEqual(len(csv_rows(text)), 6)

            # Someone else's non-empty file: kept as it is, the readings after it, no header.
            other = os.path.join(folder, "notes.jsonl")
            with open(other, "w") as f:
                f.write('{"note": "keep me"}\n')
            code, _, err = run(["--simulate=ch9329:fast", "--interval", "0", "--count", "2", "--format", "jsonl",
                                "--output", other])
            self.assertEqual(code, 0, err)
            with open(other, encoding="utf-8") as f:
                lines = [json.loads(line) for line in f]
            self.assertEqual(lines[0], {"note": "keep me"})
            self.assertEqual(len(lines), 3)
            self.assertEqual(set(lines[1]), JSON_KEYS)

    def test_unwritable_output_exits_1(self):
        with tempfile.TemporaryDirectory() as folder:
            cases = [(folder, "Is a directory"), (os.path.join(folder, "missing", "log.csv"), "No such file or directory"),
                     ("/dev/full", "No space left on device")]
            for path, why in cases:
                with self.subTest(path=path):
                    code, out, err = run(["--simulate", "--output", path])
                    self.assertEqual(code, 1)
                    self.assertEqual(err, PREFIX + "cannot write to %s: %s\n" % (path, why))

    def test_a_stop_ends_the_wait_for_a_pipes_reader(self):
        with tempfile.TemporaryDirectory() as folder:
            fifo = os.path.join(folder, "readings")
            os.mkfifo(fifo)
            for sig in (signal.SIGTERM, signal.SIGINT):
                with self.subTest(signal=sig.name):
                    journal = os.path.join(folder, sig.name + ".sqlite")
                    logger = Running(["--simulate=ch9329:fast", "--interval", "0", "--journal", journal,
                                      "--output", fifo])
                    try:
                        # The journal opens after the stop signals are taken and before the output.
                        wait_for(lambda: os.path.exists(journal), "the journal")
                        logger.proc.send_signal(sig)
                        code, out, err = logger.finish()
                    finally:
                        logger.kill()
                    self.assertEqual((code, out), (1, ""), err)
                    self.assertEqual(err, PREFIX + "cannot write to %s: no reader opened the pipe\n" % fifo)

            # A reader that comes later gets every reading.
            logger = Running(["--simulate=ch9329:fast", "--interval", "0", "--count", "3", "--no-journal",
                              "--output", fifo])
            try:
                with open(fifo, encoding="utf-8") as reader:
                    text = reader.read()
                code, _, err = logger.finish()
            finally:
                logger.kill()
            self.assertEqual(code, 0, err)
            self.assertEqual(len(csv_rows(text)), 3)

    def test_a_file_size_limit_is_exit_1_with_whole_lines(self):
        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (2048, 2048))

        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "log.csv")
            code, out, err = run(["--simulate=ch9329:fast", "--interval", "0", "--no-journal", "--output", path],
                                 preexec_fn=limit)
            self.assertEqual(code, 1, err)
            said = events(err)
            self.assertEqual(said[1], "cannot write to %s: File too large" % path, err)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            self.assertTrue(text.endswith("\n"))
            rows = csv_rows(text)
            self.assertTrue(summary(err)[0].startswith("stopped: %d readings in " % len(rows)), err)

            # The journal reaching the limit does not end the process either.
            env = environment(XDG_DATA_HOME=folder)
            code, out, err = run(["--simulate=ch9329:fast", "--interval", "0", "--count", "3"], env=env,
                                 preexec_fn=limit)
            self.assertEqual(code, 0, err)
            self.assertEqual(len(csv_rows(out)), 3)


class TestPress(unittest.TestCase):
    def test_hold_reaches_the_meter(self):
        for cable in ("ch9329:fast", "uartbridge"):
            with self.subTest(cable=cable):
                code, out, err = run(["--simulate=" + cable, "--interval", "0", "--count", "3"])
                self.assertEqual(code, 0, err)
                self.assertEqual({r["hold"] for r in csv_rows(out)}, {"0"})
                code, out, err = run(["--simulate=" + cable, "--press", "hold", "--interval", "0", "--count", "3"])
                self.assertEqual(code, 0, err)
                self.assertIn("pressed hold", events(err))
                self.assertEqual({r["hold"] for r in csv_rows(out)}, {"1"})

    def test_press_alone_exits_after_the_acknowledgements(self):
        code, out, err = run(["--simulate=ch9329:fast", "--press", "rel", "--press", "maxmin"])
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "")
        self.assertEqual([e for e in events(err) if e.startswith("pressed")], ["pressed rel", "pressed maxmin"])

    def test_press_on_a_silent_meter_reports_and_exits_1(self):
        env = environment(METERVIEW_LOG_REPLY_MS="100", METERVIEW_LOG_SILENCE_MS="60000")
        code, out, err = run(["--simulate=ch9329:fast:silent", "--press", "hold"], env=env)
        self.assertEqual(code, 1, err)
        self.assertIn("no acknowledgement for hold", events(err))


class TestPulledCable(unittest.TestCase):
    def test_gap_then_readings_again(self):
        # Readings and events in one stream, in the order the logger wrote them.
        logger = Running(["--simulate=ch9329:fast:pullafter=4:replugafter=300", "--interval", "0", "--count", "8"],
                         merge=True)
        try:
            code, _, text = logger.finish()
        finally:
            logger.kill()
        self.assertEqual(code, 0, text)
        lines = text.splitlines()
        lost = [i for i, line in enumerate(lines) if line.startswith(PREFIX + "lost the cable")]
        back = [i for i, line in enumerate(lines) if line.startswith(PREFIX + "reconnected to")]
        self.assertEqual((len(lost), len(back)), (1, 1), text)
        reading = [i for i, line in enumerate(lines) if line[:4].isdigit()]
        self.assertEqual(len(reading), 8)
        self.assertTrue(any(i < lost[0] for i in reading), text)
        self.assertFalse(any(lost[0] < i < back[0] for i in reading), text)
        self.assertTrue(any(i > back[0] for i in reading), text)

    def test_no_reconnect_exits_1(self):
        code, out, err = run(["--simulate=uartbridge:fast:pullafter=3:replugafter=100", "--interval", "0",
                              "--no-reconnect"])
        self.assertEqual(code, 1, err)
        self.assertTrue(any(e.startswith("lost the cable uartbridge") for e in events(err)), err)
        self.assertGreaterEqual(len(csv_rows(out)), 1)


    def test_reads_that_keep_failing_count_as_a_pull(self):
        # The node stays listed and no removal comes (a container, some hubs): its transfers fail.
        env = environment(METERVIEW_LOG_PROBE_MS="100")
        for cable in ("ch9329:fast:failafter=3", "uartbridge:fast:failafter=3"):
            with self.subTest(cable=cable):
                code, out, err = run(["--simulate=" + cable, "--interval", "0", "--no-reconnect"], env=env,
                                     timeout=DEADLINE)
                self.assertEqual(code, 1, err)
                lost = [e for e in events(err) if e.startswith("lost the cable")]
                self.assertEqual(len(lost), 1, err)
                self.assertTrue(lost[0].endswith(": it is listed but no longer opens"), err)
                self.assertGreaterEqual(len(csv_rows(out)), 1)

        # Waiting for it, and going on when it is back.
        logger = Running(["--simulate=ch9329:fast:failafter=4:replugafter=1000", "--interval", "0", "--count", "8"],
                         env=env, merge=True)
        try:
            code, _, text = logger.finish()
        finally:
            logger.kill()
        self.assertEqual(code, 0, text)
        lines = text.splitlines()
        lost = [i for i, line in enumerate(lines) if line.startswith(PREFIX + "lost the cable")]
        back = [i for i, line in enumerate(lines) if line.startswith(PREFIX + "reconnected to")]
        self.assertEqual((len(lost), len(back)), (1, 1), text)
        self.assertTrue(lines[lost[0]].endswith("; waiting for it to return"), text)
        self.assertEqual(len([line for line in lines if line[:4].isdigit()]), 8, text)


class TestCapture(unittest.TestCase):
    """--capture writes every frame both ways; --simulate=replay:FILE plays it back as a cable."""

    def capture_lines(self, path):
        with open(path, encoding="ascii") as f:
            lines = f.read().splitlines()
        frames = [line.split(" ") for line in lines if not line.startswith("#")]
        for frame in frames:
            parse_time(frame[0])
            self.assertIn(frame[1], ("in", "out"), frame)
            self.assertTrue(all(len(b) == 2 and int(b, 16) >= 0 for b in frame[2:]), frame)
        return [line for line in lines if line.startswith("#")], frames

    def test_a_replay_gives_the_same_readings(self):
        # Each cable kind, sped up 50 times: the readings of the replay are those of the run
        # that was captured, text, flags and all; only their times are today's.
        for cable, kind in (("ch9329:fast", "CH9329"), ("uartbridge:serial=0042:fast:mode=6", "Uartbridge")):
            with self.subTest(cable=cable), tempfile.TemporaryDirectory() as folder:
                capture = os.path.join(folder, "wire: one.txt")
                code, out, err = run(["--simulate=" + cable, "--interval", "0", "--count", "12", "--no-journal",
                                      "--capture", capture])
                self.assertEqual(code, 0, err)
                header, frames = self.capture_lines(capture)
                self.assertIn("# meterview wire capture", header)
                self.assertTrue(any(h.startswith("# cable: " + kind + " ") for h in header), header)
                self.assertEqual(kind == "Uartbridge", "# serial: 0042" in header, header)
                polls = [f for f in frames if f[1] == "out"]
                self.assertGreaterEqual(len(polls), 12)
                self.assertEqual({" ".join(f[2:]) for f in polls}, {"AB CD 03 5E 01 D9"})
                self.assertGreaterEqual(len([f for f in frames if f[1] == "in"]), 12)
                original = csv_rows(out)

                code, out, err = run(["--simulate=replay:" + capture + ",speed=50", "--interval", "0", "--count",
                                      "12", "--no-journal"])
                self.assertEqual(code, 0, err)
                replayed = csv_rows(out)
                self.assertEqual([{k: v for k, v in r.items() if k != "time"} for r in replayed],
                                 [{k: v for k, v in r.items() if k != "time"} for r in original])

    def test_one_capture_per_cable(self):
        cables = "--simulate=uartbridge:serial=A1:fast,uartbridge:serial=B2:fast:mode=6"
        with tempfile.TemporaryDirectory() as folder:
            code, out, err = run([cables, "--all", "--interval", "0", "--count", "3", "--no-journal",
                                  "--capture", os.path.join(folder, "one.txt")])
            self.assertEqual((code, out), (2, ""), err)
            self.assertEqual(err, PREFIX + "--capture with several cables needs {cable} in the file name\n")
            self.assertEqual(os.listdir(folder), [])

            code, out, err = run([cables, "--all", "--interval", "0", "--count", "3", "--no-journal",
                                  "--capture", os.path.join(folder, "wire-{cable}.txt")])
            self.assertEqual(code, 0, err)
            self.assertEqual(sorted(os.listdir(folder)), ["wire-A1.txt", "wire-B2.txt"])
            for serial in ("A1", "B2"):
                header, frames = self.capture_lines(os.path.join(folder, "wire-%s.txt" % serial))
                self.assertIn("# serial: " + serial, header)
                self.assertGreaterEqual(len([f for f in frames if f[1] == "in"]), 3)
            # Each replays as its own meter: B2's resistance, A1's volts.
            for serial, unit in (("A1", "V"), ("B2", "Ω")):
                code, out, err = run(["--simulate=replay:" + os.path.join(folder, "wire-%s.txt" % serial)
                                      + ",speed=50", "--interval", "0", "--count", "2", "--no-journal"])
                self.assertEqual(code, 0, err)
                self.assertEqual({r["base_unit"] for r in csv_rows(out)}, {unit})

    def test_a_replay_answers_a_recorded_press(self):
        with tempfile.TemporaryDirectory() as folder:
            capture = os.path.join(folder, "press.txt")
            # More readings recorded after the press than the replay logs: a replay's polls may run
            # ahead of its press while a busy machine delays the press.
            code, out, err = run(["--simulate=ch9329:fast", "--press", "hold", "--interval", "0", "--count", "10",
                                  "--no-journal", "--capture", capture])
            self.assertEqual(code, 0, err)
            _, frames = self.capture_lines(capture)
            self.assertIn(["out", "AB", "CD", "03", "4A", "01", "C5"], [f[1:] for f in frames])
            # Pressed again, the recorded acknowledgement answers it and the readings after it
            # are held, as they were; a button never recorded gets no answer.
            code, out, err = run(["--simulate=replay:" + capture, "--press", "hold", "--interval", "0", "--count",
                                  "3", "--no-journal"])
            self.assertEqual(code, 0, err)
            self.assertIn("pressed hold", events(err))
            self.assertEqual({r["hold"] for r in csv_rows(out)}, {"1"})
            env = environment(METERVIEW_LOG_REPLY_MS="100", METERVIEW_LOG_SILENCE_MS="60000")
            code, out, err = run(["--simulate=replay:" + capture, "--press", "rel"], env=env)
            self.assertEqual(code, 1, err)
            self.assertIn("no acknowledgement for rel", events(err))

    def test_capture_and_replay_errors(self):
        with tempfile.TemporaryDirectory() as folder:
            code, _, err = run(["--simulate=ch9329:fast", "--count", "1", "--capture",
                                os.path.join(folder, "missing", "c.txt")])
            self.assertEqual(code, 1, err)
            self.assertTrue(any(e.startswith("cannot write the capture ") for e in events(err)), err)
            code, _, err = run(["--simulate=replay:" + os.path.join(folder, "none.txt"), "--count", "1"])
            self.assertEqual(code, 2, err)
            self.assertIn("cannot read the capture", err)
            bad = os.path.join(folder, "bad.txt")
            with open(bad, "w") as f:
                f.write("# meterview wire capture\n2027-01-03T12:00:00.000Z out AB CD 03 5E 01 D9\nnonsense\n")
            code, _, err = run(["--simulate=replay:" + bad, "--count", "1"])
            self.assertEqual(code, 2, err)
            self.assertIn("line 3: \"nonsense\" is not a time", err)
            code, _, err = run(["--list", "--capture", bad])
            self.assertEqual(code, 2, err)


class TestSignals(unittest.TestCase):
    def test_stop_signals_give_the_summary(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name), tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "log.csv")
                logger = Running(["--simulate=ch9329:fast", "--interval", "0", "--output", path])
                try:
                    wait_for(lambda: os.path.exists(path) and len(open(path).readlines()) >= 4, "readings")
                    logger.proc.send_signal(sig)
                    code, _, err = logger.finish()
                finally:
                    logger.kill()
                self.assertEqual(code, 0, err)
                rows = csv_rows(open(path, encoding="utf-8").read())
                values = [float(r["value"]) for r in rows]
                stopped, units = summary(err)
                self.assertTrue(stopped.startswith("stopped: %d readings in " % len(rows)), err)
                self.assertEqual(len(units), 1, err)
                check_figures(self, units[0].strip(), rows)

    def test_summary_counts_overloads_apart(self):
        code, out, err = run(["--simulate=ch9329:fast:overload", "--interval", "0", "--count", "3", "--no-journal"])
        self.assertEqual(code, 0, err)
        self.assertEqual([r["overload"] for r in csv_rows(out)], ["1"] * 3)
        stopped, units = summary(err)
        self.assertTrue(stopped.startswith("stopped: 3 readings in "), err)
        self.assertEqual(units, ["  V: (0 readings, 3 overloads)"])

    def test_a_kill_loses_nothing_written(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "log.jsonl")
            logger = Running(["--simulate=ch9329:fast", "--interval", "0", "--format", "jsonl", "--output", path])
            try:
                # Seen while the logger runs: each line reaches the file as it is made.
                wait_for(lambda: os.path.exists(path) and open(path).read().count("\n") >= 3, "readings on disk")
                logger.proc.kill()
                logger.proc.wait(timeout=DEADLINE)
            finally:
                logger.kill()
            text = open(path, encoding="utf-8").read()
            self.assertTrue(text.endswith("\n"))
            self.assertGreaterEqual(len([json.loads(line) for line in text.splitlines()]), 3)

    def test_hup_reopens_the_output(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "log.csv")
            logger = Running(["--simulate=ch9329:fast", "--interval", "0", "--output", path])
            try:
                wait_for(lambda: os.path.exists(path) and len(open(path).readlines()) >= 3, "readings")
                os.rename(path, path + ".1")
                logger.proc.send_signal(signal.SIGHUP)
                wait_for(lambda: os.path.exists(path) and len(open(path).readlines()) >= 3, "a new file")
                logger.proc.send_signal(signal.SIGTERM)
                code, _, err = logger.finish()
            finally:
                logger.kill()
            self.assertEqual(code, 0, err)
            old, new = (csv_rows(open(p, encoding="utf-8").read()) for p in (path + ".1", path))
            self.assertTrue(old and new)
            self.assertIn("stopped: %d readings" % (len(old) + len(new)), err)
            self.assertLess(old[-1]["time"], new[0]["time"])


class TestStandardError(unittest.TestCase):
    def test_silent_meter_warns_once_and_keeps_polling(self):
        # A meter that says nothing, and one whose every answer fails its checksum: one warning per
        # silent spell each, and the cable, which still opens, is not taken for pulled.
        # A poll unanswered for 50 ms is sent again: the bad answers keep coming within every period.
        env = environment(METERVIEW_LOG_SILENCE_MS="300", METERVIEW_LOG_PROBE_MS="50", METERVIEW_LOG_REPLY_MS="50")
        cases = [("ch9329:fast:silent", "no reply from the meter for 0.3 s; still polling"),
                 ("ch9329:fast:badsum", "no valid frame from the meter for 0.3 s (")]
        for cable, warning in cases:
            with self.subTest(cable=cable):
                # With --debug every display tick is a line: ten of them after the warning are five
                # silence periods, without a clock in the test.
                logger = Running(["--simulate=" + cable, "--interval", "100", "--debug"], env=env)
                try:
                    wait_for(lambda: warning in logger.pump(), "the warning")
                    at = len(logger.err)
                    wait_for(lambda: logger.pump()[at:].count("timerEvent") >= 10, "ten display ticks")
                    logger.proc.send_signal(signal.SIGTERM)
                    code, _, err = logger.finish()
                finally:
                    logger.kill()
                self.assertEqual(code, 0, err)
                self.assertEqual(err.count(warning), 1, err)
                self.assertEqual(err.count("still polling"), 1, err)
                # What to try, once, for a meter that never sent a byte; bytes that make no frame
                # show it is there.
                self.assertEqual(err.count("The meter does not answer."), 1 if "silent" in cable else 0, err)
                self.assertNotIn("lost the cable", err)

    def test_wire_output_only_with_debug(self):
        code, _, err = run(["--simulate=ch9329:fast", "--interval", "0", "--count", "2"])
        self.assertEqual(code, 0, err)
        self.assertEqual([line for line in err.splitlines() if not line.startswith(PREFIX)], [], err)
        code, _, err = run(["--simulate=ch9329:fast", "--interval", "0", "--count", "2", "--debug"])
        self.assertEqual(code, 0, err)
        self.assertIn("meterview.wire: AB CD 10 02 ", err)
        code, _, err = run(["--simulate=ch9329:fast", "--interval", "0", "--count", "2", "--quiet"])
        self.assertEqual((code, err), (0, ""))

    @staticmethod
    def on_terminal(args, readings_there, cwd=None):
        """Runs the logger with standard error on a pseudo-terminal, and standard output on the
        same terminal or a pipe; gives the exit code, what the terminal got and the pipe's text."""
        master, slave = pty.openpty()
        try:
            proc = subprocess.Popen([os.path.abspath(BIN)] + args, stdout=slave if readings_there else subprocess.PIPE,
                                    stderr=slave, env=environment(), cwd=cwd)
            os.close(slave)
            screen = b""
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                screen += chunk
            out = proc.stdout.read() if proc.stdout else b""
            proc.wait(timeout=DEADLINE)
        finally:
            os.close(master)
        return proc.returncode, screen.decode(), out.decode()

    def test_terminal_gets_a_status_line(self):
        args = ["--simulate=ch9329:fast", "--interval", "0", "--count", "5"]
        code, screen, out = self.on_terminal(args, readings_there=False)
        self.assertEqual(code, 0)
        self.assertRegex(screen, r"\r\x1b\[K5 readings \| [0-9.]+/s \| [0-9.]+ V DCV \| ch9329 ")
        self.assertIn(PREFIX + "stopped: 5 readings", screen)
        self.assertEqual(len(csv_rows(out)), 5)

        # The readings into a file: the terminal keeps its status line.
        with tempfile.TemporaryDirectory() as folder:
            code, screen, out = self.on_terminal(args + ["--output", "log.csv"], readings_there=True, cwd=folder)
            self.assertEqual((code, out), (0, ""))
            self.assertRegex(screen, r"\r\x1b\[K5 readings \| ")

    def test_readings_on_the_same_terminal_stay_whole_lines(self):
        code, screen, _ = self.on_terminal(["--simulate=ch9329:fast", "--interval", "0", "--count", "3",
                                            "--no-journal"], readings_there=True)
        self.assertEqual(code, 0)
        self.assertNotIn("\x1b[K", screen)
        lines = screen.replace("\r\n", "\n").splitlines()
        events_seen = [line for line in lines if line.startswith(PREFIX)]
        self.assertEqual(len(csv_rows("\n".join(line for line in lines if not line.startswith(PREFIX)))), 3, screen)
        self.assertTrue(events_seen[0].startswith(PREFIX + "connected to ch9329"), screen)
        self.assertTrue(any(e.startswith(PREFIX + "stopped: 3 readings") for e in events_seen), screen)

    def test_device_strings_are_shown_escaped(self):
        serial = "\x1b]0;owned\x07\x1b[2J\tX"
        shown = "\\x1b]0;owned\\x07\\x1b[2J\\tX"
        cables = "--simulate=uartbridge:fast:serial=" + serial
        code, out, err = run([cables, "--list"])
        self.assertEqual(code, 0, err)
        fields = out.rstrip("\n").split("\t")
        self.assertEqual(len(fields), 4, out)
        self.assertEqual(fields[2], shown)
        # JSON carries the string as it is, in JSON's own escapes.
        code, out, err = run([cables, "--list", "--format", "json"])
        self.assertEqual(json.loads(out)[0]["serial"], serial)
        self.assertNotIn("\x1b", out)

        code, out, err = run([cables, "--interval", "0", "--count", "1", "--no-journal"])
        self.assertEqual(code, 0, err)
        self.assertNotIn("\x1b", err)
        self.assertNotIn("\x07", err)
        self.assertIn("(serial %s)" % shown, events(err)[0])
        # Several cables are listed for the choice the same way.
        code, out, err = run([cables + ",ch9329", "--count", "1"])
        self.assertEqual(code, 2, err)
        self.assertNotIn("\x1b", err)
        self.assertIn("(serial %s)" % shown, err)


class TestJournal(unittest.TestCase):
    def journal_rows(self, path):
        db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
        try:
            sessions = db.execute("SELECT id, readings, ended_cleanly, model, cable, serial FROM sessions").fetchall()
            readings = db.execute("SELECT session, base_value, text, unit, hold FROM readings ORDER BY seq").fetchall()
        finally:
            db.close()
        return sessions, readings

    def test_readings_go_to_the_windows_journal(self):
        with tempfile.TemporaryDirectory() as data:
            env = environment(XDG_DATA_HOME=data)
            code, out, err = run(["--simulate=uartbridge:fast:serial=0042", "--interval", "0", "--count", "4",
                                  "--press", "hold", "--model", "QM270C"], env=env)
            self.assertEqual(code, 0, err)
            path = os.path.join(data, "meterview", "recordings.sqlite")  # where the window keeps it
            self.assertIn("recorded as session 1 in " + path, events(err))
            sessions, readings = self.journal_rows(path)
            self.assertEqual(sessions, [(1, 4, 1, "QM270C", "Uartbridge", "0042")])
            rows = csv_rows(out)
            self.assertEqual([(1, float(r["value"]), r["text"], r["unit"], 1) for r in rows], readings)

            # A second run is a second session of the same file.
            code, _, err = run(["--simulate=ch9329:fast", "--interval", "0", "--count", "2"], env=env)
            self.assertEqual(code, 0, err)
            sessions, readings = self.journal_rows(path)
            self.assertEqual([(s[0], s[1], s[4]) for s in sessions], [(1, 4, "Uartbridge"), (2, 2, "CH9329")])

    def test_journal_file_and_no_journal(self):
        with tempfile.TemporaryDirectory() as data:
            env = environment(XDG_DATA_HOME=data)
            own = os.path.join(data, "own.sqlite")
            code, out, err = run(["--simulate=ch9329:fast", "--interval", "0", "--count", "3", "--journal", own],
                                 env=env)
            self.assertEqual(code, 0, err)
            self.assertEqual(self.journal_rows(own)[0][0][1], 3)
            code, out, err = run(["--simulate=ch9329:fast", "--interval", "0", "--count", "3", "--no-journal"],
                                 env=env)
            self.assertEqual(code, 0, err)
            self.assertFalse(any("recorded as" in e for e in events(err)), err)
            self.assertFalse(os.path.exists(os.path.join(data, "meterview")))
            # A journal named but unusable is a failure; no reading is taken.
            code, out, err = run(["--simulate=ch9329:fast", "--count", "1", "--journal", data], env=env)
            self.assertEqual(code, 1)
            self.assertEqual(out, "")
            self.assertTrue(events(err)[-1].startswith("recording journal " + data + " unavailable"), err)

    def test_damaged_journal_is_set_aside_and_recording_goes_on(self):
        with tempfile.TemporaryDirectory() as data:
            env = environment(XDG_DATA_HOME=data)
            own = os.path.join(data, "own.sqlite")
            with open(own, "wb") as f:
                f.write(bytes((i * 7919 + 13) % 251 for i in range(8192)))
            code, out, err = run(["--simulate=ch9329:fast", "--interval", "0", "--count", "3", "--journal", own],
                                 env=env)
            self.assertEqual(code, 0, err)
            said = [e for e in events(err) if e.startswith("recording journal " + own + ": the file was damaged")]
            self.assertEqual(len(said), 1, err)
            self.assertIn("recorded as session 1 in " + own, events(err))
            self.assertEqual(self.journal_rows(own)[0][0][1], 3)
            self.assertEqual(len([n for n in os.listdir(data) if n.startswith("own.sqlite.damaged-")]), 1)

    def test_journal_replaced_under_the_logger(self):
        with tempfile.TemporaryDirectory() as data:
            env = environment(XDG_DATA_HOME=data)
            path = os.path.join(data, "own.sqlite")
            moved = os.path.join(data, "moved.sqlite")

            def recorded(name):
                try:
                    sessions = self.journal_rows(name)[0]
                except sqlite3.Error:
                    return 0
                return sessions[-1][1] if sessions else 0

            logger = Running(["--simulate=ch9329:fast", "--interval", "0", "--journal", path, "--output", os.devnull],
                             env=env)
            try:
                wait_for(lambda: recorded(path) > 0, "readings in the journal")
                os.rename(path, moved)  # as a sync tool moves a file away
                wait_for(lambda: os.path.exists(path) and recorded(path) > 0, "readings in a new journal")
                logger.proc.send_signal(signal.SIGTERM)
                code, _, err = logger.finish()
                self.assertEqual(code, 0, err)
            finally:
                logger.kill()
            said = [e for e in events(err) if e.startswith("recording journal: " + path + " was replaced or removed")]
            self.assertEqual(len(said), 1, err)
            sessions = self.journal_rows(path)[0]
            self.assertEqual(len(sessions), 1)
            self.assertIn("recorded as session %d in %s" % (sessions[0][0], path), events(err))
            self.assertEqual(sessions[0][2], 1)  # ended cleanly
            self.assertGreater(recorded(moved), 0)  # what was recorded before went with the file

    def test_loggers_share_the_journal(self):
        with tempfile.TemporaryDirectory() as data:
            env = environment(XDG_DATA_HOME=data)
            path = os.path.join(data, "meterview", "recordings.sqlite")
            first = Running(["--simulate=ch9329:fast", "--interval", "0"], env=env)
            try:
                wait_for(lambda: "connected to" in first.pump(), "the first logger")
                # A second logger records into the same journal meanwhile, in a session of its own,
                # by default and by name alike.
                for args in ([], ["--journal", path]):
                    code, out, err = run(["--simulate=ch9329:fast", "--interval", "0", "--count", "2"] + args,
                                         env=env)
                    self.assertEqual(code, 0, err)
                    self.assertEqual(len(csv_rows(out)), 2)
                    self.assertFalse(any("unavailable" in e for e in events(err)), err)
                    self.assertTrue(any(e.startswith("recorded as session ") and e.endswith(" in " + path)
                                        for e in events(err)), err)
                first.proc.send_signal(signal.SIGTERM)
                code, _, err = first.finish()
                self.assertEqual(code, 0, err)
            finally:
                first.kill()
            sessions = self.journal_rows(path)[0]
            self.assertEqual(len(sessions), 3)
            self.assertEqual(sorted(s[1] for s in sessions)[:2], [2, 2])
            self.assertTrue(all(s[2] == 1 for s in sessions), sessions)  # each ended cleanly

class TestSeveralCables(unittest.TestCase):
    TWO = "--simulate=uartbridge:serial=A1:fast,uartbridge:serial=B2:fast"
    FOUR = "--simulate=uartbridge:serial=A1:fast,uartbridge:serial=B2:fast,ch9329:fast,ch9329:fast"

    def names(self, cables):
        """Each cable's name, as --list gives it: the serial number, or the path without one."""
        code, out, err = run([cables, "--list"])
        self.assertEqual(code, 0, err)
        return [f[2] if f[2] != "-" else f[1] for f in (line.split("\t") for line in out.splitlines())]

    def by_cable(self, rows):
        grouped = {}
        for r in rows:
            grouped.setdefault(r["cable"], []).append(r)
        return grouped

    def test_csv_has_a_cable_column_only_with_several(self):
        four = self.names(self.FOUR)
        self.assertEqual(len(set(four)), 4)
        # (cables, choice, the cables logged; None: one, no column)
        cases = [
            (self.TWO, ["--device", "B2"], None),
            ("--simulate=uartbridge:serial=A1:fast", ["--all"], None),
            (self.TWO, ["--device", "B2", "--device", "A1"], ["A1", "B2"]),
            # The same cable named twice, by serial number and by path, is logged once.
            (self.TWO, ["--device", "A1", "--device", run([self.TWO, "--list"])[1].split("\t")[1].lower()], None),
            (self.FOUR, ["--all"], four),
            (self.FOUR, ["--all", "--cable", "ch9329"], four[:2]),  # listed first
        ]
        for cables, choice, logged in cases:
            with self.subTest(choice=choice, cables=cables):
                code, out, err = run([cables, "--interval", "0", "--count", "3", "--no-journal"] + choice)
                self.assertEqual(code, 0, err)
                rows = csv_rows(out, cable_column=logged is not None)
                if logged is None:
                    self.assertEqual(len(rows), 3)
                    self.assertFalse(any(e.startswith("stopped: ") and "cables" in e for e in events(err)), err)
                    continue
                # --count is each cable's: every one writes exactly that many, in order of time.
                grouped = self.by_cable(rows)
                self.assertEqual(sorted(grouped), sorted(logged))
                for name, mine in grouped.items():
                    self.assertEqual(len(mine), 3, name)
                    stamps = [parse_time(r["time"]) for r in mine]
                    self.assertEqual(stamps, sorted(stamps))
                    self.assertIn("%s: 3 readings" % name, events(err))
                self.assertTrue(summary_of_several(err)[0].startswith(
                    "stopped: %d readings in " % (3 * len(logged))), err)
                self.assertTrue(summary_of_several(err)[0].endswith(" from %d cables" % len(logged)), err)

    def test_json_lines_name_the_cable_always(self):
        path = self.names("--simulate=ch9329:fast")[0]
        cases = [("--simulate=uartbridge:serial=A1:fast", [], {"A1"}),
                 ("--simulate=ch9329:fast", [], {path}),
                 (self.TWO, ["--all"], {"A1", "B2"})]
        for cables, choice, expected in cases:
            with self.subTest(cables=cables):
                code, out, err = run([cables, "--interval", "0", "--count", "2", "--format", "jsonl",
                                      "--no-journal"] + choice)
                self.assertEqual(code, 0, err)
                lines = [json.loads(line) for line in out.splitlines()]
                self.assertEqual(len(lines), 2 * len(expected))
                for line in lines:
                    self.assertEqual(set(line), JSON_KEYS)
                self.assertEqual({line["cable"] for line in lines}, expected)

    def test_one_file_per_cable(self):
        # A serial number that climbs out of the folder lands inside it, as a plain name.
        cables = "--simulate=uartbridge:serial=A1:fast,uartbridge:serial=../up:fast,ch9329:fast"
        path = self.names(cables)[0]  # CH9329 cables are listed first
        safe = "".join(c if c.isascii() and (c.isalnum() or c in "-_") else "_" for c in path)
        for fmt in ("csv", "jsonl"):
            with self.subTest(format=fmt), tempfile.TemporaryDirectory() as top:
                folder = os.path.join(top, "logs")
                os.mkdir(folder)
                pattern = os.path.join(folder, "m-{cable}." + fmt)
                code, out, err = run([cables, "--all", "--interval", "0", "--count", "3", "--no-journal",
                                      "--format", fmt, "--output", pattern])
                self.assertEqual((code, out), (0, ""), err)
                files = {"m-A1." + fmt: "A1", "m-___up." + fmt: "../up", "m-%s.%s" % (safe, fmt): path}
                self.assertEqual(sorted(os.listdir(folder)), sorted(files))
                self.assertEqual(os.listdir(top), ["logs"])
                for name, cable in files.items():
                    with open(os.path.join(folder, name), encoding="utf-8") as f:
                        text = f.read()
                    if fmt == "csv":
                        self.assertEqual(len(csv_rows(text)), 3)  # the file names its cable: no column
                    else:
                        self.assertEqual([json.loads(line)["cable"] for line in text.splitlines()], [cable] * 3)

    def test_a_file_appended_to_keeps_its_columns(self):
        with tempfile.TemporaryDirectory() as folder:
            shared = os.path.join(folder, "shared.csv")
            args = ["--interval", "0", "--count", "2", "--no-journal", "--output", shared]
            code, _, err = run([self.TWO, "--all"] + args)
            self.assertEqual(code, 0, err)
            # One cable later: its lines name it too, under the one header.
            code, _, err = run([self.TWO, "--device", "B2"] + args)
            self.assertEqual(code, 0, err)
            rows = csv_rows(text_of(shared), cable_column=True)
            self.assertEqual({name: len(mine) for name, mine in self.by_cable(rows).items()}, {"A1": 2, "B2": 4})
            self.assertEqual(text_of(shared).count("time,"), 1)

            # A file of one cable has no room for several: refused, the file as it was.
            single = os.path.join(folder, "single.csv")
            code, _, err = run([self.TWO, "--device", "A1", "--interval", "0", "--count", "2", "--no-journal",
                                "--output", single])
            self.assertEqual(code, 0, err)
            before = text_of(single)
            code, out, err = run([self.TWO, "--all", "--count", "2", "--no-journal", "--output", single])
            self.assertEqual((code, out), (1, ""), err)
            self.assertEqual(err, PREFIX + "%s has no cable column for the readings of several cables: choose "
                             "another file, or {cable} in its name\n" % single)
            self.assertEqual(text_of(single), before)

    def test_names_that_meet_in_one_file_are_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            pattern = os.path.join(folder, "{cable}.csv")
            code, out, err = run(["--simulate=uartbridge:serial=a.b:fast,uartbridge:serial=a/b:fast", "--all",
                                  "--count", "1", "--no-journal", "--output", pattern])
            self.assertEqual((code, out), (2, ""), err)
            self.assertEqual(err, PREFIX + "the cables a.b and a/b would write to the same file %s\n"
                             % os.path.join(folder, "a_b.csv"))
            self.assertEqual(os.listdir(folder), [])

    def test_a_pulled_cable_leaves_the_others_logging(self):
        # A1 goes and stays out: B2 goes on alone, and the stop tells of both.
        logger = Running([self.TWO.replace("A1:fast", "A1:fast:pullafter=3"), "--all", "--interval", "0",
                          "--no-journal"], merge=True)
        try:
            def b2_after_the_loss():
                lines = logger.pump().splitlines()
                lost = [i for i, line in enumerate(lines) if line.startswith(PREFIX + "A1: lost the cable")]
                return lost and len([line for line in lines[lost[0]:] if line.endswith(",B2")]) >= 3
            wait_for(b2_after_the_loss, "B2's readings after A1 was pulled")
            logger.proc.send_signal(signal.SIGINT)
            code, _, text = logger.finish()
        finally:
            logger.kill()
        self.assertEqual(code, 0, text)
        said = events(text)
        self.assertIn("A1: lost the cable uartbridge", "\n".join(said))
        self.assertFalse(any(e.startswith("B2: lost") for e in said), text)
        rows = [line for line in text.splitlines() if line[:4].isdigit()]
        a1 = len([r for r in rows if r.endswith(",A1")])
        b2 = len([r for r in rows if r.endswith(",B2")])
        self.assertIn("A1: %d readings, the cable lost once, still lost at the stop" % a1, said)
        self.assertIn("B2: %d readings" % b2, said)

    def test_no_reconnect_ends_every_cable(self):
        code, out, err = run([self.TWO.replace("A1:fast", "A1:fast:pullafter=3"), "--all", "--interval", "0",
                              "--no-reconnect", "--no-journal"])
        self.assertEqual(code, 1, err)
        said = events(err)
        self.assertTrue(any(e.startswith("lost the cable uartbridge") and e.endswith("(serial A1)") for e in said),
                        err)
        rows = self.by_cable(csv_rows(out, cable_column=True))
        self.assertIn("A1: %d readings, the cable lost once, still lost at the stop" % len(rows["A1"]), said)
        self.assertIn("B2: %d readings" % len(rows.get("B2", [])), said)

    def test_a_pulled_cable_comes_back_by_itself(self):
        logger = Running([self.TWO.replace("A1:fast", "A1:fast:pullafter=4:replugafter=300"), "--all",
                          "--interval", "0", "--count", "10", "--no-journal"], merge=True)
        try:
            code, _, text = logger.finish()
        finally:
            logger.kill()
        self.assertEqual(code, 0, text)
        lines = text.splitlines()
        lost = [i for i, line in enumerate(lines) if line.startswith(PREFIX + "A1: lost the cable")]
        back = [i for i, line in enumerate(lines) if line.startswith(PREFIX + "A1: reconnected to")]
        self.assertEqual((len(lost), len(back)), (1, 1), text)
        a1 = [i for i, line in enumerate(lines) if line.endswith(",A1")]
        self.assertEqual(len(a1), 10, text)
        self.assertFalse(any(lost[0] < i < back[0] for i in a1), text)
        self.assertTrue(any(i > back[0] for i in a1), text)
        self.assertEqual(len([line for line in lines if line.endswith(",B2")]), 10, text)
        said = events(text)
        self.assertIn("A1: 10 readings, the cable lost once", said)
        self.assertIn("B2: 10 readings", said)

    def test_stop_signals_give_a_summary_per_cable(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name), tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "log.csv")
                logger = Running([self.TWO, "--all", "--interval", "0", "--no-journal", "--output", path])

                def each_has_two():
                    try:
                        grouped = self.by_cable(csv_rows(text_of(path), cable_column=True))
                    except (OSError, AssertionError):
                        return False
                    return len(grouped) == 2 and all(len(rows) >= 2 for rows in grouped.values())
                try:
                    wait_for(each_has_two, "readings of both cables")
                    logger.proc.send_signal(sig)
                    code, _, err = logger.finish()
                finally:
                    logger.kill()
                self.assertEqual(code, 0, err)
                grouped = self.by_cable(csv_rows(text_of(path), cable_column=True))
                stopped, lines = summary_of_several(err)
                total = sum(len(rows) for rows in grouped.values())
                self.assertTrue(stopped.startswith("stopped: %d readings in " % total), err)
                self.assertEqual(len(lines), 4, err)
                for at, name in enumerate(("A1", "B2")):
                    self.assertEqual(lines[2 * at], "%s: %d readings" % (name, len(grouped[name])))
                    self.assertTrue(lines[2 * at + 1].startswith(name + ": "), lines)
                    check_figures(self, lines[2 * at + 1][len(name) + 2:], grouped[name])

    def test_press_reaches_every_cable(self):
        code, out, err = run([self.TWO, "--all", "--press", "hold", "--interval", "0", "--count", "3",
                              "--no-journal"])
        self.assertEqual(code, 0, err)
        self.assertEqual(sorted(e for e in events(err) if "pressed" in e), ["A1: pressed hold", "B2: pressed hold"])
        rows = csv_rows(out, cable_column=True)
        self.assertEqual(len(rows), 6)
        self.assertEqual({r["hold"] for r in rows}, {"1"})

        # Alone: done once every cable has answered; one that does not makes it exit 1.
        env = environment(METERVIEW_LOG_REPLY_MS="100", METERVIEW_LOG_SILENCE_MS="60000")
        code, out, err = run([self.TWO.replace("B2:fast", "B2:fast:silent"), "--all", "--press", "rel"], env=env)
        self.assertEqual((code, out), (1, ""), err)
        self.assertEqual(sorted(e for e in events(err) if "rel" in e),
                         ["A1: pressed rel", "B2: no acknowledgement for rel"])

    def test_status_line_counts_each_cable(self):
        code, screen, out = TestStandardError.on_terminal([self.TWO, "--all", "--interval", "0", "--count", "3",
                                                           "--no-journal"], readings_there=False)
        self.assertEqual(code, 0, screen)
        self.assertRegex(screen, r"\r\x1b\[K6 readings \| [0-9.]+/s \| A1 3 \| B2 3")
        self.assertEqual(len(csv_rows(out, cable_column=True)), 6)

    def test_each_cable_its_own_session(self):
        with tempfile.TemporaryDirectory() as data:
            own = os.path.join(data, "own.sqlite")
            code, out, err = run([self.TWO, "--all", "--interval", "0", "--count", "3", "--journal", own])
            self.assertEqual(code, 0, err)
            db = sqlite3.connect("file:%s?mode=ro" % own, uri=True)
            try:
                sessions = db.execute("SELECT id, readings, ended_cleanly, serial FROM sessions ORDER BY serial")
                sessions = sessions.fetchall()
                stored = db.execute("SELECT s.serial, r.text FROM readings r JOIN sessions s ON s.id = r.session "
                                    "ORDER BY r.seq").fetchall()
            finally:
                db.close()
            self.assertEqual([(s[1], s[2], s[3]) for s in sessions], [(3, 1, "A1"), (3, 1, "B2")])
            for serial, number in (("A1", sessions[0][0]), ("B2", sessions[1][0])):
                self.assertIn("%s: recorded as session %d in %s" % (serial, number, own), events(err))
                self.assertEqual([t for s, t in stored if s == serial],
                                 [r["text"] for r in csv_rows(out, cable_column=True) if r["cable"] == serial])


def dump_env_command(path):
    """An --on-alarm command that appends its METERVIEW_ environment as a JSON line to path."""
    code = ("import json,os,sys; open(sys.argv[1],'a').write(json.dumps({k: v for k, v in os.environ.items() "
            "if k.startswith('METERVIEW_') and k != 'METERVIEW_HIDRAW'}) + '\\n')")
    return '/usr/bin/python3 -c "%s" %s' % (code, path)


ALARM_LINE = re.compile(r"^alarm (fired|cleared): (.+) \((\S+) (\S+) at (\S+)\)$")


def alarm_events(stderr):
    """(kind, rule, value, unit, time) of each alarm line on standard error."""
    found = []
    for e in events(stderr):
        m = ALARM_LINE.match(e)
        if m:
            found.append((m[1], m[2], float(m[3]), m[4], m[5]))
    return found


def journal_notes(path):
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    try:
        alarms = db.execute("SELECT session, time_ms, kind, rule, value, unit FROM events ORDER BY id").fetchall()
        markers = db.execute("SELECT session, time_ms, text FROM markers ORDER BY id").fetchall()
        sessions = db.execute("SELECT id, end_ms FROM sessions").fetchall()
    finally:
        db.close()
    return alarms, markers, sessions


def millis(text):
    return round(parse_time(text).timestamp() * 1000)


class TestAlarmShapes(unittest.TestCase):
    RULE = "below 3.0 V for 300ms"

    def noise(self):
        # about 3.0 V, within 20 mV: below the threshold now and then, never back past the 1 % hysteresis
        rnd = random.Random(5)
        return "/".join("%.3f*1" % (3.0 + rnd.uniform(-0.02, 0.02)) for _ in range(40)) + "/2.99"

    def test_input_shapes(self):
        # (name, script, readings, fired, cleared); a poll every ~100 ms
        cases = [
            ("ramp 4.2 V down through 3.0 V", "4.2*3/4.2..2.8*20/2.8", 30, 1, 0),
            ("step down and back", "4.2*3/2.5*8/4.2", 16, 1, 1),
            ("spike shorter than the hold", "4.2*3/2.5*1/4.2", 10, 0, 0),
            ("noise about the threshold", None, 40, 1, 0),
        ]
        for name, script, count, fired, cleared in cases:
            with self.subTest(shape=name), tempfile.TemporaryDirectory() as data:
                script = script or self.noise()
                code, out, err = run(["--simulate=ch9329:fast:steady:script=" + script, "--interval", "0",
                                      "--count", str(count), "--alarm", self.RULE], env=environment(XDG_DATA_HOME=data))
                self.assertEqual(code, 0, err)
                rows = csv_rows(out)
                said = alarm_events(err)
                self.assertEqual([e[0] for e in said], ["fired"] * fired + ["cleared"] * cleared, err)
                if fired:
                    kind, rule, value, unit, when = said[0]
                    self.assertEqual((rule, unit), (self.RULE, "V"))
                    # at the first reading at least the hold after the crossing
                    crossing = next(millis(r["time"]) for r in rows if float(r["value"]) < 3.0)
                    due = next(r for r in rows if millis(r["time"]) >= crossing + 300)
                    self.assertEqual(when, due["time"], err)
                    self.assertEqual(value, float(due["value"]))
                alarms, _, _ = journal_notes(os.path.join(data, "meterview", "recordings.sqlite"))
                self.assertEqual([(a[2], a[3], a[5]) for a in alarms],
                                 [(e[0], self.RULE, "V") for e in said])
                self.assertEqual([a[1] for a in alarms], [millis(e[4]) for e in said])
                self.assertIn('  alarm "%s": fired %s' % (self.RULE, {0: "0 times", 1: "once"}[fired]), events(err))


class TestAlarms(unittest.TestCase):

    def test_on_alarm_runs_once_per_firing_with_the_reading(self):
        with tempfile.TemporaryDirectory() as folder:
            dump = os.path.join(folder, "env.jsonl")
            code, out, err = run(["--simulate=uartbridge:fast:steady:serial=0042:script=4.2*5/2.5*6/4.2*6/2.5*6/4.2",
                                  "--interval", "0", "--count", "40", "--no-journal", "--alarm", "below 3 V",
                                  "--on-alarm", dump_env_command(dump)])
            self.assertEqual(code, 0, err)
            fired = [e for e in alarm_events(err) if e[0] == "fired"]
            self.assertEqual(len(fired), 2, err)
            # The logger waits for the runs at its end: both are done.
            with open(dump, encoding="utf-8") as f:
                runs = [json.loads(line) for line in f]
            self.assertEqual(len(runs), 2)
            for env, (_, rule, value, unit, when) in zip(sorted(runs, key=lambda e: e["METERVIEW_TIME"]), fired):
                self.assertEqual(env, {"METERVIEW_EVENT": "fired", "METERVIEW_RULE": "below 3 V",
                                       "METERVIEW_VALUE": "2.5", "METERVIEW_UNIT": "V", "METERVIEW_TIME": when,
                                       "METERVIEW_FUNCTION": "DCV", "METERVIEW_DISPLAY": "2.500",
                                       "METERVIEW_CABLE": "0042"})
            self.assertEqual(len(csv_rows(out)), 40)

    def test_a_hanging_command_does_not_stop_logging(self):
        # Fires at once and again after clearing; the first run never ends.
        logger = Running(["--simulate=ch9329:fast:steady:script=2.5*3/4.2*3/2.5", "--interval", "0", "--no-journal",
                          "--alarm", "below 3 V", "--on-alarm", "/bin/sleep 600"],
                         env=environment(METERVIEW_LOG_COMMAND_GRACE_MS="200"))
        try:
            wait_for(lambda: "not started again" in logger.pump(), "the second firing")
            # readings go on well after both firings
            before = logger.proc.stdout
            lines = []

            def more_readings():
                chunk = os.read(before.fileno(), 65536).decode()
                lines.extend(chunk.splitlines())
                return len([line for line in lines if line[:4].isdigit()]) >= 20
            wait_for(more_readings, "readings after the firings")
            logger.proc.send_signal(signal.SIGTERM)
            code, _, err = logger.finish()
        finally:
            logger.kill()
        self.assertEqual(code, 0, err)
        said = events(err)
        self.assertEqual(len([e for e in said if e.startswith("alarm fired: ")]), 2, err)
        self.assertIn('the alarm command for "below 3 V" still runs from its last firing; not started again', said)
        self.assertIn('the alarm command "/bin/sleep 600" still runs after 0.2 s; stopped', said)
        self.assertGreater(said.index('the alarm command "/bin/sleep 600" still runs after 0.2 s; stopped'),
                           [i for i, e in enumerate(said) if e.startswith("stopped: ")][0])

    def test_repeats_left_out_still_hold_the_condition(self):
        # One line written for a value that never changes; the rule's hold still runs on every reading.
        code, out, err = run(["--simulate=ch9329:fast:steady:input=2.5", "--interval", "0", "--duration", "10s",
                              "--skip-repeat", "--no-journal", "--alarm", "below 3 V for 300ms", "--exit-on-alarm"])
        self.assertEqual(code, 3, err)
        self.assertEqual(len(csv_rows(out)), 1)
        self.assertEqual([e[0] for e in alarm_events(err)], ["fired"], err)

    def test_exit_on_alarm_gives_3_after_the_summary(self):
        code, out, err = run(["--simulate=ch9329:fast:steady:script=4.2*5/2.5", "--interval", "0", "--no-journal",
                              "--alarm", "below 3 V", "--exit-on-alarm"])
        self.assertEqual(code, 3, err)
        rows = csv_rows(out)
        self.assertEqual([r["value"] for r in rows], ["4.2"] * 5 + ["2.5"])  # the firing reading is the last
        stopped, units = summary(err)
        self.assertTrue(stopped.startswith("stopped: 6 readings in "), err)
        self.assertIn('  alarm "below 3 V": fired once', events(err))
        check_figures(self, units[0].strip(), rows)

    def test_a_rule_in_another_unit_is_inactive_and_says_so(self):
        code, out, err = run(["--simulate=ch9329:fast", "--interval", "0", "--count", "5", "--no-journal",
                              "--alarm", "above 1 mA", "--exit-on-alarm"])
        self.assertEqual(code, 0, err)
        said = events(err)
        self.assertEqual([e for e in said if "inactive" in e],
                         ['alarm "above 1 mA" inactive: the rule is in A, the meter shows V',
                          '  alarm "above 1 mA": fired 0 times, inactive at the end: the rule is in A, '
                          'the meter shows V'])
        self.assertEqual(alarm_events(err), [])

    def test_events_survive_a_kill(self):
        with tempfile.TemporaryDirectory() as data:
            logger = Running(["--simulate=ch9329:fast:steady:script=4.2*3/2.5", "--interval", "0",
                              "--alarm", "below 3 V"], env=environment(XDG_DATA_HOME=data))
            try:
                wait_for(lambda: "alarm fired" in logger.pump(), "the firing")
                logger.proc.kill()
                logger.proc.communicate()
            finally:
                logger.kill()
            alarms, _, sessions = journal_notes(os.path.join(data, "meterview", "recordings.sqlite"))
            self.assertEqual([(a[2], a[3], a[4], a[5]) for a in alarms], [("fired", "below 3 V", 2.5, "V")])
            self.assertEqual(sessions, [(1, None)])  # left open, as a crash leaves it


class TestTrigger(unittest.TestCase):
    def test_pre_trigger_readings_first_and_none_older_then_the_stop_rule(self):
        with tempfile.TemporaryDirectory() as data:
            # Before the trigger each poll's value is its number (1.00, 1.01, ...): a reading left out shows.
            code, out, err = run(["--simulate=ch9329:fast:steady:script=1.0..1.39*40/6.0*10/2.0*3/6.0",
                                  "--interval", "0", "--start-when", "above 5 V", "--stop-when", "below 3 V",
                                  "--pre-trigger", "2s"], env=environment(XDG_DATA_HOME=data))
            self.assertEqual(code, 0, err)
            rows = csv_rows(out)
            values = [float(r["value"]) for r in rows]
            times = [millis(r["time"]) for r in rows]
            start = values.index(6.0)
            trigger = times[start]
            # before the trigger: readings of the last two seconds, none older, none left out up to it
            self.assertGreater(start, 0)
            self.assertGreaterEqual(times[0], trigger - 2000)
            polls = [round(v * 100) for v in values[:start]]
            self.assertEqual(polls, list(range(polls[0], 140)), values)
            # and the window is filled: four polls of 40 are far more than two seconds (a poll is 100 ms)
            self.assertLess(times[0], trigger - 1000, values)
            # then every reading up to the one the stop rule fired on, which is the last
            self.assertEqual(values[start:], [6.0] * 10 + [2.0])
            said = events(err)
            self.assertIn('armed: recording starts when "above 5 V" fires, with the readings of the 2 s before it',
                          said)
            self.assertIn('recording started by "above 5 V" (6 V at %s), with %d readings from before it'
                          % (rows[start]["time"], start), said)
            self.assertIn('recording stopped by "below 3 V" (2 V at %s)' % rows[-1]["time"], said)
            self.assertIn("  recording: Stopped by below 3 V", said)
            db = sqlite3.connect("file:%s?mode=ro" % os.path.join(data, "meterview", "recordings.sqlite"), uri=True)
            try:
                stored = [r[0] for r in db.execute("SELECT time_ms FROM readings ORDER BY seq")]
            finally:
                db.close()
            self.assertEqual(stored, times)
            _, markers, _ = journal_notes(os.path.join(data, "meterview", "recordings.sqlite"))
            self.assertEqual(markers, [(1, trigger, "Recording started by above 5 V"),
                                       (1, times[-1], "Stopped by below 3 V")])

    def test_duration_counts_from_the_trigger(self):
        code, out, err = run(["--simulate=ch9329:fast:steady:script=4.0*20/6.0", "--interval", "0", "--no-journal",
                              "--start-when", "above 5 V", "--pre-trigger", "0", "--duration", "1s"])
        self.assertEqual(code, 0, err)
        rows = csv_rows(out)
        self.assertEqual(rows[0]["value"], "6")  # nothing from before it
        self.assertGreater(len(rows), 1)
        # stamped as decoded, a moment before the logger sees them
        self.assertLessEqual(millis(rows[-1]["time"]) - millis(rows[0]["time"]), 1050, err)


class TestUsage(unittest.TestCase):
    def test_usage_errors_exit_2_with_one_line(self):
        press = "range auto rel hz hold light select maxmin exit-maxmin peak exit-peak"
        cases = [
            (["--bogus"], "Unknown option 'bogus'."),
            (["--bogus", "-x"], "Unknown options: bogus, x."),
            (["stray"], 'unexpected argument "stray"'),
            # A bare --simulate takes nothing from the next argument.
            (["--simulate", "uartbridge"], 'unexpected argument "uartbridge"'),
            (["--count"], "Missing value after '--count'."),
            (["--count", "0"], '--count takes a number of readings from 1, not "0"'),
            (["--count", "x"], '--count takes a number of readings from 1, not "x"'),
            (["--interval", "-5"], '--interval takes milliseconds from 0 to 86400000, not "-5"'),
            (["--duration", "5y"], '--duration takes a time such as 90s, 15m, 2h or 3d, not "5y"'),
            (["--duration", "0s"], '--duration takes a time such as 90s, 15m, 2h or 3d, not "0s"'),
            (["--format", "xml"], '--format takes csv or jsonl (json with --list), not "xml"'),
            (["--format", "json"], "--format json is for --list; readings take csv or jsonl"),
            (["--cable", "usb"], '--cable takes ch9329 or uartbridge, not "usb"'),
            (["--press", "hold", "--press", "power"], '--press takes one of %s, not "power"' % press),
            (["--output="], "--output needs a file name"),
            (["--device", ""], "--device needs a path or a serial number"),
            (["--list", "--format", "jsonl"], "--list takes --format json, not jsonl"),
            (["--list", "--count", "3"], "--list lists the cables and takes no reading options"),
            (["--quiet=1"], "Unexpected value after '--quiet'."),
            (["--simulate=ch9329:variant3"], '--simulate: bad option "variant3" in "ch9329:variant3"'),
            (["--simulate="], "--simulate: the list names no cable"),
            (["--journal"], "Missing value after '--journal'."),
            (["--journal", "j.sqlite", "--no-journal"], "--journal and --no-journal exclude each other"),
            (["--all", "--device", "A1"], "--all and --device exclude each other"),
            (["--device", "A1", "--device", ""], "--device needs a path or a serial number"),
            (["--alarm", "under 3 V"],
             '--alarm "under 3 V": unknown rule \'under\': expected below, above, outside or inside'),
            (["--alarm", "below 3 V", "--alarm", "below 3"], '--alarm "below 3": expected a unit after \'3\''),
            (["--on-alarm", "true"], "--on-alarm needs a rule to watch: --alarm RULE"),
            (["--alarm", "below 3 V", "--on-alarm", '"unclosed'],
             '--on-alarm ""unclosed" names no program (or a quote is not closed)'),
            (["--exit-on-alarm"], "--exit-on-alarm needs a rule to watch: --alarm RULE"),
            (["--start-when", "above 5"], '--start-when "above 5": expected a unit after \'5\''),
            (["--stop-when", "below"], '--stop-when "below": expected a number after \'below\''),
            (["--pre-trigger", "5s"], "--pre-trigger needs --start-when"),
            (["--start-when", "above 5 V", "--pre-trigger", "soon"],
             '--pre-trigger takes a time such as 10s or 500ms, not "soon"'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                code, out, err = run(args)
                self.assertEqual(code, 2, err)
                self.assertEqual(out, "")
                self.assertEqual(err, PREFIX + message + "\n")

    def test_values_that_look_like_options(self):
        # The value of an option is the next argument, whatever it looks like.
        with tempfile.TemporaryDirectory() as folder:
            code, out, err = run(["--simulate=ch9329:fast", "--interval", "0", "--count", "2", "--no-journal",
                                  "--output", "--simulate"], cwd=folder)
            self.assertEqual((code, out), (0, ""), err)
            with open(os.path.join(folder, "--simulate"), encoding="utf-8") as f:
                self.assertEqual(len(csv_rows(f.read())), 2)
        code, out, err = run(["--simulate", "--device", "--simulate", "--count", "1"])
        self.assertEqual((code, err), (1, PREFIX + 'no cable "--simulate" present\n'))

    def test_help_lists_every_option(self):
        code, out, err = run(["--help"])
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(out.startswith("Usage: meterview-log [options]\n"), out)
        for option in ("--list", "--cable", "--device", "--all", "--model", "--interval", "--count", "--duration",
                       "--skip-repeat", "--format", "--output", "--press", "--alarm", "--on-alarm",
                       "--exit-on-alarm", "--start-when", "--stop-when", "--pre-trigger", "--journal", "--no-journal",
                       "--no-reconnect", "--simulate", "--quiet", "--debug", "--help", "--version"):
            self.assertRegex(out, r"\n  (-h, )?%s[ <]" % option)
        self.assertEqual(run(["-h"])[1], out)
        self.assertEqual(run(["--version"])[1], "meterview-log 2.00\n")

    def test_several_cables_need_a_choice(self):
        cables = "--simulate=ch9329:fast,uartbridge:fast:serial=0042,uartbridge:fast:serial=0043"
        code, out, err = run([cables, "--count", "1"])
        self.assertEqual(code, 2)
        self.assertEqual(out, "")
        self.assertEqual(err.splitlines()[-1], PREFIX + "several cables: choose with --device, or log them all with --all")
        self.assertEqual(len(err.splitlines()), 4, err)
        # By serial number, by kind, by path (in any case).
        code, _, err = run([cables, "--device", "0043", "--count", "1"])
        self.assertEqual(code, 0, err)
        self.assertIn("(serial 0043)", events(err)[0])
        code, _, err = run([cables, "--cable", "ch9329", "--count", "1"])
        self.assertEqual(code, 0, err)
        self.assertTrue(events(err)[0].startswith("connected to ch9329"), err)
        path = run([cables, "--list"])[1].splitlines()[1].split("\t")[1]
        code, _, err = run([cables, "--device", path.lower(), "--count", "1"])
        self.assertEqual(code, 0, err)
        self.assertIn(path, events(err)[0])
        self.assertEqual(run([cables, "--cable", "uartbridge", "--count", "1"])[0], 2)
        code, _, err = run([cables, "--device", "0044", "--count", "1"])
        self.assertEqual(code, 1)
        self.assertEqual(err, PREFIX + 'no cable "0044" present\n')

    def test_no_cable_exits_1(self):
        code, out, err = run(["--count", "1"])
        self.assertEqual((code, out, err), (1, "", PREFIX + "no cable found\n"))

    def test_no_display_needed(self):
        env = environment(QT_QPA_PLATFORM=None, DISPLAY=None, WAYLAND_DISPLAY=None)
        for args in (["--help"], ["--version"]):
            code, out, err = run(args, env=env)
            self.assertEqual(code, 0, err)
            self.assertTrue(out)
        code, out, err = run(["--simulate=ch9329:fast", "--interval", "0", "--count", "1"], env=env)
        self.assertEqual(code, 0, err)
        self.assertEqual(len(csv_rows(out)), 1)


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as RUNTIME_DIR, tempfile.TemporaryDirectory() as DATA_HOME:
        os.chmod(RUNTIME_DIR, 0o700)
        unittest.main(verbosity=2)
