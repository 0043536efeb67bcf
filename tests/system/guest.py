"""The guest machine: one boot of the image under qemu-system-aarch64 (the
virt machine, software emulation), its console lines as they arrive, the
job disk that tells /init (guest_init.sh) what to do, and the Fault that a
check raises, with the machine whose console shows it.

The disks are raw files opened with cache=unsafe: every write the guest's
kernel submitted and qemu completed survives a kill of qemu, which is how
a power cut is made.
"""

import os
import queue
import signal
import subprocess
import threading
import time

from read_sets import TRACE_EVENTS

JOB_DISK_BYTES = 1 << 20
LOG_DISK_BYTES = 256 << 20
# Timeouts, in seconds of the host's clock (the guest is emulated).
BOOT_TIMEOUT = 120  # a boot, up to its first run
RUN_TIMEOUT = 60  # one run of the tool, or powering off
LOG_RUN_TIMEOUT = 180  # a whole boot that logs a run
CHECK_TIMEOUT = 120  # the checks of one replayed state
CONSOLE_LINES_SHOWN = 60  # of a machine that showed a fault


class Vm:
    """One boot of the image; console lines are collected with the time
    they arrived."""

    def __init__(self, args, disks, tag, trace=None):
        """`trace`: a file to which qemu writes a line for each read and
        each write request of the guest's disks (read_sets.parse_requests
        reads it). Its disks then neither discard nor write zeroes, which
        the trace would not show: every change the guest makes to them is
        a write that it shows."""
        self.lines = []
        self.events = queue.Queue()
        cmd = [args.qemu, "-M", "virt", "-cpu", "cortex-a57", "-smp", "1",
               "-m", "256", "-display", "none", "-monitor", "none",
               "-serial", "stdio", "-no-reboot",
               "-kernel", os.path.join(args.image, "Image"),
               "-initrd", os.path.join(args.image, "initrd.cpio"),
               "-append", "console=ttyAMA0 panic=-1 loglevel=4"]
        features = ",discard=off,write-zeroes=off" if trace else ""
        for serial, path in disks:
            cmd += ["-drive", "if=none,id=%s,file=%s,format=raw,"
                    "cache=unsafe,discard=unmap" % (serial, path),
                    "-device", "virtio-blk-device,drive=%s,serial=%s%s"
                    % (serial, serial, features)]
        if trace is not None:
            for event in TRACE_EVENTS:
                cmd += ["-trace", "enable=%s,file=%s" % (event, trace)]
        self.tag = tag
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n").rstrip("\r")
            self.lines.append(line)
            self.events.put((time.monotonic(), line))
        self.events.put((time.monotonic(), None))

    def wait_for(self, prefix, timeout, line=False):
        """The arrival time of the next line starting with `prefix` (a
        text, or a tuple of texts any of which will do); `line`: the line
        instead."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Fault("%s: no %r within %d s" %
                            (self.tag, prefix, timeout), self)
            try:
                when, text = self.events.get(timeout=left)
            except queue.Empty:
                continue
            if text is None:
                raise Fault("%s: the machine stopped before %r" %
                            (self.tag, prefix), self)
            if text.startswith(prefix):
                return text if line else when

    def send(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        self.reader.join()

    def finish(self, timeout):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise Fault("%s: did not power off within %d s" %
                        (self.tag, timeout), self)
        self.reader.join()

    def processor_seconds(self):
        """The processor time qemu has used so far (user and system), or
        0 once it has stopped."""
        try:
            with open("/proc/%d/stat" % self.proc.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            return 0.0
        return (int(fields[11]) + int(fields[12])) / os.sysconf(
            "SC_CLK_TCK")

    def transcript(self, first=0):
        """The outputs between "@@ run X" and "@@ end X", by X, and the
        other "@@ " lines in order, from line `first` on."""
        outputs, markers, current, body = {}, [], None, []
        for line in self.lines[first:]:
            if current is not None:
                if line == "@@ end " + current:
                    outputs[current] = "\n".join(body) + "\n" if body else ""
                    current = None
                else:
                    body.append(line)
                continue
            if line.startswith("@@ run "):
                current, body = line[len("@@ run "):], []
            elif line.startswith("@@ "):
                markers.append(line[3:])
        if current is not None:
            outputs[current] = None  # cut while it ran
        return outputs, markers


class Fault(Exception):
    """A fault a check found, with the machine (if any) whose console
    shows it."""

    def __init__(self, message, vm=None):
        super().__init__(message)
        self.vm = vm


def job_disk(work, job, name="job.img"):
    """Writes the job disk (the job's shell assignments, then zero bytes)
    in `work` under `name`; its path."""
    path = os.path.join(work, name)
    text = "".join("%s=%s\n" % (k, shell_quote(v)) for k, v in job.items())
    data = text.encode()
    assert len(data) < JOB_DISK_BYTES
    with open(path, "wb") as f:
        f.write(data + b"\0" * (JOB_DISK_BYTES - len(data)))
    return path


def shell_quote(value):
    return "'" + str(value).replace("'", "'\\''") + "'"


def new_file(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def mkfs(fs, path, size):
    new_file(path, size)
    if fs == "ext4":
        cmd = ["mkfs.ext4", "-q", "-F", "-b", "4096", path]
    else:
        cmd = ["mkfs.f2fs", "-q", "-f", path]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


def report_fault(fault, say=print):
    say("FAULT: %s" % fault)
    if fault.vm is not None:
        say("  console of the machine:")
        for line in fault.vm.lines[-CONSOLE_LINES_SHOWN:]:
            say("  | " + line)
