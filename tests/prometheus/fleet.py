#!/usr/bin/env python3
"""A fleet of simulated devices watched by a real Prometheus and Alertmanager.

Each device has its own tree, its own tendwell on a fast clock (libfaketime),
its own textfile directory that tendwellctl metrics --textfile feeds, and its
own node exporter on a loopback port. Prometheus scrapes them with the
shipped rules (its copy with the "for" durations divided by the clock's
speed) and sends alerts to an Alertmanager that routes them to a webhook
receiver in this script.

The test: a daemon that dies for good on device 7 and the service stopped on
device 3 each raise their alert, naming device and program; no other device
raises any; once both are mended both alerts resolve.

Everything listens on 127.0.0.1 only, on ports chosen at run time; every
wait is bounded; every process started here is ended here (and dies with
this script, by the parent-death signal); every file is in one directory
below --root-parent, removed at the end unless --keep.

--bench also measures Prometheus' memory and storage for the fleet and
prints them as JSON.

Exit status: 0 passed, 1 failed, 77 a required program is missing.
"""
import argparse
import ctypes
import hashlib
import http.server
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
GUI_PROCESS = "zivudedav"
GUI_PID_FILE = "orvaneguiwrapper.pid"
# Device 7's betad dies; --daemons adds more of them for the benchmark.
DAEMONS = ["alphad", "betad"]
# Sleepers end by themselves even if nothing else ends them.
SLEEPER_SECONDS = 1800


def log(message):
    print("[fleet %6.1fs] %s" % (time.monotonic() - START, message), flush=True)


START = time.monotonic()


class Failure(Exception):
    pass


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def die_with_parent():
    # Runs in the child before exec: a new session, and SIGKILL when this
    # script goes, however it goes.
    os.setsid()
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Processes:
    """Every process this script starts, each ended by its own id."""

    def __init__(self):
        self.started = []

    def start(self, args, log_path, env=None, cwd=None):
        out = open(log_path, "ab")
        try:
            process = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                       env=env, cwd=cwd, preexec_fn=die_with_parent)
        finally:
            out.close()
        self.started.append(process)
        return process

    @staticmethod
    def stop(process, timeout=10):
        if process.poll() is not None:
            return process.returncode
        process.send_signal(signal.SIGTERM)
        try:
            return process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            return process.wait(timeout)

    def stop_all(self):
        for process in reversed(self.started):
            self.stop(process)
        self.started = []


class Webhook(http.server.ThreadingHTTPServer):
    """Alertmanager's receiver: keeps every alert of every notification."""

    def __init__(self):
        self.lock = threading.Lock()
        self.alerts = []  # (arrival, status, labels, annotations)

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(handler):
                length = int(handler.headers.get("Content-Length", "0"))
                body = json.loads(handler.rfile.read(length) or b"{}")
                with self.lock:
                    for alert in body.get("alerts", []):
                        self.alerts.append((time.monotonic(), alert.get("status"), alert.get("labels", {}),
                                            alert.get("annotations", {})))
                handler.send_response(200)
                handler.end_headers()

            def log_message(handler, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)

    def received(self):
        with self.lock:
            return list(self.alerts)


