#!/usr/bin/env python3
"""Checks machine profiles (NAME.json + NAME.lspci) with the simulator that reads them.

    tools/check_profiles.py [--kvhw PATH] [DIR_OR_FILE ...]   default: the machines/ folder
    tools/check_profiles.py [--kvhw PATH] --self-test         breaks shipped profiles on
                                                purpose and makes sure every fault is caught

The simulator reads each profile (kvhw --machine PROFILE, by default the
build's build/bin/kvhw): whether it loads, what it says on loading, the
processor it identifies and the PCI functions a scan finds are its answers,
so this checker has no reader of its own for the dump or the processor.
Beyond the format (machines/README.md) it checks that a profile describes a
machine that could exist: BARs that fit their sizes and do not overlap, bridge
windows that hold the devices behind them, a multi-function bit where a device
has several functions, CPUID features that match the MSRs the processor has,
MTRRs that cover the installed memory, and memory sizes that agree with the
chipset's row registers. Exit status 1 when any profile has an error.
"""
import copy
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_DIR = os.path.join(os.path.dirname(HERE), "machines")

OS_NAMES = ("win95", "win98", "nt4", "win2000")

# What get_cpuname must answer for each shipped profile.
EXPECTED_NAMES = {
    "p2-440bx": "Intel Pentium II",
    "dual-p3-440bx": "Intel Pentium III",
    "celeron-440lx": "Intel Celeron",
    "pmmx-430tx": "Intel Pentium MMX",
    "k6-2-mvp3": "AMD K6-2 with CXT core",
    "k6-3-ali5": "AMD K6-III",
    "athlon-amd750": "AMD Athlon",
    "mii-430hx": "Cyrix 6x86MX or MII",
    "ppro-440fx": "Intel Pentium Pro",
}


class Problems:
    def __init__(self, where):
        self.where = where
        self.errors = []
        self.notes = []  # what the simulator will say on loading; not a fault

    def error(self, path, text):
        self.errors.append("%s: %s%s" % (self.where, path + ": " if path else "", text))

    def note(self, path, text):
        self.notes.append("%s: note: %s%s" % (self.where, path + ": " if path else "", text))


class Bad(Exception):
    """A field so broken that the checks depending on it cannot run."""


# ---- numbers and fields ------------------------------------------------------

def number(value, path, p, limit=0xFFFFFFFFFFFFFFFF):
    if isinstance(value, bool):
        p.error(path, "must be a number, not true/false")
        raise Bad()
    if isinstance(value, int):
        n = value
    elif isinstance(value, str) and re.fullmatch(r"0[xX][0-9a-fA-F]+|[0-9]+", value):
        n = int(value, 0) if not re.fullmatch(r"0[0-9]+", value) else int(value, 10)
    else:
        p.error(path, "%r is not a number (write it as 0x1F or 31)" % (value,))
        raise Bad()
    if n < 0 or n > limit:
        p.error(path, "%s is out of range (0 to 0x%X)" % (value, limit))
        raise Bad()
    return n


def fields(obj, path, p, allowed, required=()):
    if not isinstance(obj, dict):
        p.error(path, "must be an object")
        raise Bad()
    for key in obj:
        if key not in allowed:
            p.error(path, "unknown field %r (allowed: %s)" % (key, ", ".join(allowed)))
    for key in required:
        if key not in obj:
            p.error(path, "field %r is missing" % key)
            raise Bad()


def numeric_keys(obj, path, p, limit):
    out = {}
    if not isinstance(obj, dict):
        p.error(path, "must be an object")
        raise Bad()
    for key, value in obj.items():
        try:
            n = number(key, "%s[%s]" % (path, key), p, limit)
        except Bad:
            continue
        if n in out:
            p.error("%s[%s]" % (path, key), "names the same entry as another key")
        out[n] = (key, value)
    return out


# ---- the machine as the simulator loads it ------------------------------------------

class Machine:
    """A profile loaded by the simulator and read through kvhw: the one reader of
    profiles and dumps, and the one processor identification. Each machine gets a
    state and registry of its own, so checking reads nothing else and leaves nothing."""

    def __init__(self, kvhw, profile_path):
        self.kvhw = kvhw
        self.profile_path = os.path.abspath(profile_path)
        self.tmp = tempfile.TemporaryDirectory()
        self.env = dict(os.environ)
        for key in ("KELVANE_MACHINE", "NUMBER_OF_PROCESSORS", "KELVANE_LINUX_ROOT"):
            self.env.pop(key, None)
        self.env["KELVANE_STATE_DIR"] = os.path.join(self.tmp.name, "state")
        self.env["KELVANE_REGISTRY"] = os.path.join(self.tmp.name, "kelvane.reg")

    def close(self):
        self.tmp.cleanup()

    def ask(self, *args):
        """(output, messages): kvhw's standard output, or None when it failed, and the
        lines it wrote on standard error."""
        done = subprocess.run([self.kvhw, "--machine", self.profile_path] + list(args), env=self.env,
                              capture_output=True, text=True)
        messages = [line for line in done.stderr.split("\n") if line.strip()]
        return (done.stdout if done.returncode == 0 else None), messages


