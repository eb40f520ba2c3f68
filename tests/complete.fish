# SPDX-FileCopyrightText: The quenmark authors
# SPDX-License-Identifier: MIT
#
# Writes what fish's own completion offers for each command line given,
# as if Tab were pressed at its end, into OUT/1, OUT/2, ... in the order
# of the lines, one "word<Tab>description" a line; a line that fish cannot
# complete gets no file:
#   fish complete.fish OUT 'quenmark --f' 'quenmark-info -'
# A script file, not `fish -c`: fish 3.1 gives a `-c` command no $argv.
# The line is given attached to --do-complete, the one form that every
# fish reads as -C's argument.
set out $argv[1]
set n 0
for line in $argv[2..-1]
    set n (math $n + 1)
    complete --do-complete=$line >$out/$n; or rm -f $out/$n
end
