#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The figures that README.md, docs/ and bench/README.md state, checked
against what the measuring scripts print, and rewritten from it.

docs/figures.tsv lists every stated figure: one row per figure or per group
of figures that share a sentence or a table row, with tab-separated columns

    run        ci (make docs-check measures it) or bench (make bench-check)
    document   the file, optionally FILE@ANCHOR: search after ANCHOR's
               first occurrence (for texts that repeat, such as a table
               row of two tables)
    precision  how far the measured value may lie from the stated one:
               "=" as stated, to its last digit; "0.2%" relative; "+-3"
               absolute; "x2" a factor either way (times on a shared
               machine); "~1000" a round figure ("about 14,000"), written
               as a multiple of 1000 and holding within one of them.  A
               figure holds when the measured value rounds to the stated
               one or lies within the precision.
    values     one expression per figure, separated by ";": measured keys
               (names with a dot, as the measuring scripts print them)
               joined by + - * / ( ) and min(), max(), abs(), numbers; a key
               with * stands for every key it matches, inside min() or max()
    text       the document's text with each figure written as {}; spaces
               match any white space, so prose may wrap anywhere

The measured values are files of "KEY VALUE" lines that the scripts of
scripts/figures/ write (make docs-measure, make bench-measure).

    figures.py check  [--run ci|bench] [--root DIR] MEASURED...
    figures.py update [--run ci|bench] [--root DIR] [--all] MEASURED...
    figures.py list   [--root DIR]
    figures.py selftest MEASURED...

