#!/usr/bin/env python3
"""AppWardPane in wardhost as module 102, end to end: hvod, kextsim and
appwardd as processes in a private namespace; wardhost runs a script and
records what it did. PortWardPane in wardhost on hvod, fwservice and the
ipfw stand-in: the user's steps, the service's commands and the kernel list.

  pane_e2e.py SCENARIO BUILD    as root: runs the scenario in tests/ns-run.sh
Scenarios: %s. Exit 0 when every check held; 1 with the first failed check."""
import ipaddress
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(SOURCE, "tests/daemon/main"))
import wardsys  # noqa: E402
from wardsys import HEADER, HUB_SOCKET, Failure, System, check, check_true, wait_for  # noqa: E402

wardsys.TOOLS["wardhost"] = "wardhost/wardhost"
wardsys.TOOLS["fwservice"] = "fwservice/fwservice"
BUNDLE = "panes/application/AppWardPane.bundle"
FW_BUNDLE = "panes/firewall/PortWardPane.bundle"
RULES_BIN = "/usr/local/Vantrel/ipfw/rules.bin"
KERNEL_LIST = os.path.join(SOURCE, "tests/fwservice/kernel_list.py")
UNKNOWN_DENY = "Denied %s from executing because  unknown applications are blocked as per the settings"


def host_record(path):
    """wardhost's record: its events in order (a line still being written,
    without its newline yet, is left for the next look)."""
    return [json.loads(l) for l in wardsys.read(path).split("\n")[:-1] if l]


def launch(pid, cookie, path):
    return {"pid": pid, "type": 100, "cookie": cookie, "path": path, "networkAction": 4}


class Pane(System):
    """The system with wardhost as module 102."""

    @staticmethod
    def of(system):
        system.__class__ = Pane
        os.environ["GNUSTEP_CONFIG_FILE"] = os.path.join(system.build, "gnustep-home/GNUstep.conf")
        os.environ["LSAN_OPTIONS"] = "suppressions=" + os.path.join(SOURCE, "tests/panes/lsan.supp")
        return system

    def programs(self, *names):
        """Unknown Mach-O executables outside the special folders, one
        fingerprint each."""
        fx = self.fixtures(self.private("fx"))
        apps = self.private("apps")
        os.makedirs(apps, exist_ok=True)
        paths = []
        for name, source in zip(names, ("U", "M", "R", "D", "M2")):
            shutil.copy2(os.path.join(fx, source), os.path.join(apps, name))
            paths.append(os.path.join(apps, name))
        return paths

    def host(self, name, script, headless=True, env=None, bundles=(BUNDLE,)):
        """Starts wardhost with `script`; answers (process, record path)."""
        stop = [p for p in self.procs.get("wardhost", []) if p.poll() is None]
        for p in stop:
            p.terminate()
            p.wait(wardsys.LEAST_WAIT)
        path = os.path.join(self.work, "script-" + name)
        with open(path, "w") as f:
            f.write("\n".join(script) + "\n")
        record = os.path.join(self.work, "record-%s.jsonl" % name)
        args = []
        for b in bundles:
            args += ["--bundle", os.path.join(self.build, b)]
        args += ["--script", path, "--record", record, "--trace", os.path.join(self.work, "wardhost-%s.trace" % name)]
        if headless:
            args.append("--headless")
        if env is not None:
            os.environ.update(env)
        proc = self.start("wardhost", *args)
        wait_for("wardhost", lambda: any(l.split()[:2] == ["102", str(proc.pid)] for l in self.modules()), 10)
        return proc, record

    def record(self, path):
        return host_record(path)

    def events(self, path, *names):
        return [e for e in self.record(path) if e["event"] in names]

    def finish(self, proc, seconds=20):
        check(proc.wait(max(seconds, wardsys.LEAST_WAIT)), 0, "wardhost ends its script with status 0")

    def rules(self):
        result = self.hvoctl_send(3, 20003)
        lines = result.stdout.decode("utf-8", "surrogateescape").splitlines()
        return lines[1] if len(lines) > 1 else ""


def start(s, unknown_action, timeout):
    s.pref("UnknownAppAction", "int", unknown_action)
    s.pref("PromptTimeout", "int", timeout)
    s.start("hvod", "--log", s.hub_log, "--health-interval", "0")
    wait_for("hvod", lambda: os.path.exists(HUB_SOCKET))
    s.start_kextsim()
    return s.start_daemon()


def wait_line(kind, path=""):
    """wardhost's script line waiting for an alert, a notification or the
    file `path` that will come (the script exits 1 when the wait ends)."""
    return ("wait %s %s %s" % (kind, wardsys.least(), path)).rstrip()


def slot(event, ident="1"):
    return {"event": event, "module": 3, "id": ident}


