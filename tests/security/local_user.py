#!/usr/bin/env python3
"""What a local user (uid 65534, no groups) can do to the system through the
real hvod, appwardd and wardhost, one scenario per row of CASES, each in a
private namespace. The firewall service's rows are in
FirewallSecurityTest.cpp.

  local_user.py CASE BUILD    as root: runs the case in tests/ns-run.sh
Cases: %s. Exit 0 when every check held; 1 with the first failed check."""
import grp
import json
import os
import select
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests/daemon/main"))
sys.path.insert(0, os.path.join(SOURCE, "tests/panes/e2e"))
import wardsys  # noqa: E402
from wardsys import Failure, HUB_SOCKET, PID_FILE, TRACE_FILE, check, check_true, wait_for  # noqa: E402
import pane_e2e  # noqa: E402
from pane_e2e import Pane, launch, slot  # noqa: E402

ATTACKER = os.path.join(HERE, "attacker.py")
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
HEADER = "22 serialization::archive 18"
# A ReporterData archive (sender 3) around an alert for /opt/x/app, and one
# around a notification for Mail, as the daemon writes them.
ALERT = HEADER + " 0 0 3 32 %d %s" % ((lambda a: (len(a), a))(
    HEADER + " 0 0 10 /opt/x/app 100 3 8080 117571776 1 60 77 0 1"))
NOTIFICATION = HEADER + " 0 0 3 31 %d %s" % ((lambda a: (len(a), a))(
    HEADER + " 0 0 22 /Applications/Mail.app 103 2 0 0 1 0 5 0 0"))


def as_nobody(s, *argv, timeout=600):
    """Runs argv as uid 65534: (exit status, standard output)."""
    r = subprocess.run(NOBODY + [str(a) for a in argv], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    return r.returncode, r.stdout.decode("utf-8", "replace")


def attacker(s, *args):
    """The attacking client as uid 65534, started; its process."""
    out = open(os.path.join(s.work, "attacker.out"), "ab")
    return subprocess.Popen(NOBODY + ["/usr/bin/python3", ATTACKER] + [str(a) for a in args],
                            stdout=subprocess.PIPE, stderr=out)


def write(s, name, text):
    path = os.path.join(s.work, name)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(s.work, 0o755)
    os.chmod(path, 0o644)
    return path


# An answer beside another user's flood or held frames is bounded by ten
# times the slowest of three without them in the same run (a busy machine
# slows both alike), and by no less than LEAST_BOUND: ten times root's 20004
# without them under the sanitizers (0.5 to 0.95 s, at load 19).
LEAST_BOUND = 10.0


def answer_bound(send, what):
    """The bound for `send` (a function answering (exit status, seconds))
    once the flood begins; checks the three answers without it."""
    tries = [send() for _ in range(3)]
    check([rc for rc, _ in tries], [0] * 3, "%s (%s)" % (what, ", ".join("%.2f s" % took for _, took in tries)))
    return max(LEAST_BOUND, 10 * max(took for _, took in tries))


def root_send(s, cmd, payload=None):
    """hvoctl send --to 3 as root, with the text of the file `payload`:
    (exit status, seconds taken)."""
    began = time.monotonic()
    extra = ["--payload-text", payload] if payload else []
    r = s.hvoctl_send(3, cmd, *extra)
    return r.returncode, time.monotonic() - began


class Locker:
    """attacker.py locks PATH... as uid 65534: the lines it printed so far."""

    def __init__(self, *paths):
        self.lines = []
        self.proc = subprocess.Popen(NOBODY + ["/usr/bin/python3", ATTACKER, "locks"] + list(paths),
                                     stdout=subprocess.PIPE)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        wait_for("uid 65534's opens", lambda: "opened" in self.lines, 30)

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.decode().strip())

    def said(self, word):
        return [l.split()[1] for l in self.lines if l.split()[:1] == [word]]

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.reader.join()


# ---- item: the host acts only on the daemon's alerts, notifications and
# recent events ----------------------------------------------------------------

def host(s):
    """Forged alert, notification and recent event ignored, the real ones
    shown; 5,000 forged alerts right after the real one leave the user's
    answer reaching the daemon."""
    s = Pane.of(s)
    prompted, denied = s.programs("Prompted", "Denied")
    pane_e2e.start(s, 3, 60)
    flooded = os.path.join(s.work, "flooded")
    proc, rec = s.host("host", [pane_e2e.wait_line("alert"), "wait file 300 " + flooded, "choose 2", "click once",
                                pane_e2e.wait_line("notification"), "sleep 1", "quit"])
    alert = write(s, "alert.txt", ALERT)
    note = write(s, "note.txt", NOTIFICATION)
    for cmd, payload in ((60001, alert), (60000, note)):
        rc, _ = as_nobody(s, s.path("hvoctl"), "send", "--to", "102", "--cmd", str(cmd), "--payload-text", payload,
                          "--timeout", wardsys.least())
        check(rc, 1, "a forged %d from uid 65534 is answered as not taken" % cmd)
    ignored = wait_for("the forged ones recorded", lambda: len(s.events(rec, "ignored")) >= 2 and
                       s.events(rec, "ignored"), 20)
    check([(e["command"], e["uid"]) for e in ignored], [(60001, 65534), (60000, 65534)],
          "wardhost ignores uid 65534's alert and notification")
    check(s.events(rec, "AddAlert", "AddNotification"), [], "neither is shown")

    answers = {}
    sender = threading.Thread(target=lambda: answers.update(s.send([launch(7001, 701, prompted)], wait=400)))
    sender.start()
    wait_for("the real alert", lambda: s.events(rec, "AddAlert"), 30)
    flood = attacker(s, "commands", 102, 60001, 5000, alert)
    out, _ = flood.communicate(timeout=400)
    check(out.decode().splitlines()[:1], ["sent 5000"], "uid 65534 sent 5,000 forged alerts")
    open(flooded, "w").close()
    sender.join(400)
    check(answers, {701: (2, 2)}, "the user's answer (deny, once) reaches the daemon and kextsim")
    check(s.events(rec, "AddAlert"), [slot("AddAlert")], "only the daemon's alert was shown")

    # A real notification and recent event, then the same recent event forged.
    s.pref("UnknownAppAction", "int", 2)
    check(s.send([launch(7002, 702, denied)]), {702: (2, 2)}, "denied at once")
    s.finish(proc, 60)
    check([e["module"] for e in s.events(rec, "AddNotification")], [3], "the daemon's notification is shown")
    recent = wait_for("the daemon's recent events in hvod's log",
                      lambda: [r for r in s.hub_records() if r.get("type") == 7 and r.get("sender") == 3], 10)
    shown = len(s.events(rec, "recent"))
    check_true(shown >= 1, "the daemon's recent events are shown (%d)" % shown)
    proc, rec2 = s.host("recent", ["wait file 300 " + flooded + "2", "sleep 2", "quit"])
    forged = write(s, "recent.txt", recent[-1]["message"])
    rc, out = as_nobody(s, "/usr/bin/python3", ATTACKER, "logs", 3, 7, 20000, forged)
    check(rc, 0, "uid 65534 sent 20,000 recent events in module 3's name")
    open(flooded + "2", "w").close()
    s.finish(proc, 60)
    check(s.events(rec2, "recent"), [], "none of them is shown")
    logged = [r for r in s.hub_records() if r.get("type") == 7 and r.get("uid") == 65534][:1]
    check([r["sender"] for r in logged], [-1], "hvod logs them as the sender's own (-1), not module 3's")


