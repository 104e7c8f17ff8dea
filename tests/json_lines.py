#!/usr/bin/env python3
"""Reads question-convert's --json output back, strictly: every line one JSON
object {"type": ..., "data": {...}} in UTF-8, nothing else. Prints each as
one line, "TYPE key=value ...", a path or name ({"text"} or {"bytes"})
given as its bytes, a string as it is, anything else as compact JSON; so
that a test compares what a script would read, not how it was written.
Usage: json_lines.py FILE >DECODED (status 1, and why, on standard error,
at the first line that is not so)."""
import base64
import binascii
import json
import sys


def reject_constant(name):
    raise ValueError(f"{name} is no JSON")


def decoded(value):
    if isinstance(value, dict) and list(value) == ["text"] and isinstance(value["text"], str):
        return value["text"].encode("utf-8")  # a lone surrogate fails here
    if isinstance(value, dict) and list(value) == ["bytes"] and isinstance(value["bytes"], str):
        return base64.b64decode(value["bytes"], validate=True)
    if isinstance(value, str):
        return value.encode("utf-8")
    return json.dumps(value, separators=(",", ":"), sort_keys=True).encode("utf-8")


def main():
    data = open(sys.argv[1], "rb").read()
    if data and not data.endswith(b"\n"):
        sys.exit("the output does not end with a line end")
    out = sys.stdout.buffer
    for number, raw in enumerate(data.split(b"\n")[:-1], 1):
        try:
            if raw.endswith(b"\r"):  # Windows' line end
                raw = raw[:-1]
            report = json.loads(raw.decode("utf-8"), parse_constant=reject_constant)
            if not isinstance(report, dict) or list(report) != ["type", "data"]:
                raise ValueError("not an object of a type and its data")
            if not isinstance(report["type"], str) or not isinstance(report["data"], dict):
                raise ValueError("a type that is no string, or data that is no object")
            fields = [report["type"].encode("utf-8")]
            for key, value in report["data"].items():
                fields.append(key.encode("utf-8") + b"=" + decoded(value))
            out.write(b" ".join(fields) + b"\n")
        except (ValueError, UnicodeError, binascii.Error) as error:
            sys.exit(f"line {number}: {error}: {raw!r}")


main()
