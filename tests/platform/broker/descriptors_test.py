#!/usr/bin/env python3
"""hvod out of descriptors: started with room for 64, it is sent 200
connections by root (whom no cap holds back). It must not spin while the
listening socket stays readable, must say so in its log, and must answer
again once the connections close.

    descriptors_test.py BUILD    as root, inside tests/ns-run.sh
"""
import json
import os
import resource
import socket
import subprocess
import sys
import tempfile
import time

SOCKET = "/usr/local/Vantrel/hvo/var/hvodsocket"
# How long what will come is waited for; a passing run never waits it out.
LEAST_WAIT = 120


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def ping(hvoctl):
    return subprocess.run([hvoctl, "ping", "--wait", str(LEAST_WAIT)], stdout=subprocess.DEVNULL).returncode == 0


def main():
    build = sys.argv[1]
    hvoctl = os.path.join(build, "hvoctl/hvoctl")
    work = tempfile.mkdtemp(prefix="ward-fds.")
    log = os.path.join(work, "hvod.jsonl")

    def few_descriptors():
        resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))

    hub = subprocess.Popen([os.path.join(build, "platform/broker/hvod"), "--log", log, "--health-interval", "0"],
                           preexec_fn=few_descriptors)
    failures = []
    try:
        if not ping(hvoctl):
            failures.append("hvod does not answer at start")
        held = []
        for _ in range(200):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.settimeout(2)
            try:
                s.connect(SOCKET)
                held.append(s)
            except OSError:
                s.close()
        time.sleep(0.5)
        before = cpu_seconds(hub.pid)
        time.sleep(2)
        spent = cpu_seconds(hub.pid) - before
        # Under AddressSanitizer hvod used 0.00 s here (below one clock tick,
        # 0.01 s) in four runs at load 11 to 18 on 8 cores: 0.3 s is thirty
        # ticks. A busy loop would take all the CPU it gets, 0.6 s or more
        # with a third of a core.
        if spent > 0.3:
            failures.append("hvod used %.2f s of CPU in 2 s while out of descriptors" % spent)
        events = [json.loads(l)["message"] for l in open(log, "rb").read().decode("ascii").splitlines()]
        if "connection refused: hvod is out of descriptors" not in events:
            failures.append("no 'out of descriptors' event in the log")
        for s in held:
            s.close()
        if not ping(hvoctl):
            failures.append("hvod does not answer once the connections closed")
        if hub.poll() is not None:
            failures.append("hvod ended with %d" % hub.returncode)
    finally:
        hub.terminate()
        hub.wait(LEAST_WAIT)
        subprocess.run(["rm", "-rf", work])
    for f in failures:
        print("FAILED " + f)
    if not failures:
        print("passed: %d connections held, hvod idle (%.2f s of CPU in 2 s) and answering again"
              % (len(held), spent))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