# ---- item: one sender's pending requests push out only its own ----------------

def routing(s):
    """320,000 unanswered 1010 commands from uid 65534 leave root's 20004
    answered."""
    s.start_hub()
    s.start_kextsim()
    s.start_daemon()
    count = int(os.environ.get("WARD_SEC_FLOOD", "320000"))
    flood = attacker(s, "commands", 3, 1010, count)
    check(flood.stdout.readline().decode().strip(), "sent %d" % count, "uid 65534 sent %d commands of 1010" % count)
    rc, took = root_send(s, 20004)
    check(rc, 0, "root's 20004 is answered")
    flood.communicate(timeout=400)
    rc, took = root_send(s, 20004)
    check(rc, 0, "and again once the flood is over")
    dropped = [r for r in s.hub_records() if "unmatched reply dropped: command 20004" in r["message"]]
    check(dropped, [], "no reply of root's dropped")


# ---- item: appwardd serves callers in turn -------------------------------------

def queue(s):
    """16,000 x 20008 from uid 65534 with a 2,000-rule profile: root's 20004
    answered in its turn (answer_bound)."""
    fx = s.fixtures(s.private("fx"))
    os.makedirs("/opt/sec", exist_ok=True)
    programs = ["/opt/sec/app%04d" % i for i in range(2000)]
    with open(os.path.join(fx, "U"), "rb") as f:
        body = f.read()
    # One fingerprint each: the index after the Mach-O's bytes.
    for i, p in enumerate(programs):
        with open(p, "wb") as f:
            f.write(body + b"%08d" % i)
        os.chmod(p, 0o755)
    s.profile(*[p + ":1:2" for p in programs])
    s.start_hub()
    s.start_kextsim()
    s.start_daemon()
    bound = answer_bound(lambda: root_send(s, 20004), "root's 20004 is answered before the flood")
    flood = attacker(s, "commands", 3, 20008, 16000)
    check(flood.stdout.readline().decode().strip(), "sent 16000", "uid 65534 sent 16,000 commands of 20008")
    rc, took = root_send(s, 20004)
    check(rc, 0, "root's 20004 is answered")
    check_true(took < bound, "within %g s (%.2f s)" % (bound, took))
    result = json.loads(flood.communicate(timeout=600)[0].decode().splitlines()[-1])
    print("uid 65534's flood: %r" % result, flush=True)
    check_true(result["replies"] - result["ok"] > 0, "those over its share fail at once (%d served)" % result["ok"])
    rc, took = root_send(s, 20004)
    check(rc, 0, "root's 20004 is answered once the flood is over")


# ---- item: root's records keep their own budget ------------------------------

def audit(s):
    """A root record (the daemon's denial) survives 1 GiB of non-root LOG
    frames in hvod's root file; the shared log loses it."""
    s.pref("UnknownAppAction", "int", 2)
    fx = s.fixtures(s.private("fx"))
    # No module 102: the records would only be passed on to it.
    s.start("hvod", "--log", s.hub_log, "--health-interval", "0")
    wait_for("hvod", lambda: os.path.exists(HUB_SOCKET))
    s.start_kextsim()
    s.start_daemon()
    program = os.path.join(fx, "U")
    check(s.send([launch(7101, 711, program)]), {711: (2, 2)}, "the daemon denies U")
    denial = pane_e2e.UNKNOWN_DENY % program
    wait_for("the denial in hvod's log", lambda: s.log_messages(denial), 10)
    # 256 records of 1 Mi characters: 4 MiB frames, 1 GiB in all.
    rc, out = as_nobody(s, "/usr/bin/python3", ATTACKER, "logs", 3, 1, 256, "--chars", 1 << 20)
    check(rc, 0, "uid 65534 sent its records")
    check(json.loads(out)["bytes"] >= 1 << 30, True, "1 GiB of LOG frames")
    shared = wardsys.read(s.hub_log) + wardsys.read(s.hub_log + ".1")
    check(denial in shared, False, "the shared log rotated the denial away")
    own = wardsys.read(s.hub_log + ".root") + wardsys.read(s.hub_log + ".root.1")
    check_true(denial in own, "root's own log keeps the denial")
    check("\"uid\":65534" in own, False, "and holds nothing of uid 65534's")


# ---- item: what one or two users' frames cost root in hvod --------------------

def sanitized():
    return bool(os.environ.get("WARD_SANITIZED"))


def flood(s):
    """A 20 s flood of small no-route commands on 64 connections of uid
    65534: root's 20004 answered all the while (answer_bound)."""
    s.start_hub()
    s.start_kextsim()
    s.start_daemon()
    bound = answer_bound(lambda: root_send(s, 20004), "root's 20004 is answered before the flood")
    f = attacker(s, "flood", 999, 20, 64)
    check(f.stdout.readline().decode().strip(), "flooding", "uid 65534 floods on 64 connections")
    began = time.monotonic()
    tries = []
    while time.monotonic() - began < 15 and f.poll() is None:
        tries.append(root_send(s, 20004))
    check_true(len(tries) >= 3, "root sent 20004 during the flood (%d times)" % len(tries))
    check([rc for rc, _ in tries], [0] * len(tries), "each answered")
    slowest = max(took for _, took in tries)
    check_true(slowest < bound, "each within %g s (slowest %.2f s)" % (bound, slowest))
    result = json.loads(f.communicate(timeout=120)[0].decode().splitlines()[-1])
    print("uid 65534's flood: %r" % result, flush=True)
    check_true(result["sent"] >= 64 * 1024, "the flood sent at least a batch on each connection")


