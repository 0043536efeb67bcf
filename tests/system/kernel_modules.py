#!/usr/bin/env python3
"""The kernel drivers of the system-test image.

The image needs six drivers: virtio-mmio, virtio-blk, ext4, f2fs, device
mapper and dm-log-writes. For each one this finds whether the kernel has it
built in or as a module, and lists the module files to load in the guest,
dependencies first, each once:

  kernel_modules.py --kernel IMAGE [--modules DIR] [--config FILE]
      --rootfs DIR --version-file FILE

--modules  the kernel's lib/modules/<version> directory; it must hold
           modules.dep (run depmod first). Files may be compressed
           (.ko.xz, .ko.zst, .ko.gz): they go into the image decompressed.
--config   the kernel's configuration; by default config-<version> (or the
           only config-*) next to the kernel, else the configuration
           embedded in the kernel image (CONFIG_IKCONFIG).

Where a driver is found: the configuration decides when there is one (=y
built in, =m a module, which --modules must then hold); else, with
--modules, modules.builtin and modules.dep; with neither, the drivers must
be built in, and the booted kernel's /init checks that they are there.

Writes, under --rootfs: lib/modules/<name>.ko (decompressed), etc/modules.order
(the files in load order, one a line) and etc/drivers (each needed driver
and how it was found: "builtin", "module" or "unchecked"); the kernel's
release to --version-file. Prints one line that says where each driver was
found. Exit status 1 with a message on stderr when the kernel lacks a
driver or its modules cannot be loaded in order.
"""

import argparse
import fnmatch
import gzip
import lzma
import os
import re
import shutil
import subprocess
import sys
import zlib

# The drivers the image needs, in the order they are loaded: module name,
# configuration symbol.
DRIVERS = [
    ("virtio_mmio", "VIRTIO_MMIO"),
    ("virtio_blk", "VIRTIO_BLK"),
    ("ext4", "EXT4_FS"),
    ("f2fs", "F2FS_FS"),
    ("dm_mod", "BLK_DEV_DM"),
    ("dm_log_writes", "DM_LOG_WRITES"),
]

COMPRESSIONS = (".xz", ".zst", ".gz")


class Problem(Exception):
    """The kernel cannot give the image what it needs."""


def normal_name(name):
    """The one form in which module names are compared: the name of a module
    file or path without directory, ".ko" and compression suffix, with "-"
    as "_" ("kernel/drivers/md/dm-mod.ko.xz" -> "dm_mod"; "dm-mod" ->
    "dm_mod"), as the kernel names a loaded module."""
    base = os.path.basename(name)
    for suffix in COMPRESSIONS:
        if base.endswith(".ko" + suffix):
            base = base[:-len(suffix)]
            break
    if base.endswith(".ko"):
        base = base[:-3]
    return base.replace("-", "_")


