/*
 * Reads foreign-channel frames into flat vectors: each frame indexes a run of packages, each
 * package a contract and a run of blocks, each kind block a run of field values read by its kind's
 * layout. Failures are recorded per frame, package or block, so one bad part leaves the rest
 * readable. The kind table here gives the layouts, and kind_of matches a block's leading code
 * against it.
 */
#include "core/quote/foreign.h"

#include "core/quote/message.h"
#include "core/text/number.h"
#include "core/text/utf8.h"
#include "core/wire/frame.h"

namespace korvex::quote::foreign {

namespace {

using enum FieldType;

// Field order here is the order of the block's fields after its kind code.
constexpr FieldSpec kTrade[] = {
    {"total", Qty}, {"lastprice", Price}, {"lastvolume", Qty}, {"time", Text}};
constexpr FieldSpec kBid[] = {
    {"BidDOM1Price", Price},  {"BidDOM1Volume", Qty},  {"BidDOM2Price", Price},
    {"BidDOM2Volume", Qty},   {"BidDOM3Price", Price}, {"BidDOM3Volume", Qty},
    {"BidDOM4Price", Price},  {"BidDOM4Volume", Qty},  {"BidDOM5Price", Price},
    {"BidDOM5Volume", Qty},   {"BidDOM6Price", Price}, {"BidDOM6Volume", Qty},
    {"BidDOM7Price", Price},  {"BidDOM7Volume", Qty},  {"BidDOM8Price", Price},
    {"BidDOM8Volume", Qty},   {"BidDOM9Price", Price}, {"BidDOM9Volume", Qty},
    {"BidDOM10Price", Price}, {"BidDOM10Volume", Qty}};
constexpr FieldSpec kOffer[] = {
    {"OfferDOM1Price", Price},  {"OfferDOM1Volume", Qty},  {"OfferDOM2Price", Price},
    {"OfferDOM2Volume", Qty},   {"OfferDOM3Price", Price}, {"OfferDOM3Volume", Qty},
    {"OfferDOM4Price", Price},  {"OfferDOM4Volume", Qty},  {"OfferDOM5Price", Price},
    {"OfferDOM5Volume", Qty},   {"OfferDOM6Price", Price}, {"OfferDOM6Volume", Qty},
    {"OfferDOM7Price", Price},  {"OfferDOM7Volume", Qty},  {"OfferDOM8Price", Price},
    {"OfferDOM8Volume", Qty},   {"OfferDOM9Price", Price}, {"OfferDOM9Volume", Qty},
    {"OfferDOM10Price", Price}, {"OfferDOM10Volume", Qty}};
constexpr FieldSpec kImplied[] = {{"ImpliedBidPrice", Price},
                                  {"ImpliedBidVolume", Qty},
                                  {"ImpliedOfferPrice", Price},
                                  {"ImpliedOfferVolume", Qty}};
constexpr FieldSpec kHighLow[] = {{"High", Price}, {"Low", Price}};
constexpr FieldSpec kOpenClose[] = {{"Opening", Price}, {"Closing", Price}};
constexpr FieldSpec kSettle[] = {{"CurrStl", Price}, {"NewStl", Price}};

constexpr char kSplit = 0x01;
// Block 0 needs at least this many fields: the five key fields and the two display numbers.
constexpr std::size_t kContractFields = 7;

// `s` cut at every `sep`, empty parts included, into `out` (cleared first).
void split(std::string_view s, char sep, std::vector<std::string_view>& out) {
    // Always leaves at least one part: "a|b|" gives "a", "b", "", and an empty string gives one
    // empty part.
    out.clear();
    for (;;) {
        const std::size_t at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return;
        s.remove_prefix(at + 1);
    }
}

Failure not_a_float(std::string_view text) {
    return {FailureKind::kBadMessage,
            "could not convert string to float: '" + std::string(text) + "'"};
}

}  // namespace

// Entries follow the KindIndex order, since kinds travel as indices into this table.
const std::array<KindSpec, kKindCount> kKinds = {{
    {"tickdatatrade",
     "P1",
     nullptr,
     {"P1", nullptr},
     "FTickDataTrade",
     "on_tick_data_trade",
     kTrade},
    {"tickdatabid", "P2", nullptr, {"P2", nullptr}, "FTickDataBid", "on_tick_data_bid", kBid},
    {"tickdataoffer",
     "P3",
     nullptr,
     {"P3", nullptr},
     "FTickDataOffer",
     "on_tick_data_offer",
     kOffer},
    {"tickdataimplied",
     "P4",
     nullptr,
     {"P4", nullptr},
     "FTickDataImplied",
     "on_tick_data_implied",
     kImplied},
    {"tickdatahighlow",
     "P5",
     nullptr,
     {"P5", nullptr},
     "FTickDataHighLow",
     "on_tick_data_high_low",
     kHighLow},
    {"tickdataopenclose",
     "P6",
     nullptr,
     {"P6", nullptr},
     "FTickDataOpenclose",
     "on_tick_data_open_close",
     kOpenClose},
    {"tickdatasettle",
     "P7",
     nullptr,
     {"P7", nullptr},
     "FTickDataSettle",
     "on_tick_data_settle",
     kSettle},
}};

// Linear search over the seven request codes; an unknown or empty code gives -1.
int kind_of(std::string_view code) {
    for (std::size_t i = 0; i < kKinds.size(); ++i)
        if (code == kKinds[i].request_code) return static_cast<int>(i);
    return -1;
}

void block_fields(std::string_view block, std::vector<std::string_view>& out) {
    split(block, kSplit, out);
    // split always leaves one part, so back() exists; only the last field can carry the end
    // character.
    if (out.back().ends_with(kEndChar)) out.back().remove_suffix(kEndChar.size());
}

// parts_, blocks_text_, fields_ and scratch_ are work space, refilled by each split or record
// read.
void Reader::read(std::span<const std::string_view> raw) {
    frames_.clear();
    packages_.clear();
    blocks_.clear();
    contracts_.clear();
    values_.clear();
    for (std::string_view frame : raw) read_frame(frame);
}

void Reader::read_frame(std::string_view raw) {
    Frame& f = frames_.emplace_back();
    // A frame needs a byte past its header: a bare header has no end byte.
    if (raw.size() <= wire::kHeaderLength) {
        f.fail({FailureKind::kBadMessage,
                "frame of " + std::to_string(raw.size()) + " bytes holds no end byte"});
        return;
    }
    const char head = raw[0];
    // Frames of another head keep an entry with no failure and no packages.
    if (head != kHeadQuery && head != kHeadReal) return;
    std::string_view body = raw.substr(wire::kHeaderLength);
    if (text::invalid_utf8_at(body)) {
        f.fail(not_utf8(body));
        return;
    }
    // The end character is removed once here, for the whole body.
    if (body.ends_with(kEndChar)) body.remove_suffix(kEndChar.size());
    f.type = head == kHeadQuery ? Frame::Type::kReply : Frame::Type::kPush;
    f.first_package = packages_.size();
    split(body, '|', parts_);
    // Part 0, before the first "|", is not a package: "x|PTa|PT0" gives packages "PTa" and "PT0".
    for (std::size_t i = 1; i < parts_.size(); ++i)
        read_package(parts_[i], f.type == Frame::Type::kReply);
    // read_package grew packages_ only; frames_ did not move.
    frames_.back().package_count = packages_.size() - frames_.back().first_package;
}

void Reader::read_package(std::string_view package, bool reply) {
    // The code is cut after two UTF-8 characters, so a multi-byte character is never split.
    const std::size_t cut = text::utf8_prefix_length(package, 2);
    const std::string_view code = package.substr(0, cut);
    const std::string_view detail = package.substr(cut);
    // Push packages of another code or with empty detail are dropped without an entry; reply
    // packages always get one.
    if (!reply && (code != kFunction || detail.empty())) return;
    Package& p = packages_.emplace_back();
    if (detail.empty()) {
        p.read = Failure{FailureKind::kBadMessage,
                         "package '" + std::string(package) + "' has no detail"};
        return;
    }
    // The end test applies to replies only; a push detail starting with "0" is read as blocks.
    if (reply && detail.front() == '0') {
        p.end = true;
        return;
    }
    read_blocks(detail, p);
}

void Reader::read_blocks(std::string_view detail, Package& p) {
    split(detail, '@', blocks_text_);
    // split leaves at least one part, so block 0 exists even in a detail with no "@".
    split(blocks_text_[0], kSplit, fields_);
    // The package then has no blocks.
    if (fields_.size() < kContractFields) {
        p.read = Failure{FailureKind::kBadMessage,
                         "contract block holds " + std::to_string(fields_.size()) +
                             " fields, expects " + std::to_string(kContractFields)};
        return;
    }
    Contract& c = contracts_.emplace_back();
    for (std::size_t i = 0; i < kContractFields; ++i) c.fields[i] = fields_[i];
    // A number that fails is not a package failure: only kind blocks report it, below.
    c.denominator = text::parse_float(c.fields[5]);
    c.multiply = text::parse_float(c.fields[6]);
    p.contract = contracts_.size() - 1;
    p.first_block = blocks_.size();
    // Block 0 gets an entry too, its kind taken from its own field 0 like every other block.
    for (std::string_view text : blocks_text_) {
        split(text, kSplit, fields_);
        Block& b = blocks_.emplace_back();
        b.text = text;
        b.kind = kind_of(fields_[0]);
        if (b.kind < 0) continue;
        if (!c.denominator || !c.multiply) {
            // Names the field that failed, the denominator first: with a good denominator and a
            // bad multiplier, field 6.
            b.read = not_a_float(c.fields[c.denominator ? 6 : 5]);
            continue;
        }
        // Dropping the kind code lines field i up with layout field i.
        fields_.erase(fields_.begin());
        b.read = read_record(kKinds[b.kind], fields_, scratch_);
        // A failed block keeps first and count at 0.
        if (!b.read.ok()) continue;
        b.first = values_.size();
        b.count = scratch_.size();
        values_.insert(values_.end(), scratch_.begin(), scratch_.end());
    }
    p.block_count = blocks_.size() - p.first_block;
}

}  // namespace korvex::quote::foreign
