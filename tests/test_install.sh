#!/usr/bin/env bash
# An installed Brennwerk: install into a scratch prefix, then run the command
# line and the window (offscreen) from there as a user who cannot write the
# program's folder. The settings must land in the user's folder and nothing
# may appear next to the executables; a portable copy keeps its settings
# next to itself. Usage: test_install.sh BUILD_FOLDER
set -euo pipefail

build=${1:?usage: test_install.sh BUILD_FOLDER}
# In /tmp itself: the other user must be able to reach it.
t=$(mktemp -d /tmp/bw-install-XXXXXX)
trap 'chmod -R u+w "$t"; rm -rf "$t"' EXIT
chmod 755 "$t"
fail() { echo "FAIL: $*" >&2; exit 1; }
expect_in() {  # expect_in TEXT WHAT FILE|-
    grep -qF -- "$1" "$3" || { echo "--- $2:" >&2; cat "$3" >&2; fail "$2 lacks: $1"; }
}

cmake --install "$build" --prefix "$t/usr" >/dev/null
bin=$t/usr/bin
share=$t/usr/share
window=no
[ -x "$bin/brennwerk" ] && window=yes

# --- what lands where ---------------------------------------------------------
for f in "$bin/brennwerk-cli" "$share/brennwerk/targets.cfi" "$share/brennwerk/chipregs.cfi" \
         "$share/brennwerk/families.cfi" \
         "$share/brennwerk/sample/blink-f103.hex" "$share/brennwerk/sample/blink-f103.bin" \
         "$share/man/man1/brennwerk-cli.1.gz" "$share/doc/brennwerk/copyright" \
         "$share/bash-completion/completions/brennwerk-cli"; do
    [ -f "$f" ] || fail "not installed: ${f#"$t"/}"
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ "$("$bin/brennwerk-cli" --version)" = "brennwerk-cli $version" ] || fail "brennwerk-cli --version: $("$bin/brennwerk-cli" --version)"
# Every manual page renders without a complaint from groff.
if command -v man >/dev/null; then
    for page in "$share"/man/man1/*.1.gz; do
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "${page##*/}: $warnings"
    done
fi
if [ $window = yes ]; then
    desktop=$share/applications/brennwerk.desktop
    icon=$share/icons/hicolor/scalable/apps/brennwerk.svg
    [ -f "$desktop" ] && [ -f "$icon" ] || fail "menu entry or icon not installed"
    grep -qx 'Exec=brennwerk %f' "$desktop" || fail "menu entry does not start brennwerk"
    grep -qx 'Icon=brennwerk' "$desktop" || fail "menu entry names another icon"
    # Every type the menu entry opens is one the installed MIME package defines.
    mime=$share/mime/packages/brennwerk.xml
    [ -f "$mime" ] || fail "the firmware types are not installed"
    for type in $(sed -n 's/^MimeType=//p' "$desktop" | tr ';' ' '); do
        grep -q "<mime-type type=\"$type\">" "$mime" || fail "the menu entry opens $type, which no package defines"
    done
    if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop"; fi
    if command -v rsvg-convert >/dev/null; then
        rsvg-convert -w 48 -h 48 "$icon" -o "$t/icon.png"
        [ -s "$t/icon.png" ] || fail "icon does not render"
    fi
fi

# --- who runs it ------------------------------------------------------------------
# Root writes anywhere, so as root the program runs as user nobody; anyone
# else runs it with the program's folder made read-only.
home=$t/home
mkdir -p "$home"
if [ "$(id -u)" = 0 ]; then
    if ! setpriv --reuid=nobody --regid=nogroup --clear-groups -- true 2>/dev/null; then
        echo "skipped: cannot run as user nobody here"
        exit 77
    fi
    chown nobody:nogroup "$home"
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
    # A serial device of group dialout, as COM 1 of the installed program.
    if getent group dialout >/dev/null; then
        : >"$t/ttyFAKE"
        chown root:dialout "$t/ttyFAKE"
        chmod 660 "$t/ttyFAKE"
        mkdir "$bin/ports"
        ln -s "$t/ttyFAKE" "$bin/ports/COM1"
    fi
else
    chmod -R a-w "$bin"
    as_user=()
fi
before=$(cd "$bin" && find . | sort)

