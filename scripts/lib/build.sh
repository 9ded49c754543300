# shellcheck shell=bash
# The build folders, configured only through the presets of CMakePresets.json
# (native, sanitize, tsan, fuzz, win32, release, package).

# configure PRESET [DIR]: configures the preset, in DIR instead of its own
# folder when given; its messages go to standard output.
configure() {
    cmake --preset "$1" ${2:+-B "$2"}
}

# build PRESET DIR [TARGET...]: configures DIR with the preset if it has not
# been, then builds the targets (everything when none are given).
build() {
    local preset=$1 dir=$2 target targets=()
    shift 2
    for target in "$@"; do
        targets+=(--target "$target")
    done
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        configure "$preset" "$dir" >/dev/null || return 1
    fi
    cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
}