def read_listing(text):
    """Functions of `kvhw lspci -v -x`: {(bus, dev, fn): {"bdf", "cfg", "known", "sizes"}}."""
    functions = {}
    current = None
    for line in text.split("\n"):
        if not line.strip():
            continue
        if not line.startswith(" "):
            address = line.split()[0]
            bdf = (int(address[0:2], 16), int(address[3:5], 16), int(address[6], 16))
            current = functions[bdf] = {"bdf": bdf, "cfg": bytearray(256), "known": 0, "sizes": {}}
            continue
        words = line.split()
        if words[0] == "bar":
            current["sizes"][int(words[1], 16)] = int(words[2], 16)
        else:
            offset = int(words[0][:-1], 16)
            current["cfg"][offset:offset + 16] = bytes(int(b, 16) for b in words[1:17])
            current["known"] = offset + 16
    return functions


def r16(cfg, off):
    return cfg[off] | cfg[off + 1] << 8


def r32(cfg, off):
    return int.from_bytes(cfg[off:off + 4], "little")


def bar_layout(header_type):
    kind = header_type & 0x7F
    if kind == 0:
        return [0x10, 0x14, 0x18, 0x1C, 0x20, 0x24], 0x30
    if kind == 1:
        return [0x10, 0x14], 0x38
    if kind == 2:
        return [0x10], None
    return [], None


def bar_ranges(f, p):
    """The windows the function's BARs decode: (kind, first, last, prefetchable, label).
    The simulator has checked each size against its register already."""
    cfg = f["cfg"]
    bars, rom = bar_layout(cfg[0x0E])
    ranges = []
    upper = None
    for off in bars + ([rom] if rom else []):
        if off == upper or off not in f["sizes"]:
            continue
        mask, value = f["sizes"][off], r32(cfg, off)
        label = "%02x:%02x.%x BAR 0x%02X" % (f["bdf"] + (off,))
        if off == rom:
            address, kind, pref = mask & 0xFFFFF800, "mem", False
        elif mask & 1:
            address, kind, pref = mask & ~3 & 0xFFFFFFFF, "io", False
        else:
            address, kind, pref = mask & ~0xF & 0xFFFFFFFF, "mem", bool(mask & 8)
            if (mask >> 1) & 3 == 2:
                upper = off + 4
                if r32(cfg, off + 4):
                    continue  # a 64-bit window above 4 GB: outside the space the checks look at
        if off == rom and value == 0:
            continue
        if value & address == 0:
            p.error(label, "the BAR is sized but holds no address")
            continue
        size = (~address & 0xFFFFFFFF) + 1
        if kind == "io":
            size &= 0xFFFF if size > 0x10000 else 0xFFFFFFFF
        first = value & address
        ranges.append((kind, first, first + size - 1, pref, label))
    return ranges


def check_caps(f, p):
    cfg = f["cfg"]
    if f["known"] < 256:
        return set()  # the list lies in the bytes a 64-byte dump lacks
    status = r16(cfg, 0x06)
    ptr = cfg[0x34] if cfg[0x0E] & 0x7F != 2 else cfg[0x14]
    where = "%02x:%02x.%x" % f["bdf"]
    if not status & 0x10:
        return set()
    if ptr < 0x40 or ptr & 3:
        p.error(where, "status says there is a capability list, but 0x34 holds %02x" % ptr)
        return set()
    seen, ids = set(), set()
    while ptr:
        if ptr in seen or ptr < 0x40 or ptr & 3:
            p.error(where, "capability list is broken at %02x" % ptr)
            break
        seen.add(ptr)
        ids.add(cfg[ptr])
        ptr = cfg[ptr + 1]
    return ids