def health(s):
    """2,000 health requests of uid 65534, each answered, add no line to
    root's own log; the shared log has the answers."""
    s.start_hub()
    s.start_kextsim()
    s.start_daemon()
    roots = s.hub_log + ".root"
    before = wardsys.read(roots)
    rc, out = as_nobody(s, "/usr/bin/python3", ATTACKER, "health", 3, 2000)
    check(rc, 0, "uid 65534 asked 2,000 times")
    check(json.loads(out)["answered"], 2000, "every request answered")
    after = wardsys.read(roots)
    check_true(after.startswith(before), "root's own log only grew")
    check(sum("health answer" in line for line in after[len(before):].splitlines()), 0,
          "no health answer in root's own log")
    check_true(any("health answer" in r["message"] for r in s.hub_records()), "the shared log has them")


def held_frames(s):
    """Two uids (65534 and 65533), each with 3 connections holding all but
    the last byte of a 64 MiB frame: an administrator's 20004 and another
    user's ping answered (answer_bound); the frames are dropped."""
    s.start_hub()
    s.start_kextsim()
    s.start_daemon()
    s.run("prefsctl", "set", "com.vantrel.zrm.hvo", "AdministratorsGroup", "-string", "staff")
    staff = grp.getgrnam("staff").gr_gid
    admin = ["setpriv", "--reuid=65532", "--regid=%d" % staff, "--groups=%d" % staff, s.path("hvoctl"), "send",
             "--to", "3", "--cmd", "20004", "--timeout", wardsys.least()]
    user = ["setpriv", "--reuid=65531", "--regid=65531", "--clear-groups", s.path("hvoctl"), "ping"]

    def timed(argv):
        began = time.monotonic()
        r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=2 * wardsys.LEAST_WAIT)
        return r.returncode, time.monotonic() - began
    bound = max(answer_bound(lambda: timed(argv), "without held frames, %s is answered" % what)
                for argv, what in ((admin, "the administrator's 20004"), (user, "the user's ping")))
    holders = []
    for uid in (65534, 65533):
        argv = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups", "/usr/bin/python3", ATTACKER,
                "hold", str(64 << 20), "3"]
        holders.append(subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE))
    try:
        for uid, h in zip((65534, 65533), holders):
            held = json.loads(h.stdout.readline().decode())["held"]
            check_true(held >= (64 << 20) - 1, "uid %d has its frames taken in (%d bytes)" % (uid, held))
        rc, took = timed(admin)
        check(rc, 0, "an administrator's 20004 is answered")
        check_true(took < bound, "within %g s (%.2f s)" % (bound, took))
        rc, took = timed(user)
        check(rc, 0, "another user's ping is answered")
        check_true(took < bound, "within %g s (%.2f s)" % (bound, took))
        def dropped():
            return {r["uid"] for r in s.hub_records() if "bad frame: nothing of it came" in r["message"]}
        wait_for("the unfinished frames dropped", lambda: dropped() == {65534, 65533}, 60)
        check(dropped(), {65534, 65533}, "both uids' unfinished frames were dropped")
    finally:
        for h in holders:
            h.stdin.close()
            h.wait(wardsys.LEAST_WAIT)


def long_records(s):
    """Four LOG frames of 16,000,000 x U+10FFFF from uid 65534: hvod stays
    under 200 MB and each log file within the limit (64 MiB)."""
    s.start_hub()
    rc, out = as_nobody(s, "/usr/bin/python3", ATTACKER, "logs", -1, 1, 4, "--nonbmp", 16000000)
    check(rc, 0, "uid 65534 sent its records")
    check(json.loads(out)["bytes"] >= 4 * 64000000, True, "four 64 MB frames")
    hub = s.procs["hvod"][0]
    # AddressSanitizer keeps freed memory in quarantine: no budget there.
    if not sanitized():
        status = wardsys.read("/proc/%d/status" % hub.pid)
        peak = int([l.split()[1] for l in status.splitlines() if l.startswith("VmHWM:")][0])
        check_true(peak < 200 * 1000, "hvod's peak under 200 MB (%d kB)" % peak)
    for f in ("", ".1", ".root", ".root.1"):
        path = s.hub_log + f
        size = os.path.getsize(path) if os.path.exists(path) else 0
        check_true(size <= 64 << 20, "%s within the limit (%d bytes)" % (os.path.basename(path), size))
    records = [r for r in s.hub_records() if r.get("kind") == "log" and r.get("uid") == 65534]
    check(len(records), 4, "four records in the shared log")
    check_true(all(r["message"].startswith("\U0010ffff") and r["cut"] > 0 for r in records),
               "each cut, its kept part as sent")
    rc, took = root_send(s, 1003)
    check(rc, 2, "hvod still routes (no module 3: no route)")


# ---- item: hvod's log path --------------------------------------------------

def hub_log(s):
    """A FIFO (with and without a reader), a symbolic link or a link to a FIFO
    at hvod's log path: hvod starts, serves, writes nothing there and ends on
    SIGTERM."""
    def fifo(path):
        os.mkfifo(path)

    def fifo_read(path):
        os.mkfifo(path)
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        return fd

    def link(path):
        write(s, "target", "")
        os.symlink(os.path.join(s.work, "target"), path)

    def link_fifo(path):
        os.mkfifo(os.path.join(s.work, "fifo-target"))
        os.symlink(os.path.join(s.work, "fifo-target"), path)

    cases = [("a FIFO", fifo), ("a FIFO with a reader", fifo_read), ("a symbolic link", link),
             ("a link to a FIFO", link_fifo)]
    for name, make in cases:
        for f in ("log", "target", "fifo-target"):
            p = os.path.join(s.work, f)
            if os.path.lexists(p):
                os.unlink(p)
        log = os.path.join(s.work, "log")
        held = make(log)
        hub = subprocess.Popen([s.path("hvod"), "--log", log, "--health-interval", "0"],
                               stderr=subprocess.PIPE)
        try:
            r = s.run("hvoctl", "ping", "--wait", wardsys.least(), check=False, wait=wardsys.LEAST_WAIT)
            check(r.returncode, 0, "%s: hvod answers" % name)
            check(s.hvoctl_send(3, 1003).returncode,
                  2, "%s: hvod routes (no module 3: no route)" % name)
            hub.send_signal(signal.SIGTERM)
            check(hub.wait(wardsys.LEAST_WAIT), 0, "%s: SIGTERM ends hvod with 0" % name)
        finally:
            if hub.poll() is None:
                hub.kill()
                hub.wait()
        check(b"not a regular file" in hub.stderr.read(), True, "%s: hvod says it writes no log there" % name)
        if held is not None:
            check(os.read(held, 4096), b"", "%s: nothing was written into it" % name)
            os.close(held)
        check(wardsys.read(os.path.join(s.work, "target")), "", "%s: nothing written through it" % name)


