/*
 * Builds the kSystem failure for an errno, with strerror's text and no payload.
 */
#include "core/net/failure.h"

#include <cstring>

namespace korvex::net {

Failure Failure::system(int err) {
    return Failure{Kind::kSystem, err, std::strerror(err), {}};
}

}  // namespace korvex::net
