#!/usr/bin/env python3
"""Holds a package's bill of materials to SPDX 2.3's rules, in both forms it is written in.

    spdx_check.py DOCUMENT.spdx DOCUMENT.spdx.json PREFIX

Prints one line for each rule broken and exits 1, or prints what it checked and exits 0.
The rules are those a validator applies to the elements we write:
  - the document's own fields, a namespace that is a URI with an RFC 4122 name-based UUID;
  - in tag-value form, every file stands before the first package, since a file that follows
    a package belongs to it, and a package whose files were not analysed may hold none;
  - every SPDXID is unique and every relationship names elements the document declares;
  - no package with FilesAnalyzed false CONTAINS anything;
  - each file's checksums (SHA1 required) are the checksums of the file under PREFIX;
  - the two forms describe the same files, packages and relationships.
"""

import hashlib
import json
import re
import sys

UUID = re.compile(r"^urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-[35][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
problems = []


def problem(text):
    problems.append(text)


def read_tag_value(path):
    """The document's fields, its files and packages in order, and its relationships."""
    document, files, packages, relationships = {}, [], [], []
    current = document
    first_package_seen = False
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        line = line.rstrip("\n")
        if not line:
            continue
        key, _, value = line.partition(": ")
        if key == "FileName":
            if first_package_seen:
                problem(f"{path}:{number}: file {value} follows a package, so it belongs to it")
            current = {"FileName": value, "checksums": {}}
            files.append(current)
        elif key == "PackageName":
            first_package_seen = True
            current = {"PackageName": value}
            packages.append(current)
        elif key == "Relationship":
            parts = value.split(" ")
            if len(parts) != 3:
                problem(f"{path}:{number}: a relationship of {len(parts)} words")
            relationships.append(tuple(parts))
        elif key == "FileChecksum":
            algorithm, _, digest = value.partition(": ")
            current["checksums"][algorithm] = digest
        else:
            current[key] = value
    return document, files, packages, relationships


def check_common(form, files, packages, relationships):
    ids = ["SPDXRef-DOCUMENT"] + [f["SPDXID"] for f in files] + [p["SPDXID"] for p in packages]
    for element in set(ids):
        if ids.count(element) > 1:
            problem(f"{form}: {element} is declared {ids.count(element)} times")
    for element, how, other in relationships:
        for named in (element, other):
            if named not in ids:
                problem(f"{form}: the relationship {element} {how} {other} names undeclared {named}")
    unanalysed = {p["SPDXID"] for p in packages if not p["filesAnalyzed"]}
    for element, how, other in relationships:
        if how == "CONTAINS" and element in unanalysed:
            problem(f"{form}: {element} has FilesAnalyzed false and CONTAINS {other}")
        if how == "CONTAINED_BY" and other in unanalysed:
            problem(f"{form}: {element} is CONTAINED_BY {other}, whose files were not analysed")
    if not any(how == "DESCRIBES" and element == "SPDXRef-DOCUMENT" for element, how, _ in relationships):
        problem(f"{form}: the document DESCRIBES nothing")


def main():
    tag_value_path, json_path, prefix = sys.argv[1:4]
    document, files, packages, relationships = read_tag_value(tag_value_path)
    for key, pattern in (("SPDXVersion", r"SPDX-2\.3"), ("DataLicense", r"CC0-1\.0"),
                         ("SPDXID", r"SPDXRef-DOCUMENT"), ("DocumentName", r".+"),
                         ("Creator", r"(Tool|Organization|Person): .+"),
                         ("Created", r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")):
        if not re.fullmatch(pattern, document.get(key, "")):
            problem(f"tag-value: {key} is '{document.get(key)}'")
    if not UUID.match(document.get("DocumentNamespace", "")):
        problem(f"tag-value: the namespace {document.get('DocumentNamespace')} is no name-based UUID URN")
    for package in packages:
        for key in ("SPDXID", "PackageDownloadLocation", "FilesAnalyzed"):
            if key not in package:
                problem(f"tag-value: package {package['PackageName']} has no {key}")
        package["filesAnalyzed"] = package.get("FilesAnalyzed") == "true"
    for file in files:
        if "SHA1" not in file["checksums"]:
            problem(f"tag-value: {file['FileName']} has no SHA1 checksum")
        data = open(f"{prefix}/{file['FileName']}", "rb").read()
        for algorithm, digest in file["checksums"].items():
            if hashlib.new(algorithm.lower(), data).hexdigest() != digest:
                problem(f"tag-value: {file['FileName']}'s {algorithm} is not the installed file's")
    check_common("tag-value", files, packages, relationships)

    with open(json_path, encoding="utf-8") as stream:
        doc = json.load(stream)
    if doc.get("documentNamespace") != document.get("DocumentNamespace") or \
            doc.get("name") != document.get("DocumentName") or doc.get("spdxVersion") != "SPDX-2.3":
        problem("json: the document's name, namespace or version differ from the tag-value form's")
    json_files = [{"SPDXID": f["SPDXID"], "FileName": f["fileName"],
                   "checksums": {c["algorithm"]: c["checksumValue"] for c in f["checksums"]}}
                  for f in doc.get("files", [])]
    json_packages = [{"SPDXID": p["SPDXID"], "PackageName": p["name"],
                      "filesAnalyzed": p["filesAnalyzed"], "version": p.get("versionInfo")}
                     for p in doc.get("packages", [])]
    json_relationships = [(r["spdxElementId"], r["relationshipType"], r["relatedSpdxElement"])
                          for r in doc.get("relationships", [])]
    check_common("json", json_files, json_packages, json_relationships)
    same = lambda a, b: sorted(map(repr, a)) == sorted(map(repr, b))
    if not same([(f["SPDXID"], f["FileName"], f["checksums"]) for f in files],
                [(f["SPDXID"], f["FileName"], f["checksums"]) for f in json_files]):
        problem("json: the files differ from the tag-value form's")
    if not same([(p["SPDXID"], p["PackageName"], p.get("PackageVersion")) for p in packages],
                [(p["SPDXID"], p["PackageName"], p["version"]) for p in json_packages]):
        problem("json: the packages differ from the tag-value form's")
    if not same(relationships, json_relationships):
        problem("json: the relationships differ from the tag-value form's")

    for text in problems:
        print(f"spdx: {text}")
    if problems:
        return 1
    print(f"spdx: {len(files)} files, {len(packages)} packages, {len(relationships)} relationships, "
          "in both forms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
