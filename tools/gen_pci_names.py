#!/usr/bin/env python3
"""Generate core/pcinames/pci_names_table.cpp from the public PCI ID list.

The vendor and device name tables that GetPCIDeviceName searches are compiled
into libkvcore.so, so a build needs neither the network nor the pci.ids
package. This script turns pci.ids into the table source; its output is
committed.

To regenerate (Debian: apt-get install pci.ids):

    tools/gen_pci_names.py /usr/share/misc/pci.ids -o core/pcinames/pci_names_table.cpp

The same input always gives a byte-identical file.

What it does with the list:
  * Every vendor and every device of the list is taken, from vendor 0x003D
    (where the table has always started) up; subsystem lines and the device
    classes at the end of the list are not used.
  * The list has one name where the table wants two. Vendor: the short name is
    the bracketed abbreviation of the list name ("Silicon Integrated Systems
    [SiS]" -> "SiS"), or else the list name without parentheses and legal or
    trade suffixes ("VIA Technologies, Inc." -> "VIA"), cut after whole words;
    the full name is the list name without its bracketed abbreviation.
    Device: a leading part number becomes the chip name and the rest the
    description ("VT6305 1394.A Controller" -> "VT6305", "1394.A Controller");
    "chip [marketing name]" splits at the bracket ("GK208 [GeForce GT 710]");
    "family - part number rest" gives the part number as chip name
    ("440GX - 82443GX Host bridge" -> "82443GX", "440GX Host bridge"); any
    other name is the description alone. Nothing is invented: every derived
    text is a piece of the list name.
  * The override tables in this script win over the derivation, for the vendors and
    chips that the program supports and for the rows that other parts of the
    program name. An override for a pair that the list lacks is appended to
    its vendor's block; one for a pair that the list has replaces the list
    record in place (and may hold several records, searched in order).
  * Texts are plain ASCII; a derived text longer than its field is cut after
    its last whole word that fits (at the limit only where one word is longer
    than the field, or where the short vendor name would otherwise be a lone
    word that says nothing). An override text that does not fit is an error.
"""

import argparse
import os
import re
import sys
import unicodedata

VENDOR_SHORT_MAX = 17
VENDOR_FULL_MAX = 38
CHIP_MAX = 19
DESCRIPTION_MAX = 54

# The table starts at 0x003D; the few list entries below it are dropped.
FIRST_VENDOR = 0x003D

# (short name, full name)
VENDOR_OVERRIDES = {
    0x003D: ("Lockheed Martin", "Lockheed Martin Corp"),
    0x1002: ("ATI", "ATI Technologies Inc."),
    0x1022: ("AMD", "Advanced Micro Devices, Inc."),
    0x102C: ("Chips and Tech", "Chips and Technologies"),
    0x1078: ("Cyrix", "Cyrix Corporation"),
    0x102B: ("Matrox", "Matrox Electronics Systems Ltd."),
    0x10B9: ("ALi", "Acer Laboratories Inc."),
    0x10DE: ("nVidia", "NVIDIA Corporation"),
    0x1106: ("VIA", "VIA Technologies, Inc."),
    0x121A: ("3dfx", "3dfx Interactive, Inc."),
    0x5333: ("S3", "S3 Incorporated"),
    0x8086: ("Intel", "Intel Corporation"),
    0xFFFF: ("BAD!", "ILLEGITIMATE VENDOR ID"),
}

