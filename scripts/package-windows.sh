#!/usr/bin/env bash
# `make package-windows`: what a Windows user downloads, the window and the
# command line ready to run. Cross-builds brennwerk.exe and brennwerk-cli.exe
# for 64-bit Windows (mingw-w64, and for the window a static Qt built from
# Debian's source by scripts/build-qt-windows.sh; everything linked
# statically: no DLLs beside them) and packs them with targets.cfi,
# chipregs.cfi, families.cfi, the README for Windows users and the licences:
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
source "$SRC/scripts/windows-build.sh"
win_qt

# A build folder that `make test-windows` configured is used as it is;
# otherwise only the programs are configured, without the tests.
if [ "$(win_toolchain_of "$WIN")" != "$WIN_QT/lib/cmake/Qt6/qt.toolchain.cmake" ]; then
    win_configure "$WIN" -DBRENNWERK_TESTS=OFF
fi
cmake --build "$WIN" -j "$JOBS" --target brennwerk-cli brennwerk

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$WIN/CMakeCache.txt")
[ -n "$version" ] || { echo "package-windows: no project version in $WIN/CMakeCache.txt" >&2; exit 1; }
name=brennwerk-$version-windows-x64
stage=$WIN/zip
rm -rf "$stage"
mkdir -p "$stage/brennwerk-$version"
dir=$stage/brennwerk-$version

# Only DLLs that are part of Windows (10 and later, as Qt 6 needs): the
# archive is the whole program.
WINDOWS_DLLS=" advapi32 api-ms-win-core-synch-l1-2-0 api-ms-win-core-winrt-l1-1-0
  api-ms-win-core-winrt-string-l1-1-0 authz comdlg32 d3d11 d3d9 dwmapi dwrite dxgi gdi32 imm32
  kernel32 msvcrt netapi32 ole32 oleaut32 shcore shell32 shlwapi user32 userenv uxtheme version
  winmm ws2_32 wtsapi32 "
for exe in brennwerk-cli brennwerk; do
    x86_64-w64-mingw32-strip -o "$dir/$exe.exe" "$WIN/$exe.exe"
    dlls=$(x86_64-w64-mingw32-objdump -p "$dir/$exe.exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
    for dll in $dlls; do
        case "$WINDOWS_DLLS" in
            *[[:space:]]"${dll%.dll}"[[:space:]]*) ;;
            *) echo "package-windows: $exe.exe needs $dll, which Windows does not bring" >&2; exit 1 ;;
        esac
    done
done

crlf() { sed 's/\r$//; s/$/\r/' "$1" >"$2"; }
cp "$SRC/data/targets.cfi" "$dir/targets.cfi"
cp "$SRC/data/chipregs.cfi" "$dir/chipregs.cfi"
cp "$SRC/data/families.cfi" "$dir/families.cfi"
sed "s/@VERSION@/$version/g" "$SRC/packaging/windows/README.txt" >"$stage/readme"
crlf "$stage/readme" "$dir/README.txt"
# Brennwerk's licence first, then what the programs contain of others': the
# notices, Qt's third-party code, and the texts of the LGPL and the GPL 3
# under which the window links Qt.
licences=$WIN_QT/licenses
{
    cat "$SRC/LICENSE"
    echo
    qt_source=$(sed -n 's/^source qt6-base //p' "$WIN_QT/brennwerk-qt.txt")
    qt_version=${qt_source%%+*}
    sed "s/@QT_SOURCE@/$qt_source/; s/@QT_VERSION@/$qt_version/" "$SRC/packaging/windows/THIRD-PARTY.txt"
    for part in "Third-party code in Qt|THIRD-PARTY-Qt.txt" \
        "GNU Lesser General Public License, version 3|LGPL-3.0-only.txt" \
        "GNU General Public License, version 3|GPL-3.0-only.txt"; do
        title=${part%|*}
        echo
        echo
        echo "$title"
        echo "$title" | sed 's/./=/g'
        echo
        cat "$licences/${part#*|}"
    done
} >"$stage/licence"
crlf "$stage/licence" "$dir/LICENSE.txt"
rm "$stage/licence" "$stage/readme"

rm -f "$WIN/$name.zip"
(cd "$stage" && cmake -E tar cf "$WIN/$name.zip" --format=zip "brennwerk-$version")
echo "package-windows: $WIN/$name.zip"
