# Shared by the packaging tests.

# Every option --help lists, short and long forms, one a line, sorted: the
# options whose lines begin with "  -x, --name" or "      --name".
help_options() {
  "$1" --help | sed -nE 's/^(  (-[[:alnum:]]), |      )(--[[:alnum:]-]+).*/\2\n\3/p' | sed '/^$/d' | sort -u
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
