#!/usr/bin/env python3
"""PortWardPane as its user meets it: wardhost on a display (Xvfb) with hvod,
fwservice and the ipfw stand-in in a private namespace, driven only by
mouse clicks and typing (xdotool). For each step the table says what
fwservice records (command ids, some with their payload), what the kernel
list (rules.bin read with struct) then holds, and what the view shows (the
tables' cells and selection as wardhost records them). wardhost's script
only shows the view, unlocks and locks as the host does, and records the
controls' places and contents when asked.

  firewall_input.py SCENARIO BUILD    as root: runs the scenario in tests/ns-run.sh
Scenarios: %s. Exit 0 when every check held; 1 with the first failed check."""
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import pane_e2e as e2e  # noqa: E402
from pane_e2e import Failure, Pane, check, check_true, wardsys  # noqa: E402

KERNEL_LIST = e2e.KERNEL_LIST
# Payloads of these commands are kept in the record's entries: swaps,
# deletions, the mode, enabling a group, an address edit.
WITH_PAYLOAD = (10207, 10208, 10209, 10213, 10214, 10216)
GATES = 200     # `frames` requests the script can answer
MENU_ITEM = 20  # the height of a pop-up menu's item on this display
LOCK_GATE = 100 # the gate at which the script locks the pane


def kernel(addresses=False):
    """The kernel list of rules.bin, one "NUMBER ACTION PORTS [SOURCE
    DESTINATION]" line per rule."""
    args = [sys.executable, KERNEL_LIST] + (["--addresses"] if addresses else []) + [e2e.RULES_BIN]
    return subprocess.run(args, stdout=subprocess.PIPE, check=True).stdout.decode()


class Record:
    """fwservice's record read in pieces: "ID" or "ID:PAYLOAD" (without the
    archive header), ":false" added for a refusal; `raw` keeps every payload."""

    def __init__(self, path):
        self.path, self.seen, self.raw = path, 0, []

    def since(self):
        import json
        text = wardsys.read(self.path)
        lines = text[:text.rfind("\n") + 1].splitlines()  # whole lines only
        new, self.seen = lines[self.seen:], len(lines)
        out = []
        for line in map(json.loads, new):
            self.raw.append(line)
            entry = str(line["id"])
            if line["id"] in WITH_PAYLOAD:
                entry += ":" + line["payload"].split(e2e.HEADER + " ", 1)[1]
            if not line["status"]:
                entry += ":false"
            out.append(entry)
        return out


def gate_lines(gates, count, lock_at=None):
    """wardhost's script lines that answer `count` requests, one file each
    under `gates`: `frames`, or `lock` at the request `lock_at`."""
    lines = []
    for i in range(count):
        lines += ["wait file 900 %s/%d" % (gates, i), "lock" if i == lock_at else "frames"]
    return lines


class Gates:
    """The requests of gate_lines: `frames` answers the preference window's
    controls as they are now (after the events sent so far were handled)."""

    def __init__(self, rec, gates, count=GATES, lock_at=None):
        self.rec, self.gates, self.count, self.lock_at = rec, gates, count, lock_at
        self.gate = 0
        self.shown = e2e.view_frames(rec, "FWPreferene_view")

    def _open(self, event):
        """Opens the next gate; waits for the script's `event` after it."""
        n = len([e for e in e2e.host_record(self.rec) if e["event"] == event])
        with open(os.path.join(self.gates, str(self.gate)), "w"):
            pass
        self.gate += 1
        wardsys.wait_for("wardhost's " + event, lambda: len(
            [e for e in e2e.host_record(self.rec) if e["event"] == event]) > n, 20)

    def frames(self):
        if self.gate == self.lock_at:
            raise Failure("frames asked at the lock gate")
        # A bound: the X events sent so far reach wardhost before the gate
        # file (nothing orders the two); the keyboard scenario's 60 requests
        # pass with a tenth of it, 0.04 s, on an idle machine.
        time.sleep(0.4)
        self._open("frames")
        events = e2e.host_record(self.rec)
        end = max(i for i, e in enumerate(events) if e["event"] == "frames")
        start = end
        while start > 0 and events[start - 1]["event"] == "frame":
            start -= 1
        self.shown = events[start:end]
        return self.shown

    def lock(self):
        while self.gate < self.lock_at:
            self._open("frames")
        self._open("lock")

    def release(self):
        """Opens every gate left, so the script goes on."""
        while self.gate < self.count:
            with open(os.path.join(self.gates, str(self.gate)), "w"):
                pass
            self.gate += 1


class Session(Gates):
    """wardhost with the pane's view shown and unlocked; the script answers
    `frames` requests and locks at LOCK_GATE."""

    def __init__(self, s):
        self.s = s
        gates = tempfile.mkdtemp(prefix="ward-gates-")
        script = ["view FWPreferene_view", "authorize yes", "unlock"] + gate_lines(gates, GATES, LOCK_GATE) + ["quit"]
        self.host, rec = s.host("firewall-input", script, headless=False, bundles=(e2e.FW_BUNDLE,))
        # Clicks before the host unlocked the pane would (rightly) send nothing.
        wardsys.wait_for("the unlocked view", lambda: e2e.view_frames(rec, "FWPreferene_view") and any(
            e["event"] == "unlock" and e["granted"] for e in e2e.host_record(rec)), 20)
        Gates.__init__(self, rec, gates, GATES, LOCK_GATE)

    def finish(self):
        self.release()
        self.s.finish(self.host, 60)


def tables(frames):
    return [f for f in frames if f["title"] == "table"]


def table_with(frames, header):
    """The table that has a column headed `header`."""
    for t in tables(frames):
        if any(c["title"] == header for c in t["columns"]):
            return t
    raise Failure("no table with a column %r" % header)


def cell(table, row, header):
    column = [c for c in table["columns"] if c["title"] == header][0]
    return column["x"] + column["w"] // 2, int(table["y"] + table["pitch"] * (row + 0.5))


def column(table, header):
    i = [c["title"] for c in table["columns"]].index(header)
    return [r[i] for r in table["rows"]]


def buttons(frames, title):
    """The controls titled `title`, left to right."""
    return sorted((f for f in frames if f["title"] == title), key=lambda f: f["x"])


def move(x, y):
    subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)


def double_click(x, y):
    move(x, y)
    time.sleep(0.1)
    subprocess.run(["xdotool", "click", "--repeat", "2", "--delay", "100", "1"], check=True)


def key(*names):
    subprocess.run(["xdotool", "key", "--delay", "80"] + list(names), check=True)


def choose(x, y, items_down, item_height):
    """A pop-up opened by a press at (x, y): the item `items_down` below the
    shown one, chosen by dragging to it and releasing."""
    move(x, y)
    subprocess.run(["xdotool", "mousedown", "1"], check=True)
    time.sleep(0.6)
    move(x, y + int(items_down * item_height))
    time.sleep(0.3)
    subprocess.run(["xdotool", "mouseup", "1"], check=True)
    time.sleep(0.3)


