#!/usr/bin/env python3
"""Checks machine profiles (NAME.json + NAME.lspci) before the simulator sees them.

    tools/check_profiles.py [DIR_OR_FILE ...]   default: the machines/ folder
    tools/check_profiles.py --self-test         breaks shipped profiles on purpose
                                                and makes sure every fault is caught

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
import sys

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


# ---- the lspci dump -----------------------------------------------------------

HEADER = re.compile(r"^(?:0000:)?([0-9a-fA-F]{2}):([0-9a-fA-F]{2})\.([0-7]) (.+)$")
REV = re.compile(r"\(rev ([0-9a-fA-F]{2})\)\s*$")
# Sizes in the detail lines of `lspci -v`.
REGION_SIZE = re.compile(r"Region ([0-5]): .*\[size=(\d+)([KMGT]?)\]")
ROM_SIZE = re.compile(r"Expansion ROM at .*\[size=(\d+)([KMGT]?)\]")
UNITS = {"": 0, "K": 10, "M": 20, "G": 30, "T": 40}
FIRST_64_BYTES = {0x00, 0x10, 0x20, 0x30}  # what `lspci -x` prints


def parse_dump(text, p, name):
    functions = {}
    current = None
    for number_, line in enumerate(text.split("\n"), 1):
        where = "%s:%d" % (name, number_)
        line = line.rstrip("\r")
        if not line.strip():
            current = None
            continue
        if line.lstrip().startswith("#"):
            continue
        if line[0] in " \t":
            if current is None:
                p.error(where, "indented line outside a function")
                continue
            detail = line.strip()
            m = REGION_SIZE.match(detail)
            if m:
                current["region_sizes"][int(m.group(1))] = int(m.group(2)) << UNITS[m.group(3)]
            m = ROM_SIZE.match(detail)
            if m:
                current["rom_size"] = int(m.group(1)) << UNITS[m.group(2)]
            continue
        m = HEADER.match(line)
        if m:
            bdf = (int(m.group(1), 16), int(m.group(2), 16), int(m.group(3), 16))
            if bdf[1] > 31:
                p.error(where, "device number above 1f")
                continue
            if bdf in functions:
                p.error(where, "function %02x:%02x.%x appears twice" % bdf)
            current = {"bdf": bdf, "text": m.group(4), "line": where, "cfg": bytearray(256),
                       "rows": set(), "region_sizes": {}, "rom_size": 0, "known": 256}
            functions[bdf] = current
            continue
        parts = line.split()
        if current is None or not parts[0].endswith(":"):
            p.error(where, "expected a header \"BB:DD.F Class: Vendor Device (rev NN)\" "
                           "or a hex line \"XX: b0 ... b15\"")
            continue
        try:
            offset = int(parts[0][:-1], 16)
        except ValueError:
            p.error(where, "bad offset %r" % parts[0])
            continue
        if offset % 16 or offset > 0xF0:
            p.error(where, "offset %s is not a line of the 256-byte space" % parts[0][:-1])
            continue
        if len(parts) != 17 or not all(re.fullmatch(r"[0-9a-fA-F]{2}", b) for b in parts[1:]):
            p.error(where, "a hex line holds 16 two-digit bytes")
            continue
        if offset in current["rows"]:
            p.error(where, "offset %s appears twice" % parts[0][:-1])
        current["rows"].add(offset)
        current["cfg"][offset:offset + 16] = bytes(int(b, 16) for b in parts[1:])
    short = []
    for bdf, f in functions.items():
        if f["rows"] == FIRST_64_BYTES:
            f["known"] = 64
            short.append("%02x:%02x.%x" % bdf)
        elif len(f["rows"]) != 16:
            p.error(f["line"], "has %d of the 16 hex lines 00-f0" % len(f["rows"]))
        rev = REV.search(f["text"])
        if not rev:
            # lspci leaves the revision out when it is 0.
            if f["cfg"][8]:
                p.error(f["line"], "header line does not end in \"(rev NN)\"")
        elif int(rev.group(1), 16) != f["cfg"][8]:
            p.error(f["line"], "header says rev %s, register 0x08 holds %02x" % (rev.group(1), f["cfg"][8]))
        if f["cfg"][0:2] == b"\xff\xff" or f["cfg"][0:2] == b"\x00\x00":
            p.error(f["line"], "vendor ID %02x%02x is not a present function" % (f["cfg"][1], f["cfg"][0]))
    if short:
        p.note(name, "holds only the first 64 bytes of %s: their registers from 0x40 up are unknown"
               % ", ".join(short))
    return functions


def read_back_of_size(size, value, rom):
    """The value a BAR reads back after all ones, for a size `lspci -v` gave; None
    when the 32-bit register cannot hold it."""
    if size <= 0 or size & (size - 1) or size > 0x80000000:
        return None
    address = ~(size - 1) & 0xFFFFFFFF
    if rom:
        return address if size >= 0x800 else None
    return (address & ~3 | value & 3) if value & 1 else (address & ~0xF | value & 0xF)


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


def contiguous(mask):
    if mask == 0:
        return False
    lowest = mask & -mask
    return ((mask + lowest) & mask & 0xFFFFFFFF) == 0


def check_bars(f, sizes, path, p):
    """Returns the decoded ranges: (kind, first, last, prefetchable, label)."""
    cfg = f["cfg"]
    bars, rom = bar_layout(cfg[0x0E])
    for off, (key, _) in sizes.items():
        if off not in bars and off != rom:
            p.error("%s[%s]" % (path, key), "0x%02X is not a BAR of this function (header type %02x)"
                    % (off, cfg[0x0E] & 0x7F))
    ranges = []
    upper = None
    for off in bars + ([rom] if rom else []):
        value = r32(cfg, off)
        if off == upper:
            continue
        if off not in sizes:
            if value:
                p.note(path, "BAR 0x%02X holds 0x%08X in the dump but has no size: its size is unknown"
                       % (off, value))
            continue
        key, raw = sizes[off]
        if raw == "unknown" or raw is None:
            continue
        try:
            mask = number(raw, "%s[%s]" % (path, key), p, 0xFFFFFFFF)
        except Bad:
            continue
        where = "%s[%s]" % (path, key)
        if off == rom:
            if mask & 0x7FE:
                p.error(where, "bits 1-10 of an expansion ROM size must be 0")
                continue
            address, fixed, kind, pref = mask & 0xFFFFF800, 0, "mem", False
            writable = address | 1
        elif mask & 1:
            if mask & 2:
                p.error(where, "bit 1 of an I/O BAR is reserved")
                continue
            address, fixed, kind, pref = mask & ~3 & 0xFFFFFFFF, mask & 3, "io", False
            writable = address
        else:
            mtype = (mask >> 1) & 3
            if mtype == 3:
                p.error(where, "memory type 3 is reserved")
                continue
            if mtype == 2:
                upper = off + 4
                if upper not in bars:
                    p.error(where, "a 64-bit BAR cannot sit in the last BAR register")
            address, fixed, kind, pref = mask & ~0xF & 0xFFFFFFFF, mask & 0xF, "mem", bool(mask & 8)
            writable = address
        if not contiguous(address):
            p.error(where, "0x%08X is not a size mask (one run of address bits)" % mask)
            continue
        if (value & ~writable & 0xFFFFFFFF) != fixed:
            p.error(where, "the dump's 0x%08X does not fit this size (bits below the size must "
                           "be 0, type bits must match)" % value)
            continue
        if kind == "mem" and off != rom and (mask >> 1) & 3 == 2 and r32(cfg, off + 4):
            continue  # a 64-bit window above 4 GB: outside the space the checks below look at
        if value & address == 0 and not (off == rom and value == 0):
            p.error(where, "the BAR is sized but holds no address")
            continue
        if off == rom and value == 0:
            continue
        size = (~address & 0xFFFFFFFF) + 1
        if kind == "io":
            size &= 0xFFFF if size > 0x10000 else 0xFFFFFFFF
        first = value & address
        ranges.append((kind, first, first + size - 1, pref, "%02x:%02x.%x BAR 0x%02X"
                       % (f["bdf"] + (off,))))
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


def check_pci(profile, base_dir, p):
    pci = profile["pci"]
    try:
        fields(pci, "pci", p, ("dump", "functions"), ("dump",))
    except Bad:
        return None
    dump_name = pci["dump"]
    path = dump_name if os.path.isabs(dump_name) else os.path.join(base_dir, dump_name)
    try:
        with open(path, encoding="ascii") as f:
            text = f.read()
    except (OSError, UnicodeDecodeError) as e:
        p.error("pci.dump", "cannot read %s: %s" % (dump_name, e))
        return None
    functions = parse_dump(text, p, dump_name)

    extras = {}
    for key, value in (pci.get("functions") or {}).items():
        m = re.fullmatch(r"([0-9a-fA-F]{2}):([0-9a-fA-F]{2})\.([0-7])", key)
        where = "pci.functions[%s]" % key
        if not m:
            p.error(where, "is not a PCI address BB:DD.F")
            continue
        bdf = tuple(int(g, 16) for g in m.groups())
        if bdf not in functions:
            p.error(where, "function is not in the dump")
            continue
        try:
            fields(value, where, p, ("bars", "readonly", "writable"))
        except Bad:
            continue
        extras[bdf] = (key, value)

    ranges = []
    bridges = {}
    for bdf, f in sorted(functions.items()):
        key, extra = extras.get(bdf, ("%02x:%02x.%x" % bdf, {}))
        where = "pci.functions[%s]" % key
        sizes = {}
        # Sizes from the dump's Region lines; the profile's entries win.
        bars_of_type, rom_reg = bar_layout(f["cfg"][0x0E])
        for region, size in f["region_sizes"].items():
            off = 0x10 + 4 * region
            value = r32(f["cfg"], off)
            if off in bars_of_type and value:
                sizes[off] = ("Region %d" % region, read_back_of_size(size, value, False))
        if f["rom_size"] and rom_reg and r32(f["cfg"], rom_reg):
            sizes[rom_reg] = ("Expansion ROM", read_back_of_size(f["rom_size"], 0, True))
        if "bars" in extra:
            try:
                sizes.update(numeric_keys(extra["bars"], where + ".bars", p, 0xFF))
            except Bad:
                pass
        ranges += check_bars(f, sizes, where + ".bars", p)
        for i, r in enumerate(extra.get("readonly", [])):
            rp = "%s.readonly[%d]" % (where, i)
            try:
                if not isinstance(r, list) or len(r) != 2:
                    p.error(rp, "must be [first, last]")
                    continue
                a, b = number(r[0], rp, p, 0xFF), number(r[1], rp, p, 0xFF)
                if a > b:
                    p.error(rp, "first byte after last byte")
            except Bad:
                pass
        if "writable" in extra:
            try:
                for off, (k, v) in numeric_keys(extra["writable"], where + ".writable", p, 0xFF).items():
                    number(v, "%s.writable[%s]" % (where, k), p, 0xFF)
            except Bad:
                pass
        f["caps"] = check_caps(f, p)
        if f["cfg"][0x0E] & 0x7F == 1:
            bridges[bdf] = f

    # Every device starts at function 0, which carries the multi-function bit
    # when the device has more functions.
    for bdf, f in functions.items():
        bus, dev, fn = bdf
        if fn:
            f0 = functions.get((bus, dev, 0))
            if not f0:
                p.error("%02x:%02x.%x" % bdf, "device has no function 0")
            elif not f0["cfg"][0x0E] & 0x80:
                p.error("%02x:%02x.0" % (bus, dev), "device has function %d but its header type "
                        "%02x lacks the multi-function bit" % (fn, f0["cfg"][0x0E]))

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


def type_and_name(cpuid):
    """Processor type code and get_cpuname text by the identification rules."""
    if 0 not in cpuid or 1 not in cpuid:
        return 0, "Unknown Processor"
    vendor = vendor_text(cpuid[0])
    eax = cpuid[1][0]
    stepping, model, family = eax & 0xF, (eax >> 4) & 0xF, (eax >> 8) & 0xF
    code = {"GenuineIntel": 0x1000, "AuthenticAMD": 0x2000, "CyrixInstead": 0x4000,
            "CentaurHauls": 0x8000, "RiseRiseRise": 0x10000}.get(vendor, 0)
    if code == 0x1000:
        if family == 5 and model == 7:
            code |= 0x02 if cpuid[1][3] >> 23 & 1 else 0x01  # named by its MMX bit
        elif family == 5:
            code |= 0x01 if model <= 3 else 0x02
        elif family == 6:
            code |= {1: 0x04, 3: 0x08, 5: 0x10, 6: 0x20, 7: 0x40, 8: 0x40, 0xA: 0x40, 0xB: 0x40}.get(model, 0)
    elif code == 0x2000:
        if family == 5 and model in (6, 7):
            code |= 0x02
        elif family == 5 and model == 8:
            code |= 0x04 if stepping <= 7 else 0x08
        elif family == 5 and model == 9:
            code |= 0x10
        elif family == 5 and model == 0xD:
            code |= 0x40
        elif family == 6:
            code |= 0x20
    elif code == 0x4000:
        code |= {5: 0x02, 6: 0x04}.get(family, 0)
    elif code == 0x8000:
        if family == 5 and model == 4:
            code |= 0x01
    elif code == 0x10000 and family == 5:
        code |= 0x01
    fixed = {0x1001: "Intel Pentium Classic", 0x1002: "Intel Pentium MMX",
             0x1004: "Intel Pentium Pro", 0x2002: "AMD K6", 0x2004: "AMD K6-2",
             0x2008: "AMD K6-2 with CXT core", 0x2010: "AMD K6-III", 0x2020: "AMD Athlon",
             0x4002: "Cyrix 6x86(L)", 0x4004: "Cyrix 6x86MX or MII", 0x8001: "IDT Winchip C6"}
    if code in fixed:
        return code, fixed[code]
    if code == 0x2040:
        l2 = cpuid.get(0x80000006, [0, 0, 0, 0])[2] >> 16 if cpuid.get(0x80000000, [0])[0] >= 0x80000006 else 0
        return code, "AMD K6-III+" if l2 >= 256 else "AMD K6-2+"
    descriptors = []
    if 2 in cpuid:
        for word in cpuid[2]:
            descriptors += list(word.to_bytes(4, "little"))
    name = None
    if code in (0x1008, 0x1010):
        for b in descriptors:
            if b == 0x40:
                name = "Intel Celeron"
            elif b == 0x43:
                name = "Intel Pentium II"
            elif b >= 0x44:
                name = "Intel Pentium II Xeon"
    elif code == 0x1020:
        for b in descriptors:
            if b == 0x41:
                name = "Intel Celeron"
            elif b == 0x42:
                name = "Intel Mobile Pentium II"
            elif b >= 0x43:
                name = "Intel Pentium II"
    elif code == 0x1040 and descriptors:
        xeon = descriptors[-1] >= 0x44 or model == 0xA
        name = "Intel Pentium III Xeon" if xeon else "Intel Pentium III"
    return code, name or "Unknown Processor"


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


# ---- one profile ------------------------------------------------------------------

def check_profile(path):
    name_guess = os.path.splitext(os.path.basename(path))[0]
    p = Problems(os.path.basename(path))
    try:
        with open(path, encoding="utf-8") as f:
            profile = json.load(f)
    except (OSError, ValueError) as e:
        p.error("", "cannot read the profile: %s" % e)
        return p
    return check_loaded(profile, os.path.dirname(path), name_guess, p)


def check_loaded(profile, base_dir, file_name, p):
    try:
        fields(profile, "", p, ("name", "description", "system", "processors", "pci", "lm78", "smbus"),
               ("name", "system", "processors"))
    except Bad:
        return p
    name = profile["name"]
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
        code, cpu_name = type_and_name(checked[0][0])
        if name in EXPECTED_NAMES and cpu_name != EXPECTED_NAMES[name]:
            p.error("processors[0].cpuid", "names the processor %r, the profile needs %r"
                    % (cpu_name, EXPECTED_NAMES[name]))
        elif checked[0][0] and code & 0x1FFFF and not code & 0x7F and name in EXPECTED_NAMES:
            p.error("processors[0].cpuid", "no identification rule matches the processor")
        check_processor_set(checked, p)

    functions = None
    if "pci" in profile:
        functions = check_pci(profile, base_dir, p)
    if functions:
        check_m1541_banks(functions, p)
        mb = installed_mb(functions)
        if mb is not None and total_mb is not None and not 0 <= mb - total_mb < 4:
            p.error("system.memory.total_mb", "%d MB, but the host bridge's row registers describe %d MB"
                    % (total_mb, mb))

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


def self_test(directory):
    import tempfile
    failures = 0
    for name, what, expect, mutate in _mutations():
        with open(os.path.join(directory, name + ".json"), encoding="utf-8") as f:
            profile = json.load(f)
        with open(os.path.join(directory, profile["pci"]["dump"]), encoding="ascii") as f:
            dump = f.read()
        clean = check_loaded(copy.deepcopy(profile), directory, name, Problems(name))
        if clean.errors:
            print("self-test: %s is not clean to begin with:\n  %s" % (name, "\n  ".join(clean.errors)))
            failures += 1
            continue
        broken = copy.deepcopy(profile)
        broken_dump = mutate(broken, dump)
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, broken["pci"]["dump"]), "w", encoding="ascii") as f:
                f.write(broken_dump)
            result = check_loaded(broken, tmp, name, Problems(name))
        hits = [e for e in result.errors if expect in e]
        if hits:
            print("self-test: %-14s %-38s caught: %s" % (name, what, hits[0]))
        else:
            print("self-test: %-14s %-38s NOT CAUGHT (%s)" % (name, what, "; ".join(result.errors) or "no error"))
            failures += 1
    print("self-test: %s" % ("failed" if failures else "every fault caught"))
    return 1 if failures else 0


def main(argv):
    if argv and argv[0] == "--self-test":
        return self_test(argv[1] if len(argv) > 1 else DEFAULT_DIR)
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
        result = check_profile(path)
        for e in result.errors + result.notes:
            print(e)
        bad += bool(result.errors)
        if not result.errors:
            print("%s: ok" % os.path.basename(path))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
