// The receive side of the futures-quote channel, before any Python object exists: a run of
// received frames is read into items (one per reply piece or push package) with their fields
// already read by the record layouts. It runs without the interpreter lock; the client then
// walks the items in order, building records and calling back with the lock held.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/quote/kinds.h"
#include "core/quote/message.h"

namespace korvex::quote {

struct Item {
    int kind = -1;            // index into kKinds, -1 for a data code of no kind
    bool end = false;         // end-of-reply piece, or a package that closes a push
    Result<void> read;        // a failure: the unit could not be read (empty, too few fields,
                              // not a number)
    std::string_view detail;  // its fields as received (record_fields() splits them)
    std::size_t first = 0;    // its field values: values[first, first + count)
    std::size_t count = 0;
};

struct FrameItems : FrameStatus {
    std::size_t first_item = 0;  // its items: items[first_item, first_item + item_count)
    std::size_t item_count = 0;
};

// Reads frames (header, body and end byte each) into `frames`, `items` and `values`, which it
// clears first. Field views point into the frames, which must outlive the results.
class BatchReader {
  public:
    void read(std::span<const std::string_view> raw);
    const std::vector<FrameItems>& frames() const { return frames_; }
    const std::vector<Item>& items() const { return items_; }
    std::span<const FieldValue> values(const Item& item) const {
        return std::span(values_).subspan(item.first, item.count);
    }

  private:
    void read_frame(std::string_view raw);
    void read_unit(std::string_view unit);

    std::vector<FrameItems> frames_;
    std::vector<Item> items_;
    std::vector<FieldValue> values_;
    std::vector<std::string_view> packages_, fields_;
    std::vector<FieldValue> scratch_;
};

}  // namespace korvex::quote
