#!/usr/bin/env python3
"""Builds a code mod from C sources for the live recompiler.

The mod's C is compiled for the console's CPU (MIPS II, no PIC, no small
data), linked by ld.lld with its relocations kept, and read back with
llvm-readelf. The result is the mod's two code files and its package:

  mod_binary.bin  the bytes of its sections (big-endian words)
  mod_syms.bin    its symbol data (src/mods/code/mod_syms_format.md)
  mod.json        its manifest
  <package>.nrm   a zip of the three

The description (a JSON file beside the sources) names the manifest values,
the sources and what the code offers and uses:

  {
    "game_id": "kelvane_testcart", "id": "scene_shift", "version": "1.0.0",
    "display_name": "...", "authors": [...], "minimum_recomp_version": "0.0.0",
    "dependencies": ["other_mod:1.0.0"], "optional_dependencies": [...],
    "sources": ["shift.c"],
    "exports": ["shift_amount"],
    "imports": {"other_mod": ["other_function"], "*": ["recomp_get_config_u32"]},
    "events": ["scene_moved"],
    "callbacks": [{"function": "on_tick", "dependency": "*", "event": "tick"}],
    "hooks": [{"function": "after_move", "section_rom": "0x200000",
               "vram": "0x002F0000", "at": "return"}],
    "replacements": [{"function": "my_move", "section_rom": "0x200000",
                      "vram": "0x002F0000", "force": false}]
  }

Imports and events are declared in C as external functions and called
directly; the linker gives them no address (every call to one becomes a
relocation the loader binds). The README's "Building a mod from C" says more.

Usage: build-mod.py DESCRIPTION --output-dir DIR [--package FILE.nrm]
                    [--include-dir DIR]... [--clang PATH] [--lld PATH] [--readelf PATH]

--include-dir adds a folder of headers for the sources (for example one
naming the game's addresses).
"""
import argparse
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import zipfile

LINK_BASE = 0x80000000  # link-time address of the first section
COMPILE_FLAGS = ["--target=mips-none-elf", "-march=mips2", "-mno-abicalls", "-fno-pic", "-G0",
                 "-O2", "-ffreestanding", "-fno-math-errno"]
MOD_SECTIONS = [".text", ".rodata", ".data", ".bss"]
IGNORED_SECTIONS = {".MIPS.abiflags", ".reginfo", ".got"}  # made by the linker, never read by mod code

SECTION_IMPORT = 0xFFFD
SECTION_EVENT = 0xFFFC
R_MIPS_32, R_MIPS_26, R_MIPS_HI16, R_MIPS_LO16 = 2, 4, 5, 6
RELOC_TYPES = {"R_MIPS_32": R_MIPS_32, "R_MIPS_26": R_MIPS_26, "R_MIPS_HI16": R_MIPS_HI16,
               "R_MIPS_LO16": R_MIPS_LO16}

MANIFEST_KEYS = ["game_id", "id", "display_name", "description", "short_description", "version", "authors",
                 "minimum_recomp_version", "enabled_by_default", "custom_gamemode", "dependencies",
                 "optional_dependencies", "native_libraries", "config_schema"]
CODE_KEYS = {"sources", "exports", "imports", "events", "callbacks", "hooks", "replacements"}
DEPENDENCY_ID = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


class BuildError(Exception):
    pass


# ---- The description -----------------------------------------------------------------------

def number(value, what):
    """A u32 given as a JSON number or a text (decimal or 0x hexadecimal)."""
    try:
        n = value if isinstance(value, int) and not isinstance(value, bool) else int(str(value), 0)
    except ValueError:
        raise BuildError(f"{what}: {value!r} is not a number")
    if not 0 <= n <= 0xFFFFFFFF:
        raise BuildError(f"{what}: {value!r} does not fit in 32 bits")
    return n


def text_list(description, key):
    value = description.get(key, [])
    if not isinstance(value, list) or not all(isinstance(v, str) for v in value):
        raise BuildError(f'"{key}" must be a list of texts')
    return value


