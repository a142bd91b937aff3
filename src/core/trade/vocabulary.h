// The fixed vocabulary of the domestic order channel: execution types, status texts with their
// four-character codes, and the one-character event markers recorded in an order's `rawstatus`.
// Texts are UTF-8. A status text and its code are always written together.
#pragma once

#include <string_view>

namespace korvex::trade {

// Execution types of requests and reports. A price change is "m"; sending also takes "M".
inline constexpr std::string_view kNewOrder = "0";
inline constexpr std::string_view kCancelOrder = "4";
inline constexpr std::string_view kDeleteOrder = "5";
inline constexpr std::string_view kChangeOrder = "m";
inline constexpr std::string_view kChangeOrderUpper = "M";
inline constexpr std::string_view kErrorReply = "8";
inline constexpr std::string_view kPartMatch = "1";
inline constexpr std::string_view kFullMatch = "2";

// Status codes.
inline constexpr std::string_view kStartCode = "STAR";
inline constexpr std::string_view kOrderedCode = "0000";
inline constexpr std::string_view kOrderedDelCode = "0001";
inline constexpr std::string_view kOrderedCancelCode = "0002";
inline constexpr std::string_view kMatchedPartCode = "0003";
inline constexpr std::string_view kMatchedCode = "0004";
inline constexpr std::string_view kOrderedChangeCode = "0006";
inline constexpr std::string_view kFrozenCode = "9948";    // from an error report: status frozen
inline constexpr std::string_view kRejectedCode = "9999";  // the server refused the request

// Status texts.
inline constexpr std::string_view kOrdering = "委託中";
inline constexpr std::string_view kOrderingCancel = "取消中";
inline constexpr std::string_view kOrderingDel = "減量中";
inline constexpr std::string_view kOrderingChange = "改價中";
inline constexpr std::string_view kOrdered = "委託成功";
inline constexpr std::string_view kOrderedCancel = "刪單成功";
inline constexpr std::string_view kOrderedDel = "減量成功";
inline constexpr std::string_view kOrderedChange = "改價成功";
inline constexpr std::string_view kMatched = "完全成交";
inline constexpr std::string_view kMatchedPart = "部份成交";
inline constexpr std::string_view kRejectedPrefix = "中台回覆錯誤:";

// Request defaults.
inline constexpr std::string_view kOdrSrc = "s";
inline constexpr std::string_view kOdrMedia = "";
inline constexpr std::string_view kOrderSrc = "A";
inline constexpr std::string_view kInforSrc = "999";

// Event markers of `rawstatus`.
inline constexpr char kMarkSent = '1';       // new order, cancel or change sent (restarts)
inline constexpr char kMarkAcked = '2';      // new-order report applied
inline constexpr char kMarkAmended = '3';    // amendment report applied
inline constexpr char kMarkFill = '4';       // match report applied
inline constexpr char kMarkError = '5';      // error report applied to a booked order
inline constexpr char kMarkEarly = 'E';      // amendment, or fill of an unknown order, before "2"
inline constexpr char kMarkEarlyFill = 'e';  // fill of a booked order before "2"

}  // namespace korvex::trade