def headless(s):
    """The table of the headless cases, one program and one host each."""
    s = Pane.of(s)
    allow, refuse, late, denied = s.programs("Allowed", "Refused", "Late", "Denied")
    start(s, 3, 30)
    # Each host ends once the test has seen what it waits for.
    done = lambda name: os.path.join(s.work, name + ".done")  # noqa: E731

    # choose 1, authorize yes, click always: allowed without network, and a
    # rule stored.
    host, rec = s.host("always", [wait_line("alert"), "choose 1", "authorize yes", "click always",
                                  wait_line("file", done("always")), "quit"])
    check(s.send([launch(5001, 501, allow)]), {501: (1, 2)}, "always, choice 1: allow for the cookie")
    wait_for("always: the slot deleted", lambda: s.events(rec, "DeleteAlert"), 20)
    open_gate(done("always"))
    s.finish(host)
    check(s.events(rec, "AddAlert", "DeleteAlert"), [slot("AddAlert"), slot("DeleteAlert")],
          "always: the slot added and deleted")
    check([e["answer"] for e in s.events(rec, "AuthorizeUser")], [1], "always: one authorisation, granted")
    rules = s.rules()
    entry = " %d %s 1 " % (len(allow), allow)  # the group, then execution allowed
    check_true(entry in rules, "20003 lists the program, execution allowed (%s)" % rules)
    check_true(rules.rstrip().endswith(" 1 2"), "with network action 2 (enabled 1)")

    # authorize no, click always: nothing goes back, the slot stays.
    host, rec = s.host("refused", [wait_line("alert"), "authorize no", "click always",
                                   wait_line("file", done("refused")), "quit"])
    check(s.send([launch(5002, 502, refuse)], wait=3), {}, "refused: no answer for the cookie")
    open_gate(done("refused"))
    s.finish(host)
    check(s.events(rec, "AddAlert", "DeleteAlert"), [slot("AddAlert")], "refused: the slot stays")
    check([e["answer"] for e in s.events(rec, "AuthorizeUser")], [0], "refused: one authorisation, refused")

    # PromptTimeout 10, the shortest the daemon passes on, and no click: the
    # pane's timer denies. Only module 102's reply answers deny without
    # network (a failed alert keeps the carried 4), and the host's script
    # neither clicks nor authorises: the reply is its timer's, which waits
    # the alert's 10 s.
    s.pref("PromptTimeout", "int", 10)
    host, rec = s.host("timeout", [wait_line("alert"), wait_line("file", done("timeout")), "quit"])
    began = time.monotonic()
    check(s.send([launch(5003, 503, late)]), {503: (2, 2)}, "time-out 10: deny without network for the cookie")
    took = time.monotonic() - began
    check_true(took >= 9.5, "the answer after the alert's 10 s (%.1f s)" % took)
    wait_for("time-out: the slot deleted", lambda: s.events(rec, "DeleteAlert"), 20)
    open_gate(done("timeout"))
    s.finish(host)
    check(s.events(rec, "AddAlert", "DeleteAlert"), [slot("AddAlert"), slot("DeleteAlert")],
          "time-out: the slot deleted")
    check(s.events(rec, "click", "choose", "AuthorizeUser"), [], "time-out: no click, choice or authorisation")

    # UnknownAppAction 2: denied at once, a notification with the name.
    s.pref("UnknownAppAction", "int", 2)
    host, rec = s.host("notification", [wait_line("notification"), "sleep 0.5", "click ok",
                                        wait_line("file", done("notification")), "quit"])
    check(s.send([launch(5004, 504, denied)]), {504: (2, 2)}, "action 2: deny at once")
    wait_for("the notification deleted", lambda: s.events(rec, "DeleteNotification"), 20)
    open_gate(done("notification"))
    s.finish(host)
    check(s.events(rec, "AddNotification", "DeleteNotification", "AddAlert"),
          [slot("AddNotification"), slot("DeleteNotification")], "the notification added, then deleted by OK")
    texts = [e["text"] for e in s.events(rec, "notificationString")]
    check_true(texts and "Denied" in texts[0], "the notification names the program (%r)" % texts)
    rows = [e for e in s.events(rec, "recent") if (e["subject"] or "").endswith("Denied")]
    check_true(rows, "a recent-events row for the program")
    check(len(s.log_messages(UNKNOWN_DENY % denied)), 1, "hvod logs the unknown-deny line once")


def start_display(s):
    """An X server of the scenario's own (inside the namespace)."""
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    s.procs.setdefault("Xvfb", []).append(proc)
    os.environ["DISPLAY"] = ":" + number.decode().strip()
    return proc


def click(x, y):
    subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)
    subprocess.run(["xdotool", "mousedown", "1"], check=True)
    time.sleep(0.15)
    subprocess.run(["xdotool", "mouseup", "1"], check=True)


def centre(frame):
    return frame["x"] + frame["w"] // 2, frame["y"] + frame["h"] // 2


def deny_once_on_screen(rec, shot, choices_shot=None):
    """The shown alert as a user meets it: photographed (`import -window
    root`), "Deny execution" picked from the choices' pop-up, then "Once"
    clicked. Answers the number of colours in the area of the controls."""
    popup = lambda: [f for f in frames_of(rec) if f["title"].startswith("Allow execution with full")]  # noqa: E731
    wait_for("the alert's controls", popup, 15)
    frames = frames_of(rec)
    settled_screen(shot)
    left = min(f["x"] for f in frames)
    top = min(f["y"] for f in frames)
    right = max(f["x"] + f["w"] for f in frames)
    bottom = max(f["y"] + f["h"] for f in frames)
    colours = subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (right - left, bottom - top, left, top),
                              "-format", "%k", "info:"], stdout=subprocess.PIPE, check=True).stdout.decode()

    # The choices' pop-up opens over the button with the shown choice
    # first; "Deny execution" is the third item: press, drag, release.
    choices = popup()[0]
    x, y = centre(choices)
    subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)
    subprocess.run(["xdotool", "mousedown", "1"], check=True)
    time.sleep(0.7)
    if choices_shot:
        subprocess.run(["import", "-window", "root", choices_shot], check=True)
    subprocess.run(["xdotool", "mousemove", str(x), str(y + 2 * choices["h"])], check=True)
    time.sleep(0.3)
    subprocess.run(["xdotool", "mouseup", "1"], check=True)
    time.sleep(0.5)
    click(*centre(titled(frames, "Once")))
    return int(colours)