def read_description(path):
    try:
        with open(path, "rb") as f:
            description = json.loads(f.read().decode("utf-8"))
    except (OSError, UnicodeDecodeError, json.JSONDecodeError) as e:
        raise BuildError(f"cannot read the description {path}: {e}")
    if not isinstance(description, dict):
        raise BuildError(f"the description {path} is not a JSON object")
    unknown = set(description) - set(MANIFEST_KEYS) - CODE_KEYS
    if unknown:
        raise BuildError("unknown keys in the description: " + ", ".join(sorted(unknown)))
    for key in ("game_id", "id", "version"):
        if not isinstance(description.get(key), str) or not description[key]:
            raise BuildError(f'the description needs "{key}" (a text)')
    if not text_list(description, "sources"):
        raise BuildError('the description needs "sources" (at least one C file)')
    return description


def manifest_of(description):
    """mod.json: the manifest keys of the description, with the required ones filled in."""
    manifest = {key: description[key] for key in MANIFEST_KEYS if key in description}
    manifest.setdefault("display_name", description["id"])
    manifest.setdefault("authors", [])
    manifest.setdefault("minimum_recomp_version", "0.0.0")
    return manifest


def declared_dependencies(description):
    ids = set()
    for key in ("dependencies", "optional_dependencies"):
        for entry in text_list(description, key):
            ids.add(entry.split(":", 1)[0])
    return ids


# ---- Compiling, linking and reading the ELF ------------------------------------------------

LINKER_SCRIPT = """\
SECTIONS {{
  . = 0x{base:08X};
  .text : {{ *(.text .text.*) }}
  .rodata ALIGN(16) : {{ *(.rodata .rodata.*) }}
  .data ALIGN(16) : {{ *(.data .data.*) }}
  .bss ALIGN(16) : {{ *(.bss .bss.* COMMON) }}
  .MIPS.abiflags : {{ *(.MIPS.abiflags) }}
  .reginfo : {{ *(.reginfo) }}
  /DISCARD/ : {{ *(.comment) *(.pdr) *(.mdebug.*) *(.gnu.attributes) *(.note.*) }}
}}
"""


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise BuildError(f"{os.path.basename(command[0])} failed:\n{result.stderr.strip()}")
    return result.stdout


def compile_and_link(description, source_dir, work, tools, external):
    objects = []
    for i, source in enumerate(text_list(description, "sources")):
        path = os.path.join(source_dir, source)
        obj = os.path.join(work, f"{i}_{os.path.splitext(os.path.basename(source))[0]}.o")
        includes = ["-I" + folder for folder in tools.include_dir]
        run([tools.clang] + COMPILE_FLAGS + includes + ["-c", path, "-o", obj])
        objects.append(obj)
    script = os.path.join(work, "mod.ld")
    with open(script, "w") as f:
        f.write(LINKER_SCRIPT.format(base=LINK_BASE))
    elf = os.path.join(work, "mod.elf")
    # Imports and events have no address in the mod: each is defined as 0 so
    # the link succeeds, and every use of one is turned into a relocation.
    defsyms = [f"--defsym={name}=0" for name in external]
    run([tools.lld, "--emit-relocs", "-T", script, "-e", "0"] + defsyms + objects + ["-o", elf])
    return elf


def read_elf(elf, readelf):
    """Sections, symbols and relocations as llvm-readelf prints them."""
    listing = run([readelf, "--wide", "--section-headers", "--symbols", "--relocations", elf])
    sections, symbols, relocations = [], [], {}
    current = None
    mode = None
    for line in listing.splitlines():
        if line.startswith("Section Headers:"):
            mode = "sections"
            continue
        m = re.match(r"Relocation section '([^']+)'", line)
        if m:
            mode, current = "relocs", m.group(1)
            relocations[current] = []
            continue
        if re.match(r"Symbol table '\.symtab'", line):
            mode = "symbols"
            continue
        if line.startswith("Symbol table") or line.startswith("Key to Flags"):
            mode = None
            continue
        if mode == "sections":
            m = re.match(r"\s*\[\s*(\d+)\]\s+(.*)$", line)
            if not m or m.group(1) == "0":
                continue
            fields = m.group(2).split()
            # name type address offset size entsize [flags] link info align
            flags = fields[6] if len(fields) == 10 else ""
            sections.append({"index": int(m.group(1)), "name": fields[0], "type": fields[1],
                             "address": int(fields[2], 16), "offset": int(fields[3], 16),
                             "size": int(fields[4], 16), "flags": flags})
        elif mode == "relocs":
            fields = line.split()
            if len(fields) >= 3 and re.fullmatch(r"[0-9a-f]{8}", fields[0]):
                value = int(fields[3], 16) if len(fields) >= 5 else 0
                name = fields[4] if len(fields) >= 5 else ""
                relocations[current].append({"address": int(fields[0], 16), "type": fields[2],
                                             "value": value, "symbol": name})
        elif mode == "symbols":
            fields = line.split()
            if len(fields) >= 8 and fields[0].endswith(":") and fields[0][:-1].isdigit():
                symbols.append({"value": int(fields[1], 16), "size": int(fields[2], 0), "type": fields[3],
                                "bind": fields[4], "ndx": fields[6], "name": fields[7]})
    return sections, symbols, relocations