check prints each figure that no longer holds (document, line, stated,
measured) and exits 1 if there is one; update writes the measured values
into the documents in place of the figures that no longer hold (with --all,
of every figure), in the stated figure's own format, for a human to review
with git diff.
"""
import argparse
import decimal
import os
import re
import shutil
import subprocess
import sys
import tempfile

TABLE = "docs/figures.tsv"
WORDS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven", "twelve",
         "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"]
# A stated figure: digits with optional thousands commas and decimals, a sign
# (ASCII or the typographic minus), or a number word.
NUMBER = (r"(?:[-\u2212]?(?:\d{1,3}(?:,\d{3})+|\d+)(?:\.\d+)?|\b(?i:" + "|".join(WORDS) + r")\b)")
KEY = re.compile(r"\b[A-Za-z_][A-Za-z0-9_*]*(?:\.[A-Za-z0-9_*]+)+")
FUNCTIONS = {"min": min, "max": max, "abs": abs}


class Failure(Exception):
    pass


class Row:
    def __init__(self, line, run, document, precision, values, text):
        self.line = line
        self.run = run
        self.document, _, self.anchor = document.partition("@")
        self.precision = precision
        self.values = [v.strip() for v in values.split(";")]
        self.text = text
        if run not in ("ci", "bench"):
            raise Failure(f"{TABLE}:{line}: run is '{run}', not ci or bench")
        if text.count("{}") != len(self.values):
            raise Failure(f"{TABLE}:{line}: {text.count('{}')} figures in the text but {len(self.values)} values")
        parsePrecision(precision, f"{TABLE}:{line}")

    def figures(self):
        return sum(value != "-" for value in self.values)

    def pattern(self):
        pieces = []
        for literal in self.text.split("{}"):
            pieces.append(r"\s+".join(re.escape(word) for word in re.split(r"\s+", literal)))
        return re.compile(("(" + NUMBER + ")").join(pieces))


def readTable(root):
    rows = []
    with open(os.path.join(root, TABLE), encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            columns = line.split("\t")
            if len(columns) != 5:
                raise Failure(f"{TABLE}:{number}: {len(columns)} columns, not 5 (run, document, precision, values, "
                              "text)")
            rows.append(Row(number, *columns))
    return rows


def readMeasured(files):
    measured = {}
    for name in files:
        with open(name, encoding="utf-8") as lines:
            for line in lines:
                fields = line.split()
                if len(fields) == 2:
                    measured[fields[0]] = decimal.Decimal(fields[1])
                elif fields:
                    raise Failure(f"{name}: not a 'KEY VALUE' line: {line.rstrip()}")
    return measured


def evaluate(expression, measured, where):
    def lookup(match):
        key = match.group(0)
        if "*" in key:
            # Every measured key that the pattern matches, for min() and max().
            pattern = re.compile(re.escape(key).replace(r"\*", "[A-Za-z0-9_]*") + "$")
            keys = sorted(k for k in measured if pattern.match(k))
            if not keys:
                raise Failure(f"{where}: nothing measured matches {key}")
            return "*[" + ", ".join(f"_v[{k!r}]" for k in keys) + "]"
        if key not in measured:
            raise Failure(f"{where}: nothing measured for {key}")
        return f"_v[{key!r}]"

    # Numbers of the expression become decimals, as the measured values are.
    code = "".join(piece if piece.startswith("_v[") else re.sub(r"\b\d+(?:\.\d+)?(?:e[-+]?\d+)?\b", r"_d('\g<0>')", piece)
                   for piece in re.split(r"(_v\['[^']*'\])", KEY.sub(lookup, expression)))
    rest = re.sub(r"_[vd]\('?[^')]*'?\)|_v\['[^']*'\]|\b(?:min|max|abs)\(", "", code)
    if not re.fullmatch(r"[\s\d.+\-*/(),\[\]]*", rest):
        raise Failure(f"{where}: not an expression of measured keys: {expression}")
    try:
        with decimal.localcontext() as context:
            context.prec = 28
            return decimal.Decimal(eval(code, {"__builtins__": {}}, dict(FUNCTIONS, _v=measured, _d=decimal.Decimal)))
    except (ArithmeticError, SyntaxError, TypeError) as error:
        raise Failure(f"{where}: cannot evaluate {expression}: {error}") from error


def parsePrecision(text, where):
    match = re.fullmatch(r"=|(\d+(?:\.\d+)?)%|\+-(\d+(?:\.\d+)?)|x(\d+(?:\.\d+)?)|~(\d+(?:\.\d+)?)", text)
    if not match:
        raise Failure(f"{where}: precision '{text}' is not =, N%, +-N, xN or ~N")
    return match


def statedValue(token):
    if token.lower() in WORDS:
        return decimal.Decimal(WORDS.index(token.lower())), 0
    plain = token.replace(",", "").replace("\u2212", "-")
    decimals = len(plain.partition(".")[2])
    return decimal.Decimal(plain), decimals


def render(value, token, precision="="):
    """The value written as the stated token is: words, thousands commas,
    decimals, the minus sign it uses; a round figure (~N) as a multiple of N."""
    _, decimals = statedValue(token)
    step = parsePrecision(precision, "").group(4)
    if step:
        value = (value / decimal.Decimal(step)).quantize(1, rounding=decimal.ROUND_HALF_UP) * decimal.Decimal(step)
    rounded = value.quantize(decimal.Decimal(1).scaleb(-decimals), rounding=decimal.ROUND_HALF_UP)
    if token.lower() in WORDS and 0 <= rounded < len(WORDS):
        word = WORDS[int(rounded)]
        return word.capitalize() if token[0].isupper() else word
    text = f"{abs(rounded):,.{decimals}f}" if "," in token else f"{abs(rounded):.{decimals}f}"
    if rounded < 0:
        text = ("\u2212" if "\u2212" in token else "-") + text
    return text


def holds(stated, measured, precision):
    value, decimals = statedValue(stated)
    if render(measured, stated, precision) == stated:
        return True
    match = parsePrecision(precision, "")
    if match.group(4):
        return abs(measured - value) <= decimal.Decimal(match.group(4))
    if match.group(1):
        return abs(measured - value) <= abs(value) * decimal.Decimal(match.group(1)) / 100
    if match.group(2):
        return abs(measured - value) <= decimal.Decimal(match.group(2))
    if match.group(3):
        factor = decimal.Decimal(match.group(3))
        return value != 0 and measured != 0 and (measured > 0) == (value > 0) and \
            1 / factor <= measured / value <= factor
    return False


def findRow(row, content):
    """The match of a row's text in its document, searched after its anchor."""
    start = 0
    if row.anchor:
        start = content.find(row.anchor)
        if start < 0:
            raise Failure(f"{row.document}: no text '{row.anchor}' ({TABLE}:{row.line})")
    pattern = row.pattern()
    match = pattern.search(content, start)
    if not match:
        raise Failure(f"{row.document}: the text of {TABLE}:{row.line} is not there: {row.text}")
    if not row.anchor and pattern.search(content, match.end()):
        raise Failure(f"{row.document}: the text of {TABLE}:{row.line} occurs twice; give it an anchor: {row.text}")
    return match


