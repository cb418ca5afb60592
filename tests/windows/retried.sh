#!/usr/bin/env bash
# Lists the tests of a `ctest --repeat until-pass:N` log that failed at least
# once: those that passed on a later attempt (with what each failed attempt
# gave) and those that never passed; when every test passed at its first
# attempt, one line that says so. Exit status 0 either way: ctest's own status
# decides.
#
#   retried.sh CTEST_LOG
set -euo pipefail
log=${1:?usage: retried.sh CTEST_LOG}

awk '
# "12/309 Test #100: name ....   Passed    0.13 sec" and, for later attempts,
# "    Test #100: name .... Subprocess killed***Exception:   0.59 sec".
match($0, /Test +#[0-9]+: /) {
    rest = substr($0, RSTART + RLENGTH)
    n = substr($0, RSTART, RLENGTH); gsub(/[^0-9]/, "", n)
    if (!match(rest, / ?\.\.\.+ ?/)) next
    name = substr(rest, 1, RSTART - 1); result = substr(rest, RSTART + RLENGTH)
    sub(/ +[0-9.]+ sec$/, "", result); gsub(/\*+/, " ", result); sub(/:$/, "", result)
    gsub(/^ +| +$/, "", result); gsub(/  +/, " ", result)
    if (!(n in names)) { names[n] = name; order[++count] = n }
    attempts[n] = attempts[n] (attempts[n] == "" ? "" : ", ") result
    last[n] = result
    # A skipped test ran as it should: it is not listed.
    if (result != "Passed" && result != "Skipped") failed[n] = 1
}
END {
    for (i = 1; i <= count; ++i) {
        n = order[i]
        if (!(n in failed)) continue
        if (last[n] == "Passed") retried = retried sprintf("  %s\n      attempts: %s\n", names[n], attempts[n])
        else never = never sprintf("  %s\n      attempts: %s\n", names[n], attempts[n])
    }
    if (retried != "") printf "Windows tests that passed only on a retry (their failed output is in the log above):\n%s", retried
    if (never != "") printf "Windows tests that failed every attempt:\n%s", never
    if (retried == "" && never == "") print "Windows tests: every test passed at its first attempt."
}' "$log"
