#include "core/FlashLayout.h"

#include <algorithm>

#include "core/ChipFamilies.h"
#include "core/IniImage.h"
#include "core/IniSettings.h"
#include "core/TextUtil.h"

namespace {

// The chip type chosen by hand gives FlashLen as the last offset (FlEnde -
// Flash), one short of the flash's size; a layout takes it as the size.
uint64_t WholeLength(uint32_t len) { return uint64_t(len) + 1; }

// Sectors of the family's layout from the chip's base up to the end of the
// flash in IniRec; `below` bytes lie between the base and the flash start.
bool FamilySectors(const TChipFamily& family, uint32_t below, std::vector<TFlashPage>& pages,
                   std::string& why) {
    std::vector<uint32_t> sizes;
    bool tiled = false;
    for (uint64_t len : {uint64_t(IniRec.FlashLen), WholeLength(IniRec.FlashLen)}) {
        const uint64_t end = below + len;
        if (len == 0 || end > 0xFFFFFFFFull) continue;
        if ((tiled = FlashUnits(family, uint32_t(end), 0, sizes))) break;
    }
    if (!tiled) {
        why = "Sektoraufteilung unbekannt: " + Hex8(IniRec.FlashLen) + " Bytes ab $" + Hex8(IniRec.Flash);
        return false;
    }
    uint64_t at = 0;
    for (uint32_t k = 0; k < sizes.size(); at += sizes[k], ++k) {
        if (at < below) {
            if (at + sizes[k] > below) {
                why = "Flash-Start $" + Hex8(IniRec.Flash) + " liegt in Sektor " + Dec(k);
                pages.clear();
                return false;
            }
            continue;
        }
        pages.push_back({uint32_t(at - below), sizes[k], k});
    }
    return true;
}

}  // namespace

bool FlashPageLayout(std::vector<TFlashPage>& pages, std::string& why, const TChipFamily* family,
                     uint32_t chipBase) {
    pages.clear();
    const uint32_t len = IniRec.FlashLen;
    const int32_t n = IniRec.PageNum;
    const uint32_t below = IniRec.Flash >= chipBase ? IniRec.Flash - chipBase : 0;
    if (family && !family->Layout.empty()) return FamilySectors(*family, below, pages, why);
    if (IniRec.PageTyp == 'S') {
        // 4 x 1/8, 1/2, then n - 5 whole sectors: n - 4 whole sectors in all.
        if (below == 0 && n >= 5 && len % uint32_t(n - 4) == 0 && (len / uint32_t(n - 4)) % 8 == 0) {
            const uint32_t whole = len / uint32_t(n - 4);
            uint32_t at = 0;
            for (int32_t k = 0; k < n; ++k) {
                const uint32_t size = k < 4 ? whole / 8 : k == 4 ? whole / 2 : whole;
                pages.push_back({at, size, uint32_t(k)});
                at += size;
            }
            return true;
        }
        why = "Sektoraufteilung unbekannt: " + Hex8(len) + " Bytes in " + Dec(n) + " Sektoren";
        if (below != 0) why += " ab $" + Hex8(IniRec.Flash);
        return false;
    }
    // The last offset only where it leaves pages of a power of two, as every
    // page is.
    uint64_t whole = len;
    if (n > 0 && len % uint32_t(n) != 0 && WholeLength(len) % uint32_t(n) == 0) {
        const uint64_t size = WholeLength(len) / uint32_t(n);
        if ((size & (size - 1)) == 0) whole = WholeLength(len);
    }
    if (n > 0 && len > 0 && whole % uint32_t(n) == 0) {
        const uint32_t size = uint32_t(whole / uint32_t(n));
        if (below % size != 0) {
            why = "Flash-Start $" + Hex8(IniRec.Flash) + " liegt nicht auf einer Page-Grenze (" + Hex8(size) +
                  " Bytes je Page)";
            return false;
        }
        const uint32_t first = below / size;
        for (int32_t k = 0; k < n; ++k) pages.push_back({uint32_t(k) * size, size, first + uint32_t(k)});
        return true;
    }
    why = "Page-Größe unbekannt: " + Hex8(len) + " Bytes in " + Dec(n) + " Pages";
    return false;
}

std::vector<uint32_t> UsedPages(const std::vector<TFlashPage>& layout) {
    std::vector<uint32_t> used;
    for (uint32_t k = 0; k < layout.size(); ++k) {
        const uint64_t from = layout[k].Offset;
        const uint64_t to = std::min<uint64_t>(from + layout[k].Size, ImageSize);
        for (uint64_t i = from; i < to; ++i) {
            if (ImageBuf[i] != 0xFF) {
                used.push_back(layout[k].Number);
                break;
            }
        }
    }
    return used;
}

std::vector<uint32_t> PageNumbers(const std::vector<TFlashPage>& layout) {
    std::vector<uint32_t> numbers;
    for (const TFlashPage& p : layout) numbers.push_back(p.Number);
    return numbers;
}

std::vector<uint32_t> PagesHolding(const std::vector<TFlashPage>& layout, uint32_t offset, uint32_t length) {
    std::vector<uint32_t> pages;
    const uint64_t end = uint64_t(offset) + length;
    for (uint32_t k = 0; k < layout.size(); ++k) {
        const uint64_t from = layout[k].Offset, to = from + layout[k].Size;
        if (from < end && offset < to) pages.push_back(layout[k].Number);
    }
    return pages;
}

bool PageStart(const std::vector<TFlashPage>& layout, uint32_t offset) {
    for (const TFlashPage& p : layout)
        if (p.Offset == offset) return true;
    return false;
}

std::string PageListText(const std::vector<uint32_t>& pages) {
    std::string text;
    for (size_t i = 0; i < pages.size();) {
        size_t j = i;
        while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1) ++j;
        if (!text.empty()) text += ", ";
        text += Dec(pages[i]);
        if (j > i) text += "-" + Dec(pages[j]);
        i = j + 1;
    }
    return text;
}

