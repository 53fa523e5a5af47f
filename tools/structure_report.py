#!/usr/bin/env python3
"""Reports the shape of src/: the includes between its folders, the places that
name the operating system outside src/platform/, and the mutable state at
namespace scope.

  python3 tools/structure_report.py            the whole report
  python3 tools/structure_report.py --check    exit 1 when an include runs
                                               upward, sideways or in a circle,
                                               the system is named outside
                                               src/platform/, or a mutable
                                               variable at namespace scope has
                                               no comment directly above it

The folders are ranked low to high; an include may only go to a folder of a
lower rank. Everything is read as text: comments and strings are left out of
the include graph and the state count, but not out of the system-name search
(a comment that spells out a system's rule is a leak as well).

A mutable variable at namespace scope is process-wide state that no object
owns. One that must stay so says why in a comment on the line directly above
it; a comment above a run of such declarations with no blank line between
them speaks for the whole run (a mutex and the values it guards).
"""
import argparse
import collections
import os
import re
import sys

# Low to high. A folder may include folders of a lower rank only.
LAYERS = [
    ("platform",),
    ("runtime",),
    ("graphics", "options", "audio", "mods"),
    ("input",),
    ("weapons",),
    ("render",),
    ("desktop",),
    ("game",),
    ("testcart",),  # stands in for the generated game code
    ("host",),
]

# What names the operating system. Checked outside src/platform/ only.
SYSTEM_HEADERS = re.compile(
    r'#\s*include\s*<(X11/|GL/glx|EGL/|unistd\.h|sys/|fcntl\.h|dlfcn\.h|pthread\.h|poll\.h|'
    r'dirent\.h|linux/|spawn\.h|semaphore\.h|sched\.h|execinfo\.h|ucontext\.h|termios\.h|'
    r'pwd\.h|grp\.h|glob\.h|syslog\.h|netinet/|arpa/|windows\.h|winbase\.h)')
SYSTEM_NAMES = [
    ("a shared-object suffix", re.compile(r'\.so\b(?!urce)')),
    ("a /dev or /proc path", re.compile(r'"/(dev|proc)\b')),
    ("an XDG variable", re.compile(r'\bXDG_[A-Z_]+')),
    ("a getenv call", re.compile(r'\b(std::)?(secure_)?getenv\s*\(')),
]
# Texts the program shows the player may name a variable to set; they are the
# system's own words, not a rule written outside the seam.
ALLOWED_NAME_LINES = [
    re.compile(r'set QOVA_PROFILE_DIR, XDG_DATA_HOME or HOME'),
]
# Folders whose namespace-scope state is not held to the comment rule, with why.
STATE_EXEMPT = {}

# Toolkit views of the setup window and boxes (reported, not checked).
TOOLKIT_HEADERS = re.compile(r'#\s*include\s*<(gtk/|gdk/|glib)')
# The Win32 views are the files named *_win32.cpp in the folders of the views.
# The system's user-interface headers are their toolkit's and not a fault
# there; any other name of the system in them still is.
WIN32_VIEW_FILES = re.compile(r'^host/(launcher|crash)/\w+_win32\.cpp$')
WIN32_VIEW_HEADERS = re.compile(r'#\s*include\s*<(windows|objbase|shobjidl|commctrl|shellapi)\.h>\s*$', re.M)


def rank_of(folder):
    for rank, names in enumerate(LAYERS):
        if folder in names:
            return rank
    return None


def sources(root):
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if name.endswith((".cpp", ".h", ".c", ".hpp")):
                yield os.path.join(folder, name)


def without_comments_and_strings(text):
    out = []
    i, n = 0, len(text)
    while i < n:
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            end = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, end))  # line numbers stay true
            i = end
            continue
        if text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m:
                end = text.find(")" + m.group(1) + '"', i)
                stop = n if end < 0 else end + len(m.group(1)) + 2
                out.append('""' + "\n" * text.count("\n", i, stop))
                i = stop
                continue
        c = text[i]
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
            continue
        out.append(c)
        i += 1
    return "".join(out)


def include_edges(src):
    edges = collections.defaultdict(list)
    for path in sources(src):
        rel = os.path.relpath(path, src)
        here = rel.split(os.sep)[0]
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = re.match(r'\s*#\s*include\s*"([^"]+)"', line)
                if not m:
                    continue
                there = m.group(1).split("/")[0]
                if there != here and os.path.isdir(os.path.join(src, there)):
                    edges[(here, there)].append(f"{rel} -> {m.group(1)}")
    return edges


