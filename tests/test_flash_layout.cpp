// The flash as pages and sectors: the layouts of page- and sector-organised
// chips, the pages an image uses and page lists as text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ChipFamilies.h"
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

// With the family's sector layout and the chip's base: the pages of the
// flash in IniRec with the numbers an erase command names, counted from the
// base; a flash start or end inside a page has no layout.
TEST(FlashLayout, PagesCountedFromTheChipsBase) {
    const std::vector<TChipFamily> families = ParseChipFamilies(
        "0419;F42x;31;44;1;16:800,64:2400,128:4000;64000;65000;180;0;0;K;4x16,64,7x128;0\n"
        "0413;F40x;31;44;1;16:800,64:2400,128:4000;32000;33000;171;0;0;K;4x16,64,128+;0\n");
    ASSERT_EQ(families.size(), 2u);
    const TChipFamily* f42x = &families[0];
    const TChipFamily* f40x = &families[1];
    struct Case {
        const char* name;
        const TChipFamily* family;
        uint32_t flash, flashLen;
        int32_t pageNum;
        char pageTyp;
        bool ok;
        std::vector<uint32_t> numbers;  // first, second, last
        size_t count;
        std::string why;
    };
    const Case cases[] = {
        {"F429xI: two banks of 4 x 16, 64, 7 x 128", f42x, 0x08000000, 0x200000, 24, 'S', true, {0, 1, 23}, 24,
         ""},
        {"F407 from sector 4", f40x, 0x08010000, 0xF0000, 8, 'S', true, {4, 5, 11}, 8, ""},
        {"F407 from inside sector 4", f40x, 0x08018000, 0xE8000, 8, 'S', false, {}, 0,
         "Flash-Start $08018000 liegt in Sektor 4"},
        {"sectors without the family above the base", nullptr, 0x08010000, 0xF0000, 8, 'S', false, {}, 0,
         "Sektoraufteilung unbekannt: 000F0000 Bytes in 8 Sektoren ab $08010000"},
        {"F103 from page 4", nullptr, 0x08001000, 0x1F000, 124, 'P', true, {4, 5, 127}, 124, ""},
        {"F103 from inside page 0", nullptr, 0x08000200, 0x1FE00, 127, 'P', false, {}, 0,
         "Page-Größe unbekannt: 0001FE00 Bytes in 127 Pages"},
        {"a flash start below the base counts from itself", nullptr, 0x00000000, 0x20000, 128, 'P', true,
         {0, 1, 127}, 128, ""},
        {"the last offset of a chip type chosen by hand", nullptr, 0x08000000, 0x1FFFF, 128, 'P', true, {0, 1, 127},
         128, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearIniRec();
        IniRec.Flash = c.flash;
        IniRec.FlashLen = c.flashLen;
        IniRec.PageNum = c.pageNum;
        IniRec.PageTyp = c.pageTyp;
        std::vector<TFlashPage> pages;
        std::string why;
        ASSERT_EQ(FlashPageLayout(pages, why, c.family, 0x08000000), c.ok) << why;
        EXPECT_EQ(why, c.why);
        if (!c.ok) continue;
        ASSERT_EQ(pages.size(), c.count);
        EXPECT_EQ(pages[0].Number, c.numbers[0]);
        EXPECT_EQ(pages[1].Number, c.numbers[1]);
        EXPECT_EQ(pages.back().Number, c.numbers[2]);
        EXPECT_EQ(pages[0].Offset, 0u);  // from the flash start
    }
}