def choose_in_table(x, y, items_down, item_height):
    """A table's pop-up cell: a click opens its menu (the table is a drag
    source, so it tracks the cell when the button goes up), a second click
    chooses the item `items_down` below the shown one."""
    e2e.click(x, y)
    time.sleep(0.6)
    e2e.click(x, y + int(items_down * item_height))
    time.sleep(0.3)


def sheet_frames_titled(rec, before, title):
    """The frames of the panel opened after `before` panels, once a control
    titled `title` is among them."""
    def shown():
        events = e2e.host_record(rec)
        opened = [i for i, e in enumerate(events) if e["event"] == "panel"]
        if len(opened) <= before:
            return None
        at = opened[before]
        frames = []
        for e in events[at + 1:]:
            if e["event"] != "frame":
                break
            frames.append(e)
        return frames if any(f["title"] == title for f in frames) else None
    return wardsys.wait_for("the panel's " + title, shown, 20)


def sheet_frames(rec, before):
    """The frames of the rule sheet opened after `before` panels."""
    return sheet_frames_titled(rec, before, "OK")


def fields_of(sheet):
    """The sheet's text fields top to bottom, left to right: name, source
    address, destination address, source port, destination port."""
    return sorted((f for f in sheet if f["editable"]), key=lambda f: (f["y"], f["x"]))


def enabled(frames, title, index=0):
    """Whether the `index`th control titled `title` (left to right) takes input."""
    return buttons(frames, title)[index]["enabled"]


def shift_click(x, y):
    subprocess.run(["xdotool", "keydown", "shift"], check=True)
    e2e.click(x, y)
    subprocess.run(["xdotool", "keyup", "shift"], check=True)


def alert_ok(rec, before, text, button="OK"):
    """The alert opened after `before` panels says `text`; its button closes it."""
    alert = sheet_frames_titled(rec, before, button)
    check_true(any(f["title"] == text for f in alert), "the alert says %r (%r)" % (text, [f["title"] for f in alert]))
    e2e.click(*e2e.centre(e2e.titled(alert, button)))


def add_rule(session, name, port, source=None, destination=None, shot=None):
    """+ on the rules tab, the name typed, tcp, the addresses chosen as typed
    ones ("Address") and typed, the destination port typed, OK; the screen
    kept in `shot` before OK when given."""
    rec = session.rec
    before = len(e2e.panels(rec))
    e2e.click(*e2e.centre(buttons(session.shown, "+")[0]))
    sheet = sheet_frames(rec, before)
    name_field, source_field, destination_field, _, port_field = fields_of(sheet)
    e2e.click(*e2e.centre(name_field))
    e2e.type_text(name)
    protocol = e2e.titled(sheet, "ip")
    choose(*e2e.centre(protocol), 1, protocol["h"])  # tcp, below ip
    # The address pop-ups: any, me, Address; the source shows me, the
    # destination any.
    if source is not None:
        popup = e2e.titled(sheet, "me")
        choose(*e2e.centre(popup), 1, popup["h"])
        e2e.type_text(source)  # the field has the focus (SourceIPMenuChanged:)
    if destination is not None:
        popup = e2e.titled(sheet, "any")
        choose(*e2e.centre(popup), 2, popup["h"])
        e2e.type_text(destination)
    e2e.click(*e2e.centre(port_field))
    e2e.type_text(str(port))
    if shot is not None:
        e2e.settled_screen(shot)
    e2e.click(*e2e.centre(e2e.titled(sheet, "OK")))


def table_step(what, act, service, session, want_ids, want_kernel=None, show=None):
    """One row of the table: the user's act, fwservice's commands, the
    kernel list, what the view shows (a function of the frames)."""
    act()
    frames = session.frames()
    seen = service.since()
    if want_ids and seen != want_ids:
        # fwservice records a command once it answered it: wait for as many
        # as wanted (a passing step never waits the time out).
        try:
            wardsys.wait_for(what + ": fwservice's commands",
                             lambda: seen.extend(service.since()) or len(seen) >= len(want_ids), 20)
        except Failure:
            pass
    check(seen, want_ids, what + ": fwservice's commands")
    if want_kernel is not None:
        check(kernel(True), want_kernel, what + ": the kernel list")
    if show is not None:
        for label, got, want in show(frames):
            check(got, want, "%s: %s" % (what, label))
    return frames


FRESH = "5002 allow - any any\n65535 allow - any any\n"
SERVICE_STATE = "/usr/local/Vantrel/Firewall/var/FWServiceState"


def start_service(s):
    """hvod, fwservice (its record read through a Record) and a display;
    answers the Record and fwservice's process."""
    s.start("hvod", "--log", s.hub_log, "--health-interval", "0")
    wardsys.wait_for("hvod", lambda: os.path.exists(wardsys.HUB_SOCKET))
    record = os.path.join(s.work, "fwservice.jsonl")
    firewall = e2e.start_firewall(s, record)
    e2e.start_display(s)
    return Record(record), firewall


