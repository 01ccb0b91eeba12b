# bash completion for tonvale(1)                              -*- shell-script -*-
# Standalone: it needs nothing from the bash-completion package.

# The names that compgen ACTION gives for WORD, hidden ones (".name") only
# when the word starts one.
_tonvale_paths() {
    local action=$1 word=$2 path
    local IFS=$'\n'
    for path in $(compgen "$action" -- "$word"); do
        [[ ${path##*/} != .* || ${word##*/} == .* ]] && printf '%s\n' "$path"
    done
}

# Disc images (.cue, .toc, .nrg in any case), folders to go into, and the
# machine's CD drives, for --device.
_tonvale_devices() {
    local cur=$1 path
    local IFS=$'\n'
    for path in $(_tonvale_paths -f "$cur"); do
        if [[ -d $path ]]; then
            COMPREPLY+=("$path")
            continue
        fi
        case ${path,,} in
            *.cue | *.toc | *.nrg) COMPREPLY+=("$path") ;;
        esac
    done
    for path in /dev/cdrom* /dev/dvd* /dev/sr[0-9]*; do
        [[ -b $path && $path == "$cur"* ]] && COMPREPLY+=("$path")
    done
}

_tonvale() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # bash splits "--dir=VALUE" at the "=": the option stands before it.
    if [[ $cur == "=" && $prev == --* ]]; then
        cur=
    elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    COMPREPLY=()

    case $prev in
        --device)
            compopt -o filenames 2>/dev/null
            _tonvale_devices "$cur"
            return
            ;;
        --dir)
            compopt -o filenames 2>/dev/null
            local IFS=$'\n'
            COMPREPLY=($(_tonvale_paths -d "$cur"))
            return
            ;;
        --accuraterip)
            compopt -o filenames 2>/dev/null
            local IFS=$'\n'
            COMPREPLY=($(_tonvale_paths -f "$cur"))
            return
            ;;
        --bitrate | --max)
            COMPREPLY=($(compgen -W "32 40 48 56 64 80 96 112 128 160 192 224 256 320" -- "$cur"))
            return
            ;;
        --prefix | --sample | --fade | --offset | --name | --fade-in | --loudness | --jobs | --nice | --max-retries)
            return
            ;;
        --release | --musicbrainz-server | --gnudb-server | --coverart-server | --accuraterip-server)
            return
            ;;
        --sample-start)
            COMPREPLY=($(compgen -W "auto" -- "$cur"))
            return
            ;;
    esac

    # The program takes no other arguments than its options.
    local options="--device --help -h --version --batch
        --dir --prefix --keep-wav --no-keep-wav --log --no-log
        --tags --no-tags --playlist --no-playlist --name --overwrite --no-overwrite
        --bitrate --max --vbr --cbr
        --full --sample --fade --offset --secure --no-secure --max-retries
        --hidden-track --no-hidden-track --verify --no-verify --accuraterip --find-offset
        --sample-start --fade-in --loudness --reel --no-reel --jobs --nice
        --lookup --no-lookup --release --cover --no-cover
        --musicbrainz-server --gnudb-server --coverart-server --accuraterip-server"
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
} &&
    complete -F _tonvale tonvale
