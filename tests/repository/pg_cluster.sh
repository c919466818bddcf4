#!/bin/sh
# A private PostgreSQL cluster for the repository suites: it listens only on a Unix socket in
# its own directory, so that it meets no other server and needs no free port.
#
#   pg_cluster.sh setup DIR    make a new cluster in DIR (removed first) and start it
#   pg_cluster.sh start DIR    start the cluster that DIR holds
#   pg_cluster.sh kill DIR     stop it at once, as a crash would (clients see a broken link)
#   pg_cluster.sh cleanup DIR  stop it and remove DIR
#
# The server refuses to run as root: a root caller runs it as `nobody`. Clients connect as
# the superuser `qmx` (trusted) to the database `lineage`; the role `qmx_locked` must give
# the password `right`.
set -eu
action=$1
dir=$2

# The server's own programs are not on PATH on Debian; pg_config may name them.
bindir=$(pg_config --bindir 2>/dev/null || true)
if [ ! -x "$bindir/initdb" ]; then
    bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
fi
[ -x "$bindir/initdb" ] || { echo "pg_cluster.sh: no initdb found" >&2; exit 1; }

as_owner() {
    if [ "$(id -u)" -eq 0 ]; then runuser -u nobody -- "$@"; else "$@"; fi
}

pg_ctl_start() {
    as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
        -o "-c listen_addresses= -k $dir" start >/dev/null
}

case $action in
setup)
    rm -rf "$dir"
    mkdir -p "$dir"
    [ "$(id -u)" -eq 0 ] && chown nobody "$dir"
    chmod 755 "$dir"
    as_owner "$bindir/initdb" -D "$dir/data" -U qmx --auth-local=trust -E UTF8 >/dev/null
    cat >"$dir/data/pg_hba.conf" <<'EOF'
local all qmx_locked scram-sha-256
local all all trust
EOF
    pg_ctl_start
    psql="psql -q -X -v ON_ERROR_STOP=1 -h $dir -U qmx"
    $psql -d postgres -c "CREATE DATABASE lineage"
    $psql -d postgres -c "CREATE ROLE qmx_locked LOGIN PASSWORD 'right'"
    ;;
start) pg_ctl_start ;;
kill) as_owner "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null ;;
cleanup)
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
    rm -rf "$dir"
    ;;
*) echo "pg_cluster.sh: unknown action $action" >&2; exit 2 ;;
esac
