#!/usr/bin/env python3
"""Keeps the code of a guide identical to compiled source files.

Every fenced block of C++ (```cpp) or VBScript (```vbscript) in the guide must
appear verbatim in one of the fragment files, which the build compiles (and a
test runs). A block after a marker line

    <!-- quote: examples/fragments/finding.cpp FindStabilizer -->

must moreover be exactly that function of that file: the comment lines right
above its definition, through the closing brace in the first column (`*` for
the whole file). With --update the marked blocks are rewritten from the files.

An identifier's value (a GUID) may appear only inside such blocks, where the
fragments' test checks it; in the guide's text it would go unchecked.

    check_guide_fragments.py [--update] ROOT GUIDE FRAGMENT_DIR
"""
import pathlib
import re
import sys

QUOTED_LANGUAGES = {'cpp', 'vbscript'}
MARKER = re.compile(r'<!-- quote: (\S+) (\S+) -->')
FENCE = re.compile(r'^```(\w*)\s*$')
GUID = re.compile(r'\{?[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\}?')


def extract(root, path, name):
    text = (root / path).read_text()
    if name == '*':
        return text.rstrip('\n')
    lines = text.split('\n')
    definition = re.compile(r'^\S.*\b' + re.escape(name) + r'\(')
    for start, line in enumerate(lines):
        if definition.match(line) and not line.rstrip().endswith(';'):
            break
    else:
        sys.exit(f'{path}: no definition of {name}')
    first = start
    while first > 0 and lines[first - 1].startswith('//'):
        first -= 1
    end = next((i for i in range(start, len(lines)) if lines[i] == '}'), None)
    if end is None:
        sys.exit(f'{path}: {name} has no closing brace in the first column')
    return '\n'.join(lines[first:end + 1])


def blocks(lines):
    """(marker or None, language, first line index, last line index + 1) of each fenced block."""
    marker = None
    i = 0
    while i < len(lines):
        m = MARKER.search(lines[i])
        if m:
            marker = (m.group(1), m.group(2))
        fence = FENCE.match(lines[i])
        if fence:
            end = next((j for j in range(i + 1, len(lines)) if lines[j].startswith('```')), None)
            if end is None:
                sys.exit(f'unterminated code block at line {i + 1}')
            yield marker, fence.group(1), i + 1, end
            marker = None
            i = end
        i += 1


def main(argv):
    update = '--update' in argv
    args = [a for a in argv if a != '--update']
    if len(args) != 3:
        sys.exit(__doc__)
    root, guide, fragment_dir = pathlib.Path(args[0]), pathlib.Path(args[1]), pathlib.Path(args[2])
    sources = [p.read_text() for p in sorted((root / fragment_dir).iterdir())
               if p.suffix in ('.cpp', '.h', '.vbs')]
    lines = (root / guide).read_text().split('\n')
    failures, checked = [], 0
    for marker, language, first, end in reversed(list(blocks(lines))):
        if language not in QUOTED_LANGUAGES:
            continue
        checked += 1
        code = '\n'.join(lines[first:end])
        if marker:
            wanted = extract(root, *marker)
            if code != wanted:
                if update:
                    lines[first:end] = wanted.split('\n')
                    continue
                failures.append(f'line {first}: differs from {marker[1]} in {marker[0]}')
        elif not any(code in source for source in sources):
            failures.append(f'line {first}: not in any file of {fragment_dir}: {lines[first][:60]!r}')
    inside = set()
    for _, language, first, end in blocks(lines):
        if language in QUOTED_LANGUAGES:
            inside.update(range(first, end))
    for number, line in enumerate(lines):
        if number not in inside and GUID.search(line):
            failures.append(f'line {number + 1}: an identifier value outside the compiled fragments: '
                            f'{GUID.search(line).group(0)}')
    if update:
        (root / guide).write_text('\n'.join(lines))
    if checked == 0:
        failures.append('no C++ or VBScript block at all: nothing is checked')
    for failure in reversed(failures):
        print(f'{guide}: {failure}', file=sys.stderr)
    if not failures:
        print(f'{guide}: {checked} code blocks, each as compiled')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
