// The flash as pages and sectors: the layouts of page- and sector-organised
// chips, the pages an image uses and page lists as text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/FlashLayout.h"
#include "core/IniImage.h"
#include "core/IniSettings.h"

namespace {

TEST(FlashLayout, PagesOfEqualSizeAndTheSectorsOfF4) {
    struct Case {
        const char* name;
        uint32_t flashLen;
        int32_t pageNum;
        char pageTyp;
        bool ok;
        std::vector<uint32_t> sizes;  // the first few, and the count below
        size_t count;
    };
    const Case cases[] = {
        {"F103xB", 0x20000, 128, 'P', true, {0x400, 0x400}, 128},
        {"F103xE", 0x80000, 256, 'P', true, {0x800}, 256},
        {"F407xG", 0x100000, 12, 'S', true,
         {0x4000, 0x4000, 0x4000, 0x4000, 0x10000, 0x20000, 0x20000}, 12},
        {"F401xC", 0x40000, 6, 'S', true, {0x4000, 0x4000, 0x4000, 0x4000, 0x10000, 0x20000}, 6},
        {"F746xG", 0x100000, 8, 'S', true, {0x8000, 0x8000, 0x8000, 0x8000, 0x20000, 0x40000}, 8},
        {"start-up values: one page of 256 KiB", 0x40000, 1, 'P', true, {0x40000}, 1},
        {"length not a multiple of the count", 0x20000, 3, 'P', false, {}, 0},
        {"no pages", 0x20000, 0, 'P', false, {}, 0},
        {"four sectors", 0x40000, 4, 'S', false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearIniRec();
        IniRec.FlashLen = c.flashLen;
        IniRec.PageNum = c.pageNum;
        IniRec.PageTyp = c.pageTyp;
        std::vector<TFlashPage> pages;
        std::string why;
        ASSERT_EQ(FlashPageLayout(pages, why), c.ok) << why;
        if (!c.ok) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        ASSERT_EQ(pages.size(), c.count);
        uint32_t at = 0;
        for (size_t k = 0; k < pages.size(); ++k) {
            EXPECT_EQ(pages[k].Offset, at);
            if (k < c.sizes.size()) {
                EXPECT_EQ(pages[k].Size, c.sizes[k]) << k;
            }
            at += pages[k].Size;
        }
        EXPECT_EQ(at, c.flashLen);  // the layout covers the flash exactly
    }
}

TEST(FlashLayout, UsedPagesAreThoseWithABytePastFF) {
    ClearIniRec();
    IniRec.FlashLen = 0x20000;
    IniRec.PageNum = 128;
    IniRec.PageTyp = 'P';
    std::vector<TFlashPage> layout;
    std::string why;
    ASSERT_TRUE(FlashPageLayout(layout, why));
    std::memset(ImageBuf, 0xFF, ImageSize);
    EXPECT_TRUE(UsedPages(layout).empty());
    ImageBuf[0x3FF] = 0;      // last byte of page 0
    ImageBuf[0x400] = 0;      // first of page 1
    ImageBuf[0xC00] = 0x12;   // page 3
    ImageBuf[0x1FFFF] = 0xFE;  // last byte of the flash
    EXPECT_EQ(UsedPages(layout), (std::vector<uint32_t>{0, 1, 3, 127}));
    EXPECT_EQ(PageListText(UsedPages(layout)), "0-1, 3, 127");
    std::memset(ImageBuf, 0xFF, ImageSize);
}

}  // namespace