def check_pci(profile, functions, p):
    ranges = []
    bridges = {}
    for bdf, f in sorted(functions.items()):
        ranges += bar_ranges(f, p)
        f["caps"] = check_caps(f, p)
        if f["cfg"][0x0E] & 0x7F == 1:
            bridges[bdf] = f

    # A function the profile names that no scan finds: its device's function 0
    # lacks the multi-function bit, or it sits on a bus no scan reaches.
    for key in (profile.get("pci") or {}).get("functions") or {}:
        bdf = tuple(int(part, 16) for part in re.split(r"[:.]", key)[-3:])  # a domain in front is 0000
        if bdf in functions:
            continue
        f0 = functions.get((bdf[0], bdf[1], 0))
        if bdf[2] and f0 and not f0["cfg"][0x0E] & 0x80:
            p.error("%02x:%02x.0" % bdf[:2], "device has function %d but its header type %02x lacks "
                    "the multi-function bit" % (bdf[2], f0["cfg"][0x0E]))
        else:
            p.error("pci.functions[%s]" % key, "no scan of buses 0 and 1 finds this function")

    host = functions.get((0, 0, 0))
    if not host or host["cfg"][0x0B] != 0x06 or host["cfg"][0x0A] != 0x00:
        p.error("pci", "00:00.0 must be the host bridge (class 06 00)")

    # Buses behind bridges, and the windows that route to them.
    windows = {}
    for bdf, f in bridges.items():
        cfg = f["cfg"]
        secondary, subordinate = cfg[0x19], cfg[0x1A]
        where = "%02x:%02x.%x" % bdf
        if cfg[0x18] != bdf[0] or secondary <= bdf[0] or subordinate < secondary:
            p.error(where, "bus numbers %02x/%02x/%02x do not fit a bridge on bus %02x"
                    % (cfg[0x18], secondary, subordinate, bdf[0]))
        win = []
        io_lo, io_hi = (cfg[0x1C] & 0xF0) << 8, ((cfg[0x1D] & 0xF0) << 8) | 0xFFF
        if io_lo <= io_hi:
            win.append(("io", io_lo, io_hi, False))
        mem_lo, mem_hi = (r16(cfg, 0x20) & 0xFFF0) << 16, ((r16(cfg, 0x22) & 0xFFF0) << 16) | 0xFFFFF
        if mem_lo <= mem_hi:
            win.append(("mem", mem_lo, mem_hi, False))
        pre_lo, pre_hi = (r16(cfg, 0x24) & 0xFFF0) << 16, ((r16(cfg, 0x26) & 0xFFF0) << 16) | 0xFFFFF
        if pre_lo <= pre_hi:
            win.append(("mem", pre_lo, pre_hi, True))
        windows[secondary] = (where, win, cfg[0x3E] & 0x08)
    for bdf, f in functions.items():
        if bdf[0] and bdf[0] not in windows:
            p.error("%02x:%02x.%x" % bdf, "bus %02x is no bridge's secondary bus" % bdf[0])
    for kind, first, last, pref, label in ranges:
        bus = int(label[:2], 16)
        if bus:
            if bus not in windows:
                continue
            where, win, _ = windows[bus]
            if not any(k == kind and lo <= first and last <= hi and (pref or not wpref)
                       for k, lo, hi, wpref in win):
                p.error(label, "range %08X-%08X lies outside the windows of bridge %s"
                        % (first, last, where))
        else:
            for where, win, _ in windows.values():
                for k, lo, hi, _ in win:
                    if k == kind and first <= hi and lo <= last:
                        p.error(label, "range %08X-%08X overlaps the window %08X-%08X of bridge %s"
                                % (first, last, lo, hi, where))
    for i, a in enumerate(ranges):
        for b in ranges[i + 1:]:
            if a[0] == b[0] and a[1] <= b[2] and b[1] <= a[2]:
                p.error(a[4], "range %08X-%08X overlaps %s" % (a[1], a[2], b[4]))

    # A display adapter behind an AGP bridge speaks AGP; the bridge passes VGA.
    for bdf, f in functions.items():
        if f["cfg"][0x0B] == 0x03 and bdf[0]:
            if 0x02 not in f.get("caps", set()):
                p.error("%02x:%02x.%x" % bdf, "display adapter behind a bridge has no AGP capability")
            if bdf[0] in windows and not windows[bdf[0]][2]:
                p.error(windows[bdf[0]][0], "the display adapter sits behind this bridge, "
                        "but its VGA enable (0x3E bit 3) is clear")
    return functions


# ---- processors ------------------------------------------------------------------

def vendor_text(leaf0):
    words = (leaf0[1], leaf0[3], leaf0[2])
    return b"".join(w.to_bytes(4, "little") for w in words).decode("latin-1")


