# SPDX-License-Identifier: MIT
"""meterview-log publishing to a real broker: Debian's mosquitto, started here on a free loopback
port with a configuration, certificates (openssl) and a password file (mosquitto_passwd) made
for each test; mosquitto_sub and mosquitto_pub as the other clients."""

import csv
import ctypes
import io
import json
import os
import pty
import pwd
import signal
import socket
import sqlite3
import subprocess
import tempfile
import threading
import time
import unittest

BIN = os.path.join(os.environ.get("MV_BIN_DIR", "build/bin"), "meterview-log")
PREFIX = "meterview-log: "
DEADLINE = 30  # seconds a condition may take on a loaded machine
KEYS = ["time", "value", "base_unit", "text", "unit", "range", "function", "hold", "rel", "maxmin", "peak",
        "coupling", "low_battery", "overload", "manual_range"]
# Short retries, so that a test waits for a condition rather than for a back-off.
FAST = dict(METERVIEW_MQTT_RETRY_MS="50", METERVIEW_MQTT_RETRY_MAX_MS="200", METERVIEW_MQTT_STABLE_MS="100")


def wait_for(condition, what, deadline=DEADLINE):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        result = condition()
        if result:
            return result
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def events(stderr):
    return [line[len(PREFIX):] for line in stderr.splitlines() if line.startswith(PREFIX)]


def die_with_the_test():
    # A test that crashes leaves no broker or logger behind: the child is killed with it.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Process:
    """A program in the background, its output collected as it comes."""

    def __init__(self, args, env=None, stdin=None):
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                     stdin=subprocess.DEVNULL, preexec_fn=die_with_the_test)
        self.out = b""
        self.err = b""
        os.set_blocking(self.proc.stdout.fileno(), False)
        os.set_blocking(self.proc.stderr.fileno(), False)

    def pump(self):
        for stream, name in ((self.proc.stdout, "out"), (self.proc.stderr, "err")):
            chunk = stream.read()
            if chunk:
                setattr(self, name, getattr(self, name) + chunk)
        return self.out.decode("utf-8", "replace"), self.err.decode("utf-8", "replace")

    def stdout(self):
        return self.pump()[0]

    def stderr(self):
        return self.pump()[1]

    def finish(self, timeout=DEADLINE):
        out, err = self.proc.communicate(timeout=timeout)
        self.out += out or b""
        self.err += err or b""
        return self.proc.returncode, self.out.decode(), self.err.decode()

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.finish()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        try:
            self.proc.communicate(timeout=DEADLINE)
        except (ValueError, OSError):
            pass