# (vendor, device): [(chip name, description), ...]
DEVICE_OVERRIDES = {
    # Host bridges of the supported chipsets, named as the chipset components
    # and their users know them.
    (0x8086, 0x122D): [("82437FX", "Host Bridge (Triton)")],
    (0x8086, 0x1250): [("82430HX", "TXC Host Bridge (Triton II)")],
    (0x8086, 0x7030): [("82430VX", "Host Bridge (Triton VX)")],
    (0x8086, 0x7100): [("430TX", "82439TX MTXC System Ctrlr")],
    (0x8086, 0x7180): [("82443LX (PAC)", "Host/PCI bridge in 440LX AGP chipset")],
    (0x8086, 0x7190): [("82443BX", "440BX AGPset Host Bridge")],
    (0x1106, 0x0585): [("VT82C585VP", "Apollo VP/VPX Host Bridge")],
    (0x1106, 0x0595): [("VT82C595", "Apollo VP2 Host Bridge")],
    (0x1106, 0x0597): [("VT82C597", "Apollo VP3 Host Bridge")],
    (0x1106, 0x0598): [("VT82C598", "Apollo MVP3 Host Bridge")],
    (0x1106, 0x0691): [("VT82C691", "Apollo Pro/Pro133x Host Bridge")],
    (0x1106, 0x0693): [("VT82C693", "Apollo Pro Plus Host Bridge")],
    (0x10B9, 0x1541): [("M1541", "Aladdin V AGPset Host Bridge")],
    (0x10B9, 0x5243): [("M5243", "Aladdin V PCI-to-AGP Bridge")],
    (0x1022, 0x7006): [("AMD-751", "Irongate System Controller")],
    # Two records for one pair: the first one is found.
    (0x8086, 0x1234): [
        ("", "Bridge: Intel Unknown device (rev 3)"),
        ("82371MX", "Mobile PCI I/O IDE Xcelerator (MPIIX)"),
    ],
    # Cyrix companion chip: the list gives only the function ("5530 IDE").
    (0x1078, 0x0100): [("Cx5530", "5530 Legacy (Kahlua)")],
    (0x1078, 0x0101): [("Cx5530", "5530 SMI (Kahlua)")],
    (0x1078, 0x0102): [("Cx5530", "5530 IDE (Kahlua)")],
    (0x1078, 0x0103): [("Cx5530", "5530 Audio (Kahlua)")],
    (0x1078, 0x0104): [("Cx5530", "5530 Video (Kahlua)")],
    # The list names two chips under this identifier.
    (0x5333, 0x8A01): [("VirGE/DX", "")],
    # The table has always ended with this record.
    (0xFFFF, 0x0140): [("BAD !", "BAD Buslogic BT-946C SCSI?")],
}

# Rows whose place in the table is fixed: checked after generation.
FIRST_VENDOR_ROW = (0x003D, "Lockheed Martin", "Lockheed Martin Corp")
LAST_VENDOR_ROW = (0xFFFF, "BAD!", "ILLEGITIMATE VENDOR ID")
LAST_DEVICE_ROW = (0xFFFF, 0x0140, "BAD !", "BAD Buslogic BT-946C SCSI?")

# Legal forms at the end of a company name.
LEGAL_FORMS = {
    "ab", "ag", "as", "a/s", "asa", "b.v.", "bv", "co", "co.", "co.,", "co.ltd", "co.ltd.",
    "corp", "corp.", "corporation", "gmbh", "inc", "inc.", "incorporated", "incorporation",
    "k.k.", "kk", "l.l.c.", "limited", "llc", "ltd", "ltd.", "mbh", "n.v.", "nv", "oy", "plc",
    "pte", "pty", "pvt", "s.a.", "s.a", "s.p.a.", "sa", "sas", "spa", "srl",
}

# Trailing words that a short name leaves out.
COMPANY_SUFFIXES = LEGAL_FORMS | {
    "company", "group", "holdings", "international", "technologies", "technology",
    "&", "and", "of",
}

# First words of company names that mean nothing on their own.
GENERIC_FIRST_WORDS = {
    "advanced", "american", "applied", "chips", "computer", "data", "digital", "diversified",
    "electronics", "first", "general", "global", "integrated", "international", "micro",
    "national", "network", "new", "power", "silicon", "standard", "texas", "united",
}

# Words after a number that make the number part of a longer name
# ("5400 Chipset ...", "5000 Series ..."), not a chip of its own.
NUMBER_CONTINUATIONS = {"series", "chipset", "family", "gen", "generation", "v2", "v3", "v4"}