def compare(root, rows, measured, rewrite=None):
    """Every figure of the rows against its measured value.  Returns the
    failures as lines; with rewrite ("failing" or "all") writes the measured
    values into the documents."""
    failures = []
    rewritten = 0
    byDocument = {}
    for row in rows:
        byDocument.setdefault(row.document, []).append(row)
    for document, documentRows in byDocument.items():
        path = os.path.join(root, document)
        with open(path, encoding="utf-8") as source:
            content = source.read()
        edits = []
        for row in documentRows:
            try:
                match = findRow(row, content)
            except Failure as error:
                failures.append(str(error))
                continue
            for index, expression in enumerate(row.values, 1):
                if expression == "-":
                    continue
                value = evaluate(expression, measured, f"{TABLE}:{row.line}")
                stated = match.group(index)
                if holds(stated, value, row.precision) and rewrite != "all":
                    continue
                written = render(value, stated, row.precision)
                if not holds(stated, value, row.precision):
                    lineNumber = content.count("\n", 0, match.start(index)) + 1
                    failures.append(f"{document}:{lineNumber}: stated {stated}, measured {written} "
                                    f"({expression}, precision {row.precision}; {TABLE}:{row.line})")
                if rewrite and written != stated:
                    edits.append((match.start(index), match.end(index), written))
        rewritten += len(edits)
        if edits:
            for start, end, written in sorted(edits, reverse=True):
                content = content[:start] + written + content[end:]
            with open(path, "w", encoding="utf-8") as target:
                target.write(content)
    return failures, rewritten


def listInventory(rows):
    counts = {}
    for row in rows:
        key = (row.document, row.run)
        counts[key] = counts.get(key, 0) + row.figures()
    total = {}
    for (document, run), count in sorted(counts.items()):
        print(f"{document:20} {run:6} {count:5}")
        total[run] = total.get(run, 0) + count
    print(" ".join(f"{run} {count}" for run, count in sorted(total.items())), f"all {sum(total.values())}",
          f"rows {len(rows)}")