class Broker:
    """mosquitto on a loopback port of its own; a plain listener, or TLS with a certificate for
    127.0.0.1 signed by a CA made here; a password file when users are given."""

    def __init__(self, folder, tls=False, users=None):
        self.folder = folder
        self.tls = tls
        self.users = users
        self.port = free_port()
        self.proc = None
        self.conf = os.path.join(folder, "broker.conf")
        self.log = os.path.join(folder, "broker.log")
        self.passwords = os.path.join(folder, "passwords")
        if tls:
            self.ca = make_ca(folder, "ca")
            self.cert, self.key = make_server_certificate(folder, "ca")
        if users:
            self.write_users(users)
        self.write_config()

    def write_users(self, users):
        first = True
        for user, password in users.items():
            subprocess.run(["mosquitto_passwd", "-b"] + (["-c"] if first else []) + [self.passwords, user, password],
                           check=True, capture_output=True)
            first = False
        os.chmod(self.passwords, 0o600)

    def write_config(self):
        # Started by root, mosquitto would become another user, who cannot read this test's folder.
        lines = ["user " + pwd.getpwuid(os.getuid()).pw_name,
                 "listener %d 127.0.0.1" % self.port, "persistence false",
                 # Into a file: a pipe nobody empties would stop the broker once it is full.
                 "log_dest file " + self.log, "log_type error", "log_type warning", "log_type notice",
                 "log_type information"]
        if self.users:
            lines += ["allow_anonymous false", "password_file " + self.passwords]
        else:
            lines += ["allow_anonymous true"]
        if self.tls:
            lines += ["cafile " + self.ca, "certfile " + self.cert, "keyfile " + self.key]
        with open(self.conf, "w") as f:
            f.write("\n".join(lines) + "\n")

    def start(self):
        for attempt in range(5):
            if os.path.exists(self.log):
                os.remove(self.log)
            self.proc = Process(["mosquitto", "-c", self.conf])
            try:
                wait_for(lambda: "running" in self.log_text() or self.proc.proc.poll() is not None,
                         "the broker to start")
            except AssertionError:
                self.proc.kill()
                raise
            if self.proc.proc.poll() is None:
                return self
            # The port went to someone else between the look and the bind: another one.
            self.proc.kill()
            self.port = free_port()
            self.write_config()
        raise AssertionError("the broker did not start: " + self.log_text() + self.proc.stderr())

    def log_text(self):
        try:
            with open(self.log) as f:
                return f.read()
        except OSError:
            return ""

    def kill(self):
        self.proc.proc.send_signal(signal.SIGKILL)
        self.proc.kill()

    def reload(self):
        self.proc.proc.send_signal(signal.SIGHUP)

    def url(self, user=None, scheme=None):
        scheme = scheme or ("mqtts" if self.tls else "mqtt")
        return "%s://%s127.0.0.1:%d" % (scheme, user + "@" if user else "", self.port)


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, capture_output=True)


def make_ca(folder, name):
    key, cert = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".pem")
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key,
            "-out", cert, "-days", "2", "-subj", "/CN=test authority " + name)
    return cert


def make_server_certificate(folder, ca):
    key, req, cert = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
            req, "-subj", "/CN=127.0.0.1")
    openssl("x509", "-req", "-in", req, "-CA", os.path.join(folder, ca + ".pem"), "-CAkey",
            os.path.join(folder, ca + ".key"), "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", ext)
    return cert, key


def read_packet(conn):
    """One MQTT packet: its first byte and its body; None when the peer hung up."""
    first = conn.recv(1)
    if not first:
        return None
    length, shift = 0, 0
    while True:
        b = conn.recv(1)
        if not b:
            return None
        length |= (b[0] & 0x7F) << shift
        shift += 7
        if not b[0] & 0x80:
            break
    body = b""
    while len(body) < length:
        chunk = conn.recv(length - len(body))
        if not chunk:
            return None
        body += chunk
    return first[0], body


class DroppingBroker:
    """A broker that lets every client in (an MQTT 5 CONNACK) and hangs up at its first message."""

    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.port = self.server.getsockname()[1]
        self.connections = 0
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            with conn:
                self.connections += 1
                if read_packet(conn) is None:
                    continue
                conn.sendall(bytes([0x20, 3, 0, 0, 0]))
                while True:
                    packet = read_packet(conn)
                    if packet is None or packet[0] >> 4 == 3:
                        break

    def close(self):
        self.server.close()


class Subscriber:
    """mosquitto_sub on a topic filter, at QoS 0 (so that it sends nothing the broker may still
    hold unread when it is killed); every message as its retain flag, topic and payload."""

    def __init__(self, broker, topic, user=None, password=None, cafile=None):
        # Line by line, as it comes: a pipe would otherwise hold its lines back.
        args = ["stdbuf", "-oL", "mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-t", topic, "-q", "0", "-d",
                "-F", "MSG %r %t %p"]
        if user:
            args += ["-u", user, "-P", password]
        if cafile:
            args += ["--cafile", cafile]
        self.proc = Process(args)

    def subscriptions(self):
        return self.proc.stdout().count("received SUBACK")

    def wait_subscribed(self, times=1):
        wait_for(lambda: self.subscriptions() >= times, "the subscriber's subscription")

    def messages(self, suffix=None):
        found = []
        for line in self.proc.stdout().splitlines():
            if line.startswith("MSG "):
                _, retained, topic, payload = line.split(" ", 3)
                if suffix is None or topic.endswith(suffix):
                    found.append((topic, payload, retained == "1"))
        return found

    def readings(self):
        return [json.loads(p) for _, p, _ in self.messages("/reading")]

    def close(self):
        self.proc.kill()