# ---- smaller ones -----------------------------------------------------------------

def pid_file(s):
    """appwardd's PID file: not a regular file, or a link, ends start-up
    with a non-zero status; another instance holding it, with 0. A link at
    the trace file is not written through."""
    s.start_hub()
    s.start_kextsim()
    target = write(s, "target", "")

    def instance(path):
        return s.start_daemon()

    cases = [
        ("a FIFO", lambda p: os.mkfifo(p), 1),
        ("a folder", lambda p: os.mkdir(p), 1),
        ("a device", lambda p: os.mknod(p, 0o600 | 0o020000, os.makedev(1, 3)), 1),
        ("a symbolic link", lambda p: os.symlink(target, p), 1),
        ("held by another instance", instance, 0),
    ]
    for name, make, status in cases:
        if os.path.isdir(PID_FILE) and not os.path.islink(PID_FILE):
            os.rmdir(PID_FILE)
        elif os.path.lexists(PID_FILE):
            os.unlink(PID_FILE)
        held = make(PID_FILE)
        daemon = s.start_daemon(wait_registered=False)
        check(daemon.wait(wardsys.LEAST_WAIT), status, "a PID file that is %s: exit %d" % (name, status))
        if held is not None:
            held.kill()
            held.wait()
    check(wardsys.read(target), "", "nothing written through the link")
    if os.path.lexists(PID_FILE):
        os.unlink(PID_FILE)

    # The trace file as a link: the daemon runs, and writes nothing there.
    s.trace_flags(appCtrlvalue=4)
    if os.path.lexists(TRACE_FILE):
        os.unlink(TRACE_FILE)
    os.symlink(target, TRACE_FILE)
    daemon = s.start_daemon()
    check(s.terminate(daemon), 0, "a link at the trace file: the daemon runs and stops with 0")
    check(wardsys.read(target), "", "no trace line written through the link")


# ---- item: no user holds root up with a lock -------------------------------

def earlier_file(path, text=""):
    """`path` as an earlier version left it: root's, 0644."""
    if os.path.lexists(path):
        os.unlink(path)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o644)


def lock_files(s):
    """uid 65534's read lock on the preference store's lock file (left 0644
    by an earlier version and opened then, or as the store makes it) holds
    up neither root's 20007 nor prefsctl set (each done while the user's
    lock stays) nor a launch; SIGTERM still ends appwardd."""
    fx = s.fixtures(s.private("fx"))
    lock = "/usr/local/Vantrel/preferences/%s.plist.lock" % wardsys.DOMAIN
    s.pref("UnknownAppAction", "int", 1)
    s.start_hub()
    s.start_kextsim()
    daemon = s.start_daemon()
    rows = [("left 0644 by an earlier version", True, "held"), ("as the store makes it", False, "refused")]
    for i, (name, earlier, got) in enumerate(rows):
        if earlier:
            earlier_file(lock)
        user = Locker(lock)
        try:
            wait_for("uid 65534's lock", lambda: user.said(got), 30)
            check(user.said(got), [lock], "%s: uid 65534's read lock %s" % (name, got))
            payload = write(s, "exclusions%d.txt" % i, "%s 0 0 1 0 %d %s" % (HEADER, len("/opt/x%d" % i), "/opt/x%d" % i))
            # A lock that held root up would hold it until user.stop().
            rc, _ = root_send(s, 20007, payload)
            check(rc, 0, "%s: root's 20007 is answered" % name)
            s.pref("UnknownAppAction", "int", 2 - i)
            check(s.pref_get("UnknownAppAction"), str(2 - i), "%s: prefsctl set stores" % name)
            answers = s.send([launch(7301 + i, 731 + i, os.path.join(fx, "U"))])
            check(list(answers), [731 + i], "%s: a launch is answered" % name)
            check((user.proc.poll(), user.said(got)), (None, [lock]), "%s: all while uid 65534's lock stays" % name)
            mode = os.stat(lock).st_mode & 0o7777
            check(mode, 0o600, "%s: the lock file is root's alone" % name)
        finally:
            user.stop()
    check(s.terminate(daemon), 0, "SIGTERM ends appwardd")


def pid_lock(s):
    """After SIGKILL of appwardd with uid 65534's read lock queued on its
    PID file (as the daemon makes it, or left 0644 by an earlier version
    and locked before the start), a new appwardd registers."""
    s.start_hub()
    s.start_kextsim()
    rows = [("as the daemon makes it", False), ("left 0644 by an earlier version", True)]
    for name, earlier in rows:
        if os.path.lexists(PID_FILE):
            os.unlink(PID_FILE)
        user = None
        try:
            if earlier:
                earlier_file(PID_FILE, "1")
                user = Locker(PID_FILE)
                wait_for("uid 65534's lock", lambda: user.said("held"), 30)
            daemon = s.start_daemon()
            if not earlier:
                user = Locker(PID_FILE)
            daemon.kill()
            daemon.wait()
            # Whatever the user could queue is granted once the daemon is gone.
            wait_for("uid 65534's lock or refusal", lambda: user.said("held") or user.said("refused"), 30)
            print("%s: uid 65534 %s" % (name, user.lines), flush=True)
            daemon = s.start_daemon()
            check_true(s.registered(daemon.pid), "%s: a new appwardd registers" % name)
            check(os.stat(PID_FILE).st_mode & 0o7777, 0o600, "%s: the PID file is root's alone" % name)
            check(s.terminate(daemon), 0, "%s: and stops on SIGTERM" % name)
        finally:
            if user is not None:
                user.stop()


