# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# fish completion for quenmark-info. Installed as
# share/fish/vendor_completions.d/quenmark-info.fish, where fish loads it
# the first time quenmark-info is completed.

# Every word is a file to inspect; a word that begins with a hyphen is an
# option, unless -- has ended the options, and then it is a file name.
function __fish_quenmark_info_file_wanted
    string match -q -- '-*' (commandline -ct); or return 0
    contains -- -- (commandline -opc)
end

# Files, but where a word is an option: fish's own file names are kept
# rather than given again with -F, which a global -f overrides in fish 3.1.
complete -c quenmark-info -n 'not __fish_quenmark_info_file_wanted' -f
complete -c quenmark-info -s j -l json -d 'Print one JSON array, an object for each file'
# A number of bytes: nothing to offer.
complete -c quenmark-info -s o -l offset -x -d 'Read the header at this byte of each file'
complete -c quenmark-info -s s -l scan -d 'Report every header, looked for at every 512 bytes'
# A number of bytes: nothing to offer.
complete -c quenmark-info -s l -l length -x -d 'With -s, look for headers only in this many bytes'
complete -c quenmark-info -s C -l compare -r -F -d 'Say whether each header is this build'
complete -c quenmark-info -s x -l extract -r -F -d 'Write the payload to this file (OUT.OFFSET in a scan)'
complete -c quenmark-info -l force -d 'With -x, extract whatever and replace what is there'
complete -c quenmark-info -s h -l help -d 'Print the usage summary'
complete -c quenmark-info -l version -d 'Print the release'
