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
touch "$tmp/walk.log"
mkdir "$tmp/watches"

# A bench of our own: a device of an ID no catalogue board has, a board in
# its bootloader without a serial number (offered by its port alone), one of
# its interfaces, and a running board under its second ID.
usb=$(mktemp -d)
trap 'rm -rf "$tmp" "$usb"' EXIT
usb_device "$usb" 3-1 dead:beef 0123456789ABCDEF
usb_device "$usb" 3-2 239a:0029
mkdir "$usb/3-2:1.0"
usb_device "$usb" 3-3 239a:8071 1122334455667788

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
check "vexload --sysfs $usb --watch " "1122334455667788"
# Every attached board the catalogue knows, running or in its bootloader, by
# serial number and by port: not the keyboard or the hubs.
check "vexload --sysfs $sysfs --only " \
  "0F1E2D3C4B5A6978 1-2.1 1-2.2 1-2.3 1-2.4 5C3D2E1F0A9B8C7D 9B8A7C6D13572468 E4A1C2B3D5F60718"
check "vexload --sysfs $sysfs --only 1-2." "1-2.1 1-2.2 1-2.3 1-2.4"
check "vexload --sysfs=$sysfs --only 9" "9B8A7C6D13572468"  # the one in its bootloader
check "vexload --sysfs $sysfs --only=E" "E4A1C2B3D5F60718"
check "vexload --sysfs $sysfs --only 1-2.1 --only 5" "5C3D2E1F0A9B8C7D"
check "vexload --sysfs $sysfs --only 1-2.1 --on" "--only"  # named again for a second board
check "vexload --sysfs $usb --only " "1122334455667788 3-2 3-3"
check "vexload --sysfs $usb --only 0" ""    # the serial of an unknown ID
check "vexload --sysfs $usb --only 3-1" ""  # its port
check "vexload --sysfs $tmp --only " ""
check "vexload --li" "--list"
check "vexload --list $tmp/w" ""  # a flag: its next word is no file
check "vexload --summarize $tmp/w" "$tmp/walk.log $tmp/watches"
check "vexload --out $tmp/wa" "$tmp/walk.log $tmp/watches"
check "vexload --bundle $tmp/w" "$tmp/watches"
check "vexload --sysfs $tmp/w" "$tmp/watches"
finish
