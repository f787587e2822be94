"""What the Windows program carries besides its code: a console program of
the build's width, its manifest and its version resource, read back from the
built exe."""

import os
import unittest
import xml.etree.ElementTree as ElementTree

import pefile

from case_bound import BoundedCase
from programs import BIN

VERSION = os.environ["KORVFIX_VERSION"]
BITS = int(os.environ["KORVFIX_WINDOWS_BITS"])

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_7_TO_11 = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
}
RT_MANIFEST = 24


class ReleaseExeTest(BoundedCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(BIN)

    def resource(self, type_id, name_id):
        for kind in self.pe.DIRECTORY_ENTRY_RESOURCE.entries:
            if kind.id != type_id:
                continue
            for name in kind.directory.entries:
                if name.id == name_id:
                    data = name.directory.entries[0].data.struct
                    return self.pe.get_data(data.OffsetToData, data.Size)
        self.fail(f"no resource of type {type_id} with id {name_id}")

    def test_a_console_program_of_the_builds_width(self):
        machine = {32: pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"],
                   64: pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]}[BITS]
        self.assertEqual(self.pe.FILE_HEADER.Machine, machine)
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem,
                         pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"])
        imported = {entry.dll.decode().lower() for entry in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertEqual(imported - {"kernel32.dll", "msvcrt.dll"}, set(),
                         "a DLL that Windows does not ship")

    def test_hardened_as_the_toolchain_allows_with_no_build_time(self):
        """Loaded at a random address, with the relocations that takes, its
        data never run as code, and at 64 bits the whole address space for
        the randomness; the header's time stamp is left out, so that one
        commit always gives the same exe."""
        flags = self.pe.OPTIONAL_HEADER.DllCharacteristics
        wanted = ["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE", "IMAGE_DLLCHARACTERISTICS_NX_COMPAT"]
        if BITS == 64:
            wanted.append("IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA")
        for name in wanted:
            self.assertTrue(flags & pefile.DLL_CHARACTERISTICS[name], name)
        self.assertTrue(hasattr(self.pe, "DIRECTORY_ENTRY_BASERELOC"),
                        "no relocations: Windows would load it at its fixed address")
        self.assertEqual(self.pe.FILE_HEADER.TimeDateStamp, 0)

    def test_manifest_runs_it_as_the_invoker_without_virtualisation(self):
        # The program's own manifest is resource 1 of that type.
        manifest = ElementTree.fromstring(self.resource(RT_MANIFEST, 1))
        levels = manifest.findall(f"{ASM_V3}trustInfo/{ASM_V3}security/"
                                  f"{ASM_V3}requestedPrivileges/{ASM_V3}requestedExecutionLevel")
        self.assertEqual([(e.get("level"), e.get("uiAccess")) for e in levels],
                         [("asInvoker", "false")])
        systems = {e.get("Id") for e in manifest.findall(
            f"{COMPATIBILITY}compatibility/{COMPATIBILITY}application/{COMPATIBILITY}supportedOS")}
        self.assertEqual(systems, WINDOWS_7_TO_11)
        identity = manifest.find(f"{ASM_V1}assemblyIdentity")
        self.assertEqual(identity.get("version"), VERSION + ".0")
        self.assertEqual(identity.get("processorArchitecture"), {32: "x86", 64: "amd64"}[BITS])

    def test_version_resource_names_the_program_and_its_version(self):
        strings = {}
        for info in self.pe.FileInfo[0]:
            if info.Key == b"StringFileInfo":
                for table in info.StringTable:
                    strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
        self.assertEqual(strings["FileVersion"], VERSION)
        self.assertEqual(strings["ProductVersion"], VERSION)
        self.assertEqual(strings["ProductName"], "korvfix")
        self.assertEqual(strings["OriginalFilename"], "korvfix.exe")
        self.assertIn("korvane.exe", strings["FileDescription"])
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        major, minor, patch = (int(n) for n in VERSION.split("."))
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS),
                         ((major << 16) | minor, patch << 16))


if __name__ == "__main__":
    unittest.main()