def check_processor(proc, path, p, total_mb):
    fields(proc, path, p, ("clock_mhz", "loop_clocks", "cpuid", "cpuid_gate", "cr0", "msrs", "ccr"),
           ("clock_mhz",))
    clock = proc["clock_mhz"]
    if isinstance(clock, bool) or not isinstance(clock, (int, float)) or not 1 <= clock <= 10000:
        p.error(path + ".clock_mhz", "must be a number of MHz between 1 and 10000")
    if "loop_clocks" in proc:
        if not 1 <= number(proc["loop_clocks"], path + ".loop_clocks", p, 16):
            p.error(path + ".loop_clocks", "must be at least 1")

    cpuid = {}
    if "cpuid" in proc:
        for leaf, (key, regs) in numeric_keys(proc["cpuid"], path + ".cpuid", p, 0xFFFFFFFF).items():
            lp = "%s.cpuid[%s]" % (path, key)
            if not isinstance(regs, list) or len(regs) != 4:
                p.error(lp, "must hold four numbers: EAX, EBX, ECX, EDX")
                continue
            try:
                cpuid[leaf] = [number(r, lp, p, 0xFFFFFFFF) for r in regs]
            except Bad:
                pass
        if 0 not in cpuid:
            p.error(path + ".cpuid", "leaf 0x0 is missing")
        else:
            max_basic = cpuid[0][0]
            max_ext = cpuid.get(0x80000000, [None])[0]
            # Other ranges (0xC0000000, 0x80860000) reach as far as their first
            # leaf says; a leaf without its range's first leaf stands alone.
            last_of = {}
            for leaf, regs in cpuid.items():
                first = leaf & 0xFFFF0000
                if leaf >= 0x80000000 and first != 0x80000000 and leaf == first:
                    last_of[first] = regs[0] if regs[0] & 0xFFFF0000 == first else first
            for leaf in cpuid:
                first = leaf & 0xFFFF0000
                if leaf < 0x80000000 and leaf > max_basic:
                    p.error("%s.cpuid[0x%X]" % (path, leaf), "above the highest basic leaf 0x%X" % max_basic)
                if first == 0x80000000 and leaf > 0x80000000 and (max_ext is None or leaf > max_ext):
                    p.error("%s.cpuid[0x%X]" % (path, leaf), "above the highest extended leaf")
                if first in last_of and leaf > last_of[first]:
                    p.error("%s.cpuid[0x%X]" % (path, leaf), "above the highest leaf 0x%X of its range"
                            % last_of[first])
            if vendor_text(cpuid[0]) not in ("GenuineIntel", "AuthenticAMD", "CyrixInstead",
                                             "CentaurHauls", "RiseRiseRise", "GenuineTMx86",
                                             "NexGenDriven", "UMC UMC UMC ", "Geode by NSC",
                                             "SiS SiS SiS "):
                p.error(path + ".cpuid[0x0]", "vendor %r is none of the five known" % vendor_text(cpuid[0]))

    msrs = {}
    if "msrs" in proc:
        for reg, (key, value) in numeric_keys(proc["msrs"], path + ".msrs", p, 0xFFFFFFFF).items():
            mp = "%s.msrs[%s]" % (path, key)
            try:
                if isinstance(value, dict):
                    fields(value, mp, p, ("value", "readonly", "writable"), ("value",))
                    v = number(value["value"], mp + ".value", p)
                    ro = value.get("readonly", False)
                    if not isinstance(ro, bool):
                        p.error(mp + ".readonly", "must be true or false")
                    w = number(value["writable"], mp + ".writable", p) if "writable" in value else None
                    if ro and w is not None:
                        p.error(mp, "a readonly register has no writable bits")
                    msrs[reg] = (v, ro, w)
                else:
                    msrs[reg] = (number(value, mp, p), False, None)
            except Bad:
                pass

    ccr = {}
    if "ccr" in proc:
        for index, (key, value) in numeric_keys(proc["ccr"], path + ".ccr", p, 0xFF).items():
            try:
                ccr[index] = number(value, "%s.ccr[%s]" % (path, key), p, 0xFF)
            except Bad:
                pass
    if "cpuid_gate" in proc:
        gp = path + ".cpuid_gate"
        fields(proc["cpuid_gate"], gp, p, ("ccr", "bit"), ("ccr", "bit"))
        gate = number(proc["cpuid_gate"]["ccr"], gp + ".ccr", p, 0xFF)
        number(proc["cpuid_gate"]["bit"], gp + ".bit", p, 7)
        if not cpuid:
            p.error(gp, "a processor without cpuid has nothing to gate")
        if gate not in ccr:
            p.error(gp + ".ccr", "configuration register 0x%02X is not in ccr" % gate)
        elif gate >= 0xD0 and (ccr.get(0xC3, 0) >> 4) != 1:
            p.error(gp + ".ccr", "0x%02X answers only while CCR3 maps the extended registers "
                                 "(MAPEN = 1), and CCR3 does not" % gate)
    if ccr and 0xFE not in ccr:
        p.error(path + ".ccr", "a Cyrix processor has DIR0 (0xFE)")

    cr0 = number(proc.get("cr0", 0x80000011), path + ".cr0", p, 0xFFFFFFFF)
    if not cr0 & 1:
        p.error(path + ".cr0", "Windows runs in protected mode: bit 0 (PE) must be set")

    if 1 in cpuid:
        check_features(cpuid, msrs, path, p)
    if 0xFE in msrs:
        check_mtrrs(msrs, path, p, total_mb)
    return cpuid, msrs


