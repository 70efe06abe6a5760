#!/usr/bin/env bash
# bash_completion_test.sh VEXLOAD SCRIPT CATALOGUE SYSFS
# Completes command lines with the generated bash completion the way bash
# does at a Tab, and checks what it offers.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
vexload=$1
script=$2
catalogue=$3
sysfs=$4

. /usr/share/bash-completion/bash_completion
. "$script"

# Splits a command line the way bash hands it to a completion function: at
# blanks, and around each run of the COMP_WORDBREAKS characters "=" and ":",
# which is a word of its own. The last word is the one being completed.
split_line() {
  local line=$1 word="" kind=none c i
  words=()
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [[ $c == " " ]]; then
      [[ -n $word ]] && words+=("$word")
      word="" kind=none
    elif [[ $c == [=:] ]]; then
      if [[ $kind != break && -n $word ]]; then words+=("$word") word=""; fi
      word+=$c kind=break
    else
      if [[ $kind == break ]]; then words+=("$word") word=""; fi
      word+=$c kind=text
    fi
  done
  words+=("$word")
}

# What a Tab at the end of LINE offers, sorted, on one line.
offered() {
  local -a words
  split_line "$1"
  COMP_LINE=$1
  COMP_POINT=${#1}
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMPREPLY=()
  _vexload vexload "${words[COMP_CWORD]}" "${words[COMP_CWORD - 1]}" 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | paste -sd ' '
}

check() {
  local got
  got=$(offered "$1")
  [[ $got == "$2" ]] || fail "vexload${1#vexload}<Tab>: offered \"$got\", expected \"$2\""
}

options=$(help_options "$vexload")
flashable=$(sed -nE 's/^\[board\.([^].]+)\.flashing\]$/\1/p' "$catalogue" | sort | paste -sd ' ')
[[ -n $flashable ]] || fail "no flashable board read from $catalogue"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
touch "$tmp/walk.log"
mkdir "$tmp/watches"

check "vexload -" "$(paste -sd ' ' <<<"$options")"
check "vexload --set-" "$(grep -- '^--set-' <<<"$options" | paste -sd ' ')"
check "vexload --radio-" "$(grep -- '^--radio-' <<<"$options" | paste -sd ' ')"
check "vexload --sys" ""  # for captured trees in tests, never offered
check "vexload --board " "$flashable"
check "vexload --board=r" "rak4631"
check "vexload --radio-preset " "au915 eu868 us915"
check "vexload --telemetry-profile s" "station"
check "vexload --set-media " "ble=off ble=on lora=off lora=on"
# bash replaces the word from its last "=" on, so that is what is offered.
check "vexload --set-media lora=on,b" "on,ble=off on,ble=on"
check "vexload --set-media=lora=o" "off on"
check "vexload --set-media --y" "--yes"  # a value that may be left out
check "vexload --set-tx-spacing " ""
check "vexload --set-name " ""
check "vexload --set-name --cl" "--clear-management --clear-name --clear-position"
# The running boards of the captured bench: not the one in its bootloader,
# not the keyboard or the hubs.
check "vexload --sysfs $sysfs --watch " "0F1E2D3C4B5A6978 5C3D2E1F0A9B8C7D E4A1C2B3D5F60718"
check "vexload --sysfs=$sysfs --watch 5" "5C3D2E1F0A9B8C7D"
check "vexload --sysfs $tmp --watch " ""
check "vexload --watch /dev/nul" "/dev/null"
check "vexload --summarize $tmp/w" "$tmp/walk.log $tmp/watches"
check "vexload --out $tmp/wa" "$tmp/walk.log $tmp/watches"
check "vexload --bundle $tmp/w" "$tmp/watches"
check "vexload --sysfs $tmp/w" "$tmp/watches"
finish