class Device:
    def __init__(self, index, root, build, speed, processes):
        self.index = index
        self.name = "device%02d" % index
        self.root = os.path.join(root, self.name)
        self.build = build
        self.speed = speed
        self.processes = processes
        self.port = None
        self.service = None
        self.exporter = None
        self.sleepers = {}
        # The device's clock: fake = fake_anchor + (real - real_anchor) * speed.
        self.real_anchor = self.fake_anchor = time.time()
        for sub in ("work/run/daemons", "log", "versions", "bin", "textfile"):
            os.makedirs(os.path.join(self.root, sub), exist_ok=True)
        self.config = os.path.join(self.root, "orvaneV4.conf")
        with open(self.config, "w") as f:
            f.write("workDir=%s/work\nloggerPath=%s/log\nversionsPath=%s/versions\nlocale=en_US\n"
                    % (self.root, self.root, self.root))
        # The restart commands go nowhere: a dead daemon stays dead.
        # A binary of its own: the service lets one instance run per
        # executable, so every device's service is a copy.
        os.makedirs(os.path.join(self.root, "sbin"), exist_ok=True)
        self.binary = os.path.join(self.root, "sbin", "tendwell")
        shutil.copy2(os.path.join(build, "service/tendwell"), self.binary)
        sudo = os.path.join(self.root, "bin", "sudo")
        with open(sudo, "w") as f:
            f.write('#!/bin/sh\necho "$*" >> "%s/sudo.log"\n' % self.root)
        os.chmod(sudo, 0o755)

    def lock_file(self):
        # The single-instance guard's file, which the service leaves in
        # /tmp: named after the canonical path of its executable.
        canonical = os.path.realpath(self.binary)
        digest = hashlib.sha1(os.fsencode(canonical)).hexdigest()[:16]
        return "/tmp/qtsingleapp-%d/%s-%s.lock" % (os.getuid(), os.path.basename(canonical), digest)

    def fake_now(self):
        return self.fake_anchor + (time.time() - self.real_anchor) * self.speed

    def environment(self, faketime):
        env = dict(os.environ)
        env.update({"KELTO_CONFIG": self.config, "PATH": os.path.join(self.root, "bin") + ":" + env["PATH"],
                    "LD_PRELOAD": FAKETIME_LIB, "FAKETIME": faketime, "FAKETIME_DONT_FAKE_MONOTONIC": "0",
                    "LC_ALL": "C.UTF-8"})
        return env

    def start_sleeper(self, name, pid_file):
        sleeper = self.processes.start(["bash", "-c", 'exec -a "$0" sleep %d' % SLEEPER_SECONDS, name],
                                       os.path.join(self.root, "sleepers.log"), cwd=self.root)
        self.sleepers[name] = sleeper
        tmp = pid_file + ".new"
        with open(tmp, "w") as f:
            f.write("%d\n" % sleeper.pid)
        os.rename(tmp, pid_file)

    def start_programs(self):
        for daemon in DAEMONS:
            self.start_sleeper(daemon, os.path.join(self.root, "work/run/daemons", daemon + ".pid"))
        self.start_sleeper(GUI_PROCESS, os.path.join(self.root, "work/run", GUI_PID_FILE))

    def start_service(self):
        # The clock goes on from where the device's last service left it.
        now = time.time()
        fake = self.fake_now()
        self.real_anchor, self.fake_anchor = now, fake
        self.service = self.processes.start(
            [self.binary], os.path.join(self.root, "tendwell.out"),
            env=self.environment("%+.3f x%d" % (fake - now, self.speed)), cwd=self.root)

    def stop_service(self):
        status = Processes.stop(self.service)
        self.service = None
        return status

    def start_exporter(self):
        self.port = free_port()
        self.exporter = self.processes.start(
            ["prometheus-node-exporter", "--web.listen-address=127.0.0.1:%d" % self.port,
             "--collector.disable-defaults", "--collector.textfile",
             "--collector.textfile.directory=" + os.path.join(self.root, "textfile")],
            os.path.join(self.root, "node-exporter.log"), cwd=self.root)

    def write_metrics(self):
        # tendwellctl reads the device's clock at the moment it runs.
        offset = self.fake_now() - time.time()
        result = subprocess.run([os.path.join(self.build, "tendwellctl/tendwellctl"), "metrics", "--textfile",
                                 os.path.join(self.root, "textfile")],
                                env=self.environment("%+.3f" % offset), cwd=self.root, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, timeout=30)
        if result.returncode != 0:
            raise Failure("%s: tendwellctl metrics exited %d: %s"
                          % (self.name, result.returncode, result.stderr.decode(errors="replace")))


class MetricsFeeder(threading.Thread):
    """The devices' metrics timers: every device's file rewritten in turn."""

    def __init__(self, devices, period):
        super().__init__(daemon=True)
        self.devices = devices
        self.period = period
        self.halt = threading.Event()
        self.error = None
        self.rounds = 0

    def run(self):
        while not self.halt.is_set():
            began = time.monotonic()
            try:
                for device in self.devices:
                    device.write_metrics()
            except Exception as error:  # noqa: BLE001 - reported by the main thread
                self.error = error
                return
            self.rounds += 1
            self.halt.wait(max(0.0, self.period - (time.monotonic() - began)))


def shortened_rules(source, speed):
    text = open(source).read()

    def shorten(match):
        value, unit = int(match.group(1)), match.group(2)
        seconds = value * {"s": 1, "m": 60, "h": 3600}[unit]
        return "for: %ds" % max(1, round(seconds / speed))

    shortened, count = re.subn(r"for: (\d+)([smh])\b", shorten, text)
    if count == 0:
        raise Failure("no for: durations found in %s" % source)
    return shortened


def http_json(url, timeout=5):
    with urllib.request.urlopen(url, timeout=timeout) as response:
        return json.load(response)


def query(prometheus, promql):
    url = "http://127.0.0.1:%d/api/v1/query?%s" % (prometheus, urllib.parse.urlencode({"query": promql}))
    return http_json(url)["data"]["result"]