def xvfb(s):
    """The alert on a display: shown, photographed, answered by clicks."""
    s = Pane.of(s)
    (program,) = s.programs("Prompted")
    name = os.path.basename(program)
    # The longest time-out: on a busy machine the display, the screenshots
    # and the clicks take far more than the few seconds they take idle.
    start(s, 3, 300)
    start_display(s)
    artifacts = os.path.join(s.build, "test-artifacts/pane_e2e")
    os.makedirs(artifacts, exist_ok=True)
    # Both panes loaded: `about` asks each, and releases only AppWardPane's
    # array (PortWardPane's comes autoreleased).
    # The script goes on once the test has seen the answer, and ends once
    # it has seen the about lines.
    answered, done = (os.path.join(s.work, n) for n in ("xvfb.answered", "xvfb.done"))
    host, rec = s.host("xvfb", [wait_line("alert"), wait_line("file", answered), "view AppProtection_View", "about",
                                wait_line("file", done), "quit"],
                       headless=False, bundles=(BUNDLE, FW_BUNDLE))
    answers = {}
    sender = threading.Thread(target=lambda: answers.update(s.send([launch(6001, 601, program)], wait=300)))
    sender.start()
    colours = deny_once_on_screen(rec, os.path.join(artifacts, "appward-alert.png"),
                                  os.path.join(artifacts, "appward-choices.png"))
    check_true(colours > 1, "the alert area is drawn (%d colours)" % colours)
    sender.join()
    check(s.events(rec, "AddAlert"), [slot("AddAlert")], "AddAlert(3, 1)")
    texts = [e["text"] for e in s.events(rec, "alertString")]
    check(texts, ["%s is trying to execute" % name], "the alert names the program")
    check(answers, {601: (2, 2)}, "kextsim gets deny for the cookie")
    open_gate(answered)
    wait_for("the about lines", lambda: s.events(rec, "about") or s.events(rec, "about-failed"), 30)
    open_gate(done)
    s.finish(host, 30)
    check(s.events(rec, "AddAlert", "DeleteAlert", "AddNotification"), [slot("AddAlert"), slot("DeleteAlert")],
          "the slot deleted, no notification")
    lines = s.log_messages(UNKNOWN_DENY % program)
    check([(r["sender"], r["type"], r["level"]) for r in lines], [(3, 1, 3)],
          "hvod logs one activity line at level 3")
    rows = [e for e in s.events(rec, "recent") if (e["subject"] or "").endswith(name)]
    check_true(rows, "a recent-events row ends in the program's name")
    check([e["view"] for e in s.events(rec, "view")], [True], "the preference view is shown")
    tabs = [f["title"] for f in view_frames(rec, "AppProtection_View")]
    check_true("Rules" in tabs and "Exclusions" in tabs, "the view's tabs have frames (%s)" % tabs)
    check_true(s.events(rec, "about"), "about lines")
    check(s.events(rec, "about-failed"), [], "the about box's command answered")


# The firewall pane's steps as wardhost's script, with the service's
# commands and the kernel list each step leaves. Each step ends in a wait for
# its gate; the end of its last line is the step's marker in wardhost's
# record. Row indices count the rules table's rows at that point: 5002, then
# the rules in number order.
FW_TCP = 1301
FW_DENY = 1200
FW_DENY_MODE = 1001
FW_RULE = "PreferenceRules rulesObject."
FRESH = "5002 allow -\n65535 allow -\n"
WITH_WEB = "5002 allow -\n5122 allow 80\n65535 allow -\n"


def fw_add(name, port):
    return ["action PreferenceRules AddRulesButtonClicked:", "set %srulesNameAsString %s" % (FW_RULE, name),
            "set %sprotocolAsInt %d" % (FW_RULE, FW_TCP), "set %sportDestination %s" % (FW_RULE, port),
            "action PreferenceRules AddNewCreatlyRules:"]


FW_STEPS = [
    ("show the view (fresh state), unlock", ["view FWPreferene_view", "authorize yes", "unlock"],
     ["10205", "10205", "10212"], FRESH),
    ("choose deny", ["set PreferenceRules allowDenyCustom %d" % FW_DENY_MODE],
     ["10209:0 0 0 0 0 1"], FRESH),
    ("add web, tcp, destination port 80", fw_add("web", 80),
     ["10204", "10211", "10205"], WITH_WEB),
    ("add Caf\u00e9, tcp, port 22", fw_add("Caf\u00e9", 22),
     ["10204", "10211", "10205"], "5002 allow -\n5122 allow 80\n5123 allow 22\n65535 allow -\n"),
    ("move Caf\u00e9 up", ["set PreferenceRules rulesController.selectionIndex 2",
                          "action PreferenceRules MoveSelectedRulesUp:"],
     ["10207:2 0 5123 5122"], "5002 allow -\n5122 allow 22\n5123 allow 80\n65535 allow -\n"),
    ("edit web: deny, port 8080", ["action PreferenceRules editRow: 2",
                                   "set %srulesActionAsInt %d" % (FW_RULE, FW_DENY),
                                   "set %sportDestination 8080" % FW_RULE,
                                   "action PreferenceRules AddNewCreatlyRules:",
                                   "get PreferenceRules rulesController.arrangedObjects.rulesNameAsString"],
     ["10206", "10210"], "5002 allow -\n5122 allow 22\n5123 deny 8080\n65535 allow -\n"),
    ("delete Caf\u00e9 (5122)", ["set PreferenceRules rulesController.selectionIndex 1",
                                "action PreferenceRules DeleteRulesButtonClicked:"],
     ["10208:1 0 5122"], "5002 allow -\n5123 deny 8080\n65535 allow -\n"),
    ("add with port 70000", fw_add("bad", 70000),
     ["10204", "10211:false"], "5002 allow -\n5123 deny 8080\n65535 allow -\n"),
]
# Sheets and error panels without a modal loop, so the script goes on.
FW_MODELESS = ["panels modeless"]
RULE_STORE = "/usr/local/Vantrel/Firewall/var/QyvRules"