# Leading tokens that hold digits but name a standard or a quantity.
NOT_PART_NUMBERS = [
    r"\d+(st|nd|rd|th)",                                      # 4th
    r"\d{1,3}(\.\d+)?-?(bit|port|channel|lane|way|ch|gb|gbe|g|gbps|gbit|mb|mbps"
    r"|mhz|ghz|gt/s|x|k|d|in|gen|gig|gige|gigabit|slot|c|vg)s?",  # 64-bit, 10GbE, 3D
    r"\d+-?(bit|base).*",                                     # 64bit/66MHz, 100-BaseT
    r"\d{1,3}(/\d+)+(m|mb|mbps|g|gb|gbe)?",                   # 10/100/1000
    r"(usb|sata|ddr|lpddr|hdmi|ieee|802\.11|1394|ac'?97|i2c|i3c|ipv|gen|pcie|smbus).*",
    r"pro/\d+",                                               # PRO/1000: a brand
    r"v\.\d+",                                                # V.92
    r"x\d+",                                                  # x16
]
NOT_PART_NUMBER_RE = re.compile("|".join("(?:%s)" % p for p in NOT_PART_NUMBERS), re.IGNORECASE)
PART_NUMBER_RE = re.compile(r"[A-Za-z0-9][A-Za-z0-9./+_-]*")


def plain_text(text):
    """ASCII with single blanks: the table holds byte strings."""
    text = unicodedata.normalize("NFKD", text).encode("ascii", "ignore").decode("ascii")
    return " ".join(text.split())


def cut_at_limit(text, limit):
    """Cut at the field's limit; a cut never leaves a dangling separator."""
    if len(text) <= limit:
        return text
    return text[:limit].rstrip(" ,;:-/&(")


def cut(text, limit):
    """Cut after the last whole word that fits, so no word is left broken
    ("... PIPC Bus Master IDE" -> "... PIPC Bus Master", not "... Master ID");
    a single word longer than the field is cut at the limit."""
    if len(text) <= limit:
        return text
    head = text[:limit]
    if text[limit] != " ":
        blank = head.rfind(" ")
        if blank > 0:
            head = head[:blank]
    return cut_at_limit(head, limit)


def is_part_number(token):
    if not 3 <= len(token) <= CHIP_MAX or not PART_NUMBER_RE.fullmatch(token):
        return False
    digits = sum(ch.isdigit() for ch in token)
    if digits == 0:
        return False
    if not any(ch.isalpha() for ch in token) and digits < 4:
        return False
    return not NOT_PART_NUMBER_RE.fullmatch(token)


def without_leading_separator(text):
    return re.sub(r"^[-:,]\s*", "", text)


def unwrap_leading_bracket(text):
    """'[LiquidIO II] SRIOV Function' -> 'LiquidIO II SRIOV Function'."""
    m = re.fullmatch(r"\[([^\[\]]+)\](.*)", text)
    return (m.group(1) + m.group(2)) if m else text


def split_device_name(name):
    """One list name -> (chip name, description), before cutting."""
    # "440BX/ZX/DX - 82443BX/ZX/DX Host bridge": chipset family, part number.
    m = re.fullmatch(r"(\S+) - (8\d{4}[A-Za-z0-9/]*)(?: (.*))?", name)
    if m and is_part_number(m.group(1)) and is_part_number(m.group(2)):
        rest = m.group(3) or ""
        return m.group(2), (m.group(1) + " " + rest).strip()
    # "VT82C598 [Apollo MVP3]", "Navi 10 [Radeon RX 5700]": chip, marketing name.
    m = re.fullmatch(r"([^\[\]]+?) \[([^\[\]]+)\]", name)
    if m and len(m.group(1)) <= CHIP_MAX and len(m.group(1).split()) <= 2:
        return m.group(1), m.group(2)
    # "VT6305 1394.A Controller": part number, then what it is.
    first, _, rest = name.partition(" ")
    next_word = rest.split(" ", 1)[0].lower() if rest else ""
    if is_part_number(first) and next_word not in NUMBER_CONTINUATIONS:
        return first, unwrap_leading_bracket(without_leading_separator(rest))
    return "", name


def derive_device_names(name):
    chip, description = split_device_name(plain_text(name))
    return cut(chip, CHIP_MAX), cut(description, DESCRIPTION_MAX)


def without_parentheses(text):
    return " ".join(re.sub(r"\([^()]*\)", " ", text).split())