def check_features(cpuid, msrs, path, p):
    eax, edx = cpuid[1][0], cpuid[1][3]
    family, model, stepping = (eax >> 8) & 0xF, (eax >> 4) & 0xF, eax & 0xF
    intel = vendor_text(cpuid[0]) == "GenuineIntel"
    fp = path + ".cpuid[0x1]"

    if not msrs:
        return  # no MSR listed at all (a snapshot taken without root): nothing to hold the bits to

    def need(bit, regs, what):
        missing = [r for r in regs if r not in msrs]
        if edx >> bit & 1 and missing:
            p.error(fp, "EDX bit %d (%s) is set but MSR 0x%X is missing" % (bit, what, missing[0]))

    need(4, [0x10], "TSC")
    need(12, [0xFE, 0x2FF], "MTRR")
    need(16, [0x277], "PAT")
    need(14, [0x179, 0x17A], "MCA")
    if not edx >> 12 & 1 and 0xFE in msrs:
        p.error(fp, "MTRR MSRs exist but EDX bit 12 (MTRR) is clear")
    if not edx >> 16 & 1 and 0x277 in msrs:
        p.error(fp, "MSR 0x277 exists but EDX bit 16 (PAT) is clear")
    # The Pentium Pro and the first Pentium II steppings report SEP without
    # having SYSENTER.
    no_sysenter = intel and family == 6 and (model < 3 or (model == 3 and stepping < 3))
    if edx >> 11 & 1 and not no_sysenter:
        need(11, [0x174, 0x175, 0x176], "SEP")
    if 0x1B in msrs:
        enabled = msrs[0x1B][0] >> 11 & 1
        if enabled != (edx >> 9 & 1):
            p.error(fp, "EDX bit 9 (APIC) must follow the enable bit 11 of MSR 0x1B")
    elif edx >> 9 & 1:
        p.error(fp, "EDX bit 9 (APIC) is set but MSR 0x1B is missing")
    if edx >> 18 & 1:
        if cpuid[0][0] < 3 or 3 not in cpuid:
            p.error(fp, "EDX bit 18 (serial number) is set but leaf 3 is missing")
        if 0x119 not in msrs or msrs[0x119][0] >> 21 & 1:
            p.error(fp, "EDX bit 18 (serial number) is set but MSR 0x119 does not leave it on")
    if 0x179 in msrs:
        banks = msrs[0x179][0] & 0xFF
        for b in range(banks):
            for r in (0x400 + 4 * b, 0x401 + 4 * b):
                if r not in msrs:
                    p.error(path + ".msrs", "MCG_CAP reports %d banks but MSR 0x%X is missing" % (banks, r))
    if vendor_text(cpuid[0]) == "AuthenticAMD" and family == 5 and model in (8, 9) and 0xC0000087 in msrs:
        psor = msrs[0xC0000087][0]
        if psor >> 4 & 0xF != stepping or psor >> 8 & 1 != (model == 8):
            p.error(path + ".msrs[0xC0000087]", "PSOR must repeat the stepping (bits 7-4) and say "
                    "whether the L2 cache is missing (bit 8, set on model 8 only)")
    if msrs and not edx >> 5 & 1:
        p.error(fp, "MSRs are listed but EDX bit 5 (MSR) is clear")


def check_mtrrs(msrs, path, p, total_mb):
    cap = msrs[0xFE][0]
    count = cap & 0xFF
    for i in range(count):
        for r in (0x200 + 2 * i, 0x201 + 2 * i):
            if r not in msrs:
                p.error(path + ".msrs", "MTRRcap reports %d ranges but MSR 0x%X is missing" % (count, r))
    if cap >> 8 & 1:
        for r in [0x250, 0x258, 0x259] + list(range(0x268, 0x270)):
            if r not in msrs:
                p.error(path + ".msrs", "MTRRcap reports fixed ranges but MSR 0x%X is missing" % r)
    if 0x2FF in msrs and not msrs[0x2FF][0] >> 11 & 1:
        p.error(path + ".msrs[0x2FF]", "MTRRs are switched off (bit 11)")
    if total_mb:
        size = 1
        while size < total_mb:
            size <<= 1
        want = (~((size << 20) - 1)) & 0xFFFFF000
        for i in range(count):
            base = msrs.get(0x200 + 2 * i, (0,))[0]
            mask = msrs.get(0x201 + 2 * i, (0,))[0]
            if base & 0xFFFFFFFF == 6 and mask & 0x800 and mask & 0xFFFFF000 == want:
                return
        p.error(path + ".msrs", "no valid write-back range at address 0 covers the %d MB of memory "
                                "(mask low word 0x%08X)" % (total_mb, want | 0x800))


# ---- memory seen by the chipset ----------------------------------------------------

def installed_mb(functions):
    """Memory the host bridge's row registers describe, or None for an unknown chipset."""
    host = functions.get((0, 0, 0))
    if not host or host["known"] < 256:
        return None
    cfg = host["cfg"]
    ident = r32(cfg, 0)
    rows = {0x71008086: (0x60, 6, 4), 0x12508086: (0x60, 8, 4), 0x12378086: (0x60, 8, 8),
            0x71808086: (0x60, 8, 8), 0x71908086: (0x60, 8, 8), 0x05981106: (0x5A, 6, 8)}
    if ident in rows:
        first, count, unit = rows[ident]
        return cfg[first + count - 1] * unit
    if ident == 0x154110B9:
        # M1541 banks: bits 11-0 ending address A31-A20 of the bank's last MB;
        # an empty bank repeats the previous ending address.
        ends = [r16(cfg, 0x60 + 2 * i) & 0xFFF for i in range(8)]
        return ends[-1] + 1
    return None


