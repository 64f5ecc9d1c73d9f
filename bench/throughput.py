#!/usr/bin/env python3
"""Throughput runs of the built KestrelpointSrv on loopback, with the store signal on a private bus.

  ladder  offered rates, the highest at which every datagram became a line, peak memory
  burst   1,000,000 datagrams at full speed from two sender processes
  drain   SIGSTOP, 50,000 datagrams queued, SIGCONT, time to the last line; a bare recvmmsg loop
          drains the same in the same run
  cpu     CPU time of the server per stored datagram at 100,000/s paced
  removal the ladder again while the server's removal pass takes 1,000,000 old events (ten day
          files) out of the store and announces each on the bus: a fresh server and store per step,
          load for as long as the pass lasts
  streams the zero-loss rate over UDP, over TCP from 10 connections and over TLS from 10
          connections, side by side: the highest rate the senders achieved (TCP pushes back
          instead of losing) with every message stored
  rsyslog the same ladder and burst against the distribution's rsyslogd, when installed (not a
          dependency: `apt-get install rsyslog` to compare)
  forward the forwarded rate per transport (TCP, TLS, RELP) into a private rsyslogd at zero loss:
          events queued on disk while the target is down, then the time from the first to the
          last arrival once it is up; every event must arrive

Usage: throughput.py <build-dir> [phase ...]
"""
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

SIZE = 150
LINE = SIZE + 14  # date 10, "User.Notice", "127.0.0.1", message of SIZE - 20, three commas and a line feed
TICK = os.sysconf("SC_CLK_TCK")
BUILD = "build/default"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("0.0.0.0", 0))
        return s.getsockname()[1]


def start_bus(tmp):
    conf = os.path.join(tmp, "bus.conf")
    with open(conf, "w") as f:
        f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path={tmp}/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_type="signal"/>
