// Stock-quote batches: bodies are Big5, so a byte of 0x80 or more leads a two-byte character
// and its second byte, even 0x7C ("|") or 0x01, never separates. Every column is a range of
// whole characters of its frame's body, bounded by separators that stand on character
// boundaries, and every range stays inside the results.
#include "core/quote/stock_batch.h"
#include "fuzz_check.h"

using namespace korvex::quote::stock;

namespace {

// Byte offset of each character of `body` under the Big5 shape the reader assumes, plus one
// past the end.
std::vector<std::size_t> char_starts(std::string_view body) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < body.size();
         i += static_cast<unsigned char>(body[i]) >= 0x80 ? 2 : 1)
        at.push_back(i);
    at.push_back(body.size());
    return at;
}

bool separator_at(std::string_view body, const std::vector<std::size_t>& at, std::size_t ch) {
    const std::size_t b = at[ch];
    return b < body.size() && (body[b] == '\x01' || body[b] == '|');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> raw = fuzz::frames_of(data, size, fuzz::all_heads());
    static StockBatch batch;  // kept between inputs, as a client keeps it between batches
    batch.read(raw);

    FUZZ_CHECK(batch.frames().size() == raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const StockFrame& f = batch.frames()[i];
        if (f.type == StockFrame::Type::kShort) continue;
        FUZZ_CHECK(f.body.data() == raw[i].data() + 50 && f.body.size() == raw[i].size() - 51);
        const std::vector<std::size_t> at = char_starts(f.body);
        FUZZ_CHECK(f.chars == at.size() - 1);
        if (f.type == StockFrame::Type::kOther) FUZZ_CHECK(f.package_count == 0);

        std::size_t bars = 0;  // separators between packages, on character boundaries
        for (std::size_t ch = 0; ch < f.chars; ++ch) bars += f.body[at[ch]] == '|';
        if (f.type != StockFrame::Type::kOther) FUZZ_CHECK(f.package_count == bars + 1);

        for (const Package& p : batch.packages(f))
            for (const Column& c : batch.columns(p)) {
                FUZZ_CHECK(c.begin <= c.end && c.end <= f.chars);
                FUZZ_CHECK(c.begin > 0 && separator_at(f.body, at, c.begin - 1));
                FUZZ_CHECK(c.end == f.chars || separator_at(f.body, at, c.end));
                for (std::size_t ch = c.begin; ch < c.end; ++ch)
                    FUZZ_CHECK(!separator_at(f.body, at, ch));
            }
    }
    return 0;
}
