# zsh -f zsh_offered.zsh DIR < lines
# Starts an interactive zsh on a pseudo-terminal with DIR/_vexload as the
# completion for vexload; for each line of standard input types "vexload
# LINE" and a Tab, prints the matches the completion added, sorted, on one
# line, and clears the line.
zmodload zsh/zpty || exit 1
dir=$1

setup='
PS1="" PS2="" RPS1=""
unsetopt zle_bracketed_paste 2>/dev/null
fpath=('${(q)dir}' $fpath)
autoload -Uz compinit && compinit -u -D
zstyle ":completion:*" list-prompt ""
zstyle ":completion:*" select-prompt ""
LISTMAX=0
# (The markers are split in two here so that the echo of this text on the
# terminal never reads as one.)
# Every match a completion function adds (past the matching against what is
# typed) is also printed between markers. Calls that only collect matches
# for the caller (-O, -A, -D) are left alone.
compadd() {
  local -a hits
  if [[ " $* " == *" -"[OAD]" "* ]]; then builtin compadd "$@"; return; fi
  builtin compadd -A hits "$@"
  local hit
  for hit in $hits; do print -r -- "<h""it>$hit</h""it>"; done
  builtin compadd "$@"
}
done-marker() { print -r -- "<do""ne/>"; }
zle -N done-marker
bindkey "^X" done-marker
bindkey "^I" complete-word
bindkey "^U" kill-whole-line
'

zpty probe 'zsh -f -i'
zpty -w probe "$setup"
while IFS= read -r line; do
  zpty -w -n probe "vexload $line"$'\t'$'\x18'
  out=""
  zpty -r -m probe out '*<done/>*'
  # Clear the line for the next one.
  zpty -w -n probe $'\x15'
  hits=(${(f)"$(print -r -- $out | grep -o '<hit>[^<]*</hit>' | sed 's/<hit>\(.*\)<\/hit>/\1/')"})
  print -r -- ${(j: :)${(ou)hits}}
done
zpty -d probe