def check_m1541_banks(functions, p):
    host = functions.get((0, 0, 0))
    if not host or host["known"] < 256 or r32(host["cfg"], 0) != 0x154110B9:
        return
    prev = None
    for i in range(8):
        reg = r16(host["cfg"], 0x60 + 2 * i)
        end = reg & 0xFFF
        kind = reg >> 14
        populated = prev is None or end != prev
        if populated and kind == 3:
            p.error("00:00.0", "M1541 bank %d has the reserved DRAM type 11" % i)
        if not populated and reg & 0xF000:
            p.error("00:00.0", "M1541 bank %d is empty but has a DRAM type" % i)
        if prev is not None and end < prev:
            p.error("00:00.0", "M1541 bank %d ends below the bank before it" % i)
        prev = end


def check_machine(machine, profile, total_mb, p):
    """What the simulator makes of the profile: whether it loads, what it says on
    loading, the processor it identifies and the PCI functions a scan finds."""
    listing, messages = machine.ask("lspci", "-v", "-x")
    if listing is None:
        p.error("", "the simulator refuses the profile: %s" % "; ".join(messages))
        return
    for text in messages:
        text = text[len("kelvane: "):] if text.startswith("kelvane: ") else text
        # The simulator reads a hand-written dump's missing lines as zero; a
        # profile shipped with the program holds whole dumps.
        if "of the 16 hex lines" in text:
            p.error("pci.dump", text)
        else:
            p.note("", text)

    name = profile["name"]
    if name in EXPECTED_NAMES:
        code_text, _ = machine.ask("cputype")
        cpu_name, _ = machine.ask("cpuname")
        code = int(code_text, 16) if code_text else 0
        cpu_name = (cpu_name or "").strip()
        if cpu_name != EXPECTED_NAMES[name]:
            p.error("processors[0].cpuid", "names the processor %r, the profile needs %r"
                    % (cpu_name, EXPECTED_NAMES[name]))
        elif code & 0x1F000 and not code & 0xFFF:
            p.error("processors[0].cpuid", "no identification rule matches the processor")

    functions = read_listing(listing)
    if "pci" in profile:
        check_pci(profile, functions, p)
    check_m1541_banks(functions, p)
    mb = installed_mb(functions)
    if mb is not None and total_mb is not None and not 0 <= mb - total_mb < 4:
        p.error("system.memory.total_mb", "%d MB, but the host bridge's row registers describe %d MB"
                % (total_mb, mb))


# ---- one profile ------------------------------------------------------------------

def check_profile(path, kvhw):
    p = Problems(os.path.basename(path))
    try:
        with open(path, encoding="utf-8") as f:
            profile = json.load(f)
    except (OSError, ValueError) as e:
        p.error("", "cannot read the profile: %s" % e)
        return p
    return check_loaded(profile, path, kvhw, p)


def check_loaded(profile, path, kvhw, p):
    try:
        fields(profile, "", p, ("name", "description", "system", "processors", "pci", "lm78", "smbus"),
               ("name", "system", "processors"))
    except Bad:
        return p
    name = profile["name"]
    file_name = os.path.splitext(os.path.basename(path))[0]
    if not isinstance(name, str) or not re.fullmatch(r"[A-Za-z0-9_][A-Za-z0-9_.-]{0,63}", name):
        p.error("name", "must be 1-64 letters, digits, '-', '_' or '.'")
    elif name != file_name:
        p.error("name", "%r differs from the file name %r" % (name, file_name))
    if "description" in profile and not isinstance(profile["description"], str):
        p.error("description", "must be a text")

    total_mb = None
    try:
        total_mb = check_system(profile["system"], p)
    except Bad:
        pass

    procs = profile["processors"]
    checked = []
    if not isinstance(procs, list) or not 1 <= len(procs) <= 32:
        p.error("processors", "must list 1 to 32 processors")
    else:
        for i, proc in enumerate(procs):
            try:
                checked.append(check_processor(proc, "processors[%d]" % i, p, total_mb))
            except Bad:
                pass
    if checked:
        check_processor_set(checked, p)

    machine = Machine(kvhw, path)
    try:
        check_machine(machine, profile, total_mb, p)
    finally:
        machine.close()

    for key in ("lm78", "smbus"):
        if key not in profile:
            continue
        try:
            entries = numeric_keys(profile[key], key, p, 0xFF if key == "lm78" else 0x7F)
        except Bad:
            continue
        for reg, (k, value) in entries.items():
            ep = "%s[%s]" % (key, k)
            try:
                if key == "lm78":
                    number(value, ep, p, 0xFF)
                elif not isinstance(value, list) or len(value) != 2:
                    p.error(ep, "must hold data bytes 0 and 1")
                else:
                    for v in value:
                        number(v, ep, p, 0xFF)
            except Bad:
                pass
        if key == "lm78" and 0x27 not in entries:
            p.error("lm78", "the temperature register 0x27 is missing")
    return p


