/*
 * Reads each raw frame into one FrameItems and the units of its body into Items, appending each
 * read record's values to one shared vector that the items index by range. A reply body is one
 * unit; a push body is split into packages, one unit each.
 */
#include "core/quote/batch.h"

#include "core/quote/message.h"
#include "core/text/utf8.h"
#include "core/wire/frame.h"

namespace korvex::quote {

void BatchReader::read(std::span<const std::string_view> raw) {
    frames_.clear();
    items_.clear();
    values_.clear();
    for (std::string_view frame : raw) read_frame(frame);
}

void BatchReader::read_frame(std::string_view raw) {
    FrameItems& f = frames_.emplace_back();
    if (raw.size() < wire::kHeaderLength) {
        f.fail({FailureKind::kBadMessage,
                "frame of " + std::to_string(raw.size()) + " bytes is shorter than its header"});
        return;
    }
    const char head = raw[0];
    // Frames under another head keep an entry with no failure and no items.
    if (head != kHeadQuery && head != kHeadReal) return;
    const std::string_view body = raw.substr(wire::kHeaderLength);
    if (text::invalid_utf8_at(body)) {
        f.fail(not_utf8(body));
        return;
    }
    // Set only after the checks, so a failed frame stays at zero items.
    f.first_item = items_.size();
    if (head == kHeadQuery) {
        f.type = FrameItems::Type::kReply;
        read_unit(body);
    } else {
        f.type = FrameItems::Type::kPush;
        split_packages(body, packages_);
        for (std::string_view package : packages_) read_unit(package);
    }
    // read_unit may have grown items_; `f` is still valid, frames_ did not change.
    frames_.back().item_count = items_.size() - frames_.back().first_item;
}

void BatchReader::read_unit(std::string_view text) {
    Item& item = items_.emplace_back();
    Result<Unit> cut = cut_unit(text);
    if (!cut.ok()) {
        item.read = std::move(cut).failure();
        return;
    }
    const Unit& unit = cut.value();
    item.detail = unit.detail;
    item.end = unit.is_end();
    item.kind = kind_of(unit.code);
    // End units and codes of no kind keep count 0 and a successful read.
    if (item.end || item.kind < 0) return;
    split_fields(unit.detail, fields_);
    Result<void> fields = read_record(kKinds[item.kind], fields_, scratch_);
    if (!fields.ok()) {
        item.read = std::move(fields);
        return;
    }
    item.first = values_.size();
    item.count = scratch_.size();
    // Values are appended, so each item's range stays valid while later items grow the vector.
    values_.insert(values_.end(), scratch_.begin(), scratch_.end());
}

}  // namespace korvex::quote
