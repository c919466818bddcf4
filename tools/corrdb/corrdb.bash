# bash completion for corrdb: commands, each command's options (read from its --help, so
# they never fall behind the tool), --format values, database files, and container and item
# names inside the database already named on the line (listed by corrdb ls).
_corrdb() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi
    local tool=${words[0]}
    if ((cword == 1)); then
        local commands
        commands=$("$tool" --help 2>/dev/null | sed -n 's/^  \([a-z]\+\) .*/\1/p')
        COMPREPLY=($(compgen -W "$commands help" -- "$cur"))
        return
    fi
    local command=${words[1]}
    case $prev in
    --format)
        COMPREPLY=($(compgen -W "$("$tool" "$command" --help 2>/dev/null |
            sed -n 's/.*--format \([a-z|]*\).*/\1/p' | head -n 1 | tr '|' ' ')" -- "$cur"))
        return
        ;;
    --depth | --top | --max | --max-nodes)
        return
        ;;
    esac
    if [[ $command == help ]]; then
        COMPREPLY=($(compgen -W "$("$tool" --help 2>/dev/null |
            sed -n 's/^  \([a-z]\+\) .*/\1/p')" -- "$cur"))
        return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$("$tool" "$command" --help 2>/dev/null |
            grep -o -- '-[-a-zA-Z]\+' | sort -u)" -- "$cur"))
        return
    fi
    # A name inside the first database file on the line: list the container it is in.
    local i file=
    for ((i = 2; i < cword; i++)); do
        if [[ ${words[i]} != -* && -f ${words[i]} ]]; then
            file=${words[i]}
            break
        fi
    done
    if [[ -n $file && $cur == /* ]]; then
        local dir=${cur%/*}/
        COMPREPLY=($(compgen -W "$("$tool" ls "$file" "$dir" 2>/dev/null)" -- "$cur"))
        if [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == */ ]]; then
            compopt -o nospace 2>/dev/null
        fi
        return 0
    fi
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -F _corrdb corrdb
