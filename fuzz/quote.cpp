// Domestic futures-quote batches: received bytes are cut into frames and read into items. Every
// item's values lie inside the frames received, a record has exactly its layout's fields, whose
// texts lead the fields of its detail as a record class is given them, a reply frame is one
// item, and item ranges stay inside the results.
#include "core/quote/batch.h"
#include "core/text/utf8.h"
#include "fuzz_check.h"

using namespace korvex::quote;
using korvex::text::invalid_utf8_at;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> raw = fuzz::frames_of(data, size, fuzz::all_heads());
    static BatchReader reader;  // kept between inputs, as a client keeps it between batches
    reader.read(raw);

    const auto& frames = reader.frames();
    const auto& items = reader.items();
    FUZZ_CHECK(frames.size() == raw.size());
    for (const FrameItems& f : frames) {
        FUZZ_CHECK(f.first_item + f.item_count <= items.size());
        if (f.type == FrameItems::Type::kReply) FUZZ_CHECK(f.item_count == 1);
        FUZZ_CHECK(f.read.ok() == (f.type != FrameItems::Type::kFailed));
        if (!f.read.ok()) {
            FUZZ_CHECK(!f.read.failure().text.empty());
            if (f.read.failure().kind == korvex::FailureKind::kNotUtf8)
                FUZZ_CHECK(invalid_utf8_at(f.read.failure().text));
        }
    }
    for (const Item& item : items) {
        const auto values = reader.values(item);
        if (!item.read.ok() || item.end || item.kind < 0) {
            FUZZ_CHECK(values.empty());
            continue;
        }
        FUZZ_CHECK(item.kind < static_cast<int>(kKindCount));
        FUZZ_CHECK(values.size() == kKinds[item.kind].fields.size());
        for (const FieldValue& v : values) FUZZ_CHECK(fuzz::inside(v.text, data, size));
        static std::vector<std::string_view> fields;
        record_fields(item.detail, fields);
        FUZZ_CHECK(fields.size() >= values.size());
        for (std::size_t i = 0; i < values.size(); ++i) FUZZ_CHECK(fields[i] == values[i].text);
    }
    return 0;
}