# Qt's runtime folder, private to the user who runs the window: without one
# it makes its own in the temporary folder and leaves it there.
runtime=$t/runtime
mkdir -m 700 "$runtime"
[ "$(id -u)" = 0 ] && chown nobody:nogroup "$runtime"
user_env=(env -u XDG_CONFIG_HOME HOME="$home" XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen)
cfp=$home/.config/brennwerk/default.cfp

# Starts the window, waits until its settings file FILE exists, closes it the
# way a logout does and checks that it ended well.
run_window() {  # run_window FILE COMMAND...
    local file=$1 pid waited=0
    shift
    "$@" >"$t/window.log" 2>&1 &
    pid=$!
    until [ -f "$file" ]; do
        kill -0 "$pid" 2>/dev/null || { cat "$t/window.log" >&2; fail "window ended early"; }
        [ $waited -lt 600 ] || { kill -KILL "$pid"; fail "window wrote no $file"; }
        sleep 0.1
        waited=$((waited + 1))
    done
    sleep 0.5
    kill -TERM "$pid"
    wait "$pid" || { cat "$t/window.log" >&2; fail "window ended with $?"; }
}

# --- the installed command line ---------------------------------------------------
"${user_env[@]}" "${as_user[@]}" "$bin/brennwerk-cli" --help >"$t/help.txt"
expect_in "usage: brennwerk-cli" "--help" "$t/help.txt"

"${user_env[@]}" "${as_user[@]}" "$bin/brennwerk-cli" open >"$t/out.txt" 2>"$t/err.txt" || true
expect_in "Konfiguration: $cfp (fehlt, Startwerte)" "cli open" "$t/out.txt"
if [ -L "$bin/ports/COM1" ]; then
    expect_in "Gruppe dialout" "cli open, stderr" "$t/err.txt"
    [ "$(grep -c . "$t/err.txt")" = 1 ] || fail "the group hint is not one line"
fi

"${user_env[@]}" XDG_CONFIG_HOME="$t/xdg" "${as_user[@]}" "$bin/brennwerk-cli" open >"$t/out.txt" 2>/dev/null || true
expect_in "Konfiguration: $t/xdg/brennwerk/default.cfp (fehlt" "cli open with XDG_CONFIG_HOME" "$t/out.txt"

# --- the installed window ------------------------------------------------------------
if [ $window = yes ]; then
    run_window "$cfp" "${user_env[@]}" "${as_user[@]}" "$bin/brennwerk"
    expect_in "INI     $cfp" "the user's default.cfp" "$cfp"
    expect_in "BAUD    28800" "the user's default.cfp" "$cfp"
    # The command line now reads the file the window wrote.
    "${user_env[@]}" "${as_user[@]}" "$bin/brennwerk-cli" open >"$t/out.txt" 2>/dev/null || true
    expect_in "Konfiguration: $cfp" "cli open after the window" "$t/out.txt"
    grep -qF "(fehlt" "$t/out.txt" && fail "cli does not see the window's settings"
fi
after=$(cd "$bin" && find . | sort)
[ "$before" = "$after" ] || fail "written next to the installed program: $(diff <(echo "$before") <(echo "$after") | grep '^>')"

# --- a portable copy writes next to itself -------------------------------------------
portable=$t/portable
home2=$t/home2
mkdir -p "$portable" "$home2"
cp "$bin/brennwerk-cli" "$portable/"
mkdir -m 700 "$t/runtime2"
portable_env=(env -u XDG_CONFIG_HOME HOME="$home2" XDG_RUNTIME_DIR="$t/runtime2" QT_QPA_PLATFORM=offscreen)
"${portable_env[@]}" "$portable/brennwerk-cli" open >"$t/out.txt" 2>/dev/null || true
expect_in "Konfiguration: $portable/default.cfp (fehlt" "portable cli open" "$t/out.txt"
if [ $window = yes ]; then
    cp "$bin/brennwerk" "$portable/"
    run_window "$portable/default.cfp" "${portable_env[@]}" "$portable/brennwerk"
    expect_in "INI     $portable/default.cfp" "portable default.cfp" "$portable/default.cfp"
fi
[ -z "$(ls -A "$home2")" ] || fail "a portable copy wrote into the user's folder"

echo "install test passed ($(id -un), window: $window)"
