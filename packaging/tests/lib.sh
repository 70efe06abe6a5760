# Shared by the packaging tests.

# Every option --help lists, short and long forms, one a line, sorted: the
# options whose lines begin with "  -x, --name" or "      --name".
help_options() {
  "$1" --help | sed -nE 's/^(  (-[[:alnum:]]), |      )(--[[:alnum:]-]+).*/\2\n\3/p' | sed '/^$/d' | sort -u
}

# usb_device TREE NAME VID:PID [SERIAL]
# Writes the USB device NAME (3-2.4) into TREE, a stand-in for
# /sys/bus/usb/devices, with the attribute files the completions read.
usb_device() {
  mkdir -p "$1/$2"
  printf '%s\n' "${3%:*}" >"$1/$2/idVendor"
  printf '%s\n' "${3#*:}" >"$1/$2/idProduct"
  if [ $# -ge 4 ]; then printf '%s\n' "$4" >"$1/$2/serial"; fi
}

failures=0
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
}

finish() {
  if [ "$failures" -ne 0 ]; then
    printf '%d failure(s)\n' "$failures" >&2
    exit 1
  fi
  echo ok
}
