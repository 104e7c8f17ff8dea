# Prints one section of question-convert's help as the program prints it,
# read from the string literals of its source (one literal a line): the
# literals from the one that begins with `start` up to the first empty line
# or the first line that is no literal, without that empty line. Literals
# under `#ifdef _WIN32` are the Windows build's (windows=1), those under its
# `#else` or under `#ifndef _WIN32` the others'.
#   awk -v start='Exit status:' [-v windows=1] -f help_section.awk tools/question_convert.cpp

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

# The conditionals: for each open one, the build whose lines it holds now
# ("windows", "other", or "" for one that is not about _WIN32).
/^#[ \t]*if/ {
  depth++
  side[depth] = ""
  if ($0 ~ /^#[ \t]*ifdef[ \t]+_WIN32/) side[depth] = "windows"
  if ($0 ~ /^#[ \t]*ifndef[ \t]+_WIN32/) side[depth] = "other"
  next
}
/^#[ \t]*else/ {
  if (side[depth] == "windows") side[depth] = "other"
  else if (side[depth] == "other") side[depth] = "windows"
  next
}
/^#[ \t]*endif/ { depth--; next }
{
  for (i = 1; i <= depth; i++) {
    if (side[i] != "" && (side[i] == "windows") != (windows == 1)) next
  }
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
