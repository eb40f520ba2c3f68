# shellcheck shell=bash
# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Writes what bash with bash-completion offers when Tab is pressed at the
# end of each command line given, one a line and sorted, into OUT/1,
# OUT/2, ... in the order of the lines:
#   bash --norc --noprofile complete.bash OUT 'quenmark --f' 'quenmark-info -'
# Loads bash-completion once, as an interactive bash does, then for each
# line, in a subshell of its own so that no line sees what the last one
# loaded, does what readline does on Tab: splits the line into words (at
# blanks, with '=' a word of its own, as COMP_WORDBREAKS has it), finds the
# command's completion, loading it on demand through bash-completion's
# default completion as bash would, and calls it. A line whose completion
# cannot be found gets no file.
# shellcheck source=/dev/null # bash-completion's, not followed
. /usr/share/bash-completion/bash_completion

out=$1
shift

# The function named by -F in a command's completion, such as
# "complete -F _quenmark quenmark".
compspec_function() {
	[[ $1 =~ -F\ ([^ ]+) ]] && printf '%s\n' "${BASH_REMATCH[1]}"
}

# What is offered for the line $1, on standard output; status 1 when no
# completion was found.
complete_line() {
	COMP_LINE=$1
	COMP_POINT=${#COMP_LINE}
	COMP_TYPE=9
	COMP_KEY=9
	COMP_WORDS=()
	read -ra blank_words <<<"$COMP_LINE"
	for w in "${blank_words[@]}"; do
		while [[ $w == *=* ]]; do
			[[ -n ${w%%=*} ]] && COMP_WORDS+=("${w%%=*}")
			COMP_WORDS+=("=")
			w=${w#*=}
		done
		[[ -n $w ]] && COMP_WORDS+=("$w")
	done
	[[ $COMP_LINE == *[[:blank:]] ]] && COMP_WORDS+=("")
	COMP_CWORD=$((${#COMP_WORDS[@]} - 1))

	cmd=${COMP_WORDS[0]}
	cur=${COMP_WORDS[COMP_CWORD]}
	prev=${COMP_WORDS[COMP_CWORD - 1]}

	if ! compspec=$(complete -p -- "$cmd" 2>/dev/null); then
		# No completion yet: bash runs the default one, which loads the
		# command's file and returns 124 to have the completion tried again.
		loader=$(compspec_function "$(complete -p -D)")
		"$loader" "$cmd" "$cur" "$prev"
		if [[ $? -ne 124 ]] || ! compspec=$(complete -p -- "$cmd" 2>/dev/null); then
			echo "complete.bash: no completion for $cmd was loaded" >&2
			return 1
		fi
	fi

	COMPREPLY=()
	"$(compspec_function "$compspec")" "$cmd" "$cur" "$prev"
	[[ ${#COMPREPLY[@]} -eq 0 ]] || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

n=0
for line in "$@"; do
	n=$((n + 1))
	(complete_line "$line") >"$out/$n" || rm -f "$out/$n"
done