def user_steps(s):
    """Every step a user takes in the firewall pane, by mouse and keyboard."""
    s = Pane.of(s)
    service, _ = start_service(s)
    session = Session(s)
    check(service.since(), ["10205", "10205", "10212"], "the view shown: the tabs read from the service")
    check(kernel(True), FRESH, "the kernel list at the start")
    rules_of = lambda f: table_with(f, "Rule name")  # noqa: E731
    names = lambda f: column(rules_of(f), "Rule name")  # noqa: E731
    selected = lambda f: rules_of(f)["selected"]  # noqa: E731
    shots = os.path.join(s.build, "test-artifacts/pane_e2e")
    os.makedirs(shots, exist_ok=True)

    # Rules tab.
    table_step("click Deny", lambda: e2e.click(*e2e.centre(e2e.titled(session.shown, "Deny"))), service, session,
               ["10209:0 0 0 0 0 1"], FRESH,
               lambda f: [("the radio", e2e.titled(f, "Deny")["state"], 1)])
    table_step("click Outbound", lambda: e2e.click(*e2e.centre(e2e.titled(session.shown, "Outbound"))), service,
               session, ["10209:0 0 0 0 0 3"], None, None)
    table_step("click Inbound", lambda: e2e.click(*e2e.centre(e2e.titled(session.shown, "Inbound"))), service,
               session, ["10209:0 0 0 0 0 2"], None, None)

    def advanced():
        before = len(e2e.panels(session.rec))
        e2e.click(*e2e.centre(e2e.titled(session.shown, "Advanced...")))
        sheet = sheet_frames(session.rec, before)
        e2e.settled_screen(os.path.join(shots, "portward-advanced.png"))
        e2e.click(*e2e.centre(e2e.titled(sheet, "Enable logging")))
        time.sleep(0.3)
        e2e.click(*e2e.centre(e2e.titled(sheet, "OK")))
    table_step("Advanced..., Enable logging, OK", advanced, service, session, ["10205", "10209:0 0 1 0 0 2"], None, None)
    # The direction boxes belong to deny: under Allow all they take no click.
    directions = lambda f: [("Inbound enabled", enabled(f, "Inbound"), False),  # noqa: E731
                            ("Outbound enabled", enabled(f, "Outbound"), False)]
    table_step("click Allow all", lambda: e2e.click(*e2e.centre(e2e.titled(session.shown, "Allow all"))), service,
               session, ["10209:0 0 1 0 0 0"], FRESH, directions)
    table_step("Allow all: click Inbound", lambda: e2e.click(*e2e.centre(e2e.titled(session.shown, "Inbound"))),
               service, session, [], FRESH, directions)
    table_step("click Deny again", lambda: e2e.click(*e2e.centre(e2e.titled(session.shown, "Deny"))), service,
               session, ["10209:0 0 1 0 0 1"], FRESH,
               lambda f: [("Inbound enabled", enabled(f, "Inbound"), True)])
    table_step("add web from 10.0.0.0/8 to 192.168.1.5, tcp 80",
               lambda: add_rule(session, "web", 80, "10.0.0.0/8", "192.168.1.5"), service, session,
               ["10204", "10211", "10205"], "5002 allow - any any\n5122 allow 80 10.0.0.0/8 192.168.1.5\n"
               "65535 allow - any any\n",
               lambda f: [("the rows", names(f), ["", "web"])])
    added = [r for r in service.raw if r["id"] == 10211][-1]["payload"]
    check_true("10.0.0.0/8" in added and "192.168.1.5" in added, "the 10211 payload carries both addresses")
    WEB = "5122 allow 80 10.0.0.0/8 192.168.1.5\n"
    table_step("add mail, tcp 25", lambda: add_rule(session, "mail", 25), service, session,
               ["10204", "10211", "10205"], "5002 allow - any any\n" + WEB + "5123 allow 25 me any\n"
               "65535 allow - any any\n",
               lambda f: [("the rows", names(f), ["", "web", "mail"])])
    rules = lambda: rules_of(session.shown)  # noqa: E731
    TWO = "5002 allow - any any\n" + WEB + "5123 allow 25 me any\n65535 allow - any any\n"
    table_step("click web, shift-click mail",
               lambda: (e2e.click(*cell(rules(), 1, "Rule name")), time.sleep(0.5),
                        shift_click(*cell(rules(), 2, "Rule name"))), service, session, [], TWO,
               lambda f: [("the selected rows", selected(f), [1, 2]), ("up enabled", enabled(f, "up"), False),
                          ("down enabled", enabled(f, "down"), False), ("- enabled", enabled(f, "-"), True)])
    for what in ("up", "down"):
        table_step("two rows selected: " + what, lambda: e2e.click(*e2e.centre(buttons(session.shown, what)[0])),
                   service, session, [], TWO, lambda f: [("the rows", names(f), ["", "web", "mail"])])
    table_step("click the row mail", lambda: e2e.click(*cell(rules(), 2, "Rule name")), service, session, [], None,
               lambda f: [("the selected row", selected(f), [2])])
    table_step("up", lambda: e2e.click(*e2e.centre(buttons(session.shown, "up")[0])), service, session,
               ["10207:2 0 5123 5122"], "5002 allow - any any\n5122 allow 25 me any\n"
               "5123 allow 80 10.0.0.0/8 192.168.1.5\n65535 allow - any any\n",
               lambda f: [("the rows", names(f), ["", "mail", "web"]), ("the selected row", selected(f), [1])])
    table_step("down", lambda: e2e.click(*e2e.centre(buttons(session.shown, "down")[0])), service, session,
               ["10207:2 0 5122 5123"], "5002 allow - any any\n" + WEB + "5123 allow 25 me any\n"
               "65535 allow - any any\n",
               lambda f: [("the rows", names(f), ["", "web", "mail"]), ("the selected row", selected(f), [2])])
    table_step("mail's action: Deny from its pop-up",
               lambda: choose_in_table(*cell(rules(), 2, "Action"), 1, MENU_ITEM), service, session,
               ["10206", "10210"], "5002 allow - any any\n" + WEB + "5123 deny 25 me any\n65535 allow - any any\n",
               lambda f: [("the actions", column(rules_of(f), "Action"), ["Allow", "Allow", "Deny"])])
    # incoming, outgoing, Both: outgoing is the item below incoming.
    table_step("web's direction: outgoing from its pop-up",
               lambda: choose_in_table(*cell(rules(), 1, "Direction"), 1, MENU_ITEM), service, session,
               ["10206", "10210"], None,
               lambda f: [("the directions", column(rules_of(f), "Direction"), ["Both", "outgoing", "incoming"])])
    changed = [r for r in service.raw if r["id"] == 10210][-1]["payload"]
    check_true(" 5122 3 web " in changed, "the change carries web's number and name (%s)" % changed)

    # A double click on web's name opens the editor on web: its addresses
    # and port as stored; Cancel sends nothing.
    def edit_web():
        before = len(e2e.panels(session.rec))
        double_click(*cell(rules(), 1, "Rule name"))
        sheet = sheet_frames(session.rec, before)
        e2e.settled_screen(os.path.join(shots, "portward-editor.png"))
        texts = [f["title"] for f in fields_of(sheet)]
        check(texts, ["web", "10.0.0.0/8", "192.168.1.5", "", "80"], "the editor's fields show web")
        check([f["title"] for f in sheet if f["title"] in ("Address", "tcp", "outgoing")],
              ["tcp", "outgoing", "Address", "Address"], "the editor's pop-ups show web")
        e2e.click(*e2e.centre(e2e.titled(sheet, "Cancel")))
    table_step("double click web, then Cancel", edit_web, service, session, ["10206"], None,
               lambda f: [("the rows", names(f), ["", "web", "mail"])])

    KEPT = "5002 allow - any any\n5122 allow 80 10.0.0.0/8 192.168.1.5\n65535 allow - any any\n"

    # icmp: the port fields are emptied and disabled, so a port typed before
    # or after the choice reaches no rule.
    def add_ping():
        before = len(e2e.panels(session.rec))
        e2e.click(*e2e.centre(buttons(session.shown, "+")[0]))
        sheet = sheet_frames(session.rec, before)
        e2e.click(*e2e.centre(fields_of(sheet)[4]))
        e2e.type_text("99")
        protocol = e2e.titled(sheet, "ip")
        choose(*e2e.centre(protocol), 3, protocol["h"])  # ip, tcp, udp, icmp
        e2e.click(*e2e.centre(fields_of(sheet)[4]))
        e2e.type_text("99")
        e2e.click(*e2e.centre(fields_of(sheet)[0]))
        e2e.type_text("ping")
        e2e.click(*e2e.centre(e2e.titled(sheet, "OK")))
    table_step("add ping, icmp, 99 typed at the port", add_ping, service, session, ["10204", "10211", "10205"],
               None, lambda f: [("the rows", names(f), ["", "web", "mail", "ping"])])
    ping = [l for l in kernel(True).splitlines() if l.split()[0] not in ("5002", "5122", "5123", "65535")]
    check(len(ping), 1, "ping in the kernel list (%s)" % ping)
    check_true(" 99 " not in " %s " % ping[0], "ping's kernel rule has no port 99 (%s)" % ping[0])
    PING = ping[0] + "\n"

    # A reversed port range: the port's text, and nothing goes out.
    def reversed_range():
        before = len(e2e.panels(session.rec))
        e2e.click(*e2e.centre(buttons(session.shown, "+")[0]))
        sheet = sheet_frames(session.rec, before)
        name_field, _, _, _, port_field = fields_of(sheet)
        e2e.click(*e2e.centre(name_field))
        e2e.type_text("back")
        protocol = e2e.titled(sheet, "ip")
        choose(*e2e.centre(protocol), 1, protocol["h"])
        e2e.click(*e2e.centre(port_field))
        e2e.type_text("100-50")
        e2e.click(*e2e.centre(e2e.titled(sheet, "OK")))
        alert_ok(session.rec, before + 1, "Invalid dest port for setting")
        time.sleep(0.5)
        e2e.click(*e2e.centre(e2e.titled(sheet, "Cancel")))
    table_step("add back, tcp, port 100-50", reversed_range, service, session, ["10204"],
               "5002 allow - any any\n" + WEB + "5123 deny 25 me any\n" + PING + "65535 allow - any any\n",
               lambda f: [("the rows", names(f), ["", "web", "mail", "ping"])])

    # A deletion leaves no row selected: a second "-" deletes nothing.
    table_step("click mail, then -", lambda: (e2e.click(*cell(rules(), 2, "Rule name")),
                                              e2e.click(*e2e.centre(buttons(session.shown, "-")[0]))),
               service, session, ["10208:1 0 5123"], None,
               lambda f: [("the rows", names(f), ["", "web", "ping"]), ("the selected rows", selected(f), []),
                          ("- enabled", enabled(f, "-"), False)])
    after = kernel(True)
    check_true("25 me any" not in after, "mail left the kernel list (%s)" % after)
    table_step("- again", lambda: e2e.click(*e2e.centre(buttons(session.shown, "-")[0])), service, session, [], None,
               lambda f: [("the rows", names(f), ["", "web", "ping"])])
    check(kernel(True), after, "- again: the kernel list")
    ping_no = [l for l in after.splitlines() if l.split()[0] not in ("5002", "5122", "65535")][0].split()[0]
    table_step("click ping, then -", lambda: (e2e.click(*cell(rules(), 2, "Rule name")),
                                              e2e.click(*e2e.centre(buttons(session.shown, "-")[0]))),
               service, session, ["10208:1 0 " + ping_no], KEPT,
               lambda f: [("the rows", names(f), ["", "web"]), ("the selected rows", selected(f), [])])
    unlocked_shot = os.path.join(shots, "portward-rules-unlocked.png")
    e2e.settled_screen(unlocked_shot)
    # After the pop-ups' choices, edits and deletions every row's pop-ups
    # still show their arrows.
    for header in ("Direction", "Action"):
        check(arrows(unlocked_shot, rules(), header), [True, True], "the %s pop-ups' arrows, row by row" % header)

    # Trusted groups tab.
    groups_of = lambda f: table_with(f, "Groups")  # noqa: E731
    addresses_of = lambda f: table_with(f, "Address or subnet")  # noqa: E731
    groups = lambda: groups_of(session.shown)  # noqa: E731
    addresses = lambda: addresses_of(session.shown)  # noqa: E731
    group_rows = lambda f: groups_of(f)["rows"]  # noqa: E731
    address_rows = lambda f: column(addresses_of(f), "Address or subnet")  # noqa: E731

    table_step("the Trusted Groups tab", lambda: e2e.click(*e2e.centre(e2e.titled(session.shown, "Trusted Groups"))),
               service, session, ["10205", "10205", "10212"], KEPT,
               lambda f: [("the groups", group_rows(f), [])])

    def type_line(text):
        e2e.type_text(text)
        key("Return")

    table_step("group +, Office, Return", lambda: (e2e.click(*e2e.centre(buttons(session.shown, "+")[0])),
                                                   time.sleep(0.5), type_line("Office")),
               service, session, ["10215"], None,
               lambda f: [("the groups", group_rows(f), [["1", "Office"]]), ("selected", groups_of(f)["selected"], [0])])
    table_step("address +, ' 10.1.1.1 ', Return", lambda: (e2e.click(*e2e.centre(buttons(session.shown, "+")[1])),
                                                            time.sleep(0.5), type_line(" 10.1.1.1 ")),
               service, session, ["10214:0 0 1 0 0 0 6 Office 0 0 1 0 8 10.1.1.1"], None,
               lambda f: [("the addresses, as stored", address_rows(f), ["10.1.1.1"]),
                          ("address - enabled", enabled(f, "-", 1), True)])
    # "-" right after "+" removes the address just added (it is selected).
    table_step("address +, 10.3.3.3, Return", lambda: (e2e.click(*e2e.centre(buttons(session.shown, "+")[1])),
                                                      time.sleep(0.5), type_line("10.3.3.3")),
               service, session, ["10214:0 0 1 0 0 0 6 Office 0 0 2 0 8 10.1.1.1 8 10.3.3.3"], None,
               lambda f: [("the addresses", address_rows(f), ["10.1.1.1", "10.3.3.3"]),
                          ("the selected address", addresses_of(f)["selected"], [1]),
                          ("address - enabled", enabled(f, "-", 1), True)])
    table_step("address -", lambda: e2e.click(*e2e.centre(buttons(session.shown, "-")[1])),
               service, session, ["10214:0 0 1 0 0 0 6 Office 0 0 1 0 8 10.1.1.1"], None,
               lambda f: [("the addresses", address_rows(f), ["10.1.1.1"]),
                          ("address - enabled", enabled(f, "-", 1), False)])
    table_step("group +, Lab, Return", lambda: (e2e.click(*e2e.centre(buttons(session.shown, "+")[0])),
                                                time.sleep(0.5), type_line("Lab")),
               service, session, ["10215"], None,
               lambda f: [("the groups", group_rows(f), [["1", "Office"], ["1", "Lab"]]),
                          ("Lab's addresses", address_rows(f), [])])
    set_payloads = [r["payload"] for r in service.raw if r["id"] == 10215]
    check_true(" 6 Office " in set_payloads[0] and " 3 Lab " in set_payloads[1], "10215 named Office, then Lab")

    table_step("click Office", lambda: e2e.click(*cell(groups(), 0, "Groups")), service, session, [], None,
               lambda f: [("selected", groups_of(f)["selected"], [0]), ("its addresses", address_rows(f), ["10.1.1.1"])])
    e2e.settled_screen(os.path.join(shots, "portward-groups.png"))
    table_step("click Lab", lambda: e2e.click(*cell(groups(), 1, "Groups")), service, session, [], None,
               lambda f: [("selected", groups_of(f)["selected"], [1]), ("its addresses", address_rows(f), [])])
    table_step("click Office, double click its name, HQ, Return",
               lambda: (e2e.click(*cell(groups(), 0, "Groups")), time.sleep(0.6),
                        double_click(*cell(groups(), 0, "Groups")), time.sleep(0.5), type_line("HQ")),
               service, session, ["10216:0 0 1 0 6 Office", "10215"], None,
               lambda f: [("the groups", group_rows(f), [["1", "HQ"], ["1", "Lab"]])])
    check_true(" 2 HQ " in [r for r in service.raw if r["id"] == 10215][-1]["payload"], "10215 names HQ")
    table_step("HQ's check box", lambda: e2e.click(*cell(groups(), 0, "")), service, session,
               ["10213:0 0 1 0 0 0 2 HQ 0"], None,
               lambda f: [("the groups", group_rows(f), [["0", "HQ"], ["1", "Lab"]])])
    table_step("double click HQ's address, '10.2.2.2 ', Return",
               lambda: (e2e.click(*cell(addresses(), 0, "Address or subnet")), time.sleep(0.6),
                        double_click(*cell(addresses(), 0, "Address or subnet")), time.sleep(0.5),
                        type_line("10.2.2.2 ")),
               service, session, ["10214:0 0 1 0 0 0 2 HQ 0 0 1 0 8 10.2.2.2"], None,
               lambda f: [("the addresses, as stored", address_rows(f), ["10.2.2.2"])])

    # A refused rename keeps what the service holds: Lab named HQ is refused
    # (Lab is put back under its name), then named Zed; both groups and
    # HQ's address are the service's afterwards, as the tab shows them again
    # from the service.
    def rename_lab(name, refused):
        e2e.click(*cell(groups(), 1, "Groups"))
        time.sleep(0.6)
        double_click(*cell(groups(), 1, "Groups"))
        time.sleep(0.5)
        before = len(e2e.panels(session.rec))
        type_line(name)
        if refused:
            alert_ok(session.rec, before, "Trusted Group Name Already Exist")
    table_step("double click Lab's name, HQ, Return", lambda: rename_lab("HQ", True), service, session,
               ["10216:0 0 1 0 3 Lab", "10215:false", "10215"], None,
               lambda f: [("the groups", group_rows(f), [["0", "HQ"], ["1", "Lab"]])])
    table_step("double click Lab's name, Zed, Return", lambda: rename_lab("Zed", False), service, session,
               ["10216:0 0 1 0 3 Lab", "10215"], None,
               lambda f: [("the groups", group_rows(f), [["0", "HQ"], ["1", "Zed"]])])
    table_step("the Rules tab and back: the groups from the service",
               lambda: (e2e.click(*e2e.centre(e2e.titled(session.shown, "Rules"))), time.sleep(0.8),
                        e2e.click(*e2e.centre(e2e.titled(session.frames(), "Trusted Groups")))),
               service, session, ["10205", "10205", "10212"] * 2, KEPT,
               lambda f: [("the groups", group_rows(f), [["0", "HQ"], ["1", "Zed"]])])
    table_step("click HQ", lambda: e2e.click(*cell(groups(), 0, "Groups")), service, session, [], None,
               lambda f: [("HQ's addresses", address_rows(f), ["10.2.2.2"])])

    # An address the group holds already is refused before it is sent; an
    # address the service refuses is refused there. Either way HQ stays
    # selected with the addresses the service holds (the tab read again).
    def add_address(text, message):
        e2e.click(*e2e.centre(buttons(session.shown, "+")[1]))
        time.sleep(0.5)
        before = len(e2e.panels(session.rec))
        type_line(text)
        alert_ok(session.rec, before, message)
    for what, text, message, sent in [
            ("the same address again", "10.2.2.2 ", "The address is already in the group", ["10212"]),
            ("an address refused", "10.2.2.999", "No such ip or host name exist",
             ["10214:0 0 1 0 0 0 2 HQ 0 0 2 0 8 10.2.2.2 10 10.2.2.999:false", "10212"])]:
        table_step("HQ: address +, %r, Return (%s)" % (text, what),
                   lambda: add_address(text, message), service, session, sent, None,
                   lambda f: [("selected", groups_of(f)["selected"], [0]),
                              ("HQ's addresses", address_rows(f), ["10.2.2.2"])])
    check_true(wardsys.read(SERVICE_STATE, "rb").count(b"10.2.2.2") == 1,
               "the service holds 10.2.2.2 once")

    def blank_name(row):
        if row is None:
            e2e.click(*e2e.centre(buttons(session.shown, "+")[0]))
            time.sleep(0.5)
        else:
            e2e.click(*cell(groups(), row, "Groups"))
            time.sleep(0.6)
            double_click(*cell(groups(), row, "Groups"))
            time.sleep(0.5)
        before = len(e2e.panels(session.rec))
        type_line("   ")
        wardsys.wait_for("the alert", lambda: len(e2e.panels(session.rec)) > before, 20)
        alert_ok(session.rec, before, "Invalid GroupName", "Ok")
    table_step("double click Zed's name, blanks, Return", lambda: blank_name(1), service, session, [], None,
               lambda f: [("the groups", group_rows(f), [["0", "HQ"], ["1", "Zed"]])])
    # A new group whose name is refused leaves no row.
    table_step("group +, blanks, Return", lambda: blank_name(None), service, session, [], None,
               lambda f: [("the groups", group_rows(f), [["0", "HQ"], ["1", "Zed"]])])
    table_step("click Zed, group -", lambda: (e2e.click(*cell(groups(), 1, "Groups")), time.sleep(0.5),
                                              e2e.click(*e2e.centre(buttons(session.shown, "-")[0]))),
               service, session, ["10216:0 0 1 0 3 Zed"], None,
               lambda f: [("the groups", group_rows(f), [["0", "HQ"]])])

    # A group the service marks read-only (sent as another module may):
    # its "-" is disabled, and a click on it sends nothing.
    payload = os.path.join(s.work, "read-only-group")
    with open(payload, "w") as f:
        f.write(e2e.HEADER + " 0 0 0 0 1 0 0 0 2 Zz 0 0 0 1 1 0 0 0 0\n")
    sent = s.hvoctl_send(4, 10215, "--payload-text", payload)
    check(sent.returncode, 0, "hvoctl's 10215 for the read-only group Zz (%s)" % sent.stderr)
    service.since()
    table_step("the Rules tab and back: Zz from the service",
               lambda: (e2e.click(*e2e.centre(e2e.titled(session.shown, "Rules"))), time.sleep(0.8),
                        e2e.click(*e2e.centre(e2e.titled(session.frames(), "Trusted Groups")))),
               service, session, ["10205", "10205", "10212"] * 2, KEPT,
               lambda f: [("the groups", group_rows(f), [["0", "HQ"], ["1", "Zz"]])])
    table_step("click Zz, group -", lambda: (e2e.click(*cell(groups(), 1, "Groups")), time.sleep(0.5),
                                             e2e.click(*e2e.centre(buttons(session.shown, "-")[0]))),
               service, session, [], None,
               lambda f: [("the groups", group_rows(f), [["0", "HQ"], ["1", "Zz"]]),
                          ("group - enabled", enabled(f, "-"), False)])

    # Locked by the host: no control of either tab changes anything.
    session.lock()
    store = wardsys.read(e2e.RULE_STORE, "rb")
    frames = session.frames()
    locked_groups = lambda f: [("the groups", group_rows(f), [["0", "HQ"], ["1", "Zz"]])]  # noqa: E731
    for what, act in [
            ("group +", lambda: e2e.click(*e2e.centre(buttons(session.shown, "+")[0]))),
            ("click HQ", lambda: e2e.click(*cell(groups(), 0, "Groups"))),
            ("HQ's check box", lambda: e2e.click(*cell(groups(), 0, ""))),
            ("double click HQ's name, X, Return", lambda: (double_click(*cell(groups(), 0, "Groups")),
                                                           time.sleep(0.5), type_line("X"))),
            ("address +", lambda: e2e.click(*e2e.centre(buttons(session.shown, "+")[1]))),
            ("double click the address, 1, Return",
             lambda: (e2e.click(*cell(addresses(), 0, "Address or subnet")), time.sleep(0.6),
                      double_click(*cell(addresses(), 0, "Address or subnet")), time.sleep(0.5), type_line("1"))),
            ("address -", lambda: e2e.click(*e2e.centre(buttons(session.shown, "-")[1]))),
            ("group -", lambda: e2e.click(*e2e.centre(buttons(session.shown, "-")[0])))]:
        table_step("locked: " + what, act, service, session, [], None, locked_groups)
    check(address_rows(session.shown), ["10.2.2.2"], "locked: HQ's address kept")
    # Locked, the tab is greyed: its controls take no input.
    table_step("locked: the Rules tab", lambda: e2e.click(*e2e.centre(e2e.titled(session.shown, "Rules"))),
               service, session, ["10205", "10205", "10212"], KEPT,
               lambda f: [(t + " enabled", enabled(f, t), False) for t in ("+", "-", "up", "down", "Advanced...",
                                                                          "Inbound", "Outbound")])
    locked_shot = os.path.join(shots, "portward-rules-locked.png")
    e2e.settled_screen(locked_shot)
    differ = subprocess.run(["compare", "-metric", "AE", unlocked_shot, locked_shot, "null:"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check_true(float(differ.stderr.decode().split()[0]) > 1000,
               "the locked rules tab looks unlike the unlocked one (%s pixels differ)" % differ.stderr.decode())
    locked_rules = lambda f: [("the rows", names(f), ["", "web"]),  # noqa: E731
                              ("the actions", column(rules_of(f), "Action"), ["Allow", "Allow"]),
                              ("the directions", column(rules_of(f), "Direction"), ["Both", "outgoing"])]
    for what, act in [
            ("Allow all", lambda: e2e.click(*e2e.centre(e2e.titled(session.shown, "Allow all")))),
            ("Inbound", lambda: e2e.click(*e2e.centre(e2e.titled(session.shown, "Inbound")))),
            ("Outbound", lambda: e2e.click(*e2e.centre(e2e.titled(session.shown, "Outbound")))),
            ("Advanced...", lambda: e2e.click(*e2e.centre(e2e.titled(session.shown, "Advanced...")))),
            ("+", lambda: e2e.click(*e2e.centre(buttons(session.shown, "+")[0]))),
            ("click web", lambda: e2e.click(*cell(rules(), 1, "Rule name"))),
            ("up", lambda: e2e.click(*e2e.centre(buttons(session.shown, "up")[0]))),
            ("down", lambda: e2e.click(*e2e.centre(buttons(session.shown, "down")[0]))),
            ("web's action: Deny", lambda: choose_in_table(*cell(rules(), 1, "Action"), 1, MENU_ITEM)),
            ("web's direction: incoming", lambda: choose_in_table(*cell(rules(), 1, "Direction"), -1, MENU_ITEM)),
            ("double click web", lambda: double_click(*cell(rules(), 1, "Rule name"))),
            ("-", lambda: e2e.click(*e2e.centre(buttons(session.shown, "-")[0])))]:
        table_step("locked: " + what, act, service, session, [], KEPT, locked_rules)
    check(e2e.titled(session.shown, "Deny")["state"], 1, "locked: the radio still shows Deny")
    check(wardsys.read(e2e.RULE_STORE, "rb"), store, "locked: the rule store unchanged")
    session.finish()
    out = wardsys.read(os.path.join(s.work, "wardhost.out"))
    check_true("timers scheduled" not in out, "wardhost warns of no pile of timers (%s)" % out[-300:])


def service_gone(s):
    """The firewall pane with fwservice stopped after the view was shown: a
    mode clicked is put back to the stored one with a message, and a tab
    read again that finds no service says so instead of showing empty
    tables."""
    s = Pane.of(s)
    service, firewall = start_service(s)
    session = Session(s)
    check(service.since(), ["10205", "10205", "10212"], "the view shown: the tabs read from the service")
    rules_of = lambda f: table_with(f, "Rule name")  # noqa: E731
    check(column(rules_of(session.frames()), "Rule name"), [""], "the rules tab shows 5002")
    table_step("click Allow all", lambda: e2e.click(*e2e.centre(e2e.titled(session.shown, "Allow all"))), service,
               session, ["10209:0 0 0 0 0 0"], None, lambda f: [("Allow all", e2e.titled(f, "Allow all")["state"], 1)])
    stored = lambda: wardsys.read(SERVICE_STATE, "rb") if os.path.exists(SERVICE_STATE) else None  # noqa: E731
    state = stored()
    firewall.terminate()
    check(firewall.wait(wardsys.LEAST_WAIT), 0, "fwservice ends on SIGTERM")
    wardsys.wait_for("module 4 gone", lambda: not any(l.split()[:1] == ["4"] for l in s.modules()), 10)
    shots = os.path.join(s.build, "test-artifacts/pane_e2e")
    os.makedirs(shots, exist_ok=True)

    def failure(act, text, shot):
        """`act` opens an alert saying `text`: kept in `shot`, then closed."""
        before = len(e2e.panels(session.rec))
        act()
        sheet_frames_titled(session.rec, before, "OK")
        e2e.settled_screen(os.path.join(shots, shot))
        alert_ok(session.rec, before, text)

    table_step("no service: click Deny",
               lambda: failure(lambda: e2e.click(*e2e.centre(e2e.titled(session.shown, "Deny"))),
                               "Failed to set firewall state", "portward-no-service.png"),
               service, session, [], None,
               lambda f: [("Deny", e2e.titled(f, "Deny")["state"], 0), ("Allow all", e2e.titled(f, "Allow all")["state"], 1),
                          ("Inbound enabled", enabled(f, "Inbound"), False)])
    table_step("no service: the Trusted Groups tab",
               lambda: failure(lambda: e2e.click(*e2e.centre(e2e.titled(session.shown, "Trusted Groups"))),
                               "Failed to get firewall state", "portward-groups-unread.png"),
               service, session, [], None, None)
    table_step("no service: the Rules tab",
               lambda: failure(lambda: e2e.click(*e2e.centre(e2e.titled(session.shown, "Rules"))),
                               "Failed to get firewall state", "portward-rules-unread.png"),
               service, session, [], None,
               lambda f: [("Allow all", e2e.titled(f, "Allow all")["state"], 1)])
    check(stored(), state, "the service's state unchanged")
    session.finish()


def keyboard(s):
    """The rules tab and the rule sheet by keyboard: Tab from the rules
    table reaches "+" (space presses it), and Tab from the sheet's name
    field goes through the sheet's controls to the destination port, the
    name kept: OK sends both. Then Tab and Shift-Tab round the rules tab,
    the Advanced sheet (space on its first box and on OK stores logging)
    and the Trusted Groups tab, reached from the tab strip by the right
    arrow, each control in its visible order."""
    s = Pane.of(s)
    service, _ = start_service(s)
    session = Session(s)
    service.since()
    rules = table_with(session.shown, "Rule name")
    e2e.wait_focus("Firewall")
    e2e.click(*cell(rules, 3, "Rule name"))  # below the rows: the table takes the keys
    before = len(e2e.panels(session.rec))
    key("Tab", "space")
    sheet = sheet_frames(session.rec, before)
    name_field, _, _, _, port_field = fields_of(sheet)
    e2e.click(*e2e.centre(name_field))
    e2e.type_text("kb")
    protocol = e2e.titled(sheet, "ip")
    choose(*e2e.centre(protocol), 1, protocol["h"])  # tcp
    e2e.click(*e2e.centre(name_field))
    key("End")
    # The action, protocol, direction, source and destination pop-ups (their
    # address fields hidden), the source port, the destination port.
    key(*["Tab"] * 7)
    e2e.type_text("8080")
    table_step("Tab, space, kb, tcp, Tab x7, 8080, OK", lambda: e2e.click(*e2e.centre(e2e.titled(sheet, "OK"))),
               service, session, ["10204", "10211", "10205"], None,
               lambda f: [("the rows", column(table_with(f, "Rule name"), "Rule name"), ["", "kb"])])
    added = [r for r in service.raw if r["id"] == 10211][-1]["payload"]
    check_true(" 2 kb " in added and "8080" in added, "10211 carries the name and the port (%s)" % added)
    check_true("5122 allow 8080" in kernel(True), "the kernel list holds port 8080 (%s)" % kernel(True))

    # The rules tab round from the table, kb selected: disabled controls
    # are passed over.
    rules = table_with(session.shown, "Rule name")
    e2e.click(*cell(rules, 1, "Rule name"))
    shown = session.frames()
    taking = lambda *titles: [(t, buttons(shown, t)[0]["x"]) for t in titles if enabled(shown, t)]  # noqa: E731
    rules_round = ([("table", rules["x"])] + taking("+", "-", "up", "down", "Advanced...") +
                   ["tabs", ("", e2e.titled(shown, "Allow all")["x"])] + taking("Inbound", "Outbound") +
                   [("table", rules["x"])])
    visits(session, rules_round)

    # The Advanced sheet: Tab from the table's "Advanced..." and space open
    # it on its first box; space ticks it, Shift-Tab reaches OK.
    key(*["Tab"] * rules_round.index(("Advanced...", buttons(shown, "Advanced...")[0]["x"])))
    before = len(e2e.panels(session.rec))
    key("space")
    sheet = sheet_frames_titled(session.rec, before, "OK")
    box = lambda title: (title, e2e.titled(sheet, title)["x"])  # noqa: E731
    advanced_round = [box(t) for t in ("Enable logging", "Enable stealth mode", "Block unknown traffic",
                                       "Cancel", "OK", "Enable logging")]
    visits(session, advanced_round)
    service.since()
    key("space", "shift+Tab")
    check(focus(session), box("OK"), "Shift-Tab from the first box")
    key("space")
    seen = []
    wardsys.wait_for("10209 after OK", lambda: seen.extend(service.since()) or
                     any(e.startswith("10209:") for e in seen), 20)
    mode = [e for e in seen if e.startswith("10209:")][-1].split(":")[1].split()
    check(mode[2], "1", "10209's logging after space on the first box (%s)" % seen)

    # The tab strip by keyboard: Shift-Tab from the table reaches it, the
    # right arrow shows Trusted Groups and keeps the strip.
    e2e.click(*cell(rules, 1, "Rule name"))
    key(*["shift+Tab"] * (len(rules_round) - 1 - rules_round.index("tabs")))
    check(focus(session)[0], "tabs", "Shift-Tab from the rules table to the strip")
    key("Right")
    wardsys.wait_for("the Trusted Groups tab", lambda: any(t["title"] == "table" and t["columns"][-1]["title"] == "Groups"
                                                          for t in tables(session.frames())), 20)
    check(focus(session)[0], "tabs", "the strip after the right arrow")

    # A group with an address, both selected by clicks; then the round
    # from the address table.
    shown = session.shown
    e2e.click(*e2e.centre(buttons(shown, "+")[0]))
    wardsys.wait_for("the new group", lambda: table_with(session.frames(), "Groups")["rows"], 20)
    e2e.type_text("Office")
    key("Return")
    wardsys.wait_for("Office", lambda: table_with(session.frames(), "Groups")["rows"] == [["1", "Office"]], 20)
    e2e.click(*e2e.centre(buttons(session.shown, "+")[1]))
    wardsys.wait_for("the new address", lambda: table_with(session.frames(), "Address or subnet")["rows"], 20)
    e2e.type_text("10.1.1.1")
    key("Return")
    wardsys.wait_for("10.1.1.1", lambda: column(table_with(session.frames(), "Address or subnet"),
                                                "Address or subnet") == ["10.1.1.1"], 20)
    e2e.click(*cell(table_with(session.shown, "Address or subnet"), 0, "Address or subnet"))
    shown = session.frames()
    groups, addresses = table_with(shown, "Groups"), table_with(shown, "Address or subnet")
    taking = lambda *controls: [(t, buttons(shown, t)[i]["x"]) for t, i in controls if enabled(shown, t, i)]  # noqa: E731
    visits(session, [("table", addresses["x"])] + taking(("+", 1), ("-", 1)) + ["tabs", ("table", groups["x"])] +
           taking(("+", 0), ("-", 0)) + [("table", addresses["x"])])
    check(table_with(session.frames(), "Groups")["selected"], [0], "Office still selected after the rounds")
    session.finish()


def focus(session):
    """The control that has the keyboard as (title, x); ("tabs", x) for the
    tab strip, ("table", x) for a table."""
    session.frames()
    at = [e for e in e2e.host_record(session.rec) if e["event"] == "frames"][-1]["focus"]
    return None if at is None else (at["title"], at["x"])


def visits(session, round_trip):
    """Tab goes through `round_trip` (controls as `focus` names them; "tabs"
    for the strip, wherever it is) from the first, then Shift-Tab back."""
    name = lambda at: "tabs" if at is not None and at[0] == "tabs" else at  # noqa: E731
    check(name(focus(session)), round_trip[0], "the control with the keyboard at the start")
    for keys, order in (("Tab", round_trip), ("shift+Tab", round_trip[::-1])):
        seen = [round_trip[0] if keys == "Tab" else round_trip[-1]]
        for _ in order[1:]:
            key(keys)
            seen.append(name(focus(session)))
        check(seen, list(order), keys + " through the controls")


def view_switch(s):
    """The host's script asks for another pane's view while the rule sheet
    the user opened is up: the host refuses the switch, the sheet's Cancel
    closes it and the firewall view goes on taking clicks."""
    s = Pane.of(s)
    service, _ = start_service(s)
    gates = tempfile.mkdtemp(prefix="ward-gates-")
    gate = lambda n: os.path.join(gates, str(n))  # noqa: E731
    script = ["view FWPreferene_view", "authorize yes", "unlock", "wait file 900 " + gate(0), "view AppProtection_View",
              "wait file 900 " + gate(1), "quit"]
    host, rec = s.host("view-switch", script, headless=False, bundles=(e2e.FW_BUNDLE, e2e.BUNDLE))
    wardsys.wait_for("the unlocked view", lambda: e2e.view_frames(rec, "FWPreferene_view") and any(
        e["event"] == "unlock" and e["granted"] for e in e2e.host_record(rec)), 20)
    shown = e2e.view_frames(rec, "FWPreferene_view")
    service.since()
    before = len(e2e.panels(rec))
    e2e.click(*e2e.centre(buttons(shown, "+")[0]))
    sheet = sheet_frames(rec, before)
    with open(gate(0), "w"):
        pass
    switch = lambda: [e for e in e2e.host_record(rec) if e["event"] == "view" and e["id"] == "AppProtection_View"]  # noqa: E731
    wardsys.wait_for("the script's view step", switch, 20)
    check(switch()[0].get("refused"), True, "the switch under the sheet is refused")
    service.since()
    e2e.click(*e2e.centre(e2e.titled(sheet, "Cancel")))
    time.sleep(0.5)
    e2e.click(*e2e.centre(e2e.titled(shown, "Deny")))
    try:
        wardsys.wait_for("Deny's 10209", lambda: "10209:0 0 0 0 0 1" in service.since(), 15)
    except Failure:
        raise Failure("the firewall view after the refused switch: fwservice recorded %r" %
                      [r["id"] for r in service.raw])
    with open(gate(1), "w"):
        pass
    s.finish(host, 60)


def pixels(path, x, y, w, h):
    """The (r, g, b) pixels of a rectangle of the screenshot at `path`, row by row."""
    out = subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-depth", "8", "rgb:-"],
                         stdout=subprocess.PIPE, check=True).stdout
    return [tuple(out[i:i + 3]) for i in range(0, len(out), 3)]


def arrows(path, table, header):
    """Per row of `table`, whether the pop-up cell in the column `header`
    shows its arrow: the arrow's black lower and right edges, in the cell's
    right end inside its bezel (the title sits at the left end)."""
    right = [c for c in table["columns"] if c["title"] == header][0]
    right = right["x"] + right["w"]
    pitch = float(table["pitch"])
    found = []
    for row in range(len(table["rows"])):
        top = int(table["y"] + pitch * row)
        black = [p for p in pixels(path, right - 26, top + 3, 18, int(pitch) - 9) if max(p) < 40]
        found.append(len(black) >= 4)
    return found


def drawing(s):
    """What the user sees: the rule sheet leaves the rules tab's heading as
    it was; after a row's action was chosen in its pop-up every row's
    pop-ups still show their arrows; a group name too long for its column
    ends in an ellipsis while the editor and the service keep it whole."""
    s = Pane.of(s)
    service, _ = start_service(s)
    session = Session(s)
    check(service.since(), ["10205", "10205", "10212"], "the view shown: the tabs read from the service")
    shots = os.path.join(s.build, "test-artifacts/pane_e2e")
    os.makedirs(shots, exist_ok=True)
    rules_of = lambda f: table_with(f, "Rule name")  # noqa: E731
    rules = lambda: rules_of(session.shown)  # noqa: E731

    heading = e2e.titled(session.shown, "The firewall rules in force, in the order they apply.")
    area = lambda path: pixels(path, heading["x"], heading["y"], heading["w"], heading["h"])  # noqa: E731
    plain = os.path.join(shots, "drawing-plain.png")
    e2e.settled_screen(plain)
    under_sheet = os.path.join(shots, "portward-editor-heading.png")
    table_step("add web, tcp 80", lambda: add_rule(session, "web", 80, shot=under_sheet), service, session,
               ["10204", "10211", "10205"], None, lambda f: [("the rows", column(rules_of(f), "Rule name"), ["", "web"])])
    check_true(area(plain) == area(under_sheet), "the rule sheet leaves the heading %r as it was" % (heading,))
    table_step("add mail, tcp 25", lambda: add_rule(session, "mail", 25), service, session,
               ["10204", "10211", "10205"], None,
               lambda f: [("the rows", column(rules_of(f), "Rule name"), ["", "web", "mail"])])
    table_step("mail's action: Deny from its pop-up",
               lambda: choose_in_table(*cell(rules(), 2, "Action"), 1, MENU_ITEM), service, session,
               ["10206", "10210"], None,
               lambda f: [("the actions", column(rules_of(f), "Action"), ["Allow", "Allow", "Deny"])])
    # Away from the table, so that no row is drawn highlighted.
    move(0, 0)
    shot = os.path.join(shots, "portward-rules-arrows.png")
    e2e.settled_screen(shot)
    for header in ("Direction", "Action"):
        check(arrows(shot, rules(), header), [True, True, True], "the %s pop-ups' arrows, row by row" % header)

    groups_of = lambda f: table_with(f, "Groups")  # noqa: E731
    table_step("the Trusted Groups tab", lambda: e2e.click(*e2e.centre(e2e.titled(session.shown, "Trusted Groups"))),
               service, session, ["10205", "10205", "10212"], None, lambda f: [("the groups", groups_of(f)["rows"], [])])
    name = "Engineering laboratory machines of the night shift"
    table_step("group +, a long name, Return",
               lambda: (e2e.click(*e2e.centre(buttons(session.shown, "+")[0])), time.sleep(0.5),
                        e2e.type_text(name), key("Return")),
               service, session, ["10215"], None, None)
    check_true(" %d %s " % (len(name), name) in [r for r in service.raw if r["id"] == 10215][-1]["payload"],
               "10215 carries the whole name")
    shown = groups_of(session.frames())["rows"][0][1]
    check_true(shown.endswith("\u2026") and len(shown) < len(name) and name.startswith(shown[:-1]),
               "the group's row shows the name cut with an ellipsis (%r)" % shown)
    e2e.settled_screen(os.path.join(shots, "portward-groups-long.png"))
    groups = lambda: groups_of(session.shown)  # noqa: E731
    table_step("double click the long name, End, ' 2', Return",
               lambda: (double_click(*cell(groups(), 0, "Groups")), time.sleep(0.5), key("End"),
                        e2e.type_text(" 2"), key("Return")),
               service, session, ["10216:0 0 1 0 %d %s" % (len(name), name), "10215"], None, None)
    renamed = name + " 2"
    check_true(" %d %s " % (len(renamed), renamed) in [r for r in service.raw if r["id"] == 10215][-1]["payload"],
               "the edit started from the whole name: 10215 carries it with ' 2'")
    session.finish()


SCENARIOS = {
    "user_steps": (user_steps, {}),
    "view_switch": (view_switch, {}),
    "keyboard": (keyboard, {}),
    "service_gone": (service_gone, {}),
    "drawing": (drawing, {}),
}

if __name__ == "__main__":
    wardsys.scenario_main(SCENARIOS, os.path.abspath(__file__), __doc__ % ", ".join(sorted(SCENARIOS)))
