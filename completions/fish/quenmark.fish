# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# fish completion for quenmark. Installed as
# share/fish/vendor_completions.d/quenmark.fish, where fish loads it the
# first time quenmark is completed.

# Words that are not options are ignored by quenmark: no file names unless
# an option asks for one.
complete -c quenmark -f
complete -c quenmark -s c -l creat-splhdr -d 'Create a header for the SPL named by -f'
complete -c quenmark -s i -l fix-imghdr -d 'Fix the header of the image named by -f for eMMC boot'
# A hexadecimal number: nothing to offer.
complete -c quenmark -s a -l spl-bak-addr -x -d 'Backup SPL address (default 0x200000)'
complete -c quenmark -s v -l version -x -d 'Header version, only for -c (default 0x01010101)'
complete -c quenmark -s f -l file -r -F -d 'The file to work on'
complete -c quenmark -s h -l help -d 'Print the option summary'