<allow send_type="method_call"/><allow send_type="method_return"/><allow send_type="error"/>
<allow receive_type="signal"/><allow receive_type="method_call"/><allow receive_type="method_return"/>
<allow receive_type="error"/></policy></busconfig>
""")
    bus = subprocess.Popen(["dbus-daemon", f"--config-file={conf}", "--nofork", "--nopidfile", "--nosyslog",
                            "--print-address=1"], stdout=subprocess.PIPE, text=True)
    address = bus.stdout.readline().strip()
    return bus, address


class Server:
    def __init__(self, build, tmp, bus_address, data_dir=None):
        self.dir = data_dir or tempfile.mkdtemp(dir=tmp, prefix="data-")
        self.port = free_port()
        self.err = open(os.path.join(self.dir + ".stderr"), "w+")
        env = dict(os.environ, KESTRELPOINT_DIR=self.dir, KESTRELPOINT_PORT=str(self.port),
                   DBUS_SYSTEM_BUS_ADDRESS=bus_address)
        self.proc = subprocess.Popen([os.path.join(build, "server/KestrelpointSrv")], env=env, stderr=self.err)
        deadline = time.time() + 10
        while time.time() < deadline:
            if os.path.exists(os.path.join(self.dir, "Kestrelpoint.set")) and "Receiving" in self.stderr():
                return
            time.sleep(0.01)
        raise RuntimeError("server did not start: " + self.stderr())

    def stderr(self):
        with open(self.err.name) as f:
            return f.read()

    def stored_bytes(self, skip=()):
        total = 0
        for name in os.listdir(self.dir):
            if name.endswith(".log") and name not in skip:
                try:
                    total += os.stat(os.path.join(self.dir, name)).st_size
                except FileNotFoundError:
                    pass
        return total

    def lines(self):
        return self.stored_bytes() // LINE

    def wait_quiet(self, expected_bytes=None, quiet=0.5, limit=120, skip=()):
        last, since, start = -1, time.time(), time.time()
        while time.time() - start < limit:
            now = self.stored_bytes(skip)
            if expected_bytes is not None and now >= expected_bytes:
                return now
            if now != last:
                last, since = now, time.time()
            elif time.time() - since > quiet:
                return now
            time.sleep(0.01)
        return last

    def cpu_seconds(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK

    def peak_memory_mib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
        return 0

    def stop(self):
        self.proc.send_signal(signal.SIGCONT)
        self.proc.terminate()
        self.proc.wait()


def loadgen(build, port, count, rate, first=0):
    return subprocess.Popen([os.path.join(build, "bench/kp_loadgen"), "send", str(port), str(count), str(rate),
                             str(SIZE), str(first)], stdout=subprocess.PIPE, text=True)


def proc_cpu(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def ladder(build, tmp, bus):
    server = Server(build, tmp, bus.address)
    best = 0
    print("ladder: offered rate -> stored of sent (3 s per step)")
    for rate in [25000, 50000, 100000, 200000, 300000, 400000, 0]:
        count = 1000000 if rate == 0 else rate * 3
        before = server.stored_bytes()
        sender = loadgen(build, server.port, count, rate)
        out = sender.communicate()[0].strip()
        stored = (server.wait_quiet(before + count * LINE) - before) // LINE
        label = "full speed" if rate == 0 else f"{rate}/s"
        print(f"  {label:>12}: {stored}/{count} stored ({out})")
        if stored == count and rate:
            best = max(best, rate)
        if stored == count and rate == 0:
            best = "full speed"
    print(f"  zero-loss rate: {best}; peak memory (VmHWM) {server.peak_memory_mib():.1f} MiB")
    server.stop()


def burst(build, tmp, bus):
    server = Server(build, tmp, bus.address)
    count = 1000000
    start = time.time()
    senders = [loadgen(build, server.port, count // 2, 0, first) for first in (0, count // 2)]
    outs = [s.communicate()[0].strip() for s in senders]
    sent_in = time.time() - start
    stored_bytes = server.wait_quiet(count * LINE, quiet=1.0)
    done_in = time.time() - start
    stored = stored_bytes // LINE
    seqs = set()
    duplicates = 0
    for name in sorted(os.listdir(server.dir)):
        if name.endswith(".log"):
            with open(os.path.join(server.dir, name)) as f:
                for line in f:
                    seq = line.split("seq ", 1)[1][:10]
                    duplicates += seq in seqs
                    seqs.add(seq)
    print(f"burst: {count} sent by two processes in {sent_in:.2f} s ({count / sent_in:.0f}/s offered); "
          f"{stored} stored ({100.0 * stored / count:.2f} %), {len(seqs)} distinct, {duplicates} duplicates, "
          f"all stored after {done_in:.2f} s; peak memory {server.peak_memory_mib():.1f} MiB")
    for line in server.stderr().splitlines()[1:]:
        print("  server said: " + line)
    server.stop()


def thread_cpu(pid):
    """CPU seconds of each thread of a process."""
    result = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            result[tid] = (int(fields[11]) + int(fields[12])) / TICK
        except FileNotFoundError:
            pass
    return result


def busiest_delta(before, after):
    return max(after[t] - before.get(t, 0) for t in after)


def drain(build, tmp, bus, runs=9):
    count = 50000
    server = Server(build, tmp, bus.address)
    ours, bare, ours_cpu, bare_cpu = [], [], [], []
    for _ in range(runs):
        # The server.
        server.proc.send_signal(signal.SIGSTOP)
        time.sleep(0.05)
        before = server.stored_bytes()
        loadgen(build, server.port, count, 0).communicate()
        time.sleep(0.05)
        cpu_before = thread_cpu(server.proc.pid)
        t0 = time.perf_counter()
        server.proc.send_signal(signal.SIGCONT)
        target = before + count * LINE
        while server.stored_bytes() < target:
            time.sleep(0.0002)
        ours.append(count / (time.perf_counter() - t0))
        time.sleep(0.02)
        # The receiver thread is the one that worked most; the signal sender runs beside it.
        ours_cpu.append(busiest_delta(cpu_before, thread_cpu(server.proc.pid)))
        # The bare counting loop, same datagrams.
        port = free_port()
        ref = subprocess.Popen([os.path.join(build, "bench/kp_loadgen"), "bare", str(port), str(count)],
                               stdout=subprocess.PIPE, text=True)
        ref.stdout.readline()
        ref.send_signal(signal.SIGSTOP)
        loadgen(build, port, count, 0).communicate()
        time.sleep(0.05)
        ref_before = proc_cpu(ref.pid)
        t0 = time.perf_counter()
        ref.send_signal(signal.SIGCONT)
        while True:  # the loop's CPU time must be read before it exits
            with open(f"/proc/{ref.pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            if state == "Z" or ref.poll() is not None:
                break
            ref_cpu = proc_cpu(ref.pid)
            time.sleep(0.0002)
        bare.append(count / (time.perf_counter() - t0))
        bare_cpu.append(max(ref_cpu - ref_before, 1.0 / TICK))
        ref.wait()
        time.sleep(0.2)
    med = statistics.median
    print(f"drain of {count} queued datagrams, {runs} runs (datagrams/s, wall clock from SIGCONT to the last line):")
    print(f"  KestrelpointSrv: median {med(ours):.0f}, best {max(ours):.0f}")
    print(f"  bare recvmmsg:   median {med(bare):.0f}, best {max(bare):.0f}")
    print(f"  ratio of medians {med(ours) / med(bare):.2f}, of bests {max(ours) / max(bare):.2f}")
    print(f"  CPU of the receiving thread per datagram: server {1e6 * med(ours_cpu) / count:.2f} us, "
          f"bare loop {1e6 * med(bare_cpu) / count:.2f} us (clock ticks of {1000 / TICK:.0f} ms)")
    server.stop()


def cpu(build, tmp, bus, rate=100000, seconds=5):
    server = Server(build, tmp, bus.address)
    count = rate * seconds
    before_cpu, before_bus = server.cpu_seconds(), proc_cpu(bus.pid)
    before = server.stored_bytes()
    sender = loadgen(build, server.port, count, rate)
    out = sender.communicate()[0].strip()
    stored = (server.wait_quiet(before + count * LINE) - before) // LINE
    used, used_bus = server.cpu_seconds() - before_cpu, proc_cpu(bus.pid) - before_bus
    print(f"cpu at {rate}/s paced for {seconds} s ({out}): {stored}/{count} stored; server CPU {used:.2f} s = "
          f"{1e6 * used / max(stored, 1):.2f} us per stored datagram (bus daemon {1e6 * used_bus / max(stored, 1):.2f} us)")
    server.stop()


OLD_FILES = [f"2020-01-{day:02d}.log" for day in range(1, 11)]
OLD_PER_FILE = 100000


def make_certificate(tmp):
    """A self-signed certificate and its key for the TLS listener, made by the openssl command."""
    cert, key = os.path.join(tmp, "bench-cert.pem"), os.path.join(tmp, "bench-key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=bench"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def streams(build, tmp, bus, connections=10, seconds=3):
    cert, key = make_certificate(tmp)
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        tls_port = s.getsockname()[1]
    data = tempfile.mkdtemp(dir=tmp, prefix="data-")
    with open(os.path.join(data, "Kestrelpoint.ini"), "w") as f:
        json.dump({"inputTlsPort": tls_port, "inputTlsCertificate": cert, "inputTlsKey": key}, f)
    server = Server(build, tmp, bus.address, data)
    deadline = time.time() + 10
    while "on TLS port" not in server.stderr() and time.time() < deadline:
        time.sleep(0.01)
    print(f"streams: offered rate -> stored of sent ({seconds} s per step; TCP and TLS from {connections} "
          f"connections, LF-framed)")
    best = {}
    for transport in ["udp", "tcp", "tls"]:
        best[transport] = 0
        for rate in [50000, 100000, 200000, 300000, 400000, 600000]:
            count = rate * seconds
            before = server.stored_bytes()
            if transport == "udp":
                sender = loadgen(build, server.port, count, rate)
            else:
                port = server.port if transport == "tcp" else tls_port
                args = [os.path.join(build, "bench/kp_loadgen"), "stream", str(port), str(count), str(rate),
                        str(SIZE), str(connections)] + (["tls"] if transport == "tls" else [])
                sender = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
            out = sender.communicate()[0].strip()
            stored = (server.wait_quiet(before + count * LINE) - before) // LINE
            # "sent N in T s": what the sender achieved. A stream sender that TCP held back, or a UDP
            # sender that could not go faster, offered less than asked: the achieved rate counts.
            elapsed = float(out.split(" in ")[1].split(" s")[0]) if " in " in out else 0
            achieved = count / elapsed if elapsed > 0 else 0
            print(f"  {transport:>3} {rate:>7}/s: {stored}/{count} stored ({out})")
            if stored != count:
                break
            best[transport] = max(best[transport], int(achieved))
    print("  zero-loss rate: " + ", ".join(f"{t.upper()} {best[t]}/s" for t in best) +
          f"; peak memory (VmHWM) {server.peak_memory_mib():.1f} MiB")
    for line in server.stderr().splitlines():
        if "Failed" in line:
            print("  server said: " + line)
    server.stop()


def old_store(tmp):
    """Ten day files of events three days old, built once and copied for every step."""
    template = os.path.join(tmp, "old-store")
    if not os.path.isdir(template):
        os.mkdir(template)
        date = int(time.time()) - 3 * 86400
        message = "old event, " + "x" * 110
        for name in OLD_FILES:
            with open(os.path.join(template, name), "w") as f:
                f.write("".join(f"{date},User.Notice,10.1.2.3,{message} {i:07d}\n" for i in range(OLD_PER_FILE)))
    return template


def removal(build, tmp, bus):
    template = old_store(tmp)
    old_count = len(OLD_FILES) * OLD_PER_FILE
    print(f"removal: offered rate -> stored of sent while a pass removes {old_count} events "
          "(fresh server and store per step)")
    best = 0
    for rate in [25000, 50000, 100000, 200000, 300000]:
        data = tempfile.mkdtemp(dir=tmp, prefix="removal-")
        for name in OLD_FILES:
            shutil.copyfile(os.path.join(template, name), os.path.join(data, name))
        with open(os.path.join(data, "Kestrelpoint.ini"), "w") as f:
            json.dump({k: v for sev in ["Emergency", "Alerting", "Critical", "Error", "Warning", "Notice",
                                        "Information", "Debug", "Unknown"]
                       for k, v in ((f"removal{sev}", 1), (f"removal{sev}Units", 2))}, f)
        server = Server(build, tmp, bus.address, data)
        t0 = time.time()
        # Load until the pass is over: the day files it empties are deleted.
        count = 0
        sender = None
        while any(os.path.exists(os.path.join(data, name)) for name in OLD_FILES) and time.time() - t0 < 60:
            if sender is None or sender.poll() is not None:
                if sender is not None:
                    sender.communicate()
                sender = loadgen(build, server.port, rate // 4, rate, count)
                count += rate // 4
            time.sleep(0.005)
        pass_seconds = time.time() - t0
        out = sender.communicate()[0].strip()
        stored = (server.wait_quiet(count * LINE, skip=OLD_FILES)) // LINE
        left = sum(1 for name in OLD_FILES if os.path.exists(os.path.join(data, name)))
        print(f"  {rate:>10}/s: {stored}/{count} stored; pass over in {pass_seconds:.2f} s"
              f"{', ' + str(left) + ' old files left' if left else ''} (last sender: {out})")
        if stored == count and not left:
            best = max(best, rate)
        for line in server.stderr().splitlines()[1:4]:
            print("    server said: " + line)
        server.stop()
        shutil.rmtree(data)
    print(f"  zero-loss rate during a removal pass: {best}")


class Rsyslog:
    """The stock syslog daemon of the distribution, writing every message to one file, for comparison."""

    def __init__(self, tmp):
        self.dir = tempfile.mkdtemp(dir=tmp, prefix="rsyslog-")
        self.port = free_port()
        self.file = os.path.join(self.dir, "messages")
        conf = os.path.join(self.dir, "rsyslog.conf")
        with open(conf, "w") as f:
            f.write(f"""global(workDirectory="{self.dir}")
