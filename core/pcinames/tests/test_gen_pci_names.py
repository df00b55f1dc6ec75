"""Tests of tools/gen_pci_names.py: the name derivation and the tables it builds."""

import os
import re
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tools"))

import gen_pci_names as gen  # noqa: E402

COMMITTED_TABLE = os.path.join(REPO, "core", "pcinames", "pci_names_table.cpp")
SYSTEM_LIST = "/usr/share/misc/pci.ids"

# A small list in the real format: comments, a vendor below the table's
# start, subsystem lines, and the device classes that follow the vendors.
FIXTURE = """\
#
#\tList of PCI ID's
#
#\tVersion: 2001.02.03
#

# Syntax:
# vendor  vendor_name
0014  Loongson Technology LLC
\t7a00  Hyper Transport Bridge Controller
003d  Lockheed Martin-Marietta Corp
1078  Cyrix Corporation
\t0000  5510 [Grappa]
1106  VIA Technologies, Inc.
\t0586  VT82C586/A/B PCI-to-ISA [Apollo VP]
\t0598  VT82C598 [Apollo MVP3]
\t\t1019 0985  P6VXA Motherboard
1c1c  Symphony
\t0001  82C101
5333  S3 Graphics Ltd.
\t8a01  86c375 [ViRGE/DX] or 86c385 [ViRGE/GX]
8086  Intel Corporation
\t1229  82557/8/9/0/1 Ethernet Pro 100
\t1234  430MX - 82371MX Mobile PCI I/O IDE Xcelerator (MPIIX)
\t7190  440BX/ZX/DX - 82443BX/ZX/DX Host bridge
\t7192  440BX/ZX/DX - 82443BX/ZX/DX Host bridge (AGP disabled)
ffff  Illegal Vendor ID

# List of known device classes, subclasses and programming interfaces
C 00  Unclassified device
\t00  Non-VGA unclassified device
\t01  VGA compatible unclassified device
"""


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def section(text, start, end):
    begin = text.index(start)
    return text[begin:text.index(end, begin)]


def unescape(literal):
    """A string literal's bytes as the compiler reads them."""
    if re.search(r"\\0[0-7]", literal):
        raise ValueError("octal escape longer than \\0 in %r" % literal)
    return re.sub(r"\\(.)", lambda m: "\0" if m.group(1) == "0" else m.group(1), literal)


def decode_table_source(text):
    """The vendor and device rows of a generated table source, read back
    through the pool offsets."""
    pool_text = section(text, "pci_name_pool[] =", ";\n")
    pool = "".join(unescape(lit) for lit in re.findall(r'"((?:[^"\\]|\\.)*)"', pool_text))

    def at(offset):
        offset = int(offset)
        if offset > 0 and pool[offset - 1] != "\0":
            raise ValueError("offset %d is not the start of a text" % offset)
        return pool[offset:pool.index("\0", offset)]

    vendors = [(int(v, 16), at(s), at(f)) for v, s, f in re.findall(
        r"\{0x([0-9A-F]{4}), (\d+), (\d+)\}",
        section(text, "pci_vendor_table[] = {", "};"))]
    devices = [(int(v, 16), int(d, 16), at(c), at(t)) for v, d, c, t in re.findall(
        r"\{0x([0-9A-F]{4}), 0x([0-9A-F]{4}), (\d+), (\d+)\}",
        section(text, "pci_device_table[] = {", "};"))]
    return vendors, devices


