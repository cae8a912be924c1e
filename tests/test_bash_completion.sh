#!/usr/bin/env bash
# brennwerk-cli's bash completion (packaging/bash-completion/brennwerk-cli):
# for a table of command lines, the words it offers, in a folder holding
# firmware files and others.
# Usage: test_bash_completion.sh SOURCE_FOLDER
set -uo pipefail

src=${1:?usage: test_bash_completion.sh SOURCE_FOLDER}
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
touch a.hex B.S19 c.bin d.txt conf.cfp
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
brennwerk-cli @                 | auto blank check erase go info open ports program read terminal verify
brennwerk-cli pro               | program
brennwerk-cli --port 3 --quiet au | auto
brennwerk-cli program @         | B.S19 a.hex c.bin
brennwerk-cli --cfg x.cfp verify @| B.S19 a.hex c.bin
brennwerk-cli program a.hex @   |
brennwerk-cli read @            | B.S19 a.hex c.bin conf.cfp d.txt
brennwerk-cli auto a.hex --no   | --no-verify
brennwerk-cli --ver             | --version
brennwerk-cli --qu              | --quiet
brennwerk-cli --reset @         | 0 1 2 3 4
brennwerk-cli --progress l      | lines
brennwerk-cli --cfg @           | conf.cfp
brennwerk-cli erase @           | 0 1 2 3
brennwerk-cli terminal --se     | --seconds --serial-at --serial-file
brennwerk-cli check @           | B.S19 a.hex c.bin
brennwerk-cli --rep             | --repeat
brennwerk-cli --serial-f        | --serial-file
brennwerk-cli --serial-file @   | B.S19 a.hex c.bin conf.cfp d.txt
brennwerk-cli --log @           | B.S19 a.hex c.bin conf.cfp d.txt
brennwerk-cli --serial-at @     |
brennwerk-cli --serial-at 0800FFFC --log x au| auto
brennwerk-cli --serial-at 0800FFFC --log x auto @| B.S19 a.hex c.bin
CASES
[ $failed = 0 ] && echo "bash completion of brennwerk-cli good"
exit $failed
