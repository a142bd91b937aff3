// The foreign futures-quote channel (replies under head "S", pushes under head "R"). A body is
// cut at "|"; every part after the first is a package: a two-character format code and a
// detail. A detail holds "@"-separated blocks of 0x01-separated fields. Block 0 names the
// contract (exchange, symbol, ym, strike, cp, display denominator, display multiplier), and
// every block whose field 0 is a kind code "P1".."P7" carries one record of that kind. A reply
// package whose detail starts with "0" ends the reply. The frame's end byte is not body text.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/quote/kinds.h"
#include "core/quote/message.h"

namespace korvex::quote::foreign {

constexpr char kHeadReal = 0x52;   // "R"
constexpr char kHeadQuery = 0x53;  // "S"
constexpr char kRegItem = 0x50;    // "P"
constexpr char kUnregItem = 0x51;  // "Q"
constexpr std::string_view kFunction = "PT";

// The seven kinds in the client's fixed order P1..P7. `key` names the client's per-kind
// fields ("tickdatatrade"), `request_code` is the kind code; each field of a layout is read
// from the block's field after the code, in order.
constexpr std::size_t kKindCount = 7;
extern const std::array<KindSpec, kKindCount> kKinds;
// Indices into kKinds.
enum KindIndex : int {
    kKindTrade,
    kKindBid,
    kKindOffer,
    kKindImplied,
    kKindHighLow,
    kKindOpenClose,
    kKindSettle
};

// Index into kKinds of a kind code, or -1.
int kind_of(std::string_view code);

// The fields of a block as a record takes them, into `out` (cleared first): split at every 0x01,
// empty ones included, the end character that closes the last one left off as the reader leaves it.
void block_fields(std::string_view block, std::vector<std::string_view>& out);

struct Contract {
    std::array<std::string_view, 7> fields;       // exchange, symbol, ym, strike, cp, den., mult.
    std::optional<double> denominator, multiply;  // the display fields read as numbers
};

struct Block {
    int kind = -1;          // -1: not a kind block
    Result<void> read;      // a failure: the record cannot be built from it
    std::string_view text;  // as received, its kind code first (block_fields() splits it)
    std::size_t first = 0;  // its values: values[first, first + count)
    std::size_t count = 0;
};

struct Package {
    bool end = false;   // a reply's end package
    Result<void> read;  // a failure: the package as a whole cannot be read
    std::size_t contract = 0;
    std::size_t first_block = 0;
    std::size_t block_count = 0;
};

struct Frame : FrameStatus {
    std::size_t first_package = 0;
    std::size_t package_count = 0;
};

// Reads whole frames (header, body, end byte) into frames, packages, blocks and values, which
// it clears first. Push packages of another format code, or without detail, are left out.
// Views point into the frames, which must outlive the results.
class Reader {
  public:
    void read(std::span<const std::string_view> raw);
    const std::vector<Frame>& frames() const { return frames_; }
    const std::vector<Package>& packages() const { return packages_; }
    const std::vector<Block>& blocks() const { return blocks_; }
    const Contract& contract(const Package& p) const { return contracts_[p.contract]; }
    std::span<const FieldValue> values(const Block& b) const {
        return std::span(values_).subspan(b.first, b.count);
    }

  private:
    void read_frame(std::string_view raw);
    void read_package(std::string_view package, bool reply);
    void read_blocks(std::string_view detail, Package& p);

    std::vector<Frame> frames_;
    std::vector<Package> packages_;
    std::vector<Block> blocks_;
    std::vector<Contract> contracts_;
    std::vector<FieldValue> values_;
    std::vector<std::string_view> parts_, blocks_text_, fields_;
    std::vector<FieldValue> scratch_;
};

}  // namespace korvex::quote::foreign