def umask(s):
    """appwardd and hvod started with umask 000, the trace on, make no file
    another user can write (the trace and the hub's logs are root's alone);
    fwservice --record writes nothing through a link."""
    fx = s.fixtures(s.private("fx"))
    s.trace_flags(appCtrlvalue=4)
    no_umask = ["/bin/sh", "-c", 'umask 000; exec "$0" "$@"']
    s.start_hub(prefix=no_umask)
    s.start_kextsim()
    daemon = s.start_daemon(prefix=no_umask)
    payload = write(s, "exclusions.txt", "%s 0 0 1 0 6 /opt/y" % HEADER)
    check(root_send(s, 20007, payload)[0], 0, "20007 stores a preference")
    check(list(s.send([launch(7401, 741, os.path.join(fx, "U"))])), [741], "a launch is answered")
    check(s.terminate(daemon), 0, "appwardd stops on SIGTERM")
    writable = []
    for folder, dirs, files in os.walk("/usr/local/Vantrel"):
        for name in dirs + files:
            st = os.lstat(os.path.join(folder, name))
            # Group write counts for a group other than root's (the profile
            # is 0660 by design).
            others = st.st_mode & 0o002 or (st.st_mode & 0o020 and st.st_gid != 0)
            if (stat.S_ISREG(st.st_mode) or stat.S_ISDIR(st.st_mode)) and others:
                writable.append((os.path.join(folder, name), oct(st.st_mode & 0o7777)))
    check(writable, [], "no file or folder another user (not in root's group) can write")
    check(os.stat(TRACE_FILE).st_mode & 0o7777, 0o600, "the trace is root's alone")
    for log in (s.hub_log, s.hub_log + ".root"):
        check(os.stat(log).st_mode & 0o7777, 0o600, "%s is root's alone" % os.path.basename(log))

    target = write(s, "record-target", "")
    link = os.path.join(s.work, "record-link")
    os.symlink(target, link)
    r = subprocess.run([s.path("fwservice"), "--record", link], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=wardsys.LEAST_WAIT)
    check(r.returncode, 2, "fwservice refuses a record file that is a link")
    check(wardsys.read(target), "", "nothing written through the link")


def refusals(s):
    """A refused command of uid 65534 is answered with the failure and
    recorded in hvod's log with its uid and command; root's own log has
    only the first 10 of uid 65534's records, and keeps root's lines."""
    s.start_hub()
    s.start_kextsim()
    s.start_daemon()
    for cmd in (20005, 20000, 20007, 20010):
        rc, _ = as_nobody(s, s.path("hvoctl"), "send", "--to", "3", "--cmd", str(cmd), "--timeout", wardsys.least())
        check(rc, 1, "%d from uid 65534: the failure reply" % cmd)
        line = "command %d refused: uid 65534 is not an administrator" % cmd
        rows = wait_for(line, lambda: s.log_messages(line), 10)
        check([(r["sender"], r["uid"]) for r in rows], [(3, 0)], "hvod's log records it, as module 3's")
    roots = s.hub_log + ".root"
    check_true("command 20005 refused" in wardsys.read(roots), "in root's own log too")
    before = wardsys.read(roots)
    rc, out = as_nobody(s, "/usr/bin/python3", ATTACKER, "commands", 3, 20005, 200)
    check(rc, 0, "uid 65534 sent 200 more commands of 20005")
    check(json.loads(out.splitlines()[-1])["replies"], 200, "each answered with the failure")

    def users(records):
        return [r["message"] for r in records if r.get("kind") == "msg" and "uid 65534" in r["message"]]

    shared = users(s.hub_records())
    own = users(json.loads(line) for line in wardsys.read(roots).splitlines())
    check_true(len(shared) >= 20, "the shared log has a minute's burst of them (%d)" % len(shared))
    check(own, shared[:10], "root's own log has uid 65534's share, its first 10, and no more")
    after = wardsys.read(roots)
    check_true(after.startswith(before) and "registered module 3" in after, "root's own lines stay")


# ---- item: root's periodic health check stays root's -------------------------

def slow_health_module(module, stop):
    """Root's module `module` answering each health check after 0.5 s, as
    a module busy with its check does: a user asking back to back keeps a
    check of theirs pending nearly all the time."""
    def frame(kind, body):
        return struct.pack("<I", len(body) + 1) + bytes([kind]) + body
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(HUB_SOCKET)
    sock.sendall(frame(1, struct.pack("<iB", module, 2)))  # HELLO, HAS_HEALTH
    data = b""
    while not stop.is_set():
        if not select.select([sock], [], [], 0.1)[0]:
            continue
        more = sock.recv(65536)
        if not more:
            return
        data += more
        while len(data) >= 4 and len(data) >= 4 + struct.unpack_from("<I", data)[0]:
            n = struct.unpack_from("<I", data)[0]
            body, data = data[4:4 + n], data[4 + n:]
            if body[:1] == bytes([5]):  # HEALTH_POKE: answer it, true
                time.sleep(0.5)
                sock.sendall(frame(6, body[1:5] + b"\x01"))


def periodic_health(s):
    """uid 65534 asking the health of a root module (one that takes 0.5 s
    to answer) back to back for 10 s beside hvod --health-interval 1:
    root's periodic answers still reach "hvod.jsonl.root" (before, the
    user's pending request took their place)."""
    s.start("hvod", "--log", s.hub_log, "--health-interval", "1")
    wait_for("hvod", lambda: os.path.exists(HUB_SOCKET))
    stop = threading.Event()
    module = threading.Thread(target=slow_health_module, args=(50, stop))
    module.start()
    try:
        roots = s.hub_log + ".root"
        wait_for("root's periodic answer", lambda: "health answer" in wardsys.read(roots), 30)
        before = wardsys.read(roots)
        asker = attacker(s, "health", 50, 1 << 30)
        began = time.monotonic()
        # The window the answers are counted in, not a bound: a periodic
        # check a second gives about ten.
        time.sleep(10)
        asker.kill()
        asker.wait()
        took = time.monotonic() - began
        after = wardsys.read(roots)
    finally:
        stop.set()
        module.join()
    check_true(after.startswith(before), "root's own log only grew")
    added = [json.loads(line) for line in after[len(before):].splitlines()]
    answers = [r for r in added if r["message"].startswith("health answer")]
    print("root's periodic answers in %.1f s of uid 65534's requests: %d" % (took, len(answers)), flush=True)
    # A check a second, each answered in 0.5 s: half of them leave room
    # for a busy machine.
    check_true(len(answers) >= int(took) // 2, "root's periodic answers go on beside the user's (%d in %.1f s)" %
               (len(answers), took))
    user = [r for r in s.hub_records() if r["message"].startswith("health answer")]
    check_true(len(user) > len(answers), "the shared log has the user's answers too")


