"""Reads docs/openapi.yaml: its paths, the service of each, and concrete paths for a template."""
import itertools
import re

import yaml

METHODS = ("get", "put", "post", "delete", "options", "head", "patch", "trace")


def load(path):
    with open(path, encoding="utf-8") as f:
        return yaml.safe_load(f)


def resolve(doc, node):
    while isinstance(node, dict) and "$ref" in node:
        ref = node["$ref"]
        if not ref.startswith("#/"):
            raise ValueError("only local references are used: " + ref)
        node = doc
        for part in ref[2:].split("/"):
            node = node[part.replace("~1", "/").replace("~0", "~")]
    return node


def operations(doc, item):
    return {m: op for m, op in item.items() if m in METHODS}


def path_parameters(doc, item):
    """The path parameters of a path item (from its operations), by name."""
    found = {}
    for op in operations(doc, item).values():
        for p in op.get("parameters", []) + item.get("parameters", []):
            p = resolve(doc, p)
            if p.get("in") == "path":
                found[p["name"]] = p
    return found


def values_of(doc, param):
    """Every value a test request may put in |param|: its enum, or its example."""
    schema = resolve(doc, param.get("schema", {}))
    if "enum" in schema:
        return [str(v) for v in schema["enum"]]
    if "example" in param:
        return [str(param["example"])]
    raise ValueError("path parameter %s has neither enum nor example" % param["name"])


def expansions(doc, template, item):
    """Concrete paths for |template|: every combination of its parameters' values."""
    names = re.findall(r"\{([^}]+)\}", template)
    params = path_parameters(doc, item)
    missing = [n for n in names if n not in params]
    if missing:
        raise ValueError("%s: no parameter for %s" % (template, ", ".join(missing)))
    out = []
    for combo in itertools.product(*(values_of(doc, params[n]) for n in names)):
        path = template
        for name, value in zip(names, combo):
            path = path.replace("{%s}" % name, value)
        out.append(path)
    return out


def template_regex(template):
    """A regular expression matching the concrete paths of |template| (one segment each)."""
    parts = re.split(r"(\{[^}]+\})", template)
    return re.compile("".join("[^/]+" if p.startswith("{") else re.escape(p) for p in parts))
