"""The station's provisioning command on the device image.

One boot on a fresh store: the guest runs nvram_provision as installed
beside the tool, under busybox sh, for a good identity and then for a
configuration string that the product's pattern refuses (the job
"provision" of guest_init.sh). Checked here: the first answers exactly
"result=provisioned ..." with exit status 0, the second exactly
"result=write-failed ..." with exit status 1, the station's log holds
both runs with the key masked, and the key is nowhere on the console.
"""

import os
import time

PROVISION_TIMEOUT = 300  # the boot and both runs, emulated
POWER_OFF_TIMEOUT = 60
CONSOLE_LINES_SHOWN = 60
PRODUCT = "cadmira"


def expected_runs(good):
    """The identities the guest runs, by number: configuration string,
    verdict line and exit status."""
    serial = good.split(",")[0]
    # The pattern wants "CDM": the same string under another prefix is
    # refused before any record is touched.
    bad = "CDX" + good[len("CDM"):]
    return {
        1: (good, "result=provisioned product=%s serial=%s" %
            (PRODUCT, serial), 0),
        2: (bad, "result=write-failed product=%s serial=CDX%s" %
            (PRODUCT, serial[len("CDM"):]), 1),
    }


def problems(outputs, markers, lines, runs, key):
    """What the guest's console shows that it should not; empty when the
    command answered as it must."""
    found = []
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
                 "Regex Not Match, Write NVRAM Failed"):
        if text not in log:
            found.append("the station's log lacks %r" % text)
    if any(key in line for line in lines):
        found.append("the key is on the console")
    return found


def run(args, fs, work, vm, job_disk, mkfs, identity):
    """Boots the image with the provision job on a fresh `fs` store and
    checks what it printed. `vm(args, disks, tag)` starts a machine,
    `job_disk(work, job, name)` and `mkfs(fs, path, size)` make its disks,
    `identity(k)` is the configuration string of identity k. Prints a line
    for a pass, the faults and the console otherwise; the number of
    faults."""
    began = time.monotonic()
    runs = expected_runs(identity(1))
    key = runs[1][0].split(",")[5]
    data = os.path.join(work, "provision-data.img")
    mkfs(fs, data, args.disk_mib << 20)
    job = dict(JOB="provision", FS=fs,
               PROVISION=" ".join(str(n) for n in sorted(runs)))
    job.update({"ID_%d" % n: config for n, (config, _, _) in runs.items()})
    machine = vm(args, [("job", job_disk(work, job, "provision.job")),
                        ("data", data)], "%s provision" % fs)
    machine.wait_for("@@ finished", PROVISION_TIMEOUT)
    machine.finish(POWER_OFF_TIMEOUT)
    outputs, markers = machine.transcript()
    found = problems(outputs, markers, machine.lines, runs, key)
    os.unlink(data)
    if not found:
        print("%s: nvram_provision under busybox sh: a pass (status 0) and "
              "a failed write (status 1), the key in neither output nor "
              "log, %.0f s" % (fs, time.monotonic() - began))
        return 0
    for problem in found:
        print("FAULT: %s: nvram_provision: %s" % (fs, problem))
    print("  console of the machine:")
    for line in machine.lines[-CONSOLE_LINES_SHOWN:]:
        print("  | " + line)
    return len(found)