# ---- Making the symbol data ----------------------------------------------------------------

class Mod:
    """The mod's sections and symbol data, as mod_syms.bin holds them."""

    def __init__(self):
        self.sections = []  # dicts: file_offset, ram, size, bss, relocs [(address, offset, target, type)]
        self.functions = []  # (vram, section, name)
        self.dependencies = []
        self.imports = []  # (dependency index, name)
        self.dependency_events = []  # (dependency index, event name)
        self.callbacks = []  # (function index, dependency-event index)
        self.events = []
        self.exports = []
        self.replacements = []  # (function index, section rom, vram, flags)
        self.hooks = []  # (function index, section rom, vram, flags)

    def dependency(self, name):
        if name not in self.dependencies:
            self.dependencies.append(name)
        return self.dependencies.index(name)


def text(s):
    data = s.encode("utf-8")
    if len(data) > 0xFFFF:
        raise BuildError(f"name too long: {s[:40]}...")
    return struct.pack("<H", len(data)) + data


def write_symbols(mod):
    out = bytearray(b"KVMS" + struct.pack("<I", 1))
    out += struct.pack("<I", len(mod.sections))
    for s in mod.sections:
        out += struct.pack("<IIIII", s["file_offset"], s["ram"], s["size"], s["bss"], 0)
        out += struct.pack("<I", len(s["relocs"]))
        for address, offset, target, kind in s["relocs"]:
            out += struct.pack("<IIIBBH", address, offset, target, kind, 0, 0)
    out += struct.pack("<I", len(mod.functions))
    for vram, section, name in mod.functions:
        out += struct.pack("<IH", vram, section) + text(name)
    out += struct.pack("<I", len(mod.dependencies))
    for d in mod.dependencies:
        out += text(d)
    out += struct.pack("<I", len(mod.imports))
    for dep, name in mod.imports:
        out += struct.pack("<I", dep) + text(name)
    out += struct.pack("<I", len(mod.dependency_events))
    for dep, name in mod.dependency_events:
        out += struct.pack("<I", dep) + text(name)
    out += struct.pack("<I", len(mod.callbacks))
    for function, event in mod.callbacks:
        out += struct.pack("<II", function, event)
    out += struct.pack("<I", len(mod.events))
    for name in mod.events:
        out += text(name)
    out += struct.pack("<I", len(mod.exports))
    for function in mod.exports:
        out += struct.pack("<I", function)
    out += struct.pack("<I", len(mod.replacements))
    for record in mod.replacements:
        out += struct.pack("<IIII", *record)
    out += struct.pack("<I", len(mod.hooks))
    for function, rom, vram, flags in mod.hooks:
        out += struct.pack("<IIIBBH", function, rom, vram, flags, 0, 0)
    return bytes(out)


