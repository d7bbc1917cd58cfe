#pragma once
// The measures the tray menu's entry views share, in device-independent pixels.
namespace item_metrics {

constexpr int kLeading = 10;         // view edge to the checkmark column
constexpr int kTrailing = 8;         // last text to the view edge
constexpr int kCheckmarkWidth = 12;  // the column while any entry is checked
constexpr int kCheckmarkMargin = 4;  // above and below the checkmark
constexpr int kTitleGap = 5;         // checkmark column to the title
constexpr int kMinWidth = 240;
constexpr int kMaxWidth = 315;
constexpr int kHighlightInset = 5;  // the hover highlight, left and right
constexpr int kHighlightRadius = 4;

}  // namespace item_metrics