def derive_vendor_names(name):
    name = plain_text(name)
    # "Silicon Integrated Systems [SiS]": the abbreviation is the short name.
    m = re.fullmatch(r"(.+?)\s*\[([^\[\]]+)\]", name)
    base = m.group(1) if m else name
    abbreviation = m.group(2) if m else ""

    # A full name that does not fit loses its remarks and legal form first.
    full = base
    if len(full) > VENDOR_FULL_MAX:
        full = without_parentheses(full) or full
    full_words = full.split()
    while len(" ".join(full_words)) > VENDOR_FULL_MAX and len(full_words) > 1 \
            and full_words[-1].lower().rstrip(",") in LEGAL_FORMS:
        full_words.pop()
    full = cut(" ".join(full_words).rstrip(","), VENDOR_FULL_MAX)

    if abbreviation and " " not in abbreviation and len(abbreviation) <= VENDOR_SHORT_MAX:
        return abbreviation, full

    words = (without_parentheses(base) or base).split()
    while len(words) > 1 and words[-1].lower().rstrip(",") in COMPANY_SUFFIXES:
        words.pop()
    words[-1] = words[-1].rstrip(",")
    name_left = " ".join(words)
    if len(name_left) <= VENDOR_SHORT_MAX:
        return name_left, full

    # Too long: keep whole words, unless that leaves a lone word that says
    # nothing ("National" of "National Semiconductor").
    kept = []
    for word in words:
        if len(" ".join(kept + [word])) > VENDOR_SHORT_MAX:
            break
        kept.append(word)
    while len(kept) > 1 and (kept[-1].lower().rstrip(",") in COMPANY_SUFFIXES
                             or not any(ch.isalnum() for ch in kept[-1])):
        kept.pop()
    if not kept or (len(kept) == 1 and kept[0].lower() in GENERIC_FIRST_WORDS):
        return cut_at_limit(name_left, VENDOR_SHORT_MAX), full
    return " ".join(kept).rstrip(","), full


def read_pci_ids(path):
    """[(vendor id, name)] and {vendor id: [(device id, name)]} in list order."""
    vendors = []
    devices = {}
    vendor = None
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            if re.match(r"C [0-9a-fA-F]{2}\b", line):
                break  # the device classes follow the vendors
            m = re.fullmatch(r"([0-9a-fA-F]{4})\s+(.*\S)\s*", line)
            if m:
                vendor = int(m.group(1), 16)
                vendors.append((vendor, m.group(2)))
                devices.setdefault(vendor, [])
                continue
            m = re.fullmatch(r"\t([0-9a-fA-F]{4})\s+(.*\S)\s*", line)
            if m:
                if vendor is None:
                    raise ValueError("%s:%d: device before any vendor" % (path, number))
                devices[vendor].append((int(m.group(1), 16), m.group(2)))
                continue
            if line.startswith("\t\t"):
                continue  # subsystem
            raise ValueError("%s:%d: unexpected line: %r" % (path, number, line))
    return vendors, devices


def check_override_text(what, text, limit):
    if len(text) > limit or text != plain_text(text):
        raise ValueError("override %s %r does not fit its field (%d)" % (what, text, limit))


def build_tables(vendors, devices):
    """The vendor and device rows in table order, overrides applied."""
    vendor_rows = {}
    for vendor, name in vendors:
        if vendor >= FIRST_VENDOR and vendor not in vendor_rows:
            vendor_rows[vendor] = derive_vendor_names(name)
    for vendor, (short, full) in VENDOR_OVERRIDES.items():
        check_override_text("short name", short, VENDOR_SHORT_MAX)
        check_override_text("full name", full, VENDOR_FULL_MAX)
        vendor_rows[vendor] = (short, full)
    for (vendor, device), records in DEVICE_OVERRIDES.items():
        for chip, description in records:
            check_override_text("chip name", chip, CHIP_MAX)
            check_override_text("description", description, DESCRIPTION_MAX)
        if vendor not in vendor_rows:
            raise ValueError("override %04X:%04X has no vendor row" % (vendor, device))

    device_rows = []
    for vendor in sorted(vendor_rows):
        overridden = set()
        for device, name in devices.get(vendor, []):
            override = DEVICE_OVERRIDES.get((vendor, device))
            if override is None:
                device_rows.append((vendor, device) + derive_device_names(name))
            elif (vendor, device) not in overridden:
                overridden.add((vendor, device))
                device_rows.extend((vendor, device, chip, desc) for chip, desc in override)
        for (o_vendor, device), override in DEVICE_OVERRIDES.items():
            if o_vendor == vendor and (vendor, device) not in overridden:
                device_rows.extend((vendor, device, chip, desc) for chip, desc in override)

    vendor_list = [(vendor,) + vendor_rows[vendor] for vendor in sorted(vendor_rows)]
    if vendor_list[0] != FIRST_VENDOR_ROW or vendor_list[-1] != LAST_VENDOR_ROW:
        raise ValueError("the vendor table must run from %04X to %04X"
                         % (FIRST_VENDOR_ROW[0], LAST_VENDOR_ROW[0]))
    if device_rows[-1] != LAST_DEVICE_ROW:
        raise ValueError("the device table must end with %04X:%04X" % LAST_DEVICE_ROW[:2])
    return vendor_list, device_rows


