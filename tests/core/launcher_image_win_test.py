#!/usr/bin/env python3
"""What the Windows executable's image holds, read straight out of the PE file (standard library only;
it runs on the build machine, no Wine needed).

usage: launcher_image_win_test.py LAUNCHER_EXE LAUNCHER_VERSION

  - the subsystem is the GUI one (2): no console window in any role;
  - the static imports are KnownDLLs only; the other system libraries are delay-loaded, so none is
    looked for before main() has limited the search to the system folder;
  - the manifest asks for per-monitor-v2 DPI awareness, long paths, Common Controls 6, Windows 10/11,
    the UTF-8 code page and no elevation;
  - the version resource names the product and the launcher's version; an icon of the usual sizes.
Prints one line per check and a closing count; exits non-zero when any check fails.
"""
import re
import struct
import sys
import xml.etree.ElementTree as ET

# The KnownDLLs of Windows 10 (22H2) and 11, as HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\
# KnownDLLs lists them (plus ntdll.dll, which the system always maps itself). A library named here is
# mapped from the system folder whatever the search order; any other one can be planted.
KNOWN_DLLS = {name.lower() for name in """
    advapi32.dll clbcatq.dll combase.dll comdlg32.dll coml2.dll difxapi.dll gdi32.dll gdiplus.dll
    imagehlp.dll imm32.dll kernel32.dll msctf.dll msvcrt.dll normaliz.dll nsi.dll ntdll.dll ole32.dll
    oleaut32.dll psapi.dll rpcrt4.dll sechost.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll
    user32.dll wldap32.dll wow64.dll wow64cpu.dll wow64win.dll ws2_32.dll
""".split()}
# What the launcher links beyond them; each must be there, delay-loaded.
DELAY_LOADED = {"bcrypt.dll", "crypt32.dll", "winhttp.dll"}

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


class Image:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x20B:
            raise ValueError("not a 64-bit image")
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        count = struct.unpack_from("<I", data, optional + 108)[0]
        self.directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i) for i in range(count)]
        self.sections = []
        for i in range(sections):
            at = optional + optional_size + 40 * i
            vsize, rva, raw_size, raw = struct.unpack_from("<IIII", data, at + 8)
            self.sections.append((rva, max(vsize, raw_size), raw))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        return None

    def c_string(self, rva):
        at = self.offset(rva)
        if at is None:
            return None
        end = self.data.find(b"\0", at, at + 260)
        return self.data[at:end].decode("latin-1") if end > at else None

    def static_imports(self):
        rva, _ = self.directories[1]
        names, at = [], self.offset(rva)
        while at is not None:
            fields = struct.unpack_from("<IIIII", self.data, at)
            if not any(fields):
                break
            names.append(self.c_string(fields[3]))
            at += 20
        return names

    def delay_imports(self):
        """The delay-load descriptors: from the directory where the linker filled it in, otherwise found
        by their shape (GNU ld leaves the directory empty): attributes 1, then the RVAs of an ASCII
        .dll name, the module handle, the address table and the name table."""
        rva, size = self.directories[13] if len(self.directories) > 13 else (0, 0)
        found = set()
        if rva:
            at = self.offset(rva)
            while at is not None and any(struct.unpack_from("<8I", self.data, at)):
                found.add(self.c_string(struct.unpack_from("<8I", self.data, at)[1]))
                at += 32
            return found
        for start, length, raw in self.sections:
            for at in range(raw, raw + length - 32, 4):
                attributes, name, module, iat, int_ = struct.unpack_from("<5I", self.data, at)
                if attributes != 1 or not all(self.offset(v) is not None for v in (name, module, iat, int_)):
                    continue
                text = self.c_string(name)
                if text and re.fullmatch(r"[A-Za-z0-9_.-]+\.dll", text, re.IGNORECASE):
                    found.add(text)
        return found

    def resources(self):
        """{(type, id): bytes} of the resource tree's first language of each entry."""
        base_rva, _ = self.directories[2]
        base = self.offset(base_rva) if base_rva else None
        out = {}
        if base is None:
            return out

        def entries(at):
            named, ids = struct.unpack_from("<HH", self.data, at + 12)
            for i in range(named + ids):
                ident, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
                yield ident, target

        for kind, kind_at in entries(base):
            for ident, ident_at in entries(base + (kind_at & 0x7FFFFFFF)):
                for _, leaf in entries(base + (ident_at & 0x7FFFFFFF)):
                    data_rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    at = self.offset(data_rva)
                    out.setdefault((kind, ident), self.data[at:at + size])
        return out