# ---- item: root writes only into files of its own ----------------------------

def open_folder(s, name):
    """A folder anyone can write (1777), as /tmp is; on the namespace's
    tmpfs."""
    path = tempfile.mkdtemp(prefix="ward-%s." % name, dir="/usr/local/Vantrel")
    os.chmod(path, 0o1777)
    return path


def plant(path, text="planted\n"):
    """uid 65534 makes `path`, 0666: its status and its own open file."""
    rc, _ = as_nobody(None, "/usr/bin/python3", "-c",
                      "import os, sys; fd = os.open(sys.argv[1], os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o666); "
                      "os.fchmod(fd, 0o666); os.write(fd, sys.argv[2].encode())", path, text)
    check(rc, 0, "uid 65534 planted %s" % os.path.basename(path))


def planted_files(s):
    """Files uid 65534 planted where root writes (0666, the user's own):
    hvod's log and root's file in a 1777 folder, `fwservice --record`,
    wardhost's record and appwardd's trace are each left as planted, and
    hvod, fwservice and wardhost say they write nothing there."""
    folder = open_folder(s, "open")
    log = os.path.join(folder, "hvod.jsonl")
    for path in (log, log + ".root"):
        plant(path)
    hub = subprocess.Popen([s.path("hvod"), "--log", log, "--health-interval", "0"], stderr=subprocess.PIPE)
    s.procs.setdefault("hvod", []).append(hub)
    wait_for("hvod", lambda: os.path.exists(HUB_SOCKET))
    s.start("hvoctl", "serve", "--as", "102", "--answer", "none")
    wait_for("the reporter", lambda: any(l.split()[:1] == ["102"] for l in s.modules()))
    check(s.terminate(hub), 0, "hvod serves beside the planted logs and stops with 0")
    said = hub.stderr.read().decode()
    for path in (log, log + ".root"):
        check(wardsys.read(path), "planted\n", "%s: nothing of root's written" % os.path.basename(path))
    check_true("%s is not hvod's own file" % log in said, "hvod says it does not write its log")

    s.start_hub()
    record = os.path.join(folder, "fwservice.record")
    plant(record)
    r = subprocess.run([s.path("fwservice"), "--record", record], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=wardsys.LEAST_WAIT)
    check_true(r.returncode != 0, "fwservice refuses the planted record (exit %d)" % r.returncode)
    check(wardsys.read(record), "planted\n", "fwservice wrote nothing there")

    host = os.path.join(s.build, "wardhost/wardhost")
    record = os.path.join(folder, "wardhost.record")
    plant(record)
    script = write(s, "host-script", "")
    r = subprocess.run([host, "--headless", "--record", record, "--script", script], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=wardsys.LEAST_WAIT)
    check(r.returncode, 1, "wardhost refuses the planted record")
    check_true(("cannot write %s" % record).encode() in r.stderr, "and says so")
    check(wardsys.read(record), "planted\n", "wardhost wrote nothing there")

    # The trace: a file of uid 65534's at its path (the folder is root's:
    # left from when it was not, or by an earlier version).
    s.trace_flags(appCtrlvalue=4)
    if os.path.lexists(TRACE_FILE):
        os.unlink(TRACE_FILE)
    with open(TRACE_FILE, "w") as f:
        f.write("planted\n")
    os.chown(TRACE_FILE, 65534, 65534)
    os.chmod(TRACE_FILE, 0o666)
    s.start_kextsim()
    daemon = s.start_daemon()
    check(s.terminate(daemon), 0, "the daemon runs beside the planted trace and stops with 0")
    check(wardsys.read(TRACE_FILE), "planted\n", "no trace line written into it")


# uid 65534's side of the rotation race: creates the log's name whenever it
# is free, keeps every file it made, and prints how many it made and how many
# of root's lines it could read from them.
SNATCHER = """
import os, sys, time
path, seconds = sys.argv[1], float(sys.argv[2])
made = []
end = time.monotonic() + seconds
while time.monotonic() < end:
    for name in (path, path + ".root"):
        try:
            made.append(os.open(name, os.O_CREAT | os.O_EXCL | os.O_RDWR, 0o666))
        except OSError:
            pass
lines = 0
for fd in made:
    os.lseek(fd, 0, 0)
    lines += os.read(fd, 1 << 20).count(b"\\n")
print(len(made), lines)
"""


def rotation(s):
    """hvod --log in a 1777 folder with --log-limit 4096 while root logs
    records back to back and uid 65534 creates the log's names whenever
    they are free, for 10 s: the user reads none of root's lines, and every
    log file and its ".1" stay root's, 0600."""
    folder = open_folder(s, "open")
    log = os.path.join(folder, "hvod.jsonl")
    s.start("hvod", "--log", log, "--health-interval", "0", "--log-limit", "4096")
    wait_for("hvod", lambda: os.path.exists(HUB_SOCKET))
    snatcher = subprocess.Popen(NOBODY + ["/usr/bin/python3", "-c", SNATCHER, log, "10"], stdout=subprocess.PIPE)
    # Root's records, each about 300 bytes: a rotation every dozen or so.
    writers = 0
    while snatcher.poll() is None:
        subprocess.run([sys.executable, ATTACKER, "logs", "3", "1", "200", "--chars", "200"], stdout=subprocess.PIPE,
                       timeout=wardsys.LEAST_WAIT)
        writers += 1
    made, lines = (int(x) for x in snatcher.communicate()[0].split())
    print("uid 65534 made %d files in the log's gaps; root wrote %d x 200 records" % (made, writers), flush=True)
    check(lines, 0, "uid 65534 read none of root's lines")
    for name in ("", ".1", ".root", ".root.1"):
        st = os.lstat(log + name)
        check((stat.S_ISREG(st.st_mode), st.st_uid, st.st_mode & 0o7777), (True, 0, 0o600),
              "hvod.jsonl%s: root's regular file, 0600" % name)
