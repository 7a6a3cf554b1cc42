# The test peer of the two exports: Python's csv module reads plotdata.xls
# and stashdata.xls back and prints their rows as JSON.
#   read_exports.py PLOTDATA STASHDATA
import csv
import json
import sys


def rows(path):
    with open(path, newline="", encoding="latin-1") as f:
        return list(csv.reader(f, delimiter="\t", lineterminator="\r\n", quoting=csv.QUOTE_NONE))


print(json.dumps({"plot": rows(sys.argv[1]), "stash": rows(sys.argv[2])}))
