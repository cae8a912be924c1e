#include "core/FlashLayout.h"

#include <algorithm>

#include "core/IniImage.h"
#include "core/IniSettings.h"
#include "core/TextUtil.h"

bool FlashPageLayout(std::vector<TFlashPage>& pages, std::string& why) {
    pages.clear();
    const uint32_t len = IniRec.FlashLen;
    const int32_t n = IniRec.PageNum;
    if (IniRec.PageTyp == 'S') {
        // 4 x 1/8, 1/2, then n - 5 whole sectors: n - 4 whole sectors in all.
        if (n >= 5 && len % uint32_t(n - 4) == 0 && (len / uint32_t(n - 4)) % 8 == 0) {
            const uint32_t whole = len / uint32_t(n - 4);
            uint32_t at = 0;
            for (int32_t k = 0; k < n; ++k) {
                const uint32_t size = k < 4 ? whole / 8 : k == 4 ? whole / 2 : whole;
                pages.push_back({at, size});
                at += size;
            }
            return true;
        }
        why = "Sektoraufteilung unbekannt: " + Hex8(len) + " Bytes in " + Dec(n) + " Sektoren";
        return false;
    }
    if (n > 0 && len > 0 && len % uint32_t(n) == 0) {
        const uint32_t size = len / uint32_t(n);
        for (int32_t k = 0; k < n; ++k) pages.push_back({uint32_t(k) * size, size});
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
                used.push_back(k);
                break;
            }
        }
    }
    return used;
}

std::vector<uint32_t> PagesHolding(const std::vector<TFlashPage>& layout, uint32_t offset, uint32_t length) {
    std::vector<uint32_t> pages;
    const uint64_t end = uint64_t(offset) + length;
    for (uint32_t k = 0; k < layout.size(); ++k) {
        const uint64_t from = layout[k].Offset, to = from + layout[k].Size;
        if (from < end && offset < to) pages.push_back(k);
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

