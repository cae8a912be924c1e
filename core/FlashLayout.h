#pragma once
// The flash as pages and sectors: the layout of the chip in IniRec, the
// pages an image in ImageBuf uses, and page lists as text.
#include <cstdint>
#include <string>
#include <vector>

struct TFlashPage {
    uint32_t Offset = 0;  // from IniRec.Flash
    uint32_t Size = 0;
};
// The pages of the flash in IniRec: PageNum pages of equal size (FlashLen /
// PageNum), or for PageTyp 'S' the sector layout of the STM32F2/F4/F7 (four
// sectors of 1/8, one of 1/2, then whole sectors). False with the reason
// when FlashLen and PageNum give no such layout.
bool FlashPageLayout(std::vector<TFlashPage>& pages, std::string& why);
// The numbers of the pages in which ImageBuf holds a byte other than 0xFF.
std::vector<uint32_t> UsedPages(const std::vector<TFlashPage>& layout);
// The numbers of the pages that hold a byte of offsets [offset, offset +
// length), counted from the flash start; empty for an empty range.
std::vector<uint32_t> PagesHolding(const std::vector<TFlashPage>& layout, uint32_t offset, uint32_t length);
// Whether `offset` is where a page of the layout begins.
bool PageStart(const std::vector<TFlashPage>& layout, uint32_t offset);
// "0-2, 5": page numbers as ranges.
std::string PageListText(const std::vector<uint32_t>& pages);
