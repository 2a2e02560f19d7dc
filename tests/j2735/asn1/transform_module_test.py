#!/usr/bin/env python3
"""The module transform's steps on small modules of the same shapes as SAE's."""

import os
import sys
import unittest

sys.path.insert(0, sys.argv.pop(1) if len(sys.argv) > 1 else
                os.path.join(os.path.dirname(__file__), "..", "..", "..", "j2735", "asn1"))
import transform_module as t  # noqa: E402


class Steps(unittest.TestCase):
    def test_encoding_noise_goes_from_comments_only(self):
        self.assertEqual(t.strip_encoding_noise("\ufeff-- caf\u00e9\r\nA ::= INTEGER\r\n"),
                         "-- caf\nA ::= INTEGER\n")
        with self.assertRaises(SystemExit):
            t.strip_encoding_noise("A\u00e9 ::= INTEGER\n")

    def test_open_types_become_octet_strings(self):
        module = ("MessageFrame ::= SEQUENCE {\n   messageId MESSAGE-ID-AND-TYPE.&id({MessageTypes}),\n"
                  "   value MESSAGE-ID-AND-TYPE.&Type({MessageTypes}{@.messageId}),\n   ...\n   }\n"
                  "RegionalExtension {REG-EXT-ID-AND-TYPE : Set} ::= SEQUENCE {\n"
                  "   regionId REG-EXT-ID-AND-TYPE.&id( {Set} ),\n"
                  "   regExtValue REG-EXT-ID-AND-TYPE.&Type( {Set}{@regionId} )\n   }\n"
                  "PartIIcontent { PARTII-EXT-ID-AND-TYPE: Set} ::= SEQUENCE {\n"
                  "   partII-Id PARTII-EXT-ID-AND-TYPE.&id( {Set} ),\n"
                  "   partII-Value PARTII-EXT-ID-AND-TYPE.&Type( {Set}{@partII-Id} )\n   }\n")
        out = t.replace_open_type_containers(module)
        self.assertNotIn("&", out)
        self.assertIn("value       OCTET STRING,", out)
        self.assertIn("regExtValue  OCTET STRING", out)
        self.assertIn("partII-Value  OCTET STRING", out)

    def test_classes_object_sets_and_parameters_go(self):
        module = ("REG-EXT-ID-AND-TYPE ::= CLASS {\n   &id RegionId UNIQUE,\n   &Type\n   } "
                  "WITH SYNTAX {&Type IDENTIFIED BY &id}\n"
                  "MESSAGE-ID-AND-TYPE ::= CLASS { &id DSRCmsgID UNIQUE, &Type } WITH SYNTAX {&Type IDENTIFIED BY &id}\n"
                  "PARTII-EXT-ID-AND-TYPE ::= CLASS { &id PartII-Id UNIQUE, &Type } WITH SYNTAX {&Type IDENTIFIED BY &id}\n"
                  "Reg-X DSRC.REG-EXT-ID-AND-TYPE ::= { { A.B IDENTIFIED BY DSRC.addGrpC } , -- {note}\n ... }\n"
                  "Keep ::= SEQUENCE { regional SEQUENCE (SIZE(1..4)) OF RegionalExtension {{REGION.Reg-X}} OPTIONAL }\n")
        out = t.remove_parameters(t.remove_object_sets(t.remove_classes(module)))
        self.assertEqual(out.strip(), "Keep ::= SEQUENCE { regional SEQUENCE (SIZE(1..4)) OF RegionalExtension OPTIONAL }")

    def test_modules_go_whole(self):
        module = "A DEFINITIONS ::= BEGIN\nX ::= INTEGER\nEND\nREGION DEFINITIONS ::= BEGIN\nY ::= INTEGER\nEND\n" \
                 "AddGrpB DEFINITIONS ::= BEGIN\nZ ::= INTEGER\nEND\n"
        self.assertEqual(t.remove_modules(module), "A DEFINITIONS ::= BEGIN\nX ::= INTEGER\nEND\n")

    def test_item_lists_get_a_named_element(self):
        body = " SEQUENCE {\n  item CHOICE {\n    itis ITIS.ITIScodes,\n    text ITIStextPhrase\n  }\n}\n"
        module = "".join("%s ::= SEQUENCE (SIZE(1..16)) OF%s" % (name, body) for name in t.ITEM_LISTS)
        out = t.name_item_list_elements(module)
        for name in t.ITEM_LISTS:
            self.assertIn("%s ::= SEQUENCE (SIZE(1..16)) OF %s-Item\n" % (name, name), out)
            self.assertIn("%s-Item ::= SEQUENCE {\n  item CHOICE" % name, out)

    def test_content_item_lists_share_one_choice(self):
        body = " SEQUENCE {\n  item CHOICE {\n    itis ITIS.ITIScodes, -- code\n    text ITIStextPhrase\n  }\n}\n"
        module = "".join("%s ::= SEQUENCE (SIZE(1..16)) OF%s" % (name, body) for name in t.ITEM_LISTS)
        out = t.name_content_items(t.name_item_list_elements(module))
        for name in t.CONTENT_ITEM_LISTS:
            self.assertIn("%s-Item ::= SEQUENCE {\n  item ContentItem\n  }\n" % name, out)
        self.assertEqual(out.count("ContentItem ::= CHOICE"), 1)
        self.assertIn("ITIScodesAndText-Item ::= SEQUENCE {\n  item CHOICE", out)
        with self.assertRaises(SystemExit):
            t.name_content_items(out.replace("item ContentItem", "item CHOICE { itis ITIS.ITIScodes, text ITIStext }", 1))

    def test_a_missing_construct_stops_the_build(self):
        with self.assertRaises(SystemExit):
            t.remove_classes("A ::= INTEGER\n")
        with self.assertRaises(SystemExit):
            t.name_item_list_elements("A ::= INTEGER\n")


if __name__ == "__main__":
    unittest.main()
