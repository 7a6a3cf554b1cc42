# Turns `nm -n -C -f sysv PROGRAM` into the program's map file: a
# "Publics by Value" table of its text symbols, one " 0001:OFFSET       Name"
# line each, in offset order, ended by the line of the second segment.
# Names take the dotted form (scopes joined by ".", no parameter list), so
# "TExceptionReportForm::FormCreate()" reads "TExceptionReportForm.FormCreate".
# Lines stay within 100 characters, which is all the reader looks at.

BEGIN {
    FS = "|"
    maxName = 100 - 21 - 2
    printf "\r\n Map of %s: text symbols by offset\r\n\r\n", program
    printf "  Address             Publics by Value\r\n\r\n\r\n"
}

function trim(s) {
    sub(/^[ \t]+/, "", s)
    sub(/[ \t]+$/, "", s)
    return s
}

# Drops the parameter list and what follows it; keeps "[clone ...]" marks,
# shortening the name before them when the line would grow too long.
function dotted(name,    clones, depth, i, c) {
    clones = ""
    while (match(name, / \[clone [^]]*\]$/)) {
        clones = substr(name, RSTART) clones
        name = substr(name, 1, RSTART - 1)
    }
    while (match(name, / (const|volatile|&|&&|noexcept)$/))
        name = substr(name, 1, RSTART - 1)
    if (substr(name, length(name)) == ")") {
        depth = 0
        for (i = length(name); i > 0; i--) {
            c = substr(name, i, 1)
            if (c == ")") depth++
            else if (c == "(" && --depth == 0) break
        }
        if (i > 1) name = substr(name, 1, i - 1)
    }
    gsub(/::/, ".", name)
    if (length(clones) < maxName) name = substr(name, 1, maxName - length(clones))
    return substr(name clones, 1, maxName)
}

NF >= 7 {
    section = trim($NF)
    if (section != ".text" && section != ".init" && section != ".fini" && section !~ /^\.text\./)
        next
    value = trim($(NF - 5))
    if (length(value) < 8) next
    # Offsets past 4 GB do not fit the table; a program is never that large.
    if (length(value) > 8) {
        if (substr(value, 1, length(value) - 8) !~ /^0+$/) next
        value = substr(value, length(value) - 7)
    }
    name = $1
    for (i = 2; i <= NF - 6; i++) name = name "|" $i
    name = dotted(trim(name))
    line = sprintf(" 0001:%s       %s", toupper(value), name)
    if (line != last) printf "%s\r\n", line
    last = line
}

END {
    printf " 0002:00000000\r\n"
}
