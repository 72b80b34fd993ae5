#!/usr/bin/python3
"""Every reply the end-to-end tests received fits the API description.

Reads the replies recorded in a folder (one JSON line each: method, target, status,
content_type, body), finds the documented path of each, and checks the status and the body
against that path's responses: JSON bodies against their schemas, text bodies against theirs.
A reply of a route the description does not have fails, except the two answers the services
give to every unknown request (the wall's 404 page, the launcher's {"result":0}) and the
refusal of a request without the token.
The files checked are removed, so the next run checks its own replies only.
"""
import glob
import json
import os
import re
import sys

import jsonschema

import openapi_paths

LAUNCHER_ANY = {"result": 0}



def json_or_none(text):
    try:
        return json.loads(text)
    except ValueError:
        return None


def check_body(doc, resolver, media_types, body):
    """None when |body| fits one of |media_types|, else the reason it does not."""
    if not media_types:
        return None if body == "" else "a body where none is described"
    reasons = []
    for name, media in media_types.items():
        schema = media.get("schema", {})
        if name == "application/json":
            try:
                value = json.loads(body)
            except ValueError:
                reasons.append("not JSON")
                continue
        else:
            value = body
        try:
            jsonschema.validate(value, schema, resolver=resolver)
            return None
        except jsonschema.ValidationError as e:
            reasons.append("%s: %s at %s" % (name, e.message[:300], list(e.absolute_path)))
    return "; ".join(reasons)


def main(openapi, folder):
    doc = openapi_paths.load(openapi)
    resolver = jsonschema.RefResolver.from_schema(doc)
    templates = [(openapi_paths.template_regex(t), t, item) for t, item in doc["paths"].items()]
    replies = doc["components"]["responses"]
    before_routes = [(404, replies["NotFound"]), (401, replies["Unauthorized"])]
    files = sorted(glob.glob(os.path.join(folder, "*.jsonl")))
    problems = []
    seen = set()
    count = 0
    for path in files:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                line = line.strip()
                if not line:
                    continue
                try:
                    r = json.loads(line)
                except ValueError:
                    # A test killed in the middle of a write leaves half a line.
                    continue
                count += 1
                where = "%s %s -> %d" % (r["method"], r["target"], r["status"])
                # Empty segments count for nothing, on the server as here; nor does a trailing slash.
                route = re.sub("/+", "/", r["target"].split("?", 1)[0]).rstrip("/") or "/"
                hits = [(t, item) for rx, t, item in templates if rx.fullmatch(route)]
                # Before any route is looked at: the token check, and the not-found page.
                any_answer = any(r["status"] == status and
                                 check_body(doc, resolver, reply["content"], r["body"]) is None
                                 for status, reply in before_routes)
                launcher_any = r["status"] == 200 and json_or_none(r["body"]) == LAUNCHER_ANY
                if not hits:
                    if not (any_answer or launcher_any):
                        problems.append("%s: reply of a route the description lacks" % where)
                    continue
                template, item = hits[0]
                ops = openapi_paths.operations(doc, item)
                if item.get("x-service") == "launcher":
                    op = ops.get(r["method"].lower())
                    if op is None or "?" in r["target"]:
                        if not launcher_any:
                            problems.append("%s: not the launcher's answer to other requests"
                                            % where)
                        continue
                else:
                    op = next(iter(ops.values()))
                responses = op.get("responses", {})
                response = responses.get(str(r["status"]))
                if response is None:
                    if not any_answer:
                        problems.append("%s: status not described for %s" % (where, template))
                    continue
                response = openapi_paths.resolve(doc, response)
                why = check_body(doc, resolver, response.get("content", {}), r["body"])
                if why:
                    problems.append("%s: %s" % (where, why))
                seen.add(template)
    for p in problems:
        print(p)
    print("%d replies in %d files, %d documented paths seen, %d problems"
          % (count, len(files), len(seen), len(problems)))
    for path in files:
        os.remove(path)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