def wait_for(what, predicate, timeout, feeder=None, interval=0.5):
    deadline = time.monotonic() + timeout
    while True:
        if feeder is not None and feeder.error is not None:
            raise Failure("metrics writer: %s" % feeder.error)
        try:
            value = predicate()
        except (OSError, urllib.error.URLError, ValueError, KeyError):
            value = None
        if value:
            log("%s" % what)
            return value
        if time.monotonic() > deadline:
            raise Failure("waited %ds in vain for: %s" % (timeout, what))
        time.sleep(interval)


def find_alert(webhook, status, alertname, instance, program=None, since=0.0):
    for arrival, got_status, labels, annotations in webhook.received():
        if arrival < since or got_status != status:
            continue
        if labels.get("alertname") == alertname and labels.get("instance") == instance and (
                program is None or labels.get("program") == program):
            return labels, annotations
    return None


def directory_bytes(path):
    total = 0
    for parent, _, files in os.walk(path):
        for name in files:
            try:
                total += os.lstat(os.path.join(parent, name)).st_size
            except FileNotFoundError:
                pass
    return total


def rss_bytes(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def run(args, root):
    processes = Processes()
    webhook = Webhook()
    threading.Thread(target=webhook.serve_forever, daemon=True).start()
    feeder = None
    devices = []
    try:
        for i in range(1, args.devices + 1):
            devices.append(Device(i, root, args.build, args.speed, processes))
        for device in devices:
            device.start_programs()
            device.start_exporter()
            device.start_service()
        log("%d devices started, clock %dx" % (len(devices), args.speed))

        # Prometheus and Alertmanager, loopback only, with their data here.
        alertmanager_port, prometheus_port = free_port(), free_port()
        with open(os.path.join(root, "alertmanager.yml"), "w") as f:
            f.write("""route:
  receiver: fleet-webhook
  group_by: [alertname, instance, program]
  group_wait: 1s
  group_interval: 1s
  repeat_interval: 1h
receivers:
  - name: fleet-webhook
    webhook_configs:
      - url: http://127.0.0.1:%d/
        send_resolved: true
""" % webhook.server_address[1])
        rules = os.path.join(root, "tendwell-rules.yml")
        with open(rules, "w") as f:
            f.write(shortened_rules(args.rules, args.speed))
        with open(os.path.join(root, "prometheus.yml"), "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n")
            f.write("rule_files:\n  - %s\n" % rules)
            f.write("alerting:\n  alertmanagers:\n    - static_configs:\n        - targets: ['127.0.0.1:%d']\n"
                    % alertmanager_port)
            f.write("scrape_configs:\n  - job_name: node\n    static_configs:\n")
            for device in devices:
                # The device's name as its instance, as docs/fleet.md advises.
                f.write("      - targets: ['127.0.0.1:%d']\n        labels: {instance: %s}\n"
                        % (device.port, device.name))
        promtool = shutil.which("promtool")
        if promtool:
            subprocess.run([promtool, "check", "config", os.path.join(root, "prometheus.yml")], check=True,
                           stdout=subprocess.DEVNULL)
        alertmanager = processes.start(
            ["prometheus-alertmanager", "--config.file=" + os.path.join(root, "alertmanager.yml"),
             "--storage.path=" + os.path.join(root, "alertmanager-data"),
             "--web.listen-address=127.0.0.1:%d" % alertmanager_port, "--cluster.listen-address="],
            os.path.join(root, "alertmanager.log"), cwd=root)
        prometheus = processes.start(
            ["prometheus", "--config.file=" + os.path.join(root, "prometheus.yml"),
             "--storage.tsdb.path=" + os.path.join(root, "prometheus-data"),
             "--web.listen-address=127.0.0.1:%d" % prometheus_port, "--rules.alert.resend-delay=1s"],
            os.path.join(root, "prometheus.log"), cwd=root)

        feeder = MetricsFeeder(devices, args.metrics_period)
        feeder.start()
        wait_for("Alertmanager ready",
                 lambda: urllib.request.urlopen("http://127.0.0.1:%d/-/ready" % alertmanager_port, timeout=2)
                 .status == 200, 60, feeder)
        wait_for("Prometheus scrapes all %d devices" % len(devices),
                 lambda: len(query(prometheus_port, 'up{job="node"} == 1')) == len(devices), 90, feeder)
        # Every daemon and the GUI passed their first checks everywhere.
        programs = len(devices) * (len(DAEMONS) + 1)
        wait_for("every program passed on every device",
                 lambda: len(query(prometheus_port, 'tendwell_program_state{state="passed"} == 1')) == programs,
                 120, feeder)
        firing = query(prometheus_port, 'ALERTS{alertstate="firing"}')
        if firing:
            raise Failure("alerts fire on a healthy fleet: %s" % [a["metric"] for a in firing])

        broke = time.monotonic()
        victim = devices[6]
        Processes.stop(victim.sleepers["betad"])
        log("%s: betad killed for good" % victim.name)
        stopped = devices[2]
        status = stopped.stop_service()
        log("%s: tendwell stopped (exit status %s)" % (stopped.name, status))

        down = wait_for("TendwellDaemonDown for betad on device07 at the webhook",
                        lambda: find_alert(webhook, "firing", "TendwellDaemonDown", victim.name, "betad", broke),
                        args.alert_timeout, feeder)
        wait_for("TendwellSupervisorDown for device03 at the webhook",
                 lambda: find_alert(webhook, "firing", "TendwellSupervisorDown", stopped.name, None, broke),
                 args.alert_timeout, feeder)
        labels, annotations = down
        for text in (annotations.get("summary", ""), annotations.get("description", "")):
            if victim.name not in text or "betad" not in text:
                raise Failure("the alert's text does not name device and program: %r" % text)
        if labels.get("severity") != "critical":
            raise Failure("TendwellDaemonDown without severity critical: %s" % labels)
        others = sorted({(labels.get("alertname"), labels.get("instance"))
                         for _, status_, labels, _ in webhook.received()
                         if status_ == "firing" and labels.get("instance") not in (victim.name, stopped.name)})
        if others:
            raise Failure("alerts for devices nothing happened to: %s" % others)

        if args.bench:
            measure(args, root, prometheus, prometheus_port, devices, feeder, processes)

        mended = time.monotonic()
        victim.start_sleeper("betad", os.path.join(victim.root, "work/run/daemons/betad.pid"))
        stopped.start_service()
        log("mended: betad on %s running again, tendwell on %s started again" % (victim.name, stopped.name))
        wait_for("TendwellDaemonDown resolved",
                 lambda: find_alert(webhook, "resolved", "TendwellDaemonDown", victim.name, "betad", mended),
                 args.alert_timeout, feeder)
        wait_for("TendwellSupervisorDown resolved",
                 lambda: find_alert(webhook, "resolved", "TendwellSupervisorDown", stopped.name, None, mended),
                 args.alert_timeout, feeder)
        log("passed: %d metrics rounds written" % feeder.rounds)
        return 0
    finally:
        if feeder is not None:
            feeder.halt.set()
            feeder.join(60)
        processes.stop_all()
        for device in devices:
            try:
                os.remove(device.lock_file())
            except FileNotFoundError:
                pass
        webhook.shutdown()
        webhook.server_close()


def scalar(port, promql):
    result = query(port, promql)
    return float(result[0]["value"][1]) if result else 0.0


def own_metrics(port):
    """A Prometheus' own samples, from its /metrics (it does not scrape itself
    here), each family's samples summed over their labels."""
    values = {}
    with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % port, timeout=5) as response:
        for line in response.read().decode().splitlines():
            if line and not line.startswith("#"):
                series, _, value = line.rpartition(" ")
                name = series.partition("{")[0]
                values[name] = values.get(name, 0.0) + float(value)
    return values