def gated_firewall_script(steps, gate):
    """The steps' lines, each step followed by a wait for the file that the
    test makes once it has looked at what the step left (follow_firewall_steps
    with `gate`): the script never runs ahead of the checks, however slowly
    they run under load. A script paced by pauses alone let the next step,
    or the end of the script, overtake a slow check."""
    lines = []
    for n, (_, step, _, _) in enumerate(steps):
        lines += step + ["wait file 120 " + os.path.join(gate, "step-%d" % n)]
    return lines


def open_gate(path):
    with open(path, "w"):
        pass


def marker(step):
    """The record event that ends a step's last line: (event, selector or
    path); an action's is written when it returned."""
    words = step[-1].split()
    kind = "returned" if words[0] == "action" else words[0]
    return kind, words[2] if words[0] in ("action", "set", "get") and len(words) > 2 else None


def start_firewall(s, record):
    """fwservice --record on hvod, the ipfw stand-in first on PATH."""
    bin_dir = tempfile.mkdtemp(prefix="ward-ipfw-")
    os.symlink(os.path.join(s.build, "platform/ipfw/ipfw"), os.path.join(bin_dir, "ipfw"))
    os.environ["PATH"] = bin_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin")
    proc = s.start("fwservice", "--record", record)
    wait_for("fwservice's module 4", lambda: any(l.split()[:2] == ["4", str(proc.pid)] for l in s.modules()), 10)
    return proc


def kernel_list():
    """The kernel list of rules.bin as "NUMBER ACTION PORTS" lines (struct, not our decoder)."""
    return subprocess.run([sys.executable, KERNEL_LIST, RULES_BIN], stdout=subprocess.PIPE,
                          check=True).stdout.decode()


class ServiceRecord:
    """fwservice's record read in pieces: the ids since the last look, with
    the payload of 10207, 10208 and 10209 after a colon and ":false" for a
    refusal."""

    def __init__(self, path):
        self.path, self.seen = path, 0

    def since(self):
        lines = wardsys.read(self.path).split("\n")[:-1]  # whole lines only
        new, self.seen = lines[self.seen:], len(lines)
        out = []
        for line in map(json.loads, new):
            entry = str(line["id"])
            if line["id"] in (10207, 10208, 10209):
                entry += ":" + line["payload"].split(HEADER + " ", 1)[1]
            if not line["status"]:
                entry += ":false"
            out.append(entry)
        return out

    def until(self, last):
        """The ids since the last look, read until `last` is among them or
        the time is up (fwservice records a command once it has answered)."""
        return self.read_until("fwservice's " + last, lambda seen: last in seen)

    def count(self, n):
        """The ids since the last look, read until there are `n` or the time
        is up."""
        return self.read_until("fwservice's %d commands" % n, lambda seen: len(seen) >= n)

    def read_until(self, what, done):
        seen = []
        try:
            wait_for(what, lambda: seen.extend(self.since()) or done(seen))
        except Failure:
            pass
        return seen


def follow_firewall_steps(rec, service, steps=FW_STEPS, seconds=20, gate=None):
    """Waits for each step's marker in wardhost's record (after the last
    step's), then answers [(step, commands, kernel list, rule store)] as
    fwservice, rules.bin and the rule store show them; with `gate`, lets the
    script go on after each look (gated_firewall_script)."""
    seen, start = [], 0
    for n, (what, step, commands, _) in enumerate(steps):
        kind, key = marker(step)
        found = []

        def reached():
            events = host_record(rec)
            for i in range(start, len(events)):
                e = events[i]
                if e["event"] == kind and (key is None or key in (e.get("path"), e.get("selector"))):
                    found.append(i)
                    return True
            return False

        wait_for(what, reached, seconds)
        start = found[0] + 1
        # The kernel list and the rule store are written before fwservice
        # answers, and it records a command once it answered.
        seen.append((what, service.count(len(commands)), kernel_list(), wardsys.read(RULE_STORE, "rb")))
        if gate is not None:
            open_gate(os.path.join(gate, "step-%d" % n))
    return seen


def firewall_started(s):
    """hvod, fwservice --record and a display; answers fwservice's record."""
    s.start("hvod", "--log", s.hub_log, "--health-interval", "0")
    wait_for("hvod", lambda: os.path.exists(HUB_SOCKET))
    service_record = os.path.join(s.work, "fwservice.jsonl")
    start_firewall(s, service_record)
    start_display(s)
    return ServiceRecord(service_record)


def frames_of(rec, window=None):
    """The recorded control frames, of one window when given."""
    return [e for e in host_record(rec) if e["event"] == "frame" and window in (None, e["window"])]


def view_frames(rec, identifier):
    """The control frames recorded when the view was last shown."""
    events = host_record(rec)
    shown = [i for i, e in enumerate(events) if e["event"] == "view" and e["id"] == identifier]
    frames = []
    for e in events[shown[-1] + 1:] if shown else []:
        if e["event"] != "frame":
            break
        frames.append(e)
    return frames


def panels(rec):
    return [e for e in host_record(rec) if e["event"] == "panel"]


def has_title(frames, title):
    """For wait_for: whether a control titled `title` has been recorded yet
    (titled() raises, which would end the wait at the first look)."""
    return any(f["title"] == title for f in frames)


def titled(frames, title):
    found = [f for f in frames if f["title"] == title]
    if not found:
        raise Failure("no control titled %r among %r" % (title, [f["title"] for f in frames]))
    return found[0]


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "50", text], check=True)


