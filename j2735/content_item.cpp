// The content item frame.
#include "j2735/content_item.h"

#include <algorithm>
#include <cstring>

#include <ContentItem.h>

#include "j2735/j2735_codec.h"

using j2735::line;

// With an item_choice that is neither ITIS nor text, out->present is left as it was and the result
// is still 0.
int j2735r63_content_encode(ContentItem_t* out, content_item* in) {
    if (out == nullptr || in == nullptr) {
        line("Error: ContentItem encode input is NULL...");
        return -FAIL;
    }
    if (in->item_choice == CONTENTITEM_ITEM_ITIS) {
        // The value is unsigned, so only the upper bound needs a test: 65535 passes and 65536 is
        // refused.
        if (in->itis > 65535) {
            line("Error: ELEMENT_OUT_OF_RANGE. itis: your input is out of range %u (0~65535)\n", in->itis);
            return -ELEMENT_OUT_OF_RANGE;
        }
        out->present = ContentItem_PR_itis;
        out->choice.itis = in->itis;
    } else if (in->item_choice == CONTENTITEM_ITEM_TEXT) {
        // A text that fills the array has no zero byte, so the array size goes along as the bound.
        // A leading zero byte gives length 0, which is refused.
        size_t length = j2735::text_length(in->text, sizeof(in->text));
        if (length < 1) {
            line("Error: ELEMENT_OUT_OF_RANGE. text: your input lenth is out of range %d (1~16)\n", static_cast<int>(length));
            return -ELEMENT_OUT_OF_RANGE;
        }
        out->present = ContentItem_PR_text;
        if (!j2735::put_octets(out->choice.text, in->text, length)) return j2735::memory_fail(nullptr);
    }
    return 0;
}

// An alternative other than the two below leaves item_choice at 0 from the reset, which is
// CONTENTITEM_ITEM_NOTHING.
int j2735r63_content_decode(content_item* out, ContentItem_t* in) {
    if (out == nullptr || in == nullptr) {
        line("Error: ContentItem decode input is NULL...");
        return -FAIL;
    }
    *out = {};
    if (in->present == ContentItem_PR_itis) {
        out->item_choice = CONTENTITEM_ITEM_ITIS;
        out->itis = static_cast<uint32_t>(in->choice.itis);
    } else if (in->present == ContentItem_PR_text) {
        out->item_choice = CONTENTITEM_ITEM_TEXT;
        // Five received bytes leave eleven zeros behind them from the reset, but sixteen leave no
        // terminator, so text must be read with its size as the limit.
        std::memcpy(out->text, in->choice.text.buf, std::min<size_t>(in->choice.text.size, sizeof(out->text)));
    }
    return 0;
}
