#!/usr/bin/python3
"""Feeds a byte stream to pyte and writes the cursor and the screen rows.

usage: reference_terminal.py INPUT OUTPUT ROWS COLUMNS
Output: "row column" of the cursor (from 0), then each row without
trailing blanks, one a line.
"""
import sys

import pyte


def main():
    source, target, rows, columns = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    screen = pyte.Screen(columns, rows)
    stream = pyte.ByteStream(screen)
    with open(source, "rb") as f:
        stream.feed(f.read())
    with open(target, "w", encoding="latin-1", newline="\n") as out:
        out.write(f"{screen.cursor.y} {screen.cursor.x}\n")
        for line in screen.display:
            out.write(line.rstrip(" ") + "\n")


if __name__ == "__main__":
    main()
