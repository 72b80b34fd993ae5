#!/usr/bin/python3
"""The configuration schemas are valid JSON Schemas, use only the keywords the programs apply
at start, and the shipped configuration files keep them (checked by python3-jsonschema, a
validator independent of the programs' own)."""
import json
import sys

import jsonschema

# What the programs' checker applies (common/ConfigCheck.h) and the words that only explain.
APPLIED = {"type", "enum", "minimum", "maximum", "items", "properties", "minItems", "maxItems",
           "default"}
EXPLAINING = {"$schema", "$id", "title", "description"}


def keywords(schema, where, problems):
    if not isinstance(schema, dict):
        return
    for key, value in schema.items():
        if key not in APPLIED | EXPLAINING:
            problems.append("%s: keyword %r is not applied by the programs" % (where, key))
        if key == "properties":
            for name, sub in value.items():
                keywords(sub, "%s.%s" % (where, name), problems)
        elif key == "items":
            keywords(value, where + "[]", problems)
    if "default" in schema:
        try:
            jsonschema.validate(schema["default"], {k: v for k, v in schema.items()
                                                    if k != "default"})
        except jsonschema.ValidationError as e:
            problems.append("%s: the default breaks its own rule: %s" % (where, e.message))


def main(pairs):
    problems = []
    for pair in pairs:
        schema_path, data_path = pair.split("=", 1)
        with open(schema_path, encoding="utf-8") as f:
            schema = json.load(f)
        jsonschema.Draft7Validator.check_schema(schema)
        keywords(schema, schema_path.rsplit("/", 1)[-1], problems)
        with open(data_path, encoding="utf-8") as f:
            data = json.load(f)
        for error in jsonschema.Draft7Validator(schema).iter_errors(data):
            problems.append("%s: %s at %s" % (data_path, error.message, list(error.absolute_path)))
    for p in problems:
        print(p)
    print("%d schemas checked, %d problems" % (len(pairs), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
