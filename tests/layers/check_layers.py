#!/usr/bin/env python3
"""check_layers.py <build dir> <source dir>

The library's layers (Util below Com below Framework) are built as separate object
libraries, each with the include directories of its own folders and of the layers
below it. This check takes the compiler's real command of one source of each layer
from the build's compile_commands.json and compiles small probes with it:
  1. the layer's own source compiles with it, and so does a probe that includes a
     header of its own layer and of every layer below it;
  2. a probe that includes any header (public or internal) of a layer above it fails,
     because the compiler does not find that header.
A build that gives every layer the include directories of all of them fails (2).
"""
import glob
import json
import os
import shlex
import subprocess
import sys
import tempfile

build, src = sys.argv[1:3]

# Bottom to top: (name, folder).
LAYERS = [("Util", "Libs/CommonLibs/Util"), ("Com", "Libs/CommonLibs/Com"), ("Framework", "Framework")]


def headers(folder):
    found = []
    for sub in ("inc", "src"):
        found += sorted(glob.glob(os.path.join(src, folder, sub, "*.hh")))
    return found


def layer_command(entries, folder):
    """The compile command of the first source of <folder>/src, as an argument list."""
    prefix = os.path.realpath(os.path.join(src, folder, "src")) + os.sep
    for entry in sorted(entries, key=lambda e: e["file"]):
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if path.startswith(prefix) and path.endswith(".cc"):
            args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
            return entry["directory"], path, args
    sys.exit("no source of %s in %s/compile_commands.json" % (folder, build))


def with_source(args, old, new):
    """The command compiling <new> instead of <old>, checking syntax only, writing nothing."""
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a == "-o":
            skip = True
            continue
        if a == "-c":
            continue
        if a == old or os.path.realpath(a) == old:
            out += ["-fsyntax-only", new]
            continue
        out.append(a)
    if new not in out:
        sys.exit("the source %s is not in its compile command" % old)
    return out


def compile_probe(directory, args, source, text, work):
    probe = os.path.join(work, "probe.cc")
    with open(probe, "w", encoding="utf-8") as f:
        f.write(text)
    r = subprocess.run(with_source(args, source, probe), cwd=directory, capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
    entries = json.load(f)

failures = []
with tempfile.TemporaryDirectory() as work:
    for index, (name, folder) in enumerate(LAYERS):
        directory, source, args = layer_command(entries, folder)
        below = LAYERS[: index + 1]
        above = LAYERS[index + 1 :]

        r = subprocess.run(with_source(args, source, source), cwd=directory, capture_output=True, text=True)
        if r.returncode != 0:
            failures.append("%s: its own source %s does not compile with its command:\n%s"
                            % (name, source, r.stdout + r.stderr))
            continue
        # One public header of the layer itself and of each layer below compiles.
        for lower, lower_folder in below:
            public = sorted(glob.glob(os.path.join(src, lower_folder, "inc", "*.hh")))
            if not public:
                failures.append("%s: no public header in %s" % (name, lower_folder))
                continue
            include = os.path.basename(public[0])
            code, output = compile_probe(directory, args, source, '#include "%s"\n' % include, work)
            if code != 0:
                failures.append("%s: cannot include %s of %s:\n%s" % (name, include, lower, output))

        own = {os.path.basename(h) for _, f in below for h in headers(f)}
        for upper, upper_folder in above:
            for header in headers(upper_folder):
                include = os.path.basename(header)
                if include in own:
                    failures.append("%s: header %s of %s has the name of one of its own" % (name, include, upper))
                    continue
                code, output = compile_probe(directory, args, source, '#include "%s"\n' % include, work)
                if code == 0:
                    failures.append("%s: compiles an include of %s's header %s" % (name, upper, include))
                elif "No such file or directory" not in output:
                    failures.append("%s: include of %s fails for another reason:\n%s" % (name, include, output))
        print("%s: checked against %d layer(s) above" % (name, len(above)))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("layers ok")
