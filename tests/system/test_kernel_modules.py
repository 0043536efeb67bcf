#!/usr/bin/env python3
"""Tests of the image's kernel drivers on made-up module trees: where each
driver is found, the load order, decompression (kernel_modules.py), and the
guest's loading and checks (load_modules.sh) with a stand-in insmod.

  python3 tests/system/test_kernel_modules.py
"""

import gzip
import lzma
import os
import shutil
import subprocess
import tempfile
import unittest

import kernel_modules as km

HERE = os.path.dirname(os.path.abspath(__file__))

# A tree shaped like a distribution kernel's: ext4 and jbd2 with soft
# dependencies on a crc32c alias, f2fs on crc32, crc16 shared, dm-log-writes
# on dm-mod; dependencies listed in depmod's order (the last loads first).
DEP = [
    ("kernel/drivers/virtio/virtio_mmio", []),
    ("kernel/drivers/block/virtio_blk", []),
    ("kernel/fs/ext4/ext4", ["kernel/lib/crc16", "kernel/fs/mbcache",
                             "kernel/fs/jbd2/jbd2"]),
    ("kernel/fs/jbd2/jbd2", []),
    ("kernel/fs/mbcache", []),
    ("kernel/lib/crc16", []),
    ("kernel/crypto/crc32c_generic", []),
    ("kernel/crypto/crc32_generic", []),
    ("kernel/fs/f2fs/f2fs", ["kernel/lib/lz4/lz4hc_compress",
                             "kernel/lib/lz4/lz4_compress",
                             "kernel/lib/crc16"]),
    ("kernel/lib/lz4/lz4hc_compress", ["kernel/lib/lz4/lz4_compress"]),
    ("kernel/lib/lz4/lz4_compress", []),
    ("kernel/drivers/md/dm-mod", []),
    ("kernel/drivers/md/dm-log-writes", ["kernel/drivers/md/dm-mod"]),
    ("kernel/drivers/md/dm-unused", ["kernel/drivers/md/dm-mod"]),
]
SOFTDEP = ("softdep ext4 pre: crypto-crc32c\nsoftdep jbd2 pre: crc32c\n"
           "softdep f2fs pre: crc32\nsoftdep dm_mod post: dm-not-here\n")
ALIAS = ("alias crypto-crc32c crc32c_generic\nalias crc32c crc32c_generic\n"
         "alias crc32 crc32_generic\nalias fs-ext4 ext4\n")
# What modprobe --show-depends gives for the six drivers, deduplicated.
ORDER = ["virtio_mmio", "virtio_blk", "crc32c_generic", "jbd2", "mbcache",
         "crc16", "ext4", "lz4_compress", "lz4hc_compress", "crc32_generic",
         "f2fs", "dm_mod", "dm_log_writes"]
DRIVERS = [name for name, _ in km.DRIVERS]
ALL_Y = "".join("CONFIG_%s=y\n" % symbol for _, symbol in km.DRIVERS)


def compress(data, suffix):
    if suffix == ".ko.xz":
        return lzma.compress(data, format=lzma.FORMAT_XZ)
    if suffix == ".ko.gz":
        return gzip.compress(data)
    if suffix == ".ko.zst":
        return subprocess.run(["zstd", "-qc"], input=data, check=True,
                              capture_output=True).stdout
    return data


def content(name):
    """A made-up module file's decompressed bytes: its name, and enough
    repeats to make compression matter."""
    return (b"\x7fELF module %s\n" % name.encode()) * 50