def sign16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def build(description, elf, readelf):
    sections, symbols, relocations = read_elf(elf, readelf)
    with open(elf, "rb") as f:
        elf_bytes = f.read()

    for s in sections:
        if "A" in s["flags"] and s["size"] and s["name"] not in MOD_SECTIONS and s["name"] not in IGNORED_SECTIONS:
            raise BuildError(f"section {s['name']} is not one a mod can carry (only {', '.join(MOD_SECTIONS)})")

    mod = Mod()
    binary = bytearray()
    placed = []  # (elf section, mod section index)
    for s in sorted((s for s in sections if s["name"] in MOD_SECTIONS and s["size"]), key=lambda s: s["address"]):
        nobits = s["type"] == "NOBITS"
        record = {"file_offset": len(binary), "ram": s["address"], "size": 0 if nobits else s["size"],
                  "bss": s["size"] if nobits else 0, "relocs": []}
        if not nobits:
            binary += elf_bytes[s["offset"]:s["offset"] + s["size"]]
            while len(binary) % 16:
                binary.append(0)
        placed.append((s, len(mod.sections)))
        mod.sections.append(record)
    if not any(s["name"] == ".text" for s, _ in placed):
        raise BuildError("the mod has no code")

    def section_of(address, prefer_start=False):
        for s, index in placed:
            if s["address"] <= address < s["address"] + s["size"]:
                return s, index
        for s, index in placed:  # one past the end, as a pointer to an array's end
            if address == s["address"] + s["size"]:
                return s, index
        return None

    def word(address):
        found = section_of(address)
        if not found or found[0]["type"] == "NOBITS":
            raise BuildError(f"relocated word 0x{address:08X} lies in no section with bytes")
        s, _ = found
        at = s["offset"] + address - s["address"]
        return struct.unpack(">I", elf_bytes[at:at + 4])[0]

    # Functions: every function symbol of the code, in address order.
    text_section, text_index = next((s, i) for s, i in placed if s["name"] == ".text")
    seen = {}
    for sym in sorted(symbols, key=lambda x: (x["value"], x["bind"] != "GLOBAL")):
        if sym["type"] != "FUNC" or sym["ndx"] != str(text_section["index"]):
            continue
        if sym["value"] in seen:
            continue
        seen[sym["value"]] = len(mod.functions)
        mod.functions.append((sym["value"], text_index, sym["name"]))
    if not mod.functions:
        raise BuildError("the mod has no functions")

    def function_index(name, what):
        matches = [i for i, (vram, _, n) in enumerate(mod.functions) if n == name]
        globals_ = [s for s in symbols if s["name"] == name and s["type"] == "FUNC" and s["bind"] == "GLOBAL"]
        if globals_:
            matches = [seen[globals_[0]["value"]]]
        if not matches:
            raise BuildError(f"{what}: no function {name} in the mod")
        if len(matches) > 1:
            raise BuildError(f"{what}: more than one function is named {name}; make one of them global")
        return matches[0]

    # Imports, events, exports, callbacks, hooks, replacements.
    declared = declared_dependencies(description)
    imports = description.get("imports", {})
    if not isinstance(imports, dict):
        raise BuildError('"imports" must map a dependency to a list of function names')
    import_index = {}
    for dep, names in imports.items():
        if not isinstance(names, list) or not all(isinstance(n, str) for n in names):
            raise BuildError(f'"imports" of {dep}: a list of function names')
        if dep not in ("*", ".") and dep not in declared:
            raise BuildError(f"imports from {dep}, which the manifest's dependencies do not name")
        for name in names:
            if name in import_index:
                raise BuildError(f"{name} is imported twice")
            import_index[name] = len(mod.imports)
            mod.imports.append((mod.dependency(dep), name))
    mod.events = text_list(description, "events")
    event_index = {}
    for i, name in enumerate(mod.events):
        if name in event_index or name in import_index:
            raise BuildError(f"event {name} is declared twice, or also as an import")
        event_index[name] = i
    for name in text_list(description, "exports"):
        mod.exports.append(function_index(name, "export"))
    for callback in description.get("callbacks", []):
        dep = callback.get("dependency", "*")
        if dep not in ("*", ".") and dep not in declared:
            raise BuildError(f"a callback on {dep}, which the manifest's dependencies do not name")
        event = callback.get("event")
        if not isinstance(event, str):
            raise BuildError('a callback needs "event" (a text)')
        key = (mod.dependency(dep), event)
        if key not in mod.dependency_events:
            mod.dependency_events.append(key)
        mod.callbacks.append((function_index(callback.get("function"), "callback"), mod.dependency_events.index(key)))
    for hook in description.get("hooks", []):
        at = hook.get("at", "entry")
        if at not in ("entry", "return"):
            raise BuildError(f'a hook\'s "at" is "entry" or "return", not {at!r}')
        mod.hooks.append((function_index(hook.get("function"), "hook"), number(hook.get("section_rom"), "hook section_rom"),
                          number(hook.get("vram"), "hook vram"), 1 if at == "return" else 0))
    for replacement in description.get("replacements", []):
        force = replacement.get("force", False)
        if not isinstance(force, bool):
            raise BuildError('a replacement\'s "force" is true or false')
        mod.replacements.append((function_index(replacement.get("function"), "replacement"),
                                 number(replacement.get("section_rom"), "replacement section_rom"),
                                 number(replacement.get("vram"), "replacement vram"), 1 if force else 0))

    # Relocations, per section, in the order the linker kept them.
    for s, index in placed:
        kept = relocations.get(".rel" + s["name"], [])
        for k, rel in enumerate(kept):
            kind = RELOC_TYPES.get(rel["type"])
            if kind is None:
                if rel["type"] == "R_MIPS_NONE":
                    continue
                raise BuildError(f"relocation {rel['type']} at 0x{rel['address']:08X} is not one the loader applies")
            external = rel["symbol"] in import_index or rel["symbol"] in event_index
            if external and rel["value"] == 0:
                if kind != R_MIPS_26:
                    raise BuildError(f"{rel['symbol']} is used at 0x{rel['address']:08X} other than by a direct call")
                if rel["symbol"] in import_index:
                    record = (rel["address"], import_index[rel["symbol"]], SECTION_IMPORT, kind)
                else:
                    record = (rel["address"], event_index[rel["symbol"]], SECTION_EVENT, kind)
                mod.sections[index]["relocs"].append(record)
                continue
            insn = word(rel["address"])
            if kind == R_MIPS_32:
                target = insn
            elif kind == R_MIPS_26:
                target = ((rel["address"] + 4) & 0xF0000000) | ((insn & 0x3FFFFFF) << 2)
            else:
                # A lui and its addiu/load/store: the whole address is the pair.
                if kind == R_MIPS_HI16:
                    partner = next((r for r in kept[k + 1:] if r["type"] == "R_MIPS_LO16" and r["symbol"] == rel["symbol"]), None)
                    high, low = insn, word(partner["address"]) if partner else None
                else:
                    partner = next((r for r in reversed(kept[:k]) if r["type"] == "R_MIPS_HI16" and r["symbol"] == rel["symbol"]), None)
                    high, low = (word(partner["address"]) if partner else None), insn
                if partner is None:
                    raise BuildError(f"{rel['type']} at 0x{rel['address']:08X} ({rel['symbol']}) has no partner")
                target = (((high & 0xFFFF) << 16) + sign16(low)) & 0xFFFFFFFF
            found = section_of(rel["value"]) or section_of(target)
            if not found:
                raise BuildError(f"relocation at 0x{rel['address']:08X} names {rel['symbol'] or 'an address'} outside the mod")
            ts, tindex = found
            offset = (target - ts["address"]) & 0xFFFFFFFF
            mod.sections[index]["relocs"].append((rel["address"], offset, tindex, kind))
    return mod, bytes(binary)


