# Sourced by the Windows test pass and its scripts: the environment under which Wine runs the Windows
# programs. $1 is the Wine prefix. Wine's debug output and its Mono and Gecko install prompts are off; the
# Chinese locale gives the programs the code pages of a Chinese Windows (ANSI and OEM 936).
export WINEPREFIX=$1
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LANG=zh_CN.UTF-8
export LC_ALL=zh_CN.UTF-8
