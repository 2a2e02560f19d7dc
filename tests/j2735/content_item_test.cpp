// The content item frame through UPER and back.
#include <gtest/gtest.h>

#include <ContentItem.h>
#include <per_decoder.h>
#include <per_encoder.h>

#include <cstring>

#include "j2735/content_item.h"
#include "j2735/j2735_codec.h"
#include "tests/j2735/j2735_test_support.h"

namespace {

// Checks that a content item survives conversion to the ASN.1 struct, UPER packing and the way
// back, and that bad input is refused with the expected code and console text. A refusal comes
// either from the converter, for a value out of range, or from the UPER encoder, for an item with
// no choice. Both leave round_trip through the same clean-up, because the fixture fails a test
// that leaves tracked blocks behind.
class ContentItem : public J2735Test {
protected:
    // The item through the frame converters and UPER; the encoder's code.
    static int round_trip(content_item in, content_item* out) {
        auto ci = j2735::make<ContentItem_t>();
        int rc = j2735r63_content_encode(ci, &in);
        if (rc == 0) {
            std::vector<uint8_t> buf(64);
            asn_enc_rval_t er = uper_encode_to_buffer(&asn_DEF_ContentItem, ci, buf.data(), buf.size());
            rc = er.encoded < 0 ? -ENCODE_ERROR : 0;
            ContentItem_t* back = nullptr;
            if (rc == 0) {
                // encoded counts bits, so it is rounded up to whole bytes: 17 bits need (17 + 7) /
                // 8 = 3.
                EXPECT_EQ(uper_decode_complete(nullptr, &asn_DEF_ContentItem, reinterpret_cast<void**>(&back), buf.data(), (er.encoded + 7) / 8).code,
                          RC_OK);
                // The 0xEE fill exposes a field the decoder leaves unwritten, such as text on an
                // ITIS item.
                std::memset(out, 0xEE, sizeof(*out));
                EXPECT_EQ(j2735r63_content_decode(out, back), 0);
            }
            j2735::free_struct(&asn_DEF_ContentItem, back);
        }
        j2735::free_struct(&asn_DEF_ContentItem, ci);
        return rc;
    }
    static content_item text(const char* t) {
        content_item c{CONTENTITEM_ITEM_TEXT, 0, {}};
        // Sixteen characters fill the field without a terminator; shorter texts keep the
        // initializer's zeros behind them.
        std::memcpy(c.text, t, std::min(std::strlen(t), sizeof(c.text)));
        return c;
    }
};

TEST_F(ContentItem, CodesAndTextsComeBack) {
    content_item back;
    ASSERT_EQ(round_trip({CONTENTITEM_ITEM_ITIS, 65535, {}}, &back), 0) << console();
    EXPECT_EQ(back.item_choice, CONTENTITEM_ITEM_ITIS);
    EXPECT_EQ(back.itis, 65535u);
    EXPECT_EQ(back.text[0], 0);
    ASSERT_EQ(round_trip(text("sixteen chars ok"), &back), 0) << console();
    EXPECT_EQ(back.item_choice, CONTENTITEM_ITEM_TEXT);
    // The length is given explicitly because a full field has no terminator to stop at.
    EXPECT_EQ(std::string(back.text, sizeof(back.text)), "sixteen chars ok");
    ASSERT_EQ(round_trip(text("exit"), &back), 0);
    EXPECT_EQ(std::string(back.text, sizeof(back.text)), std::string("exit") + std::string(12, '\0'));
}

TEST_F(ContentItem, Refusals) {
    content_item back;
    EXPECT_EQ(round_trip({CONTENTITEM_ITEM_ITIS, 65536, {}}, &back), -ELEMENT_OUT_OF_RANGE);
    EXPECT_EQ(round_trip(text(""), &back), -ELEMENT_OUT_OF_RANGE);
    EXPECT_EQ(console(),
              "Error: ELEMENT_OUT_OF_RANGE. itis: your input is out of range 65536 (0~65535)\n"
              "Error: ELEMENT_OUT_OF_RANGE. text: your input lenth is out of range 0 (1~16)\n");
    // No choice leaves the item empty, which UPER refuses.
    EXPECT_EQ(round_trip({CONTENTITEM_ITEM_NOTHING, 0, {}}, &back), -ENCODE_ERROR);
    // Drops the earlier output, so the exact comparison below sees just the null-input messages.
    test_console::clear();
    ContentItem_t ci{};
    content_item item{};
    EXPECT_EQ(j2735r63_content_encode(nullptr, &item), -FAIL);
    EXPECT_EQ(j2735r63_content_encode(&ci, nullptr), -FAIL);
    EXPECT_EQ(j2735r63_content_decode(nullptr, &ci), -FAIL);
    EXPECT_EQ(console(),
              "Error: ContentItem encode input is NULL...\nError: ContentItem encode input is NULL...\n"
              "Error: ContentItem decode input is NULL...\n");
    ci.present = ContentItem_PR_NOTHING;
    std::memset(&item, 0xEE, sizeof(item));
    // An empty choice decodes without error, although UPER refuses to encode one.
    EXPECT_EQ(j2735r63_content_decode(&item, &ci), 0);
    EXPECT_EQ(item.item_choice, CONTENTITEM_ITEM_NOTHING);
}

}  // namespace
