#!/usr/bin/env python3
"""The structure check on small trees it is pointed at: a namespace-scope
variable with no comment above it fails the check, one with a comment (or in
a commented run) passes, in every folder of src/."""
import os
import subprocess
import sys
import tempfile

REPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "structure_report.py")

CASES = [
    # (what, the file's text, whether --check passes, the names it reports)
    ("a plain variable", "namespace a {\nint g_count = 0;\n}\n", False, ["g_count"]),
    ("a commented one", "namespace a {\n// Why.\nint g_count = 0;\n}\n", True, []),
    ("a commented run", "namespace a {\n// Why.\nstd::mutex g_m;\nint g_guarded = 0;\n}\n", True, []),
    ("a run after a blank line", "namespace a {\n// Why.\nint g_one = 0;\n\nint g_two = 0;\n}\n", False, ["g_two"]),
    ("a function-pointer hook", "namespace a {\nstd::atomic<void (*)()> g_hook{nullptr};\n}\n", False, ["g_hook"]),
    ("after a function body", "namespace a {\nint f() { return 1; }\nint g_after = 0;\n}\n", False, ["g_after"]),
    ("an aligned buffer", "namespace a {\nalignas(8) char g_buffer[8];\n}\n", False, ["g_buffer"]),
    ("constants and declarations", "namespace a {\nconstexpr int kLimit = 4;\nconst char* const kName = \"\";\n"
     "void set_hook(void (*hook)());\nstruct S { int x = 0; };\n}\n", True, []),
    ("a directive of several lines above", "namespace a {\n// Why.\n#define BODY \\\n    x(); \\\n    y();\n"
     "// Why.\nint g_after_macro = 0;\nint f() { return 1; }\nint g_bare = 0;\n}\n", False, ["g_bare"]),
    ("in the desktop folder too", None, False, ["g_desk"]),
]


def run(tree, *args):
    return subprocess.run([sys.executable, REPORT, *args, "--root", tree], capture_output=True, text=True)


def main():
    failures = 0
    for what, text, passes, names in CASES:
        with tempfile.TemporaryDirectory() as tree:
            folder = "desktop" if text is None else "runtime"
            os.makedirs(os.path.join(tree, "src", folder))
            with open(os.path.join(tree, "src", folder, "a.cpp"), "w") as f:
                f.write(text if text is not None else "namespace a {\nint g_desk = 0;\n}\n")
            check = run(tree, "--check")
            reported = sorted(line.split(": ")[1] for line in check.stdout.splitlines() if "no comment above" in line)
            report = run(tree).stdout
            ok = (check.returncode == 0) == passes and reported == sorted(names)
            if text is None:
                ok = ok and "without: 1 (0 of them exempt" in report
            if not ok:
                failures += 1
                print(f"FAIL {what}: rc={check.returncode} reported={reported}\n{check.stdout}{report}")
    print(f"{len(CASES) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