def idle_prometheus_heap(root, processes):
    """The heap of a Prometheus that scrapes nothing: the floor under the fleet's."""
    port = free_port()
    config = os.path.join(root, "idle.yml")
    with open(config, "w") as f:
        f.write("global:\n  scrape_interval: 1s\n")
    idle = processes.start(["prometheus", "--config.file=" + config,
                            "--storage.tsdb.path=" + os.path.join(root, "idle-data"),
                            "--web.listen-address=127.0.0.1:%d" % port], os.path.join(root, "idle.log"), cwd=root)
    try:
        wait_for("idle Prometheus answers", lambda: own_metrics(port), 60)
        time.sleep(10)
        return own_metrics(port)["go_memstats_heap_inuse_bytes"], rss_bytes(idle.pid)
    finally:
        Processes.stop(idle)


def measure(args, root, prometheus, port, devices, feeder, processes):
    """Prometheus' cost for this fleet, scaled to 1,000 devices.

    Memory: the heap in use (and the resident size) of the fleet's Prometheus
    less that of a Prometheus that scrapes nothing, per device. Storage: the
    bytes the head's write-ahead log grew by over the measured window, per
    sample appended; the compacted blocks of two hours and more hold less, so
    the figure per day is an upper bound.
    """
    wal = os.path.join(root, "prometheus-data", "wal")
    appended0 = own_metrics(port)["prometheus_tsdb_head_samples_appended_total"]
    wal0 = directory_bytes(wal)
    began = time.monotonic()
    time.sleep(args.bench_seconds)
    own = own_metrics(port)
    appended = own["prometheus_tsdb_head_samples_appended_total"] - appended0
    wal_growth = directory_bytes(wal) - wal0
    window = time.monotonic() - began
    n = len(devices)
    tendwell_series = scalar(port, 'count({__name__=~"tendwell_.*"})')
    all_series = scalar(port, 'sum(scrape_samples_scraped{job="node"})')
    head_series = own["prometheus_tsdb_head_series"]
    heap = own["go_memstats_heap_inuse_bytes"]
    rss = rss_bytes(prometheus.pid)
    idle_heap, idle_rss = idle_prometheus_heap(root, processes)
    bytes_per_sample = wal_growth / appended if appended else None
    per_device_heap = (heap - idle_heap) / n
    per_device_rss = (rss - idle_rss) / n
    scale = 1000.0 / n
    report = {
        "devices": n,
        "programsPerDevice": len(DAEMONS) + 1,
        "windowSeconds": round(window, 1),
        "tendwellSeriesPerDevice": tendwell_series / n,
        "seriesPerDeviceWithExporter": all_series / n,
        "headSeries": head_series,
        "prometheusHeapInuseBytes": heap,
        "idlePrometheusHeapInuseBytes": idle_heap,
        "prometheusRssBytes": rss,
        "idlePrometheusRssBytes": idle_rss,
        "heapBytesPerDevice": per_device_heap,
        "rssBytesPerDevice": per_device_rss,
        "heapBytesPerSeries": (heap - idle_heap) / head_series if head_series else None,
        "samplesAppended": appended,
        "walBytesPerSample": bytes_per_sample,
        "per1000Devices": {
            "series": all_series * scale,
            "heapInuseBytes": idle_heap + per_device_heap * 1000,
            "rssBytes": idle_rss + per_device_rss * 1000,
            "walBytesPerDayAt15sScrape": bytes_per_sample * all_series * scale * 86400 / 15 if bytes_per_sample else None,
            "walBytesPerDayAt60sScrape": bytes_per_sample * all_series * scale * 86400 / 60 if bytes_per_sample else None,
        },
    }
    print("FLEET-BENCH " + json.dumps(report, indent=1), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the build directory (service/tendwell, tendwellctl/tendwellctl)")
    parser.add_argument("--rules", required=True, help="the shipped rules file")
    parser.add_argument("--root-parent", help="where the fleet's directory goes (default: the build directory)")
    parser.add_argument("--devices", type=int, default=20)
    parser.add_argument("--speed", type=int, default=10, help="how much faster the devices' clocks run")
    parser.add_argument("--daemons", type=int, default=2, help="daemons on each device (at least 2), besides the GUI")
    parser.add_argument("--metrics-period", type=float, default=2.0, help="real seconds between metrics rounds")
    parser.add_argument("--alert-timeout", type=float, default=120.0, help="real seconds to wait for each alert")
    parser.add_argument("--keep", action="store_true", help="keep the fleet's directory")
    parser.add_argument("--bench", action="store_true", help="also measure Prometheus' memory and storage")
    parser.add_argument("--bench-seconds", type=float, default=60.0)
    args = parser.parse_args()
    if args.devices < 7:
        parser.error("at least 7 devices: the test breaks devices 3 and 7")
    if args.daemons < 2:
        parser.error("at least 2 daemons: the test kills betad")
    DAEMONS.extend("sensor%02dd" % i for i in range(len(DAEMONS) + 1, args.daemons + 1))
    missing = [p for p in ("prometheus", "prometheus-alertmanager", "prometheus-node-exporter")
               if shutil.which(p) is None]
    if not os.path.exists(FAKETIME_LIB):
        missing.append(FAKETIME_LIB)
    for binary in ("service/tendwell", "tendwellctl/tendwellctl"):
        if not os.access(os.path.join(args.build, binary), os.X_OK):
            print("fleet: %s not built in %s" % (binary, args.build), file=sys.stderr)
            return 1
    if missing:
        print("fleet: skipped, missing: %s (Debian packages prometheus, prometheus-alertmanager, "
              "prometheus-node-exporter, faketime)" % ", ".join(missing))
        return 77
    root = tempfile.mkdtemp(prefix="fleet-", dir=args.root_parent or args.build)
    log("fleet directory %s" % root)
    try:
        return run(args, root)
    except Failure as failure:
        log("FAILED: %s" % failure)
        return 1
    finally:
        if args.keep:
            log("kept %s" % root)
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
