# bash completion for obrix: commands, subcommands and options come from the
# program's own --help texts, so they always match the installed version.

_obrix_help() { # the command words so far
    "${_obrix_program:-obrix}" "$@" --help 2>/dev/null
}

_obrix() {
    local cur prev words cword
    _init_completion || return

    case $prev in
    -C)
        _filedir -d
        return
        ;;
    --console | --image | --settings)
        _filedir
        return
        ;;
    esac

    # The command words given so far, without options and the value of -C.
    local -a command=()
    local i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
        -C) ((i++)) ;;
        -*) ;;
        *) command+=("${words[i]}") ;;
        esac
    done

    local _obrix_program=${words[0]}
    local help
    help=$(_obrix_help "${command[@]}")
    if [[ $cur == -* ]]; then
        local options
        options=$(sed -n '/^Options:/,/^$/ s/^  \(-[^ ]*\).*/\1/p' <<<"$help" | tr ',' ' ')
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    local subcommands
    subcommands=$(sed -n '/^Subcommands:/,/^$/ s/^  \([a-z][^ ]*\).*/\1/p' <<<"$help")
    if [[ -n $subcommands ]]; then
        COMPREPLY=($(compgen -W "$subcommands" -- "$cur"))
    else
        _filedir
    fi
} &&
    complete -F _obrix obrix
