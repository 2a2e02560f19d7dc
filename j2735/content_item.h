// The content item frame (ContentItem): an ITIS code or a short text, the element of the
// traveler information's work zone, generic sign, speed limit and exit service lists.
#pragma once

#include <cstdint>

#include "j2735/j2735_common.h"

typedef struct ContentItem ContentItem_t;

typedef enum CONTENTITEM_ITEM_ENUM {
    CONTENTITEM_ITEM_NOTHING = 0,
    CONTENTITEM_ITEM_ITIS = 1,
    CONTENTITEM_ITEM_TEXT = 2,
} CONTENTITEM_ITEM_ENUM;

typedef struct content_item_str {
    uint8_t item_choice;
    uint32_t itis;   // ITIScodes
    char text[16];   // ITIStextPhrase: the bytes before the first zero byte
} content_item;

int j2735r63_content_encode(ContentItem_t* output_content, content_item* encode_content);
int j2735r63_content_decode(content_item* output_content, ContentItem_t* decode_content);
