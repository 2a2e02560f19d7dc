#!/usr/bin/env python3
"""Rewrites the SAE J2735 (2016) ASN.1 module into a form that asn1c 0.9.28 compiles.

asn1c 0.9.28 does not parse information-object classes ("WITH SYNTAX ... IDENTIFIED BY").
Every step below keeps the UPER encoding bit-identical: an open type is encoded as a length
determinant followed by its octets, exactly as an unconstrained OCTET STRING, and a type
reference encodes as the same type written inline.

Usage: transform_module.py INPUT OUTPUT
"""

import re
import sys

# The three open-type containers, in the form the J2735 layer fills itself.
OPEN_TYPE_CONTAINERS = {
    "MessageFrame": "MessageFrame ::= SEQUENCE {\n"
                    "   messageId   DSRCmsgID,\n"
                    "   value       OCTET STRING,\n"
                    "   ...\n"
                    "   }\n",
    "RegionalExtension": "RegionalExtension ::= SEQUENCE {\n"
                         "   regionId     RegionId,\n"
                         "   regExtValue  OCTET STRING\n"
                         "   }\n",
    "PartIIcontent": "PartIIcontent ::= SEQUENCE {\n"
                     "   partII-Id     PartII-Id,\n"
                     "   partII-Value  OCTET STRING\n"
                     "   }\n",
}

CLASSES = ("MESSAGE-ID-AND-TYPE", "REG-EXT-ID-AND-TYPE", "PARTII-EXT-ID-AND-TYPE")

# Modules that go whole: REGION holds nothing but object sets; AddGrpB's names clash with
# DSRC's in asn1c's single name space and nothing uses it.
DROPPED_MODULES = ("REGION", "AddGrpB")

# SEQUENCE OF types whose anonymous element SEQUENCE holds a CHOICE named "item": asn1c
# names those choices alike and the generated files collide. The element becomes a named type.
ITEM_LISTS = ("ExitService", "GenericSignage", "ITIScodesAndText", "SpeedLimit", "WorkZone")


def strip_encoding_noise(text):
    """Drops the UTF-8 byte-order mark, carriage returns and any non-ASCII character."""
    if text.startswith("\ufeff"):
        text = text[1:]
    text = text.replace("\r", "")
    non_ascii = [(i, c) for i, c in enumerate(text) if ord(c) > 127]
    for index, _ in non_ascii:
        line_start = text.rfind("\n", 0, index) + 1
        if "--" not in text[line_start:index]:
            raise SystemExit("non-ASCII character outside a comment at offset %d" % index)
    return "".join(c for c in text if ord(c) <= 127)


def matching_brace(text, open_index):
    """Index just past the brace that closes the one at open_index (comments skipped)."""
    depth = 0
    i = open_index
    while i < len(text):
        if text.startswith("--", i):
            end = text.find("\n", i)
            i = len(text) if end < 0 else end
            continue
        c = text[i]
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    raise SystemExit("unbalanced braces from offset %d" % open_index)


def replace_assignment(text, name, replacement):
    """Replaces the assignment of name (with its parameter list, if any) by replacement."""
    m = re.search(r"^%s\s*(\{[^}]*\})?\s*::=\s*SEQUENCE\s*\{" % re.escape(name), text, re.M)
    if not m:
        raise SystemExit("assignment %s not found" % name)
    end = matching_brace(text, m.end() - 1)
    return text[:m.start()] + replacement + text[end:]


def replace_open_type_containers(text):
    for name, replacement in OPEN_TYPE_CONTAINERS.items():
        text = replace_assignment(text, name, replacement)
    return text


def remove_classes(text):
    """Removes each CLASS definition together with its WITH SYNTAX clause."""
    for cls in CLASSES:
        m = re.search(r"^%s\s*::=\s*CLASS\s*\{" % re.escape(cls), text, re.M)
        if not m:
            raise SystemExit("class %s not found" % cls)
        end = matching_brace(text, m.end() - 1)
        syntax = re.compile(r"\s*WITH\s+SYNTAX\s*\{").match(text, end)
        if syntax:
            end = matching_brace(text, syntax.end() - 1)
        text = text[:m.start()] + text[end:]
    return text