def add_rule_by_clicks(rec, name, port, seconds=20):
    """Adds a rule as the user does: the rules tab's Add ("+"), the name, tcp
    from the protocol pop-up, the destination port, and the modal sheet's
    OK, all by xdotool at the places wardhost recorded."""
    before = len(panels(rec))
    click(*centre(titled(view_frames(rec, "FWPreferene_view"), "+")))
    wait_for("the rule sheet", lambda: len(panels(rec)) > before, seconds)
    sheet = panels(rec)[before]["window"]
    wait_for("the rule sheet's controls", lambda: has_title(frames_of(rec, sheet), "OK"), seconds)
    controls = frames_of(rec, sheet)
    fields = sorted((f for f in controls if f["editable"]), key=lambda f: (f["y"], f["x"]))
    name_field, destination = fields[0], fields[-1]  # the name on top; the ports' right one
    click(*centre(name_field))
    type_text(name)
    protocol = titled(controls, "ip")
    x, y = centre(protocol)
    subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)
    subprocess.run(["xdotool", "mousedown", "1"], check=True)
    time.sleep(0.5)
    subprocess.run(["xdotool", "mousemove", str(x), str(y + protocol["h"])], check=True)  # tcp, below ip
    time.sleep(0.3)
    subprocess.run(["xdotool", "mouseup", "1"], check=True)
    time.sleep(0.3)
    click(*centre(destination))
    type_text(str(port))
    click(*centre(titled(controls, "OK")))


def screen(path):
    """The root window written to `path`."""
    subprocess.run(["import", "-window", "root", path], check=True)


def pixels_differ(a, b):
    out = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], stderr=subprocess.PIPE).stderr.decode()
    return float(out.split()[0] if out.strip() else 0) > 0


def settled_screen(path, seconds=10):
    """The screen once it stopped changing: two shots in a row alike."""
    screen(path)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        screen(path + ".next.png")
        if not pixels_differ(path, path + ".next.png"):
            break
        os.replace(path + ".next.png", path)
    if os.path.exists(path + ".next.png"):
        os.remove(path + ".next.png")


def keep_screen(s, name):
    """The screen in the test's artifacts; checks that something is drawn."""
    artifacts = os.path.join(s.build, "test-artifacts/pane_e2e")
    os.makedirs(artifacts, exist_ok=True)
    shot = os.path.join(artifacts, name)
    subprocess.run(["import", "-window", "root", shot], check=True)
    colours = subprocess.run(["identify", "-format", "%k", shot], stdout=subprocess.PIPE, check=True).stdout.decode()
    check_true(int(colours) > 1, "the screen shows the pane (%s colours)" % colours.strip())


def firewall_clicks(s):
    """PortWardPane in wardhost on a display with its real modal sheet: the
    script unlocks and chooses deny, xdotool adds a rule through the sheet,
    the rule reaches the kernel; the screen is kept."""
    s = Pane.of(s)
    service = firewall_started(s)
    done = os.path.join(s.work, "clicks-done")
    steps = FW_STEPS[:2]
    gate = os.path.join(s.work, "gate")
    os.makedirs(gate)
    host, rec = s.host("firewall-clicks", gated_firewall_script(steps, gate) + [wait_line("file", done), "quit"],
                       headless=False, bundles=(FW_BUNDLE,))
    for (what, commands, kernel, _), (_, _, expected_commands, expected_kernel) in zip(
            follow_firewall_steps(rec, service, steps, gate=gate), steps):
        check(commands, expected_commands, what + ": the service's commands")
        check(kernel, expected_kernel, what + ": the kernel list")
    add_rule_by_clicks(rec, "web", 80)
    wait_for("the rule in the kernel", lambda: kernel_list() == WITH_WEB, 20)
    check(service.until("10205"), ["10204", "10211", "10205"], "the clicks: the service's commands")
    keep_screen(s, "portward-clicks.png")
    with open(done, "w"):
        pass
    s.finish(host, 30)


def firewall(s):
    """PortWardPane in wardhost on a display: the script's steps reach
    fwservice and the kernel list."""
    s = Pane.of(s)
    service = firewall_started(s)
    gate = os.path.join(s.work, "gate")
    os.makedirs(gate)
    shown = os.path.join(gate, "shown")
    host, rec = s.host("firewall",
                       FW_MODELESS + gated_firewall_script(FW_STEPS, gate) + ["wait file 120 " + shown, "quit"],
                       headless=False, bundles=(FW_BUNDLE,))
    seen = follow_firewall_steps(rec, service, gate=gate)
    keep_screen(s, "portward-rules.png")
    open_gate(shown)
    for (what, commands, kernel, _), (_, _, expected_commands, expected_kernel) in zip(seen, FW_STEPS):
        check(commands, expected_commands, what + ": the service's commands")
        check(kernel, expected_kernel, what + ": the kernel list")
    store = {what: rule_store for what, _, _, rule_store in seen}
    check_true(b"5 Caf\xc3\xa9" in store["edit web: deny, port 8080"], "before the delete the rule store holds Caf\u00e9 in UTF-8")
    s.finish(host, 30)
    names = [e["value"] for e in s.events(rec, "get")]
    check(len(names), 1, "one read of the rows' names")
    check(names[0][1:], ["Caf\u00e9", "web"], "the rows after the edit read Caf\u00e9 (5122), web (5123)")
    outcome = {"view": "view", "unlock": "granted", "action": "sent", "set": "done"}
    done = [(e["event"], e[outcome[e["event"]]]) for e in s.record(rec) if e["event"] in outcome]
    lines = [line.split()[0] for _, step, _, _ in FW_STEPS for line in step]
    check(done, [(verb, True) for verb in lines if verb in outcome],
          "wardhost showed the view, unlocked and reached the controllers")
    check([e["panes"] for e in s.events(rec, "panels")], [1], "the pane took the host's presenter")
    check([e["title"] for e in s.events(rec, "modeless-panel")], ["Invalid dest port for setting"],
          "the refused port shows one error panel")
    check(s.events(rec, "AddAlert", "AddNotification"), [], "no alert or notification")


