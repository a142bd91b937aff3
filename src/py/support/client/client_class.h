// The class of a service client, an ordinary interpreter class made from a namespace: its
// callback attributes with their annotations, its names, and the class made from them.
// Everything here runs on the caller's thread with the interpreter lock held, and never
// releases it.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <span>

namespace korvex::py {

namespace nb = nanobind;

// The server choice that every client family binds, in published spellings callers rely on
// (keep): the method, the head of its begin line (the name and " begin" follow) and the log
// line of a switch that was made.
inline constexpr const char kSetServerMethod[] = "set_sever_by_name";
inline constexpr const char kSetServerTag[] = "set_severbyname ";
inline constexpr const char kServerSetLine[] = "set_severbyname OK";
// What its servername must be, where one of another kind is refused or raises.
inline constexpr const char kServerNameWanted[] = "a server name (str)";
// Declared results of the server choice: the refusal pair (False, text), and the client's
// (host, port) or its server table, or that pair.
inline constexpr const char kPairResult[] = "Tuple[bool, str]";
inline constexpr const char kCurrentServerResult[] = "Union[Tuple[str, int], Tuple[bool, str]]";
inline constexpr const char kServerListResult[] = "Union[Dict[str, Server], Tuple[bool, str]]";
// What every family tells on_error and logs when it has no server it may connect to.
inline constexpr const char kNotAllowed[] = "不允許連線";

// The namespace of a new client class `name` of module `m`, filled into `ns` after what it
// holds: the callbacks from `none_from` on as class attributes set to None, the annotations of
// all of them (none given: no annotations), then __doc__ (None), __module__ and __qualname__.
nb::dict client_namespace(nb::module_ m, const char* name,
                          std::span<const char* const[2]> callbacks, std::size_t none_from = 0,
                          nb::dict ns = nb::dict());
// Makes the class `name` of `m` from its namespace.
void make_client_class(nb::module_ m, const char* name, nb::dict ns);

}  // namespace korvex::py
