# shellcheck shell=bash
# The Wine prefix the Windows checks share, inside the cross build's folder.

# use_wine_prefix WIN32-BUILD-DIR: the prefix's settings for every wine call.
# Without the DLL overrides its first start would try to install Mono and
# Gecko.
use_wine_prefix() {
    export WINEPREFIX=$1/wineprefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}

# prepare_wine_prefix: makes the prefix once; it is reused after that.
prepare_wine_prefix() {
    [ -f "$WINEPREFIX/system.reg" ] && return 0
    echo "creating the Wine prefix"
    timeout 300 wineboot -i >/dev/null 2>&1 && timeout 120 wineserver -w
}
