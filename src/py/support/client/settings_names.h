// The names of UserSettings attributes and login-reply keys that more than the facade's settings
// table reads. Applications read the same attributes and the broker sends the same keys, odd
// spellings included: published spellings, keep.
#pragma once

namespace korvex::py::setting_name {

// UserSettings attributes.
inline constexpr const char pelquin_capacity[] = "pelqiun_max_reg_counts";
inline constexpr const char orvane_capacity[] = "orvnae_max_reg_counts";
inline constexpr const char interval_seconds[] = "intervalSeconds";
inline constexpr const char current_version[] = "api_currenvesion";

// Login-reply keys where they differ from the attribute.
inline constexpr const char interval_seconds_key[] = "api_intervalseconds";
inline constexpr const char current_version_key[] = "api_currenversion";
inline constexpr const char pelquin_servers_key[] = "pelqiun_server_list";
inline constexpr const char orvane_servers_key[] = "orvnae_server_list";

}  // namespace korvex::py::setting_name
