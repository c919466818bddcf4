#!/usr/bin/env bash
# corrdb import against the sqlite3 shell loading the same graph into an edge table. Two kinds
# of input in the line format:
#   - fan-out: N records "rel /rtl/clk -> /syn/x<i>", one source with many destinations (a
#     clock net, a shared configuration file), onto a fresh database and onto one that holds
#     the flow below, whose /rtl/clk already has relationships of its own;
#   - a drawn design flow: three stages /rtl/ /syn/ /pnr/ of module containers of 100 to 1000
#     items, each /syn/ item derived from its /rtl/ item (a tenth of them from two to four),
#     each /pnr/ item from its /syn/ item (a twentieth split in two), four hub nets feeding a
#     few percent of the /syn/ items, properties on a few percent of items and relationships.
# SQLite gets the same records as SQL in one transaction: containers and items in tables with a
# unique name index, an edge per source and destination pair in a table indexed at both ends,
# properties in tables of their own. Prints wall time, lines per second and peak resident
# memory (/usr/bin/time) of each, the median of R runs, and fails when the two databases hold
# different numbers of items.
#
#   bench/import.sh [--lines L] [--fanout "N..."] [--runs R] [--dir DIR]
#     --lines L       lines of the flow input (default 2000000)
#     --fanout "N..." the fan-out sizes (default "10000 40000 100000")
#     --runs R        runs of each import, the median is printed (default 1)
#     --dir DIR       where inputs and databases are made (default build/import-bench); inputs
#                     are kept for the next run with the same sizes
source "$(dirname "$0")/../scripts/setup.sh"
source "$(dirname "$0")/measure.sh"
QMX_PACKAGES+=(sqlite3 time)

lines=2000000
fanout="10000 40000 100000"
runs=1
dir=$QMX_ROOT/build/import-bench
while [ $# -gt 0 ]; do
    case $1 in
        --lines) lines=$2; shift 2 ;;
        --fanout) fanout=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --dir) dir=$2; shift 2 ;;
        *) echo "usage: bench/import.sh [--lines L] [--fanout \"N...\"] [--runs R] [--dir DIR]" >&2
           exit 2 ;;
    esac
done

qmx_build build -- --target corrdb
corrdb=$QMX_ROOT/build/tools/corrdb/corrdb
mkdir -p "$dir"

# The flow, `lines` lines of it. A Park-Miller generator of its own keeps the drawing the
# same whatever awk runs it.
write_flow() {
    awk -v lines="$1" '
    function draw(n) { seed = (seed * 16807) % 2147483647; return seed % n }
    function emit(text) { print text; if (++written >= lines) exit }
    BEGIN {
        seed = 42
        split("clk rst_n scan_en cfg_bus", hubs, " ")
        for (m = 0; ; ++m) {
            module = "u_sys" (m % 7) "/u_" (m % 3 == 0 ? "alu" : m % 3 == 1 ? "fifo" : "ctrl") m "/"
            size = 100 + draw(901)
            emit("container /rtl/" module)
            emit("container /syn/" module)
            emit("container /pnr/" module)
            emit("prop /rtl/" module " kind string module")
            for (i = 0; i < size; ++i) emit("item /rtl/" module "data_" i "_q[" i % 32 "]")
            for (i = 0; i < size; ++i) {
                rtl = "/rtl/" module "data_" i "_q[" i % 32 "]"
                syn = "/syn/" module "data_" i "_q_reg[" i % 32 "]"
                sources = rtl
                if (i >= 4 && draw(10) == 0)
                    for (k = 1 + draw(3); k > 0; --k)
                        sources = sources " /rtl/" module "data_" (i - k) "_q[" (i - k) % 32 "]"
                emit("rel " sources " -> " syn)
                if (draw(100) == 0) emit("relprop pass string map")
                if (draw(30) == 0) emit("rel /rtl/" hubs[1 + draw(4)] " -> " syn)
                if (draw(50) == 0) emit("prop " syn " bit int " i % 32)
            }
            for (i = 0; i < size; ++i) {
                syn = "/syn/" module "data_" i "_q_reg[" i % 32 "]"
                pnr = "/pnr/" module "data_" i "_q_reg[" i % 32 "]_placed"
                emit("rel " syn " -> " pnr (draw(20) == 0 ? " " pnr "_dup" : ""))
                if (draw(100) == 0) emit("prop " pnr " slack int " draw(500) - 100)
            }
        }
    }'
}

write_fanout() {
    awk -v n="$1" 'BEGIN { for (i = 0; i < n; ++i) print "rel /rtl/clk -> /syn/x" i }'
}

