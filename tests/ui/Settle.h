#pragma once
// Runs the events a shown window still has pending (layouts, paints, deletes).
namespace ui_test {

void Settle();

}  // namespace ui_test
