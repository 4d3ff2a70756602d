# bash completion for tessavo-convert
_tessavo_convert() {
    local cur prev
    COMPREPLY=()
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        -f|--format)
            COMPREPLY=($(compgen -W 'ico icns cur png jpg bmp webp tiff gif svg xbm xpm avif' -- "${cur,,}"))
            return ;;
        --sizes)
            COMPREPLY=($(compgen -W '16,32,48 16,24,32,48,64,128,256 16,32,64,128,256,512,1024 256' -- "$cur"))
            return ;;
        --ico-entries)
            COMPREPLY=($(compgen -W 'mixed png bmp' -- "$cur"))
            return ;;
        --hotspot)
            return ;;
        -s|--size)
            COMPREPLY=($(compgen -W '16x16 32x32 48x48 64x64 128x128 256x256 512x512 1024x1024 1920x1920' -- "$cur"))
            return ;;
        -q|--quality)
            COMPREPLY=($(compgen -W '50 75 85 92 100' -- "$cur"))
            return ;;
        -o|--output)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -d -- "$cur"))
            return ;;
        --files-from)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        -j|--jobs|--timeout|--memory)
            return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-o --output -f --format -s --size --stretch -q --quality
            --single-size --sizes --ico-entries --hotspot --all-entries --combine --keep-metadata --no-overwrite --trash -r --recursive
            --files-from -0 --null -j --jobs --quiet --timeout --memory -h --help --version' -- "$cur"))
        return
    fi
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -F _tessavo_convert tessavo-convert