class Tree:
    """A made-up kernel: an Image, lib/modules/<version> with every module
    of DEP (those not in `builtin`) compressed with `suffix`, a rootfs."""

    def __init__(self, base, suffix=".ko", builtin=(), dep=DEP, image=None):
        self.base = base
        self.modules = os.path.join(base, "lib", "modules", "9.9.9-test")
        self.rootfs = os.path.join(base, "rootfs")
        os.makedirs(self.modules)
        lines = []
        for path, deps in dep:
            if km.normal_name(path) in builtin:
                continue
            lines.append("%s%s: %s\n" % (path, suffix,
                                         " ".join(d + suffix for d in deps)))
            full = os.path.join(self.modules, path + suffix)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(compress(content(km.normal_name(path)), suffix))
        self.write("modules.dep", "".join(lines))
        self.write("modules.builtin", "".join(
            "kernel/x/%s.ko\n" % name.replace("_", "-") for name in builtin))
        self.write("modules.softdep", "# Soft dependencies\n" + SOFTDEP)
        self.write("modules.alias", ALIAS)
        self.kernel = os.path.join(base, "boot", "vmlinuz-9.9.9-test")
        os.makedirs(os.path.dirname(self.kernel))
        with open(self.kernel, "wb") as f:
            f.write(image if image is not None else
                    b"ARM64\0" * 10 + b"Linux version 9.9.9-test (made up)\0")

    def write(self, name, text):
        with open(os.path.join(self.modules, name), "w") as f:
            f.write(text)

    def config(self, text, name="config-9.9.9-test"):
        path = os.path.join(os.path.dirname(self.kernel), name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def build(self, modules=True, config=None):
        return km.build(self.kernel, self.modules if modules else None,
                        config, self.rootfs)

    def read(self, path):
        with open(os.path.join(self.rootfs, path)) as f:
            return f.read()

    def loaded(self):
        """The module files put in the image, by name, and their bytes."""
        directory = os.path.join(self.rootfs, "lib", "modules")
        found = {}
        for name in sorted(os.listdir(directory)):
            with open(os.path.join(directory, name), "rb") as f:
                found[name] = f.read()
        return found


class TempCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kernel-modules-test-")
        self.addCleanup(shutil.rmtree, self.tmp)


class LoadOrder(TempCase):
    def test_every_compression_gives_one_order_of_plain_files(self):
        suffixes = [".ko", ".ko.xz", ".ko.gz"]
        if shutil.which("zstd"):
            suffixes.append(".ko.zst")
        for suffix in suffixes:
            with self.subTest(suffix=suffix):
                tree = Tree(os.path.join(self.tmp, suffix), suffix)
                release, line = tree.build()
                self.assertEqual(release, "9.9.9-test")
                self.assertEqual(
                    line, "drivers (from modules.builtin): built in: none; "
                    "modules: " + " ".join(DRIVERS) +
                    " (13 files with their dependencies, %s)" % suffix)
                # dm-mod once, though dm-log-writes names it again.
                self.assertEqual(tree.read("etc/modules.order"),
                                 "".join(n + ".ko\n" for n in ORDER))
                self.assertEqual(tree.loaded(), {n + ".ko": content(n)
                                                 for n in ORDER})
                self.assertEqual(tree.read("etc/drivers"), "".join(
                    n + " module\n" for n in DRIVERS))

    def test_built_in_drivers_and_dependencies_are_not_loaded(self):
        tree = Tree(self.tmp, ".ko.xz",
                    builtin=("ext4", "jbd2", "mbcache", "dm_mod",
                             "crc32c_generic"))
        _, line = tree.build()
        self.assertEqual(line, "drivers (from modules.builtin): built in: "
                         "ext4 dm_mod; modules: virtio_mmio virtio_blk f2fs "
                         "dm_log_writes (8 files with their dependencies, "
                         ".ko.xz)")
        self.assertEqual(tree.read("etc/modules.order"),
                         "virtio_mmio.ko\nvirtio_blk.ko\ncrc16.ko\n"
                         "lz4_compress.ko\nlz4hc_compress.ko\n"
                         "crc32_generic.ko\nf2fs.ko\ndm_log_writes.ko\n")
        self.assertEqual(tree.read("etc/drivers"),
                         "virtio_mmio module\nvirtio_blk module\n"
                         "ext4 builtin\nf2fs module\ndm_mod builtin\n"
                         "dm_log_writes module\n")

    def test_the_configuration_decides_over_the_tree(self):
        # The configuration next to the kernel says dm-mod is built in: it
        # is not loaded, though the tree has a file for it.
        tree = Tree(self.tmp)
        tree.config(ALL_Y.replace("=y", "=m").replace(
            "CONFIG_BLK_DEV_DM=m", "CONFIG_BLK_DEV_DM=y"))
        _, line = tree.build()
        self.assertEqual(line, "drivers (from config-9.9.9-test): built in: "
                         "dm_mod; modules: virtio_mmio virtio_blk ext4 f2fs "
                         "dm_log_writes (12 files with their dependencies, "
                         ".ko)")
        self.assertNotIn("dm_mod.ko\n", tree.read("etc/modules.order"))

    def test_drivers_built_in_need_no_modules(self):
        for how in ["next to the kernel", "given", "in the image"]:
            with self.subTest(how=how):
                base = os.path.join(self.tmp, how.replace(" ", "-"))
                image = None
                if how == "in the image":
                    image = (b"\0" * 64 + b"Linux version 9.9.9-test \0" +
                             b"IKCFG_ST" + gzip.compress(ALL_Y.encode()) +
                             b"IKCFG_ED" + b"\0" * 64)
                tree = Tree(base, image=image)
                config = None
                if how == "next to the kernel":
                    tree.config("# made up\n" + ALL_Y)
                elif how == "given":
                    config = tree.config(ALL_Y, name="kernel.config")
                release, line = tree.build(modules=False, config=config)
                source = {"next to the kernel": "config-9.9.9-test",
                          "given": "kernel.config",
                          "in the image": "the configuration in the kernel "
                                          "image"}[how]
                self.assertEqual(release, "9.9.9-test")
                self.assertEqual(line, "drivers (from %s): built in: %s; "
                                 "modules: none" % (source, " ".join(DRIVERS)))
                self.assertEqual(tree.read("etc/modules.order"), "")
                self.assertEqual(tree.loaded(), {})
                self.assertEqual(tree.read("etc/drivers"), "".join(
                    n + " builtin\n" for n in DRIVERS))

    def test_no_configuration_nor_modules_leaves_the_check_to_the_guest(self):
        tree = Tree(self.tmp)
        release, line = tree.build(modules=False)
        self.assertEqual(release, "9.9.9-test")
        self.assertEqual(line, "drivers: no kernel configuration nor modules: "
                         + " ".join(DRIVERS) + " must be built in; the "
                         "image's /init checks them at boot")
        self.assertEqual(tree.read("etc/drivers"), "".join(
            n + " unchecked\n" for n in DRIVERS))

    def test_what_the_kernel_cannot_give_is_an_error(self):
        cases = [
            ("a module, and no modules given",
             ALL_Y.replace("CONFIG_F2FS_FS=y", "CONFIG_F2FS_FS=m"), False, DEP,
             "f2fs is a module (CONFIG_F2FS_FS=m): give the kernel's modules "
             "(--modules)"),
            ("not in the configuration",
             ALL_Y.replace("CONFIG_DM_LOG_WRITES=y\n",
                           "# CONFIG_DM_LOG_WRITES is not set\n"), True, DEP,
             "the kernel lacks dm_log_writes (CONFIG_DM_LOG_WRITES is not "
             "set)"),
            ("a module the tree lacks",
             ALL_Y.replace("CONFIG_EXT4_FS=y", "CONFIG_EXT4_FS=m"), True,
             [d for d in DEP if "ext4" not in d[0]],
             "ext4 is a module (CONFIG_EXT4_FS=m) but {tree} has no ext4 "
             "module"),
            ("neither built in nor in the tree", None, True,
             [d for d in DEP if "f2fs/" not in d[0]],
             "f2fs is neither built in (modules.builtin) nor a module in "
             "{tree}"),
            ("a dependency without its own line", None, True,
             [d for d in DEP if d[0] != "kernel/fs/mbcache"],
             "modules.dep names mbcache as a dependency of ext4 but has no "
             "line for it"),
        ]
        for i, (what, config, modules, dep, message) in enumerate(cases):
            with self.subTest(what=what):
                tree = Tree(os.path.join(self.tmp, str(i)), dep=dep)
                if config is not None:
                    tree.config(config)
                with self.assertRaises(km.Problem) as caught:
                    tree.build(modules=modules)
                self.assertEqual(str(caught.exception),
                                 message.format(tree=tree.modules))

    def test_dependency_loop(self):
        # modules.dep's first line for a module wins; a made-up loop
        # between two modules is reported, not followed forever.
        tree = Tree(self.tmp, dep=[
            ("kernel/a/dm-mod", ["kernel/a/dm-log-writes"]),
            ("kernel/a/dm-log-writes", ["kernel/a/dm-mod"])] + DEP)
        with self.assertRaises(km.Problem) as caught:
            tree.build()
        self.assertEqual(str(caught.exception), "modules.dep: dm_mod depends "
                         "on itself (dm_mod -> dm_log_writes -> dm_mod)")

    def test_names_compare_in_one_form(self):
        for name, normal in [("kernel/drivers/md/dm-mod.ko.xz", "dm_mod"),
                             ("dm-mod.ko.zst", "dm_mod"),
                             ("dm_mod.ko.gz", "dm_mod"),
                             ("dm-mod.ko", "dm_mod"), ("dm-mod", "dm_mod"),
                             ("ext4", "ext4")]:
            self.assertEqual(km.normal_name(name), normal)


class Guest(TempCase):
    """load_modules.sh with a stand-in insmod: it logs each call, refuses a
    module whose file says "refuse" (and, for "race", finds it loaded
    meanwhile), and otherwise makes /sys/module/<name>."""

    def setUp(self):
        super().setUp()
        self.sys = os.path.join(self.tmp, "sys")
        self.proc = os.path.join(self.tmp, "proc")
        self.mods = os.path.join(self.tmp, "modules")
        self.bin = os.path.join(self.tmp, "bin")
        for d in [self.mods, self.bin, self.proc,
                  os.path.join(self.sys, "module")]:
            os.makedirs(d)
        self.log = os.path.join(self.tmp, "calls")
        self.script("insmod", """
            echo "$1" >>"%s"
            name=$(basename "$1" .ko)
            case $(cat "$1") in
              refuse) echo "insmod: can't insert '$1': Invalid argument" >&2
                      exit 1 ;;
              race) mkdir "%s/module/$name"
                    echo "insmod: can't insert '$1': File exists" >&2
                    exit 1 ;;
            esac
            mkdir "%s/module/$name"
            """ % (self.log, self.sys, self.sys))
        self.script("dmsetup", """
            [ "$1" = targets ] && cat "%s/targets"
            """ % self.tmp)

    def script(self, name, body):
        path = os.path.join(self.bin, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + "\n".join(line.strip()
                                              for line in body.split("\n")))
        os.chmod(path, 0o755)

    def run_guest(self, command):
        shell = ["busybox", "sh"] if shutil.which("busybox") else ["sh"]
        env = dict(os.environ, SYSFS=self.sys, PROCFS=self.proc,
                   PATH=self.bin + ":" + os.environ["PATH"])
        return subprocess.run(
            shell + ["-c", 'say() { echo "@@ $*"; }; . "%s"; %s' %
                     (os.path.join(HERE, "load_modules.sh"), command)],
            env=env, check=True, capture_output=True, text=True).stdout

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [os.path.basename(line.strip()) for line in f]

    def test_load_modules(self):
        files = {"crc16": "plain", "ext4": "plain", "dm_mod": "race",
                 "dm_log_writes": "plain", "f2fs": "refuse", "jbd2": "plain"}
        for name, text in files.items():
            with open(os.path.join(self.mods, name + ".ko"), "w") as f:
                f.write(text)
        # jbd2 is there already (built in, or loaded before).
        os.makedirs(os.path.join(self.sys, "module", "jbd2"))
        order = os.path.join(self.tmp, "order")
        with open(order, "w") as f:
            f.write("crc16.ko\njbd2.ko\next4.ko\ndm_mod.ko\ndm_log_writes.ko\n"
                    "f2fs.ko\ncrc16.ko\n")
        out = self.run_guest('load_modules "%s" "%s"' % (order, self.mods))
        self.assertEqual(out, "@@ error insmod f2fs.ko: insmod: can't insert "
                         "'%s/f2fs.ko': Invalid argument\n" % self.mods)
        self.assertEqual(self.calls(), ["crc16.ko", "ext4.ko", "dm_mod.ko",
                                        "dm_log_writes.ko", "f2fs.ko"])

    def test_check_drivers(self):
        for d in ["bus/platform/drivers/virtio-mmio",
                  "bus/virtio/drivers/virtio_blk"]:
            os.makedirs(os.path.join(self.sys, d))
        full = {"filesystems": "nodev\tproc\n\text4\n\tf2fs\n",
                "misc": "236 device-mapper\n",
                "targets": "log-writes       v1.1.0\n"}
        drivers = os.path.join(self.tmp, "drivers")
        with open(drivers, "w") as f:
            f.write("virtio_mmio builtin\nvirtio_blk module\next4 module\n"
                    "f2fs unchecked\ndm_mod module\ndm_log_writes module\n")
        cases = [
            ({}, ""),
            ({"filesystems": "nodev\tproc\n\text4\n"},
             "@@ error driver f2fs missing (unchecked)\n"),
            ({"misc": "1 psaux\n", "targets": "striped v1\n"},
             "@@ error driver dm_mod missing (module)\n"
             "@@ error driver dm_log_writes missing (module)\n"),
        ]
        for change, expected in cases:
            with self.subTest(change=change):
                for name, text in dict(full, **change).items():
                    where = self.tmp if name == "targets" else self.proc
                    with open(os.path.join(where, name), "w") as f:
                        f.write(text)
                out = self.run_guest('check_drivers "%s"' % drivers)
                self.assertEqual(out, expected)


if __name__ == "__main__":
    unittest.main()