# ---- item: a program's name cannot forge a trace line -------------------------

def user_folder(s, name):
    """A folder of uid 65534's own in the work folder."""
    folder = os.path.join(s.work, name)
    os.makedirs(folder)
    os.chown(folder, 65534, 65534)
    os.chmod(s.work, 0o755)
    return folder


def trace_newline(s):
    """uid 65534's program named "x<newline>FORGED-LINE appwardd allowed
    evil", launched at the default trace levels: no trace line starts with
    FORGED-LINE; the name is in the trace with its newline escaped."""
    fx = s.fixtures(os.path.join(s.work, "fx"))
    s.start_hub()
    s.start_kextsim()
    s.start_daemon()
    program = os.path.join(user_folder(s, "user"), "x\nFORGED-LINE appwardd allowed evil")
    rc, _ = as_nobody(s, "/bin/cp", os.path.join(fx, "U"), program)
    check(rc, 0, "uid 65534 made its program")
    check(list(s.send([launch(7501, 751, program)])), [751], "its launch is answered")
    trace = s.trace()
    check([l for l in trace.splitlines() if l.startswith("FORGED-LINE")], [], "no trace line of the program's making")
    check_true("x\\x0aFORGED-LINE appwardd allowed evil" in trace, "the name is traced, its newline escaped")


# ---- item: a user's programs are read apart from other decisions --------------

def user_program(s, folder, name, source, size=None):
    """A copy of `source` made by uid 65534 in its folder, its tail made
    sparse up to `size` bytes."""
    path = os.path.join(folder, name)
    check(as_nobody(s, "/bin/cp", source, path)[0], 0, "uid 65534 made %s" % name)
    if size is not None:
        check(as_nobody(s, "/usr/bin/truncate", "-s", size, path)[0], 0, "uid 65534 grew %s" % name)
    return path


