// Foreign futures-quote batches: received bytes are cut into frames and read into packages and
// blocks. Contract fields and record values lie inside the frames received, a record has exactly
// its layout's fields, whose texts follow the kind code among the fields of its block as a record
// class is given them, and every range stays inside the results.
#include "core/quote/foreign.h"
#include "core/text/utf8.h"
#include "fuzz_check.h"

using korvex::quote::FieldValue;
using korvex::text::invalid_utf8_at;
using namespace korvex::quote::foreign;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> raw = fuzz::frames_of(data, size, fuzz::all_heads());
    static Reader reader;  // kept between inputs, as a client keeps it between batches
    reader.read(raw);

    const auto& frames = reader.frames();
    const auto& packages = reader.packages();
    const auto& blocks = reader.blocks();
    FUZZ_CHECK(frames.size() == raw.size());
    for (const Frame& f : frames) {
        FUZZ_CHECK(f.first_package + f.package_count <= packages.size());
        FUZZ_CHECK(f.read.ok() == (f.type != Frame::Type::kFailed));
        if (!f.read.ok()) {
            FUZZ_CHECK(!f.read.failure().text.empty());
            if (f.read.failure().kind == korvex::FailureKind::kNotUtf8)
                FUZZ_CHECK(invalid_utf8_at(f.read.failure().text));
        }
    }
    for (const Package& p : packages) {
        FUZZ_CHECK(p.first_block + p.block_count <= blocks.size());
        if (p.end || !p.read.ok()) {
            FUZZ_CHECK(p.block_count == 0);
            continue;
        }
        for (std::string_view field : reader.contract(p).fields)
            FUZZ_CHECK(fuzz::inside(field, data, size));
    }
    for (const Block& b : blocks) {
        const auto values = reader.values(b);
        if (b.kind < 0 || !b.read.ok()) {
            FUZZ_CHECK(values.empty());
            continue;
        }
        FUZZ_CHECK(b.kind < static_cast<int>(kKindCount));
        FUZZ_CHECK(values.size() == kKinds[b.kind].fields.size());
        for (const FieldValue& v : values) FUZZ_CHECK(fuzz::inside(v.text, data, size));
        static std::vector<std::string_view> fields;
        block_fields(b.text, fields);
        FUZZ_CHECK(fields.size() > values.size() && kind_of(fields[0]) == b.kind);
        for (std::size_t i = 0; i < values.size(); ++i) FUZZ_CHECK(fields[i + 1] == values[i].text);
    }
    return 0;
}
