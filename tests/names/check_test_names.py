#!/usr/bin/env python3
"""Checks that every test of a CMake build tree has a readable name that does
not depend on the build: no bytes of a parameter value (GoogleTest prints a
value it cannot name as "N-byte object <..>", pointers included), no
whitespace. Given a second tree, the two trees must list the same names for
the tests they share the programs of, so that ctest -R, dashboards and failure
histories follow a test from one build to the next."""

import json
import re
import subprocess
import sys

UNSTABLE = re.compile(r"byte object|GetParam|(?<![0-9A-Za-z])0x[0-9A-Fa-f]{4,}|\s")


def test_names(tree):
    listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=tree, check=True,
                             capture_output=True, text=True).stdout
    return [test["name"] for test in json.loads(listing)["tests"]]


def program_of(name):
    """The test program a name belongs to: GoogleTest names start with
    their suite, every other ctest is a program of its own."""
    return name.split(".", 1)[0] if "." in name else name


def main(trees):
    failures = 0
    names = {tree: test_names(tree) for tree in trees}
    for tree, listed in names.items():
        for name in listed:
            if UNSTABLE.search(name):
                print(f"{tree}: unstable test name: {name}")
                failures += 1
    if len(trees) == 2:
        first, second = (set(names[t]) for t in trees)
        shared = {program_of(n) for n in first} & {program_of(n) for n in second}
        for name in sorted((first ^ second)):
            if program_of(name) in shared:
                where = trees[0] if name in first else trees[1]
                print(f"only in {where}: {name}")
                failures += 1
    counted = ", ".join(f"{len(v)} in {t}" for t, v in names.items())
    print(f"test names checked ({counted}): {'all stable' if not failures else f'{failures} problems'}")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: check_test_names.py TREE [OTHER_TREE]")
    sys.exit(main(sys.argv[1:]))
