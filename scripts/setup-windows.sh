#!/usr/bin/env bash
# Builds the Windows toolchain of the cross build once per machine, from Debian's packages only: Debian's
# mingw-w64 cross compiler (posix thread model), then Qt 5.15 qtbase, zlib, OpenSSL, libcurl, libzip,
# libsodium and TagLib cross-built for x86_64-w64-mingw32 from the Debian source packages of the versions the
# native build uses.
#
# The result goes into a cache folder outside the clone, ${SONVIRE_WIN_CACHE:-~/.cache/sonvire-windows}, in a
# sub-folder keyed by those versions and by this script's own hash, so a
# second run does nothing. Each step logs into <prefix>/logs/<step>.log; a step that is done is not redone
# when a later one failed.
#
# The same key gives the same DLLs, wherever and whenever it is built: every time stamp the builds write is
# SOURCE_DATE_EPOCH, the date of the newest Debian changelog entry of the sources built (a date the versions
# in the key fix), and the compilers name the cache's sources and prefix by fixed names (src/, toolchain/).
#
#   bash scripts/setup-windows.sh            builds what is missing, then prints the prefix on stdout
#   bash scripts/setup-windows.sh --prefix   prints the prefix if the toolchain is complete, else exits 1;
#                                            installs and builds nothing (for scripts that only look)
#   SONVIRE_JOBS=N                           parallel compile jobs (default: the number of cores)
#
# Qt and the libraries do not depend on each other: Qt (its configure is mostly serial) builds beside the
# libraries' chain, so that a small machine keeps both of its cores busy.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${SONVIRE_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/sonvire-windows}
triplet=x86_64-w64-mingw32
jobs=${SONVIRE_JOBS:-$(nproc)}

# The native packages whose versions the cross build follows: native -dev package, Debian source package.
NATIVE=(qtbase5-dev libcurl4-openssl-dev libssl-dev libzip-dev libsodium-dev libtag1-dev zlib1g-dev)

log() { printf '[setup-windows] %s\n' "$*" >&2; }
die() { log "ERROR: $*"; exit 1; }

# "source-package=version" of each native package, one a line.
native_sources() {
  local p line
  for p in "${NATIVE[@]}"; do
    line=$(dpkg-query -W -f='${source:Package}=${source:Version}' "$p" 2>/dev/null) ||
      die "the native package $p is not installed (run scripts/setup.sh first)"
    echo "$line"
  done
}

# The prefix goes into shell wrappers, CMake files and the libraries' own configure scripts as it stands.
case $cache in
  *[\"\$\`\\\;]* | *$'\n'*)
    die "the cache folder \"$cache\" holds a character that the builds cannot take (\" \$ \` \\ ; or a line end): set SONVIRE_WIN_CACHE to another" ;;
esac

sources=$(native_sources)
key=$( { echo "$sources"; cat "${BASH_SOURCE[0]}"; } | sha256sum | cut -c1-16)
prefix=$cache/$key
# The compilers write src/... and toolchain/... for these folders' paths (__FILE__, debug information).
file_maps="-ffile-prefix-map=$cache/src/=src/ -ffile-prefix-map=$prefix/=toolchain/"

if [ "${1:-}" = "--prefix" ]; then
  [ -f "$prefix/.complete" ] || exit 1
  echo "$prefix"
  exit 0
fi
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$prefix/logs" "$prefix/.steps" "$cache/src"
# One build at a time per toolchain (a second run waits, then finds it complete).
exec 9>"$prefix/.lock"
flock -w 7200 9 || die "another setup-windows.sh has held $prefix/.lock for two hours"
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
log "toolchain: $prefix ($jobs jobs)"
started=$(date +%s)

# Runs one step: its output goes into its log; a failure names the step and shows the log's end.
step() {
  local name=$1; shift
  if [ -f "$prefix/.steps/$name" ]; then
    log "$name: done before"
    return
  fi
  local t0 t1 logfile=$prefix/logs/$name.log
  t0=$(date +%s)
  log "$name: started (log: $logfile)"
  # Not under "if": there, bash would ignore set -e inside the step.
  set +e
  ( set -euo pipefail; "$@" ) >"$logfile" 2>&1
  local rc=$?
  set -e
  if [ "$rc" -ne 0 ]; then
    tail -n 30 "$logfile" >&2
    die "step '$name' failed after $(( $(date +%s) - t0 )) s; see $logfile"
  fi
  t1=$(date +%s)
  echo "$(( t1 - t0 ))" >"$prefix/.steps/$name"
  log "$name: done in $(( t1 - t0 )) s"
}

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
apt_get() { DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 "$@"; }

step_packages() {
  local want=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
              wine64 xvfb xauth dpkg-dev cmake ninja-build make perl python3 pkg-config xz-utils
              autoconf automake libtool libutfcpp-dev)
  local missing=() p
  for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    apt_get update -qq
    apt_get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  "$triplet-g++-posix" -v 2>&1 | grep -q "Thread model: posix"
}

