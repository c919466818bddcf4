# What the shell benchmarks share, sourced by them: qmx_measure SETUP COMMAND... runs COMMAND
# $runs times, each after SETUP (a command: true for none), its output in $dir/out, and prints
# "<median seconds> <median peak KiB>" (wall time; peak resident memory from /usr/bin/time).
qmx_measure() {
    local setup=$1 times=() peaks=() i start end
    shift
    for ((i = 0; i < runs; i++)); do
        $setup
        start=$EPOCHREALTIME
        /usr/bin/time -f %M -o "$dir/peak" "$@" >"$dir/out"
        end=$EPOCHREALTIME
        times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
        peaks+=("$(tail -n 1 "$dir/peak")")
    done
    echo "$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$((runs / 2 + 1))p")" \
         "$(printf '%s\n' "${peaks[@]}" | sort -n | sed -n "$((runs / 2 + 1))p")"
}