# AppWardPane by mouse and keyboard: what the user types into the time-out
# field, and the daemon's PromptTimeout and the field's text after Return.
PREFS_TITLE = "Application Protection"  # wardhost's preference window: the pane's name
TIMEOUT_TYPING = [
    ("x45", "45"),   # the letter refused
    ("350", "300"),  # above the maximum: the maximum
    ("1234", "123"),  # a fourth digit refused
]


def key(*names):
    subprocess.run(["xdotool", "key", "--delay", "60"] + list(names), check=True)


def double_click(x, y):
    subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)
    subprocess.run(["xdotool", "click", "--repeat", "2", "--delay", "120", "1"], check=True)


def pick(frame, index, item_height=None):
    """Item `index` of a pop-up, counted from the shown item: press, drag,
    release."""
    x, y = centre(frame)
    subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)
    subprocess.run(["xdotool", "mousedown", "1"], check=True)
    time.sleep(0.6)
    subprocess.run(["xdotool", "mousemove", str(x), str(y + index * (item_height or frame["h"]))], check=True)
    time.sleep(0.3)
    subprocess.run(["xdotool", "mouseup", "1"], check=True)


def focused_window():
    return subprocess.run(["xdotool", "getwindowfocus", "getwindowname"], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout.decode().strip()


def wait_focus(title):
    """Waits until the X keyboard focus is on the window titled `title`:
    the application moves the focus when it makes a window key, and under
    load it may do so after xdotool's next keys, which would go elsewhere."""
    wait_for("the keyboard focus on " + title, lambda: focused_window() == title, 15)


def events_of(rec, name):
    return [e for e in host_record(rec) if e["event"] == name]


def appward_clicks(s):
    """AppWardPane in wardhost on a display, used by clicks and typing only
    (wardhost's script only shows the view, unlocks it and shows it again
    to record what the controls show): the time-out field, then a row's
    status change that opens the sheet, sub-rules whose port and address
    texts are typed or chosen, and the sheet cancelled."""
    s = Pane.of(s)
    (program,) = s.programs("Editor")
    s.profile(program + ":1:1")
    start(s, 3, 30)
    start_display(s)
    mark = lambda n: os.path.join(s.work, "mark-%d" % n)  # noqa: E731
    script = ["view AppProtection_View", "authorize yes", "unlock"]
    # The `get` after each view ends the view's frames in the record.
    for n in range(len(TIMEOUT_TYPING)):
        script += ["wait file 120 " + mark(n), "view AppProtection_View", "get AppProPrefsController timeOut"]
    script += ["wait file 300 " + mark(98), "frames", "wait file 300 " + mark(99), "quit"]
    host, rec = s.host("appward-clicks", script, headless=False, env={"MALLOC_PERTURB_": "165"})
    wait_for("the unlocked view", lambda: events_of(rec, "unlock"), 20)
    for n, (typed, stored) in enumerate(TIMEOUT_TYPING):
        shown_before = view_frames(rec, "AppProtection_View")
        field = [f for f in shown_before if f["editable"]][0]
        wait_focus(PREFS_TITLE)
        click(*centre(field))
        wait_focus(PREFS_TITLE)
        key("End", "BackSpace", "BackSpace", "BackSpace", "BackSpace")
        type_text(typed)
        key("Return")
        wait_for("PromptTimeout " + stored, lambda: s.pref_get("PromptTimeout").split()[-1:] == [stored], 15)
        gets = len(events_of(rec, "get"))
        with open(mark(n), "w"):
            pass
        wait_for("the view shown again", lambda: len(events_of(rec, "get")) > gets, 15)
        shown = [f["title"] for f in view_frames(rec, "AppProtection_View") if f["editable"]]
        check(shown, [stored], "typed %r: the daemon stores %s and the field shows it" % (typed, stored))
    keep_screen(s, "appward-timeout.png")

    # The edit ended by Tab, or by a click on a row, stores the number too.
    fields = view_frames(rec, "AppProtection_View")
    field = [f for f in fields if f["editable"]][0]
    for typed, end, ending in [("77", lambda: key("Tab"), "Tab"),
                               ("88", lambda: click(*centre(titled(fields, "cell name 0"))), "a click on a row")]:
        wait_focus(PREFS_TITLE)
        click(*centre(field))
        wait_focus(PREFS_TITLE)
        key("End", "BackSpace", "BackSpace", "BackSpace", "BackSpace")
        type_text(typed)
        end()
        try:
            wait_for("PromptTimeout " + typed, lambda: s.pref_get("PromptTimeout").split()[-1:] == [typed], 15)
        except Failure:
            raise Failure("typed %s and ended the edit by %s: PromptTimeout %s" % (typed, ending,
                                                                                    s.pref_get("PromptTimeout")))

    # The row's status pop-up: "restricted" (third item) changes the rule and
    # opens the sheet on it.
    status = titled(view_frames(rec, "AppProtection_View"), "cell status 0")
    before = len(panels(rec))
    pick(status, 2)
    wait_for("the sheet on the row", lambda: len(panels(rec)) > before, 15)
    sheet = panels(rec)[before]["window"]
    wait_for("the sheet's controls", lambda: has_title(frames_of(rec, sheet), "OK"), 10)
    controls = frames_of(rec, sheet)
    check(titled(controls, program)["title"], program, "the sheet shows the row's application")
    wait_focus(panels(rec)[before]["title"])
    # Sub-rule 1: address the default "any", port typed as "Tel" and
    # completed from the choices.
    click(*centre(titled(controls, "+")))
    time.sleep(0.7)
    double_click(*centre(titled(controls, "cell port 0")))
    time.sleep(0.7)
    type_text("Tel")
    key("Return")
    time.sleep(0.5)
    # Sub-rule 2: an address typed in place; the port chosen from the list
    # (any, FTP, SSH, ...) that the cell's button opens below the cell.
    click(*centre(titled(controls, "+")))
    time.sleep(0.7)
    double_click(*centre(titled(controls, "cell address 1")))
    time.sleep(0.7)
    type_text("10.1.2.3")
    key("Return")
    time.sleep(0.5)
    port = titled(controls, "cell port 1")
    click(port["x"] + port["w"] - 8, port["y"] + port["h"] // 2)
    time.sleep(0.7)
    click(port["x"] + 30, port["y"] + port["h"] + 7 + 16 * 2)
    time.sleep(0.5)
    keep_screen(s, "appward-sheet.png")
    click(*centre(titled(controls, "OK")))
    # Each network rule: order, address as a number, address text, port
    # range, port text; "any" goes as ANY_IP, the services by their names.
    sent = r"1 0 6 ANY_IP 23 23( \d+){5} Telnet 2 %d 8 10\.1\.2\.3 22 22( \d+){5} SSH" % int(
        ipaddress.ip_address("10.1.2.3"))
    try:
        wait_for("the sub-rules in the daemon", lambda: re.search(sent, s.rules()), 15)
    except Failure:
        raise Failure("the sub-rules in the daemon: %s" % s.rules())
    check(s.rules().split()[-2:], ["1", "3"], "the rule: enabled, custom network rules")

    # The status changed away and back: the sheet opens again; Cancel
    # leaves the daemon's status as it was and fetches the rows again.
    pick(status, -1)
    wait_for("status 101 in the daemon", lambda: s.rules().split()[-2:] == ["1", "2"], 15)
    stored = s.rules()
    before = len(panels(rec))
    pick(status, 1)
    wait_for("the sheet again", lambda: len(panels(rec)) > before, 15)
    time.sleep(0.5)
    click(*centre(titled(frames_of(rec, panels(rec)[before]["window"]), "Cancel")))
    time.sleep(1)
    check(host.poll(), None, "wardhost lives on after the sheet was cancelled")
    check(s.rules(), stored, "Cancel after restricted: the daemon's rule as it was")

    # A new rule: the application chosen in the open panel (its path typed
    # there) shows in the sheet at once, before any other control changes.
    before = len(panels(rec))
    click(*centre(titled(view_frames(rec, "AppProtection_View"), "+")))
    wait_for("the new rule's sheet", lambda: len(panels(rec)) > before, 15)
    sheet = panels(rec)[before]["window"]
    wait_for("the sheet's controls", lambda: has_title(frames_of(rec, sheet), "OK"), 10)
    controls = frames_of(rec, sheet)
    application = [f for f in controls if f["title"] == "" and not f["editable"] and f["w"] > 300][0]
    browse = [f for f in controls if f["x"] > application["x"] + application["w"] and
              abs(f["y"] - application["y"]) < 10][0]
    wait_focus(panels(rec)[before]["title"])
    click(*centre(browse))
    wait_for("the open panel", lambda: len(panels(rec)) > before + 1, 15)
    chooser = panels(rec)[before + 1]
    wait_focus(chooser["title"])
    # GNUstep's panel: a browser of folders, and below it the form whose
    # one cell (titled with the panel's prompt) takes a typed path.
    form = [f for f in frames_of(rec, chooser["window"]) if f["w"] > 300 and f["h"] < 30]
    if not form:
        raise Failure("the open panel's controls: %r" % [(f["title"], f["x"], f["y"], f["w"], f["h"])
                                                          for f in frames_of(rec, chooser["window"])])
    click(form[0]["x"] + form[0]["w"] - 60, form[0]["y"] + form[0]["h"] // 2)
    type_text(program)
    key("Return")  # the browser goes to the program's folder: its first entry in the next column
    time.sleep(1)
    entries = [f for f in frames_of(rec, chooser["window"]) if f["h"] < 20 and f["w"] > 100]
    first = min(entries, key=lambda f: (f["x"], f["y"]))
    click(first["x"] + first["w"] + 47, first["y"] + first["h"] // 2)
    time.sleep(0.7)
    ok = [f for f in frames_of(rec, chooser["window"]) if f["title"] == "OK" and f["h"] > 24][-1]
    click(*centre(ok))
    try:
        wait_for("the sheet again", lambda: len(panels(rec)) > before + 2, 15)
    except Failure:
        subprocess.run(["import", "-window", "root", os.path.join(s.build, "test-artifacts/open-panel.png")])
        raise
    again = panels(rec)[before + 2]["window"]
    wait_for("the sheet's controls again", lambda: has_title(frames_of(rec, again), "OK"), 10)
    time.sleep(0.5)
    with open(mark(98), "w"):
        pass
    wait_for("the frames shown now", lambda: events_of(rec, "frames"), 15)
    shown = [f["title"] for f in frames_of(rec, sheet) if f["w"] == application["w"] and
             f["x"] == application["x"] and f["y"] == application["y"]]
    check(shown[-1:], [program], "the sheet's application field after the open panel")
    click(*centre(titled(frames_of(rec, again)[-len(controls):], "Cancel")))
    time.sleep(1)
    with open(mark(99), "w"):
        pass
    s.finish(host, 30)
    check(events_of(rec, "step-deferred"), [], "no script step ran inside another")


def runner_nested(s):
    """wardhost's script runs one step at a time: a step whose action runs a
    nested run loop (the rule sheet, modal on GNUstep) holds the next step
    back until it returns, though the runner's own timer is still due in the
    nested loop's mode."""
    s = Pane.of(s)
    start(s, 3, 30)
    start_display(s)
    done = os.path.join(s.work, "done")
    host, rec = s.host("runner-nested", ["view AppProtection_View", "authorize yes", "unlock",
                                         "action AppProPrefsController AddNewRule:",
                                         "get AppProPrefsController isRuleModification",
                                         wait_line("file", done)] + ["sleep 0"] * 1500 + ["quit"], headless=False)
    wait_for("the rule sheet", lambda: panels(rec), 20)
    sheet = panels(rec)[0]["window"]
    wait_for("the sheet's controls", lambda: has_title(frames_of(rec, sheet), "Cancel"), 10)
    time.sleep(1.5)
    check([e["event"] for e in host_record(rec) if e["event"] in ("returned", "get")], [],
          "while the sheet is up, the action has not returned and the next step has not run")
    click(*centre(titled(frames_of(rec, sheet), "Cancel")))
    wait_for("the next step", lambda: events_of(rec, "get"), 15)
    order = [e["event"] for e in host_record(rec) if e["event"] in ("action", "returned", "get")]
    check(order, ["action", "returned", "get"], "the next step ran after the action returned")
    with open(done, "w"):
        pass
    s.finish(host, 60)
    # 1500 steps more: the runner's one timer, not one per step piling up in
    # the panel modes' lists.
    out = wardsys.read(os.path.join(s.work, "wardhost.out"))
    check_true("timers scheduled" not in out, "wardhost warns of no pile of timers (%s)" % out[-300:])


def alert_under_sheets(s):
    """An alert that comes while a sheet of either pane is up is answered by
    a click at once: the sheet blocks only its own window. For each sheet
    (AppWardPane's rule sheet, PortWardPane's rule sheet and its Advanced
    sheet) a launch alert comes, "Once" is clicked with the sheet up, and
    kextsim has the answer long before the pane's time-out; Cancel then
    closes the sheet."""
    s = Pane.of(s)
    programs = s.programs("Sheet1", "Sheet2", "Sheet3")
    start(s, 3, 300)  # the answer must be the click's, not the timer's
    service_record = os.path.join(s.work, "fwservice.jsonl")
    start_firewall(s, service_record)
    start_display(s)
    gate = lambda n: os.path.join(s.work, "gate-%d" % n)  # noqa: E731
    script = ["view AppProtection_View", "authorize yes", "unlock", wait_line("file", gate(0)),
              "view FWPreferene_view", "authorize yes", "unlock", wait_line("file", gate(1)), "quit"]
    host, rec = s.host("under-sheets", script, headless=False, bundles=(BUNDLE, FW_BUNDLE))

    def under(sheet_opener, what, n):
        before = len(panels(rec))
        sheet_opener()
        wait_for(what + ": the sheet", lambda: len(panels(rec)) > before, 20)
        sheet = panels(rec)[before]["window"]
        wait_for(what + ": the sheet's controls", lambda: has_title(frames_of(rec, sheet), "Cancel"), 20)
        alerts = len(events_of(rec, "AddAlert"))
        answers = {}
        cookie = 700 + n
        sender = threading.Thread(target=lambda: answers.update(s.send([launch(7000 + n, cookie, programs[n])],
                                                                       wait=300)))
        sender.start()
        wait_for(what + ": the alert", lambda: len(events_of(rec, "AddAlert")) > alerts, 20)
        once = lambda: [f for f in frames_of(rec) if f["title"] == "Once"]  # noqa: E731
        wait_for(what + ": the alert's controls", lambda: len(once()) > n, 20)
        time.sleep(0.5)
        click(*centre(once()[-1]))
        # Answered by the click while the sheet is up: the pane's timer
        # would answer only after 300 s.
        wait_for(what + ": the answer", lambda: not sender.is_alive(), 60)
        check_true(cookie in answers, what + ": kextsim has the answer (%r)" % answers)
        check(len(panels(rec)), before + 1, what + ": no other panel came")
        click(*centre(titled(frames_of(rec, sheet), "Cancel")))

    wait_for("the unlocked view", lambda: events_of(rec, "unlock"), 20)
    app = view_frames(rec, "AppProtection_View")
    under(lambda: click(*centre(titled(app, "+"))), "AppWardPane's rule sheet", 0)
    open_gate(gate(0))
    wait_for("the firewall view unlocked", lambda: len(events_of(rec, "unlock")) > 1, 20)
    fw = view_frames(rec, "FWPreferene_view")
    under(lambda: click(*centre(sorted((f for f in fw if f["title"] == "+"), key=lambda f: f["x"])[0])),
          "PortWardPane's rule sheet", 1)
    time.sleep(0.5)
    under(lambda: click(*centre(titled(fw, "Advanced..."))), "PortWardPane's Advanced sheet", 2)
    time.sleep(0.5)
    open_gate(gate(1))
    s.finish(host, 60)
    check(len(events_of(rec, "DeleteAlert")), 3, "the three alerts answered and gone")


SCENARIOS = {
    "headless": (headless, {}),
    "xvfb": (xvfb, {}),
    "firewall": (firewall, {}),
    "firewall_clicks": (firewall_clicks, {}),
    "appward_clicks": (appward_clicks, {}),
    "runner_nested": (runner_nested, {}),
    "alert_under_sheets": (alert_under_sheets, {}),
}

if __name__ == "__main__":
    wardsys.scenario_main(SCENARIOS, os.path.abspath(__file__), __doc__ % ", ".join(sorted(SCENARIOS)))