class DeviceNameTest(unittest.TestCase):
    CASES = [
        # list name, chip name, description
        ("VT82C598 [Apollo MVP3]", "VT82C598", "Apollo MVP3"),
        ("440BX/ZX/DX - 82443BX/ZX/DX Host bridge", "82443BX/ZX/DX", "440BX/ZX/DX Host bridge"),
        ("430MX - 82371MX Mobile PCI I/O IDE Xcelerator (MPIIX)",
         "82371MX", "430MX Mobile PCI I/O IDE Xcelerator (MPIIX)"),
        ("82371AB/EB/MB PIIX4 ISA", "82371AB/EB/MB", "PIIX4 ISA"),
        ("82557/8/9/0/1 Ethernet Pro 100", "82557/8/9/0/1", "Ethernet Pro 100"),
        ("Navi 10 [Radeon RX 5600 OEM/5600 XT / 5700/5700 XT]",
         "Navi 10", "Radeon RX 5600 OEM/5600 XT / 5700/5700 XT"),
        ("AMD-751 [Irongate] System Controller", "AMD-751", "Irongate System Controller"),
        ("82562G - PRO/100 VE (LOM) Ethernet Controller",
         "82562G", "PRO/100 VE (LOM) Ethernet Controller"),
        ("82C101", "82C101", ""),
        # No part number in front: the whole name describes the device.
        ("Hyper Transport Bridge Controller", "", "Hyper Transport Bridge Controller"),
        ("Voodoo 2", "", "Voodoo 2"),
        ("R600 HDMI Audio [Radeon HD 2900 GT/PRO/XT]", "R600", "HDMI Audio [Radeon HD 2900 GT/PRO/XT]"),
        # Numbers that are part of a longer name, or standards, stay in it.
        ("5400 Chipset PCI Express Port 9", "", "5400 Chipset PCI Express Port 9"),
        ("9 Series Chipset Family SATA Controller [IDE Mode]",
         "", "9 Series Chipset Family SATA Controller [IDE Mode]"),
        ("10/100 Ethernet Adapter", "", "10/100 Ethernet Adapter"),
        ("64-bit PCI Bridge", "", "64-bit PCI Bridge"),
        ("1394 OHCI Controller", "", "1394 OHCI Controller"),
        ("PRO/1000 MF Server Adapter (LX)", "", "PRO/1000 MF Server Adapter (LX)"),
        ("10GbE Converged Network Adapter", "", "10GbE Converged Network Adapter"),
        # Too long for the fields: cut after the last whole word, no dangling
        # separator; a single word longer than the field is cut at the limit.
        ("Xeon E7 v4/Xeon E5 v4/Xeon E3 v4/Xeon D Memory Controller 0 - Channel 0 Error",
         "", "Xeon E7 v4/Xeon E5 v4/Xeon E3 v4/Xeon D Memory"),
        ("VT82C586A/B/VT82C686/A/B/VT823x/A/C PIPC Bus Master IDE",
         "", "VT82C586A/B/VT82C686/A/B/VT823x/A/C PIPC Bus Master"),
        ("82801 Mobile PCI Bridge Controller Hub Interface to PCI Bridge Bus Extension",
         "82801", "Mobile PCI Bridge Controller Hub Interface to PCI"),
        ("A" * 60, "", "A" * 54),
        ("ABCDEFGHIJKLMNOPQRS1 [A very long chip]", "", "ABCDEFGHIJKLMNOPQRS1 [A very long chip]"),
        # Non-ASCII letters become their plain forms.
        ("Caf\u00e9 Controller", "", "Cafe Controller"),
    ]

    def test_split(self):
        for name, chip, description in self.CASES:
            with self.subTest(name=name):
                self.assertEqual(gen.derive_device_names(name), (chip, description))

    def test_derived_texts_are_pieces_of_the_name(self):
        for name, _, _ in self.CASES:
            plain = gen.plain_text(name)
            chip, description = gen.derive_device_names(name)
            with self.subTest(name=name):
                self.assertIn(chip, plain)
                for word in description.replace("[", " ").replace("]", " ").split():
                    self.assertIn(word.rstrip(","), plain)


