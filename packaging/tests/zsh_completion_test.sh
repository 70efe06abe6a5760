#!/usr/bin/env bash
# zsh_completion_test.sh VEXLOAD DIR CATALOGUE SYSFS
# Loads DIR/_vexload into an interactive zsh on a pseudo-terminal, presses Tab
# after command lines, and checks what the completion offers.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
vexload=$1
dir=$2
catalogue=$3
sysfs=$4

zsh -n "$dir/_vexload" || fail "_vexload does not parse"

# What a Tab at the end of each line of standard input offers, one line of
# sorted words per input line.
offered() {
  timeout 120 zsh -f "$(dirname "$0")/zsh_offered.zsh" "$dir"
}

check_all() {
  local lines=() expected=() got i=0
  while IFS='|' read -r line want; do
    lines+=("$line")
    expected+=("$want")
  done
  mapfile -t got < <(printf '%s\n' "${lines[@]}" | offered)
  for ((i = 0; i < ${#lines[@]}; i++)); do
    [[ ${got[i]-} == "${expected[i]}" ]] ||
      fail "vexload ${lines[i]}<Tab>: offered \"${got[i]-}\", expected \"${expected[i]}\""
  done
}

options=$(help_options "$vexload")
flashable=$(sed -nE 's/^\[board\.([^].]+)\.flashing\]$/\1/p' "$catalogue" | sort | paste -sd ' ')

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

check_all <<CASES
-|$(paste -sd ' ' <<<"$options")
--|$(grep -- '^--' <<<"$options" | paste -sd ' ')
--set-|$(grep -- '^--set-' <<<"$options" | paste -sd ' ')
--sys|
--board |$flashable
--board=r|rak4631
--radio-preset |au915 eu868 us915
--telemetry-profile |station tracker
--set-media |ble=off ble=on lora=off lora=on
--sysfs $sysfs --watch |0F1E2D3C4B5A6978 5C3D2E1F0A9B8C7D E4A1C2B3D5F60718
--sysfs $usb --watch |1122334455667788
--sysfs $sysfs --only |0F1E2D3C4B5A6978 1-2.1 1-2.2 1-2.3 1-2.4 5C3D2E1F0A9B8C7D 9B8A7C6D13572468 E4A1C2B3D5F60718
--sysfs $sysfs --only 1-2.|1-2.1 1-2.2 1-2.3 1-2.4
--sysfs=$sysfs --only=9|9B8A7C6D13572468
--sysfs $sysfs --only 1-2.1 --only 5|5C3D2E1F0A9B8C7D
--only 1-2.1 --on|--only
--sysfs $usb --only |1122334455667788 3-2 3-3
--sysfs $usb --only 0|
--sysfs $usb --only 3-1|
--sysfs $tmp --only |
--li|--list
--list --li|
--list $tmp/|
--summarize $tmp/|walk.log watches
--bundle $tmp/|watches
--sysfs $tmp/|watches
--set-tx-spacing |
CASES
finish