module(load="imudp")
input(type="imudp" port="{self.port}")
template(name="line" type="string" string="%msg%\\n")
*.* action(type="omfile" file="{self.file}" template="line")
""")
        self.proc = subprocess.Popen(["rsyslogd", "-n", "-f", conf, "-i", os.path.join(self.dir, "pid")],
                                     stderr=subprocess.DEVNULL)
        time.sleep(1.0)
        probe = subprocess.run(["logger", "-n", "127.0.0.1", "-P", str(self.port), "-d", "--rfc3164", "probe"])
        deadline = time.time() + 10
        while time.time() < deadline and self.stored_bytes() == 0:
            time.sleep(0.01)
        self.base = self.stored_bytes()
        # Length of one benchmark line as this daemon writes it.
        subprocess.run([os.path.join(BUILD, "bench/kp_loadgen"), "send", str(self.port), "1", "0", str(SIZE)],
                       stdout=subprocess.DEVNULL)
        while time.time() < deadline and self.stored_bytes() == self.base:
            time.sleep(0.01)
        self.line = self.stored_bytes() - self.base

    def stored_bytes(self, skip=()):
        try:
            return os.stat(self.file).st_size
        except FileNotFoundError:
            return 0

    def wait_quiet(self, expected_bytes=None, quiet=1.0, limit=120):
        return Server.wait_quiet(self, expected_bytes, quiet, limit)

    def peak_memory_mib(self):
        return Server.peak_memory_mib(self)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def rsyslog(build, tmp, bus):
    if subprocess.run(["which", "rsyslogd"], stdout=subprocess.DEVNULL).returncode != 0:
        print("rsyslog: rsyslogd is not installed, no comparison")
        return
    print("rsyslog (stock configuration, imudp to one file), same ladder:")
    best = 0
    for rate in [10000, 25000, 50000, 100000, 200000, 0]:
        daemon = Rsyslog(tmp)
        count = 1000000 if rate == 0 else rate * 3
        before = daemon.stored_bytes()
        out = loadgen(build, daemon.port, count, rate).communicate()[0].strip()
        stored = (daemon.wait_quiet(before + count * daemon.line) - before) // daemon.line
        label = "full speed" if rate == 0 else f"{rate}/s"
        print(f"  {label:>12}: {stored}/{count} stored ({out})")
        if stored == count:
            best = "full speed" if rate == 0 else max(best, rate)
        daemon.stop()
    print(f"  rsyslog zero-loss rate: {best}")
    daemon = Rsyslog(tmp)
    count = 1000000
    senders = [loadgen(build, daemon.port, count // 2, 0, first) for first in (0, count // 2)]
    for sender in senders:
        sender.communicate()
    stored = (daemon.wait_quiet(daemon.base + daemon.line + count * daemon.line) - daemon.base) // daemon.line - 1
    print(f"  rsyslog burst: {stored} of {count} stored ({100.0 * stored / count:.2f} %)")
    daemon.stop()


class Central:
    """A private rsyslogd as the central side of forwarding: one input, every raw message to one file."""

    def __init__(self, tmp, transport, cert=None, key=None):
        self.dir = tempfile.mkdtemp(dir=tmp, prefix="central-")
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        self.file = os.path.join(self.dir, "messages")
        inputs = {
            "tcp": f'module(load="imtcp")\ninput(type="imtcp" address="127.0.0.1" port="{self.port}")',
            "tls": f'global(DefaultNetstreamDriverCAFile="{cert}" DefaultNetstreamDriverCertFile="{cert}" '
                   f'DefaultNetstreamDriverKeyFile="{key}")\n'
                   f'module(load="imtcp" StreamDriver.Name="gtls" StreamDriver.Mode="1" '
                   f'StreamDriver.AuthMode="anon")\ninput(type="imtcp" address="127.0.0.1" port="{self.port}")',
            "relp": f'module(load="imrelp")\ninput(type="imrelp" address="127.0.0.1" port="{self.port}")',
        }[transport]
        self.conf = os.path.join(self.dir, "rsyslog.conf")
        with open(self.conf, "w") as f:
            f.write(f"""global(workDirectory="{self.dir}")
{inputs}
template(name="raw" type="string" string="%rawmsg%\\n")
*.* action(type="omfile" file="{self.file}" template="raw")
""")
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(["rsyslogd", "-n", "-f", self.conf, "-i", os.path.join(self.dir, "pid")],
                                     stderr=subprocess.DEVNULL)

    def lines(self):
        try:
            with open(self.file, "rb") as f:
                return f.read().count(b"\n")
        except FileNotFoundError:
            return 0

    def size(self):
        try:
            return os.stat(self.file).st_size
        except FileNotFoundError:
            return 0

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait()


def forward(build, tmp, bus, counts=None):
    if subprocess.run(["which", "rsyslogd"], stdout=subprocess.DEVNULL).returncode != 0:
        print("forward: rsyslogd is not installed")
        return
    counts = counts or {"tcp": 500000, "tls": 300000, "relp": 200000}
    cert, key = os.path.join(tmp, "central-cert.pem"), os.path.join(tmp, "central-key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    print("forward: events queued while the target is down, then forwarded to a private rsyslogd "
          "(first to last arrival; every event must arrive)")
    for transport, count in counts.items():
        central = Central(tmp, transport, cert, key)
        data = tempfile.mkdtemp(dir=tmp, prefix="data-")
        action = {"Name": "all", "IP": "0.0.0.0", "Mask": "0", "Facility": "*", "Severity": "*", "Message": "*",
                  "runCommand": {}, "sendEmail": {}, "setEvent": {},
                  "forwardEvent": {"Target": f"127.0.0.1:{central.port}", "Transport": transport,
                                   "Format": "rfc5424", "CA": cert if transport == "tls" else ""}}
        with open(os.path.join(data, "Kestrelpoint.ini"), "w") as f:
            json.dump({"actionsArray": [action]}, f)
        server = Server(build, tmp, bus.address, data)
        sender = subprocess.Popen([os.path.join(build, "bench/kp_loadgen"), "stream", str(server.port), str(count),
                                   "0", str(SIZE), "4"], stdout=subprocess.PIPE, text=True)
        sender.communicate()
        server.wait_quiet(count * LINE, limit=300)
        central.start()
        deadline = time.time() + 300
        while central.size() == 0 and time.time() < deadline:
            time.sleep(0.001)
        first = time.time()
        last_size, last_change = -1, time.time()
        while time.time() < deadline:
            size = central.size()
            if size != last_size:
                last_size, last_change = size, time.time()
            elif time.time() - last_change > 3:
                break
            time.sleep(0.01)
        arrived = central.lines()
        elapsed = last_change - first
        rate = int((arrived - 1) / elapsed) if elapsed > 0 else 0
        verdict = "all arrived" if arrived >= count else f"{count - arrived} missing"
        print(f"  {transport:>4}: {arrived}/{count} in {elapsed:.2f} s, {rate}/s ({verdict})")
        for line in server.stderr().splitlines():
            if "forward" in line:
                print("  server said: " + line)
        server.stop()
        central.stop()


def main():
    global BUILD
    build = BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/default")
    phases = sys.argv[2:] or ["ladder", "burst", "drain", "cpu", "removal", "rsyslog", "forward"]
    with tempfile.TemporaryDirectory(prefix="kp-bench-") as tmp:
        bus_proc, address = start_bus(tmp)
        bus_proc.address = address
        try:
            for phase in phases:
                globals()[phase](build, tmp, bus_proc)
        finally:
            bus_proc.terminate()
            bus_proc.wait()


if __name__ == "__main__":
    main()
