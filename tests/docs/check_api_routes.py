#!/usr/bin/python3
"""The API description's paths are exactly the routes the programs serve.

The wall's routes come from its route table (printed by route_table), the launcher's from its
route list: every concrete path a documented template gives reaches exactly one wall pattern,
with a segment count that pattern accepts; every pattern is reached by some documented path;
the launcher's documented paths and methods are its routes, no more, no fewer.
"""
import json
import re
import subprocess
import sys

import openapi_paths


def main(route_table, openapi):
    table = json.loads(subprocess.run([route_table], check=True, capture_output=True).stdout)
    doc = openapi_paths.load(openapi)
    problems = []
    wall = [(re.compile(r["pattern"]), r["pattern"], r["segments"]) for r in table["wall"]]
    reached = set()
    launcher_doc = set()
    for template, item in doc["paths"].items():
        service = item.get("x-service")
        if service == "launcher":
            for method in openapi_paths.operations(doc, item):
                launcher_doc.add((method.upper(), template))
            continue
        if service != "wall":
            problems.append("%s: x-service is neither wall nor launcher" % template)
            continue
        try:
            paths = openapi_paths.expansions(doc, template, item)
        except ValueError as e:
            problems.append(str(e))
            continue
        for path in paths:
            hits = [(p, counts) for rx, p, counts in wall if rx.fullmatch(path)]
            if len(hits) != 1:
                problems.append("%s (from %s) matches %d route patterns: %s"
                                % (path, template, len(hits), [h[0] for h in hits]))
                continue
            pattern, counts = hits[0]
            segments = len([s for s in path.split("/") if s])
            if counts and segments not in counts:
                problems.append("%s (from %s): %d segments, the route %s takes %s"
                                % (path, template, segments, pattern, counts))
                continue
            reached.add(pattern)
    for _, pattern, _ in wall:
        if pattern not in reached:
            problems.append("wall route %s is not in the API description" % pattern)
    served = {(r["method"], r["target"]) for r in table["launcher"]}
    for method, target in sorted(served - launcher_doc):
        problems.append("launcher route %s %s is not in the API description" % (method, target))
    for method, target in sorted(launcher_doc - served):
        problems.append("launcher %s %s is described but not served" % (method, target))
    for p in problems:
        print(p)
    print("%d wall patterns, %d launcher routes checked, %d problems"
          % (len(wall), len(served), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
