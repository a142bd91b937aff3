/*
 * Picks the field to blame for a body too long for its frame and words the kFieldTooLong failure
 * that names it.
 */
#include "core/wire/too_long.h"

#include <string>

#include "core/wire/frame.h"

namespace korvex::wire {

std::string_view longest_field(std::span<const NamedField> fields) {
    // `front()` needs at least one field, as the REQUIRES states. The strict `>` keeps the first
    // field when lengths tie.
    const NamedField* longest = &fields.front();
    for (const NamedField& f : fields)
        if (f.text.size() > longest->text.size()) longest = &f;
    return longest->name;
}

Failure field_too_long(std::string_view field, std::size_t body_bytes) {
    std::string text = "field '";
    text.append(field)
        .append("' is too long for its frame: the body would be ")
        .append(std::to_string(body_bytes))
        .append(" bytes, and the frame's length field carries at most ")
        .append(std::to_string(kMaxBody));
    return {FailureKind::kFieldTooLong, std::move(text)};
}

}  // namespace korvex::wire
