#pragma once
// The flash as pages and sectors: the layout of the chip in IniRec, the
// pages an image in ImageBuf uses, and page lists as text.
#include <cstdint>
#include <string>
#include <vector>

struct TChipFamily;

// Where every bootloader of the target list keeps the flash (AN2606,
// "Bootloader memory management"): a chip whose target is not known is
// taken to begin there.
constexpr uint32_t kDefaultFlashBase = 0x08000000;

struct TFlashPage {
    uint32_t Offset = 0;  // from IniRec.Flash
    uint32_t Size = 0;
    // The chip's number for it, counted from the chip's flash base: the
    // number an erase command names.
    uint32_t Number = 0;
};
// The pages of the flash in IniRec (IniRec.Flash on, FlashLen bytes):
// - with a family that has a sector layout, its sectors from `chipBase` on;
// - for PageTyp 'S' otherwise the sector layout of the STM32F2/F4/F7 (four
//   sectors of 1/8, one of 1/2, then whole sectors), which only a flash
//   that starts at the chip's base gives;
// - else PageNum pages of equal size (FlashLen / PageNum), numbered from
//   the chip's base.
// A flash start below `chipBase` counts from the flash start. False with the
// reason when no such layout fits, or when the flash start or end lies
// inside a page: erasing that page would take bytes outside the flash.
bool FlashPageLayout(std::vector<TFlashPage>& pages, std::string& why,
                     const TChipFamily* family = nullptr, uint32_t chipBase = kDefaultFlashBase);
// The numbers of the pages in which ImageBuf holds a byte other than 0xFF.
std::vector<uint32_t> UsedPages(const std::vector<TFlashPage>& layout);
// The numbers of all the pages of a layout.
std::vector<uint32_t> PageNumbers(const std::vector<TFlashPage>& layout);
// The numbers of the pages that hold a byte of offsets [offset, offset +
// length) from the flash start, as the chip counts them; empty for an
// empty range.
std::vector<uint32_t> PagesHolding(const std::vector<TFlashPage>& layout, uint32_t offset, uint32_t length);
// Whether `offset` is where a page of the layout begins.
bool PageStart(const std::vector<TFlashPage>& layout, uint32_t offset);
// "0-2, 5": page numbers as ranges.
std::string PageListText(const std::vector<uint32_t>& pages);
