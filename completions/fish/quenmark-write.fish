# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# fish completion for quenmark-write. Installed as
# share/fish/vendor_completions.d/quenmark-write.fish, where fish loads it
# the first time quenmark-write is completed.

# The words are IMAGE and TARGET, a file or a block device; a word that
# begins with a hyphen is an option, unless -- has ended the options, and
# then it is a file name.
function __fish_quenmark_write_file_wanted
    string match -q -- '-*' (commandline -ct); or return 0
    contains -- -- (commandline -opc)
end

# Files, but where a word is an option: fish's own file names are kept
# rather than given again with -F, which a global -f overrides in fish 3.1.
complete -c quenmark-write -n 'not __fish_quenmark_write_file_wanted' -f
# A number of bytes: nothing to offer.
complete -c quenmark-write -s o -l offset -x -d 'Write a copy at this byte of the target'
complete -c quenmark-write -s b -l backup -d "Also write a copy at the header's bofs"
complete -c quenmark-write -s n -l dry-run -d 'Check and report, write nothing'
complete -c quenmark-write -s j -l json -d 'Print the reports as one JSON array'
complete -c quenmark-write -l create -d 'Create the target as a file if it does not exist'
complete -c quenmark-write -l force -d 'Write an image without a consistent header, or off a sector boundary'
complete -c quenmark-write -l overwrite -d 'Write over what the target holds: a partition table, a partition, a file system'
complete -c quenmark-write -s h -l help -d 'Print the usage summary'
complete -c quenmark-write -l version -d 'Print the release'