def selftest(measuredFiles):
    """The check on copies of the documents: it passes as they are, fails
    naming the document, the stated and the measured figure when one figure
    is changed, and update puts the measured one back.  Then the same on a
    small document of its own, for each kind of precision."""
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    rows = [row for row in readTable(top) if row.run == "ci"]
    measured = readMeasured(measuredFiles)
    with tempfile.TemporaryDirectory() as work:
        for document in {row.document for row in rows} | {TABLE}:
            os.makedirs(os.path.dirname(os.path.join(work, document)), exist_ok=True)
            shutil.copy(os.path.join(top, document), os.path.join(work, document))
        failures, _ = compare(work, rows, measured)
        if failures:
            raise Failure("selftest: the documents fail before any change:\n" + "\n".join(failures))
        # A figure that holds within its precision may differ from the
        # measurement that update writes back, so the copies first state the
        # measurements exactly.
        compare(work, rows, measured, rewrite="all")
        for row in (rows[0], rows[len(rows) // 2], rows[-1]):
            path = os.path.join(work, row.document)
            with open(path, encoding="utf-8") as source:
                original = source.read()
            match = findRow(row, original)
            stated = match.group(1)
            value, _ = statedValue(stated)
            wrong = render(value * 3 + 7 if stated.lower() not in WORDS else (value + 3) % 20, stated)
            with open(path, "w", encoding="utf-8") as target:
                target.write(original[:match.start(1)] + wrong + original[match.end(1):])
            failures, _ = compare(work, [row], measured)
            expected = f"{row.document}:{original.count(chr(10), 0, match.start(1)) + 1}: stated {wrong}, measured "
            if len(failures) != 1 or not failures[0].startswith(expected):
                raise Failure(f"selftest: {stated} changed to {wrong} in {row.document} gave {failures}")
            compare(work, [row], measured, rewrite="failing")
            with open(path, encoding="utf-8") as source:
                if source.read() != original:
                    raise Failure(f"selftest: update did not put {stated} back in {row.document}")
    syntheticSelftest()
    print(f"figures selftest: {len(rows)} rows of the documents checked, changed figures found and put back")


def syntheticSelftest():
    cases = [
        # precision, stated, measured, holds
        ("=", "1,184,016", "1184016", True), ("=", "1,184,016", "1184017", False),
        ("=", "65.6", "65.64", True), ("=", "65.6", "65.66", False),
        ("0.1%", "1,000,000", "1000999", True), ("0.1%", "1,000,000", "1001001", False),
        ("+-2", "18,768", "18770", True), ("+-2", "18,768", "18771", False),
        ("x2", "144", "287", True), ("x2", "144", "289", False), ("x2", "144", "71", False),
        ("=", "four", "5", False), ("=", "five", "5", True), ("=", "Six", "6", True),
        ("=", "\u22125", "-5", True), ("=", "\u22125", "5", False),
        ("~1000", "14,000", "13856", True), ("~1000", "14,000", "12900", False), ("~5", "20", "24.9", True),
    ]
    for precision, stated, measured, expected in cases:
        if holds(stated, decimal.Decimal(measured), precision) != expected:
            raise Failure(f"selftest: {stated} against {measured} at {precision} should {'' if expected else 'not '}"
                          "hold")
    if render(decimal.Decimal(13856), "14,000", "~1000") != "14,000" or render(decimal.Decimal(256167), "256,000", "~1000") \
            != "256,000":
        raise Failure("selftest: a round figure is not written as a multiple of its step")
    for stated, measured, written in (("1,184,016", "1184416", "1,184,416"), ("0.98", "0.9749", "0.97"),
                                      ("four", "5", "five"), ("Six", "7", "Seven"), ("\u22125", "-2", "\u22122"), ("18768", "18904", "18904")):
        if render(decimal.Decimal(measured), stated) != written:
            raise Failure(f"selftest: {measured} in the form of {stated} should be {written}, "
                          f"is {render(decimal.Decimal(measured), stated)}")
    with tempfile.TemporaryDirectory() as work:
        os.makedirs(os.path.join(work, "docs"))
        with open(os.path.join(work, "doc.md"), "w", encoding="utf-8") as doc:
            doc.write("A handle takes 1,300\nbytes on the target.\n\n| a | 10 | 20 |\n\nOn x86-64:\n\n| a | 30 | 40 |\n")
        with open(os.path.join(work, TABLE), "w", encoding="utf-8") as table:
            table.write("# run\tdocument\tprecision\tvalues\ttext\n"
                        "ci\tdoc.md\t=\tfp.handle\tA handle takes {} bytes on\n"
                        "ci\tdoc.md@A handle\t=\tt.a; t.a * 2\t| a | {} | {} |\n"
                        "ci\tdoc.md@On x86-64\t=\td.a; -\t| a | {} | {} |\n"
                        "bench\tdoc.md@On x86-64\tx2\t-; d.a + 10\t| a | {} | {} |\n")
        measured = {"fp.handle": decimal.Decimal(1392), "t.a": decimal.Decimal(10), "d.a": decimal.Decimal(31)}
        rows = readTable(work)
        failures, _ = compare(work, rows, measured)
        if [f.split(" (")[0] for f in failures] != ["doc.md:1: stated 1,300, measured 1,392", "doc.md:8: stated 30, measured 31"]:
            raise Failure(f"selftest: the small document gave {failures}")
        compare(work, rows, measured, rewrite="failing")
        with open(os.path.join(work, "doc.md"), encoding="utf-8") as doc:
            if doc.read() != "A handle takes 1,392\nbytes on the target.\n\n| a | 10 | 20 |\n\nOn x86-64:\n\n" \
                             "| a | 31 | 40 |\n":
                raise Failure("selftest: update wrote the small document wrong")
        if compare(work, rows, measured)[0]:
            raise Failure("selftest: the small document fails after update")
        # A text found twice without an anchor, and one that is gone.
        ambiguous = Row(0, "ci", "doc.md", "=", "t.a; t.a", "| a | {} | {} |")
        gone = Row(0, "ci", "doc.md", "=", "t.a", "A chain takes {} bytes")
        failures, _ = compare(work, [ambiguous, gone], measured)
        if len(failures) != 2 or "occurs twice" not in failures[0] or "is not there" not in failures[1]:
            raise Failure(f"selftest: an ambiguous and a missing text gave {failures}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("command", choices=["check", "update", "list", "selftest"])
    parser.add_argument("measured", nargs="*")
    parser.add_argument("--run", choices=["ci", "bench"])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--all", action="store_true")
    arguments = parser.parse_intermixed_args()
    try:
        if arguments.command == "selftest":
            selftest(arguments.measured)
            return 0
        rows = readTable(arguments.root)
        if arguments.command == "list":
            listInventory(rows)
            return 0
        rows = [row for row in rows if arguments.run in (None, row.run)]
        measured = readMeasured(arguments.measured)
        rewrite = None if arguments.command == "check" else ("all" if arguments.all else "failing")
        failures, rewritten = compare(arguments.root, rows, measured, rewrite)
        figures = sum(row.figures() for row in rows)
        for failure in failures:
            print(failure)
        if arguments.command == "check":
            print(f"figures: {figures - len(failures)} of {figures} stated figures hold"
                  f"{' (' + arguments.run + ')' if arguments.run else ''}")
            return 1 if failures else 0
        print(f"figures: {len(failures)} of {figures} no longer held; {rewritten} rewritten from the measurements; "
              "review with git diff")
        return 0
    except (Failure, OSError) as error:
        print(f"figures: {error}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
