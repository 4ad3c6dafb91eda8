#pragma once
// Line-item arithmetic of quotes and invoices, shared by the data layer and the screens that show live
// totals. Pure: amounts are integers in minor units (pence); quantities and VAT rates are decimals.
//
//   lineTotal = round(quantity × unitPrice)        VAT of a line = round(lineTotal × vatRate ÷ 100)
//   subtotal  = Σ lineTotal    vatAmount = Σ VAT of each line    total = subtotal + vatAmount
//
// Rounding is to the nearest integer with halves going up (towards positive infinity), as a
// spreadsheet's or a browser's Math.round would round them: 2.5 → 3, −2.5 → −2.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::data {

// One line as the user enters it.
struct LineItemDraft {
    std::string description;
    double quantity = 1;
    std::int64_t unitPrice = 0; // minor units
    double vatRate = 0;         // percent
};

// One line with its computed amounts, as written to `quote_items` / `invoice_items`.
struct ComputedLineItem {
    std::string description;
    double quantity = 0;
    std::int64_t unitPrice = 0;
    double vatRate = 0;
    std::int64_t lineTotal = 0;
    std::int64_t vat = 0;
    int sortOrder = 0; // 0-based position
};

struct LineItemTotals {
    std::vector<ComputedLineItem> items;
    std::int64_t subtotal = 0;
    std::int64_t vatAmount = 0;
    std::int64_t total = 0;
};

// Nearest integer, halves up. Exact for every double (no "x + 0.5" error just below a half).
inline std::int64_t roundHalfUp(double value) {
    double whole = std::floor(value);
    if (value - whole >= 0.5) whole += 1;
    return static_cast<std::int64_t>(whole);
}

inline LineItemTotals computeLineItems(const std::vector<LineItemDraft>& drafts) {
    LineItemTotals out;
    out.items.reserve(drafts.size());
    for (size_t i = 0; i < drafts.size(); ++i) {
        const LineItemDraft& d = drafts[i];
        ComputedLineItem line{d.description, d.quantity, d.unitPrice, d.vatRate, 0, 0, static_cast<int>(i)};
        line.lineTotal = roundHalfUp(d.quantity * static_cast<double>(d.unitPrice));
        line.vat = roundHalfUp(static_cast<double>(line.lineTotal) * d.vatRate / 100.0);
        out.subtotal += line.lineTotal;
        out.vatAmount += line.vat;
        out.items.push_back(std::move(line));
    }
    out.total = out.subtotal + out.vatAmount;
    return out;
}

} // namespace quorvel::data