def c_string(text):
    text = text.replace("\\", "\\\\").replace('"', '\\"')
    # "??)" and friends would read as trigraphs to some compilers.
    text = re.sub(r"(?<=\?)\?", r"\\?", text)
    return '"' + text + '"'


def list_version(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"#\s*Version:\s*(\S+)", line)
            if m:
                return m.group(1)
            if line.strip() and not line.startswith("#"):
                break
    return "unknown"


class StringPool:
    """Every text once, each ending in its NUL, addressed by offset.

    Offsets instead of pointers leave the tables without relocations, so the
    library that holds them loads without touching them. Offset 0 is the empty
    text."""

    def __init__(self):
        self.texts = []
        self.offsets = {}
        self.size = 0
        self.add("")

    def add(self, text):
        if text not in self.offsets:
            self.offsets[text] = self.size
            self.texts.append(text)
            self.size += len(text) + 1
        return self.offsets[text]


def render(vendor_rows, device_rows, version):
    pool = StringPool()
    vendor_lines = []
    for vendor, short, full in vendor_rows:
        vendor_lines.append("    {0x%04X, %d, %d}," % (vendor, pool.add(short), pool.add(full)))
    device_lines = []
    for vendor, device, chip, description in device_rows:
        device_lines.append("    {0x%04X, 0x%04X, %d, %d},"
                            % (vendor, device, pool.add(chip), pool.add(description)))

    out = []
    out.append("// Generated by tools/gen_pci_names.py from pci.ids version %s." % version)
    out.append("// Do not edit: change the generator or its overrides and run it again.")
    out.append("#include \"pci_names.h\"")
    out.append("")
    out.append("namespace kv {")
    out.append("")
    out.append("const char pci_name_pool[] =")
    for text in pool.texts:
        # One literal per text: inside a literal, a digit after the \0 would
        # be read as part of an octal escape.
        out.append("    %s\\0\"" % c_string(text)[:-1])
    out[-1] += ";"
    out.append("const std::size_t pci_name_pool_size = sizeof(pci_name_pool);")
    out.append("")
    out.append("const pci_vendor_record pci_vendor_table[] = {")
    out.extend(vendor_lines)
    out.append("};")
    out.append("const std::size_t pci_vendor_count = sizeof(pci_vendor_table) / sizeof(pci_vendor_table[0]);")
    out.append("")
    out.append("const pci_device_record pci_device_table[] = {")
    out.extend(device_lines)
    out.append("};")
    out.append("const std::size_t pci_device_count = sizeof(pci_device_table) / sizeof(pci_device_table[0]);")
    out.append("")
    out.append("}  // namespace kv")
    return "\n".join(out) + "\n"


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    default_output = os.path.join(here, "..", "core", "pcinames", "pci_names_table.cpp")
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("pci_ids", nargs="?", default="/usr/share/misc/pci.ids",
                        help="the PCI ID list (default: %(default)s)")
    parser.add_argument("-o", "--output", default=os.path.normpath(default_output),
                        help="the table source to write (default: %(default)s)")
    args = parser.parse_args(argv)

    try:
        vendors, devices = read_pci_ids(args.pci_ids)
        vendor_rows, device_rows = build_tables(vendors, devices)
        text = render(vendor_rows, device_rows, list_version(args.pci_ids))
    except (OSError, ValueError) as e:
        print("gen_pci_names: %s" % e, file=sys.stderr)
        return 1
    with open(args.output, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    print("gen_pci_names: %d vendors, %d devices -> %s"
          % (len(vendor_rows), len(device_rows), args.output))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