class ModuleTree:
    """A lib/modules/<version> directory, as depmod leaves it: modules.dep
    (required), modules.builtin, modules.softdep, modules.alias."""

    def __init__(self, directory):
        self.dir = directory
        self.paths = {}  # name -> path relative to the directory
        self.deps = {}  # name -> names of its dependencies, as listed
        self.builtin = set()
        self.soft_pre, self.soft_post = {}, {}
        self.aliases = []  # (pattern, name)
        dep_file = os.path.join(directory, "modules.dep")
        if not os.path.isfile(dep_file):
            raise Problem("%s has no modules.dep (run depmod)" % directory)
        for line in self._lines("modules.dep"):
            path, _, deps = line.partition(":")
            name = normal_name(path)
            if name not in self.paths:  # the first line wins, as in modprobe
                self.paths[name] = path.strip()
                self.deps[name] = [normal_name(d) for d in deps.split()]
        self.builtin = {normal_name(line)
                        for line in self._lines("modules.builtin")}
        for line in self._lines("modules.softdep"):
            words = line.split()
            if len(words) < 2 or words[0] != "softdep":
                continue
            name, target = normal_name(words[1]), None
            for word in words[2:]:
                if word in ("pre:", "post:"):
                    target = (self.soft_pre if word == "pre:"
                              else self.soft_post)
                elif target is not None:
                    target.setdefault(name, []).append(word)
        for line in self._lines("modules.alias"):
            words = line.split()
            if len(words) == 3 and words[0] == "alias":
                self.aliases.append((words[1].replace("-", "_"),
                                     normal_name(words[2])))

    def _lines(self, name):
        path = os.path.join(self.dir, name)
        if not os.path.isfile(path):
            return []
        with open(path) as f:
            return [line.strip() for line in f
                    if line.strip() and not line.startswith("#")]

    def resolve(self, name):
        """The modules of the tree that a name or alias stands for."""
        name = name.replace("-", "_")
        if name in self.paths:
            return [name]
        return [m for pattern, m in self.aliases
                if fnmatch.fnmatchcase(name, pattern) and m in self.paths]

    def load_order(self, names):
        """The modules to load for `names`, each once, every one after its
        dependencies (a module's dependencies in the reverse of the order
        modules.dep lists them, as modprobe loads them; its "pre" soft
        dependencies just before it, its "post" ones just after)."""
        order, done = [], set()

        def visit(name, chain):
            if name in done or name in self.builtin:
                return
            if name in chain:
                raise Problem("modules.dep: %s depends on itself (%s)" %
                              (name, " -> ".join(chain + [name])))
            if name not in self.paths:
                raise Problem("modules.dep names %s as a dependency of %s but "
                              "has no line for it" % (name, chain[-1]))
            chain = chain + [name]
            for dep in reversed(self.deps[name]):
                visit(dep, chain)
            # Soft dependencies that the tree lacks are built in or absent:
            # modprobe goes on without them too.
            for soft in self.soft_pre.get(name, []):
                for m in self.resolve(soft):
                    visit(m, chain)
            if name not in done:
                done.add(name)
                order.append(name)
            for soft in self.soft_post.get(name, []):
                for m in self.resolve(soft):
                    visit(m, chain)

        for name in names:
            visit(name, [])
        return order


def read_config(path):
    """The symbols of a kernel configuration that are set: name -> value."""
    with open(path) as f:
        return parse_config(f.read())


def parse_config(text):
    config = {}
    for line in text.splitlines():
        match = re.match(r"CONFIG_(\w+)=(.*)", line)
        if match:
            config[match.group(1)] = match.group(2)
    return config


def image_bytes(kernel):
    with open(kernel, "rb") as f:
        data = f.read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    return data


def embedded_config(data):
    """The configuration embedded in a kernel image (CONFIG_IKCONFIG), or
    None."""
    start = data.find(b"IKCFG_ST")
    if start < 0:
        return None
    inflate = zlib.decompressobj(16 + zlib.MAX_WBITS)
    try:
        return inflate.decompress(data[start + 8:]).decode("utf-8", "replace")
    except zlib.error:
        return None


def kernel_release(data):
    match = re.search(rb"Linux version (\S+)", data)
    return match.group(1).decode() if match else None


def config_next_to(kernel, release):
    """config-<release> next to the kernel, or the only config-* there."""
    directory = os.path.dirname(os.path.abspath(kernel))
    base = os.path.basename(kernel)
    names = [release]
    for prefix in ("vmlinuz-", "vmlinux-", "Image-"):
        if base.startswith(prefix):
            names.append(base[len(prefix):])
    for name in names:
        if name and os.path.isfile(os.path.join(directory, "config-" + name)):
            return os.path.join(directory, "config-" + name)
    found = sorted(n for n in os.listdir(directory) if n.startswith("config-"))
    return os.path.join(directory, found[0]) if len(found) == 1 else None


def place(drivers, tree, config):
    """Where each driver is: name -> "builtin", "module" or "unchecked"."""
    where = {}
    for name, symbol in drivers:
        if config is not None:
            value = config.get(symbol)
            if value == "y":
                where[name] = "builtin"
            elif value == "m":
                if tree is None:
                    raise Problem("%s is a module (CONFIG_%s=m): give the "
                                  "kernel's modules (--modules)"
                                  % (name, symbol))
                if name not in tree.paths:
                    raise Problem("%s is a module (CONFIG_%s=m) but %s has no "
                                  "%s module" % (name, symbol, tree.dir, name))
                where[name] = "module"
            else:
                raise Problem("the kernel lacks %s (CONFIG_%s is not set)" %
                              (name, symbol))
        elif tree is not None:
            if name in tree.builtin:
                where[name] = "builtin"
            elif name in tree.paths:
                where[name] = "module"
            else:
                raise Problem("%s is neither built in (modules.builtin) nor a "
                              "module in %s" % (name, tree.dir))
        else:
            where[name] = "unchecked"
    return where