def environment(folder, **extra):
    env = dict(os.environ)
    env["METERVIEW_HIDRAW"] = "0"
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    env["XDG_RUNTIME_DIR"] = os.path.join(folder, "runtime")
    env["XDG_DATA_HOME"] = os.path.join(folder, "data")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    env.pop("METERVIEW_MQTT_PASSWORD", None)
    env.update(FAST)
    env.update(extra)
    return env


def logger(args, env):
    return Process([os.path.abspath(BIN)] + args, env=env)


def csv_rows(text):
    rows = list(csv.DictReader(io.StringIO(text)))
    return rows


def same_reading(test, row, reading):
    """A CSV row and a published reading hold the same values."""
    for key in KEYS:
        got, want = reading[key], row[key]
        if key == "value":
            test.assertEqual(got, float(want) if want != "" else None, key)
        elif isinstance(got, bool):
            test.assertEqual(got, want == "1", key)
        elif isinstance(got, int):
            test.assertEqual(got, int(want), key)
        else:
            test.assertEqual(got, want, key)


class Case(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.folder = self.dir.name
        self.cleanups = []

    def tearDown(self):
        for c in reversed(self.cleanups):
            c()
        self.dir.cleanup()

    def broker(self, **kwargs):
        b = Broker(self.folder, **kwargs).start()
        self.cleanups.append(lambda: b.proc.kill())
        return b

    def subscriber(self, broker, topic, **kwargs):
        s = Subscriber(broker, topic, **kwargs)
        self.cleanups.append(s.close)
        s.wait_subscribed()
        return s

    def logger(self, args, **env):
        p = logger(args, environment(self.folder, **env))
        self.cleanups.append(p.kill)
        return p

    def run_against(self, url, extra=(), **env):
        log = self.logger(["--simulate=ch9329:fast", "--interval", "0", "--count", "15", "--no-journal",
                           "--mqtt", url, "--mqtt-topic", "lab/fault"] + list(extra), **env)
        code, out, err = log.finish()
        return code, csv_rows(out), [e for e in events(err) if e.startswith("MQTT")], err

    def file(self, name, text, mode=0o600):
        path = os.path.join(self.folder, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        return path


class TestReadings(Case):
    def test_every_reading_once_in_order_as_in_the_csv(self):
        broker = self.broker()
        sub = self.subscriber(broker, "lab/one/#")
        journal = os.path.join(self.folder, "j.sqlite")
        log = self.logger(["--simulate=ch9329:fast", "--interval", "0", "--count", "60", "--journal", journal,
                           "--mqtt", broker.url(), "--mqtt-topic", "lab/one"])
        code, out, err = log.finish()
        self.assertEqual(code, 0, err)
        rows = csv_rows(out)
        self.assertEqual(len(rows), 60)
        wait_for(lambda: len(sub.readings()) >= 60 and sub.messages("/status")[-1][1] == "offline",
                 "every reading and the offline status")
        got = sub.readings()
        self.assertEqual([r["seq"] for r in got], list(range(1, 61)))
        session = sqlite3.connect(journal).execute("SELECT MAX(id) FROM sessions").fetchone()[0]
        self.assertEqual({r["session"] for r in got}, {session})
        self.assertEqual(set(got[0]), set(KEYS) | {"session", "seq"})
        for row, reading in zip(rows, got):
            same_reading(self, row, reading)
        status = sub.messages("/status")
        self.assertEqual([p for _, p, _ in status], ["online", "offline"])
        meta = json.loads(sub.messages("/meta")[-1][1])
        self.assertEqual((meta["model"], meta["cable"], meta["function"], meta["unit"]), ("QM270C", "CH9329", "DCV", "V"))
        self.assertIn("MQTT: 60 of 60 readings published", events(err))
        # No discovery and no subscription unless asked for.
        self.assertEqual(sub.messages("/config"), [])

    def test_the_status_line_says_connected(self):
        broker = self.broker()
        sub = self.subscriber(broker, "lab/tty/reading")
        master, slave = pty.openpty()
        proc = subprocess.Popen([os.path.abspath(BIN), "--simulate=ch9329:fast", "--interval", "0", "--no-journal",
                                 "--mqtt", broker.url(), "--mqtt-topic", "lab/tty"],
                                stdout=subprocess.DEVNULL, stderr=slave, env=environment(self.folder),
                                preexec_fn=die_with_the_test)
        os.close(slave)
        screen = b""
        try:
            # Readings that arrived after the connection: the status line drawn since says so.
            wait_for(lambda: len(sub.readings()) >= 3, "readings")
            at = len(sub.readings())
            wait_for(lambda: len(sub.readings()) >= at + 3, "more readings")
            proc.send_signal(signal.SIGINT)
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                screen += chunk
            proc.wait(timeout=DEADLINE)
        finally:
            os.close(master)
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertIn("| MQTT connected", screen.decode())

    def test_without_a_journal_the_run_numbers_its_readings(self):
        broker = self.broker()
        sub = self.subscriber(broker, "lab/mem/reading")
        code, out, err = self.logger(["--simulate=uartbridge:fast:serial=77", "--interval", "0", "--count", "5",
                                      "--no-journal", "--mqtt", broker.url(), "--mqtt-topic", "lab/mem"]).finish()
        self.assertEqual(code, 0, err)
        wait_for(lambda: len(sub.readings()) >= 5, "the readings")
        got = sub.readings()
        self.assertEqual([r["seq"] for r in got], [1, 2, 3, 4, 5])
        # The run's own number: its start in milliseconds, unlike any journal's session.
        self.assertGreater(got[0]["session"], 1600000000000)

    def test_the_default_prefix_names_host_and_cable(self):
        broker = self.broker()
        sub = self.subscriber(broker, "meterview/#")
        code, _, err = self.logger(["--simulate=uartbridge:fast:serial=A/1+", "--interval", "0", "--count", "2",
                                    "--no-journal", "--mqtt", broker.url()]).finish()
        self.assertEqual(code, 0, err)
        wait_for(lambda: len(sub.readings()) >= 2, "the readings")
        topic = sub.messages("/reading")[0][0]
        self.assertEqual(topic, "meterview/%s/A_1_/reading" % socket.gethostname().replace("/", "_"))


class TestOutage(Case):
    def test_broker_killed_and_back_loses_nothing(self):
        users = {"logger": "secret one", "watcher": "two"}
        broker = self.broker(users=users)
        sub = self.subscriber(broker, "lab/out/reading", user="watcher", password="two")
        secret = self.file("secret", "secret one\n")
        output = os.path.join(self.folder, "out.csv")
        # Few readings in memory: the outage's readings come back from the journal.
        log = self.logger(["--simulate=ch9329:fast", "--interval", "0", "--journal",
                           os.path.join(self.folder, "j.sqlite"), "--output", output,
                           "--mqtt", broker.url("logger"), "--mqtt-password-file", secret,
                           "--mqtt-topic", "lab/out"], METERVIEW_MQTT_QUEUE="4")
        wait_for(lambda: len(sub.readings()) >= 10, "readings before the outage")

        broker.kill()
        wait_for(lambda: "cannot reach the broker" in log.stderr(), "the outage line")
        at_kill = len(csv_rows(open(output).read()))
        wait_for(lambda: len(csv_rows(open(output).read())) >= at_kill + 30, "readings during the outage")

        # Back on the same port, first for the subscriber only: the logger's login is refused
        # until the subscriber listens again, so that it misses nothing sent after the return.
        broker.write_users({"logger": "not yet", "watcher": "two"})
        broker.start()
        sub.wait_subscribed(2)
        broker.write_users(users)
        broker.reload()
        wait_for(lambda: "is back after" in log.stderr(), "the line that the outage ended")
        code, _, err = log.stop(signal.SIGINT)
        self.assertEqual(code, 0, err)
        rows = csv_rows(open(output).read())
        try:
            wait_for(lambda: {r["seq"] for r in sub.readings()} >= set(range(1, len(rows) + 1)), "every reading")
        except AssertionError:
            missing = sorted(set(range(1, len(rows) + 1)) - {r["seq"] for r in sub.readings()})
            raise AssertionError("missing %s of %d\n%s" % (missing[:20], len(rows), err))

        got = sub.readings()
        by_seq = {}
        for r in got:
            # A reading the broker took just before it died may come again: the same one.
            if r["seq"] in by_seq:
                self.assertEqual(by_seq[r["seq"]], r)
            by_seq[r["seq"]] = r
        self.assertEqual(sorted(by_seq), list(range(1, len(rows) + 1)))
        self.assertLessEqual(len(got) - len(by_seq), 64)
        for seq, row in enumerate(rows, 1):
            same_reading(self, row, by_seq[seq])
        # Late ones carry the time they were taken: in order, and older than when they arrived.
        times = [by_seq[s]["time"] for s in sorted(by_seq)]
        self.assertEqual(times, sorted(times))
        said = [e for e in events(err) if e.startswith("MQTT")]
        self.assertEqual(len([e for e in said if "cannot reach the broker" in e]), 1, said)
        self.assertEqual(len([e for e in said if "is back after" in e]), 1, said)
        summary = [e for e in said if "readings published" in e]
        self.assertEqual(len(summary), 1, said)
        self.assertIn("from the journal", summary[0])
        self.assertNotIn("secret one", err)

    def test_last_will_says_offline_when_the_logger_is_killed(self):
        broker = self.broker()
        sub = self.subscriber(broker, "lab/will/status")
        log = self.logger(["--simulate=ch9329:fast", "--interval", "0", "--no-journal", "--mqtt", broker.url(),
                           "--mqtt-topic", "lab/will"])
        wait_for(lambda: [p for _, p, _ in sub.messages()] == ["online"], "online")
        log.proc.send_signal(signal.SIGKILL)
        wait_for(lambda: [p for _, p, _ in sub.messages()] == ["online", "offline"], "the last will")
        # Retained: a subscriber that comes later learns it too.
        late = self.subscriber(broker, "lab/will/status")
        wait_for(lambda: late.messages(), "the retained status")
        self.assertEqual(late.messages(), [("lab/will/status", "offline", True)])


class TestFaults(Case):
    def test_each_fault_is_one_message_and_logging_goes_on(self):
        plain = self.broker(users={"logger": "right"})
        tls_dir = os.path.join(self.folder, "tls")
        os.mkdir(tls_dir)
        secure = Broker(tls_dir, tls=True).start()
        self.cleanups.append(secure.proc.kill)
        other_ca = make_ca(self.folder, "other")
        wrong = self.file("wrong", "wrong\n")
        cases = [
            ("wrong password", plain.url("logger"), ["--mqtt-password-file", wrong], "refused the login"),
            ("wrong CA", secure.url(), ["--mqtt-cafile", other_ca], "certificate verify failed"),
            ("plain client on the TLS port", secure.url(scheme="mqtt"), [], "a TLS port needs mqtts://"),
            ("nobody listening", "mqtt://127.0.0.1:%d" % free_port(), [], "Connection refused"),
        ]
        for what, url, extra, reason in cases:
            with self.subTest(what):
                code, rows, said, err = self.run_against(url, extra)
                self.assertEqual(code, 0, err)
                self.assertEqual(len(rows), 15)
                failures = [e for e in said if "cannot reach the broker" in e]
                self.assertEqual(len(failures), 1, said)
                self.assertIn(reason, failures[0])
                self.assertIn("MQTT: 0 of 15 readings published, 15 not sent", said)
                self.assertNotIn("wrong", err.replace("--mqtt-password-file " + wrong, ""))



    def test_a_broker_that_hangs_up_after_each_message_is_said_once(self):
        broker = DroppingBroker()
        self.cleanups.append(broker.close)
        code, rows, said, err = self.run_against("mqtt://127.0.0.1:%d" % broker.port)
        self.assertEqual(code, 0, err)
        self.assertEqual(len(rows), 15)
        self.assertGreaterEqual(broker.connections, 2)
        dropping = [e for e in said if "ends each connection soon after it is made" in e]
        self.assertEqual(len(dropping), 1, said)
        self.assertEqual([e for e in said if "cannot reach" in e or "is back after" in e], [], said)


class TestLogin(Case):
    """What a working login takes, what the command line refuses before it starts, a broker's limit."""

    def test_tls_with_the_right_ca_publishes(self):
        broker = self.broker(tls=True)
        sub = self.subscriber(broker, "lab/tls/reading", cafile=broker.ca)
        code, rows, said, err = self.run_against(broker.url(), ["--mqtt-cafile", broker.ca, "--mqtt-topic", "lab/tls"])
        self.assertEqual(code, 0, err)
        wait_for(lambda: len(sub.readings()) >= 15, "the readings over TLS")
        self.assertIn("MQTT: 15 of 15 readings published", said)

    def test_a_reading_over_the_brokers_limit_is_said_once(self):
        broker = Broker(self.folder)
        with open(broker.conf, "a") as f:
            f.write("max_packet_size 120\n")
        broker.start()
        self.cleanups.append(broker.proc.kill)
        code, rows, said, err = self.run_against(broker.url())
        self.assertEqual(code, 0, err)
        self.assertEqual(len(rows), 15)
        too_large = [e for e in said if "larger than the broker" in e]
        self.assertEqual(len(too_large), 1, said)
        self.assertIn("MQTT: 0 of 15 readings published, 15 lost", said)

    def test_usage_errors_exit_2_with_one_line(self):
        cases = [
            (["--mqtt", "http://127.0.0.1"], "the scheme is mqtt:// or mqtts://"),
            (["--mqtt", "mqtt://user:pw@127.0.0.1"], "a password does not go into the URL"),
            (["--mqtt", "mqtt://u@127.0.0.1", "--mqtt-password-file", os.path.join(self.folder, "none")],
             "--mqtt-password-file"),
            (["--mqtt", "mqtt://127.0.0.1", "--mqtt-password-file", "x"], "needs a user name"),
            (["--mqtt", "mqtt://127.0.0.1", "--mqtt-topic", "a/+/b"], "wildcards"),
            (["--mqtt-topic", "a"], "--mqtt-topic needs --mqtt"),
            (["--mqtt", "mqtt://127.0.0.1", "--mqtt-cafile", "ca.pem"], "mqtts://"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                code, out, err = self.logger(["--simulate=ch9329:fast", "--count", "1", "--no-journal"] + args).finish()
                self.assertEqual(code, 2, err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn(text, err)
                self.assertNotIn("pw@", err)

    def test_password_from_the_environment(self):
        broker = self.broker(users={"logger": "from env"})
        code, rows, said, err = self.run_against(broker.url("logger"), METERVIEW_MQTT_PASSWORD="from env")
        self.assertEqual(code, 0, err)
        self.assertIn("MQTT: 15 of 15 readings published", said)
        self.assertNotIn("from env", err)


class TestControl(Case):
    def start(self, control):
        broker = self.broker()
        sub = self.subscriber(broker, "lab/ctl/#")
        args = ["--simulate=ch9329:fast", "--interval", "0", "--no-journal", "--mqtt", broker.url(),
                "--mqtt-topic", "lab/ctl"] + (["--mqtt-control"] if control else [])
        log = self.logger(args)
        # The subscription goes before "online": once that is out, a press reaches the logger.
        wait_for(lambda: ("lab/ctl/status", "online") in [(t, p) for t, p, _ in sub.messages()], "online")
        return broker, sub, log

    def press(self, broker, text):
        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1", "-t", "lab/ctl/press",
                        "-m", text], check=True, timeout=DEADLINE)

    def test_hold_on_the_press_topic_holds(self):
        broker, sub, log = self.start(control=True)
        for unknown in ("bogus", "bogus", "HOLD please"):
            self.press(broker, unknown)
        self.press(broker, "hold")
        wait_for(lambda: [p for _, p, _ in sub.messages("/press/result")] == ["pressed hold"], "the press's result")
        wait_for(lambda: any(r["hold"] == "1" for r in csv_rows(log.stdout())), "held readings")
        code, out, err = log.stop()
        self.assertEqual(code, 0, err)
        rows = csv_rows(out)
        first = next(i for i, r in enumerate(rows) if r["hold"] == "1")
        self.assertGreater(first, 0)
        self.assertTrue(all(r["hold"] == "1" for r in rows[first:]))
        said = [e for e in events(err) if "ignored" in e]
        self.assertEqual(len(said), 2, said)  # one per kind
        self.assertIn("pressed hold", events(err))

    def test_without_the_flag_nothing_is_pressed(self):
        broker, sub, log = self.start(control=False)
        self.press(broker, "hold")
        # The broker has the press (mosquitto_pub waited for its acknowledgement); readings taken
        # well after it show whether it arrived.
        at = len(csv_rows(log.stdout()))
        wait_for(lambda: len(csv_rows(log.stdout())) >= at + 20, "more readings")
        code, out, err = log.stop()
        self.assertEqual(code, 0, err)
        self.assertTrue(all(r["hold"] == "0" for r in csv_rows(out)))
        self.assertEqual(sub.messages("/press/result"), [])
        self.assertNotIn("pressed", err)


class TestDiscovery(Case):
    # (simulated mode, device class or None, unit)
    CASES = [(2, "voltage", "V"), (16, "current", "A"), (6, None, "Ω"), (4, "frequency", "Hz"), (9, None, "F"),
             (10, "temperature", "°C"), (18, None, None)]

    def test_config_carries_the_class_and_unit_of_the_function(self):
        broker = self.broker()
        sub = self.subscriber(broker, "homeassistant/#")
        for mode, device_class, unit in self.CASES:
            with self.subTest(mode=mode):
                before = len(sub.messages())
                code, out, err = self.logger(["--simulate=ch9329:fast:mode=%d" % mode, "--interval", "0", "--count",
                                              "2", "--no-journal", "--mqtt", broker.url(), "--mqtt-topic",
                                              "lab/m%d" % mode, "--mqtt-discovery"]).finish()
                self.assertEqual(code, 0, err)
                wait_for(lambda: len(sub.messages()) > before, "the discovery config")
                topic, payload, _ = sub.messages()[-1]
                self.assertEqual(topic, "homeassistant/sensor/lab_m%d/reading/config" % mode)
                config = json.loads(payload)
                self.assertEqual(config.get("device_class"), device_class)
                self.assertEqual(config.get("unit_of_measurement"), unit)
                self.assertEqual(config["state_topic"], "lab/m%d/reading" % mode)
                self.assertEqual(config["availability_topic"], "lab/m%d/status" % mode)
                self.assertEqual(config["device"]["identifiers"], ["lab_m%d" % mode])
                self.assertEqual(config["name"], csv_rows(out)[0]["function"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
