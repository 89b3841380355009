#!/usr/bin/python3
"""check-documents.py SCHEMA_DIR PATH...

An independent check of documents (plain JSON files or folders of them)
against the shipped schemas, with Debian's python3-jsonschema, and of the
rules a schema cannot say: equal array lengths and
ids written as integers. Prints one line per faulty file, FILE: WHY; exits 0
when every file passes, 1 otherwise. Matched cluster ids that cluster.json
lacks (the chain may write them) are a note on standard error, no fault.
"""
import gzip
import json
import os
import re
import sys

import jsonschema

SPACE_POINTS = {"truth", "true", "rec_simple", "simple", "rec_charge_blob", "charge", "rec_charge_cell", "deblob",
                "cluster"}
EQUAL = {
    "spacepoints": ["x", "y", "z", "q", "nq", "cluster_id", "real_cluster_id"],
    "vtx": ["x", "y", "z", "type", "flag_main", "cluster_id", "sub_cluster_ids"],
    "op": ["op_t", "op_peTotal", "op_pes", "op_l1_t", "op_l1_pe", "op_pes_pred", "op_cluster_ids"],
}
IDS = {"spacepoints": ["cluster_id", "real_cluster_id"], "vtx": ["type", "flag_main", "cluster_id", "sub_cluster_ids"],
       "op": ["op_cluster_ids", "op_nomatching_cluster_ids"]}


class FloatToken:
    pass


def no_constant(name):
    raise ValueError("not JSON: " + name)


def stem(name):
    name = re.sub(r"\.(gz|zst)$", "", name)
    return name[:-5] if name.endswith(".json") else None


def kind_of(name, document):
    s = stem(name)
    if s is not None:
        if re.fullmatch(r"index(\.[0-9]+)?", s):
            return "index"
        if s in SPACE_POINTS:
            return "spacepoints"
        if s in ("vtx", "op", "deadarea", "mc"):
            return s
    if isinstance(document, dict):
        for key, kind in (("op_t", "op"), ("sub_cluster_ids", "vtx"), ("events", "index")):
            if key in document:
                return kind
        return "spacepoints" if isinstance(document.get("type"), str) else None
    if isinstance(document, list):
        return "mc" if document and isinstance(document[0], dict) else "deadarea"
    return None


def flat(values):
    for v in values:
        if isinstance(v, list):
            yield from v
        else:
            yield v


def ids_ok(value):
    return isinstance(value, int) and not isinstance(value, bool) and -2**31 <= value < 2**31


def node_ids(nodes):
    for node in nodes:
        if isinstance(node, dict):
            yield node.get("id")
            yield from node_ids(node.get("children", []))


def main():
    schema_dir, paths = sys.argv[1], sys.argv[2:]
    store = {}
    for name in os.listdir(schema_dir):
        with open(os.path.join(schema_dir, name)) as f:
            schema = json.load(f)
        store[schema["$id"]] = schema
    validators = {}
    for schema in store.values():
        kind = schema["$id"].rsplit("/", 1)[1].replace(".schema.json", "")
        resolver = jsonschema.RefResolver.from_schema(schema, store=store)
        validators[kind] = jsonschema.Draft202012Validator(schema, resolver=resolver)

    files = []
    for path in paths:
        if os.path.isdir(path):
            for folder, _, names in os.walk(path):
                files += [os.path.join(folder, n) for n in sorted(names) if stem(n) is not None]
        else:
            files.append(path)
    faults = {}
    clusters, matched = {}, {}
    for path in files:
        with open(path, "rb") as f:
            data = f.read()
        if data[:2] == b"\x1f\x8b":
            try:
                data = gzip.decompress(data)
            except Exception as e:  # noqa: BLE001 - any failure is the file's fault
                faults[path] = "not a whole gzip stream: %s" % e
                continue
        try:
            text = data.decode("utf-8")
            document = json.loads(text, parse_constant=no_constant)
            tokens = json.loads(text, parse_constant=no_constant, parse_float=lambda s: FloatToken())
        except ValueError as e:
            faults[path] = "not JSON: %s" % e
            continue
        if any(isinstance(v, float) and v in (float("inf"), float("-inf")) for v in flat_all(document)):
            faults[path] = "a number that is not finite"
            continue
        kind = kind_of(os.path.basename(path), document)
        if kind is None:
            faults[path] = "of no known kind"
            continue
        error = jsonschema.exceptions.best_match(validators[kind].iter_errors(document))
        if error is not None:
            faults[path] = "schema: %s at %s" % (error.message, list(error.absolute_path))
            continue
        lengths = {n: len(document[n]) for n in EQUAL.get(kind, []) if n in document}
        if len(set(lengths.values())) > 1:
            faults[path] = "arrays of unequal lengths: %s" % lengths
            continue
        id_values = [v for n in IDS.get(kind, []) for v in flat(tokens.get(n, []))] if kind in IDS else []
        if kind == "mc":
            id_values = list(node_ids(tokens))
        if not all(ids_ok(v) for v in id_values):
            faults[path] = "an id not written as a 32-bit integer"
            continue
        folder, s = os.path.dirname(path), stem(os.path.basename(path))
        if s == "cluster":
            clusters[folder] = set(document["cluster_id"])
        if s == "op":
            matched[folder] = (path, list(flat(document.get("op_cluster_ids", []))) +
                               document.get("op_nomatching_cluster_ids", []))
    for folder, (path, named) in matched.items():
        if folder in clusters and not set(named) <= clusters[folder]:
            print("note: %s: names clusters not in cluster.json: %s" % (path, sorted(set(named) - clusters[folder])),
                  file=sys.stderr)
    for path in sorted(faults):
        print("%s: %s" % (path, faults[path]))
    return 1 if faults else 0


def flat_all(value):
    if isinstance(value, list):
        for v in value:
            yield from flat_all(v)
    elif isinstance(value, dict):
        for v in value.values():
            yield from flat_all(v)
    else:
        yield value


if __name__ == "__main__":
    sys.exit(main())
