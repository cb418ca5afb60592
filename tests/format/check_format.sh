#!/usr/bin/env bash
# The C++ lines changed since the format base are laid out as .clang-format
# says (the tree as a whole was never reformatted: only what a change
# touches is held to it). The base is the commit named in tests/format/base,
# or the one given. To lay out your changed lines: git clang-format BASE.
set -euo pipefail
cd "$(dirname "$0")/../.."
base=${1:-$(cat tests/format/base)}
if ! git rev-parse --quiet --verify "$base^{commit}" >/dev/null; then
    echo "check_format: the base $base is not in this clone's history; nothing checked"
    exit 0
fi
diff=$(git clang-format --diff --extensions c,cc,cpp,h "$base" -- . ':!build' || true)
case "$diff" in
    ""|"no modified files to format"*|"clang-format did not modify any files"*)
        echo "check_format: the lines changed since ${base:0:12} are formatted"
        ;;
    *)
        printf '%s\n' "$diff" | head -200
        echo "check_format: the lines above are not formatted; run: git clang-format ${base:0:12}"
        exit 1
        ;;
esac