def decompress(source, target):
    """Copies a module file, decompressed: the guest's insmod reads plain
    .ko files."""
    if source.endswith(".ko.xz"):
        with lzma.open(source) as f, open(target, "wb") as out:
            shutil.copyfileobj(f, out)
    elif source.endswith(".ko.gz"):
        with gzip.open(source) as f, open(target, "wb") as out:
            shutil.copyfileobj(f, out)
    elif source.endswith(".ko.zst"):
        if shutil.which("zstd") is None:
            raise Problem("%s is zstd-compressed: install zstd" % source)
        with open(target, "wb") as out:
            subprocess.run(["zstd", "-qdc", source], stdout=out, check=True)
    else:
        shutil.copyfile(source, target)


def build(kernel, modules, config_file, rootfs, drivers=DRIVERS):
    """Puts the modules into `rootfs`, writes etc/modules.order and
    etc/drivers; returns (the kernel's release, the line that says where the
    drivers were found)."""
    data = image_bytes(kernel) if kernel else b""
    release = (os.path.basename(os.path.normpath(modules)) if modules
               else kernel_release(data))
    config, source = None, None
    if config_file is None and kernel:
        config_file = config_next_to(kernel, release)
    if config_file is not None:
        config = read_config(config_file)
        source = os.path.basename(config_file)
    elif embedded_config(data) is not None:
        config, source = parse_config(embedded_config(data)), \
            "the configuration in the kernel image"
    tree = ModuleTree(modules) if modules else None
    if release is None:
        release = "unknown"
    where = place(drivers, tree, config)
    wanted = [name for name, _ in drivers if where[name] == "module"]
    order = tree.load_order(wanted) if tree else []
    # A module the kernel has built in is not loaded again, though the
    # tree's modules.dep may still name it.
    builtin = {n for n, w in where.items() if w == "builtin"}
    if tree:
        builtin |= tree.builtin
    order = [m for m in order if m not in builtin]

    module_dir = os.path.join(rootfs, "lib", "modules")
    os.makedirs(module_dir, exist_ok=True)
    os.makedirs(os.path.join(rootfs, "etc"), exist_ok=True)
    suffixes = set()
    for name in order:
        path = tree.paths[name]
        source_path = (path if os.path.isabs(path)
                       else os.path.join(tree.dir, path))
        suffixes.add(path[path.rindex(".ko"):])
        decompress(source_path, os.path.join(module_dir, name + ".ko"))
    with open(os.path.join(rootfs, "etc", "modules.order"), "w") as f:
        f.writelines(name + ".ko\n" for name in order)
    with open(os.path.join(rootfs, "etc", "drivers"), "w") as f:
        f.writelines("%s %s\n" % (name, where[name]) for name, _ in drivers)

    def names(kind):
        found = [name for name, _ in drivers if where[name] == kind]
        return " ".join(found) if found else "none"

    if all(w == "unchecked" for w in where.values()):
        line = ("drivers: no kernel configuration nor modules: %s must be "
                "built in; the image's /init checks them at boot" %
                names("unchecked"))
    else:
        line = "drivers (from %s): built in: %s; modules: %s" % (
            source or "modules.builtin", names("builtin"), names("module"))
        if order:
            line += " (%d files with their dependencies, %s)" % (
                len(order), ", ".join(sorted(suffixes)))
    return release, line


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--modules")
    parser.add_argument("--config")
    parser.add_argument("--rootfs", required=True)
    parser.add_argument("--version-file", required=True)
    args = parser.parse_args()
    try:
        release, line = build(args.kernel, args.modules, args.config,
                              args.rootfs)
    except Problem as problem:
        print("build_image: %s" % problem, file=sys.stderr)
        return 1
    with open(args.version_file, "w") as f:
        f.write(release + "\n")
    print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