def layering_faults(edges):
    faults = []
    for (a, b), examples in sorted(edges.items()):
        ra, rb = rank_of(a), rank_of(b)
        if ra is None or rb is None:
            faults.append((f"{a} -> {b}: a folder with no rank", examples))
        elif rb >= ra:
            kind = "sideways" if rb == ra else "upward"
            faults.append((f"{a} -> {b}: {kind}", examples))
    return faults


def system_name_faults(src):
    faults = []
    for path in sources(src):
        rel = os.path.relpath(path, src)
        if rel.split(os.sep)[0] == "platform":
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                if any(p.search(line) for p in ALLOWED_NAME_LINES):
                    continue
                if SYSTEM_HEADERS.search(line) and not is_win32_view_header(rel, line):
                    faults.append(f"src/{rel}:{number}: a system header: {line.strip()}")
                for what, pattern in SYSTEM_NAMES:
                    if pattern.search(line):
                        faults.append(f"src/{rel}:{number}: {what}: {line.strip()}")
    return faults


def is_win32_view_file(rel):
    return WIN32_VIEW_FILES.match(rel.replace(os.sep, "/")) is not None


def is_win32_view_header(rel, line):
    return is_win32_view_file(rel) and WIN32_VIEW_HEADERS.match(line.strip()) is not None


def toolkit_views(src):
    found = set()
    for path in sources(src):
        rel = os.path.relpath(path, src)
        if rel.split(os.sep)[0] == "platform":
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        if TOOLKIT_HEADERS.search(text) or (is_win32_view_file(rel) and WIN32_VIEW_HEADERS.search(text)):
            found.add("src/" + rel)
    return sorted(found)


DECLARATION_KEYWORDS = re.compile(
    r"(using|typedef|template|friend|struct|class|enum|union|static_assert|namespace|extern|return)\b")


def without_template_arguments(text):
    out, depth = [], 0
    for ch in text:
        if ch == "<":
            depth += 1
        elif ch == ">" and depth:
            depth -= 1
        elif not depth:
            out.append(ch)
    return "".join(out)


def is_function_head(head):
    """What stands before a '{' at namespace scope opens a function body: it
    ends in the parameter list (and its qualifiers, a trailing return type, or
    a constructor's member initialisers) with no '=' outside brackets."""
    depth, flat = 0, []
    for ch in head:
        if ch in "([":
            depth += 1
        elif ch in ")]" and depth:
            depth -= 1
            if not depth:
                flat.append("()")
            continue
        if not depth:
            flat.append(ch)
    flat = "".join(flat)
    if "=" in flat.replace("operator=", "").replace("==", "").replace("<=", "").replace(">=", ""):
        return False
    flat = re.sub(r":[^:](.*)$", "", flat) if re.search(r"\)\s*:[^:]", flat) else flat
    return bool(re.search(r"\(\)\s*(const|noexcept|override|final|mutable|&|\s)*(->\s*[\w:<>*&\s,]+)?$", flat))


def has_reason(lines, first_line, declaration_lines):
    """A comment on the line directly above the declaration, or above the run
    of namespace-scope declarations it closes."""
    line = first_line - 1
    while line in declaration_lines:
        line = declaration_lines[line] - 1
    if line < 1:
        return False
    above = lines[line - 1].strip()
    return above.startswith("//") or above.endswith("*/")


