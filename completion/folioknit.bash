# Bash completion for foliosnip and folioknit.
# Installed once under each program's name, since bash-completion looks a
# completion up by the name of the command.

# Offers the options in the letter case the user started with: readline
# would otherwise cut what was typed back to what all matches share.
_folioknit_options() {
    local words=$1
    [[ $cur == /[a-z]* ]] && words=${words,,}
    COMPREPLY=($(compgen -W "$words" -- "$cur"))
}

_folioknit() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    case ${1##*/} in
    foliosnip)
        # The options are matched in any letter case; their values are
        # numbers, separators and page lists, nothing a file name helps with.
        case ${prev^^} in
        /C|/D|/SR) return ;;
        esac
        _folioknit_options '/C /D /SR /RAW'
        ;;
    folioknit)
        # /RAW may stand anywhere; only the first other argument can
        # select the list form.
        local i before=0
        for ((i = 1; i < COMP_CWORD; i++)); do
            [[ ${COMP_WORDS[i]^^} == /RAW ]] || ((before++))
        done
        if ((before == 0)); then
            _folioknit_options '/L /RAW'
        else
            _folioknit_options /RAW
        fi
        ;;
    esac
    # Offered beside the options: an absolute path also starts with '/'.
    # mapfile keeps blanks and wildcard characters in names as they are.
    mapfile -t -O ${#COMPREPLY[@]} COMPREPLY < <(compgen -f -- "$cur")
}

complete -o filenames -F _folioknit foliosnip folioknit
