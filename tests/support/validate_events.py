#!/usr/bin/python3
"""Validates every line of a JSON Lines file of vozeraz events against the events' schema.

usage: validate_events.py SCHEMA EVENTS
Prints each line that is not JSON or does not match, with why; exit status 1 when any.
"""
import json
import sys

import jsonschema


def main():
    schema_path, events_path = sys.argv[1], sys.argv[2]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    bad = 0
    with open(events_path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            try:
                event = json.loads(line)
            except json.JSONDecodeError as e:
                print(f"line {number}: not JSON ({e}): {line.rstrip()}")
                bad += 1
                continue
            for error in validator.iter_errors(event):
                print(f"line {number}: {error.message}: {line.rstrip()}")
                bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