def namespace_state(src):
    """Mutable variables declared at namespace scope (thread_local ones too),
    each as (path, name, statement, has a comment above)."""
    found = []
    for path in sources(src):
        rel = os.path.relpath(path, src)
        with open(path, encoding="utf-8", errors="replace") as f:
            original = f.read()
        text = without_comments_and_strings(original)
        # A directive goes, its continued lines too, but not their line breaks:
        # the line numbers must stay true for the comment above a declaration.
        text = re.sub(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.M)
        scopes, statement = [], ""
        line, first_line = 1, None
        # Every namespace-scope statement's last line -> its first line.
        declaration_lines = {}
        candidates = []
        for ch in text:
            if ch == "\n":
                line += 1
            elif first_line is None and not ch.isspace():
                first_line = line
            if ch == "{":
                head = statement.strip()
                if re.search(r"\bnamespace\b[^;]*$", head) or re.search(r'extern\s+""$', head):
                    scopes.append("namespace")
                    statement, first_line = "", None
                elif all(k == "namespace" for k in scopes) and is_function_head(head):
                    scopes.append("function")
                    statement += ch
                else:
                    scopes.append("other")
                    statement += ch
                continue
            if ch == "}":
                kind = scopes.pop() if scopes else "namespace"
                if kind in ("namespace", "function"):  # a function body ends its statement
                    statement, first_line = "", None
                else:
                    statement += ch
                continue
            at_namespace_scope = all(k == "namespace" for k in scopes)
            if not (at_namespace_scope and ch == ";"):
                statement += ch
                continue
            st = " ".join(statement.split())
            statement, start = "", first_line
            first_line = None
            if not st:
                continue
            if st.startswith("typedef"):
                continue
            if DECLARATION_KEYWORDS.match(st) and not re.search(
                    r"\}\s*[A-Za-z_]\w*\s*(\[[^\]]*\])?\s*(=[^}]*)?$", st):
                continue
            if re.search(r"\b(constexpr|consteval)\b", st):
                continue
            bare = re.sub(r"\balignas\s*\([^)]*\)|\[\[[^\]]*\]\]", "", st).strip()
            declarator = without_template_arguments(bare.split("=")[0].split("{")[0])
            if re.search(r"\boperator\b", declarator):
                continue
            if re.search(r"\bconst\s+[\w:<>]+\s*(\[[^\]]*\])?\s*$", declarator) or \
                    re.search(r"^(static\s+|inline\s+)*const\b[^*&(]*$", declarator) or \
                    re.search(r"\*\s*const\s+\w+", declarator):
                continue
            pointer_to_function = re.search(r"^[^(]*\(\s*\*\s*([A-Za-z_]\w*)\s*(\[[^\]]*\])?\s*\)\s*\(", declarator)
            if pointer_to_function:
                name = pointer_to_function.group(1)
            elif "(" in declarator:  # a function, not a variable
                continue
            else:
                m = re.search(r"([A-Za-z_]\w*)\s*(\[[^\]]*\])?\s*$", declarator)
                if not m:
                    continue
                name = m.group(1)
            declaration_lines[line] = start
            candidates.append((f"src/{rel}", name, st[:100], start))
        lines = original.split("\n")
        for where, name, st, start in candidates:
            found.append((where, name, st, has_reason(lines, start, declaration_lines)))
    return found


def state_exemption(path):
    return STATE_EXEMPT.get(path.split("/")[1])


def hook_setters(src):
    found = []
    pattern = re.compile(r"^\s*void\s+((set|install)_\w+)\s*\(")
    for path in sources(src):
        if not path.endswith(".h"):
            continue
        rel = os.path.relpath(path, src)
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = pattern.match(line)
                if m and not line.startswith((" ", "\t")):
                    found.append((f"src/{rel}", m.group(1)))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = parser.parse_args()
    src = os.path.join(args.root, "src")

    edges = include_edges(src)
    layering = layering_faults(edges)
    names = system_name_faults(src)

    state = namespace_state(src)
    silent = [s for s in state if not s[3] and not state_exemption(s[0])]

    if args.check:
        for what, examples in layering:
            print(f"include {what}")
            for e in examples[:5]:
                print(f"    {e}")
        for line in names:
            print(line)
        for path, name, st, _ in silent:
            print(f"{path}: {name}: mutable state at namespace scope with no comment above it saying why: {st}")
        if layering or names or silent:
            print(f"structure: {len(layering)} folder includes out of order, "
                  f"{len(names)} places naming the system outside src/platform/, "
                  f"{len(silent)} namespace-scope variables with no reason")
            return 1
        print("structure: every include goes down, the system is named only in src/platform/, "
              "every namespace-scope variable says why it is one")
        return 0

    print("== includes between folders (from -> to: count)")
    for (a, b), examples in sorted(edges.items()):
        print(f"{a} -> {b}: {len(examples)}")
    print("== includes out of order")
    for what, examples in layering:
        print(what)
        for e in examples[:5]:
            print(f"    {e}")
    print("== the system named outside src/platform/")
    for line in names:
        print(line)
    print("== toolkit views outside src/platform/")
    for path in toolkit_views(src):
        print(path)
    prefixed = [s for s in state if re.match(r"[gt]l?_", s[1])]
    print("== mutable state at namespace scope")
    for path, name, st, _ in state:
        print(f"{path}: {name}: {st}")
    setters = hook_setters(src)
    print("== free set_/install_ functions in headers")
    for path, name in setters:
        print(f"{path}: {name}")
    print("== totals")
    print(f"namespace-scope mutable variables: {len(state)} in {len(set(s[0] for s in state))} files; "
          f"named g_/t_/tl_: {len(prefixed)} in {len(set(s[0] for s in prefixed))} files")
    reasoned = [s for s in state if s[3]]
    exempt = [s for s in state if not s[3] and state_exemption(s[0])]
    print(f"namespace-scope mutable variables with a reason above: {len(reasoned)}; without: "
          f"{len(state) - len(reasoned)} ({len(exempt)} of them exempt: "
          + ", ".join(f"src/{folder} {why}" for folder, why in STATE_EXEMPT.items()) + ")")
    print(f"free set_/install_ functions: {len(setters)}")
    print(f"folder includes out of order: {len(layering)}; system named outside src/platform/: {len(names)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
