#!/usr/bin/env bash
# Cold questions: each asked by a fresh process, as a shell user or a script asks them, of the
# database that bench/lineage draws, by corrdb and by the sqlite3 shell on the same graph in
# SQLite (indexed edge table, recursive queries). Prints the median wall time and peak resident
# memory of each, and fails when the two answer differently (or nothing). The files stay in the
# page cache between runs: this measures what a process does, not the disk.
#
#   bench/cold.sh [--size N] [--runs R] [--dir DIR]
#     --size N   items per stage, 3N in all (default 1000000)
#     --runs R   runs of each command, the median is printed (default 7)
#     --dir DIR  where lineage.cpd and lineage.sqlite are made, and kept for the next run of
#                the same size (default build/cold)
source "$(dirname "$0")/../scripts/setup.sh"
source "$(dirname "$0")/measure.sh"
QMX_PACKAGES+=(sqlite3 time)

size=1000000
runs=7
dir=$QMX_ROOT/build/cold
while [ $# -gt 0 ]; do
    case $1 in
        --size) size=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --dir) dir=$2; shift 2 ;;
        *) echo "usage: bench/cold.sh [--size N] [--runs R] [--dir DIR]" >&2; exit 2 ;;
    esac
done

qmx_build build -- --target lineage corrdb
corrdb=$QMX_ROOT/build/tools/corrdb/corrdb
cpd=$dir/lineage.cpd
packed=$dir/lineage-compressed.cpd
sqlite=$dir/lineage.sqlite
mkdir -p "$dir"
if [ "$(cat "$dir/size" 2>/dev/null)" != "$size" ] || [ ! -s "$cpd" ] || [ ! -s "$sqlite" ] ||
   [ ! -s "$packed" ]; then
    rm -f "$dir/size"
    "$QMX_ROOT/build/bench/lineage" --dir "$dir" --size "$size" --rounds 1 >/dev/null
    # The same graph in the compressed form: a commit rewrites the file in the form the
    # variable asks for, and only a change commits, so the top container gets a property
    # that no question looks at.
    cp "$cpd" "$packed"
    echo 'prop / form string compressed' |
        OBR_QMX_USE_COMPRESSION=1 "$corrdb" import "$packed" /dev/stdin
    echo "$size" >"$dir/size"
fi

# The id of the container at an absolute path ("/pnr/u_aes_105/dec_1/"), as a subquery.
container_sql() {
    local sql=0 part
    IFS=/ read -ra parts <<<"${1#/}"
    for part in "${parts[@]}"; do
        sql="(SELECT id FROM containers WHERE parent = $sql AND name = '$part')"
    done
    echo "$sql"
}

# The absolute names of the items that `walk` ("src" or "dst") reaches from the item at
# `path`, in or beneath the container at `beneath`.
lineage_sql() {
    local path=$1 beneath=$2 next=$3 back=$4
    local folder=${path%/*}/ item=${path##*/}
    cat <<EOF
WITH RECURSIVE
  lineage(id) AS (
    SELECT id FROM items WHERE container = $(container_sql "$folder") AND name = '$item'
    UNION
    SELECT e.$next FROM edges AS e JOIN lineage AS l ON e.$back = l.id),
  found(id, container, name) AS (
    SELECT i.id, i.container, i.name FROM lineage AS l JOIN items AS i ON i.id = l.id
      JOIN container_closure AS c ON c.descendant = i.container
        AND c.ancestor = $(container_sql "$beneath")
    WHERE l.id <> (SELECT id FROM items WHERE container = $(container_sql "$folder")
                   AND name = '$item')),
  named(container, text) AS (
    SELECT container, name FROM found
    UNION ALL
    SELECT c.parent, c.name || '/' || n.text FROM named AS n JOIN containers AS c
      ON c.id = n.container WHERE c.parent IS NOT NULL)
SELECT '/' || text FROM named WHERE container = 0;
EOF
}

# An item of the last module of a stage, found in the SQLite copy: "/stage/.../item".
pick_item() {
    sqlite3 "$sqlite" "WITH RECURSIVE named(container, text) AS (
        SELECT container, name FROM items WHERE id = (SELECT max(i.id) FROM items AS i
          JOIN container_closure AS c ON c.descendant = i.container
          AND c.ancestor = $(container_sql "/$1/"))
        UNION ALL
        SELECT c.parent, c.name || '/' || n.text FROM named AS n JOIN containers AS c
          ON c.id = n.container WHERE c.parent IS NOT NULL)
      SELECT '/' || text FROM named WHERE container = 0;"
}

row() {
    local question=$1 ours theirs
    shift
    ours=$(qmx_measure true "$corrdb" "$@")
    sort "$dir/out" >"$dir/ours"
    theirs=$(qmx_measure true sqlite3 "$sqlite" "$SQL")
    sort "$dir/out" >"$dir/theirs"
    if [ "$CHECK" = 1 ] && { [ ! -s "$dir/ours" ] || ! cmp -s "$dir/ours" "$dir/theirs"; }; then
        echo "cold: corrdb and sqlite3 answer '$question' differently, or not at all" >&2
        diff "$dir/ours" "$dir/theirs" | head >&2
        exit 1
    fi
    read -r t m <<<"$ours"
    read -r st sm <<<"$theirs"
    awk -v q="$question" -v t="$t" -v m="$m" -v st="$st" -v sm="$sm" \
        'BEGIN { printf "| %s | %.1f ms, %.0f MB | %.1f ms, %.0f MB |\n", q, t * 1000, m / 1024,
                 st * 1000, sm / 1024 }'
}

placed=$(pick_item pnr)
source=$(pick_item rtl)
echo "database: $size items per stage, $(stat -c %s "$cpd") bytes, compressed" \
     "$(stat -c %s "$packed") (SQLite $(stat -c %s "$sqlite")); median of $runs runs, each a" \
     "fresh process"
echo "| question | corrdb | sqlite3 shell |"
echo "|---|---|---|"
SQL=$(lineage_sql "$placed" /rtl/ src dst) CHECK=1 \
    row "sources beneath /rtl/ of $placed" sources "$cpd" "$placed" --beneath /rtl/
SQL=$(lineage_sql "$source" /pnr/ dst src) CHECK=1 \
    row "derived beneath /pnr/ of $source" derived "$cpd" "$source" --beneath /pnr/
SQL=$(lineage_sql "$placed" /rtl/ src dst) CHECK=1 \
    row "sources, compressed file" sources "$packed" "$placed" --beneath /rtl/
SQL=$(lineage_sql "$source" /pnr/ dst src) CHECK=1 \
    row "derived, compressed file" derived "$packed" "$source" --beneath /pnr/
SQL="SELECT (SELECT count(*) FROM containers), (SELECT count(*) FROM items),
            (SELECT count(*) FROM edges);" CHECK=0 \
    row "info (counts)" info "$cpd"
