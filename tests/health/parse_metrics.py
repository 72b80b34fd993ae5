#!/usr/bin/env python3
"""Parses a Prometheus text page from standard input with the Prometheus client's own parser
and prints its samples as JSON lines: {"family", "type", "name", "labels", "value"}. Exits 1
with the parser's complaint when the page does not parse."""
import json
import sys

from prometheus_client.parser import text_string_to_metric_families


def main():
    text = sys.stdin.read()
    try:
        for family in text_string_to_metric_families(text):
            for sample in family.samples:
                print(json.dumps({"family": family.name, "type": family.type,
                                  "name": sample.name, "labels": sample.labels,
                                  "value": sample.value}))
    except Exception as error:  # the parser raises ValueError and friends
        print("unparsable page: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
