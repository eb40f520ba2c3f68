# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Writes what zsh's completion system offers when Tab is pressed at the end
# of each command line given, one a line and sorted, into OUT/1, OUT/2, ...
# in the order of the lines:
#   zsh -f complete.zsh OUT 'quenmark --f' 'quenmark-info -'
# Starts one interactive zsh without start-up files on a pseudo-terminal
# (zpty), has it run compinit once with FPATH_PREPEND (colon-separated
# folders) before zsh's own fpath, then for each line types it and a Tab,
# and records every word that the completion functions add and that
# matches what is typed. After each Tab the line is abandoned, as with
# Ctrl-C, so that the next one starts on an empty prompt with no state
# left from the last. The words are the bare matches, as compadd gets
# them: no prefix such as --file=, no suffix such as /. A line whose
# completion does not end within 20 s ends the run with status 1, and its
# file and those after it are not written.
zmodload zsh/zpty zsh/zselect || exit 1

out=$1
shift
work=$(mktemp -d) || exit 1
: >"$work/matches"

# The shell under test: completion on Tab, the words recorded, a line
# printed once the completion is over, and the line then dropped.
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
	: >|$QM_MATCHES
	zle complete-word
	print -n '\n'QM'-DONE\n'
	zle send-break
}
zle -N qm-complete
bindkey '^I' qm-complete
RC

export QM_MATCHES=$work/matches
zpty qm zsh -f -i || { rm -rf "$work"; exit 1; }
pty=$REPLY # the terminal's descriptor, to wait on
# Set only now: the shell that zpty forks would inherit it, and run it when
# it ends.
trap 'rm -rf "$work"' EXIT
zpty -w qm ". ${(q)work}/rc"
n=0
for line in "$@"; do
	n=$((n + 1))
	zpty -w -n qm "$line"$'\t'
	output= chunk=
	deadline=$((SECONDS + 20))
	while [[ $output != *QM-DONE* ]]; do
		if zpty -r -t qm chunk; then
			output+=$chunk
		elif ((SECONDS > deadline)); then
			print -u2 -r -- "complete.zsh: no completion of '$line' within 20 s; the terminal showed:"
			print -u2 -r -- "$output"
			exit 1
		else
			# Until the shell prints more, or a second passes.
			zselect -t 100 -r $pty
		fi
	done
	LC_ALL=C sort -u "$work/matches" >"$out/$n"
done
zpty -d qm