def version_strings(block):
    """The StringFileInfo values of a VS_VERSIONINFO resource."""
    strings = {}

    def walk(at, end):
        while at + 6 <= end:
            length, value_length, kind = struct.unpack_from("<HHH", block, at)
            if length == 0:
                break
            key_end = at + 6
            while block[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = block[at + 6:key_end].decode("utf-16-le")
            value_at = (key_end + 2 + 3) & ~3
            value_size = value_length * 2 if kind == 1 else value_length
            if kind == 1 and value_length:
                strings[key] = block[value_at:value_at + value_size].decode("utf-16-le").rstrip("\0")
            children = (value_at + value_size + 3) & ~3
            walk(children, at + length)
            at = (at + length + 3) & ~3

    walk(0, len(block))
    return strings


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1], "rb") as f:
        image = Image(f.read())
    version = sys.argv[2]
    results = []

    def check(name, ok, detail=""):
        results.append(bool(ok))
        print(("PASS " if ok else "FAIL ") + name + ("" if ok or not detail else ": " + str(detail)), flush=True)

    check("GUI subsystem (2)", image.subsystem == 2, image.subsystem)
    imports = image.static_imports()
    planted = sorted(n for n in imports if n.lower() not in KNOWN_DLLS)
    check("static imports are KnownDLLs only", imports and not planted, "not KnownDLLs: %s" % planted)
    delayed = {n.lower() for n in image.delay_imports()}
    check("bcrypt, crypt32 and winhttp are delay-loaded", DELAY_LOADED <= delayed, sorted(delayed))
    check("nothing delay-loaded is also imported statically",
          delayed and not delayed & {n.lower() for n in imports}, sorted(delayed & {n.lower() for n in imports}))

    resources = image.resources()
    manifest_bytes = resources.get((RT_MANIFEST, 1), b"")
    check("a manifest for the process (RT_MANIFEST 1)", manifest_bytes)
    try:
        root = ET.fromstring(manifest_bytes)
    except ET.ParseError as error:
        root = ET.Element("unreadable")
        check("the manifest is well-formed XML", False, error)

    def texts(local_name):
        return [e.text.strip() for e in root.iter() if e.tag.endswith("}" + local_name) and e.text]

    def attributes(local_name, attribute):
        return [e.get(attribute) for e in root.iter() if e.tag.endswith("}" + local_name)]

    controls = [e for e in root.iter() if e.tag.endswith("}assemblyIdentity")
                and e.get("name") == "Microsoft.Windows.Common-Controls"]
    for name, ok in [
        ("per-monitor-v2 DPI awareness", texts("dpiAwareness")[:1] and
         texts("dpiAwareness")[0].split(",")[0].strip().lower() == "permonitorv2"),
        ("per-monitor DPI awareness for systems before it", texts("dpiAware") == ["true/pm"]),
        ("long paths", texts("longPathAware") == ["true"]),
        ("the UTF-8 active code page", texts("activeCodePage") == ["UTF-8"]),
        ("Windows 10 and 11 supported", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" in attributes("supportedOS", "Id")),
        ("Common Controls 6", any(c.get("version") == "6.0.0.0" and c.get("publicKeyToken") == "6595b64144ccf1df"
                                  for c in controls)),
        ("no elevation (asInvoker)", attributes("requestedExecutionLevel", "level") == ["asInvoker"]),
    ]:
        check("manifest: " + name, ok, manifest_bytes[:300])

    strings = version_strings(resources.get((RT_VERSION, 1), b""))
    check("version resource: product name", strings.get("ProductName") == "RZ Quillmoth", strings)
    check("version resource: the launcher's version", strings.get("ProductVersion") == version, strings)

    groups = sorted(k for k in resources if k[0] == RT_GROUP_ICON)
    sizes, missing = set(), []
    if groups:
        group = resources[groups[0]]
        for i in range(struct.unpack_from("<H", group, 4)[0]):
            width, _, _, _, _, _, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            sizes.add(width or 256)
            if not resources.get((RT_ICON, icon_id)):
                missing.append(icon_id)
    check("an icon of 16, 32, 48 and 256 pixels", {16, 32, 48, 256} <= sizes and not missing,
          "sizes %s, images missing %s" % (sorted(sizes), missing))

    failed = results.count(False)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
