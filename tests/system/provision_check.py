"""The station's provisioning command on the device image.

One boot on a fresh store: the guest runs nvram_provision as installed
beside the tool, under busybox sh, the configuration string on standard
input, for a good identity and then for a configuration string that the
product's pattern refuses; then reads one field with "nvram_helper -g";
then runs the command with the data file system frozen, so that it blocks
in its write, sends it TERM and thaws the file system; then runs it again
(the job "provision" of guest_init.sh). Checked here: the first answers
exactly "result=provisioned ..." with exit status 0, the second exactly
"result=refused ..." with exit status 7, the field read prints its value
alone with status 0, the interrupted run answers "result=interrupted ...
step=write" with status 8 and had started no process, the retry answers
"result=provisioned ..." with status 0, the station's log holds every run
with the key masked, and the key is nowhere on the console.
"""

import os
import time

PROVISION_TIMEOUT = 300  # the boot and both runs, emulated
POWER_OFF_TIMEOUT = 60
CONSOLE_LINES_SHOWN = 60
PRODUCT = "cadmira"
GET_FIELD = "wifi-address"


def expected_runs(good):
    """The identities the guest runs, by number: configuration string,
    verdict line and exit status."""
    fields = good.split(",")
    serial = fields[0]
    # The pattern wants "CDM": the same string under another prefix is
    # refused before any record is touched, for its serial number, which is
    # not echoed.
    bad = "CDX" + good[len("CDM"):]
    return {
        1: (good, "result=provisioned product=%s serial=%s bt-address=%s "
            "wifi-address=%s" % (PRODUCT, serial, fields[2].lower(),
                                 fields[3].lower()), 0),
        2: (bad, "result=refused product=%s serial= reason=serial" %
            PRODUCT, 7),
    }


def expected_extras(good):
    """The field read, the interrupted run and its retry, by output name:
    the output and the exit status."""
    serial = good.split(",")[0]
    return {
        "provision-get": (good.split(",")[3].lower() + "\n", 0),
        "provision-interrupted": (
            "result=interrupted product=%s serial=%s step=write\n" %
            (PRODUCT, serial), 8),
        "provision-retry": (expected_runs(good)[1][1] + "\n", 0),
    }


def problems(outputs, markers, lines, runs, key, extras):
    """What the guest's console shows that it should not; empty when the
    command answered as it must."""
    found = []
    for name, (want, status) in sorted(extras.items()):
        got = outputs.get(name)
        if got != want:
            found.append("%s: the output was %r, not %r" % (name, got, want))
        if "%s status %d" % (name, status) not in markers:
            seen = [m for m in markers if m.startswith(name + " status")]
            found.append("%s: the guest saw %s, not status %d" %
                         (name, seen or "no status", status))
    if "provision-interrupted children 0" not in markers:
        seen = [m for m in markers
                if m.startswith("provision-interrupted children")]
        found.append("the interrupted run started processes: %s" %
                     (seen or "not counted"))
    for n, (_, verdict, status) in sorted(runs.items()):
        got = outputs.get("provision-%d" % n)
        if got != verdict + "\n":
            found.append("identity %d: the verdict was %r, not %r" %
                         (n, got, verdict))
        if "provision-%d status %d" % (n, status) not in markers:
            seen = [m for m in markers if m.startswith("provision-%d " % n)]
            found.append("identity %d: the guest saw %s, not status %d" %
                         (n, seen or "no status", status))
    log = outputs.get("provision-log") or ""
    mask = "*" * len(key)
    for text in ("KEY: " + mask, "Write NVRAM Success",
                 "Regex Not Match, Check NVRAM Failed",
                 " nvram_provision tag=device-1: start product=cadmira",
                 " nvram_provision tag=interrupted: "
                 "nvram_helper -w cadmira: stopped",
                 " nvram_provision tag=interrupted: result=interrupted",
                 " nvram_provision tag=retry: result=provisioned"):
        if text not in log:
            found.append("the station's log lacks %r" % text)
    if any(key in line for line in lines):
        found.append("the key is on the console")
    return found


def run(args, fs, work, vm, job_disk, mkfs, identity, say=print):
    """Boots the image with the provision job on a fresh `fs` store and
    checks what it printed. `vm(args, disks, tag)` starts a machine,
    `job_disk(work, job, name)` and `mkfs(fs, path, size)` make its disks,
    `identity(k)` is the configuration string of identity k. Prints (with
    `say`) a line for a pass, the faults and the console otherwise; the
    number of faults."""
    began = time.monotonic()
    runs = expected_runs(identity(1))
    key = runs[1][0].split(",")[5]
    data = os.path.join(work, "provision-data.img")
    mkfs(fs, data, args.disk_mib << 20)
    extras = expected_extras(identity(1))
    job = dict(JOB="provision", FS=fs, GET_FIELD=GET_FIELD,
               PROVISION=" ".join(str(n) for n in sorted(runs)))
    job.update({"ID_%d" % n: config for n, (config, _, _) in runs.items()})
    machine = vm(args, [("job", job_disk(work, job, "provision.job")),
                        ("data", data)], "%s provision" % fs)
    machine.wait_for("@@ finished", PROVISION_TIMEOUT)
    machine.finish(POWER_OFF_TIMEOUT)
    outputs, markers = machine.transcript()
    found = problems(outputs, markers, machine.lines, runs, key, extras)
    os.unlink(data)
    if not found:
        say("%s: nvram_provision under busybox sh: a pass (status 0), "
            "a refused string (status 7), a run interrupted in its write "
            "(status 8, one process) and its retry (status 0), the key in "
            "neither output nor "
            "log; nvram_helper -g %s; %.0f s" %
            (fs, GET_FIELD, time.monotonic() - began))
        return 0
    for problem in found:
        say("FAULT: %s: nvram_provision: %s" % (fs, problem))
    say("  console of the machine:")
    for line in machine.lines[-CONSOLE_LINES_SHOWN:]:
        say("  | " + line)
    return len(found)
