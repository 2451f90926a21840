"""Checks recorded requests against GitHub's OpenAPI description, and prints what doesn't fit."""
import json
import pathlib
import re
import sys
import urllib.parse

import jsonschema

DESCRIPTION = pathlib.Path(__file__).parents[2] / "node_modules/@octokit/openapi/generated/api.github.com.json"


def allow_null(node):
    if node.get("nullable") is True and isinstance(node.get("type"), str):
        node["type"] = [node["type"], "null"]
    return node


api = json.loads(DESCRIPTION.read_text(encoding="utf-8"), object_hook=allow_null)
resolver = jsonschema.RefResolver.from_schema(api)


def find_operation(method, path):
    # The most literal template wins: /secrets/public-key before /secrets/{secret_name}.
    for template in sorted(api["paths"], key=lambda text: text.count("{")):
        pattern = re.sub(r"\{\w+\}", "[^/]+", re.sub(r"(?<=/git/ref/)\{ref\}|(?<=/git/refs/)\{ref\}", ".+", template))
        if method in api["paths"][template] and re.fullmatch(pattern, path):
            return api["paths"][template][method]


def misfits(value, schema):
    return (error.message for error in jsonschema.Draft4Validator(schema, resolver=resolver).iter_errors(value))


def problems(request):
    operation = find_operation(request["method"].lower(), request["path"])
    if not operation:
        yield "no such operation"
        return
    parameters = [resolver.resolve(one["$ref"])[1] if "$ref" in one else one for one in operation.get("parameters", [])]
    query = {one["name"]: one["schema"] for one in parameters if one["in"] == "query"}
    for name, value in urllib.parse.parse_qsl(request["query"]):
        if name not in query:
            yield f"no parameter {name}"
        else:
            yield from misfits(int(value) if query[name].get("type") == "integer" else value, query[name])

    body = operation.get("requestBody", {})
    schema = body.get("content", {}).get("application/json", {}).get("schema")
    if schema and request["body"]:
        sent = json.loads(request["body"])
        schema = resolver.resolve(schema["$ref"])[1] if "$ref" in schema else schema
        yield from misfits(sent, schema)
        yield from (f"no property {key}" for key in sent if key not in schema["properties"])
    elif body.get("required") and not request["body"]:
        yield "needs a body"


for request in json.loads(pathlib.Path(sys.argv[1]).read_text(encoding="utf-8")):
    for problem in problems(request):
        print(request["method"], request["path"], problem)
