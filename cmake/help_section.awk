# Prints one section of question-convert's help as the program prints it,
# read from the string literals of its source (one literal a line): the
# literals from the one that begins with `start` up to the first empty line
# or the first line that is no literal, without that empty line.
#   awk -v start='Exit status:' -f help_section.awk tools/question_convert.cpp

function unescape(text,    out, i, c) {
  out = ""
  for (i = 1; i <= length(text); i++) {
    c = substr(text, i, 1)
    if (c == "\\" && i < length(text)) {
      c = substr(text, ++i, 1)
      if (c == "n") c = "\n"
      else if (c == "t") c = "\t"
    }
    out = out c
  }
  return out
}

{
  literal = $0 ~ /^[ \t]*"/
  text = $0
  sub(/^[ \t]*"/, "", text)
  sub(/"[^"]*$/, "", text)
  if (!found) {
    if (!literal || index(text, start) != 1) next
    found = 1
  }
  if (!literal || text == "\\n") exit
  printf "%s", unescape(text)
}

END { if (!found) exit 1 }