def remove_object_sets(text):
    """Removes every object set of the three classes ("Name [DSRC.]CLASS ::= { ... }")."""
    pattern = re.compile(r"^[A-Za-z][\w-]*\s+(?:DSRC\.)?(?:%s)\s*::=\s*\{"
                         % "|".join(re.escape(c) for c in CLASSES), re.M)
    while True:
        m = pattern.search(text)
        if not m:
            return text
        end = matching_brace(text, m.end() - 1)
        text = text[:m.start()] + text[end:]


def remove_parameters(text):
    """Drops the actual parameters of the containers ("RegionalExtension {{REGION.Reg-X}}")."""
    return re.sub(r"\b(RegionalExtension|PartIIcontent)\s*\{\{[^}]*\}\}", r"\1", text)


def remove_modules(text):
    for module in DROPPED_MODULES:
        m = re.search(r"^%s\s+DEFINITIONS\b" % re.escape(module), text, re.M)
        if not m:
            raise SystemExit("module %s not found" % module)
        end = re.compile(r"^END\b.*\n?", re.M).search(text, m.end())
        if not end:
            raise SystemExit("module %s has no END" % module)
        text = text[:m.start()] + text[end.end():]
    return text


def name_item_list_elements(text):
    """"X ::= SEQUENCE (SIZE(..)) OF SEQUENCE { item CHOICE {...} }" becomes
    "X ::= SEQUENCE (SIZE(..)) OF X-Item" with "X-Item ::= SEQUENCE { ... }"."""
    for name in ITEM_LISTS:
        m = re.search(r"^(%s\s*::=\s*SEQUENCE\s*\(SIZE\s*\([^)]*\)\)\s*OF)\s*SEQUENCE\s*\{"
                      % re.escape(name), text, re.M)
        if not m:
            raise SystemExit("list %s not found" % name)
        body_end = matching_brace(text, m.end() - 1)
        body = text[m.end() - 1:body_end]
        element = "%s-Item" % name
        text = (text[:m.start()] + "%s %s\n\n%s ::= SEQUENCE %s" % (m.group(1), element, element, body)
                + text[body_end:])
    return text


# Lists whose element's item is the ITIS code or short text of a traveler information content
# item: the choice becomes the one named type ContentItem, so one converter serves them all.
CONTENT_ITEM_LISTS = ("ExitService", "GenericSignage", "SpeedLimit", "WorkZone")
CONTENT_ITEM = "ContentItem ::= CHOICE {\n   itis   ITIS.ITIScodes,\n   text   ITIStextPhrase\n   }\n"


def name_content_items(text):
    """"X-Item ::= SEQUENCE { item CHOICE { itis ITIS.ITIScodes, text ITIStextPhrase } }" becomes
    "X-Item ::= SEQUENCE { item ContentItem }", with ContentItem assigned once after the first."""
    for index, name in enumerate(CONTENT_ITEM_LISTS):
        element = "%s-Item" % name
        m = re.search(r"^%s\s*::=\s*SEQUENCE\s*\{\s*item\s+CHOICE\s*\{" % re.escape(element), text, re.M)
        if not m:
            raise SystemExit("element %s not found" % element)
        choice_end = matching_brace(text, m.end() - 1)
        alternatives = re.sub(r"--[^\n]*", "", text[m.end():choice_end - 1]).split()
        if alternatives != ["itis", "ITIS.ITIScodes,", "text", "ITIStextPhrase"]:
            raise SystemExit("element %s is not a content item" % element)
        body_end = matching_brace(text, text.index("{", m.start()))
        replacement = "%s ::= SEQUENCE {\n  item ContentItem\n  }\n" % element
        if index == 0:
            replacement += "\n" + CONTENT_ITEM
        text = text[:m.start()] + replacement + text[body_end:]
    return text


STEPS = (
    strip_encoding_noise,
    replace_open_type_containers,
    remove_classes,
    remove_object_sets,
    remove_parameters,
    remove_modules,
    name_item_list_elements,
    name_content_items,
)


def transform(text):
    for step in STEPS:
        text = step(text)
    return text


def main(argv):
    if len(argv) != 3:
        raise SystemExit(__doc__)
    with open(argv[1], encoding="utf-8") as source:
        text = source.read()
    with open(argv[2], "w", encoding="ascii", newline="\n") as target:
        target.write(transform(text))


if __name__ == "__main__":
    main(sys.argv)
