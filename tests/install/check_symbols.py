#!/usr/bin/env python3
"""check_symbols.py <shared library> <static archive of the same objects> <source dir>

Compares the shared library's dynamic symbol table with its public headers:
  1. every exported symbol belongs to a class or free function that a public header
     marks SORVEK_API (its members, virtual table, type information, thunks), so no
     internal helper, table or template instantiation of the standard library shows;
  2. every strong symbol the library's objects define for such a class or function is
     exported, so that a plug-in built as a separate shared object can use all of it.
The allowed set comes from the headers themselves, so new public classes need no list.
"""
import glob
import os
import re
import subprocess
import sys

lib, archive, src = sys.argv[1:4]

HEADER_DIRS = ["inc", "Libs/CommonLibs/Util/inc", "Libs/CommonLibs/Com/inc", "Framework/inc"]
PREFIXES = ["vtable for ", "typeinfo for ", "typeinfo name for ", "VTT for ", "construction vtable for ",
            "non-virtual thunk to ", "virtual thunk to ", "covariant return thunk to ", "guard variable for "]


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    return re.sub(r'"(\\.|[^"\\])*"', '""', text)


def public_api():
    """Qualified names of the exported classes and free functions of the headers, and
    the classes that a C++ header defines at namespace scope without the marker."""
    classes, functions, unmarked = set(), set(), []
    token = re.compile(r"\bnamespace\s+(\w+)\s*\{|\b(?:class|struct)\s+SORVEK_API\s+(\w+)[^;{]*\{|"
                       r"\benum\s+(?:class|struct)\s+\w+[^;{]*\{|"
                       r"\b(?:class|struct)\s+(\w+)\s*(?:final\s*)?(?::[^;{]*)?\{|"
                       r"\bSORVEK_API\s+[^;{}()]*?\b(operator\s*[^\s(]+|\w+)\s*\(|\{|\}")
    for d in HEADER_DIRS:
        for path in sorted(glob.glob(os.path.join(src, d, "*.h*"))):
            text = strip_comments(open(path, encoding="utf-8").read())
            text = re.sub(r"#define[^\n]*(\\\n[^\n]*)*", " ", text)  # the macro definitions
            stack = []  # (kind, name) of the open braces
            for m in token.finditer(text):
                ns, cls, other, fn = m.group(1), m.group(2), m.group(3), m.group(4)
                scope = [name for kind, name in stack if name]
                in_class = any(kind == "class" for kind, name in stack)
                if ns:
                    stack.append(("namespace", ns))
                elif cls:
                    classes.add("::".join(scope + [cls]))
                    stack.append(("class", cls))
                elif other:
                    # Nested classes take the visibility of the class around them; the
                    # plain C structs of the protocol headers have no members to export.
                    if not in_class and path.endswith(".hh"):
                        unmarked.append("%s: %s" % (os.path.basename(path), "::".join(scope + [other])))
                    stack.append(("class", other))
                elif fn:
                    functions.add("::".join(scope + [re.sub(r"\s+", "", fn)]))
                elif m.group(0) == "}":
                    if stack:
                        stack.pop()
                else:  # "{" of an enum, function body or initialiser
                    stack.append(("other", None))
    return classes, functions, unmarked


def symbols(args):
    out = subprocess.run(["nm", "-C"] + args, check=True, capture_output=True, text=True).stdout
    result = set()
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and len(parts[1]) == 1:
            result.add((parts[1], parts[2]))
    return result


def owner(name):
    for p in PREFIXES:
        if name.startswith(p):
            return name[len(p):]
    return name


def belongs(name, classes, functions):
    name = owner(name)
    for c in classes:
        if name == c or name.startswith(c + "::"):
            return True
    for f in functions:
        if name.startswith(f + "("):
            return True
    return False


classes, functions, unmarked = public_api()
if not classes:
    sys.exit("no SORVEK_API class found in the public headers")

exported = {name for kind, name in symbols(["-D", "--defined-only", lib])}
# Linker-made markers that every shared object has.
exported -= {"_init", "_fini", "__bss_start", "_edata", "_end"}
defined = {name for kind, name in symbols(["-g", "--defined-only", archive]) if kind in "TDBR"}

leaked = sorted(n for n in exported if not belongs(n, classes, functions))
missing = sorted(n for n in defined if belongs(n, classes, functions) and n not in exported)
unused = sorted(c for c in classes if not any(owner(n) == c or owner(n).startswith(c + "::") for n in exported))

print("%d public classes, %d public free functions, %d exported symbols" % (len(classes), len(functions),
                                                                           len(exported)))
status = 0
for c in unmarked:
    print("public class without SORVEK_API: " + c)
    status = 1
for n in leaked:
    print("exported but not public API: " + n)
    status = 1
for n in missing:
    print("public API but not exported: " + n)
    status = 1
# A class whose members are all inline exports nothing, which is fine; say so anyway.
for c in unused:
    print("note: no exported symbol of " + c)
sys.exit(status)
