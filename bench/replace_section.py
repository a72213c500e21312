"""Puts a section between its markers in bench/RESULTS.md, in place of the
one there, or at the end:

  replace_section.py NAME RESULTS_MD SECTION

The section starts with "<!-- NAME: " and ends with "<!-- /NAME -->"."""
import re
import sys

name, path, section = sys.argv[1:4]
text = open(path).read()
pattern = re.compile(rf"<!-- {name}: .*?<!-- /{name} -->\n?", re.S)
if pattern.search(text):
    text = pattern.sub(lambda _: section + "\n", text)
else:
    text = text.rstrip("\n") + "\n\n" + section + "\n"
open(path, "w").write(text)