def stored_program(fx, path, tail):
    """A copy of U with its own fingerprint (U's bytes, then `tail`)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(os.path.join(fx, "U"), "rb") as f:
        body = f.read()
    with open(path, "wb") as f:
        f.write(body + tail)
    os.chmod(path, 0o755)
    return path


def real_uid(pid):
    """The real uid of the process `pid`, None once it is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("Uid:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def user_sleeper():
    """A process of uid 65534's, whose pid its launches carry: returned once
    setpriv has made it uid 65534's (until then it is root's)."""
    sleeper = subprocess.Popen(NOBODY + ["/bin/sleep", "600"])
    wait_for("uid 65534's sleeper", lambda: real_uid(sleeper.pid) == 65534, 30)
    return sleeper


def huge_program(s):
    """Six launches by uid 65534 of its program with an 8 GiB sparse tail:
    root's launch of a stored program answered within ten times its time
    alone (answer_bound); the six take the unknown-program action."""
    fx = s.fixtures(os.path.join(s.work, "fx"))
    s.pref("UnknownAppAction", "int", 2)
    stored = stored_program(fx, "/opt/sec/R", b"root")
    s.profile(stored + ":1:1")
    big = user_program(s, user_folder(s, "user"), "big", os.path.join(fx, "U"), 8 << 30)
    s.start_hub()
    s.start_kextsim()
    s.start_daemon()
    cookies = iter(range(7601, 7700))

    def root_launch():
        cookie = next(cookies)
        began = time.monotonic()
        answers = s.send([launch(1, cookie, stored)])
        return (0 if answers == {cookie: (1, 1)} else 1), time.monotonic() - began
    bound = answer_bound(root_launch, "root's stored launch is allowed alone")
    sleeper = user_sleeper()
    try:
        answers = {}
        sender = threading.Thread(target=lambda: answers.update(
            s.send([launch(sleeper.pid, 7701 + i, big) for i in range(6)])))
        sender.start()
        wait_for("the six launches sent", lambda: any(7701 in e.get("cookies", []) for e in s.kext_events()
                                                        if e.get("event") == "request"), 30)
        rc, took = root_launch()
        check(rc, 0, "root's stored launch is allowed beside the six")
        check_true(took < bound, "within %g s (%.2f s)" % (bound, took))
        sender.join(wardsys.LEAST_WAIT + 10)
        check(answers, {7701 + i: (2, 2) for i in range(6)}, "the six are denied as unknown programs")
    finally:
        sleeper.kill()
        sleeper.wait()


def swapped_program(s):
    """UnknownAppAction deny. uid 65534's unknown program X is launched behind
    six of its 8 GiB programs and six of 500 MiB (under the fingerprint
    limit, read in its share of the readers); 1 s after the launch was sent
    the user renames a copy of an allowed program over X: X is denied."""
    fx = s.fixtures(os.path.join(s.work, "fx"))
    s.pref("UnknownAppAction", "int", 2)
    allowed = stored_program(fx, "/opt/sec/A", b"allowed")
    s.profile(allowed + ":1:1")
    folder = user_folder(s, "user")
    unknown = os.path.join(fx, "U")
    alone = user_program(s, folder, "alone", unknown)
    big = [user_program(s, folder, "big%d" % i, unknown, 8 << 30) for i in range(6)]
    filler = [user_program(s, folder, "filler%d" % i, unknown, 500 << 20) for i in range(6)]
    x = user_program(s, folder, "x", unknown)
    s.start_hub()
    s.start_kextsim()
    s.start_daemon()
    sleeper = user_sleeper()
    try:
        check(s.send([launch(sleeper.pid, 7801, alone)]), {7801: (2, 2)}, "uid 65534's unknown program is denied")
        check(s.send([launch(sleeper.pid, 7802, allowed)]), {7802: (1, 1)}, "the allowed one is allowed")
        # Two datagrams (the daemon takes 10 records from one): the 8 GiB
        # programs, then the others.
        answers = {}
        batches = [[launch(sleeper.pid, 7810 + i, p) for i, p in enumerate(big)],
                   [launch(sleeper.pid, 7820 + i, p) for i, p in enumerate(filler + [x])]]
        x_cookie = batches[-1][-1]["cookie"]
        senders = []
        for batch in batches:
            senders.append(threading.Thread(target=lambda b=batch: answers.update(s.send(b))))
            senders[-1].start()
            last = batch[-1]["cookie"]
            wait_for("the launches sent", lambda: any(last in e.get("cookies", []) for e in s.kext_events()
                                                      if e.get("event") == "request"), 30)
        time.sleep(1)
        swap = os.path.join(folder, "x.new")
        check(as_nobody(s, "/bin/cp", allowed, swap)[0], 0, "uid 65534 copied the allowed program")
        check(as_nobody(s, "/bin/mv", "-f", swap, x)[0], 0, "and renamed it over X")
        for sender in senders:
            sender.join(wardsys.LEAST_WAIT + 10)
        check(answers.get(x_cookie, (None,))[0], 2, "X, swapped while its request waited, is denied")
        check(len(answers), len(big) + len(filler) + 1, "every launch answered")
    finally:
        sleeper.kill()
        sleeper.wait()


# ---- item: a user's denied launches stay in that user's share of root's log ---

def user_denials(s):
    """hvod --log-limit 1048576, UnknownAppAction deny: root's own denied
    launch is in hvod.jsonl.root; after 2,500 denials of uid 65534's
    programs (2,500 names of one file, so each denial is a first block with
    its events) it is still there, beside at most uid 65534's share of their
    lines; the shared log has their lines unfiltered."""
    fx = s.fixtures(os.path.join(s.work, "fx"))
    s.pref("UnknownAppAction", "int", 2)
    roots_program = stored_program(fx, "/opt/sec/R", b"root")
    folder = user_folder(s, "user")
    first = user_program(s, folder, "denied", os.path.join(fx, "U"))
    count = 2500
    names = [os.path.join(folder, "d%04d" % i) for i in range(count)]
    rc, _ = as_nobody(s, "/usr/bin/python3", "-c", "import os, sys\nfor n in sys.argv[2:]: os.link(sys.argv[1], n)",
                      first, *names)
    check(rc, 0, "uid 65534 gave its program %d names" % count)
    s.start("hvod", "--log", s.hub_log, "--health-interval", "0", "--log-limit", "1048576")
    wait_for("hvod", lambda: os.path.exists(HUB_SOCKET))
    s.start("hvoctl", "serve", "--as", "102", "--answer", "none")
    wait_for("the reporter", lambda: any(l.split()[:1] == ["102"] for l in s.modules()))
    s.start_kextsim()
    s.start_daemon()
    roots = s.hub_log + ".root"
    check(s.send([launch(1, 7901, roots_program)]), {7901: (2, 2)}, "root's unknown program is denied")
    roots_line = "Denied %s from executing" % roots_program
    wait_for("root's denial in .root", lambda: roots_line in wardsys.read(roots), 10)
    sleeper = user_sleeper()
    try:
        # 10 launches a datagram (as many as the daemon takes from one),
        # four senders at a time.
        batches = [[launch(sleeper.pid, 10000 + i, names[i]) for i in range(b, min(b + 10, count))]
                   for b in range(0, count, 10)]
        answers = {}
        lock = threading.Lock()

        def sender(mine):
            for batch in mine:
                got = s.send(batch)
                with lock:
                    answers.update(got)
        senders = [threading.Thread(target=sender, args=(batches[k::4],)) for k in range(4)]
        for t in senders:
            t.start()
        for t in senders:
            t.join()
    finally:
        sleeper.kill()
        sleeper.wait()
    check(sorted(set(answers.values())), [(2, 2)], "uid 65534's launches are denied")
    check(len(answers), count, "each of the %d answered" % count)
    users_line = "Denied %s/d" % folder

    def denials(names):
        return sum(1 for name in names if os.path.exists(name) for l in wardsys.read(name).splitlines()
                   if users_line in l)
    # The shared log rotates at the limit too (one generation kept): what it
    # holds, it holds unfiltered, hundreds of them.
    shared = denials([s.hub_log + ".1", s.hub_log])
    own = wardsys.read(roots)
    kept = denials([roots])
    print("the shared log (with .1) has %d of the denials, root's own log %d (%d bytes)" % (shared, kept, len(own)),
          flush=True)
    check_true(roots_line in own, "root's earlier denial is still in hvod.jsonl.root")
    check_true(len(own) < 64 << 10, "root's own log grew by little (%d bytes)" % len(own))
    check_true(kept <= 10, "root's own log has at most uid 65534's share of the denials (%d)" % kept)
    check_true(shared >= 200, "the shared log has every denial's line it can hold (%d)" % shared)


# ---- item: appwardd's trace stays bounded ------------------------------------

def trace_growth(s):
    """4,000 health requests of uid 65534 back to back, at the default trace
    levels: appwardd's trace (with the part moved aside) grows by at most
    10 x the profile + 1 MiB."""
    s.start_hub()
    s.start_kextsim()
    s.start_daemon()

    def size(path):
        return os.path.getsize(path) if os.path.exists(path) else 0

    def trace_size():
        return size(TRACE_FILE) + size(TRACE_FILE + ".1")
    before = trace_size()
    # 4,000 back to back, in batches of 200 (twice the 200 a second for 10 s
    # that grew the trace by 22.5 MB; 1.8 MB here before the fix).
    began = time.monotonic()
    for _ in range(20):
        rc, out = as_nobody(s, "/usr/bin/python3", ATTACKER, "health", 3, 200)
        check(rc, 0, "uid 65534 asked 200 times")
        check(json.loads(out)["answered"], 200, "each answered")
    took = time.monotonic() - began
    grown = trace_size() - before
    bound = 10 * size(wardsys.PROFILE) + (1 << 20)
    print("the trace grew by %d bytes in %.1f s" % (grown, took), flush=True)
    check_true(grown <= bound, "the trace grew by %d bytes, at most %d" % (grown, bound))


CASES = {"host": host, "routing": routing, "queue": queue, "audit": audit, "hub_log": hub_log,
         "pid_file": pid_file, "refusals": refusals, "flood": flood, "health": health,
         "held_frames": held_frames, "long_records": long_records, "lock_files": lock_files,
         "pid_lock": pid_lock, "umask": umask}
CASES.update({"periodic_health": periodic_health, "planted_files": planted_files, "rotation": rotation,
              "trace_newline": trace_newline, "huge_program": huge_program, "swapped_program": swapped_program,
              "trace_growth": trace_growth, "user_denials": user_denials})

if __name__ == "__main__":
    __doc__ = __doc__ % ", ".join(CASES)
    wardsys.scenario_main({k: (v, {}) for k, v in CASES.items()}, os.path.abspath(__file__), __doc__)
