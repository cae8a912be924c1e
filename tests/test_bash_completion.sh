#!/usr/bin/env bash
# brennwerk-cli's bash completion (packaging/bash-completion/brennwerk-cli):
# for a table of command lines, the words it offers, in a folder holding
# firmware files and others; and against what the program defines (its
# hidden --list-interface): every command, every option before and after
# each command, the values skipped, the words an argument allows.
# Usage: test_bash_completion.sh SOURCE_FOLDER BUILD_FOLDER
set -uo pipefail

src=${1:?usage: test_bash_completion.sh SOURCE_FOLDER BUILD_FOLDER}
build=$(cd "${2:?usage: test_bash_completion.sh SOURCE_FOLDER BUILD_FOLDER}" && pwd)
if [ ! -f /usr/share/bash-completion/bash_completion ]; then
    echo "skipped: bash-completion is not installed"
    exit 77
fi
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
source "$src/packaging/bash-completion/brennwerk-cli"

t=$(mktemp -d "${TMPDIR:-/tmp}/bw-completion-XXXXXX")
trap 'rm -rf "$t"' EXIT
cd "$t" || exit 1
touch a.hex B.S19 c.bin d.txt conf.cfp e.elf
failed=0

# complete LINE: the words offered for the line's last word, sorted, one line
complete_line() {
    local line=$1
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _brennwerk_cli brennwerk-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}

# command line, with @ for a new, still empty word | the words offered
while IFS='|' read -r line expected; do
    [ -n "$line" ] || continue
    line=$(sed 's/ *$//; s/@$//' <<<"$line")
    expected=$(sed 's/^ *//; s/ *$//' <<<"$expected")
    got=$(complete_line "$line")
    if [ "$got" != "$expected" ]; then
        echo "FAIL: '$line' offers '$got', expected '$expected'" >&2
        failed=1
    fi
done <<'CASES'
brennwerk-cli @                 | auto blank check erase go info open options ports program protect read terminal unprotect verify
brennwerk-cli pro               | program protect
brennwerk-cli un                | unprotect
brennwerk-cli --port 3 --quiet au | auto
brennwerk-cli program @         | B.S19 a.hex c.bin e.elf
brennwerk-cli --cfg x.cfp verify @| B.S19 a.hex c.bin e.elf
brennwerk-cli program a.hex @   |
brennwerk-cli program --address 08004000 @| B.S19 a.hex c.bin e.elf
brennwerk-cli read @            | B.S19 a.hex c.bin conf.cfp d.txt e.elf
brennwerk-cli read --address 20000000 --length 100 @| B.S19 a.hex c.bin conf.cfp d.txt e.elf
brennwerk-cli auto a.hex --no   | --no-verify
brennwerk-cli auto --protect @  | read
brennwerk-cli auto --erase-used-pages @| B.S19 a.hex c.bin e.elf
brennwerk-cli erase --erase-used-pages @| B.S19 a.hex c.bin e.elf
brennwerk-cli erase --erase-used-pages a.hex @| 0 1 2 3
brennwerk-cli --ver             | --version
brennwerk-cli --qu              | --quiet
brennwerk-cli -q @              | auto blank check erase go info open options ports program protect read terminal unprotect verify
brennwerk-cli --reset @         | 0 1 2 3 4
brennwerk-cli --progress l      | lines
brennwerk-cli --cfg @           | conf.cfp
brennwerk-cli erase @           | 0 1 2 3
brennwerk-cli terminal --se     | --seconds --serial-at --serial-file --serial-overwrite
brennwerk-cli check @           | B.S19 a.hex c.bin e.elf
brennwerk-cli --rep             | --repeat
brennwerk-cli --ret             | --retries
brennwerk-cli --retries 2 ver   | verify
brennwerk-cli verify --c        | --cfg --crc
brennwerk-cli --serial-f        | --serial-file
brennwerk-cli --serial-file @   | B.S19 a.hex c.bin conf.cfp d.txt e.elf
brennwerk-cli --log @           | B.S19 a.hex c.bin conf.cfp d.txt e.elf
brennwerk-cli --serial-at @     |
brennwerk-cli --serial-at 0800FFFC --log x au| auto
brennwerk-cli --serial-at 0800FFFC --log x auto @| B.S19 a.hex c.bin e.elf
brennwerk-cli protect @         | read write
brennwerk-cli protect write @   | all
brennwerk-cli protect read @    |
brennwerk-cli unprotect @       | read write
brennwerk-cli options @         | read write
brennwerk-cli --enter rts=1,dtr=1,dtr=0 go @|
CASES

# Against the program's own listing: "global NAME [TYPE] [{WORDS}]",
# "command NAME", "COMMAND NAME [TYPE] [{WORDS}]", "COMMAND positional ARG [{WORDS}]".
listing=$("$build/brennwerk-cli" --list-interface) || {
    echo "FAIL: brennwerk-cli --list-interface" >&2
    exit 1
}
sorted() { tr ' ' '\n' | sed '/^$/d' | LC_ALL=C sort -u | tr '\n' ' ' | sed 's/ $//'; }
expect() {
    local line=$1 want=$2 got
    got=$(complete_line "$line" | sorted)
    want=$(sorted <<<"$want")
    if [ "$got" != "$want" ]; then
        echo "FAIL: '$line' offers '$got', the program defines '$want'" >&2
        failed=1
    fi
}
words_of() { sed -n 's/.*{\(.*\)}.*/\1/p' <<<"$1" | tr ',' ' '; }

commands=$(awk '$1 == "command" { print $2 }' <<<"$listing")
globals=$(awk '$1 == "global" { print $2 }' <<<"$listing")
expect "brennwerk-cli " "$commands"
expect "brennwerk-cli -" "$globals"
for c in $commands; do
    own=$(awk -v c="$c" '$1 == c && $2 != "positional" { print $2 }' <<<"$listing")
    expect "brennwerk-cli $c -" "$globals $own"
    first=$(complete_line "brennwerk-cli $c ")
    # A command's option that takes a value: the value is no argument.
    while read -r _ name type _; do
        [ -n "${type:-}" ] && [[ $type != \{* ]] || continue
        expect "brennwerk-cli $c $name x " "$first"
    done < <(awk -v c="$c" '$1 == c && $2 != "positional"' <<<"$listing")
    # Options and arguments that allow a few words offer those.
    while read -r line; do
        name=$(awk '{ print $2 }' <<<"$line")
        if [ "$name" = positional ]; then
            expect "brennwerk-cli $c " "$(words_of "$line")"
        else
            expect "brennwerk-cli $c $name " "$(words_of "$line")"
        fi
    done < <(awk -v c="$c" '$1 == c && /\{/' <<<"$listing")
done
# A global option's value is neither the command nor an argument.
auto_options=$(complete_line "brennwerk-cli auto -")
while read -r _ name type _; do
    [ -n "${type:-}" ] && [[ $type != \{* ]] || continue
    expect "brennwerk-cli $name x auto -" "$auto_options"
    expect "brennwerk-cli $name x " "$commands"
done < <(awk '$1 == "global"' <<<"$listing")
while read -r line; do
    expect "brennwerk-cli $(awk '{ print $2 }' <<<"$line") " "$(words_of "$line")"
done < <(awk '$1 == "global" && /\{/' <<<"$listing")

[ $failed = 0 ] && echo "bash completion of brennwerk-cli good"
exit $failed
