#!/bin/bash
# The manual page and the bash completion against the corrdb they ship with: the page has an
# entry for every command the tool lists, and completion offers commands, options, --format
# values and names inside a database.
# usage: man_and_completion_test.sh CORRDB SOURCE_DIR_OF_CORRDB
set -u
tool=$1
dir=$2
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

commands=$("$tool" --help | sed -n 's/^  \([a-z]\+\) .*/\1/p')
[[ $(wc -w <<<"$commands") -ge 10 ]] || fail "corrdb --help lists too few commands: $commands"
for command in $commands; do
    grep -q "^\.BI\? \"$command " "$dir/corrdb.1" || fail "corrdb.1 has no entry for $command"
done

# shellcheck source=/dev/null
source "$dir/corrdb.bash"
offers() {  # EXPECTED WORDS...: completing the last of WORDS offers EXPECTED among others
    local expected=$1
    shift
    COMP_WORDS=("$tool" "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _corrdb
    printf '%s\n' "${COMPREPLY[@]}" | grep -qxF -- "$expected" ||
        fail "completing '$*' does not offer '$expected' (got: ${COMPREPLY[*]})"
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$tool" demo "$scratch/d.cpd" >/dev/null || fail "corrdb demo"
offers sources so
offers --immediate sources "$scratch/d.cpd" x --im
offers tsv ls --format t
offers "$scratch/d.cpd" show "$scratch/d."
offers /syn/u_core/alu/ show "$scratch/d.cpd" /syn/u_core/a
offers "/syn/u_core/alu/sum_reg[10]" show "$scratch/d.cpd" "/syn/u_core/alu/sum_reg[10"

[[ $failures == 0 ]] && echo "passed" || exit 1
