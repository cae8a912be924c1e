#!/usr/bin/env bash
# `make package-windows`: what a Windows user downloads today, the command
# line ready to run. Cross-builds brennwerk-cli.exe for 64-bit Windows
# (mingw-w64, linked statically: no DLLs beside it) and packs it with
# targets.cfi, chipregs.cfi, the README and the licence into
#   BUILD_WIN/brennwerk-<version>-windows-x64.zip   (one folder inside)
# Text files get CR LF line ends, for Notepad.
#   scripts/package-windows.sh [BUILD_WIN]   (build-win)
set -euo pipefail
SRC="$(cd "$(dirname "$0")/.." && pwd)"
WIN="${1:-build-win}"
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
mkdir -p "$WIN"
WIN="$(cd "$WIN" && pwd)"

bash "$SRC/scripts/install-deps.sh" windows

# A build folder that `make test-windows` configured is used as it is;
# otherwise only the program is configured, without the tests.
if [ ! -f "$WIN/CMakeCache.txt" ]; then
    LAUNCHER=()
    if command -v ccache >/dev/null; then LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
    cmake -S "$SRC" -B "$WIN" -DCMAKE_TOOLCHAIN_FILE="$SRC/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DBRENNWERK_GUI=OFF -DBRENNWERK_BENCH=OFF \
        -DBRENNWERK_TESTS=OFF -DBRENNWERK_WERROR=ON "${LAUNCHER[@]}" >/dev/null
fi
cmake --build "$WIN" -j "$JOBS" --target brennwerk-cli

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$WIN/CMakeCache.txt")
[ -n "$version" ] || { echo "package-windows: no project version in $WIN/CMakeCache.txt" >&2; exit 1; }
name=brennwerk-$version-windows-x64
stage=$WIN/zip
rm -rf "$stage"
mkdir -p "$stage/brennwerk-$version"
dir=$stage/brennwerk-$version

x86_64-w64-mingw32-strip -o "$dir/brennwerk-cli.exe" "$WIN/brennwerk-cli.exe"
# Only Windows' own DLLs: the archive is the whole program.
dlls=$(x86_64-w64-mingw32-objdump -p "$dir/brennwerk-cli.exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
for dll in $dlls; do
    case "$dll" in
        kernel32.dll | msvcrt.dll | ws2_32.dll | user32.dll | winmm.dll | advapi32.dll) ;;
        *) echo "package-windows: brennwerk-cli.exe needs $dll, which Windows does not bring" >&2; exit 1 ;;
    esac
done
crlf() { sed 's/\r$//; s/$/\r/' "$1" >"$2"; }
cp "$SRC/data/targets.cfi" "$dir/targets.cfi"
cp "$SRC/data/chipregs.cfi" "$dir/chipregs.cfi"
cp "$SRC/data/families.cfi" "$dir/families.cfi"
crlf "$SRC/README.md" "$dir/README.md"
{ cat "$SRC/LICENSE"; echo; cat "$SRC/packaging/windows/THIRD-PARTY.txt"; } >"$stage/licence"
crlf "$stage/licence" "$dir/LICENSE.txt"
rm "$stage/licence"

rm -f "$WIN/$name.zip"
(cd "$stage" && cmake -E tar cf "$WIN/$name.zip" --format=zip "brennwerk-$version")
echo "package-windows: $WIN/$name.zip"
