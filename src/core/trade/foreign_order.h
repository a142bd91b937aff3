// The foreign order channel: the "210" request's 40 fields in wire order, its product kinds,
// and the rules by which foreign order reports ("310") and match reports ("311") move an order
// record. The body and signed text follow the domestic rules (order_body.h) over this field
// list. On a booked order the open quantity rises only with a new-order report, the filled
// quantity never falls, and the cancelled quantity is what neither explains, never below zero.
// As in the domestic rules, a quantity beyond 64 bits fails the rule (kOverflow).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/trade/order_rules.h"

namespace korvex::trade {

inline constexpr std::size_t kForeignFieldCount = 40;
inline constexpr std::array<const char*, kForeignFieldCount> kForeignFields = {"exectype",
                                                                               "orderno",
                                                                               "productkind",
                                                                               "brokerid",
                                                                               "investoracno",
                                                                               "subact",
                                                                               "exchange",
                                                                               "symbol",
                                                                               "maturitymonthyear",
                                                                               "putorcall",
                                                                               "strikeprice",
                                                                               "side1",
                                                                               "symbol2",
                                                                               "maturitymonthyear2",
                                                                               "putorcall2",
                                                                               "strikeprice2",
                                                                               "side2",
                                                                               "bs",
                                                                               "ordertype",
                                                                               "price",
                                                                               "stopprice",
                                                                               "orderqty",
                                                                               "ordercondition",
                                                                               "opencloseflag",
                                                                               "ae",
                                                                               "odrsrc",
                                                                               "odrmedia",
                                                                               "order_src",
                                                                               "infor_src",
                                                                               "device",
                                                                               "pricebase",
                                                                               "tradedate",
                                                                               "ip",
                                                                               "id",
                                                                               "oridata",
                                                                               "signdata",
                                                                               "note",
                                                                               "op",
                                                                               "aeflag",
                                                                               "loginid"};
inline constexpr std::size_t kForeignOridataIndex = 34;
inline constexpr std::size_t kForeignSigndataIndex = 35;
static_assert(std::string_view(kForeignFields[kForeignOridataIndex]) == "oridata");
static_assert(std::string_view(kForeignFields[kForeignSigndataIndex]) == "signdata");

inline constexpr std::string_view kForeignOrderFunction = "210";

// Every applied report or fill appends this marker to the record's rawstatus.
inline constexpr char kMarkReported = '2';

// Failure texts of foreign requests with their codes (each code is its constant's name).
inline constexpr std::string_view kErr1 = "委託傳送失敗";
inline constexpr std::string_view kErr2 = "尚未開盤,委託傳送失敗";
inline constexpr std::string_view kErr3 = "驗章失敗";
inline constexpr std::string_view kErr5 = "已收盤,委託傳送失敗";

// Product kind of a new order's record: "1" single future, "2" single option, "3" two legs
// whose first leg is a future, "4" other two legs. The first leg alone decides.
std::string_view foreign_product_kind(bool two_legs, bool first_leg_future);

// The record fields the foreign rules read.
struct ForeignState {
    std::int64_t orderqty = 0, matchqty = 0, nomatchqty = 0;
};

// What a foreign report changes; unset quantities stay. Every applied report appends one '2'
// to rawstatus, so no marker is carried here.
using ForeignChange = QuantityChange;

// An order report on a booked record (leavesqty/cumqty are the report's).
Result<ForeignChange> foreign_order_report(const ForeignState& s, std::string_view exectype,
                                           std::int64_t leavesqty, std::int64_t cumqty);
// An order report for an order the book does not hold (orderqty is the report's).
Result<ForeignChange> foreign_new_from_order_report(std::string_view exectype,
                                                    std::int64_t orderqty, std::int64_t leavesqty,
                                                    std::int64_t cumqty);
// A match report on a booked record.
Result<ForeignChange> foreign_match_report(const ForeignState& s, std::string_view exectype,
                                           std::int64_t leavesqty, std::int64_t cumqty);
// A match report for an order the book does not hold: the record knows no order quantity, so
// the open quantity is the report's and the status follows it (no arithmetic: it cannot fail).
ForeignChange foreign_new_from_match_report(std::string_view exectype, std::int64_t leavesqty,
                                            std::int64_t cumqty);

}  // namespace korvex::trade