# ---- Writing -------------------------------------------------------------------------------

def write_package(path, files):
    tmp = path + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files:
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            z.writestr(info, data)
    os.replace(tmp, path)


def write_file(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main(argv):
    parser = argparse.ArgumentParser(description="Builds a code mod from C sources for the live recompiler.")
    parser.add_argument("description", help="the mod's description (JSON); sources are relative to its folder")
    parser.add_argument("--output-dir", required=True)
    parser.add_argument("--package", help="the .nrm to write (default: <output dir>/<id>.nrm)")
    parser.add_argument("--include-dir", action="append", default=[], help="a folder of headers (repeatable)")
    parser.add_argument("--clang", default="clang")
    parser.add_argument("--lld", default="ld.lld")
    parser.add_argument("--readelf", default="llvm-readelf")
    args = parser.parse_args(argv)
    try:
        description = read_description(args.description)
        external = list(text_list(description, "events"))
        imports = description.get("imports", {})
        if isinstance(imports, dict):
            for names in imports.values():
                if isinstance(names, list):
                    external += [n for n in names if isinstance(n, str)]
        os.makedirs(args.output_dir, exist_ok=True)
        with tempfile.TemporaryDirectory() as work:
            elf = compile_and_link(description, os.path.dirname(os.path.abspath(args.description)), work, args,
                                   external)
            mod, binary = build(description, elf, args.readelf)
        symbols = write_symbols(mod)
        manifest = (json.dumps(manifest_of(description), indent=2) + "\n").encode("utf-8")
        write_file(os.path.join(args.output_dir, "mod_binary.bin"), binary)
        write_file(os.path.join(args.output_dir, "mod_syms.bin"), symbols)
        write_file(os.path.join(args.output_dir, "mod.json"), manifest)
        package = args.package or os.path.join(args.output_dir, description["id"] + ".nrm")
        write_package(package, [("mod.json", manifest), ("mod_binary.bin", binary), ("mod_syms.bin", symbols)])
    except BuildError as e:
        print(f"build-mod: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