class VendorNameTest(unittest.TestCase):
    CASES = [
        # list name, short name, full name
        ("Intel Corporation", "Intel", "Intel Corporation"),
        ("VIA Technologies, Inc.", "VIA", "VIA Technologies, Inc."),
        ("Realtek Semiconductor Co., Ltd.", "Realtek", "Realtek Semiconductor Co., Ltd."),
        ("Silicon Integrated Systems [SiS]", "SiS", "Silicon Integrated Systems"),
        ("Advanced Micro Devices, Inc. [AMD/ATI]", "AMD/ATI", "Advanced Micro Devices, Inc."),
        ("LG Electronics [Lucky Goldstar Co. Ltd]", "LG Electronics", "LG Electronics"),
        ("Hewlett-Packard Company (Wrong ID)", "Hewlett-Packard", "Hewlett-Packard Company (Wrong ID)"),
        ("Texas Instruments", "Texas Instruments", "Texas Instruments"),
        # A lone first word would say nothing: cut at the limit instead.
        ("National Semiconductor Corporation", "National Semicond",
         "National Semiconductor Corporation"),
        # Full names that do not fit lose remarks and legal forms first.
        ("XGI Technology Inc. (eXtreme Graphics Innovation)", "XGI", "XGI Technology Inc."),
        ("Bitland(ShenZhen) Information Technology Co., Ltd.", "Bitland",
         "Bitland Information Technology Co."),
        ("Motorola ?? / HTEC", "Motorola", "Motorola ?? / HTEC"),
        ("Hilscher Gesellschaft f\u00fcr Systemautomation mbH", "Hilscher",
         "Hilscher Gesellschaft fur"),
    ]

    def test_derive(self):
        for name, short, full in self.CASES:
            with self.subTest(name=name):
                self.assertEqual(gen.derive_vendor_names(name), (short, full))

    def test_limits(self):
        for name, _, _ in self.CASES:
            short, full = gen.derive_vendor_names(name)
            self.assertLessEqual(len(short), gen.VENDOR_SHORT_MAX)
            self.assertLessEqual(len(full), gen.VENDOR_FULL_MAX)
            self.assertTrue(short and full)


class TablesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.list_path = os.path.join(self.tmp.name, "pci.ids")
        write(self.list_path, FIXTURE)
        vendors, devices = gen.read_pci_ids(self.list_path)
        self.vendors, self.devices = gen.build_tables(vendors, devices)

    def tearDown(self):
        self.tmp.cleanup()

    def test_vendor_table_runs_from_003D_to_FFFF_sorted(self):
        ids = [row[0] for row in self.vendors]
        self.assertEqual(self.vendors[0], (0x003D, "Lockheed Martin", "Lockheed Martin Corp"))
        self.assertEqual(self.vendors[-1], (0xFFFF, "BAD!", "ILLEGITIMATE VENDOR ID"))
        self.assertEqual(ids, sorted(set(ids)))
        self.assertNotIn(0x0014, ids)
        self.assertIn((0x1C1C, "Symphony", "Symphony"), self.vendors)

    def test_device_rows_keep_list_order_with_overrides_in_place(self):
        intel = [row for row in self.devices if row[0] == 0x8086]
        self.assertEqual(intel[:5], [
            (0x8086, 0x1229, "82557/8/9/0/1", "Ethernet Pro 100"),
            (0x8086, 0x1234, "", "Bridge: Intel Unknown device (rev 3)"),
            (0x8086, 0x1234, "82371MX", "Mobile PCI I/O IDE Xcelerator (MPIIX)"),
            (0x8086, 0x7190, "82443BX", "440BX AGPset Host Bridge"),
            (0x8086, 0x7192, "82443BX/ZX/DX", "440BX/ZX/DX Host bridge (AGP disabled)"),
        ])
        # Overrides for Intel pairs this small list lacks follow the list's.
        self.assertIn((0x8086, 0x7180, "82443LX (PAC)", "Host/PCI bridge in 440LX AGP chipset"),
                      intel[5:])
        self.assertIn((0x5333, 0x8A01, "VirGE/DX", ""), self.devices)
        self.assertIn((0x1106, 0x0598, "VT82C598", "Apollo MVP3 Host Bridge"), self.devices)

    def test_overrides_missing_from_the_list_close_their_vendor_block(self):
        cyrix = [row[1] for row in self.devices if row[0] == 0x1078]
        self.assertEqual(cyrix, [0x0000, 0x0100, 0x0101, 0x0102, 0x0103, 0x0104])
        self.assertEqual(self.devices[-1], (0xFFFF, 0x0140, "BAD !", "BAD Buslogic BT-946C SCSI?"))

    def test_devices_sorted_by_vendor_and_only_known_vendors(self):
        vendor_ids = {row[0] for row in self.vendors}
        order = [row[0] for row in self.devices]
        self.assertEqual(order, sorted(order))
        self.assertTrue(set(order) <= vendor_ids)
        self.assertNotIn(0x0014, order)

    def test_subsystems_and_classes_are_not_devices(self):
        self.assertNotIn(0x1019, [row[1] for row in self.devices])
        via = [row[1] for row in self.devices if row[0] == 0x1106]
        # The listed VIA devices, then the overrides the list lacks.
        self.assertEqual(via[:2], [0x0586, 0x0598])
        self.assertEqual(sorted(via[2:]), [0x0585, 0x0595, 0x0597, 0x0691, 0x0693])


class OutputTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.list_path = os.path.join(self.tmp.name, "pci.ids")
        write(self.list_path, FIXTURE)

    def tearDown(self):
        self.tmp.cleanup()

    def run_generator(self, output, list_path=None):
        return gen.main([list_path or self.list_path, "-o", output])

    def test_same_input_gives_identical_bytes(self):
        a = os.path.join(self.tmp.name, "a.cpp")
        b = os.path.join(self.tmp.name, "b.cpp")
        self.assertEqual(self.run_generator(a), 0)
        self.assertEqual(self.run_generator(b), 0)
        self.assertEqual(read(a), read(b))
        text = read(a).decode("ascii")
        self.assertIn("pci.ids version 2001.02.03", text)

    def test_source_holds_the_rows_through_pool_offsets(self):
        out = os.path.join(self.tmp.name, "table.cpp")
        self.assertEqual(self.run_generator(out), 0)
        vendors, devices = gen.build_tables(*gen.read_pci_ids(self.list_path))
        text = read(out).decode("ascii")
        self.assertEqual(decode_table_source(text), (vendors, devices))
        self.assertIn((0x8086, 0x7190, "82443BX", "440BX AGPset Host Bridge"), devices)
        # No pointers in the records: nothing to relocate at load time.
        self.assertNotRegex(section(text, "pci_vendor_table[] = {", "};"), '"')
        self.assertNotRegex(section(text, "pci_device_table[] = {", "};"), '"')

    def test_pool_keeps_each_text_once_and_escapes_survive(self):
        vendors = [(0x003D, "Q \"1\"", "back\\slash"), (0x0040, "Q \"1\"", "7??=")]
        devices = [(0x003D, 0x0001, "", "0 after a NUL"), (0x003D, 0x0002, "123", "123"),
                   (0x0040, 0x0001, "", "")]
        text = gen.render(vendors, devices, "test")
        self.assertEqual(decode_table_source(text), (vendors, devices))
        pool_text = section(text, "pci_name_pool[] =", ";\n")
        self.assertEqual(pool_text.count('"123\\0"'), 1)
        self.assertEqual(pool_text.count('"Q \\"1\\"\\0"'), 1)

    def test_string_escapes(self):
        self.assertEqual(gen.c_string('a "b" \\c'), '"a \\"b\\" \\\\c"')
        self.assertEqual(gen.c_string("x(???)"), '"x(?\\?\\?)"')
        self.assertNotRegex(gen.c_string("a??=b??/c"), r"\?\?")

    def test_malformed_list_is_refused_and_nothing_written(self):
        bad = os.path.join(self.tmp.name, "bad.ids")
        out = os.path.join(self.tmp.name, "out.cpp")
        for text in ["\t1234  device before any vendor\n", "8086  Intel\nnot a record\n"]:
            write(bad, text)
            with self.subTest(text=text):
                self.assertEqual(self.run_generator(out, bad), 1)
                self.assertFalse(os.path.exists(out))

    def test_missing_list_is_an_error(self):
        out = os.path.join(self.tmp.name, "out.cpp")
        self.assertEqual(self.run_generator(out, os.path.join(self.tmp.name, "none")), 1)
        self.assertFalse(os.path.exists(out))

    @unittest.skipUnless(os.path.exists(SYSTEM_LIST), "no pci.ids installed")
    def test_committed_table_is_the_generators_output(self):
        with open(COMMITTED_TABLE, encoding="ascii") as f:
            committed_version = re.search(r"pci\.ids version (\S+)\.\n", f.readline()).group(1)
        if committed_version != gen.list_version(SYSTEM_LIST):
            self.skipTest("installed pci.ids is another version than the committed table's")
        out = os.path.join(self.tmp.name, "table.cpp")
        self.assertEqual(self.run_generator(out, SYSTEM_LIST), 0)
        self.assertEqual(read(out), read(COMMITTED_TABLE))


if __name__ == "__main__":
    unittest.main()
