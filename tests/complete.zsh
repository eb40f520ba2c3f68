# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Prints, one a line and sorted, what zsh's completion system offers when
# Tab is pressed at the end of a command line:
#   zsh -f complete.zsh 'quenmark --f'
# Starts an interactive zsh without start-up files on a pseudo-terminal
# (zpty), has it run compinit with FPATH_PREPEND (colon-separated folders)
# before zsh's own fpath, types the
# line and a Tab, and records every word that the completion functions add
# and that matches what is typed. The words are the bare matches, as
# compadd gets them: no prefix such as --file=, no suffix such as /.
zmodload zsh/zpty zsh/zselect || exit 1

line=$1
work=$(mktemp -d) || exit 1
: >"$work/matches"

# The shell under test: completion on Tab, the words recorded, and a line
# printed once the completion is over.
cat >"$work/rc" <<'RC'
PS1='> '
fpath=(${(s.:.)FPATH_PREPEND} $fpath)
autoload -Uz compinit && compinit -u -D
zstyle ':completion:*' insert-tab false
# compadd with -O, -A or -D only filters into an array; any other call adds
# words, and those that match are the ones offered.
compadd() {
	local -a matched
	if (( ${@[(I)-[OAD]*]} )); then
		builtin compadd "$@"
		return
	fi
	builtin compadd -O matched "$@"
	(( ${#matched} )) && print -rl -- $matched >>$QM_MATCHES
	builtin compadd "$@"
}
qm-complete() {
	zle complete-word
	print -n '\n'QM'-DONE\n'
}
zle -N qm-complete
bindkey '^I' qm-complete
RC

export QM_MATCHES=$work/matches
zpty qm zsh -f -i || { rm -rf "$work"; exit 1; }
# Set only now: the shell that zpty forks would inherit it, and run it when
# it ends.
trap 'rm -rf "$work"' EXIT
zpty -w qm ". ${(q)work}/rc"
zpty -w -n qm "$line"$'\t'
output= chunk=
deadline=$((SECONDS + 20))
while [[ $output != *QM-DONE* ]]; do
	if zpty -r -t qm chunk; then
		output+=$chunk
	elif ((SECONDS > deadline)); then
		print -u2 "complete.zsh: no completion within 20 s; the terminal showed:"
		print -u2 -r -- "$output"
		exit 1
	else
		zselect -t 2
	fi
done
zpty -d qm
LC_ALL=C sort -u "$work/matches"