def check_system(system, p):
    fields(system, "system", p, ("os", "computer_name", "memory", "drives"), ("os",))
    if system["os"] not in OS_NAMES:
        p.error("system.os", "%r is not one of %s" % (system["os"], ", ".join(OS_NAMES)))
    cn = system.get("computer_name", "")
    if not isinstance(cn, str) or not re.fullmatch(r"[A-Za-z0-9!@#$%^&')(._{}~-]{0,15}", cn):
        p.error("system.computer_name", "must be a NetBIOS name of up to 15 characters")
    total = None
    if "memory" in system:
        mem = system["memory"]
        keys = ("total_mb", "avail_mb", "load", "page_total_mb", "page_avail_mb",
                "virtual_total_mb", "virtual_avail_mb")
        fields(mem, "system.memory", p, keys, keys)
        m = {k: number(mem[k], "system.memory." + k, p, 0xFFFFFFFF) for k in keys}
        if m["load"] > 100:
            p.error("system.memory.load", "is a percentage")
        for avail, whole in (("avail_mb", "total_mb"), ("page_avail_mb", "page_total_mb"),
                             ("virtual_avail_mb", "virtual_total_mb")):
            if m[avail] > m[whole]:
                p.error("system.memory." + avail, "more than %s" % whole)
        total = m["total_mb"]
    roots = set()
    for i, drive in enumerate(system.get("drives", [])):
        dp = "system.drives[%d]" % i
        fields(drive, dp, p, ("root", "total_mb", "free_mb"), ("root", "total_mb", "free_mb"))
        root = drive["root"]
        if not isinstance(root, str) or not re.fullmatch(r"[a-zA-Z]:\\", root):
            p.error(dp + ".root", "is not a drive root like \"c:\\\"")
        elif root.lower() in roots:
            p.error(dp + ".root", "drive %s appears twice" % root)
        else:
            roots.add(root.lower())
        if number(drive["free_mb"], dp, p) > number(drive["total_mb"], dp, p):
            p.error(dp + ".free_mb", "more than total_mb")
    return total


def check_processor_set(checked, p):
    signatures = {c[0].get(1, [None])[0] for c in checked}
    if len(signatures) > 1:
        p.error("processors", "processors of one machine must share their CPUID signature")
    if len(checked) > 1:
        ids = [c[0].get(1, [0, 0])[1] >> 24 for c in checked]
        if len(set(ids)) != len(ids):
            p.error("processors", "local APIC IDs (leaf 1 EBX bits 31-24) must differ")
        bsp = [i for i, c in enumerate(checked) if 0x1B in c[1] and c[1][0x1B][0] & 0x100]
        if len(bsp) != 1 and any(0x1B in c[1] for c in checked):
            p.error("processors", "exactly one processor must be the bootstrap processor "
                                  "(MSR 0x1B bit 8), not %d" % len(bsp))


# ---- self-test: every fault below must be caught ---------------------------------

