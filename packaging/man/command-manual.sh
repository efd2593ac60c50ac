#!/bin/sh
# command-manual.sh PROGRAM TEMPLATE VERSION
# Writes a manual page to standard output: TEMPLATE with @VERSION@ replaced
# and @COMMANDS@ replaced by one section per command of PROGRAM, made from
# its own --help texts, so that the page lists every command and option the
# program has.
set -eu
program="$1" template="$2" version="$3"
name="$(basename "$program")"

# Roff for one command's --help text.
section() { # words of the command line after the program
    "$program" "$@" --help | awk -v name="$name" '
        function esc(s) { gsub(/\\/, "\\e", s); gsub(/-/, "\\-", s); return s }
        function text(s) { gsub(/\\/, "\\e", s); sub(/^[.'\'']/, "\\\\\\&&", s); return s }
        function flush() {
            if (term != "" && term !~ /^-h,--help/) {
                print ".TP"; print ".B " esc(term); print text(desc)
            }
            term = ""; desc = ""
        }
        NR == 1 { summary = $0; next }
        /^Usage: / {
            sub(/^Usage: [^ ]*/, name); usage = $0
            print ".SS \"" esc(substr(usage, 1)) "\""; print text(summary); next
        }
        /^(Positionals|Options):$/ { flush(); inlist = 1; next }
        /^Subcommands:$/ { flush(); inlist = 0; next }
        /^$/ { flush(); next }
        inlist && /^                    / { sub(/^ +/, ""); desc = desc (desc == "" ? "" : " ") $0; next }
        inlist && /^  / {
            flush(); line = $0; sub(/^  /, "", line)
            n = match(line, /  +/)
            if (n) { term = substr(line, 1, n - 1); desc = substr(line, n); sub(/^ +/, "", desc) }
            else { term = line; desc = "" }
            # The type words CLI11 adds become a value placeholder for an
            # option and go for a positional argument.
            sub(/ (Excludes|Needs): .*$/, "", term)
            gsub(/ REQUIRED| \.\.\./, "", term)
            if (term ~ /^-/) {
                gsub(/ INT:INT in \[[^]]*\]| INT| UINT/, " N", term)
                gsub(/ TEXT| FLOAT| ENUM:[^ ]*/, " VALUE", term)
            } else {
                gsub(/ INT:INT in \[[^]]*\]| INT| UINT| TEXT| FLOAT| ENUM:[^ ]*/, "", term)
            }
            next
        }
        END { flush() }'
}

# The commands under a command, from the "Subcommands:" list of its help.
subcommands() {
    "$program" "$@" --help | awk '/^Subcommands:$/ { on = 1; next } on && /^  [^ ]/ { print $1 } /^$/ { on = 0 }'
}

walk() {
    subs="$(subcommands "$@")"
    if [ -z "$subs" ]; then
        section "$@"
        return
    fi
    for sub in $subs; do
        walk "$@" "$sub"
    done
}

commands() {
    for top in $(subcommands); do
        walk "$top"
    done
}

body="$(commands)"
awk -v version="$version" -v body="$body" '
    { gsub(/@VERSION@/, version) }
    /^@COMMANDS@$/ { print body; next }
    { print }' "$template"
