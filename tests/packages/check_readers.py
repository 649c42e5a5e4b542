"""Checks a package with every reader, for shell scripts (tests/windows/engine_smoke.sh).

    check_readers.py ARCHIVE [--password P] [--no-stream] NAME=FILE...

Each NAME=FILE is one entry the package must hold, with FILE's bytes; the
package must hold nothing else. unzip, 7-Zip, zipfile and bsdtar (reading
the package as a stream; --no-stream skips it) must list exactly these
entries and extract exactly these bytes, without a warning (see
zipfixtures.readers_report). Prints the failures and exits 1 when there
are any.
"""
import argparse
import os
import sys

try:
    import zipfixtures
except ImportError:  # tests/common is not on PYTHONPATH (as ctest puts it)
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
    import zipfixtures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("archive")
    parser.add_argument("--password")
    parser.add_argument("--no-stream", action="store_true")
    parser.add_argument("entries", nargs="+", metavar="NAME=FILE")
    args = parser.parse_args()
    expected = {}
    for item in args.entries:
        name, sep, path = item.partition("=")
        if not sep:
            parser.error(f"{item}: expected NAME=FILE")
        with open(path, "rb") as f:
            expected[name] = f.read()
    failures = zipfixtures.readers_report(args.archive, args.password, expected=expected,
                                          stream=not args.no_stream)
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