def _mutations():
    def dump_edit(text, bdf, off, value):
        lines = text.split("\n")
        start = next(i for i, l in enumerate(lines) if l.startswith(bdf + " "))
        row = start + 1 + off // 16
        parts = lines[row].split()
        parts[1 + off % 16] = "%02x" % value
        lines[row] = " ".join(parts)
        return "\n".join(lines)

    def msrs(prof, i=0):
        return prof["processors"][i]["msrs"]

    def _with_region(text, bdf, detail):
        lines = text.split("\n")
        start = next(i for i, l in enumerate(lines) if l.startswith(bdf + " "))
        lines.insert(start + 1, detail)
        return "\n".join(lines)

    return [
        ("p2-440bx", "Region size that does not fit the BAR", "does not fit this size", lambda j, t: (j["pci"]["functions"]["01:00.0"]["bars"].pop("0x14"), _with_region(t, "01:00.0", "\tRegion 1: Memory at e4000000 (32-bit, prefetchable) [size=1G]"))[1]),
        ("p2-440bx", "size mask with a hole", "is not a size mask", lambda j, t: (j["pci"]["functions"]["01:00.0"]["bars"].__setitem__("0x14", "0xFD000008"), t)[1]),
        ("p2-440bx", "framebuffer outside the AGP window", "outside the windows", lambda j, t: dump_edit(t, "01:00.0", 0x17, 0xD0)),
        ("p2-440bx", "multi-function bit cleared", "multi-function bit", lambda j, t: dump_edit(t, "00:07.0", 0x0E, 0x00)),
        ("p2-440bx", "wrong revision in header line", "header says rev", lambda j, t: dump_edit(t, "00:00.0", 0x08, 0x07)),
        ("p2-440bx", "MTRR not covering memory", "no valid write-back range", lambda j, t: (msrs(j).__setitem__("0x201", {"value": "0xFFC000800", "writable": "0xFFFFFF800"}), t)[1]),
        ("p2-440bx", "APIC feature without enable", "(APIC)", lambda j, t: (j["processors"][0]["cpuid"].__setitem__("0x1", ["0x652", "0x0", "0x0", "0x0183FBFF"]), t)[1]),
        ("pmmx-430tx", "memory disagreeing with the rows", "row registers", lambda j, t: (j["system"]["memory"].__setitem__("total_mb", 127), t)[1]),
        ("p2-440bx", "Pentium II named Xeon", "Pentium II Xeon", lambda j, t: (j["processors"][0]["cpuid"].__setitem__("0x2", ["0x03020101", "0x0", "0x0", "0x0C040844"]), t)[1]),
        ("dual-p3-440bx", "two bootstrap processors", "bootstrap processor", lambda j, t: (msrs(j, 1).__setitem__("0x1B", {"value": "0xFEE00900", "writable": "0xFFFFFF800"}), t)[1]),
        ("dual-p3-440bx", "serial number without leaf 3", "leaf 3 is missing", lambda j, t: (j["processors"][0]["cpuid"].pop("0x3"), t)[1]),
        ("dual-p3-440bx", "overlapping BARs", "overlaps", lambda j, t: dump_edit(t, "00:0a.0", 0x15, 0xe0)),
        ("k6-3-ali5", "M1541 bank out of order", "ends below", lambda j, t: dump_edit(t, "00:00.0", 0x62, 0x10)),
        ("k6-2-mvp3", "CXT stepping lost", "with CXT core", lambda j, t: (j["processors"][0]["cpuid"].__setitem__("0x1", ["0x587", "0x0", "0x0", "0x008021BF"]), t)[1]),
        ("mii-430hx", "extended registers not mapped", "MAPEN", lambda j, t: (j["processors"][0]["ccr"].__setitem__("0xC3", "0x00"), t)[1]),
        ("mii-430hx", "gate register missing", "is not in ccr", lambda j, t: (j["processors"][0]["ccr"].pop("0xE8"), t)[1]),
        ("athlon-amd750", "unknown field", "unknown field", lambda j, t: (j["system"].__setitem__("memroy", {}), t)[1]),
        ("athlon-amd750", "leaf above the highest extended leaf", "highest extended leaf", lambda j, t: (j["processors"][0]["cpuid"].__setitem__("0x80000007", ["0x0", "0x0", "0x0", "0x0"]), t)[1]),
        ("ppro-440fx", "missing hex line", "of the 16 hex lines", lambda j, t: "\n".join(l for l in t.split("\n") if l != t.split("\n")[5])),
        ("pmmx-430tx", "TSC without MSR 0x10", "(TSC)", lambda j, t: (msrs(j).pop("0x10"), t)[1]),
    ]


def self_test(directory, kvhw):
    failures = 0
    for name, what, expect, mutate in _mutations():
        path = os.path.join(directory, name + ".json")
        with open(path, encoding="utf-8") as f:
            profile = json.load(f)
        with open(os.path.join(directory, profile["pci"]["dump"]), encoding="ascii") as f:
            dump = f.read()
        clean = check_loaded(copy.deepcopy(profile), path, kvhw, Problems(name))
        if clean.errors:
            print("self-test: %s is not clean to begin with:\n  %s" % (name, "\n  ".join(clean.errors)))
            failures += 1
            continue
        broken = copy.deepcopy(profile)
        broken_dump = mutate(broken, dump)
        with tempfile.TemporaryDirectory() as tmp:
            broken_path = os.path.join(tmp, name + ".json")
            with open(broken_path, "w", encoding="utf-8") as f:
                json.dump(broken, f)
            with open(os.path.join(tmp, broken["pci"]["dump"]), "w", encoding="ascii") as f:
                f.write(broken_dump)
            result = check_loaded(broken, broken_path, kvhw, Problems(name))
        hits = [e for e in result.errors if expect in e]
        if hits:
            print("self-test: %-14s %-38s caught: %s" % (name, what, hits[0]))
        else:
            print("self-test: %-14s %-38s NOT CAUGHT (%s)" % (name, what, "; ".join(result.errors) or "no error"))
            failures += 1
    print("self-test: %s" % ("failed" if failures else "every fault caught"))
    return 1 if failures else 0


def main(argv):
    kvhw = os.path.join(os.path.dirname(HERE), "build", "bin", "kvhw")
    if len(argv) >= 2 and argv[0] == "--kvhw":
        kvhw, argv = argv[1], argv[2:]
    if not os.access(kvhw, os.X_OK):
        print("kvhw not found at %s (give its path with --kvhw PATH)" % kvhw)
        return 1
    if argv and argv[0] == "--self-test":
        return self_test(argv[1] if len(argv) > 1 else DEFAULT_DIR, kvhw)
    targets = argv or [DEFAULT_DIR]
    files = []
    for t in targets:
        if os.path.isdir(t):
            files += sorted(os.path.join(t, n) for n in os.listdir(t) if n.endswith(".json"))
        else:
            files.append(t)
    if not files:
        print("no profiles found in %s" % ", ".join(targets))
        return 1
    bad = 0
    for path in files:
        result = check_profile(path, kvhw)
        for e in result.errors + result.notes:
            print(e)
        bad += bool(result.errors)
        if not result.errors:
            print("%s: ok" % os.path.basename(path))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
