#!/usr/bin/env python3
"""AppWardPane as its user meets it when the daemon's rules change under it
or the daemon is gone: wardhost on a display (Xvfb) with hvod, kextsim and
appwardd in a private namespace, driven only by mouse clicks and typing
(xdotool); the console's policy comes through agentctl. wardhost's script
only shows the view, unlocks it and records the controls when asked. Each
step checks the daemon's rules (20003), its preferences (prefsctl) and what
the view shows.

  appward_input.py SCENARIO BUILD    as root: runs the scenario in tests/ns-run.sh
Scenarios: %s. Exit 0 when every check held; 1 with the first failed check."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import pane_e2e as e2e  # noqa: E402
from firewall_input import (Gates, Record, alert_ok, buttons, cell, column, gate_lines, key, sheet_frames,  # noqa: E402
                            sheet_frames_titled, table_with, tables)
from pane_e2e import Failure, Pane, check, check_true, wardsys  # noqa: E402

GATES = 40
VIEW = "AppProtection_View"


def status_of(rules, path):
    """(execution allowed, enabled, network action) of `path`'s rule, its
    group being `path`; None when the daemon holds none. A record is path,
    fingerprint, group, execution allowed, ..., enabled, network action: the
    last two are this rule's when it is the line's last."""
    words = rules.split()
    at = [i for i in range(len(words) - 2) if words[i] == str(len(path)) and words[i + 1] == path]
    if not at:
        return None
    return words[at[-1] + 2], words[-2], words[-1]


def rows_table(frames):
    """The rules table: enabled, name, status."""
    found = [t for t in tables(frames) if len(t["columns"]) == 3]
    if not found:
        raise Failure("no rules table among %r" % [[c["title"] for c in t["columns"]] for t in tables(frames)])
    return found[0]


def outside_changes(s):
    """A console policy changes P1 and removes P2 while the pane shows both:
    the click on P1's box changes only what it shows (the policy's status
    stays), a change to P2 is refused and the rows become the daemon's;
    with appwardd stopped, 77 and Return in the time-out field says so and
    shows the stored value."""
    s = Pane.of(s)
    p1, p2 = s.programs("P1", "P2")
    s.profile(p1 + ":1:1", p2 + ":1:1")
    daemon = e2e.start(s, 3, 30)
    e2e.start_display(s)
    gates = tempfile.mkdtemp(prefix="ward-gates-")
    script = ["view " + VIEW, "authorize yes", "unlock"] + gate_lines(gates, GATES) + ["quit"]
    host, rec = s.host("appward-outside", script, headless=False)
    wardsys.wait_for("the unlocked view", lambda: e2e.view_frames(rec, VIEW) and e2e.events_of(rec, "unlock"), 20)
    session = Gates(rec, gates, GATES)
    session.shown = e2e.view_frames(rec, VIEW)
    rows = lambda f: len(rows_table(f)["rows"])  # noqa: E731
    shown = session.frames()
    check(rows(shown), 2, "the view shows P1 and P2")
    check(status_of(s.rules(), p1)[0], "1", "P1 at the start: allowed")

    # The console's policy: P1 denied with its network blocked, P2 gone.
    policy = "".join("Rules\t%s\t%s\n" % r for r in [
        ("zUV_NoOfRules", "1"), ("zUV_AppName_1", p1), ("zUV_AppStatus_1", "4"), ("zUV_RuleEnabled_1", "1")])
    sent = subprocess.run([s.path("agentctl"), "policy", "-"], input=policy.encode(), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60)
    check(sent.returncode, 0, "agentctl's policy (%s)" % sent.stderr.decode())
    wardsys.wait_for("the policy in the daemon", lambda: status_of(s.rules(), p2) is None and
                     status_of(s.rules(), p1) == ("0", "1", "2"), 20)

    # The pane still shows the rows it read: P1's box unticked sends only
    # the box.
    e2e.wait_focus(e2e.PREFS_TITLE)
    e2e.click(*e2e.centre(e2e.titled(shown, "cell enabled 0")))
    try:
        wardsys.wait_for("P1 disabled in the daemon", lambda: status_of(s.rules(), p1)[1] == "0", 15)
    except Failure:
        raise Failure("P1 after the click: %s" % s.rules())
    check(status_of(s.rules(), p1), ("0", "0", "2"), "P1 after the click: the policy's status, disabled")

    # P2's status changed: the daemon no longer holds it.
    before = len(e2e.panels(rec))
    e2e.pick(e2e.titled(shown, "cell status 1"), 1)
    alert_ok(rec, before, "The rule was not found.")
    shown = session.frames()
    check(rows(shown), 1, "the rows after the refusal: the daemon's (P1)")
    check(status_of(s.rules(), p1), ("0", "0", "2"), "P1 unchanged by the refusal")

    # appwardd stopped: 77 and Return is not stored, and says so.
    check(s.terminate(daemon), 0, "appwardd ends on SIGTERM")
    wardsys.wait_for("module 3 gone", lambda: not any(l.split()[:1] == ["3"] for l in s.modules()), 10)
    field = [f for f in shown if f["editable"]][0]
    e2e.wait_focus(e2e.PREFS_TITLE)
    e2e.click(*e2e.centre(field))
    e2e.wait_focus(e2e.PREFS_TITLE)
    key("End", "BackSpace", "BackSpace", "BackSpace", "BackSpace")
    e2e.type_text("77")
    before = len(e2e.panels(rec))
    key("Return")
    wardsys.wait_for("the message", lambda: len(e2e.panels(rec)) > before, 15)
    shots = os.path.join(s.build, "test-artifacts/pane_e2e")
    os.makedirs(shots, exist_ok=True)
    e2e.settled_screen(os.path.join(shots, "appward-no-daemon.png"))
    alert_ok(rec, before, "An unknown error occurred.")
    shown = session.frames()
    check([f["title"] for f in shown if f["editable"]], ["30"], "the field shows the stored time-out")
    check(s.pref_get("PromptTimeout").split()[-1:], ["30"], "PromptTimeout stays 30")
    session.release()
    s.finish(host, 60)


def sheet_gone(frames, sheet):
    """Whether no control of the panel `sheet` (a window number) is shown."""
    return not any(f["window"] == sheet for f in frames)


def keys_on_sheets(s):
    """Every sheet of both panes by the keyboard: Escape cancels it, Return
    confirms it with its default button; Return on a selected row of either
    rules table opens its editor as a double click does, and not while the
    pane is locked."""
    s = Pane.of(s)
    (program,) = s.programs("Keyed")
    s.profile(program + ":1:1")
    e2e.start(s, 3, 30)
    service = Record(os.path.join(s.work, "fwservice.jsonl"))
    e2e.start_firewall(s, service.path)
    e2e.start_display(s)
    app_gates, fw_gates = tempfile.mkdtemp(prefix="ward-gates-"), tempfile.mkdtemp(prefix="ward-gates-")
    script = (["view " + VIEW, "authorize yes", "unlock"] + gate_lines(app_gates, 12, lock_at=8) +
              ["view FWPreferene_view", "authorize yes", "unlock"] + gate_lines(fw_gates, 20) + ["quit"])
    host, rec = s.host("keys-on-sheets", script, headless=False, bundles=(e2e.BUNDLE, e2e.FW_BUNDLE))
    wardsys.wait_for("the unlocked view", lambda: e2e.view_frames(rec, VIEW) and e2e.events_of(rec, "unlock"), 20)
    session = Gates(rec, app_gates, 12, lock_at=8)
    session.shown = e2e.view_frames(rec, VIEW)
    stored = s.rules()

    def opened(act, what, title="OK"):
        """`act` opens a sheet: (its window, its frames) once it has the keyboard."""
        before = len(e2e.panels(rec))
        act()
        frames = sheet_frames_titled(rec, before, title)
        e2e.wait_focus(e2e.panels(rec)[before]["title"])
        return e2e.panels(rec)[before]["window"], frames

    def closed_by(keys, sheet, what):
        key(*keys)
        check_true(wardsys.wait_for(what + ": the sheet closed", lambda: sheet_gone(session.frames(), sheet), 20),
                   what + ": the sheet closed")

    def row_return():
        e2e.wait_focus(e2e.PREFS_TITLE)
        e2e.click(*e2e.centre(e2e.titled(session.shown, "cell name 0")))
        key("Return")

    # AppWardPane: Return on the selected rule opens its editor; Escape
    # cancels it, Return confirms it.
    sheet, frames = opened(row_return, "Return on the rule")
    check_true(any(f["title"] == program for f in frames), "the editor shows the rule's application")
    closed_by(["Escape"], sheet, "AppWardPane's editor, Escape")
    sheet, _ = opened(row_return, "Return on the rule again")
    closed_by(["Return"], sheet, "AppWardPane's editor, Return")
    check(s.rules(), stored, "the rule as stored after Escape and Return")
    sheet, _ = opened(lambda: e2e.click(*e2e.centre(e2e.titled(session.shown, "+"))), "+")
    closed_by(["Escape"], sheet, "AppWardPane's new rule, Escape")
    # Locked: Return on the row opens nothing.
    session.lock()
    before = len(e2e.panels(rec))
    row_return()
    session.frames()
    check(len(e2e.panels(rec)), before, "locked: Return on the rule opens no sheet")
    session.release()

    # PortWardPane: the rule sheet (the name field has the keyboard), the
    # editor opened by Return on a row, the Advanced sheet.
    wardsys.wait_for("the firewall view unlocked", lambda: len(e2e.events_of(rec, "unlock")) > 1, 30)
    session = Gates(rec, fw_gates, 20)
    session.shown = e2e.view_frames(rec, "FWPreferene_view")
    service.since()
    plus = lambda: e2e.click(*e2e.centre(buttons(session.shown, "+")[0]))  # noqa: E731
    sheet, _ = opened(plus, "+")
    closed_by(["Escape"], sheet, "PortWardPane's rule sheet, Escape")
    check(service.since(), ["10204"], "Escape on the rule sheet: nothing sent but the interfaces' read")
    sheet, _ = opened(plus, "+ again")
    e2e.type_text("kb")
    closed_by(["Return"], sheet, "PortWardPane's rule sheet, kb and Return")
    names = lambda: column(table_with(session.frames(), "Rule name"), "Rule name")  # noqa: E731
    check(names(), ["", "kb"], "Return on the rule sheet adds kb")
    check(service.since(), ["10204", "10211", "10205"], "Return on the rule sheet: the rule sent")

    def fw_row_return():
        e2e.wait_focus("Firewall")
        e2e.click(*cell(table_with(session.shown, "Rule name"), 1, "Rule name"))
        key("Return")
    sheet, frames = opened(fw_row_return, "Return on kb")
    check_true(any(f["title"] == "kb" and f["editable"] for f in frames), "the editor shows kb")
    closed_by(["Escape"], sheet, "PortWardPane's editor, Escape")
    check(service.since(), ["10206"], "Escape on the editor: nothing sent but the rule's read")
    sheet, _ = opened(lambda: e2e.click(*e2e.centre(e2e.titled(session.shown, "Advanced..."))), "Advanced...",
                      "Enable logging")
    closed_by(["Escape"], sheet, "the Advanced sheet, Escape")
    check_true(not any(e.startswith("10209") for e in service.since()), "Escape on the Advanced sheet sends no mode")
    sheet, _ = opened(lambda: e2e.click(*e2e.centre(e2e.titled(session.shown, "Advanced..."))), "Advanced... again",
                      "Enable logging")
    key("space")  # the first box, logging
    closed_by(["Return"], sheet, "the Advanced sheet, Return")
    sent = []
    wardsys.wait_for("10209 after Return", lambda: sent.extend(service.since()) or
                     any(e.startswith("10209:") for e in sent), 20)
    session.release()
    s.finish(host, 60)


def always_rule(s):
    """The application pane shown and unlocked while an alert comes: the
    rule that "Always" has the daemon store appears in the open pane's rows,
    without the view or tab asked for again."""
    s = Pane.of(s)
    p1, fresh = s.programs("Known", "Fresh")
    s.profile(p1 + ":1:1")
    e2e.start(s, 3, 300)
    e2e.start_display(s)
    gates = tempfile.mkdtemp(prefix="ward-gates-")
    # Two answers: the unlock's and the alert's "Always".
    script = ["view " + VIEW, "authorize yes", "unlock", "authorize yes"] + gate_lines(gates, GATES) + ["quit"]
    host, rec = s.host("always-rule", script, headless=False)
    wardsys.wait_for("the unlocked view", lambda: e2e.view_frames(rec, VIEW) and e2e.events_of(rec, "unlock"), 20)
    session = Gates(rec, gates, GATES)
    session.shown = e2e.view_frames(rec, VIEW)
    check(len(rows_table(session.frames())["rows"]), 1, "the pane shows one rule")
    answers = {}
    import threading
    sender = threading.Thread(target=lambda: answers.update(s.send([e2e.launch(7101, 711, fresh)], wait=300)))
    sender.start()
    always = lambda: [f for f in e2e.frames_of(rec) if f["title"] == "Always"]  # noqa: E731
    wardsys.wait_for("the alert's Always", always, 20)
    e2e.click(*e2e.centre(always()[-1]))
    sender.join()
    check_true(711 in answers, "kextsim has the answer (%r)" % answers)
    wardsys.wait_for("the daemon's new rule", lambda: status_of(s.rules(), fresh) is not None, 20)
    try:
        wardsys.wait_for("the new rule in the pane", lambda: len(rows_table(session.frames())["rows"]) == 2, 20)
    except Failure:
        raise Failure("the pane's rows after Always: %r" % rows_table(session.shown)["rows"])
    session.release()
    s.finish(host, 60)


SCENARIOS = {
    "outside_changes": (outside_changes, {}),
    "keys_on_sheets": (keys_on_sheets, {}),
    "always_rule": (always_rule, {}),
}

if __name__ == "__main__":
    wardsys.scenario_main(SCENARIOS, os.path.abspath(__file__), __doc__ % ", ".join(sorted(SCENARIOS)))
