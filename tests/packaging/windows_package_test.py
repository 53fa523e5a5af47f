#!/usr/bin/env python3
"""Checks the Windows package zip.

Every entry sits in the one folder; each program the build made is there with
the bytes it was built with; the named DLLs and the README (as in the source
tree) are there; and every DLL that a program or DLL of the package imports is
either in the package or one of Windows's own.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import zipfile

# DLLs that come with Windows 10 (and Wine), which the package must not carry.
WINDOWS_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "dbghelp.dll",
    "dwmapi.dll", "gdi32.dll", "hid.dll", "imm32.dll", "kernel32.dll", "msvcrt.dll", "ntdll.dll",
    "ole32.dll", "oleaut32.dll", "opengl32.dll", "psapi.dll", "setupapi.dll", "shcore.dll",
    "shell32.dll", "shlwapi.dll", "user32.dll", "uxtheme.dll", "version.dll", "winmm.dll",
    "ws2_32.dll", "xinput1_4.dll",
}


def imported_dlls(objdump, data, name):
    """The DLL names the PE file `data` imports, lower case."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(data)
        out = subprocess.run([objdump, "-p", path], check=True, capture_output=True, text=True).stdout
    return {m.group(1).lower() for m in re.finditer(r"DLL Name:\s*(\S+)", out)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--package", required=True)
    parser.add_argument("--folder", required=True)
    parser.add_argument("--readme", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--program", action="append", default=[])
    parser.add_argument("--dll", action="append", default=[])
    args = parser.parse_args()

    faults = []
    if not os.path.isfile(args.package):
        print(f"no package at {args.package} (build the target kv_windows_package)")
        return 1
    with zipfile.ZipFile(args.package) as package:
        if package.testzip() is not None:
            faults.append(f"a damaged entry: {package.testzip()}")
        entries = {}
        for info in package.infolist():
            if info.is_dir():
                continue
            folder, _, name = info.filename.partition("/")
            if folder != args.folder or not name or "/" in name:
                faults.append(f"an entry outside the folder {args.folder}/: {info.filename}")
                continue
            entries[name] = package.read(info)
    print("package entries: " + ", ".join(sorted(entries)))

    for path in args.program:
        name = os.path.basename(path)
        with open(path, "rb") as f:
            built = f.read()
        if name not in entries:
            faults.append(f"the program {name} is missing")
        elif entries[name] != built:
            faults.append(f"the program {name} is not the one built ({path})")
    if not args.program:
        faults.append("no program is in the package")
    for dll in args.dll:
        if dll not in entries:
            faults.append(f"the DLL {dll} is missing")
    with open(args.readme, "rb") as f:
        readme = f.read()
    if "README.md" not in entries:
        faults.append("README.md is missing")
    elif entries["README.md"] != readme:
        faults.append("README.md is not the source tree's")

    present = {name.lower() for name in entries}
    for name, data in sorted(entries.items()):
        if not name.lower().endswith((".exe", ".dll")):
            continue
        for dll in sorted(imported_dlls(args.objdump, data, name)):
            if dll in present or dll in WINDOWS_DLLS or dll.startswith(("api-ms-win-", "ext-ms-win-")):
                continue
            faults.append(f"{name} imports {dll}, which is neither in the package nor part of Windows")

    for fault in faults:
        print("FAULT: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