step_sources() {
  # The deb-src twin of the system's own Debian entries: deb822 in debian.sources (container images), or
  # one-line entries in sources.list (a machine set up by Debian's installer).
  local list=/etc/apt/sources.list.d/sonvire-deb-src.sources
  local lines=/etc/apt/sources.list.d/sonvire-deb-src.list
  if [ ! -f "$list" ] && [ ! -f "$lines" ]; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee "$list" >/dev/null
    elif grep -q '^deb ' /etc/apt/sources.list 2>/dev/null; then
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $SUDO tee "$lines" >/dev/null
    else
      echo "no Debian entries in /etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list"; exit 1
    fi
  fi
  apt_get update -qq
  local s name version
  for s in $sources; do
    name=${s%%=*}; version=${s#*=}
    if [ ! -f "$cache/src/$name-$version/.unpacked" ]; then
      rm -rf "$cache/src/$name-$version"
      mkdir -p "$cache/src/$name-$version"
      # The native version's own source, or when the archive has dropped it (a security update since), the
      # newest source of the same upstream version that the mirror holds, else the newest of all.
      local fetch="" candidate available upstream=${version%-*}
      available=$(apt-cache showsrc "$name" | sed -n 's/^Version: //p' | sort -uV)
      for candidate in "$version" $(grep -F "$upstream-" <<<"$available" | tac) $(tac <<<"$available"); do
        if (cd "$cache/src/$name-$version" && apt-get source -qq "$name=$candidate"); then
          fetch=$candidate
          break
        fi
        rm -rf "${cache:?}/src/$name-$version"/*
      done
      [ -n "$fetch" ] || { echo "no source of $name can be fetched"; exit 1; }
      [ "$fetch" = "$version" ] || echo "NOTE: no source of $name $version in the archive; using $fetch"
      echo "$fetch" >"$cache/src/$name-$version/.unpacked"
    fi
  done
}

# The unpacked source folder of a Debian source package.
srcdir() {
  local s dir
  for s in $sources; do
    if [ "${s%%=*}" = "$1" ]; then
      dir=$(find "$cache/src/${s%%=*}-${s#*=}" -mindepth 1 -maxdepth 1 -type d | head -n 1)
      if [ -n "$dir" ] && [ -d "$dir" ]; then
        echo "$dir"
        return
      fi
    fi
  done
  echo "no unpacked source of $1" >&2
  return 1
}

# A fresh build folder for one library.
fresh() { rm -rf "$prefix/build/$1"; mkdir -p "$prefix/build/$1"; echo "$prefix/build/$1"; }

# The linker orders a DLL's imports by the paths of the import libraries it read, so the toolchain's own
# (.../lib/libz.dll.a) came before or after mingw-w64's (/usr/x86_64-w64-mingw32/lib/libkernel32.a) as the
# cache's path sorts before or after /usr: a toolchain under /root and one under /work gave other DLLs. Every
# link reads the system's import and static libraries through links in the prefix (syslib/), so that all of
# them sit under it and their order is the same wherever the cache is: the builds' compilers are wrappers
# (wrap/) that add that folder to the linker's search, and cmake/mingw-w64.cmake names them for the program.
write_wrappers() {
  rm -rf "$prefix/syslib" "$prefix/wrap"
  mkdir -p "$prefix/syslib" "$prefix/wrap"
  local f tool
  # The compiler's own folder last: its libraries (libgcc, libstdc++) are the ones its driver takes first.
  for f in "/usr/$triplet/lib/"*.a "/usr/lib/gcc/$triplet/"*-posix/*.a; do
    ln -sfn "$f" "$prefix/syslib/"
  done
  for tool in gcc g++ gcc-posix g++-posix; do
    printf '#!/bin/sh\nexec /usr/bin/%s-%s "$@" -L"%s/syslib"\n' "$triplet" "$tool" "$prefix" \
      >"$prefix/wrap/$triplet-$tool"
    chmod 755 "$prefix/wrap/$triplet-$tool"
  done
}

# The libraries' own CMake builds cross-compile with this; cmake/mingw-w64.cmake includes it for the program.
write_toolchain() {
  cat >"$prefix/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $prefix/wrap/$triplet-gcc-posix)
set(CMAKE_CXX_COMPILER $prefix/wrap/$triplet-g++-posix)
set(CMAKE_RC_COMPILER $triplet-windres)
set(CMAKE_FIND_ROOT_PATH "$prefix" "$prefix/qt")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "$prefix/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
EOF
}

cmake_cross() {
  cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$prefix/toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=ON \
        -DCMAKE_C_FLAGS="$file_maps" -DCMAKE_CXX_FLAGS="$file_maps" "$@"
}

# A library with a CMake build: configured from its Debian source with the cross toolchain, built, installed.
cmake_library() {
  local name=$1; shift
  local src; src=$(srcdir "$name")
  local b; b=$(fresh "$name")
  cmake_cross -S "$src" -B "$b" "$@"
  cmake --build "$b" -j"$jobs"
  cmake --install "$b"
}

step_zlib() {
  # Debian's source lacks zlib's Windows makefiles: one DLL from its sources, as they would make it.
  local src; src=$(srcdir zlib)
  local b; b=$(fresh zlib)
  local f objs=()
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees \
           uncompr zutil; do
    # shellcheck disable=SC2086 # the maps are separate words
    "$triplet-gcc-posix" -O2 -Wall $file_maps -c "$src/$f.c" -o "$b/$f.o"
    objs+=("$f.o")
  done
  mkdir -p "$prefix/bin" "$prefix/lib/pkgconfig" "$prefix/include"
  # Linked by its bare name: the linker derives a DLL's image base from its output name as given.
  (cd "$b" && "$triplet-gcc-posix" -shared -o zlib1.dll "${objs[@]}" -Wl,--out-implib,libz.dll.a)
  cp "$b/zlib1.dll" "$prefix/bin/"
  cp "$b/libz.dll.a" "$prefix/lib/"
  cp "$src/zlib.h" "$src/zconf.h" "$prefix/include/"
  local version; version=$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$src/zlib.h")
  printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: zlib\nDescription: zlib\nVersion: %s\nLibs: -L${libdir} -lz\nCflags: -I${includedir}\n' \
    "$prefix" "$version" >"$prefix/lib/pkgconfig/zlib.pc"
}

step_openssl() {
  local src; src=$(srcdir openssl)
  local b; b=$(fresh openssl)
  # No file maps: its build names the sources relative to its build folder already, and the flags it is given
  # are written into libcrypto (OpenSSL_version's "compiler:"). Its "built on:" date is SOURCE_DATE_EPOCH.
  (cd "$b" && perl "$src/Configure" mingw64 --cross-compile-prefix="$triplet-" --prefix="$prefix" --libdir=lib \
                   shared no-tests)
  # The folders where the DLLs look for openssl.cnf, engines and modules are Windows paths that only an
  # administrator can write to (OpenSSL's own defaults on 64-bit Windows). From --prefix they would be paths
  # of this machine, which a user could create on the program's drive and so hand OpenSSL a configuration of
  # their own. Configure takes no Windows path, so the build is given them (the install keeps the prefix).
  # Only the two DLLs, with their import libraries, headers and pkg-config files: libcurl and the program link
  # nothing else. OpenSSL's own targets would also build its static libraries (every source compiled a second
  # time), the openssl program, the engines and the legacy provider, half of its compiles, none of them linked
  # or shipped. LIBS names the static helper libraries that the DLLs are linked from; no static library is
  # installed (INSTALL_LIBS).
  local only=(LIBS="providers/libcommon.a providers/libdefault.a" INSTALL_LIBS=)
  make -C "$b" -j"$jobs" "${only[@]}" build_libs OPENSSLDIR="C:/Program Files/Common Files/SSL" \
       ENGINESDIR="C:/Program Files/OpenSSL/lib/engines-3" MODULESDIR="C:/Program Files/OpenSSL/lib/ossl-modules"
  make -C "$b" "${only[@]}" install_dev
  strings "$prefix/bin/libcrypto-3-x64.dll" | grep -F 'OPENSSLDIR: "C:/Program Files/Common Files/SSL"' >/dev/null
  test -f "$prefix/bin/libssl-3-x64.dll"
}

# With OpenSSL, not Schannel: curl's Schannel checks an authority file's server names against DNS names only,
# so it refuses every server addressed by IP (the test stand-ins on 127.0.0.1); OpenSSL also keeps one TLS
# path on every system. No built-in bundle: the HTTP client trusts Windows' root store itself.
step_curl() {
  cmake_library curl -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$prefix" -DCURL_CA_BUNDLE=none \
    -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF -DCURL_WINDOWS_SSPI=OFF \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_DISABLE_LDAP=ON -DCURL_USE_LIBSSH2=OFF \
    -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DENABLE_UNICODE=ON -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DENABLE_MANUAL=OFF
  test -f "$prefix/bin/libcurl.dll"
}

step_libzip() {
  cmake_library libzip -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=ON \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  test -f "$prefix/bin/libzip.dll"
}

step_libsodium() {
  local src; src=$(srcdir libsodium)
  local b; b=$(fresh libsodium)
  # Debian's source has no generated configure script.
  cp -a "$src/." "$b/"
  (cd "$b" && autoreconf -fi)
  # No stack protector: with mingw it would pull in libssp-0.dll.
  (cd "$b" && ./configure --host="$triplet" --prefix="$prefix" --disable-static --enable-shared \
                               --disable-ssp --disable-dependency-tracking)
  make -C "$b" -j"$jobs"
  make -C "$b" install
  test -f "$prefix/bin/libsodium-23.dll"
}

step_taglib() {
  # Debian's source takes utf8cpp from its own header package.
  cmake_library taglib -DWITH_ZLIB=ON -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_BINDINGS=OFF \
    -DZLIB_ROOT="$prefix" -DCMAKE_CXX_FLAGS="$file_maps -isystem /usr/include/utf8cpp"
  test -f "$prefix/bin/libtag.dll"
}

step_qt_configure() {
  local src; src=$(srcdir qtbase-opensource-src)
  local b; b=$(fresh qtbase)
  # Debian's source lacks wintab.h, hence no tablet events. Qt's own libjpeg builds the JPEG image plugin,
  # which judges a downloaded cover by decoding it. Only the modules the program and its tests use (Core,
  # Gui, Widgets, Test): no Network (the program speaks HTTP through libcurl), Sql, Xml, Concurrent or
  # PrintSupport, nor the Direct2D platform plugin (the program ships the windows one); and none of the
  # widgets, document writers and readers, image formats and tools that neither uses (the graphics view,
  # MDI, calendar and date editors, dock widgets, wizards, colour and font dialogs, undo, PDF, ODF, Markdown,
  # movies, GIF, Vulkan). configure's own build of qmake takes every job.
  (cd "$b" && MAKEFLAGS="-j$jobs" "$src/configure" -prefix "$prefix/qt" -opensource -confirm-license -release \
     -shared -xplatform win32-g++ -device-option CROSS_COMPILE="$triplet-" \
     -nomake examples -nomake tests -no-opengl -no-dbus -no-icu -no-feature-tabletevent \
     -no-feature-network -no-feature-sql -no-feature-xml -no-feature-concurrent -no-feature-printer \
     -no-feature-direct2d -no-feature-graphicsview -no-feature-mdiarea -no-feature-calendarwidget \
     -no-feature-datetimeedit -no-feature-dockwidget -no-feature-toolbox -no-feature-dial -no-feature-lcdnumber \
     -no-feature-splashscreen -no-feature-wizard -no-feature-colordialog -no-feature-fontdialog \
     -no-feature-fontcombobox -no-feature-keysequenceedit -no-feature-undocommand -no-feature-undostack \
     -no-feature-undogroup -no-feature-undoview -no-feature-columnview -no-feature-datawidgetmapper \
     -no-feature-commandlinkbutton -no-feature-syntaxhighlighter -no-feature-textodfwriter -no-feature-pdf \
     -no-feature-textmarkdownreader -no-feature-textmarkdownwriter -no-feature-movie -no-feature-gif \
     -no-feature-vkgen \
     -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre -no-fontconfig -no-openssl \
     -platform linux-g++ "QMAKE_CFLAGS+=$file_maps" "QMAKE_CXXFLAGS+=$file_maps")
}

step_qt_build() {
  make -C "$prefix/build/qtbase" -j"$jobs"
}

step_qt_install() {
  local b=$prefix/build/qtbase
  make -C "$b" -j"$jobs" install
  # Plugins the program ships: they must be in the installed tree, not only in the build tree.
  local plugin
  for plugin in platforms/qwindows.dll imageformats/qico.dll imageformats/qjpeg.dll; do
    if [ ! -f "$prefix/qt/plugins/$plugin" ]; then
      echo "$plugin was not installed; copying it from the build tree"
      mkdir -p "$prefix/qt/plugins/$(dirname "$plugin")"
      cp "$b/plugins/$plugin" "$prefix/qt/plugins/$plugin"
    fi
    test -f "$prefix/qt/plugins/$plugin"
  done
  local dll
  for dll in Qt5Core Qt5Gui Qt5Widgets Qt5Test; do
    test -f "$prefix/qt/bin/$dll.dll"
  done
  # Qt's CMake files name the host tools with the target's suffix (moc.exe): point those names at the tools.
  local tool
  for tool in moc uic rcc qmake; do
    [ -e "$prefix/qt/bin/$tool.exe" ] || ln -s "$tool" "$prefix/qt/bin/$tool.exe"
  done
  "$prefix/qt/bin/moc" -v
}

step packages step_packages
write_wrappers
export PATH="$prefix/wrap:$PATH"
write_toolchain
step sources step_sources
# Every time stamp of the builds (the linker's, OpenSSL's build date, rcc's file times): the newest changelog
# date of the sources, whatever the caller's SOURCE_DATE_EPOCH; the C locale for every order a build sorts.
newest=0
for s in $sources; do
  t=$(dpkg-parsechangelog -l "$(srcdir "${s%%=*}")/debian/changelog" -S Timestamp)
  [ "$t" -le "$newest" ] || newest=$t
done
export SOURCE_DATE_EPOCH=$newest LC_ALL=C
log "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH ($(date -u -d "@$SOURCE_DATE_EPOCH" '+%F %T UTC'))"
# Ends a process and every process below it.
kill_tree() {
  local child
  for child in $(pgrep -P "$1" 2>/dev/null); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
# Qt beside the libraries; a failure of the libraries ends Qt's build too.
(
  step qt-configure step_qt_configure
  step qt-build step_qt_build
  step qt-install step_qt_install
) &
qt_pid=$!
libraries_status=0
(
  step zlib step_zlib
  step openssl step_openssl
  step curl step_curl
  step libzip step_libzip
  step libsodium step_libsodium
  step taglib step_taglib
) || libraries_status=$?
if [ "$libraries_status" -ne 0 ]; then
  kill_tree "$qt_pid"
  wait "$qt_pid" 2>/dev/null || true
  exit "$libraries_status"
fi
wait "$qt_pid" || exit $?

rm -rf "$prefix/build"
for s in $sources; do
  echo "${s%%=*} $(cat "$cache/src/${s%%=*}-${s#*=}/.unpacked")" # the version built
done >"$prefix/versions"
touch "$prefix/.complete"
log "toolchain complete in $(( $(date +%s) - started )) s: $prefix"
echo "$prefix"