# The same records as SQL for the sqlite3 shell, in one transaction; the inputs above use
# neither quotes nor empty sides.
to_sql() {
    awk '
    function item(name) { print "INSERT OR IGNORE INTO items(name) VALUES(\x27" name "\x27);" }
    function id(name) { return "(SELECT id FROM items WHERE name = \x27" name "\x27)" }
    BEGIN { print "BEGIN;" }
    $1 == "container" { print "INSERT OR IGNORE INTO containers(name) VALUES(\x27" $2 "\x27);" }
    $1 == "item" { item($2) }
    $1 == "rel" {
        for (i = 2; $i != "->"; ++i) item($i)
        arrow = i
        for (j = arrow + 1; j <= NF; ++j) item($j)
        for (i = 2; i < arrow; ++i)
            for (j = arrow + 1; j <= NF; ++j)
                print "INSERT INTO edges(src, dst) VALUES(" id($i) ", " id($j) ");"
    }
    $1 == "relprop" {
        print "INSERT INTO edge_props VALUES(last_insert_rowid(), \x27" $2 "\x27, \x27" $4 "\x27);"
    }
    $1 == "prop" {
        print "INSERT OR REPLACE INTO props VALUES(\x27" $2 "\x27, \x27" $3 "\x27, \x27" $5 "\x27);"
    }
    END { print "COMMIT;" }'
}

sqlite_schema() {
    sqlite3 "$1" "CREATE TABLE containers(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
        CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
        CREATE TABLE edges(src INTEGER NOT NULL, dst INTEGER NOT NULL);
        CREATE INDEX edges_src ON edges(src);
        CREATE INDEX edges_dst ON edges(dst);
        CREATE TABLE edge_props(edge INTEGER, name TEXT, value);
        CREATE TABLE props(object TEXT, name TEXT, value, PRIMARY KEY(object, name));"
}

# Inputs are drawn again only when their size changed.
prepare_input() {
    local name=$1 size=$2 writer=$3
    if [ "$(cat "$dir/$name.size" 2>/dev/null)" != "$size" ] || [ ! -s "$dir/$name.txt" ]; then
        "$writer" "$size" >"$dir/$name.txt"
        to_sql <"$dir/$name.txt" >"$dir/$name.sql"
        echo "$size" >"$dir/$name.size"
    fi
}

# Each run starts from its database on disk, nothing of it waiting to be written.
fresh_cpd() { rm -f "$dir/db.cpd"; sync; }
fresh_sqlite() { rm -f "$dir/db.sqlite"; sqlite_schema "$dir/db.sqlite"; sync; }
flow_cpd() { cp "$dir/flow.cpd" "$dir/db.cpd"; sync; }
flow_sqlite() { cp "$dir/flow.sqlite" "$dir/db.sqlite"; sync; }

# One row: the import of input `name` by each engine onto what `setup`_cpd and `setup`_sqlite
# leave in db.cpd and db.sqlite.
row() {
    local label=$1 name=$2 setup=$3 count ours theirs ours_items theirs_items
    count=$(wc -l <"$dir/$name.txt")
    ours=$(qmx_measure "${setup}_cpd" "$corrdb" import "$dir/db.cpd" "$dir/$name.txt")
    theirs=$(qmx_measure "${setup}_sqlite" sqlite3 "$dir/db.sqlite" ".read $dir/$name.sql")
    ours_items=$("$corrdb" info "$dir/db.cpd" | sed -n 's/^items: //p')
    theirs_items=$(sqlite3 "$dir/db.sqlite" "SELECT count(*) FROM items;")
    if [ "$ours_items" != "$theirs_items" ]; then
        echo "import: $label ($name): corrdb holds $ours_items items, SQLite $theirs_items" >&2
        exit 1
    fi
    read -r t m <<<"$ours"
    read -r st sm <<<"$theirs"
    awk -v q="$label" -v n="$count" -v t="$t" -v m="$m" -v st="$st" -v sm="$sm" \
        'BEGIN { printf "| %s | %d | %.2f s | %d | %.0f MB | %.2f s | %d | %.0f MB |\n",
                 q, n, t, n / t, m / 1024, st, n / st, sm / 1024 }'
}

prepare_input flow "$lines" write_flow
for n in $fanout; do prepare_input "fanout-$n" "$n" write_fanout; done

echo "| input | lines | corrdb import | lines/s | peak memory | sqlite3 shell | lines/s |" \
     "peak memory |"
echo "|---|---|---|---|---|---|---|---|"
row "flow, fresh database" flow fresh
# What the flow made stands under the fan-out rows onto a larger graph.
mv "$dir/db.cpd" "$dir/flow.cpd"
mv "$dir/db.sqlite" "$dir/flow.sqlite"
for n in $fanout; do row "fan-out, fresh database" "fanout-$n" fresh; done
for n in $fanout; do row "fan-out onto the flow" "fanout-$n" flow; done
rm -f "$dir/db.cpd" "$dir/db.sqlite"
