#!/usr/bin/env bash
# scripts/run.sh (the run behind `make run`) against a stand-in window that
# records what it was given: which firmware file it gets for a table of
# configurations (CR LF lines, as the window writes them), that the port
# line is set to COM 1 and the rest kept, and that Qt gets a private
# runtime folder when the environment has none.
# Usage: test_run_script.sh SOURCE_FOLDER
set -euo pipefail

src=${1:?usage: test_run_script.sh SOURCE_FOLDER}
sample=$src/data/sample/blink-f103.hex
t=$(mktemp -d "${TMPDIR:-/tmp}/bw-run-XXXXXX")
trap 'rm -rf "$t"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

build=$t/build
mkdir -p "$build"
# The stand-in window: its arguments and its runtime folder (with owner and
# mode) into files beside it. No brennwerk-sim: the run goes on without it.
cat >"$build/brennwerk" <<'STANDIN'
#!/usr/bin/env bash
here=$(dirname "$0")
printf '%s\n' "$@" >"$here/args"
d=${XDG_RUNTIME_DIR:-}
if [ -n "$d" ] && [ -d "$d" ]; then
    echo "$d $(stat -c '%u %a' "$d")" >"$here/runtime"
else
    echo "${d:-unset} missing" >"$here/runtime"
fi
STANDIN
chmod +x "$build/brennwerk"

run() {  # run [env ...]: scripts/run.sh on the fake build folder
    rm -f "$build/args" "$build/runtime"
    env "$@" QT_QPA_PLATFORM=offscreen bash "$src/scripts/run.sh" "$build" >"$t/log" 2>&1 ||
        { cat "$t/log" >&2; fail "run.sh failed"; }
    [ -f "$build/args" ] || { cat "$t/log" >&2; fail "the window was not started"; }
}
crlf() { printf '%s\r\n' "$@"; }
trim() { local v=$1; v=${v#"${v%%[! ]*}"}; printf '%s' "${v%"${v##*[! ]}"}"; }

# --- which firmware the window gets ----------------------------------------------
# case | default.cfp lines (;-separated) | other.cfp lines, or "-" for none | expected
# @HEX@ is an empty HEX line as the window writes it ("HEX" and five blanks),
# @BLANKS@ one with blanks after the keyword's columns.
other=$build/other.cfp
expand() {
    local v=${1//@OTHER@/$other}
    v=${v//@HEX@/HEX     }
    printf '%s' "${v//@BLANKS@/HEX          }"
}
while IFS='|' read -r name cfg oth want; do
    [ -n "$name" ] || continue
    name=$(trim "$name") cfg=$(trim "$cfg") oth=$(trim "$oth") want=$(trim "$want")
    rm -f "$build/default.cfp" "$other"
    if [ "$cfg" != "-" ]; then
        IFS=';' read -r -a lines <<<"$(expand "$cfg")"
        crlf "${lines[@]}" >"$build/default.cfp"
    fi
    if [ "$oth" != "-" ]; then
        IFS=';' read -r -a lines <<<"$(expand "$oth")"
        crlf "${lines[@]}" >"$other"
    fi
    run
    got=$(cat "$build/args")
    case "$want" in
        sample) [ "$got" = "$sample" ] || fail "$name: the window got '$got', not the sample" ;;
        none) [ -z "$got" ] || fail "$name: the window got '$got', expected no argument" ;;
        *) fail "$name: bad case" ;;
    esac
done <<'CASES'
first start, no default.cfp           | -                                            | -                        | sample
empty HEX line                        | COM     1;@HEX@;BAUD    28800                | -                        | sample
HEX line of blanks                    | @BLANKS@;COM     1                           | -                        | sample
a firmware named                      | HEX     /fw/a.hex;COM     1                  | -                        | none
a firmware named, then an empty line  | HEX     /fw/a.hex;@HEX@                      | -                        | sample
the other file names one              | INI     @OTHER@;@HEX@                        | HEX     /fw/b.hex        | none
the other file has no HEX line        | INI     @OTHER@;HEX     /fw/a.hex            | BAUD    28800            | none
the other file empties it             | INI     @OTHER@;HEX     /fw/a.hex            | @HEX@                    | sample
INI names a missing file              | INI     /nowhere/x.cfp;@HEX@                 | -                        | sample
CASES

# --- the port line: COM 1, CR LF and the rest kept -------------------------------------
crlf "COMSCAN 1" "COM     7" "HEX     /fw/a.hex" "INI     $other" >"$build/default.cfp"
crlf "COM     12" "LABER   9600" >"$other"
run
[ "$(cat "$build/default.cfp")" = "$(crlf "COMSCAN 1" "COM     1" "HEX     /fw/a.hex" "INI     $other")" ] ||
    fail "default.cfp after the run: $(od -c "$build/default.cfp")"
[ "$(cat "$other")" = "$(crlf "COM     1" "LABER   9600")" ] ||
    fail "other.cfp after the run: $(od -c "$other")"

# --- Qt's runtime folder --------------------------------------------------------------
rm -f "$build/default.cfp" "$other"
uid=$(id -u)
if [ -d "/run/user/$uid" ] && [ -O "/run/user/$uid" ]; then
    expected="/run/user/$uid"
    run -u XDG_RUNTIME_DIR
    [ "$(cut -d' ' -f1 "$build/runtime")" = "$expected" ] || fail "runtime folder: $(cat "$build/runtime")"
else
    run -u XDG_RUNTIME_DIR
    read -r dir owner mode <"$build/runtime"
    [ "$owner" = "$uid" ] && [ "$mode" = 700 ] || fail "runtime folder: $(cat "$build/runtime")"
    [ ! -e "$dir" ] || fail "runtime folder $dir left behind"
fi
grep -q XDG_RUNTIME_DIR "$t/log" && fail "the run warns about XDG_RUNTIME_DIR: $(cat "$t/log")"
mkdir -m 700 "$t/own"
run XDG_RUNTIME_DIR="$t/own"
[ "$(cut -d' ' -f1 "$build/runtime")" = "$t/own" ] || fail "a given runtime folder was replaced"
[ -d "$t/own" ] || fail "a given runtime folder was removed"
echo "run.sh: firmware choice, port line and runtime folder good"
